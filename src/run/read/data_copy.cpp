/*
 * Copies data that can be read once only into an unlinked temporary file, and reads such a file
 * back from its start. keep_data_copy gets the file from make_data_copy_file, drains the source
 * into it block by block and returns it rewound, ready for read_from_start. Failures on the
 * copying side are thrown as Faults, while read_from_start returns false and leaves errno to its
 * caller.
 */
#include "run/read/data_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/interrupt.h"

namespace vocalyse {
namespace {

// The folder of the temporary files: $TMPDIR, else /tmp.
std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset: the pattern built from it would otherwise name a file in the
  // root folder.
  return folder != nullptr && folder[0] != '\0' ? std::string(folder) : std::string("/tmp");
}

std::string kept_in(const std::string& data_file_name, const std::string& folder) {
  return "Hint: the data of " + data_file_name + " can be read once only and are kept in " + folder +
         " while the run reads them, but ";
}

}  // namespace

DataCopyFile make_data_copy_file(const std::string& data_file_name) {
  DataCopyFile copy;
  copy.folder = temporary_folder();
  std::string pattern = copy.folder + "/vocalyse-data-XXXXXX";
  // Replaces the X's in pattern itself, so that unlink below gets the real name.
  copy.descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (copy.descriptor < 0) {
    // Taken before the strings below are built, since their allocations may change errno.
    const std::string reason = std::strerror(errno);
    throw open_error(data_file_name,
                     kept_in(data_file_name, copy.folder) + "no file can be made there (" + reason +
                         "): set TMPDIR to a folder that can be written");
  }
  // Nobody else needs the name: the file goes when its descriptor does.
  ::unlink(pattern.c_str());
  return copy;
}

Fault data_copy_write_fault(const std::string& data_file_name, const std::string& folder,
                            const std::string& reason) {
  return reopen_error(data_file_name,
                      kept_in(data_file_name, folder) + "that file could not be written (" + reason +
                          "): set TMPDIR to a folder with room");
}

int keep_data_copy(int descriptor, const std::string& file_name) {
  DataCopyFile kept;
  try {
    kept = make_data_copy_file(file_name);
  } catch (const Fault&) {
    ::close(descriptor);
    throw;
  }
  const int copy = kept.descriptor;
  // The fault is built before the call, so these closes cannot disturb the errno it reports.
  auto fail = [&](const Fault& fault) {
    ::close(descriptor);
    ::close(copy);
    check_interrupt();
    throw fault;
  };
  const Fault read_fault = read_error(file_name);
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(descriptor, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) {
        check_interrupt();
        continue;
      }
      fail(read_fault);
    }
    // A write may take less than asked: if 40000 of 65536 bytes go, the next starts at block +
    // 40000 with 25536 left.
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(copy, block + done, static_cast<size_t>(got - done));
      if (written > 0) {
        done += written;
      } else if (written < 0 && errno == EINTR) {
        check_interrupt();
      } else {
        fail(data_copy_write_fault(file_name, kept.folder,
                                   written < 0 ? std::strerror(errno) : "nothing written"));
      }
    }
  }
  ::close(descriptor);
  if (::lseek(copy, 0, SEEK_SET) != 0) {
    fail(reopen_error(file_name));
  }
  return copy;
}

bool read_from_start(int descriptor, const std::function<void(const unsigned char*, size_t)>& take) {
  if (::lseek(descriptor, 0, SEEK_SET) != 0) return false;
  std::vector<unsigned char> block(size_t{1} << 16);
  for (;;) {
    // Also covers an interrupted read, whose continue comes back here before trying again.
    check_interrupt();
    const ssize_t got = ::read(descriptor, block.data(), block.size());
    // An empty file ends here at once: true, with take never called.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    take(block.data(), static_cast<size_t>(got));
  }
}

}  // namespace vocalyse
