// Recordings for the benchmarks: voiced segments (a pulse train through a
// resonator) at several pitches, with pauses of noise and of silence, so that
// most frames are analysed and a few are not, as in read speech.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace vocalyse::bench {

inline std::vector<int16_t> speech_like(int sample_rate, double seconds) {
  const double pi = 3.14159265358979323846;
  const auto count = static_cast<size_t>(seconds * sample_rate);
  std::vector<int16_t> out(count);
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> noise(-600, 600);
  const double pitches[] = {110.0, 180.0, 240.0, 130.0, 300.0, 95.0, 210.0};
  const double radius = std::exp(-pi * 100.0 / sample_rate);
  const double a1 = 2.0 * radius * std::cos(2.0 * pi * 800.0 / sample_rate);
  const double a2 = -radius * radius;
  double y1 = 0.0, y2 = 0.0, phase = 0.0;
  const size_t segment = static_cast<size_t>(sample_rate) * 7 / 10;  // 0.7 s voiced
  const size_t pause = static_cast<size_t>(sample_rate) * 3 / 10;    // 0.3 s noise, silence
  for (size_t i = 0; i < count; ++i) {
    const size_t cycle = i / (segment + pause);
    const size_t at = i % (segment + pause);
    double value = 0.0;
    if (at < segment) {
      const double pitch = pitches[cycle % 7] * (1.0 + 0.1 * static_cast<double>(at) / static_cast<double>(segment));
      phase += pitch / sample_rate;
      double pulse = 0.0;
      if (phase >= 1.0) {
        phase -= 1.0;
        pulse = 1.0;
      }
      const double y = pulse + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      value = 400.0 * y;
    } else if (at < segment + pause / 2) {
      value = noise(rng);
    }
    out[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, value))));
  }
  return out;
}

inline void put_le(std::FILE* file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xff), file);
}

// A canonical 44-byte header and the samples.
inline bool write_wav(const std::string& path, const std::vector<int16_t>& samples, int sample_rate) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const auto data_size = static_cast<uint32_t>(samples.size() * 2);
  std::fputs("RIFF", file);
  put_le(file, 36 + data_size, 4);
  std::fputs("WAVEfmt ", file);
  put_le(file, 16, 4);
  put_le(file, 1, 2);
  put_le(file, 1, 2);
  put_le(file, static_cast<uint32_t>(sample_rate), 4);
  put_le(file, static_cast<uint32_t>(sample_rate) * 2, 4);
  put_le(file, 2, 2);
  put_le(file, 16, 2);
  std::fputs("data", file);
  put_le(file, data_size, 4);
  for (int16_t sample : samples) put_le(file, static_cast<uint16_t>(sample), 2);
  return std::fclose(file) == 0;
}

}  // namespace vocalyse::bench
