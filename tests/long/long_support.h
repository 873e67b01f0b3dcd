// Long recordings for the tests and the memory benchmark: a synthetic WAV
// written sample by sample (an hour never sits in memory), and a runner that
// reports the tool's peak memory and can stop it with a signal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Minutes of the long recordings: an hour, or ten minutes under the
// sanitizers (still more than 32767 frames), where the tool runs slower.
#ifndef VOCALYSE_LONG_MINUTES
#define VOCALYSE_LONG_MINUTES 60
#endif

namespace vocalyse::testing {

// A 16-bit mono recording of the given length: two-second cycles of 1.4 s of
// voiced sound (pulses through a resonator, the pitch gliding between 110 and
// 230 Hz) and 0.6 s of silence.
void write_long_recording(const std::string& path, int32_t sample_rate, double seconds);

struct MeasuredRun {
  int status = -1;          // exit status, or 128 + the signal that ended it
  long peak_kib = 0;        // peak resident memory of the tool
  double seconds = 0.0;     // wall-clock time
  std::string out;          // standard output
};

// Runs the built vocalyse in cwd with standard input closed. When
// stop_when is given it is asked every few milliseconds while the tool runs,
// and once it answers true the tool is sent signal_number.
MeasuredRun run_measured(const std::string& exe, const std::vector<std::string>& arguments,
                         const std::string& cwd, const std::function<bool()>& stop_when = {},
                         int signal_number = 15);

}  // namespace vocalyse::testing
