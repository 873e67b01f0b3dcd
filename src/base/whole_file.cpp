/*
 * Writes a file under a temporary name beside its target and renames it over the target on commit,
 * so the target's name is untouched until then. The constructor opens the temporary; data then
 * goes straight to the descriptor, or through a stdio stream once one has been asked for. Failures
 * are kept as text in error_ rather than thrown. Whatever was not committed is closed and unlinked
 * by the destructor.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

namespace vocalyse {
namespace {

// Names already taken (a file left by a process of the same number, or
// anything else in the way) are passed over, up to this many.
constexpr int attempts = 100;

// Shared by all threads, so two files of one process with the same target get different names.
std::atomic<unsigned long> next_number{0};

// The length of at most `room` bytes of name that ends on a character, not
// within one (a UTF-8 continuation byte is never the first one cut off).
size_t cut_at_character(const std::string& name, size_t room) {
  if (name.size() <= room) return name.size();
  // If the first byte cut off continues a character, step back to its lead byte and drop that
  // character whole.
  size_t length = room;
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return length;
}

}  // namespace

unsigned long next_whole_file_number() { return next_number.fetch_add(1); }

std::string whole_file_temporary_name(const std::string& target, unsigned long number,
                                      const std::string& tag) {
  const size_t slash = target.find_last_of('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::string name = target.substr(name_start);
  const std::string suffix =
      "." + (tag.empty() ? std::to_string(::getpid()) : tag) + "-" + std::to_string(number) + ".tmp";
  // In bytes: with NAME_MAX 255 and the suffix ".1234-0.tmp" (11), 243 remain for the name. The
  // directory part is not counted, and keeping it puts the temporary on the target's file system,
  // as rename needs.
  const size_t room = NAME_MAX - 1 - suffix.size();  // the leading '.' and the suffix
  std::string temporary = target.substr(0, name_start);
  temporary += '.';
  temporary.append(name, 0, cut_at_character(name, room));
  temporary += suffix;
  return temporary;
}

WholeFile::WholeFile(std::string target, Sync sync, std::string tag)
    : target_(std::move(target)), sync_(sync) {
  // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST instead of being opened.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string name = whole_file_temporary_name(target_, next_number.fetch_add(1), tag);
    int descriptor = -1;
    do {
      descriptor = ::open(name.c_str(), flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor >= 0) {
      descriptor_ = descriptor;
      temporary_ = std::move(name);
      error_.clear();
      return;
    }
    if (errno != EEXIST) {
      fail(errno);
      return;
    }
    // Stays as the error if every attempt meets a taken name; a later success clears it.
    error_ = name + " is in the way";
  }
}

WholeFile::~WholeFile() { abandon(); }

// The source is left without name, descriptor or stream, so its destructor neither closes nor
// unlinks what moved here.
WholeFile::WholeFile(WholeFile&& other) noexcept
    : target_(std::move(other.target_)),
      sync_(other.sync_),
      temporary_(std::exchange(other.temporary_, {})),
      descriptor_(std::exchange(other.descriptor_, -1)),
      stream_(std::exchange(other.stream_, nullptr)),
      error_(std::move(other.error_)) {}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is dropped uncommitted before its members are overwritten.
    abandon();
    target_ = std::move(other.target_);
    sync_ = other.sync_;
    temporary_ = std::exchange(other.temporary_, {});
    descriptor_ = std::exchange(other.descriptor_, -1);
    stream_ = std::exchange(other.stream_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

std::FILE* WholeFile::stream() {
  if (stream_ == nullptr && descriptor_ >= 0) {
    // From here the stream owns the descriptor, and fclose closes both. If fdopen fails, the
    // descriptor is still open and is closed on its own.
    stream_ = ::fdopen(descriptor_, "wb");
    if (stream_ == nullptr) fail(errno);
  }
  return stream_;
}

bool WholeFile::write(const void* data, size_t length) {
  if (descriptor_ < 0) return false;
  // Once a stream exists, bytes go through it to stay in order with what it has buffered.
  if (stream_ != nullptr) {
    if (std::fwrite(data, 1, length, stream_) == length && std::ferror(stream_) == 0) return true;
    fail(errno);
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(descriptor_, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in.
      fail(written < 0 ? errno : EIO);
      return false;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool WholeFile::commit() {
  if (!close_temporary()) return false;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    fail(errno);
    abandon();
    return false;
  }
  // With the name cleared, the destructor has nothing to unlink.
  temporary_.clear();
  return true;
}

bool WholeFile::close_temporary() {
  if (descriptor_ < 0) {
    // An error from the constructor is kept; EBADF covers a file already closed, such as by a
    // second commit.
    if (error_.empty()) fail(EBADF);
    abandon();
    return false;
  }
  int failure = 0;
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_) != 0)) failure = errno;
  // Must follow the flush, since fsync only reaches data the stream has handed to the system.
  if (failure == 0 && sync_ == Sync::before_rename && ::fsync(descriptor_) != 0) failure = errno;
  // Runs even after a failure, so the descriptor is not leaked; the first error is the one
  // reported.
  const int closed = stream_ != nullptr ? std::fclose(stream_) : ::close(descriptor_);
  if (failure == 0 && closed != 0) failure = errno;
  stream_ = nullptr;
  descriptor_ = -1;
  if (failure != 0) {
    fail(failure);
    abandon();
    return false;
  }
  return true;
}

// Can be called repeatedly, as each released resource is also reset.
void WholeFile::abandon() noexcept {
  close_quietly();
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

// A stream can report failure with errno at 0, whose message would not describe an error; EIO
// replaces it.
void WholeFile::fail(int error_number) {
  // The system's words, as strerror gives them, but safe on any thread.
  error_ = std::generic_category().message(error_number != 0 ? error_number : EIO);
}

void WholeFile::close_quietly() noexcept {
  if (stream_ != nullptr) {
    std::fclose(stream_);
  } else if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  stream_ = nullptr;
  descriptor_ = -1;
}

}  // namespace vocalyse
