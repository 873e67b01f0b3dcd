// One field of a CSV line, as the summaries and the interval tables write
// them (RFC 4180): quoted when it holds a comma, a quote or a line end (or
// always, when asked), a quote inside doubled.
#pragma once

#include <string>
#include <string_view>

namespace vocalyse {

void append_csv_field(std::string& line, std::string_view text, bool always_quoted = false);

}  // namespace vocalyse
