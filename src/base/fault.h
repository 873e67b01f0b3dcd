// The one fault type of the tool.
//
// Every fault is fatal: a component throws a Fault carrying the exact console
// message and the exit status, the stack unwinds (closing and flushing every
// file on the way), and the entry point prints the message to standard output
// and returns the status. Nothing below the entry point prints a fault or
// calls exit. A fault may carry a hint, one line that says why and what to
// do instead; the run writes it to its diagnostics (standard error) on the
// way out, so that the message itself stays exactly as it is.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace vocalyse {

class Fault : public std::exception {
 public:
  Fault(std::string message, int status, std::string hint = {})
      : message_(std::move(message)), status_(status), hint_(std::move(hint)) {}

  // The message exactly as it is written to standard output (no line end is
  // added unless the text holds one).
  const std::string& message() const noexcept { return message_; }
  int status() const noexcept { return status_; }
  // One line without its line end; empty when there is none.
  const std::string& hint() const noexcept { return hint_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  int status_;
  std::string hint_;
};

// printf-style helper for the messages that name a file or the program; the
// argument's control characters are shown as '?' (base/printable.h).
std::string format_message(const char* format, const std::string& argument);

// The faults whose message names a file or an option, each with status 1 and
// the hint given (one line, or none).
Fault open_error(const std::string& name, std::string hint = {});    // "** Error to open %s **"
Fault read_error(const std::string& name, std::string hint = {});    // "** Error to read %s **"
Fault reopen_error(const std::string& name, std::string hint = {});  // "** Error to re-open %s **"
Fault write_error(const std::string& name, std::string hint = {});   // "** Error to write %s **"
// "** Not enough memory for %s **": an output that could not get the memory it needs.
Fault memory_error(const std::string& name, std::string hint = {});
// "** Error to open configuration file:%s **": the condition file.
Fault condition_open_error(const std::string& name);
// "** Illegal value for %s **": an option's value the command line refuses.
Fault illegal_value(const std::string& option);

}  // namespace vocalyse
