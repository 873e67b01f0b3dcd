#include "base/fault.h"

#include <cstdio>
#include <vector>

#include "base/printable.h"

namespace vocalyse {

std::string format_message(const char* format, const std::string& argument) {
  // A message is one line: a name with a line end or an escape in it is
  // shown with '?' there.
  const std::string shown = printable(argument);
  int length = std::snprintf(nullptr, 0, format, shown.c_str());
  if (length <= 0) return format;
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, shown.c_str());
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace vocalyse
