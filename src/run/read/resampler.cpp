#include "run/read/resampler.h"

#include <algorithm>
#include <cstring>

#include "base/interrupt.h"

namespace vocalyse {
namespace {

bool single_precision_engine(soxr* resampler) {
  const char* engine = soxr_engine(resampler);
  return engine != nullptr &&
         (std::strncmp(engine, "cr32", 4) == 0 || std::strncmp(engine, "vr32", 4) == 0);
}

// Input samples handed to the resampler at once, and room for its output.
constexpr size_t block_samples = 16384;

// What the resampler produced, as doubles (a float converts exactly).
void append_output(bool floats, const std::vector<float>& out_floats,
                   const std::vector<double>& out_doubles, size_t produced, std::vector<double>& out) {
  if (floats) {
    out.insert(out.end(), out_floats.begin(), out_floats.begin() + static_cast<std::ptrdiff_t>(produced));
  } else {
    out.insert(out.end(), out_doubles.begin(), out_doubles.begin() + static_cast<std::ptrdiff_t>(produced));
  }
}

}  // namespace

MadeResampler make_resampler(double input_rate_hz, double output_rate_hz, std::string& error) {
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  MadeResampler made;
  for (const bool floats : {true, false}) {
    const soxr_datatype_t type = floats ? SOXR_FLOAT32_I : SOXR_FLOAT64_I;
    const soxr_io_spec_t io = soxr_io_spec(type, type);
    soxr_error_t failure = nullptr;
    made.resampler.reset(soxr_create(input_rate_hz, output_rate_hz, 1, &failure, &io, &quality, &runtime));
    if (failure != nullptr) {
      error = failure;
      made.resampler.reset();
      return made;
    }
    // The engine depends on the quality alone, not on the types.
    made.floats = floats;
    if (!floats || single_precision_engine(made.resampler.get())) break;
  }
  return made;
}

bool resample_mono(std::span<const double> normalised, int32_t input_rate_hz, int32_t output_rate_hz,
                   std::vector<double>& out, std::string& error) {
  out.clear();
  MadeResampler made = make_resampler(input_rate_hz, output_rate_hz, error);
  if (!made.resampler) return false;
  std::vector<float> in_floats(made.floats ? block_samples : 0);
  std::vector<float> out_floats(made.floats ? block_samples : 0);
  std::vector<double> out_doubles(made.floats ? 0 : block_samples);
  out.reserve(static_cast<size_t>(static_cast<double>(normalised.size()) * output_rate_hz /
                                  input_rate_hz) + block_samples);
  size_t position = 0;
  bool flushed = false;
  while (!flushed) {
    check_interrupt();
    const size_t length = std::min(block_samples, normalised.size() - position);
    const bool input_left = length > 0;
    if (input_left && made.floats) {
      for (size_t i = 0; i < length; ++i) in_floats[i] = static_cast<float>(normalised[position + i]);
    }
    void* produced_at = made.floats ? static_cast<void*>(out_floats.data()) : out_doubles.data();
    size_t produced = 0;
    soxr_error_t failure = nullptr;
    if (input_left) {
      size_t used = 0;
      // Every sample of the block is taken before the next: the resampler
      // keeps what its output has no room for yet.
      size_t taken = 0;
      while (taken < length) {
        const void* from = made.floats ? static_cast<const void*>(in_floats.data() + taken)
                                       : static_cast<const void*>(normalised.data() + position + taken);
        failure = soxr_process(made.resampler.get(), from, length - taken, &used, produced_at,
                               block_samples, &produced);
        if (failure != nullptr) break;
        taken += used;
        append_output(made.floats, out_floats, out_doubles, produced, out);
      }
      position += length;
    } else {
      // No input: the resampler delivers what its filter still holds.
      failure = soxr_process(made.resampler.get(), nullptr, 0, nullptr, produced_at, block_samples,
                             &produced);
      flushed = produced == 0;
      append_output(made.floats, out_floats, out_doubles, produced, out);
    }
    if (failure != nullptr) {
      error = failure;
      return false;
    }
  }
  return true;
}

}  // namespace vocalyse
