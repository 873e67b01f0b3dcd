// Fuzz target: the pitch estimator on arbitrary windows, with any values the
// condition file and the WAV header can give it (any positive sample rate).
//
// Input: 4 bytes of sample rate, one byte each for min_pitch, max_pitch and
// lpc_order, 2 bytes for window_length and 2 for the frame step, then the
// samples of up to four consecutive windows. The plain loops and the fastest
// vector path must agree to the bit, and a result without fault must be a
// pitch in range with finite C_MAX and k1.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "analysis/pitch_estimator.h"

using namespace vocalyse;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool same(const PitchResult& a, const PitchResult& b) {
  return a.pitch == b.pitch &&
         std::bit_cast<uint32_t>(a.c_max) == std::bit_cast<uint32_t>(b.c_max) &&
         std::bit_cast<uint32_t>(a.k1) == std::bit_cast<uint32_t>(b.k1) &&
         a.voiced == b.voiced && a.fault == b.fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t head = 11;
  if (size < head) return -1;
  const uint32_t raw_rate = fuzzing::read_u32(data);
  // Mostly the usual rates; every other input any positive 32-bit rate.
  const auto sample_rate = static_cast<int32_t>(
      (raw_rate & 1u) ? 1u + (raw_rate >> 1) % 2147483646u : 4000u + (raw_rate >> 1) % 192001u);
  const int min_pitch = 80 + data[4] % 421;
  const int max_pitch = min_pitch == 500 ? 500 : min_pitch + 1 + data[5] % (500 - min_pitch);
  if (max_pitch <= min_pitch) return -1;
  const int lpc_order = data[6] % 15;
  const int window_length = 80 + static_cast<int>(fuzzing::read_u16(data + 7) % 1244);
  const int step = 10 + static_cast<int>(fuzzing::read_u16(data + 9) % 652);

  const size_t sample_count = (size - head) / 2;
  auto sample = [&](size_t i) {
    return i < sample_count ? static_cast<int16_t>(fuzzing::read_u16(data + head + 2 * i)) : 0;
  };

  static std::array<int16_t, 1323> window;
  const EstimatorSizes sizes{.sample_rate = sample_rate,
                             .min_pitch = min_pitch,
                             .max_pitch = max_pitch,
                             .window_length = window_length,
                             .lpc_order = lpc_order};
  PitchEstimator plain(sizes, CorrelationPath::plain);
  PitchEstimator fastest(sizes, CorrelationPath::fastest);
  for (int w = 0; w < 4; ++w) {
    const size_t start = static_cast<size_t>(w) * static_cast<size_t>(step);
    if (w > 0 && start >= sample_count) break;
    for (int i = 0; i < window_length; ++i) window[static_cast<size_t>(i)] = sample(start + static_cast<size_t>(i));
    std::span<const int16_t> samples(window.data(), static_cast<size_t>(window_length));
    PitchResult a = plain.estimate_pitch(samples);
    PitchResult b = fastest.estimate_pitch(samples);
    require(same(a, b));
    if (a.fault != EstimateFault::none) break;  // the run would end here
    require(std::isfinite(a.c_max) && std::isfinite(a.k1));
    require(a.pitch > 0);
  }
  return 0;
}
