// What a recording was before the run read it, for the batch summary's
// provenance: its rate, channels and encoding as libsndfile reads its header.
#pragma once

#include <cstdint>
#include <string>

namespace vocalyse {

struct SourceFormat {
  int32_t sample_rate = 0;  // 0: not known (libsndfile does not read the file)
  int channels = 0;
  std::string encoding;  // "WAV, Signed 16 bit PCM"; empty: not known
};

// The header of file_name; every field empty when libsndfile cannot open it.
SourceFormat describe_source(const std::string& file_name);

}  // namespace vocalyse
