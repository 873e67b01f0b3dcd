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
#include <span>
#include <string>
#include <string_view>

#include "analysis/frame_window.h"
#include "base/file_guard.h"

namespace vocalyse {

// What the run needs to know of the recording before its samples: 16-bit
// mono samples at sample_rate, sample_count of them.
struct RecordingFormat {
  int32_t sample_rate = 0;
  int32_t sample_count = 0;
};

// What a pre-scan hands on besides the peak: every sample of the recording
// once, in order, in blocks (the tracked mode's level histogram).
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual void scanned(std::span<const int16_t> samples) = 0;
};

class Recording {
 public:
  virtual ~Recording() = default;

  // Reads and checks the recording's header. Refusals throw their Fault;
  // hints about the file go to diagnostics (may be nullptr) before that.
  virtual RecordingFormat read_format(const std::string& program_name,
                                      std::ostream* diagnostics) = 0;
  // The rate the samples will have, when it is known before read_format
  // (a decoder knows it at the open, while its format pass decodes the whole
  // file); 0 when read_format gives it. The run checks the conditions at
  // this rate before the format pass.
  virtual int32_t rate_before_format() const { return 0; }
  // The rate the file itself gives, before any resampling; 0 when it is the
  // format's rate.
  virtual int32_t source_rate() const { return 0; }
  // Called before read_format when nothing the run draws, writes or hands
  // on depends on the peak, and the run scans nothing else (no
  // scan_peak_observed): a reader may then skip the pass for the peak,
  // whose peak_amplitude() is 0, and read the samples only for the frames.
  virtual void leave_out_peak() {}
  // Reads every sample once for the peak, then goes back to the first one.
  virtual void scan_peak() = 0;
  // The same pre-scan, every sample also handed to observer. A reader that
  // cannot hand them on scans the peak alone.
  virtual void scan_peak_observed(ScanObserver& /*observer*/) { scan_peak(); }
  // A reader whose format pass reads every sample the frames will read (a
  // decoder) hands them to observer as it reads them, when it is given one
  // before read_format: true when it will. The observer must outlive
  // read_format.
  virtual bool observe_format_pass(ScanObserver& /*observer*/) { return false; }
  // Before read_format: a reader that keeps the samples of its format pass
  // for the frames decodes the recording again for them instead, where that
  // costs no more than the copy would.
  virtual void prefer_decoding_again() {}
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
  // The file the reader opened by the data file's name, as it found it at
  // the open (links followed); exists is false when the reader does not
  // know it (standard input, a decoder), and the run looks the name up.
  virtual FileIdentity identity() const { return {}; }
};

// How the recording is read: at the fixed offsets of the 44-byte WAV header
// (the default), or through libsndfile (convert), which takes any layout and
// encoding it decodes, averages the channels to mono (or takes one) and may
// resample.
// The start of the message of that refusal:
//   "** Not the canonical 44-byte WAV layout: a "LIST" chunk at byte 36
//   where the data chunk should be; without --convert a batch reads only
//   that layout, --convert reads this file **" (status 1)
inline constexpr std::string_view other_layout_message_start = "** Not the canonical 44-byte WAV layout";

// What --rate and --channel accept.
inline constexpr int32_t lowest_rate_hz = 8000;
inline constexpr int32_t highest_rate_hz = 96000;
inline constexpr int highest_channel = 1024;
// The resampler takes a recording at most this many times up or down
// (96000 / 8000 is 12): a larger ratio is no rate a recording needs, and
// multiplies the work by it (a broken header's 1 Hz made 16000 Hz).
inline constexpr int32_t largest_rate_ratio = 12;

// The decoder (sound_decoder.h) reads channel and rate_hz, and so does the
// run, which takes the decoder when any of the three asks for it.
struct ReaderOptions {
  int channel = 0;      // 0: the average of all channels; N >= 1: channel N alone
  int32_t rate_hz = 0;  // 0: the file's own rate; otherwise the rate to resample to
  bool convert = false;
  // The data file's bytes as a copy the run already made of them (standard
  // input read once for the two passes of the automatic range): the
  // decoder reads this descriptor from its start; the name still names the
  // recording. -1: the decoder opens the name.
  int source_descriptor = -1;
  // A file of several channels read as their average says so on the
  // diagnostics, naming --channel (a tracked run, which converts by itself).
  bool hint_averaged_channels = false;
  // The recording is one of a batch: the hints name the option to add to
  // the batch's command instead of a single run's command.
  bool in_batch = false;
  // The WAV reader refuses a file whose header is not the canonical 44-byte
  // one (RIFF WAVE, a format chunk of 16 bytes at 12, the data chunk at 36),
  // which it would misread: a batch's recordings without --convert.
  bool canonical_layout_only = false;
  // Threads the libsndfile reader may decode with, and the WAV reader scan
  // a long file's peak with (the run's --jobs); the samples and the peak
  // are the same for any number.
  int threads = 1;
};

}  // namespace vocalyse
