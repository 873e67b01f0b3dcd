#include "run/conditions/condition_table.h"

#include <cstdio>
#include <iterator>

namespace vocalyse {
namespace {

// The table's order is the file's: value line N is entry N - 1, the required
// lines come first, a bound names an earlier line of the same storage, and
// every value that is read has its place.
constexpr bool table_is_consistent() {
  bool optional_seen = false;
  for (size_t i = 0; i < std::size(condition_lines); ++i) {
    const ConditionLine& line = condition_lines[i];
    if (line.value_line != static_cast<int>(i) + 1) return false;
    if (line.required && optional_seen) return false;
    optional_seen = optional_seen || !line.required;
    if (line.bound_line < 0 || line.bound_line >= line.value_line) return false;
    if (line.bound_line > 0) {
      const ConditionLine& bound = condition_lines[line.bound_line - 1];
      if (bound.whole_field == nullptr || bound.kind != line.kind) return false;
    }
    const bool kept_whole = line.kind == ValueKind::whole || line.kind == ValueKind::duration;
    if (kept_whole != (line.whole_field != nullptr)) return false;
    if ((line.kind == ValueKind::real) != (line.real_field != nullptr)) return false;
    if (line.lowest > line.highest) return false;
    // Every value kept has its name, and the keyword and name are one word.
    if ((line.kind != ValueKind::text) == line.field.empty() || line.keyword.empty()) return false;
    for (std::string_view word : {line.keyword, line.field}) {
      for (char c : word) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
      }
    }
    if (!line.header_label.empty() && line.kind == ValueKind::text) return false;
  }
  return true;
}
static_assert(table_is_consistent());
static_assert(condition_lines[frame_length_line - 1].kind == ValueKind::duration);
static_assert(condition_lines[window_length_line - 1].kind == ValueKind::duration);

constexpr AnalysisConditions defaults{};

}  // namespace

const ConditionLine& condition_line(int value_line) { return condition_lines[value_line - 1]; }

double condition_default(const ConditionLine& line) {
  if (line.required) return 0.0;
  if (line.whole_field != nullptr) return defaults.*line.whole_field;
  if (line.real_field != nullptr) return static_cast<double>(defaults.*line.real_field);
  return 0.0;
}

double condition_value(const ConditionLine& line, const AnalysisConditions& conditions) {
  if (line.whole_field != nullptr) return conditions.*line.whole_field;
  if (line.real_field != nullptr) return static_cast<double>(conditions.*line.real_field);
  return 0.0;
}

std::string condition_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace vocalyse
