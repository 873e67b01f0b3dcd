// pitch_pass: one analysis of a recording with any pitch range the estimator
// serves, frame by frame as the run makes it, for measurements of the pitch
// range (scripts/measure-auto-range). The condition file gives every other
// value; its own lines 2 and 3 keep their 80 to 500 Hz.
//
//   pitch_pass limits WAV CFG          the lowest and highest pitch served
//   pitch_pass run WAV CFG MIN MAX     frame,time_s,voiced,pitch_hz per frame
//   pitch_pass auto WAV CFG CSV        the automatic range from the voiced
//                                      frames of CSV (the tool's --csv or a run)
//   pitch_pass auto-all WAV CFG CSV    the same rule over all its pitches, not
//                                      only those within an octave of their
//                                      median
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/frame_window.h"
#include "analysis/pitch_estimator.h"
#include "analysis/pitch_range.h"
#include "analysis/vector_ops.h"
#include "base/fault.h"
#include "run/frames/layer_settings.h"
#include "run/conditions/auto_range.h"
#include "run/conditions/condition_file.h"
#include "run/read/open_recording.h"

namespace vocalyse {
namespace {

struct Opened {
  std::unique_ptr<Recording> recording;
  RecordingFormat format;
  AnalysisConditions conditions;
};

Opened open(const std::string& wav, const std::string& cfg) {
  Opened opened;
  opened.recording = open_recording(wav, ReaderOptions{}, &std::cerr);
  opened.format = opened.recording->read_format("pitch_pass", &std::cerr);
  opened.conditions = read_conditions(cfg, opened.format.sample_rate, &std::cerr);
  return opened;
}

PitchLimits limits_of(const Opened& opened) {
  return served_pitch_limits(opened.format.sample_rate, opened.conditions.window_length,
                             opened.conditions.lpc_order);
}

int run(const std::string& wav, const std::string& cfg, int min_pitch, int max_pitch) {
  Opened opened = open(wav, cfg);
  const PitchLimits limits = limits_of(opened);
  if (min_pitch < limits.lowest_hz || max_pitch > limits.highest_hz || min_pitch >= max_pitch) {
    std::cerr << "pitch_pass: " << min_pitch << " to " << max_pitch << " Hz is not served; "
              << limits.lowest_hz << " to " << limits.highest_hz << " Hz is\n";
    return 2;
  }
  AnalysisConditions conditions = opened.conditions;
  conditions.min_pitch = static_cast<int16_t>(min_pitch);
  conditions.max_pitch = static_cast<int16_t>(max_pitch);
  const RunSettings settings = make_run_settings(wav, opened.format.sample_rate,
                                                 opened.format.sample_count, conditions);
  Recording& recording = *opened.recording;
  recording.scan_peak();
  PitchEstimator estimator(estimator_sizes(settings));
  FrameBuffer frame{};
  AnalysisWindow window;
  const int frame_length = conditions.frame_length;
  const int window_length = conditions.window_length;
  std::printf("frame,time_s,voiced,pitch_hz\n");
  for (int32_t n = 1; n <= settings.frame_count; ++n) {
    const int reads = n == 1 ? settings.lead_frames + 1 : 1;
    for (int r = 0; r < reads; ++r) {
      recording.read_frame(frame, frame_length);
      push_frame(frame, frame_length, window, window_length);
    }
    const int32_t amplitude = frame_amplitude(frame.data(), frame_length);
    std::printf("%d,%.6f,", n, frame_time_s(settings, n));
    if (amplitude > conditions.amplitude_threshold) {
      const PitchResult result =
          estimator.estimate_pitch({window.samples.data(), static_cast<size_t>(window_length)});
      if (result.fault != EstimateFault::none) throw Fault(estimate_fault_message(result.fault), 1);
      if (result.voiced) {
        std::printf("1,%d", result.pitch);
      } else {
        std::printf("0,");
      }
    } else {
      std::printf(",");
    }
    std::printf("\n");
    if (recording.end_of_data()) break;
  }
  return 0;
}

// The voiced frames of a CSV with the columns voiced and pitch_hz.
int auto_range(const std::string& wav, const std::string& cfg, const std::string& csv,
               bool all_pitches) {
  Opened opened = open(wav, cfg);
  std::ifstream table(csv);
  std::string line;
  std::getline(table, line);
  std::vector<std::string> heading;
  {
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) heading.push_back(field);
  }
  size_t voiced_column = heading.size(), pitch_column = heading.size();
  for (size_t c = 0; c < heading.size(); ++c) {
    if (heading[c] == "voiced") voiced_column = c;
    if (heading[c] == "pitch_hz") pitch_column = c;
  }
  if (voiced_column == heading.size() || pitch_column == heading.size()) {
    std::cerr << "pitch_pass: " << csv << " has no voiced and pitch_hz columns\n";
    return 2;
  }
  AutoRangePass pass;
  pass.begin(RunSettings{});
  while (std::getline(table, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    fields.resize(heading.size());
    FrameResult row;
    row.analysed = !fields[voiced_column].empty();
    row.voiced = fields[voiced_column] == "1";
    if (row.voiced) row.pitch_hz = std::stoi(fields[pitch_column]);
    pass.write_frame(row);
  }
  std::optional<PitchRange> range = pass.range(limits_of(opened));
  if (range && all_pitches) {
    range = auto_pitch_range(pass.pitches().quantile(auto_range_low_quantile),
                             pass.pitches().quantile(auto_range_high_quantile), limits_of(opened));
  }
  if (!range) {
    std::cerr << "pitch_pass: too few voiced frames in " << csv << "\n";
    return 1;
  }
  std::printf("%d %d\n", range->min_hz, range->max_hz);
  return 0;
}

int main_of(const std::vector<std::string>& args) {
  if (args.size() == 3 && args[0] == "limits") {
    const PitchLimits limits = limits_of(open(args[1], args[2]));
    std::printf("%d %d\n", limits.lowest_hz, limits.highest_hz);
    return 0;
  }
  if (args.size() == 5 && args[0] == "run") {
    return run(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
  }
  if (args.size() == 4 && (args[0] == "auto" || args[0] == "auto-all")) {
    return auto_range(args[1], args[2], args[3], args[0] == "auto-all");
  }
  std::cerr << "usage: pitch_pass limits WAV CFG | run WAV CFG MIN MAX | auto[-all] WAV CFG CSV\n";
  return 2;
}

}  // namespace
}  // namespace vocalyse

int main(int argc, char** argv) {
  try {
    return vocalyse::main_of(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const vocalyse::Fault& fault) {
    if (!fault.hint().empty()) std::cerr << fault.hint() << "\n";
    std::cout << fault.message() << "\n";
    return fault.status();
  }
}
