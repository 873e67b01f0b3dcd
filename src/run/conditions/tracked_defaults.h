// The conditions of a tracked run that names no condition file: every value
// line's default, the rate the recording is analysed at and the pitch range,
// in one table. --help, the manual page, the README and the result file's
// header show this table; scripts/measure-track-accuracy compares these
// values with a grid of hand-chosen ranges and windows.
//
// Under --track a condition file is read only when one is named (the second
// argument, a batch's --conditions or a folder's own file); otherwise the
// run takes tracked_conditions() at the recording's rate. The options
// (--min-pitch, --max-pitch, --frame-ms, --window-ms, --rate) still override
// them. The Python module takes the same values from here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "analysis/frame_window.h"
#include "analysis/pitch_range.h"
#include "run/frames/run_settings.h"

namespace vocalyse {

// Value line 4: a frame every 10 ms, the step of the usual pitch tools.
inline constexpr double tracked_frame_ms = 10.0;
// Value line 5: two periods of 50 Hz (analysis/pitch_range.h), so that a
// voice near 55 Hz is served at every rate the run analyses at.
inline constexpr double tracked_window_ms = 40.0;
// The rate a recording is resampled to when its own rate would cut the
// window short (above tracked_highest_native_rate_hz), and the rates read as
// recorded (tracked_lowest_native_rate_hz to tracked_highest_native_rate_hz).
inline constexpr int32_t tracked_rate_hz = 16000;
inline constexpr int32_t tracked_lowest_native_rate_hz = 8000;
// A 40 ms window fits the method's longest window up to this rate.
inline constexpr int32_t tracked_highest_native_rate_hz =
    static_cast<int32_t>(max_window_length * 1000 / tracked_window_ms);

// One row of the table: the value, as the texts show it, and why it is so.
struct TrackedDefault {
  std::string_view what;   // "window (value line 5)"
  std::string_view value;  // "40 ms"
  std::string_view why;
};

// The rows, in the order the texts show them.
std::span<const TrackedDefault> tracked_default_table();

// The table as lines of text, each starting with indent and ending in '\n',
// no longer than width: --help and the manual page's source.
std::string tracked_defaults_text(std::string_view indent, size_t width);

// The rate a recording of source_rate_hz is analysed at.
int32_t tracked_analysis_rate(int32_t source_rate_hz);

// The conditions at sample_rate: the frame and the window in samples, the
// widest pitch range served with that window (the first pass of the
// automatic range), lines 6 to 9 at AnalysisConditions' defaults.
AnalysisConditions tracked_conditions(int32_t sample_rate);

}  // namespace vocalyse
