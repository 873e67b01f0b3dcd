// The recording read through libsndfile (--convert): any layout and encoding
// the library decodes, as 16-bit mono samples at the file's rate or at the
// rate asked for.
//
// The format pass decodes the whole file once to count its samples and find
// its peak (a file need not say how many frames it holds, and resampling
// changes the count), and keeps the samples it makes (decoded_samples.h: in
// memory for a short recording, else in a temporary file); the frame pass
// reads them back. When they cannot be kept (no room for the temporary
// file), the frame pass decodes the file again from its start, which gives
// the same samples. Memory is one block of the store and, during the format
// pass, the decoder's buffers, whatever the recording's length.
#include "run/read/sound_file_reader.h"

#include <ostream>

#include "base/printable.h"

#include <algorithm>
#include <limits>

#include "base/fault.h"
#include "base/interrupt.h"

namespace vocalyse {

SoundFileReader::SoundFileReader(const std::string& data_file_name, const ReaderOptions& settings,
                                 std::ostream* diagnostics)
    : data_file_name_(data_file_name), kept_(data_file_name), threads_(settings.threads) {
  decoder_.open(data_file_name, settings, diagnostics);
  source_rate_ = decoder_.source().sample_rate_hz;
  sample_rate_ = decoder_.sample_rate();
}

RecordingFormat SoundFileReader::read_format(const std::string&, std::ostream*) {
  if (const int64_t announced = decoder_.announced_samples(); !peak_wanted_ && announced >= 0) {
    if (announced > std::numeric_limits<int32_t>::max()) {
      throw Fault(format_message("** Too long data in %s **", data_file_name_), 1);
    }
    decoded_ = announced;
    kept_.discard();
    streamed_ = std::make_unique<StreamedSamples>(std::move(decoder_), data_file_name_, threads_ > 1);
    return {sample_rate_, static_cast<int32_t>(announced)};
  }
  if (decode_again_) kept_.discard();
  int64_t count = 0;
  int largest = 0;
  int smallest = 0;
  for (;;) {
    const size_t got = decoder_.read(block_.data(), block_.size());
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) {
      largest = std::max(largest, static_cast<int>(block_[i]));
      smallest = std::min(smallest, static_cast<int>(block_[i]));
    }
    count += static_cast<int64_t>(got);
    if (format_observer_ != nullptr) format_observer_->scanned(std::span<const int16_t>(block_.data(), got));
    // A recording too long for the run is decoded to its end as before (the
    // fault below), but not kept.
    if (count > std::numeric_limits<int32_t>::max()) {
      kept_.discard();
    } else {
      kept_.keep(block_.data(), got);
    }
  }
  // Frame numbers and sample counts are 32-bit: more than 2^31 - 1 samples
  // (12 hours at 48 kHz) do not fit.
  if (count > std::numeric_limits<int32_t>::max()) {
    throw Fault(format_message("** Too long data in %s **", data_file_name_), 1);
  }
  peak_amplitude_ = std::max(largest, -smallest);
  decoded_ = count;
  // A header whose count is not the file's: the frames decode the file
  // again block by block, as when no copy could be kept.
  if (decode_again_ && count != decoder_.announced_samples()) decode_again_ = false;
  const int32_t sample_rate = decoder_.sample_rate();
  if (kept_.start_reading()) {
    // The frames read the kept samples: the decoder's buffers, its resampler
    // and its copy of a pipe go now.
    decoder_.close();
  } else {
    decoder_.rewind();
  }
  return {sample_rate, static_cast<int32_t>(count)};
}

void SoundFileReader::scan_peak() {
  // The format pass has found the peak and gone back to the first sample,
  // or the run left the peak out.
}

void SoundFileReader::scan_peak_observed(ScanObserver& observer) {
  // The observer sees the samples the frames will read: the kept ones when
  // the format pass kept them (its decoder is closed by then), else the
  // decoder's from its first sample again.
  if (kept_.holds_samples()) {
    for (;;) {
      check_interrupt();
      const size_t got = kept_.read(block_.data(), block_.size());
      if (got == 0) break;
      observer.scanned(std::span<const int16_t>(block_.data(), got));
    }
    kept_.read_again();
    return;
  }
  for (;;) {
    check_interrupt();
    const size_t got = decoder_.read(block_.data(), block_.size());
    if (got == 0) break;
    observer.scanned(std::span<const int16_t>(block_.data(), got));
  }
  decoder_.rewind();
}

void SoundFileReader::read_frame(FrameBuffer& frame_buffer, int frame_length) {
  const size_t length = static_cast<size_t>(std::clamp(frame_length, 0, max_frame_length));
  if (decode_again_ && !streamed_) {
    // The decoder stands at the first sample again (read_format).
    streamed_ = std::make_unique<StreamedSamples>(std::move(decoder_), data_file_name_, threads_ > 1);
  }
  size_t filled = 0;
  while (filled < length) {
    int16_t* to = frame_buffer.data() + filled;
    const size_t got = streamed_           ? streamed_->read(to, length - filled)
                       : kept_.holds_samples() ? kept_.read(to, length - filled)
                                               : decoder_.read(to, length - filled);
    if (got == 0) break;
    filled += got;
  }
  delivered_ += static_cast<int64_t>(filled);
  if (filled < length) {
    std::fill(frame_buffer.begin() + static_cast<std::ptrdiff_t>(filled),
              frame_buffer.begin() + static_cast<std::ptrdiff_t>(length), int16_t{0});
    end_of_data_ = true;
  }
}

}  // namespace vocalyse

namespace vocalyse {

int64_t SoundFileReader::samples_read() const {
  return end_of_data_ && delivered_ < decoded_ ? delivered_ : -1;
}

void SoundFileReader::reading_ended(std::ostream* diagnostics) {
  if (diagnostics == nullptr || samples_read() < 0) return;
  *diagnostics << "Hint: " << printable(data_file_name_) << " shrank while it was read: "
               << delivered_ << " samples were read of the " << decoded_
               << " decoded when the run began; the outputs cover the samples read\n"
               << std::flush;
}

}  // namespace vocalyse
