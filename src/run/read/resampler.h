// The resampler of the decoder (libsoxr), made in one place so that every
// caller resamples alike: high quality, one channel, one thread, the same
// output on every run and machine.
//
// Order: make_resampler once per stream; then soxr_process with the blocks of
// input in order (floats when made.floats, doubles otherwise), and with no
// input at the end until it produces nothing, as its filter still holds
// samples. MonoResampler does all of it for samples in memory.
#pragma once

#include <soxr.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vocalyse {

struct ResamplerDeleter {
  void operator()(soxr* resampler) const { soxr_delete(resampler); }
};
using Resampler = std::unique_ptr<soxr, ResamplerDeleter>;

// The resampler and the type of the samples it takes and gives.
struct MadeResampler {
  Resampler resampler;
  // Floats in and out: libsoxr's single-precision engines convert doubles to
  // floats on the way in and floats to doubles on the way out by plain
  // conversions, so that floats converted here give the same samples and
  // spare it two passes. A double-precision engine takes doubles.
  bool floats = false;
};

// A resampler from input_rate_hz to output_rate_hz; on failure none, with
// libsoxr's reason in error.
MadeResampler make_resampler(double input_rate_hz, double output_rate_hz, std::string& error);

// The samples a resampler of make_resampler gives in all for input_length
// samples pushed and then flushed, known before any is pushed: libsoxr ends
// its output at the input length over the ratio of the rates, rounded half
// up, computed in double as it computes it (its flush pads the filter with
// zeros until the output reaches that length, and stops there).
int64_t resampled_length(int64_t input_length, int32_t input_rate_hz, int32_t output_rate_hz);

// Samples normalised to [-1, 1) resampled as the decoder resamples a mono
// file holding them (sound_decoder.h: to_pcm16 of the output gives its
// samples), block by block: open, push every block in order, then finish.
// Each appends what the resampler gives to out. A resampler that fails:
// false, with its reason in error. push looks for a signal (check_interrupt).
class MonoResampler {
 public:
  bool open(int32_t input_rate_hz, int32_t output_rate_hz, std::string& error);
  bool push(std::span<const double> normalised, std::vector<double>& out, std::string& error);
  bool finish(std::vector<double>& out, std::string& error);

 private:
  bool process(const void* in, size_t length, size_t* used, std::vector<double>& out,
               std::string& error, size_t* produced);

  MadeResampler made_;
  std::vector<float> in_floats_;
  std::vector<float> out_floats_;
  std::vector<double> out_doubles_;
};

}  // namespace vocalyse
