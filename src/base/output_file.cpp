#include "base/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>

#include "base/fault.h"
#include "base/interrupt.h"

namespace vocalyse {

namespace {

// The stream buffer of an output: the size the system gives a stream.
constexpr size_t output_buffer_bytes = BUFSIZ;
// That of an adopted file, which nobody reads before it is complete: a
// page's lines fit (a few hundred rows of some 50 bytes), so that a page
// takes one write.
constexpr size_t adopted_buffer_bytes = 65536;

// Opens name for writing without emptying it; created tells whether this
// call made the file. An existing file (the common case: a run again, a
// batch's staged file) takes one open; a missing one is then created, and
// one that appeared meanwhile or a link to a missing file is opened as it
// stands. A FIFO without a reader blocks in the open, which a signal cuts
// short.
int open_for_writing(const std::string& name, bool& created) {
  constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  for (;;) {
    check_interrupt();
    int descriptor = ::open(name.c_str(), flags);
    if (descriptor >= 0) {
      created = false;
      return descriptor;
    }
    if (errno == EINTR) continue;
    if (errno != ENOENT) throw open_error(name);
    descriptor = ::open(name.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (descriptor >= 0) {
      created = true;
      return descriptor;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) throw open_error(name);
    descriptor = ::open(name.c_str(), flags | O_CREAT, 0666);
    if (descriptor >= 0) {
      created = false;
      return descriptor;
    }
    if (errno == EINTR) continue;
    throw open_error(name);
  }
}

// The size of the file up to and including its last line end (0 when it
// holds none), or the size itself when the tail cannot be read.
off_t find_last_line_end(int reader, off_t size) {
  char tail[65536];
  off_t end = size;
  while (end > 0) {
    off_t start = end > static_cast<off_t>(sizeof tail) ? end - static_cast<off_t>(sizeof tail) : 0;
    ssize_t got = ::pread(reader, tail, static_cast<size_t>(end - start), start);
    if (got != end - start) return size;
    for (off_t i = got; i > 0; --i) {
      if (tail[i - 1] == '\n') return start + i;
    }
    end = start;
  }
  return 0;
}

// A write cut short (a full disk, a file-size limit) can leave part of a line
// at the end of the file: the file is cut back to its last line end.
void cut_to_last_line_end(int descriptor) {
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return;
  // The stream was opened for writing only: the tail is read through a
  // second descriptor of the same open file.
  int reader = ::open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), O_RDONLY);
  if (reader < 0) return;
  off_t cut = find_last_line_end(reader, info.st_size);
  ::close(reader);
  if (cut < info.st_size && ::ftruncate(descriptor, cut) != 0) {
    // Nothing more can be done: the write fault is reported all the same.
  }
}

}  // namespace

bool names_a_pipe(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

OutputFile::~OutputFile() {
  remove_if_unstarted();
  if (file_ != nullptr) {
    if (interrupt_requested()) stop_waiting_on_pipe();
    std::fclose(file_);
  }
}

void OutputFile::open(const std::string& file_name) {
  name_ = file_name;
  created_ = false;
  started_ = false;
  const int descriptor = open_for_writing(file_name, created_);
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    ::close(descriptor);
    throw open_error(file_name);
  }
  identity_ = {true, S_ISREG(info.st_mode), info.st_dev, info.st_ino};
  pipe_ = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
  if (identity_.regular) {
    try {
      refuse_regular(descriptor, info.st_size);
    } catch (const Fault&) {
      remove_if_unstarted();
      ::close(descriptor);
      throw;
    }
    guard_ = FileGuard(identity_, "an output of this run");
  }
  try {
    make_stream(descriptor, DescriptorOwner::stream, output_buffer_bytes);
  } catch (const Fault&) {
    remove_if_unstarted();
    ::close(descriptor);
    guard_.release();
    throw;
  }
}

void OutputFile::adopt(int descriptor, const std::string& file_name) {
  name_ = file_name;
  created_ = false;
  started_ = true;  // new and empty: nothing to empty
  identity_ = {false, true, 0, 0};
  pipe_ = false;
  make_stream(descriptor, DescriptorOwner::caller, adopted_buffer_bytes);
  adopted_ = true;
}

void OutputFile::make_stream(int descriptor, DescriptorOwner owner, size_t buffer_bytes) {
  // Whole lines only reach a reader: a pipe write of one line is never
  // split, not even by a signal. A buffer of its own spares the stream a
  // look at the file for one at its first write.
  if (!buffer_ || buffer_bytes_ != buffer_bytes) {
    buffer_ = std::make_unique<char[]>(buffer_bytes);
    buffer_bytes_ = buffer_bytes;
  }
  file_ = open_descriptor_stream(descriptor, owner, buffer_.get(), buffer_bytes,
                                 pipe_ ? _IOLBF : _IOFBF);
  if (file_ == nullptr) throw open_error(name_);
  descriptor_ = descriptor;
  adopted_ = false;
}

void OutputFile::refuse_regular(int descriptor, off_t size) {
  if (const Refusal refusal = guard_refusal(identity_)) {
    throw open_error(name_, "Hint: " + refusal.reason(name_) + ": name another output file");
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw open_error(name_, "Hint: another run is writing " + name_ +
                                " (the file is locked): let it end or name another output file");
  }
  // A file this open made, or an empty one, holds no recording.
  if (created_ || size == 0) return;
  if (const Refusal refusal = recording_refusal(descriptor)) {
    throw open_error(name_, "Hint: " + refusal.reason(name_) +
                                " and is never written over: name another output file");
  }
}

void OutputFile::create(const std::string& file_name) {
  open(file_name);
  start();
}

void OutputFile::start() {
  if (file_ == nullptr || started_) return;
  started_ = true;
  if (identity_.regular && ::ftruncate(descriptor_, 0) != 0) fail();
}

void OutputFile::remove_if_unstarted() noexcept {
  if (!created_ || started_) return;
  created_ = false;
  // Only the file this open() made: not one that has since taken its name.
  if (same_file(identify_file(name_), identity_)) ::unlink(name_.c_str());
}

void OutputFile::stop_waiting_on_pipe() noexcept {
  // On the way out of an interrupted run a pipe whose reader has stopped
  // reading must not hold the run: what does not fit is dropped (a line
  // at a time, so the reader still gets whole lines).
  if (!pipe_ || file_ == nullptr) return;
  const int flags = ::fcntl(descriptor_, F_GETFL);
  if (flags >= 0) ::fcntl(descriptor_, F_SETFL, flags | O_NONBLOCK);
}

bool OutputFile::can_rewrite_start() const {
  // A regular file always can; a device when it seeks.
  return file_ != nullptr && !pipe_ &&
         (identity_.regular || ::lseek(descriptor_, 0, SEEK_CUR) >= 0);
}

void OutputFile::fail() {
  const int error = errno;
  // A pipe without a reader ends the run as SIGPIPE would, also when the
  // signal itself is ignored.
  if (error == EPIPE) simulate_interrupt(SIGPIPE);
  if (interrupt_requested()) stop_waiting_on_pipe();
  // Report once: the stream is dropped so that unwinding does not try again.
  std::FILE* broken = file_;
  file_ = nullptr;
  if (broken != nullptr) {
    if (adopted_) {
      std::fclose(broken);  // the descriptor stays open
      cut_to_last_line_end(descriptor_);
    } else {
      int descriptor = ::dup(descriptor_);
      std::fclose(broken);
      if (descriptor >= 0) {
        cut_to_last_line_end(descriptor);
        ::close(descriptor);
      }
    }
    descriptor_ = -1;
  }
  guard_.release();
  check_interrupt();
  throw write_error(name_);
}

void OutputFile::print(const char* format, ...) {
  if (file_ == nullptr) return;
  if (!started_) start();
  std::va_list arguments;
  va_start(arguments, format);
  int written = std::vfprintf(file_, format, arguments);
  va_end(arguments);
  if (written < 0 || std::ferror(file_)) fail();
}

void OutputFile::write(const char* text) {
  if (file_ == nullptr) return;
  if (!started_) start();
  if (std::fputs(text, file_) < 0 || std::ferror(file_)) fail();
}

void OutputFile::write(const char* text, size_t length) {
  if (file_ == nullptr) return;
  if (!started_) start();
  if (std::fwrite(text, 1, length, file_) != length || std::ferror(file_)) fail();
}

void OutputFile::rewrite_start(const char* text, size_t length) {
  if (file_ == nullptr) return;
  if (identity_.regular) {
    // What the stream holds goes first, then the text over the start, where
    // the stream's position does not move.
    if (!started_) start();
    if (std::fflush(file_) != 0 || std::ferror(file_)) fail();
    for (size_t done = 0; done < length;) {
      const ssize_t written =
          ::pwrite(descriptor_, text + done, length - done, static_cast<off_t>(done));
      if (written <= 0) {
        if (written == 0) errno = EIO;
        fail();
      }
      done += static_cast<size_t>(written);
    }
    return;
  }
  if (std::fseek(file_, 0, SEEK_SET) != 0) fail();
  write(text, length);
  if (std::fseek(file_, 0, SEEK_END) != 0) fail();
}

void OutputFile::flush() {
  if (file_ == nullptr) return;
  if (interrupt_requested()) stop_waiting_on_pipe();
  if (std::fflush(file_) != 0 || std::ferror(file_)) fail();
}

void OutputFile::close() {
  if (file_ == nullptr) return;
  flush();
  std::FILE* closing = file_;
  file_ = nullptr;
  descriptor_ = -1;
  guard_.release();
  if (std::fclose(closing) != 0) {
    check_interrupt();
    throw write_error(name_);
  }
}

}  // namespace vocalyse
