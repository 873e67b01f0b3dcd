#include "long_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vocalyse::testing {
namespace {

void put_le(std::ofstream& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xffu));
}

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
        phase_ -= 1.0;
        x = pulse_;
      }
    } else {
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
  const auto samples = static_cast<int64_t>(std::llround(seconds * sample_rate));
  const auto data_size = static_cast<uint32_t>(samples * 2);
  std::ofstream out(path, std::ios::binary);
  out.write("RIFF", 4);
  put_le(out, 36 + data_size, 4);
  out.write("WAVEfmt ", 8);
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, static_cast<uint32_t>(sample_rate), 4);
  put_le(out, static_cast<uint32_t>(sample_rate) * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.write("data", 4);
  put_le(out, data_size, 4);

  SyntheticVoice voice(sample_rate);
  std::array<char, 65536> block{};
  size_t used = 0;
  for (int64_t n = 0; n < samples; ++n) {
    auto word = static_cast<uint16_t>(voice.next(n));
    block[used++] = static_cast<char>(word & 0xffu);
    block[used++] = static_cast<char>(word >> 8);
    if (used == block.size()) {
      out.write(block.data(), static_cast<std::streamsize>(used));
      used = 0;
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(used));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

MeasuredRun run_measured(const std::string& exe, const std::vector<std::string>& arguments,
                         const std::string& cwd, const std::function<bool()>& stop_when,
                         int signal_number) {
  char out_template[] = "/tmp/vocalyse-long-out-XXXXXX";
  int out_fd = ::mkstemp(out_template);
  if (out_fd < 0) throw std::runtime_error("cannot create a capture file");
  ::close(out_fd);

  std::vector<std::string> words{exe};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_template, O_WRONLY | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + exe);

  int wait_status = 0;
  struct rusage usage {};
  if (stop_when) {
    // Poll without reaping: a tool that has just ended is a zombie, and the
    // signal then does nothing.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0) {
      if (stop_when()) {
        ::kill(pid, signal_number);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ::wait4(pid, &wait_status, 0, &usage);

  MeasuredRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.peak_kib = usage.ru_maxrss;
  std::ifstream captured(out_template, std::ios::binary);
  std::ostringstream text;
  text << captured.rdbuf();
  run.out = text.str();
  ::unlink(out_template);
  return run;
}

}  // namespace vocalyse::testing
