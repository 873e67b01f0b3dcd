/*
 * Gives the tests their scratch folders, raw and text files, a synthetic voiced sound, a stream
 * that fails partway, and runs of the built executable. A run captures output in files of a
 * temporary folder unless the setup asks for pipes; then one thread feeds standard input and
 * another drains standard output while the calling thread polls the process. Two atomic flags tell
 * the feeder when the signal was sent and when the tool ended. The calling thread reaps the
 * process first, then raises the end flag, then joins the threads, and only then reads the
 * results. The predicates at the end look into /proc, so a signal can be timed by what the tool is
 * doing.
 */
#include "test_support.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vocalyse::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vocalyse-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so pattern holds the real folder name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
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
  // %.6g drops trailing zeros: 10.0 is written as 10 and 12.5 as 12.5.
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
  // Bytes before fail_at are still delivered. With 10 bytes and fail_at 6, a request for 4096
  // returns 6 and the next one fails. With fail_at beyond the bytes, n becomes 0 at their end,
  // which stdio takes as a normal end of file.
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
  // Only reading is supplied: the stream cannot seek, and closing it leaves the source untouched.
  cookie_io_functions_t functions{failing_read, nullptr, nullptr, nullptr};
  return fopencookie(&source, "rb", functions);
}

std::vector<int16_t> pulse_train(int sample_rate, double pitch_hz, double seconds,
                                 double amplitude, double resonance_hz) {
  const double pi = 3.14159265358979323846;
  auto count = static_cast<size_t>(seconds * sample_rate);
  std::vector<int16_t> samples(count);
  // The pole radius sets a resonance bandwidth of about 100 Hz, near 0.986 at 22050 Hz. It stays
  // below 1, so each pulse rings and dies away.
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
    // The phase counts pitch periods, and its remainder is carried over, so periods that are not
    // whole samples average out: 100 Hz at 22050 Hz gives pulses 220.5 samples apart on average.
    // The first pulse comes after one full period.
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
    // Scaling by the peak makes the loudest sample equal amplitude, which must fit in 16 bits. A
    // sound too short for a single pulse has gain 0 and becomes silence.
    samples[i] = static_cast<int16_t>(std::lround(gain > 0 ? raw[i] / gain * amplitude : 0.0));
  }
  return samples;
}

namespace {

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
    // A write to a pipe may take only part of the bytes, so the rest is offered again. False means
    // that the pipe no longer accepts data, as when its reader is gone.
    while (done < bytes.size()) {
      ssize_t n = ::write(descriptor, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  bool open = write_all(feed.bytes);
  // With After::close no branch applies and the descriptor is closed at once; that close is what
  // the tool sees as the end of its input.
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

// Absolute, so that the path still holds when the tool starts in another folder.
std::string tool_path() { return std::filesystem::absolute(VOCALYSE_EXE).string(); }

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& cwd,
                    const ToolSetup& setup) {
  // Output goes to files so that neither pipe can fill up and block the tool.
  TempDir capture;
  ProcessSetup process;
  process.cwd = cwd;
  process.out.path = capture.file("stdout");
  process.err.path = capture.file("stderr");
  process.close_standard_streams = setup.close_standard_streams;
  process.hangup_ignored = setup.hangup_ignored;
  process.file_size_limit = setup.file_size_limit;
  process.environment = setup.environment;

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  // Close-on-exec keeps the test's own pipe ends out of the started program; a tool holding the
  // write end of its own input would never see it end. A pipe not asked for leaves its descriptors
  // at -1, which selects the file or /dev/null.
  if (setup.stdin_feed && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (setup.stdout_lines > 0 && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  process.in.descriptor = in_pipe[0];
  process.out.descriptor = out_pipe[1];
  std::optional<Process> tool;
  try {
    tool.emplace(tool_path(), arguments, process);
  } catch (...) {
    for (int descriptor : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
      if (descriptor >= 0) ::close(descriptor);
    }
    throw;
  }
  // The tool has its own copies by now. If the test kept these, read_pipe would not see the end of
  // the output, and the feeder would get no EPIPE after the tool ends.
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);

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
  while (!tool->ended()) {
    // The predicate is asked once per round until it answers true, and the signal goes out once.
    // The flag is set after sending, so the feeder holds back its remaining bytes until then.
    if (!signalled && setup.signal != 0 && setup.signal_when && setup.signal_when(tool->pid())) {
      tool->signal(setup.signal);
      signalled = true;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      tool->signal(SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const ProcessEnd end = tool->wait();
  // Must come before the joins: a feeder that holds or repeats leaves its loop on this flag.
  tool_ended.store(true);
  if (feeder.joinable()) feeder.join();
  if (reader.joinable()) reader.join();

  ToolResult result;
  result.status = end.status;
  result.out = setup.stdout_lines > 0 ? piped_out : read_file(process.out.path);
  result.err = read_file(process.err.path);
  return result;
}

StartedTool::StartedTool(const std::vector<std::string>& arguments, const std::string& cwd) {
  ProcessSetup setup;
  setup.cwd = cwd;
  setup.out.path = capture_.file("stdout");
  setup.err.path = capture_.file("stderr");
  // process_ is declared after capture_, so it is destroyed first: a tool still running is killed
  // before its output folder is removed.
  process_ = std::make_unique<Process>(tool_path(), arguments, setup);
}

ToolResult StartedTool::wait() {
  ToolResult result;
  result.status = process_->wait().status;
  result.out = read_file(capture_.file("stdout"));
  result.err = read_file(capture_.file("stderr"));
  return result;
}

bool waits_in(pid_t pid, long system_call) {
  // The first field is the system call number. For a running process the kernel writes the word
  // "running" instead, which does not parse as a number and so gives false.
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return static_cast<bool>(calls >> number) && number == system_call;
}

std::function<bool(pid_t)> once_waiting_in(long system_call) {
  // Shared, so that copies of the returned function go on with one count. A look that finds the
  // process elsewhere resets it to 0.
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
    // The file holds pairs such as "rchar: 1000". That value is not more than a limit of 1000, but
    // 1001 is. An unreadable file gives false.
    while (io >> field >> value) {
      if (field == "rchar:") return value > bytes;
    }
    return false;
  };
}

std::string source_dir() { return VOCALYSE_SOURCE_DIR; }

}  // namespace vocalyse::testing
