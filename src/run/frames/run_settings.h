// What one run analyses with, in one record that every layer reads: the
// recording's rate and length, the values of the condition file, and the
// frame counts that follow from them.
//
// The condition file is read into AnalysisConditions once the recording's
// header is known (it needs the sample rate); make_run_settings then derives
// the rest. Nothing in it changes during the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocalyse {

// The values of the condition file's lines; the initializers are the
// defaults of the lines that may be left out. Each line's range, unit and
// kind are in the table of the lines (run/conditions/condition_table.h).
struct AnalysisConditions {
  int16_t min_pitch = 0;            // Hz
  int16_t max_pitch = 0;            // Hz, above min_pitch
  int16_t frame_length = 0;         // samples
  int16_t window_length = 0;        // samples, not fewer than the frame's
  int16_t pixels_per_frame = 2;
  float voiced_threshold = 0.8f;
  int16_t amplitude_threshold = 0;
  int16_t lpc_order = 10;
};

// What the rows of a run hold besides the estimator's own fields, fixed
// before the first row (the outputs' headings follow it): made with the
// rows, so that no output asks how the run chose its pitches.
struct RowLayout {
  // How the pitch was chosen, as the result file's title names it ("tracked
  // pitch"); empty for the estimator's own pitch of every frame.
  std::string_view pitch_origin;
  // Every analysed row carries a voicing probability (the CSV's last column).
  bool voicing_probability = false;
  // The pitch is chosen along time, so that a large step between two frames
  // is a break of the contour, which the figure does not join.
  bool pitch_along_time = false;
};

// The places of RunSettings::value_origin: the sample rate and the nine value
// lines.
inline constexpr size_t value_origin_count = 10;

struct RunSettings {
  std::string data_file_name;  // as typed: the result header and the pages name it
  int32_t sample_rate = 0;     // Hz, as the recording's header gives it
  int32_t sample_count = 0;    // samples of the recording, from its header
  AnalysisConditions conditions;
  // Frames read before the first frame is analysed, so that the window is
  // centred on it: (window_length / frame_length) / 2.
  int32_t lead_frames = 0;
  // Frames of the run: the sample count over frame_length, rounded up.
  // 32-bit, so that long recordings run to their end.
  int32_t frame_count = 0;
  // The largest sample magnitude of the recording (0 to 32768), known once
  // the pre-scan has read it: 0 before.
  int32_t peak_amplitude = 0;
  // The voicing decision compares with the condition file's voiced_threshold
  // instead of its fixed limit of 0.8 (an option of the run).
  bool use_voiced_threshold = false;
  // Where the pitch range comes from when it is not the condition file's
  // lines 2 and 3 ("--min-pitch", "--auto-range", ...); empty: from them.
  // The result header and the outputs that name the range say so.
  std::string pitch_range_source;
  RowLayout rows;
  // Where a value of the conditions came from when no condition file gave
  // it, by value line (0: the sample rate): "tracked default", "--frame-ms";
  // empty: the condition file's line (or the recording's own rate). The
  // result header says so beside each value.
  std::string_view value_origin[value_origin_count] = {};
};

RunSettings make_run_settings(std::string data_file_name, int32_t sample_rate,
                              int32_t sample_count, const AnalysisConditions& conditions);

// Centre of the analysed window of frame_number (from 1) in seconds: the
// samples pushed so far, (frame_number + lead_frames) * frame_length, less
// half a window, over the sample rate. Every output that gives a frame's time
// takes it from here.
double frame_time_s(const RunSettings& settings, int32_t frame_number);

}  // namespace vocalyse
