// Placeholder reader until the condition file lands: the example conditions.
#include "condition_file.h"

#include "fault.h"

namespace vocalyse {

AnalysisConditions read_conditions(std::FILE*, int32_t sample_rate) {
  AnalysisConditions conditions;
  conditions.min_pitch = 80;
  conditions.max_pitch = 400;
  conditions.frame_length = static_cast<int16_t>(sample_rate * 10.0 / 1000 + 0.5);
  conditions.window_length = static_cast<int16_t>(sample_rate * 30.0 / 1000 + 0.5);
  return conditions;
}

AnalysisConditions read_conditions(const std::string& condition_file_name, int32_t sample_rate) {
  std::FILE* file = std::fopen(condition_file_name.c_str(), "r");
  if (file == nullptr) {
    throw Fault(format_message("** Error to open configuration file:%s **", condition_file_name), 1);
  }
  AnalysisConditions conditions = read_conditions(file, sample_rate);
  std::fclose(file);
  return conditions;
}

}  // namespace vocalyse
