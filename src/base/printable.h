// Names as they may be shown: on one line of the console, in a log or a
// result file, in the title of a page.
//
// A file name may hold any byte but '/' and NUL; a newline or a carriage
// return in it would split a one-line message, a draw-log line or a result
// header line, and an escape could drive the terminal. Control characters
// (0x00 to 0x1F and 0x7F) are therefore shown as '?'; every other byte,
// UTF-8 included, is kept as it is.
//
// A drawing library that lays out text (cairo, for the figures) refuses a
// whole string that is not valid UTF-8: printable_utf8 gives such a name as
// valid UTF-8, without control characters either.
#pragma once

#include <string>
#include <string_view>

namespace vocalyse {

inline bool is_control_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The text with every control character as '?'; text without one is
// returned byte for byte.
std::string printable(std::string_view text);

// The text as valid UTF-8 without control characters: a byte that does not
// begin a well-formed character (shortest form, no surrogate, at most
// U+10FFFF) and every control character (C0, DEL and C1) each become U+FFFD;
// every other character is kept byte for byte.
std::string printable_utf8(std::string_view text);

}  // namespace vocalyse
