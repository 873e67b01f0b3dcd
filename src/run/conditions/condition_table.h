// The lines of the condition file, in one table: the reader reads the file by
// it, the hints name and bound its values by it, --help shows it, the result
// file's header repeats its values by it, and the Python module takes its
// keywords and names its settings by it. The README's and the manual page's
// tables of the condition file are held to it by a test.
//
// A new condition line is one entry here, a field of AnalysisConditions
// (run/frames/run_settings.h) whose initializer is its default, and the code
// that uses the value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "analysis/frame_window.h"
#include "analysis/lpc_analysis.h"
#include "run/frames/run_settings.h"

namespace vocalyse {

// How a value is written and read.
enum class ValueKind {
  text,      // free text, not read
  whole,     // sign and digits; the rest is not read
  real,      // sign, digits, optional point and fraction, optional exponent
  duration,  // a real number of milliseconds, counted in samples at the recording's rate
};

struct ConditionLine {
  int value_line = 0;      // from 1; comments are not counted
  std::string_view name;   // as the hints name the line: "window length"
  // The Python module's keyword of the value as written: "window_ms".
  std::string_view keyword;
  // The value as a run keeps it (its field of AnalysisConditions), as the
  // Python module's settings name it: "window_length", in samples; empty for
  // the free text.
  std::string_view field;
  std::string_view unit;   // of the value as written ("Hz", "ms"); empty: none
  ValueKind kind = ValueKind::text;
  // The range, both ends included: samples for a duration, the unit else.
  double lowest = 0.0;
  double highest = 0.0;
  // A value line that this one's value must lie above (a whole value) or not
  // fall short of (a duration, in samples); 0: none.
  int bound_line = 0;
  // The lines that must be there come first; from the first optional line
  // on the file may end at any line, and the lines after take their defaults.
  bool required = false;
  // The result file's header line of the value: its label before "= " and
  // the value's width ("Min. Pitch  ", 3: "    Min. Pitch  = %3d Hz "; a
  // duration gives its samples, then its milliseconds in parentheses); no
  // label: no line.
  std::string_view header_label;
  int header_width = 0;
  // Where the value is kept: a whole value or a duration's samples, or a
  // real value; neither for the free text.
  int16_t AnalysisConditions::*whole_field = nullptr;
  float AnalysisConditions::*real_field = nullptr;
};

inline constexpr ConditionLine condition_lines[] = {
    {1, "free text", "text", "", "", ValueKind::text, 0, 0, 0, true, "", 0},
    {2, "min. pitch", "min_pitch", "min_pitch", "Hz", ValueKind::whole, 80, 500, 0, true,
     "Min. Pitch  ", 3, &AnalysisConditions::min_pitch},
    {3, "max. pitch", "max_pitch", "max_pitch", "Hz", ValueKind::whole, 80, 500, 2, true,
     "Max. Pitch  ", 3, &AnalysisConditions::max_pitch},
    {4, "frame length", "frame_ms", "frame_length", "ms", ValueKind::duration, 10, max_frame_length,
     0, true, "Frame Length", 3, &AnalysisConditions::frame_length},
    {5, "window length", "window_ms", "window_length", "ms", ValueKind::duration, 80,
     max_window_length, 4, true, "WindowLength", 0, &AnalysisConditions::window_length},
    {6, "pixels per frame", "pixels_per_frame", "pixels_per_frame", "", ValueKind::whole, 1, 10, 0,
     false, "", 0, &AnalysisConditions::pixels_per_frame},
    {7, "voiced threshold", "voiced_threshold", "voiced_threshold", "", ValueKind::real, 0, 1.5, 0,
     false, "Voiced Thres", 5, nullptr, &AnalysisConditions::voiced_threshold},
    {8, "amplitude threshold", "amplitude_threshold", "amplitude_threshold", "", ValueKind::whole, 0,
     INT16_MAX, 0, false, "Ampl. Thres ", 0, &AnalysisConditions::amplitude_threshold},
    {9, "LPC order", "lpc_order", "lpc_order", "", ValueKind::whole, 0, max_lpc_order, 0, false,
     "LPC Order   ", 0, &AnalysisConditions::lpc_order},
};

// The lines whose samples depend on the recording's rate.
inline constexpr int frame_length_line = 4;
inline constexpr int window_length_line = 5;

// The entry of value line 1 to the last one.
const ConditionLine& condition_line(int value_line);

// The value a line that is left out takes (AnalysisConditions' initializer);
// 0 for a required line.
double condition_default(const ConditionLine& line);

// The value of a line as the conditions keep it (a duration in samples; a
// real value as its single-precision value); 0 for the free text.
double condition_value(const ConditionLine& line, const AnalysisConditions& conditions);

// A number of the table as the texts show it: "80", "1.5", "32767".
std::string condition_number(double value);

}  // namespace vocalyse
