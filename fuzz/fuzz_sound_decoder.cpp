// The libsndfile reader on arbitrary bytes: a file that opens is decoded to
// its end in pieces of odd sizes, then again after rewind(), and both passes
// must give the same samples; a file that does not open, or fails in the
// middle, must end with one of the tool's own messages.
//
// Input: 1 byte choosing the channel (0: the average) and whether to
// resample to 16 kHz, then the file's bytes.
#include <cstdint>
#include <sstream>
#include <vector>

#include "base/fault.h"
#include "fuzz_support.h"
#include "run/read/sound_decoder.h"

namespace {

void require(bool condition) {
  if (!condition) __builtin_trap();
}

bool tool_message(const vocalyse::Fault& fault) {
  const std::string& m = fault.message();
  return fault.status() == 1 && m.rfind("** ", 0) == 0 && m.size() > 6 &&
         m.compare(m.size() - 3, 3, " **") == 0;
}

// Every sample of one pass, read in pieces of 1, 2, ... 97 samples.
std::vector<int16_t> one_pass(vocalyse::SoundDecoder& decoder) {
  std::vector<int16_t> samples;
  int16_t piece[97];
  for (size_t size = 1;; size = size % 97 + 1) {
    const size_t got = decoder.read(piece, size);
    if (got == 0) break;
    require(got <= size);
    samples.insert(samples.end(), piece, piece + got);
    // A bounded pass: a header that claims hours of sound is not decoded whole.
    if (samples.size() > 4'000'000) break;
  }
  return samples;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vocalyse;
  if (size < 1) return -1;
  static fuzzing::MemoryFile file("recording");
  file.assign(data + 1, size - 1);

  ReaderOptions settings;
  settings.channel = data[0] & 3u;
  settings.rate_hz = (data[0] & 4u) ? 16000 : 0;
  std::ostringstream diagnostics;
  SoundDecoder decoder;
  try {
    decoder.open(file.name(), settings, &diagnostics);
  } catch (const Fault& fault) {
    require(tool_message(fault));
    return 0;
  }
  require(decoder.sample_rate() > 0);
  std::vector<int16_t> first;
  try {
    first = one_pass(decoder);
  } catch (const Fault& fault) {
    require(tool_message(fault));
    return 0;
  }
  try {
    decoder.rewind();
    std::vector<int16_t> second = one_pass(decoder);
    require(second == first);
  } catch (const Fault& fault) {
    require(tool_message(fault));
  }
  return 0;
}
