// What takes the rows of a run: every output (run/outputs/outputs.h), the
// interval statistics, the first pass of --auto-range, the batch's figures
// of its summary and the columns of a program that embeds the run.
//
// begin() runs once after the pre-scan, with the run's settings (an output
// empties its file there and writes its heading); write_samples() for every
// frame read; write_frame() (or write_composed()) for every processed frame
// in order; flush() at the end of every page and on the way out of a failed
// run; finish() at the end of a run that ended normally. A run that fails
// before begin() has it not called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "run/frames/frame_result.h"
#include "run/frames/run_settings.h"

namespace vocalyse {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void begin(const RunSettings& settings) = 0;
  // False when begin() and what follows never look at the settings'
  // peak_amplitude: a run whose sinks all say so (and whose pages nobody
  // sees) may start its frames before the recording's peak is known, and
  // gives them a peak of 0. A sink that does not say reads it.
  virtual bool reads_peak() const { return true; }
  // The samples of every frame as it is read, in order, first_sample the
  // index of the first (a frame after the recording's end holds zeros);
  // only outputs that draw the waveform look at them.
  virtual void write_samples(int64_t /*first_sample*/, std::span<const int16_t> /*samples*/) {}
  virtual void write_frame(const FrameResult& row) = 0;
  // Rows composed ahead. A sink whose text of a row depends on the row alone
  // (and on what begin() saw) may have it composed on the threads that
  // estimate the frames, before the row's turn comes (run/outputs/
  // composed_rows.h): composed_capacity() is then the most bytes that
  // compose() writes (0: the sink composes nothing ahead). compose() writes a
  // row's text and returns its length; it is called on any thread, while
  // other rows are composed and written, and changes nothing.
  // write_composed() writes the row in its turn, with the text compose() made
  // of it, exactly as write_frame() would.
  virtual size_t composed_capacity() const { return 0; }
  virtual size_t compose(const FrameResult& /*row*/, char* /*text*/) const { return 0; }
  virtual void write_composed(const FrameResult& row, const char* /*text*/, size_t /*length*/) {
    write_frame(row);
  }
  // The run has read its last frame; samples is the count the reader
  // delivered from the recording (-1: not counted). Called once, before the
  // flush of the last page, in a run that gets so far.
  virtual void recording_read(int64_t /*samples*/) {}
  virtual void flush() = 0;
  virtual void finish() = 0;
};

}  // namespace vocalyse
