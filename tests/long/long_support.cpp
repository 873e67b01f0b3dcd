/*
 * Synthesizes a recording sample by sample, and runs a program while measuring its time and peak
 * memory. The generator turns a gliding pitch into pulses and feeds them to a two-pole resonator
 * whose state carries over between calls, so samples must be requested in order. The runner polls
 * an optional stop condition, then waits for the process and gathers its figures.
 */
#include "long_support.h"

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

// The voiced sound, one sample at a time.
class SyntheticVoice {
 public:
  explicit SyntheticVoice(int32_t sample_rate) : rate_(sample_rate) {
    const double bandwidth_hz = 100.0;
    const double resonance_hz = 700.0;
    const double r = std::exp(-std::numbers::pi * bandwidth_hz / rate_);
    const double theta = 2.0 * std::numbers::pi * resonance_hz / rate_;
    a1_ = 2.0 * r * std::cos(theta);
    a2_ = -r * r;
    // Makes the resonator's peak about 8000 whatever the sample rate.
    pulse_ = 8000.0 * (1.0 - r) * 2.0 * std::sin(theta);
  }

  int16_t next(int64_t n) {
    const double t = static_cast<double>(n) / rate_;
    const double cycle = std::fmod(t, 2.0);
    double x = 0.0;
    if (cycle < 1.4) {
      const double pitch = 170.0 + 60.0 * std::sin(2.0 * std::numbers::pi * cycle / 1.4);
      phase_ += pitch / rate_;
      if (phase_ >= 1.0) {
        // Subtracting 1 instead of clearing keeps the fraction of a period, so the pitch does not
        // drift through rounding to whole samples.
        phase_ -= 1.0;
        x = pulse_;
      }
    } else {
      // A phase of 1 makes the next voiced stretch open with a pulse. At 8000 Hz, samples 11200 to
      // 15999 of each 16000 are silent.
      y1_ = y2_ = 0.0;
      phase_ = 1.0;
      return 0;
    }
    const double y = x + a1_ * y1_ + a2_ * y2_;
    y2_ = y1_;
    y1_ = y;
    return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, y))));
  }

 private:
  int32_t rate_;
  double a1_ = 0.0, a2_ = 0.0, pulse_ = 0.0;
  double y1_ = 0.0, y2_ = 0.0;
  double phase_ = 1.0;
};

}  // namespace

void write_long_recording(const std::string& path, int32_t sample_rate, double seconds) {
  SyntheticVoice voice(sample_rate);
  write_wav_samples(path, sample_rate, std::llround(seconds * sample_rate),
                    [&voice](int64_t n) { return voice.next(n); });
}

MeasuredRun run_measured(const std::string& exe, const std::vector<std::string>& arguments,
                         const std::string& cwd, const std::function<bool()>& stop_when,
                         int signal_number) {
  TempDir capture;
  ProcessSetup setup;
  setup.cwd = cwd;
  // Captured in a file, the output needs no draining during the polling below.
  setup.out.path = capture.file("stdout");
  Process tool(exe, arguments, setup);
  if (stop_when) {
    while (!tool.ended()) {
      if (stop_when()) {
        tool.signal(signal_number);
        // One signal only; wait() then collects the end.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const ProcessEnd end = tool.wait();
  MeasuredRun run;
  run.seconds = end.seconds;
  run.status = end.status;
  run.peak_kib = end.peak_kib;
  run.out = read_file(capture.file("stdout"));
  return run;
}

}  // namespace vocalyse::testing
