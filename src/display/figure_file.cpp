#include "display/figure_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <new>
#include <vector>

#include "base/fault.h"
#include "base/descriptor_stream.h"
#include "base/interrupt.h"
#include "base/whole_file.h"

namespace vocalyse {
namespace {

// Links followed allowed, as the system allows (SYMLOOP_MAX is 40 on Linux).
constexpr int link_hops = 40;

// The name the path's links lead to: the last name that is not a link (a
// link that leads nowhere gives the name of the file it would make).
std::string followed_name(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < link_hops; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) break;
    const std::string leads_to(target, static_cast<size_t>(length));
    if (leads_to.front() == '/') {
      name = leads_to;
    } else {
      const size_t slash = name.find_last_of('/');
      name = (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + leads_to;
    }
  }
  return name;
}

// The encoders hand on their bytes in pieces of a few bytes (a PNG's chunk
// headers and checksums): they are gathered into writes of this size.
constexpr size_t gathered_bytes = 65536;

// Runs produce with a writer that gathers its pieces and hands them to
// write_out; false when anything failed. Memory that could not be had and
// the end of the run by a signal go on up: a signal that arrives while the
// figure is drawn or written ends the writing (the pieces are refused, no
// exception crosses the encoder) and then the run, before the file is
// kept.
bool produce_gathered(const std::function<bool(const FileBytes& write)>& produce,
                      const std::function<bool(const unsigned char* data, size_t length)>& write_out) {
  std::vector<unsigned char> gathered;
  gathered.reserve(gathered_bytes);
  bool failed = false;
  bool done = false;
  try {
    // Once a piece fails, nothing more is written.
    done = produce([&](const unsigned char* data, size_t length) {
      if (interrupt_requested()) failed = true;
      if (failed) return false;
      if (gathered.size() + length > gathered_bytes && !gathered.empty()) {
        failed = !write_out(gathered.data(), gathered.size());
        gathered.clear();
      }
      if (!failed && length >= gathered_bytes) {
        failed = !write_out(data, length);
      } else if (!failed) {
        gathered.insert(gathered.end(), data, data + length);
      }
      return !failed;
    });
    if (done && !failed && !gathered.empty()) failed = !write_out(gathered.data(), gathered.size());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const Fault&) {
    throw;
  } catch (...) {
    done = false;
  }
  check_interrupt();
  return done && !failed;
}

void write_whole(const std::string& path, const std::string& target,
                 const std::function<bool(const FileBytes& write)>& produce) {
  WholeFile file(target);
  if (!file.is_open()) throw write_error(path);
  // An abandoned file is removed as it is dropped; the target stays as it was.
  const bool produced = produce_gathered(
      produce, [&](const unsigned char* data, size_t length) { return file.write(data, length); });
  if (!produced || !file.commit()) throw write_error(path);
}

// Writes through a FIFO, a socket or a device: opened as it stands (a FIFO
// waits for its reader, and a signal ends the wait), never emptied or
// replaced. A reader that goes away ends the run as SIGPIPE would.
void write_through(const std::string& path, const std::function<bool(const FileBytes& write)>& produce) {
  int descriptor = -1;
  for (;;) {
    check_interrupt();
    descriptor = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0 || errno != EINTR) break;
  }
  if (descriptor < 0) throw write_error(path);
  int error = 0;
  bool done = false;
  try {
    done = produce([&](const unsigned char* data, size_t length) {
      if (interrupt_requested()) return false;
      while (error == 0 && length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written > 0) {
          data += written;
          length -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR && !interrupt_requested()) {
          continue;
        } else {
          error = written < 0 ? errno : EIO;
        }
      }
      return error == 0;
    });
  } catch (...) {
    ::close(descriptor);
    throw;
  }
  if (::close(descriptor) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == EPIPE) simulate_interrupt(SIGPIPE);
  check_interrupt();
  if (!done || error != 0) throw write_error(path);
}

}  // namespace

void write_figure_file(const std::string& path,
                       const std::function<bool(const FileBytes& write)>& produce, int descriptor) {
  if (descriptor >= 0) {
    // A staged file: its owner removes it when the run fails.
    const bool produced = produce_gathered(produce, [&](const unsigned char* data, size_t length) {
      return write_all(descriptor, data, length);
    });
    if (!produced) throw write_error(path);
    return;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      write_through(path, produce);
      return;
    }
  } else if (errno == ELOOP) {
    throw write_error(path);
  }
  write_whole(path, followed_name(path), produce);
}

}  // namespace vocalyse
