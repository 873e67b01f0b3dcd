#include "run/tables/csv_field.h"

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

}  // namespace vocalyse
