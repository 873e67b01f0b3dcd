// The condition file: a short positional text file of analysis conditions.
//
// read_conditions is called once per run, after the WAV header (it needs the
// sample rate to turn milliseconds into samples) and before any frame. Value
// lines stand in a fixed order; lines starting with '/' are comments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/run_settings.h"

namespace vocalyse {

// Opens condition_file_name as text and reads it. Every fault throws with the
// file's message and status 1; a read that fails, "** Error to read %s **".
// A signal ends the read (also of an endless stream) with its status.
AnalysisConditions read_conditions(const std::string& condition_file_name, int32_t sample_rate);

// The same on a stream that is already open (the caller closes it).
AnalysisConditions read_conditions(std::FILE* file, int32_t sample_rate);

// The value of one line as read (line end included): the text after its
// first '=' (none: an empty text), converted as a decimal integer (like atoi,
// but saturating far beyond every valid range instead of overflowing) or as a
// decimal real (sign, digits, optional point and fraction, optional exponent;
// no "inf", "nan" or hexadecimal). Text without a number gives 0.
int64_t parse_int_value(std::string_view line);
double parse_real_value(std::string_view line);

}  // namespace vocalyse
