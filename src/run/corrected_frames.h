// --pitch-from FILE: the pitch and voicing of the frames taken from a CSV of
// the frames of this recording, as the page of --html exports it corrected
// (<stem>.corrected.csv: the CSV's columns and a `corrected` column), for
// every output, the figure and the pages. The amplitude, C_MAX, k1 and the
// voicing probability stay as analysed.
//
// check() reads the whole file once before the outputs begin, and refuses
// one that does not fit the run: another mode (a tracked table for a run
// without --track, or the other way round), another frame count or another
// step; apply() then takes each frame's row in turn, and refuses a row
// whose frame or amplitude is not the frame's (the CSV of another
// recording). Each refusal is "** Error to read FILE **", status 1, with a
// hint that says what does not fit and how to go on. Nothing is kept per
// frame: the rows are read as the frames come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "run/frames/frame_result.h"
#include "run/frames/run_settings.h"

namespace vocalyse {

class CorrectedFrames {
 public:
  explicit CorrectedFrames(std::string file_name);
  ~CorrectedFrames();
  CorrectedFrames(const CorrectedFrames&) = delete;
  CorrectedFrames& operator=(const CorrectedFrames&) = delete;

  // The whole file against the run's settings; then back to its first row.
  void check(const RunSettings& settings);
  // The next row's pitch and voicing into row (the frame's own).
  void apply(FrameResult& row);

 private:
  struct Row {
    int32_t frame = 0;
    std::string time;
    int32_t amplitude = 0;
    bool analysed = false;
    bool voiced = false;
    double pitch_hz = 0.0;
  };
  bool next_row(Row& row);
  [[noreturn]] void refuse(const std::string& why) const;

  std::string file_name_;
  std::FILE* file_ = nullptr;
  bool tracked_ = false;
  int16_t min_pitch_ = 0;
  int line_ = 0;
  long first_row_ = 0;  // offset of the first row
  std::string text_;
};

}  // namespace vocalyse
