/*
 * Appends text, decimal and integer fields to the caller's line, and splits a record back into its
 * fields. The writers put no separators or line ends between fields, so the caller does.
 * read_csv_record undoes the quoting that append_csv_field applies.
 */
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
  // -0.0004 with three decimals comes out as -0.000: only zeros and the point follow the minus, so
  // it is skipped.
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

size_t read_csv_record(std::string_view text, size_t at, std::vector<std::string>& fields,
                       size_t* third_field) {
  fields.assign(1, std::string());
  if (third_field != nullptr) *third_field = std::string_view::npos;
  bool quoted = false;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Both quotes of a pair are consumed here, before the next test could take the first as the
      // closing one.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
      // The second comma opens the third field: in a,b,c it sits at 3 and the field starts at 4.
      if (fields.size() == 3 && third_field != nullptr) *third_field = i + 1;
    } else if (c == '\n') {
      return i + 1;
    } else {
      fields.back() += c;
    }
  }
  return std::string_view::npos;
}

}  // namespace vocalyse
