#include "base/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>

#include "base/fault.h"

namespace vocalyse {

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::create(const std::string& file_name) {
  name_ = file_name;
  file_ = std::fopen(file_name.c_str(), "wb");
  if (file_ == nullptr) throw Fault(format_message("** Error to open %s **", file_name), 1);
}

namespace {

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

void OutputFile::fail() {
  // Report once: the stream is dropped so that unwinding does not try again.
  std::FILE* broken = file_;
  file_ = nullptr;
  if (broken != nullptr) {
    int descriptor = ::dup(::fileno(broken));
    std::fclose(broken);
    if (descriptor >= 0) {
      cut_to_last_line_end(descriptor);
      ::close(descriptor);
    }
  }
  throw Fault(format_message("** Error to write %s **", name_), 1);
}

void OutputFile::print(const char* format, ...) {
  if (file_ == nullptr) return;
  std::va_list arguments;
  va_start(arguments, format);
  int written = std::vfprintf(file_, format, arguments);
  va_end(arguments);
  if (written < 0 || std::ferror(file_)) fail();
}

void OutputFile::write(const char* text) {
  if (file_ == nullptr) return;
  if (std::fputs(text, file_) < 0 || std::ferror(file_)) fail();
}

void OutputFile::write(const char* text, size_t length) {
  if (file_ == nullptr) return;
  if (std::fwrite(text, 1, length, file_) != length || std::ferror(file_)) fail();
}

void OutputFile::rewrite_start(const char* text, size_t length) {
  if (file_ == nullptr) return;
  if (std::fseek(file_, 0, SEEK_SET) != 0) fail();
  write(text, length);
  if (std::fseek(file_, 0, SEEK_END) != 0) fail();
}

void OutputFile::flush() {
  if (file_ == nullptr) return;
  if (std::fflush(file_) != 0 || std::ferror(file_)) fail();
}

void OutputFile::close() {
  if (file_ == nullptr) return;
  flush();
  std::FILE* closing = file_;
  file_ = nullptr;
  if (std::fclose(closing) != 0) throw Fault(format_message("** Error to write %s **", name_), 1);
}

}  // namespace vocalyse
