// What the condition-file reader says on standard error besides its faults:
// how a value line was read, why a value is out of range in the file's own
// units, and which text that looks like part of a number was not read.
//
// The reader takes the text after a line's first '=', skips blanks and reads
// the longest number it can: a whole number (sign and digits) or a real one
// (sign, digits, point, fraction, exponent). Whatever follows is not read.
// Most of it is harmless (a unit such as "ms", a remark); the notes below
// are given only where it changes the number.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/conditions/condition_table.h"

namespace vocalyse {

// Lines are read in pieces of at most this many characters; the rest of a
// longer line is read as the next line.
inline constexpr int condition_line_piece = 79;

// Far beyond every valid range: a whole number is read up to this magnitude
// (and saturates there), so that a longer one still fails its check.
inline constexpr int64_t whole_value_limit = int64_t{1} << 40;

// A value line as the reader splits it.
struct ValueText {
  bool has_equals = false;
  std::string_view value;   // after the first '=', without the line end
  std::string_view number;  // the characters read as the number; empty: none, it reads as 0
  std::string_view rest;    // what follows the number (or the blanks, when there is none)
};

ValueText scan_whole_value(std::string_view line);
ValueText scan_real_value(std::string_view line);

// The samples of a duration as the reader counts them: the milliseconds
// rounded to single precision, then rate x ms / 1000 to the nearest whole
// sample, halves up (as a double, before any conversion to an integer);
// nothing when the milliseconds do not fit single precision.
std::optional<double> duration_sample_count(double written_ms, int32_t sample_rate);

// The name of a value line as the hints give it ("window length"; "value"
// beyond the table).
std::string_view value_name(int value_line);

// A value line that was read: its number among the value lines (from 1),
// the line of the file it starts on, its text without the line end.
struct ReadLine {
  int value_line = 0;
  int file_line = 0;
  int first_column = 1;  // beyond 1: the rest of a line longer than a piece
  std::string text;
};

// The start of every hint about one value line:
//   Hint: vocset.cfg line 7, value line 5 (window length): "Window Length = 30"
// or, for the rest of a long line, "line 7 from character 80 on (lines are
// read 79 characters at a time: the rest of line 7 was read as the next
// line, and each line after it one value line later)".
std::string line_hint_start(const std::string& file_name, const ReadLine& line);

// The value as it was read, for the hints: "reads as 30 ms", "holds no
// number and reads as 0", "has no '=' and reads as 0". whole_value is the
// reader's number for a whole line.
std::string reading_text(const ReadLine& line, ValueKind kind, int64_t whole_value,
                         const char* unit);

// The note about text after the number that changed it, or nothing when it
// is harmless or there is none: "a number ends at the ','; write 0.8".
std::optional<std::string> trailing_note(std::string_view text, ValueKind kind);

// The range of a duration line that failed, at this rate: " = 1440 samples
// at 48000 Hz; at most 1323 samples (27.5 ms)", with --rate 16000 named when
// the value is beyond capacity at this rate but fits at 16 kHz. shortest is
// the least count beside lowest (the frame length, for the window; 0: none).
std::string duration_range_text(double written_ms, int32_t sample_rate, int lowest, int highest,
                                int shortest);

// When value line 1, which is not read, looks like a value ("Min. Pitch =
// 120"), the file may lack its free first line, and every value is read one
// line early: which text went to which value, up to the failing one; empty
// otherwise.
std::string shifted_values_text(const std::vector<ReadLine>& lines);

// When a line before the failing one was longer than a piece (a comment
// too), its rest was read as a value line and every value after it one
// line late: which line, and how to mend it; empty otherwise (and when the
// failing line is itself such a rest: line_hint_start says so).
std::string split_line_text(const std::vector<ReadLine>& lines);

// A Voiced Thres that changes nothing: without --use-voiced-threshold the
// voicing decision compares with 0.8 whatever the file says. One hint when
// the file gives another value and the option is not given.
void hint_unused_voiced_threshold(const std::string& file_name, float voiced_threshold,
                                  bool use_voiced_threshold, std::ostream* diagnostics);

}  // namespace vocalyse
