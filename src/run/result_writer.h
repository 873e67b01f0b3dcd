// The optional result file: a header that names the files and repeats the
// analysis conditions, then one row per processed frame.
//
// create() runs before anything of the recording is read (so a bad name is
// reported first); write_header() once after the pre-scan; write_row() for
// every frame the loop processes; flush() at the end of every page and on the
// way out of every run. Lines end in CR LF. A failed write ends the run with
// "** Error to write %s **", status 1.
#pragma once

#include <cstdio>
#include <string>

#include "condition_file.h"
#include "frame_result.h"
#include "wav_reader.h"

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

class ResultWriter {
 public:
  void create(const std::string& result_file_name) { file_.create(result_file_name); }
  bool is_open() const { return file_.is_open(); }

  void write_header(const std::string& data_file_name, const std::string& result_file_name,
                    const WavInfo& wav, const AnalysisConditions& conditions);
  void write_row(const FrameResult& row);
  void flush() { file_.flush(); }
  void close() { file_.close(); }

 private:
  OutputFile file_;
};

}  // namespace vocalyse
