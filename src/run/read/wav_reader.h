// The recording: the 44-byte WAV header, the peak pre-scan and the frame reads.
//
// Order of use in a run: open, read_wav_header, (conditions are read,
// the screen is started), scan_peak, then read_frame + push_frame for every
// frame. The header is read at fixed offsets; no chunk is searched for. The
// samples are taken to run from byte 44 to the physical end of the file.
//
// A data file that cannot be opened and read a second time (a pipe, a FIFO,
// a character device, standard input as "-") is read once: the pre-scan
// keeps the bytes after the header in a temporary file (in $TMPDIR, else
// /tmp, removed at once so that nothing is left behind), which the frames
// are then read from. Messages still name the data file as typed.
//
// A read that fails ends the run with "** Error to read %s **", status 1; one
// cut short by a signal ends it with the signal's status.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "analysis/frame_window.h"
#include "run/read/recording.h"

namespace vocalyse {

struct WavInfo {
  int16_t format_tag = 0;
  int16_t channels = 0;
  int32_t sample_rate = 0;
  int32_t byte_rate = 0;
  int16_t block_align = 0;
  int16_t bits_per_sample = 0;
  int32_t data_size = 0;
  // data_size / (channels * block_align), the product as a 16-bit number.
  int32_t sample_count = 0;
  // When the file is refused, or the fixed offsets do not look like the
  // canonical 44-byte layout (a LIST chunk before the data, an extensible
  // format chunk): the hint lines, each ending in a line end, that say what
  // the file is and how to go on (run/recording_hints.h); empty otherwise.
  std::string layout_hint;
};

class WavReader : public Recording {
 public:
  WavReader() = default;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader() override;

  // Opens the data file as raw bytes ("-": standard input).
  // "** Error to open %s **", status 1.
  void open(const std::string& data_file_name);
  // Takes over a stream that is already open (tests: streams that fail).
  void adopt(std::FILE* file, const std::string& data_file_name);
  bool is_open() const { return file_ != nullptr; }
  // The recording is one of a batch: hints name the options to add to the
  // batch's command.
  void set_in_batch(bool in_batch) { in_batch_ = in_batch; }
  // From here on read_wav_header refuses a header that does not stand at
  // the canonical offsets, after the format's own refusals
  // (ReaderOptions::canonical_layout_only).
  void refuse_other_layouts() { canonical_layout_only_ = true; }
  // The peak scan of a regular file may read its parts on up to this many
  // threads (1: the run's thread alone, the default).
  void set_scan_threads(int threads) { scan_threads_ = threads; }

  // Reads and checks the header from the start of the freshly opened file.
  // "\n** Too short data for WAV file **\n" (status 1, file closed), then the
  // stereo, ADPCM and 16-bit messages naming program_name (status 0); a
  // header whose channels x block_align is 0 is refused with status 1.
  // The hint, when there is one, goes to diagnostics before any check can
  // end the run, so that a refused file is explained as well; a file too
  // short for the header gets one when it shows what it is (a directory,
  // text, another format).
  WavInfo read_wav_header(const std::string& program_name, std::ostream* diagnostics = nullptr);

  // The header as a recording's format: its sample rate and sample count.
  RecordingFormat read_format(const std::string& program_name,
                              std::ostream* diagnostics) override;

  // Reads every sample word after the header for peak_amplitude, then closes
  // and re-opens the file and skips its 44 header bytes (or goes back to the
  // start of the kept copy). "** Error to re-open %s **", status 1, also when
  // the copy cannot be written.
  void scan_peak() override;
  void scan_peak_observed(ScanObserver& observer) override;
  // scan_peak then reads nothing of a regular file (its peak stays 0): it
  // only counts the words the file holds, for the hint of a file that shrank,
  // and goes back to the first sample. Data read once are still kept.
  void leave_out_peak() override { peak_wanted_ = false; }
  int peak_amplitude() const override { return peak_amplitude_; }  // 0 .. 32768

  // Fills the first frame_length places of frame_buffer with the next samples;
  // missing samples are 0. Sets end_of_data at the end of the data; the end
  // of the file also closes it, and later reads deliver zeros.
  void read_frame(FrameBuffer& frame_buffer, int frame_length) override;
  bool end_of_data() const override { return end_of_data_; }
  int64_t samples_read() const override { return samples_read_; }
  // A hint when bytes after the header's data chunk were read as samples,
  // and one when the file ended before the samples the peak scan found and
  // the header gives: it shrank while it was read.
  void reading_ended(std::ostream* diagnostics) override;
  // True when the open data file is a regular file, whose reads never wait
  // for data still to come (a pipe's may).
  bool reads_regular_file() const override;
  FileIdentity identity() const override { return identity_; }

 private:
  void scan(ScanObserver* observer);
  // The peak scan in parts side by side, when the file is regular and long
  // and threads are allowed; false leaves it to the stream.
  bool scan_in_parts(int& largest, int& smallest, int64_t& scanned);
  void close();
  void close_spool();
  void open_spool();
  void keep_in_spool(const unsigned char* bytes, size_t count);
  [[noreturn]] void fail_to_read();
  void buffer_frame_reads();
  std::FILE* file_ = nullptr;
  // The peak scan's block, then the buffer of the stream the frames are read
  // from (the stream is always closed before the block goes).
  std::vector<unsigned char> block_;
  std::vector<int16_t> scanned_samples_;  // a block of the scan, for its observer
  // The buffer of the stream the header and the peak scan are read from.
  std::array<char, 4096> head_buffer_{};
  int spool_ = -1;  // the copy of a data file that is read once, until the frames read it
  std::string spool_folder_;
  std::string data_file_name_;
  FileIdentity identity_;  // of the file opened by its name
  std::array<unsigned char, 2 * max_frame_length> frame_bytes_{};
  int scan_threads_ = 1;
  bool peak_wanted_ = true;
  int peak_amplitude_ = 0;
  bool end_of_data_ = false;
  int64_t samples_read_ = 0;
  int64_t samples_scanned_ = -1;  // whole samples the peak scan read; -1: no scan
  int32_t header_samples_ = 0;     // the sample count the header gives
  // From the header, for the hint at the end of the reads.
  std::string program_name_;
  bool in_batch_ = false;  // hints speak of the batch's command
  int32_t data_size_ = 0;
  bool layout_is_canonical_ = false;
  bool canonical_layout_only_ = false;
};

}  // namespace vocalyse
