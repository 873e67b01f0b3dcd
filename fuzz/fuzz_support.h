// Helpers shared by the fuzz targets: in-memory files that can be opened by
// name (the readers open and re-open files by name), and little-endian reads
// of the fuzzer's bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vocalyse::fuzzing {

// A file that lives in memory only; name() opens it afresh (at offset 0).
class MemoryFile {
 public:
  explicit MemoryFile(const char* label) : fd_(::memfd_create(label, 0)) {
    if (fd_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the whole content.
  void assign(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }
  void clear() { assign(nullptr, 0); }
  // The whole content, as the tool left it.
  std::string content() const {
    std::string text;
    char block[65536];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd_, block, sizeof block, at)) > 0; at += n) {
      text.append(block, static_cast<size_t>(n));
    }
    return text;
  }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

inline uint32_t read_u16(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8;
}

inline uint32_t read_u32(const uint8_t* bytes) {
  return read_u16(bytes) | read_u16(bytes + 2) << 16;
}

}  // namespace vocalyse::fuzzing
