// Fuzz target: the condition-file reader.
//
// Input: 4 bytes of sample rate (any 32-bit value, as a WAV header may hold),
// then the text of the condition file. Every input must end with conditions
// inside their ranges or with one of the reader's faults.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "run/conditions/condition_file.h"
#include "base/fault.h"
#include "fuzz_support.h"
#include "run/read/wav_reader.h"

using namespace vocalyse;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_ranges(const AnalysisConditions& c) {
  require(c.min_pitch >= 80 && c.min_pitch <= 500);
  require(c.max_pitch > c.min_pitch && c.max_pitch <= 500);
  require(c.frame_length >= 10 && c.frame_length <= max_frame_length);
  require(c.window_length >= 80 && c.window_length <= max_window_length);
  require(c.pixels_per_frame >= 1 && c.pixels_per_frame <= 10);
  require(c.voiced_threshold >= 0.0f && c.voiced_threshold <= 1.5f);
  require(c.amplitude_threshold >= 0);
  require(c.lpc_order >= 0 && c.lpc_order <= 14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 65536) return -1;
  const auto sample_rate = static_cast<int32_t>(fuzzing::read_u32(data));
  // A copy of the text, so that a read past its end is caught.
  std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
  std::FILE* file = text.empty() ? std::fopen("/dev/null", "r")
                                 : fmemopen(text.data(), text.size(), "r");
  if (file == nullptr) std::abort();
  try {
    // The hints are composed too, so that their reading of the lines is fuzzed.
    std::ostringstream hints;
    check_ranges(read_conditions(file, sample_rate, &hints));
  } catch (const Fault& fault) {
    require(fault.status() == 1);
    require(std::strncmp(fault.message().c_str(), "** ", 3) == 0);
  }
  std::fclose(file);
  return 0;
}
