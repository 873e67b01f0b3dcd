// The recording as the run reads it, whatever the reader: its format once,
// then a pre-scan for its peak, then its frames in order.
//
// Order in a run: open_recording (before the outputs are created, so that a
// data file that cannot be opened is reported first), read_format, (the
// conditions are read, the screen is started), scan_peak, then read_frame
// for every frame until end_of_data. Every fault throws a Fault.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "analysis/frame_window.h"

namespace vocalyse {

// What the run needs to know of the recording before its samples: 16-bit
// mono samples at sample_rate, sample_count of them.
struct RecordingFormat {
  int32_t sample_rate = 0;
  int32_t sample_count = 0;
};

class Recording {
 public:
  virtual ~Recording() = default;

  // Reads and checks the recording's header. Refusals throw their Fault;
  // hints about the file go to diagnostics (may be nullptr) before that.
  virtual RecordingFormat read_format(const std::string& program_name,
                                      std::ostream* diagnostics) = 0;
  // Reads every sample once for the peak, then goes back to the first one.
  virtual void scan_peak() = 0;
  virtual int peak_amplitude() const = 0;  // 0 .. 32768
  // Fills the first frame_length places of frame_buffer with the next
  // samples; missing samples are 0, and end_of_data is set at their end.
  virtual void read_frame(FrameBuffer& frame_buffer, int frame_length) = 0;
  virtual bool end_of_data() const = 0;
  // The samples read_frame has delivered from the recording so far, the
  // zeros after its end not counted; -1 when the reader does not count them
  // (the format's sample count then stands for the recording's length).
  virtual int64_t samples_read() const { return -1; }
  // Called once, when the run has read its last frame: hints about what the
  // reads met go to diagnostics (may be nullptr).
  virtual void reading_ended(std::ostream* /*diagnostics*/) {}
  // True when a read never waits for data still to come (a regular file;
  // a pipe's reads may wait), so that the run may read a page ahead.
  virtual bool reads_regular_file() const = 0;
};

// How the recording is read: at the fixed offsets of the 44-byte WAV header
// (the default), or through libsndfile (convert), which takes any layout and
// encoding it decodes, averages the channels to mono (or takes one) and may
// resample.
// What --rate and --channel accept.
inline constexpr int32_t lowest_rate_hz = 8000;
inline constexpr int32_t highest_rate_hz = 96000;
inline constexpr int highest_channel = 1024;

struct ReaderOptions {
  bool convert = false;
  int channel = 0;      // 0: the average of all channels; N >= 1: channel N
  int32_t rate_hz = 0;  // 0: the file's own rate; otherwise resample to it
  // Threads the libsndfile reader may decode with (the run's --jobs); the
  // samples are the same for any number.
  int threads = 1;
};

}  // namespace vocalyse
