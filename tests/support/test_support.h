// Test fixtures: WAV and condition files written by the tests themselves,
// a scratch folder per test, and runners for the built vocalyse executable.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "csv_text.h"
#include "process.h"
#include "wav_file.h"

namespace vocalyse::testing {

// A fresh, empty folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);

// A condition file with the nine value lines (durations in milliseconds).
std::string condition_text(int min_pitch, int max_pitch, double frame_ms, double window_ms,
                           int pixels_per_frame = 2, double voiced_threshold = 0.8,
                           int amplitude_threshold = 0, int lpc_order = 10);

// A voiced test sound: a pulse train at pitch_hz through a two-pole resonator.
std::vector<int16_t> pulse_train(int sample_rate, double pitch_hz, double seconds,
                                 double amplitude = 8000.0, double resonance_hz = 700.0);

// The bytes of a stream whose reads fail (not end) from byte fail_at on,
// with errno `error`; on_failure runs first (a test's signal, say). The
// source must outlive the stream.
struct FailingSource {
  std::vector<uint8_t> bytes;
  size_t fail_at = 0;
  int error = 5;  // EIO
  std::function<void()> on_failure;
  size_t position = 0;
};
std::FILE* open_failing_stream(FailingSource& source);

struct ToolResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
  int status = -1;
};

// The built vocalyse, by its absolute path.
std::string tool_path();

// Runs the built vocalyse with these arguments in folder cwd, standard input
// from /dev/null; arguments are passed as they are (no shell).
ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& cwd = ".");

// Standard input as a pipe that a thread of the test writes into.
struct StdinFeed {
  enum class After {
    close,   // the stream ends after the bytes
    hold,    // the stream stays open, without more data, until the tool ends
    repeat,  // the bytes again and again, an endless stream
    signal,  // once the setup's signal is sent, rest, then the stream ends
  };
  std::vector<uint8_t> bytes;
  After after = After::close;
  std::vector<uint8_t> rest = {};
};

// The world the tool runs in, beyond its arguments.
struct ToolSetup {
  std::optional<StdinFeed> stdin_feed;  // none: standard input is /dev/null
  // Standard output is a pipe whose reader stops (closes it) after this many
  // lines, as `| head -n N` does; 0: a file, read whole.
  size_t stdout_lines = 0;
  bool close_standard_streams = false;  // the tool starts with 0, 1 and 2 closed
  bool hangup_ignored = false;          // the tool starts with SIGHUP ignored, as under nohup
  long long file_size_limit = -1;       // bytes (ulimit -f); -1: none
  std::vector<std::string> environment;  // NAME=value, added to the test's own
  // Sent to the tool once signal_when answers true (asked every few ms).
  int signal = 0;
  std::function<bool(pid_t)> signal_when;
};

// The same with the setup. The tool starts with every signal at its default
// (but SIGHUP with hangup_ignored) and none blocked, and is killed when it
// has not ended within a minute (status 128 + 9).
ToolResult run_tool(const std::vector<std::string>& arguments, const std::string& cwd,
                    const ToolSetup& setup);

// The built vocalyse started in folder cwd without waiting for it, standard
// input from /dev/null; its standard output and error go to files in a
// scratch folder of its own. It is killed if it is not waited for.
class StartedTool {
 public:
  StartedTool(const std::vector<std::string>& arguments, const std::string& cwd);
  pid_t pid() const { return process_->pid(); }
  // Waits for the end: the status (128 + the signal for a killed process)
  // and the standard streams.
  ToolResult wait();

 private:
  TempDir capture_;
  std::unique_ptr<Process> process_;
};

// True when the main thread of process pid waits in this system call
// (SYS_read, SYS_write, SYS_openat of <sys/syscall.h>).
bool waits_in(pid_t pid, long system_call);
// A signal_when that answers true once the tool has waited in the system call
// for several looks in a row (a call that only passes by does not count).
std::function<bool(pid_t)> once_waiting_in(long system_call);
// A signal_when that answers true once the tool has read more than this many
// bytes (of any file or pipe).
std::function<bool(pid_t)> once_read_more_than(long long bytes);

std::string source_dir();

}  // namespace vocalyse::testing
