// The recording read through libsndfile: what --convert, --channel and
// --rate choose. Implements the run's Recording interface; the run then goes
// on exactly as for a 16-bit mono WAV with the decoded rate and sample count.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "run/read/decoded_samples.h"
#include "run/read/recording.h"
#include "run/read/sound_decoder.h"
#include "run/read/streamed_samples.h"

namespace vocalyse {

class SoundFileReader : public Recording {
 public:
  // Opens the file; the decoder's faults ("** Error to open %s **",
  // "** Error to decode %s **", a channel beyond the file's), status 1.
  SoundFileReader(const std::string& data_file_name, const ReaderOptions& settings,
                  std::ostream* diagnostics);

  // Decodes the whole file once: its sample count and its peak; the samples
  // are kept for the frames (or, when they cannot be, the file is decoded
  // again for them). After leave_out_peak, a file whose header announces its
  // count (SoundDecoder::announced_samples) is not decoded here: the count
  // is the header's, and the samples are decoded while the frames read them
  // (streamed_samples.h), by a thread of their own when the run has more
  // than one.
  // "** Too long data in %s **", status 1, beyond 2^31 - 1 samples.
  RecordingFormat read_format(const std::string& program_name,
                              std::ostream* diagnostics) override;
  void leave_out_peak() override { peak_wanted_ = false; }
  int32_t rate_before_format() const override { return sample_rate_; }
  int32_t source_rate() const override { return source_rate_; }
  void scan_peak() override;
  // The format pass came before the run knew its frames: the samples are
  // decoded once more for the observer, then the decoder goes back.
  void scan_peak_observed(ScanObserver& observer) override;
  // The format pass hands its samples to observer too.
  bool observe_format_pass(ScanObserver& observer) override {
    format_observer_ = &observer;
    return true;
  }
  // With threads to spare, a file read as its own words whose header
  // announces its count keeps no copy in the format pass: when the pass
  // finds the count announced, the frames read a second decoding, streamed
  // by a thread of its own (streamed_samples.h). On one thread the copy
  // costs less than decoding again, and so it does for a recording whose
  // copy stays in memory (a thread and a second opening of the file for a
  // short clip).
  void prefer_decoding_again() override {
    decode_again_ = threads_ > 1 && decoder_.reads_words() &&
                    decoder_.announced_samples() > static_cast<int64_t>(kept_.memory_samples());
  }
  int64_t announced_samples() const override { return decoder_.announced_samples(); }
  // With threads to spare, a file read as its own words whose header
  // announces their count.
  std::unique_ptr<SampleSource> open_sample_source() override {
    return threads_ > 1 ? decoder_.word_source() : nullptr;
  }
  int peak_amplitude() const override { return peak_amplitude_; }
  void read_frame(FrameBuffer& frame_buffer, int frame_length) override;
  bool end_of_data() const override { return end_of_data_; }
  // The samples delivered when the file ended before the count the first
  // pass decoded (it shrank while it was read); otherwise -1, the first
  // pass's count standing for the recording's length.
  int64_t samples_read() const override;
  // A hint when the file shrank while it was read.
  void reading_ended(std::ostream* diagnostics) override;
  // The frames come from the kept samples, in memory or in a temporary file,
  // or from a second decoding of a file (a pipe is kept in a temporary file
  // first), or from the decoding of a regular file under way: no read waits
  // for data that may never come.
  bool reads_regular_file() const override { return true; }

 private:
  std::string data_file_name_;
  SoundDecoder decoder_;
  DecodedSamples kept_;
  std::unique_ptr<StreamedSamples> streamed_;  // the samples decoded as they are read
  bool peak_wanted_ = true;
  int threads_ = 1;
  int32_t sample_rate_ = 0;  // the decoder's, kept past its move
  std::array<int16_t, 4096> block_{};
  int peak_amplitude_ = 0;
  int32_t source_rate_ = 0;  // the file's own, kept past the decoder's close
  bool end_of_data_ = false;
  int64_t decoded_ = 0;    // samples the first pass decoded
  int64_t delivered_ = 0;  // samples read_frame has delivered
  ScanObserver* format_observer_ = nullptr;
  bool decode_again_ = false;  // prefer_decoding_again, and the count as announced

};

}  // namespace vocalyse
