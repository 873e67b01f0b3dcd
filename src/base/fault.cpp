#include "base/fault.h"

#include <cstdio>
#include <vector>

namespace vocalyse {

std::string format_message(const char* format, const std::string& argument) {
  int length = std::snprintf(nullptr, 0, format, argument.c_str());
  if (length <= 0) return format;
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, argument.c_str());
  return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace vocalyse
