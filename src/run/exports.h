// Results for today's tools: a time-stamped CSV table and a Praat PitchTier.
//
// Both are created with the result file, before anything of the recording is
// read; begin() runs once after the pre-scan (where the result header is
// written), write_frame() for every processed frame in order, flush() at the
// end of every page and on the way out of a failed run, finish() at the end of
// a run that ended normally. Failures throw "** Error to open %s **" or
// "** Error to write %s **", status 1.
//
// The CSV has the heading
//   frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1
// and one row per frame: time_s with six decimals (microseconds), c_max and
// k1 with nine significant digits; voiced, pitch_hz, c_max and k1 are empty
// for a frame that was not analysed, pitch_hz also for an unvoiced one.
//
// The PitchTier holds the voiced frames at time_s in Praat's long text
// format, xmin 0 and xmax the recording's duration (widened to hold points
// beyond it). Its header is rewritten at every flush, so the file is a whole
// tier after every flush, not only after finish().
//
// Both write '.' as the decimal point whatever the locale, and LF line ends.
#pragma once

#include <memory>
#include <string>

#include "run/condition_file.h"
#include "run/frame_result.h"
#include "run/wav_reader.h"

namespace vocalyse {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void begin(const WavInfo& wav, const AnalysisConditions& conditions) = 0;
  virtual void write_frame(const FrameResult& row) = 0;
  virtual void flush() = 0;
  virtual void finish() = 0;
};

std::unique_ptr<FrameSink> create_csv_sink(const std::string& file_name);
std::unique_ptr<FrameSink> create_pitchtier_sink(const std::string& file_name);

}  // namespace vocalyse
