// Names as they may be shown: on one line of the console, in a log or a
// result file, in the title of a page.
//
// A file name may hold any byte but '/' and NUL; a newline or a carriage
// return in it would split a one-line message, a draw-log line or a result
// header line, and an escape could drive the terminal. Control characters
// (0x00 to 0x1F and 0x7F) are therefore shown as '?'; every other byte,
// UTF-8 included, is kept as it is.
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

}  // namespace vocalyse
