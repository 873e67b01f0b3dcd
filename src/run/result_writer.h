// The optional result file: a header that names the files and repeats the
// analysis conditions, then one row per processed frame.
//
// create() runs before anything of the recording is read (so a bad name is
// reported first); write_header() once after the pre-scan; write_row() for
// every frame the loop processes; flush() at the end of every page and on the
// way out of every run. Lines end in CR LF. A failed write ends the run with
// "** Error to write %s **", status 1.
#pragma once

#include <string>

#include "base/output_file.h"
#include "run/condition_file.h"
#include "run/frame_result.h"
#include "run/wav_reader.h"

namespace vocalyse {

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
