// The condition file: a short positional text file of analysis conditions.
//
// read_conditions is called once per run, after the WAV header (it needs the
// sample rate to turn milliseconds into samples) and before any frame. Value
// lines stand in a fixed order; lines starting with '/' are comments.
#pragma once

#include <cstdint>
#include <iterator>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "run/frames/run_settings.h"
#include "run/conditions/condition_table.h"

namespace vocalyse {

// Opens condition_file_name as text and reads it. Every fault throws with the
// file's message and status 1; a read that fails, "** Error to read %s **".
// A signal ends the read (also of an endless stream) with its status. Hints
// go to diagnostics (may be nullptr): before "** Illegal file data #N **", how
// value line N was read and its range at this sample rate; for an accepted
// value, text after its number that changed it (a decimal comma, say);
// run/condition_hints.h has them.
AnalysisConditions read_conditions(const std::string& condition_file_name, int32_t sample_rate,
                                   std::ostream* diagnostics = nullptr);

// The same on a stream that is already open (the caller closes it).
AnalysisConditions read_conditions(std::FILE* file, int32_t sample_rate,
                                   std::ostream* diagnostics = nullptr);

// The value lines a run reads at most: those of the table of condition lines.
inline constexpr int value_lines_read = static_cast<int>(std::size(condition_lines));

// The condition file's text as far as a run reads it (its first
// value_lines_read value lines), for read_conditions_text: a long file,
// a recording or /dev/zero given as the condition file are read no further
// than a run reads them, and their hints are the run's. Comments read as "/"
// and their line end. "** Error to open configuration file:%s **", status 1.
std::string read_condition_file_text(const std::string& condition_file_name);

// The same on a text already read (the batch reads its condition file once
// and converts it at the rate of every recording); hints name the file
// shown_name.
AnalysisConditions read_conditions_text(std::string_view text, int32_t sample_rate,
                                        std::ostream* diagnostics = nullptr,
                                        const std::string& shown_name = "the condition file");

// Throws the fault that read_conditions_text gives at every sample rate, the
// message and status as a run would report them: a file that no recording
// could be analysed with. Returns when some rate accepts the file (and in the
// one case it cannot tell in reasonable time: a window written shorter than
// the frame that might round to the frame's count at some rate). The frame
// and the window (the durations of condition_table.h) are the only lines whose
// verdict depends on the rate; the rates that accept each form one range,
// found by bisection.
// The hints of the refusal go to diagnostics (may be nullptr), naming the
// file shown_name.
void check_conditions_for_some_rate(std::string_view text, std::ostream* diagnostics = nullptr,
                                    const std::string& shown_name = "the condition file");

// The value lines of a condition text as the reader takes them, in order,
// without their line ends: comments skipped, carriage returns dropped, the
// text ended by Ctrl-Z, a long line in pieces as the reader reads it. For a
// caller that shows the values as written, before any rate is known.
std::vector<std::string> condition_value_lines(std::string_view text);

// The value of one line as read (line end included): the text after its
// first '=' (none: an empty text), converted as a decimal integer (like atoi,
// but saturating far beyond every valid range instead of overflowing) or as a
// decimal real (sign, digits, optional point and fraction, optional exponent;
// no "inf", "nan" or hexadecimal). Text without a number gives 0.
int64_t parse_int_value(std::string_view line);
double parse_real_value(std::string_view line);

}  // namespace vocalyse
