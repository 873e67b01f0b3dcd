/*
 * Splits CSV text into records of fields in one pass over its characters, and reports text that
 * breaks the strict form. Both parsers rest on that pass: one hands its error back in the result,
 * the other throws it. Only the first insists on a heading.
 */
#include "csv_text.h"

#include <stdexcept>

namespace vocalyse::testing {
namespace {

// Every record of the text, or why it is not whole.
std::vector<std::vector<std::string>> records_of(const std::string& text, std::string& error) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote is tested before the closing one, so "b""c" gives b"c.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else if (c == '\n') {
      fields.push_back(field);
      field.clear();
      records.push_back(fields);
      fields.clear();
    } else if (c == '\r') {
      error = "a carriage return in line " + std::to_string(records.size() + 1);
      return records;
    } else {
      field += c;
    }
  }
  // A record is stored only at its LF, so anything still pending here belongs to an unfinished
  // one.
  if (!field.empty() || !fields.empty() || quoted) {
    error = "the last line has no line end: '" + text.substr(text.rfind('\n') + 1) + "'";
  }
  return records;
}

}  // namespace

CsvText parse_csv(const std::string& text) {
  CsvText csv;
  std::vector<std::vector<std::string>> records = records_of(text, csv.error);
  if (!csv.error.empty()) return csv;
  if (records.empty()) {
    csv.error = "no heading";
    return csv;
  }
  csv.heading = text.substr(0, text.find('\n'));
  // There is at least one record here, so begin() + 1 is valid; a heading alone gives no rows.
  csv.rows.assign(records.begin() + 1, records.end());
  return csv;
}

std::vector<std::vector<std::string>> parse_csv_records(const std::string& text) {
  std::string error;
  std::vector<std::vector<std::string>> records = records_of(text, error);
  if (!error.empty()) throw std::runtime_error(error);
  return records;
}

}  // namespace vocalyse::testing
