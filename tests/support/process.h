// Programs started by the tests: one way to start a process, with its
// standard streams, folder, environment and limits, and to wait for it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vocalyse::testing {

// Where a standard stream of the started program goes: a descriptor of the
// test (given to the program as it is), else a file (standard input reads
// it; an output is created or emptied), else /dev/null.
struct Stream {
  int descriptor = -1;
  std::string path;
};

struct ProcessSetup {
  std::string cwd = ".";
  Stream in;
  Stream out;
  Stream err;
  bool close_standard_streams = false;   // 0, 1 and 2 closed instead of the three above
  bool hangup_ignored = false;           // SIGHUP ignored, as under nohup
  long long file_size_limit = -1;        // bytes (ulimit -f); -1: none
  std::vector<std::string> environment;  // NAME=value, added to the test's own (replacing NAME)
};

struct ProcessEnd {
  int status = -1;       // the exit status, or 128 + the signal that ended it
  long peak_kib = 0;     // the program's peak resident memory
  double seconds = 0.0;  // from the start to the end
};

// A started program. Every signal starts at its default (but SIGHUP with
// hangup_ignored) and none is blocked. A process that is not waited for is
// killed and reaped when the object goes.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& arguments,
          const ProcessSetup& setup = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // True once the program has ended; it is not reaped, so that a signal sent
  // before wait() never reaches another process.
  bool ended() const;
  void signal(int signal_number) const;
  ProcessEnd wait();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  double started_ = 0.0;
};

// The standard output of a shell command line (standard error as it is),
// and its status as system() gives it.
struct ShellResult {
  std::string out;
  int status = -1;
};
ShellResult run_shell(const std::string& command);

// True when a program of this name is on the PATH.
bool program_installed(const std::string& name);

}  // namespace vocalyse::testing
