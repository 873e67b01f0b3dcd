/*
 * Converts one channel of samples from one rate to another through libsoxr, in floats or doubles
 * to match the engine it chose. make_resampler settles that type, and MonoResampler::open sizes
 * the buffers by it, so open must succeed before push or finish. Both run through process, which
 * appends to the caller's vector as doubles whatever the type. The filter's state stays in the
 * resampler between calls.
 */
#include "run/read/resampler.h"

#include <algorithm>
#include <cstring>

#include "base/interrupt.h"

namespace vocalyse {
namespace {

// Compares only the first four characters, so a longer name such as "cr32s" matches too; a null
// name counts as double precision.
bool single_precision_engine(soxr* resampler) {
  const char* engine = soxr_engine(resampler);
  return engine != nullptr &&
         (std::strncmp(engine, "cr32", 4) == 0 || std::strncmp(engine, "vr32", 4) == 0);
}

// Input samples handed to the resampler at once, and room for its output.
constexpr size_t block_samples = 16384;


}  // namespace

MadeResampler make_resampler(double input_rate_hz, double output_rate_hz, std::string& error) {
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  MadeResampler made;
  // Floats are tried first, since the engine's name can be asked only of a resampler that exists.
  // If it is not single-precision, the second pass replaces that resampler with one of doubles and
  // ends the loop.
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

int64_t resampled_length(int64_t input_length, int32_t input_rate_hz, int32_t output_rate_hz) {
  const double ratio = static_cast<double>(input_rate_hz) / static_cast<double>(output_rate_hz);
  // From 32000 to 16000 Hz the ratio is 2: 3 samples give 1.5 + 0.5, cut to 2.
  return static_cast<int64_t>(static_cast<double>(input_length) / ratio + 0.5);
}

bool MonoResampler::open(int32_t input_rate_hz, int32_t output_rate_hz, std::string& error) {
  made_ = make_resampler(input_rate_hz, output_rate_hz, error);
  if (!made_.resampler) return false;
  // Only the buffers of the chosen type get room. Doubles need no input buffer, as push hands over
  // the caller's samples directly.
  in_floats_.assign(made_.floats ? block_samples : 0, 0.0f);
  out_floats_.assign(made_.floats ? block_samples : 0, 0.0f);
  out_doubles_.assign(made_.floats ? 0 : block_samples, 0.0);
  return true;
}

bool MonoResampler::process(const void* in, size_t length, size_t* used, std::vector<double>& out,
                            std::string& error, size_t* produced) {
  void* to = made_.floats ? static_cast<void*>(out_floats_.data()) : out_doubles_.data();
  const soxr_error_t failure =
      soxr_process(made_.resampler.get(), in, length, used, to, block_samples, produced);
  if (failure != nullptr) {
    error = failure;
    return false;
  }
  if (made_.floats) {
    out.insert(out.end(), out_floats_.begin(), out_floats_.begin() + static_cast<std::ptrdiff_t>(*produced));
  } else {
    out.insert(out.end(), out_doubles_.begin(), out_doubles_.begin() + static_cast<std::ptrdiff_t>(*produced));
  }
  return true;
}

bool MonoResampler::push(std::span<const double> normalised, std::vector<double>& out, std::string& error) {
  for (size_t position = 0; position < normalised.size();) {
    check_interrupt();
    const size_t length = std::min(block_samples, normalised.size() - position);
    const void* in = normalised.data() + position;
    if (made_.floats) {
      // The whole block is converted once, before the loop below, which may need several calls to
      // hand it over.
      for (size_t i = 0; i < length; ++i) in_floats_[i] = static_cast<float>(normalised[position + i]);
      in = in_floats_.data();
    }
    // Every sample of the block is taken before the next: the resampler
    // keeps what its output has no room for yet.
    for (size_t taken = 0; taken < length;) {
      const void* from = made_.floats ? static_cast<const void*>(in_floats_.data() + taken)
                                      : static_cast<const void*>(static_cast<const double*>(in) + taken);
      size_t used = 0;
      size_t produced = 0;
      if (!process(from, length - taken, &used, out, error, &produced)) return false;
      taken += used;
    }
    position += length;
  }
  return true;
}

bool MonoResampler::finish(std::vector<double>& out, std::string& error) {
  // No input: the resampler delivers what its filter still holds.
  for (size_t produced = 1; produced > 0;) {
    if (!process(nullptr, 0, nullptr, out, error, &produced)) return false;
  }
  return true;
}

}  // namespace vocalyse
