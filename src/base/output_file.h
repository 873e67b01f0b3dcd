// The checked output file: every output of a run writes through it.
//
// create() makes (and so empties) the file; print() and write() add text;
// flush() at the end of every page and on every way out; close() at the end.
// Any failure throws "** Error to write %s **", status 1, once, and cuts the
// file back to its last line end, so that it never ends in half a line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vocalyse {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates (and so empties) the file. "** Error to open %s **", status 1.
  void create(const std::string& file_name);
  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }

  // printf into the file; every failure throws "** Error to write %s **"
  // and leaves the file ending on a whole line.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(const char* text);
  void write(const char* text, size_t length);
  // Writes text over the start of the file, then goes back to its end.
  void rewrite_start(const char* text, size_t length);
  void flush();
  // Flushes and closes; a failure throws like a write.
  void close();

 private:
  [[noreturn]] void fail();
  std::FILE* file_ = nullptr;
  std::string name_;
};

}  // namespace vocalyse
