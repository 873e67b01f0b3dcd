// pitch_pass: one analysis of a recording with any pitch range the estimator
// serves, frame by frame (the tool's own run, with the range as --min-pitch
// and --max-pitch give it), for measurements of the pitch range
// (scripts/measure-auto-range). The condition file gives every other value;
// its own lines 2 and 3 keep their 80 to 500 Hz.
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

#include "analysis/pitch_range.h"
#include "base/fault.h"
#include "run/conditions/auto_range.h"
#include "run/conditions/condition_file.h"
#include "run/frames/frame_sink.h"
#include "run/read/open_recording.h"
#include "run/run_driver.h"
#include "run/run_options.h"

namespace vocalyse {
namespace {

// Measures pitch over a recording in one of three ways: it prints the limits served, prints a row
// per analysed frame, or derives a range from the rows of an earlier pass. main hands the
// arguments to main_of, which picks the command by its first word and exact argument count. Each
// command first opens the recording, because the condition file is read with the recording's
// sample rate and the limits need both. The rows that run prints can be fed back to auto_range,
// where an empty voiced field means a frame that was not analysed. A Fault from a command travels
// up to main, which prints it and returns its status.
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

// The condition file's own pitch range plays no part here: the limits follow from the rate, the
// window and the LPC order alone.
PitchLimits limits_of(const Opened& opened) {
  return served_pitch_limits(opened.format.sample_rate, opened.conditions.window_length,
                             opened.conditions.lpc_order);
}

// The rows of the run, one line each, as they come.
class FramePrinter : public FrameSink {
 public:
  void begin(const RunSettings&) override { std::printf("frame,time_s,voiced,pitch_hz\n"); }
  void write_frame(const FrameResult& row) override {
    std::printf("%d,%.6f,", row.frame_number, row.time_s);
    if (!row.analysed) {
      std::printf(",\n");
    } else if (row.voiced) {
      std::printf("1,%d\n", row.whole_pitch_hz());
    } else {
      std::printf("0,\n");
    }
  }
  void flush() override { std::fflush(stdout); }
  void finish() override {}
};

// The tool's own run (run_recording) with the range of --min-pitch MIN
// --max-pitch MAX, which writes no file and shows nothing.
int run(const std::string& wav, const std::string& cfg, int min_pitch, int max_pitch) {
  const PitchLimits limits = limits_of(open(wav, cfg));
  if (min_pitch < limits.lowest_hz || max_pitch > limits.highest_hz || min_pitch >= max_pitch) {
    std::cerr << "pitch_pass: " << min_pitch << " to " << max_pitch << " Hz is not served; "
              << limits.lowest_hz << " to " << limits.highest_hz << " Hz is\n";
    return 2;
  }
  FramePrinter printer;
  RunOptions options;
  options.program_name = "pitch_pass";
  options.data_file_name = wav;
  options.condition_file_name = cfg;
  options.screen.mode = ScreenMode::offscreen;
  options.diagnostics = &std::cerr;
  options.pitch_range.min_hz = min_pitch;
  options.pitch_range.max_hz = max_pitch;
  options.observers = {&printer};
  run_recording(options);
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
    if (row.voiced) row.pitch_hz = std::stod(fields[pitch_column]);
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
    // The hint goes to the error stream and the message to standard output, so a caller who
    // captures the output gets the message there.
    if (!fault.hint().empty()) std::cerr << fault.hint() << "\n";
    std::cout << fault.message() << "\n";
    return fault.status();
  }
}
