// The sound of a recording as the page of --html plays it: the samples the
// run analyses, encoded as Ogg Opus by libsndfile into a temporary file
// ($TMPDIR, else /tmp, unlinked at once) as the frames are read, then handed
// out in blocks for the page. Opus takes 8, 12, 16, 24 and 48 kHz; a
// recording at another rate is resampled by libsoxr to the next of them
// above it (22050 Hz to 24000 Hz), for listening only. Memory is a few
// blocks whatever the recording's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vocalyse {

class PageAudio {
 public:
  // data_file_name names the recording in faults. "** Error to write %s **"
  // (file_name, the page), status 1, when the encoder cannot start.
  PageAudio(int32_t sample_rate_hz, const std::string& file_name, const std::string& data_file_name);
  ~PageAudio();
  PageAudio(const PageAudio&) = delete;
  PageAudio& operator=(const PageAudio&) = delete;

  // The rate the encoded sound plays at.
  int32_t encoded_rate_hz() const;
  // The next samples of the recording, in order.
  void add(std::span<const int16_t> samples);
  // Ends the encoding, then hands every byte of the Ogg Opus stream to
  // take, in blocks, in order.
  void read_encoded(const std::function<void(const unsigned char*, size_t)>& take);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The Opus rate a recording at sample_rate_hz is encoded at.
int32_t page_audio_rate(int32_t sample_rate_hz);

}  // namespace vocalyse
