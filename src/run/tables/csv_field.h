// The fields of the CSV tables that several wings write (the batch summary,
// the interval tables and the corpus's table), '.' as the decimal point
// whatever the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vocalyse {

// Text as RFC 4180 quotes it: quoted when it holds a comma, a quote or a
// line end (or always, when asked), a quote inside doubled.
void append_csv_field(std::string& line, std::string_view text, bool always_quoted = false);

// A number with this many decimals; a value that rounds to zero is written
// without a sign. A value that cannot be written (none is) leaves the field
// empty.
void append_fixed(std::string& line, double value, int decimals);

void append_integer(std::string& line, int64_t value);

// Reads the record of text that starts at offset at: its fields, quotes
// undone, into fields, up to the LF that ends it outside quotes. Returns the
// offset after that LF, or std::string_view::npos when the text ends before
// the record does (fields then hold what was there). third_field: where the
// record's third field starts, npos when it has fewer (may be nullptr).
size_t read_csv_record(std::string_view text, size_t at, std::vector<std::string>& fields,
                       size_t* third_field = nullptr);

}  // namespace vocalyse
