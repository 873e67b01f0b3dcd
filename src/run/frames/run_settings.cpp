/*
 * Derives a run's frame counts from lengths in samples, and a frame's time from those counts.
 */
#include "run/frames/run_settings.h"

#include <utility>

namespace vocalyse {

RunSettings make_run_settings(std::string data_file_name, int32_t sample_rate,
                              int32_t sample_count, const AnalysisConditions& conditions) {
  RunSettings settings;
  settings.data_file_name = std::move(data_file_name);
  settings.sample_rate = sample_rate;
  settings.sample_count = sample_count;
  settings.conditions = conditions;
  const int32_t frame_length = conditions.frame_length;
  // Both divisions drop the remainder: window 400 over frame 160 is 2, giving 1 lead frame.
  settings.lead_frames = frame_length > 0 ? (conditions.window_length / frame_length) / 2 : 0;
  // Adding the remainder's frame separately avoids overflow near the int32_t limit; 1000 samples
  // in frames of 160 make 6 + 1.
  settings.frame_count =
      frame_length > 0 ? sample_count / frame_length + (sample_count % frame_length > 0 ? 1 : 0) : 0;
  return settings;
}

double frame_time_s(const RunSettings& settings, int32_t frame_number) {
  return (static_cast<double>(frame_number + settings.lead_frames) *
              settings.conditions.frame_length -
          settings.conditions.window_length / 2.0) /
         settings.sample_rate;
}

}  // namespace vocalyse
