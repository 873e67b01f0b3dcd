// The CSV files the tool writes (the frame table, the batch's summary), read
// back strictly: every record ends in LF, a CR only inside quotes.
#pragma once

#include <string>
#include <vector>

namespace vocalyse::testing {

struct CsvText {
  std::string error;    // empty when the text is whole
  std::string heading;  // the first line, as written
  std::vector<std::vector<std::string>> rows;  // the records after it, quotes undone
};

// Records split into fields; in a quoted field a comma or a line end is
// text and "" is one ".
CsvText parse_csv(const std::string& text);

// Every record, the heading's first; throws when the text is not whole.
std::vector<std::vector<std::string>> parse_csv_records(const std::string& text);

}  // namespace vocalyse::testing
