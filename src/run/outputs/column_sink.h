// The rows of a run kept in memory, one column per field of the CSV table,
// in columns the caller owns: for a program that embeds the run and wants
// its results as arrays (the Python module).
//
// A column holds one value per processed frame, in order. The fields the CSV
// leaves empty are NaN here: pitch_hz for a frame that was not analysed or
// was judged unvoiced, c_max and k1 for one that was not analysed; voiced is
// false for a frame that was not analysed (analysed tells them apart).
// A tracked run (--track) keeps the tracker's pitch in decimal Hz at full
// precision (the CSV writes three decimals) and its voicing probability
// (NaN when not analysed; the CSV writes four decimals); the column
// voicing_probability stays empty in a run that is not tracked.
#pragma once

#include <cstdint>
#include <vector>

#include "run/frames/frame_sink.h"

namespace vocalyse {

struct FrameColumns {
  std::vector<int32_t> frame;      // from 1
  std::vector<double> time_s;      // the centre of the analysed window, seconds
  std::vector<int32_t> amplitude;  // of the newest frame, 0 .. 32768
  std::vector<uint8_t> analysed;   // 0 or 1
  std::vector<uint8_t> voiced;     // 0 or 1
  std::vector<double> pitch_hz;    // Hz, NaN when empty
  std::vector<float> c_max;        // NaN when empty
  std::vector<float> k1;           // NaN when empty
  std::vector<double> voicing_probability;  // 0 .. 1, NaN when empty; tracked runs only
  // The run's settings as begin() received them (rate, lengths, peak).
  RunSettings settings;
  bool begun = false;
};

class ColumnSink : public FrameSink {
 public:
  // The columns must outlive the sink; they are emptied by begin().
  explicit ColumnSink(FrameColumns& columns) : columns_(columns) {}

  // Empties the columns and makes room for every frame of the run at once,
  // so that they are never copied while the run goes on.
  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override;
  void write_frame(const FrameResult& row) override;
  void flush() override {}
  void finish() override {}

 private:
  FrameColumns& columns_;
};

}  // namespace vocalyse
