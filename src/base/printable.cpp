/*
 * Turns names into displayable text in two independent ways that share no state. One edits a copy
 * byte by byte and keeps its length. The other walks UTF-8 sequences, copying those that pass and
 * replacing the rest.
 */
#include "base/printable.h"

#include <cstddef>
#include <cstdint>

namespace vocalyse {

std::string printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (is_control_character(c)) c = '?';
  }
  return shown;
}

std::string printable_utf8(std::string_view text) {
  static constexpr const char* replacement = "\xef\xbf\xbd";  // U+FFFD
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Stays 0 for a byte that cannot lead a character: a continuation byte, C0 and C1 (overlong
    // forms only), or F5 and above.
    size_t length = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      length = 1;
      code = byte;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
      code = byte & 0x1fu;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      code = byte & 0x0fu;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      code = byte & 0x07u;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0u) != 0x80u) valid = false;
      code = (code << 6) | (next & 0x3fu);
    }
    if (valid) {
      // E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong.
      const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
      const bool surrogate = code >= 0xd800 && code <= 0xdfff;
      const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
      valid = !overlong && !surrogate && code <= 0x10ffff && !control;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += replacement;
      // One byte only, so E2 41 gives a replacement and then a plain A.
      i += 1;
    }
  }
  return out;
}

}  // namespace vocalyse
