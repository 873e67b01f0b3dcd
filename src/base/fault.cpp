/*
 * Builds the faults that name a file or an option. Each builder passes its fixed text and the name
 * to format_message, which makes the name printable and inserts it, and hands back the finished
 * Fault for its caller to throw.
 */
#include "base/fault.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "base/printable.h"

namespace vocalyse {

std::string format_message(const char* format, const std::string& argument) {
  // A message is one line: a name with a line end or an escape in it is
  // shown with '?' there.
  const std::string shown = printable(argument);
  // With a null buffer this call only measures, so a name of any length fits. The format must take
  // exactly one string.
  int length = std::snprintf(nullptr, 0, format, shown.c_str());
  // A formatting error or an empty result gives the format back unfilled.
  if (length <= 0) return format;
  // One byte more for the terminating zero, which the returned string leaves out: "a.f0" in the
  // open message makes 24 characters in 25 bytes.
  std::vector<char> text(static_cast<size_t>(length) + 1);
  std::snprintf(text.data(), text.size(), format, shown.c_str());
  return std::string(text.data(), static_cast<size_t>(length));
}

Fault open_error(const std::string& name, std::string hint) {
  return Fault(format_message("** Error to open %s **", name), 1, std::move(hint));
}

Fault read_error(const std::string& name, std::string hint) {
  return Fault(format_message("** Error to read %s **", name), 1, std::move(hint));
}

Fault reopen_error(const std::string& name, std::string hint) {
  return Fault(format_message("** Error to re-open %s **", name), 1, std::move(hint));
}

Fault write_error(const std::string& name, std::string hint) {
  return Fault(format_message("** Error to write %s **", name), 1, std::move(hint));
}

Fault memory_error(const std::string& name, std::string hint) {
  return Fault(format_message("** Not enough memory for %s **", name), 1, std::move(hint));
}

Fault condition_open_error(const std::string& name) {
  return Fault(format_message("** Error to open configuration file:%s **", name), 1);
}

Fault illegal_value(const std::string& option) {
  return Fault(format_message("** Illegal value for %s **", option), 1);
}

}  // namespace vocalyse
