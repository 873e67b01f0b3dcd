#include "display/figure_file.h"

#include "base/fault.h"
#include "base/whole_file.h"

namespace vocalyse {

void write_figure_file(const std::string& path,
                       const std::function<bool(const FileBytes& write)>& produce) {
  const Fault fault = write_error(path);
  WholeFile file(path);
  if (!file.is_open()) throw fault;
  bool done = false;
  try {
    // Once a piece fails, nothing more is written.
    bool failed = false;
    done = produce([&](const unsigned char* data, size_t length) {
      if (!failed && !file.write(data, length)) failed = true;
      return !failed;
    });
    if (failed) done = false;
  } catch (...) {
    done = false;
  }
  // An abandoned file is removed as it is dropped; the target stays as it was.
  if (!done || !file.commit()) throw fault;
}

}  // namespace vocalyse
