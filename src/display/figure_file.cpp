#include "display/figure_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/fault.h"

namespace vocalyse {
namespace {

bool write_all(int descriptor, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

// Creates a new file next to path (never an existing one, never through a
// link); returns its descriptor and name, or -1.
int create_temporary(const std::string& path, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 180) base.resize(180);  // room for the suffix within NAME_MAX
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder;
    name += '.';
    name += base;
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += ".tmp";
    const int descriptor =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0) return descriptor;
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

}  // namespace

void write_figure_file(const std::string& path,
                       const std::function<bool(const FileBytes& write)>& produce) {
  const Fault fault(format_message("** Error to write %s **", path), 1);
  std::string temporary;
  const int descriptor = create_temporary(path, temporary);
  if (descriptor < 0) throw fault;
  bool done = false;
  try {
    // Once a piece fails, nothing more is written.
    bool failed = false;
    done = produce([&](const unsigned char* data, size_t length) {
      if (!failed && !write_all(descriptor, data, length)) failed = true;
      return !failed;
    });
    if (failed) done = false;
  } catch (...) {
    done = false;
  }
  if (done && ::fsync(descriptor) != 0) done = false;
  if (::close(descriptor) != 0) done = false;
  if (done && std::rename(temporary.c_str(), path.c_str()) != 0) done = false;
  if (!done) {
    ::unlink(temporary.c_str());
    throw fault;
  }
}

}  // namespace vocalyse
