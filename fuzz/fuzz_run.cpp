// Fuzz target: a whole run, offscreen, on arbitrary WAV bytes with an
// arbitrary condition file.
//
// Input: one byte of switches (result file, CSV, PitchTier, draw log, PC-9801
// screen, PNG pages, several threads), two bytes giving the length of the
// condition text, the condition text, then the bytes of the data file. The
// sample data is cut to a few thousand samples so that no run takes long.
// Every input must end normally or with one of the tool's own messages.
#include <stdlib.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "base/fault.h"
#include "fuzz_support.h"
#include "display/graphics_device.h"
#include "run/run_driver.h"

using namespace vocalyse;

namespace {

constexpr size_t max_condition_bytes = 2048;
constexpr size_t max_data_bytes = 44 + 2 * 4096;

void require(bool condition) {
  if (!condition) std::abort();
}

const std::string& pages_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/vocalyse-fuzz-pages-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return -1;
  const unsigned switches = data[0];
  size_t condition_bytes = fuzzing::read_u16(data + 1);
  if (condition_bytes > max_condition_bytes || condition_bytes > size - 3) return -1;
  const uint8_t* condition_text = data + 3;
  const uint8_t* wav = condition_text + condition_bytes;
  size_t wav_bytes = size - 3 - condition_bytes;
  if (wav_bytes > max_data_bytes) wav_bytes = max_data_bytes;

  static fuzzing::MemoryFile data_file("data");
  static fuzzing::MemoryFile condition_file("conditions");
  static fuzzing::MemoryFile result_file("result");
  static fuzzing::MemoryFile csv_file("csv");
  static fuzzing::MemoryFile pitchtier_file("pitchtier");
  static fuzzing::MemoryFile draw_log_file("drawlog");
  data_file.assign(wav, wav_bytes);
  condition_file.assign(condition_text, condition_bytes);

  std::ostringstream diagnostics;
  RunOptions options;
  options.data_file_name = data_file.name();
  options.condition_file_name = condition_file.name();
  if (switches & 1u) set_output_file(options, "", result_file.name());
  if (switches & 2u) set_output_file(options, "--csv", csv_file.name());
  if (switches & 4u) set_output_file(options, "--pitchtier", pitchtier_file.name());
  options.screen.mode = ScreenMode::offscreen;
  if (switches & 8u) options.screen.draw_log_file = draw_log_file.name();
  options.screen.pc98 = (switches & 16u) != 0;
  if (switches & 32u) {
    options.screen.pages_dir = pages_dir();
    options.screen.page_stem = "fuzz";
  }
  options.jobs = (switches & 64u) ? 3 : 1;
  options.diagnostics = &diagnostics;
  options.screen.diagnostics = &diagnostics;

  bool ended_normally = true;
  try {
    run_recording(options);
  } catch (const Fault& fault) {
    ended_normally = false;
    require(!fault.message().empty());
    require(fault.status() == 0 || fault.status() == 1 || fault.status() == 255);
  }

  // Normal end or fault, the result file and the CSV hold whole lines only;
  // after a normal end the result file has its header.
  if (switches & 1u) {
    std::string text = result_file.content();
    require(text.empty() || text.ends_with("\r\n"));
    if (ended_normally) require(text.starts_with("Vocalyse analysis result \r\n"));
  }
  if (switches & 2u) {
    std::string text = csv_file.content();
    require(text.empty() || text.ends_with("\n"));
    if (ended_normally) require(text.starts_with("frame,time_s,"));
  }
  return 0;
}
