// Fuzz target: the WAV header, the peak pre-scan and the frame reads.
//
// Input: 4 bytes that choose frame_length (10 .. 661) and window_length
// (80 .. 1323, also shorter than the frame), then the bytes of the data file.
// Every input must end normally or with one of the reader's faults; the frame
// loop checks what the reader promises on the way.
#include <cstdlib>
#include <sstream>

#include "base/fault.h"
#include "fuzz_support.h"
#include "analysis/vector_ops.h"
#include "run/read/wav_reader.h"

using namespace vocalyse;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void read_all_frames(WavReader& reader, int frame_length, int window_length) {
  FrameBuffer frame_buffer{};
  AnalysisWindow window;
  const int lead_frames = (window_length / frame_length) / 2;
  // Enough reads for the largest input, and a few past the end of the data.
  for (int frame = 0; frame < 100000; ++frame) {
    bool ended_before = reader.end_of_data();
    reader.read_frame(frame_buffer, frame_length);
    push_frame(frame_buffer, frame_length, window, window_length);
    int32_t amplitude = frame_amplitude(frame_buffer.data(), frame_length);
    require(amplitude >= 0 && amplitude <= 32768);
    if (ended_before) {
      // After the end every read delivers silence.
      require(amplitude == 0);
      if (frame > 4) return;
    }
    if (window_length >= frame_length * (lead_frames + 1)) {
      long sum = 0;
      for (int16_t sample : plotted_frame(window.samples, lead_frames, frame_length)) sum += sample;
      require(sum >= -32768L * frame_length && sum <= 32767L * frame_length);
    }
  }
  std::abort();  // the end of the data never came
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1u << 20)) return -1;
  const int frame_length = 10 + static_cast<int>(fuzzing::read_u16(data) % 652);
  const int window_length = 80 + static_cast<int>(fuzzing::read_u16(data + 2) % 1244);

  static fuzzing::MemoryFile file("wav");
  file.assign(data + 4, size - 4);

  std::ostringstream diagnostics;
  WavReader reader;
  try {
    reader.open(file.name());
    WavInfo info = reader.read_wav_header("vocalyse", &diagnostics);
    require(info.format_tag == 1 && info.channels <= 1 && info.bits_per_sample == 16);
    reader.scan_peak();
    require(reader.peak_amplitude() >= 0 && reader.peak_amplitude() <= 32768);
    read_all_frames(reader, frame_length, window_length);
    reader.reading_ended(&diagnostics);
  } catch (const Fault& fault) {
    require(!fault.message().empty());
    require(fault.status() == 0 || fault.status() == 1);
  }
  return 0;
}
