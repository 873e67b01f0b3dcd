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
// Value line 5 of the first pass of the range: two periods of 50 Hz
// (analysis/pitch_range.h), so that a voice near 55 Hz is served at every
// rate the run analyses at. Once the range is known, the window is two
// periods of its lowest pitch, and no shorter than tracked_shortest_window_ms:
// no longer than the voice needs, for the voicing at onsets and offsets.
inline constexpr double tracked_window_ms = 40.0;
inline constexpr double tracked_shortest_window_ms = 30.0;
// The rate every recording is analysed at (resampled unless it is at it):
// the method is as accurate or more at 16 kHz than at the rate recorded, 8
// kHz included, and a voice up to 1000 Hz is served there (at 8 kHz the
// shortest lag, LPC order + 3, stops at 640 Hz); the windows fit the
// method's 1323 samples.
inline constexpr int32_t tracked_rate_hz = 16000;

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

// The conditions at sample_rate: the frame and the window in samples, the
// widest pitch range served with that window (the first pass of the
// automatic range), lines 6 to 9 at AnalysisConditions' defaults. With
// min_pitch_hz (the range's lowest pitch, once known) the window is the
// one for it (tracked_shortest_window_ms or two of its periods), at most
// the method's longest.
AnalysisConditions tracked_conditions(int32_t sample_rate, int min_pitch_hz = 0);

}  // namespace vocalyse
