// Recordings in any format, written through libsndfile's own writer: the
// fixtures of the tests of the libsndfile reader.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vocalyse::testing {

// Samples, interleaved, written through libsndfile as ints (full-scale 32-bit
// words, of which the format keeps the top bits) or as floats.
inline void write_library_file(const std::string& path, int format, int channels, int32_t rate_hz,
                        const std::vector<int32_t>& words, const std::vector<float>& floats = {}) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("libsndfile cannot write " + path + ": " + sf_strerror(nullptr));
  sf_count_t frames = 0;
  sf_count_t written = 0;
  if (floats.empty()) {
    frames = static_cast<sf_count_t>(words.size()) / channels;
    written = sf_writef_int(file, words.data(), frames);
  } else {
    frames = static_cast<sf_count_t>(floats.size()) / channels;
    written = sf_writef_float(file, floats.data(), frames);
  }
  sf_close(file);
  if (written != frames) throw std::runtime_error("short write to " + path);
}

}  // namespace vocalyse::testing
