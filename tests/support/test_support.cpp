#include "test_support.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vocalyse::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vocalyse-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

namespace {

void put16(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xff));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

void put32(std::vector<uint8_t>& out, int64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

WavLayout layout_with(int16_t format_tag, int16_t channels, int16_t bits_per_sample,
                      int16_t block_align) {
  WavLayout layout;
  layout.format_tag = format_tag;
  layout.channels = channels;
  layout.bits_per_sample = bits_per_sample;
  layout.block_align = block_align;
  return layout;
}

std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, const WavLayout& layout) {
  std::vector<uint8_t> out;
  out.reserve(128 + samples.size() * 2 + layout.trailing_bytes.size());
  int64_t data_bytes = static_cast<int64_t>(samples.size()) * 2;
  put_tag(out, "RIFF");
  put32(out, 0);  // patched below
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put32(out, layout.extensible_format ? 40 : 16);
  put16(out, layout.extensible_format ? 0xFFFE : layout.format_tag);
  put16(out, layout.channels);
  put32(out, layout.sample_rate);
  put32(out, static_cast<int64_t>(layout.sample_rate) * layout.block_align);
  put16(out, layout.block_align);
  put16(out, layout.bits_per_sample);
  if (layout.extensible_format) {
    put16(out, 22);                 // extension size
    put16(out, layout.bits_per_sample);  // valid bits
    put32(out, 4);                  // channel mask
    put16(out, layout.format_tag);  // sub-format GUID, first two bytes the format code
    const uint8_t guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), guid_rest, guid_rest + 14);
  }
  if (layout.list_chunk_before_data) {
    put_tag(out, "LIST");
    put32(out, 26);
    put_tag(out, "INFO");
    put_tag(out, "ISFT");
    put32(out, 14);
    const char software[14] = "Lavf58.76.100";
    out.insert(out.end(), software, software + 14);
  }
  put_tag(out, "data");
  put32(out, layout.data_size >= 0 ? layout.data_size : data_bytes);
  for (int16_t sample : samples) put16(out, sample);
  out.insert(out.end(), layout.trailing_bytes.begin(), layout.trailing_bytes.end());
  int64_t riff_size = static_cast<int64_t>(out.size()) - 8;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>((riff_size >> (8 * i)) & 0xff);
  return out;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void write_wav(const std::string& path, const std::vector<int16_t>& samples,
               const WavLayout& layout) {
  write_bytes(path, wav_bytes(samples, layout));
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string condition_text(int min_pitch, int max_pitch, double frame_ms, double window_ms,
                           int pixels_per_frame, double voiced_threshold, int amplitude_threshold,
                           int lpc_order) {
  char text[512];
  std::snprintf(text, sizeof text,
                "/ test conditions\n"
                "test run\n"
                "Min. Pitch = %d\n"
                "Max. Pitch = %d\n"
                "Frame Length = %.6g\n"
                "Window Length = %.6g\n"
                "Pixels = %d\n"
                "Voiced Thres = %.6g\n"
                "Ampl. Thres = %d\n"
                "LPC Order = %d\n",
                min_pitch, max_pitch, frame_ms, window_ms, pixels_per_frame, voiced_threshold,
                amplitude_threshold, lpc_order);
  return text;
}

namespace {

ssize_t failing_read(void* cookie, char* buffer, size_t size) {
  auto* source = static_cast<FailingSource*>(cookie);
  if (source->position >= source->fail_at) {
    if (source->on_failure) source->on_failure();
    errno = source->error;
    return -1;
  }
  size_t n = std::min({size, source->fail_at - source->position, source->bytes.size() - source->position});
  std::memcpy(buffer, source->bytes.data() + source->position, n);
  source->position += n;
  return static_cast<ssize_t>(n);
}

}  // namespace

std::FILE* open_failing_stream(FailingSource& source) {
  cookie_io_functions_t functions{failing_read, nullptr, nullptr, nullptr};
  return fopencookie(&source, "rb", functions);
}

std::vector<int16_t> pulse_train(int sample_rate, double pitch_hz, double seconds,
                                 double amplitude, double resonance_hz) {
  const double pi = 3.14159265358979323846;
  auto count = static_cast<size_t>(seconds * sample_rate);
  std::vector<int16_t> samples(count);
  double radius = std::exp(-pi * 100.0 / sample_rate);
  double a1 = 2.0 * radius * std::cos(2.0 * pi * resonance_hz / sample_rate);
  double a2 = -radius * radius;
  double y1 = 0.0;
  double y2 = 0.0;
  double phase = 0.0;
  double gain = 0.0;
  std::vector<double> raw(count);
  for (size_t i = 0; i < count; ++i) {
    double pulse = 0.0;
    phase += pitch_hz / sample_rate;
    if (phase >= 1.0) {
      phase -= 1.0;
      pulse = 1.0;
    }
    double y = pulse + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    raw[i] = y;
    gain = std::max(gain, std::abs(y));
  }
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(std::lround(gain > 0 ? raw[i] / gain * amplitude : 0.0));
  }
  return samples;
}

namespace {

// The environment of the test with the setup's additions (NAME=value
// replaces NAME).
std::vector<std::string> environment_with(const std::vector<std::string>& additions) {
  std::vector<std::string> words;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string word = *entry;
    bool replaced = false;
    for (const std::string& addition : additions) {
      const std::string name = addition.substr(0, addition.find('=') + 1);
      if (word.compare(0, name.size(), name) == 0) replaced = true;
    }
    if (!replaced) words.push_back(word);
  }
  words.insert(words.end(), additions.begin(), additions.end());
  return words;
}

std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Writes the feed into the pipe. SIGPIPE is blocked in this thread: once the
// tool has ended a write fails with EPIPE instead of ending the test.
void feed_pipe(int descriptor, const StdinFeed& feed, const std::atomic<bool>& tool_ended,
               const std::atomic<bool>& signalled) {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  auto write_all = [&](const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  bool open = write_all(feed.bytes);
  if (feed.after == StdinFeed::After::repeat) {
    while (open && !tool_ended.load()) open = write_all(feed.bytes);
  } else if (feed.after == StdinFeed::After::hold) {
    while (!tool_ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } else if (feed.after == StdinFeed::After::signal) {
    while (!signalled.load() && !tool_ended.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Time for the signal to arrive before the data do.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (open) write_all(feed.rest);
  }
  ::close(descriptor);
}

// Reads the pipe until it ends or holds `lines` line ends, then closes it.
void read_pipe(int descriptor, size_t lines, std::string& text) {
  char buffer[4096];
  size_t seen = 0;
  while (seen < lines) {
    ssize_t n = ::read(descriptor, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    seen += static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
  }
  ::close(descriptor);
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& cwd) {
  return run_tool(arguments, cwd, ToolSetup{});
}

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& cwd,
                    const ToolSetup& setup) {
  // Output goes to files so that neither pipe can fill up and block the tool.
  TempDir capture;
  std::string out_path = capture.file("stdout");
  std::string err_path = capture.file("stderr");
  std::string exe = std::filesystem::absolute(VOCALYSE_EXE).string();

  std::vector<std::string> words{exe};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_to(words);
  std::vector<std::string> environment = environment_with(setup.environment);
  std::vector<char*> envp = pointers_to(environment);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (setup.stdin_feed && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (setup.stdout_lines > 0 && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.close_standard_streams) {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      posix_spawn_file_actions_addclose(&actions, descriptor);
    }
  } else {
    if (in_pipe[0] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out_pipe[1] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t every_signal;
  sigfillset(&every_signal);
  // An ignored signal stays ignored across exec unless it is reset.
  struct sigaction hangup_before {};
  if (setup.hangup_ignored) {
    sigdelset(&every_signal, SIGHUP);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &hangup_before);
  }
  sigset_t no_signal;
  sigemptyset(&no_signal);
  posix_spawnattr_setsigdefault(&attributes, &every_signal);
  posix_spawnattr_setsigmask(&attributes, &no_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  struct rlimit saved_limit {};
  if (setup.file_size_limit >= 0) {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    struct rlimit limited = saved_limit;
    limited.rlim_cur = static_cast<rlim_t>(setup.file_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (setup.file_size_limit >= 0) ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  if (setup.hangup_ignored) ::sigaction(SIGHUP, &hangup_before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);
  if (spawned != 0) {
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    throw std::runtime_error("cannot start " + exe);
  }

  std::atomic<bool> tool_ended{false};
  std::atomic<bool> signalled{false};
  std::string piped_out;
  std::thread feeder;
  std::thread reader;
  if (setup.stdin_feed) {
    feeder = std::thread(feed_pipe, in_pipe[1], std::cref(*setup.stdin_feed), std::cref(tool_ended),
                         std::cref(signalled));
  }
  if (setup.stdout_lines > 0) {
    reader = std::thread(read_pipe, out_pipe[0], setup.stdout_lines, std::ref(piped_out));
  }

  // Poll without reaping: a tool that has just ended is a zombie, and a
  // signal then does nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0) {
    if (!signalled && setup.signal != 0 && setup.signal_when && setup.signal_when(pid)) {
      ::kill(pid, setup.signal);
      signalled = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  tool_ended.store(true);
  if (feeder.joinable()) feeder.join();
  if (reader.joinable()) reader.join();

  ToolResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = setup.stdout_lines > 0 ? piped_out : read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

bool waits_in(pid_t pid, long system_call) {
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(calls >> number) && number == system_call;
}

std::function<bool(pid_t)> once_waiting_in(long system_call) {
  auto looks = std::make_shared<int>(0);
  return [=](pid_t pid) {
    *looks = waits_in(pid, system_call) ? *looks + 1 : 0;
    return *looks >= 10;
  };
}

std::function<bool(pid_t)> once_read_more_than(long long bytes) {
  return [=](pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string field;
    long long value = 0;
    while (io >> field >> value) {
      if (field == "rchar:") return value > bytes;
    }
    return false;
  };
}

std::string source_dir() { return VOCALYSE_SOURCE_DIR; }

}  // namespace vocalyse::testing
