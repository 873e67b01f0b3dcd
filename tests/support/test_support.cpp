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


}  // namespace

ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& cwd) {
  // Output goes to files so that neither pipe can fill up and block the tool.
  TempDir capture;
  std::string out_path = capture.file("stdout");
  std::string err_path = capture.file("stderr");
  std::string exe = std::filesystem::absolute(VOCALYSE_EXE).string();

  std::vector<std::string> words{exe};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + exe);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);

  ToolResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

std::string source_dir() { return VOCALYSE_SOURCE_DIR; }

}  // namespace vocalyse::testing
