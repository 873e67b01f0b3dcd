#include "run/tables/csv_field.h"

#include <charconv>
#include <system_error>

namespace vocalyse {

void append_csv_field(std::string& line, std::string_view text, bool always_quoted) {
  const bool quoted = always_quoted || text.find_first_of(",\"\r\n") != std::string_view::npos;
  if (!quoted) {
    line += text;
    return;
  }
  line += '"';
  for (char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

void append_fixed(std::string& line, double value, int decimals) {
  char text[64];
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec != std::errc{}) return;
  const char* first = text;
  if (*first == '-' && std::string_view(text + 1, written.ptr).find_first_not_of("0.") ==
                           std::string_view::npos) {
    ++first;
  }
  line.append(first, static_cast<size_t>(written.ptr - first));
}

void append_integer(std::string& line, int64_t value) {
  char text[24];
  auto written = std::to_chars(text, text + sizeof text, value);
  line.append(text, written.ptr);
}

}  // namespace vocalyse
