// WAV files written by the tests: canonical or with the header's fields as
// a case wants them, whole in memory or, for long recordings, sample by
// sample (an hour never sits in memory).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vocalyse::testing {

struct WavLayout {
  int16_t format_tag = 1;
  int16_t channels = 1;
  int32_t sample_rate = 22050;
  int16_t bits_per_sample = 16;
  int16_t block_align = 2;       // as written in the header
  int64_t data_size = -1;        // as written in the header; -1: the real byte count
  bool list_chunk_before_data = false;  // a LIST chunk between fmt and data
  bool extensible_format = false;       // a 40-byte WAVE_FORMAT_EXTENSIBLE fmt chunk
  std::vector<uint8_t> trailing_bytes;  // written after the samples
};

// A canonical layout with these format fields.
WavLayout layout_with(int16_t format_tag, int16_t channels, int16_t bits_per_sample,
                      int16_t block_align = 2);

// The header up to the first sample, for data_bytes of samples (and the
// layout's trailing bytes) after it.
std::vector<uint8_t> wav_header(const WavLayout& layout, int64_t data_bytes);

// The bytes of a WAV file with the given samples.
std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, const WavLayout& layout = {});
void write_wav(const std::string& path, const std::vector<int16_t>& samples,
               const WavLayout& layout = {});

// A 16-bit mono recording of `count` samples, sample(n) giving sample n,
// written block by block.
void write_wav_samples(const std::string& path, int32_t sample_rate, int64_t count,
                       const std::function<int16_t(int64_t)>& sample);

}  // namespace vocalyse::testing
