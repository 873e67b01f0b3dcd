/*
 * Turns 16-bit samples into an Ogg Opus stream held in a temporary file. Samples pass through
 * add() in blocks as floats, through the resampler when the rates differ, and into the encoder;
 * read_encoded() then drains both and reads the file back from its start. It closes the encoder,
 * so it is called once, after the last add().
 */
#include "run/outputs/page_audio.h"

#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/data_copy.h"

namespace vocalyse {

// Above 48000 Hz the rate comes down to 48000; 44100 goes up to 48000, and 16000 stays as it is.
int32_t page_audio_rate(int32_t sample_rate_hz) {
  for (int32_t rate : {8000, 12000, 16000, 24000, 48000}) {
    if (sample_rate_hz <= rate) return rate;
  }
  return 48000;
}

namespace {
constexpr size_t block_samples = 4096;
}  // namespace

struct PageAudio::State {
  std::string file_name;
  int descriptor = -1;
  SNDFILE* sound = nullptr;
  soxr_t resampler = nullptr;
  int32_t rate = 0;
  std::array<float, block_samples> in{};
  std::vector<float> out;

  // The encoder is closed before its descriptor, since sf_close may still write to it. A
  // constructor that throws halfway also ends here, hence the checks.
  ~State() {
    if (sound != nullptr) sf_close(sound);
    if (resampler != nullptr) soxr_delete(resampler);
    if (descriptor >= 0) ::close(descriptor);
  }

  Fault write_fault() const { return write_error(file_name, "Hint: the page's sound could not be encoded"); }

  void write(const float* samples, size_t count) {
    if (count == 0) return;
    if (sf_write_float(sound, samples, static_cast<sf_count_t>(count)) != static_cast<sf_count_t>(count)) {
      throw write_fault();
    }
  }

  // Resamples (or passes on) count samples of in; nullptr ends the stream.
  void encode(const float* samples, size_t count) {
    if (resampler == nullptr) {
      write(samples, count);
      return;
    }
    // The resampler may take part of the input or give nothing yet, so a block repeats until it is
    // consumed. At the end of the stream there is no input to count, and the loop runs until a
    // call makes no output.
    size_t done = 0;
    do {
      size_t used = 0;
      size_t made = 0;
      if (soxr_process(resampler, samples == nullptr ? nullptr : samples + done, count - done, &used,
                       out.data(), out.size(), &made) != nullptr) {
        throw write_fault();
      }
      done += used;
      write(out.data(), made);
      if (samples == nullptr && made == 0) break;
    } while (done < count || samples == nullptr);
  }
};

PageAudio::PageAudio(int32_t sample_rate_hz, const std::string& file_name,
                     const std::string& data_file_name)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.file_name = file_name;
  s.rate = page_audio_rate(sample_rate_hz);
  s.descriptor = make_data_copy_file(data_file_name).descriptor;
  SF_INFO info{};
  info.samplerate = s.rate;
  info.channels = 1;
  info.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
  // SF_FALSE leaves the descriptor open after sf_close, which read_encoded() needs to read the
  // file.
  s.sound = sf_open_fd(s.descriptor, SFM_WRITE, &info, SF_FALSE);
  if (s.sound == nullptr) throw s.write_fault();
  if (s.rate != sample_rate_hz) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    s.resampler = soxr_create(sample_rate_hz, s.rate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) throw s.write_fault();
    // Room for one block's output with a margin: 22050 to 24000 Hz gives 4096 * (1 + 2) = 12288
    // floats.
    s.out.resize(block_samples * static_cast<size_t>(s.rate / std::max(sample_rate_hz, 1) + 2));
  }
}

PageAudio::~PageAudio() = default;

int32_t PageAudio::encoded_rate_hz() const { return state_->rate; }

void PageAudio::add(std::span<const int16_t> samples) {
  State& s = *state_;
  while (!samples.empty()) {
    const size_t n = std::min(samples.size(), block_samples);
    for (size_t i = 0; i < n; ++i) s.in[i] = static_cast<float>(samples[i]) / 32768.0f;
    s.encode(s.in.data(), n);
    samples = samples.subspan(n);
  }
}

void PageAudio::read_encoded(const std::function<void(const unsigned char*, size_t)>& take) {
  State& s = *state_;
  if (s.resampler != nullptr) s.encode(nullptr, 0);
  if (sf_close(s.sound) != 0) {
    // Cleared on failure too, so that ~State does not close the handle again.
    s.sound = nullptr;
    throw s.write_fault();
  }
  s.sound = nullptr;
  if (!read_from_start(s.descriptor, take)) throw s.write_fault();
}

}  // namespace vocalyse
