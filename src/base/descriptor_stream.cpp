#include "base/descriptor_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vocalyse {
namespace {

// The cookie is the descriptor and its owner in one number: nothing to
// allocate or free.
void* cookie_of(int descriptor, DescriptorOwner owner) {
  const intptr_t owned = owner == DescriptorOwner::stream ? 1 : 0;
  return reinterpret_cast<void*>((static_cast<intptr_t>(descriptor) << 1) | owned);
}
int descriptor_of(void* cookie) { return static_cast<int>(reinterpret_cast<intptr_t>(cookie) >> 1); }
bool owns(void* cookie) { return (reinterpret_cast<intptr_t>(cookie) & 1) != 0; }

// As a stream on a descriptor writes: on until all is written or a write
// fails, then what was written (fewer bytes than asked set the stream's
// error; errno stays the failed write's).
ssize_t write_cookie(void* cookie, const char* data, size_t length) {
  const int descriptor = descriptor_of(cookie);
  size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(descriptor, data + done, length - done);
    if (written < 0) return static_cast<ssize_t>(done);
    if (written == 0) {
      errno = EIO;
      return static_cast<ssize_t>(done);
    }
    done += static_cast<size_t>(written);
  }
  return static_cast<ssize_t>(done);
}

int seek_cookie(void* cookie, off64_t* position, int whence) {
  const off64_t reached = ::lseek64(descriptor_of(cookie), *position, whence);
  if (reached < 0) return -1;
  *position = reached;
  return 0;
}

int close_cookie(void* cookie) { return owns(cookie) ? ::close(descriptor_of(cookie)) : 0; }

}  // namespace

std::FILE* open_descriptor_stream(int descriptor, DescriptorOwner owner, char* buffer, size_t size,
                                  int mode) {
  if (descriptor < 0) {
    errno = EBADF;
    return nullptr;
  }
  const cookie_io_functions_t functions{nullptr, write_cookie, seek_cookie, close_cookie};
  std::FILE* stream = ::fopencookie(cookie_of(descriptor, owner), "wb", functions);
  if (stream == nullptr) return nullptr;
  // A new stream takes any buffer in either mode.
  std::setvbuf(stream, buffer, mode, size);
  return stream;
}

bool write_all(int descriptor, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace vocalyse
