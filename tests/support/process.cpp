/*
 * Starts a child program with a controlled environment, streams, signals and file size limit, then
 * times and reaps it. The constructor gathers everything for posix_spawn; what the child can only
 * inherit is changed in the test's own process just before the spawn and put back right after. A
 * child can be polled and signalled until it is waited for, and one never waited for is killed on
 * destruction. Shell commands take a separate, simpler path.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vocalyse::testing {
namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The environment of the test with the additions (NAME=value replaces NAME).
std::vector<std::string> environment_with(const std::vector<std::string>& additions) {
  std::vector<std::string> words;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string word = *entry;
    bool replaced = false;
    for (const std::string& addition : additions) {
      // The '=' is kept in the name, so PATH=/x replaces PATH=/bin but not PATHS=1.
      const std::string name = addition.substr(0, addition.find('=') + 1);
      if (word.compare(0, name.size(), name) == 0) replaced = true;
    }
    if (!replaced) words.push_back(word);
  }
  words.insert(words.end(), additions.begin(), additions.end());
  return words;
}

// The null-terminated array argv and envp need. It points into the words, which must outlive it
// unchanged.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  pointers.reserve(words.size() + 1);
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A descriptor wins over a path; with neither, the stream is /dev/null.
void add_stream(posix_spawn_file_actions_t& actions, int target, const Stream& stream) {
  if (stream.descriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stream.descriptor, target);
  } else if (!stream.path.empty()) {
    const int flags = target == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
    posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(), flags, 0644);
  } else {
    posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
}

}  // namespace

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const ProcessSetup& setup) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_to(words);
  std::vector<std::string> environment = environment_with(setup.environment);
  std::vector<char*> envp = pointers_to(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (setup.close_standard_streams) {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) posix_spawn_file_actions_addclose(&actions, descriptor);
  } else {
    add_stream(actions, 0, setup.in);
    add_stream(actions, 1, setup.out);
    add_stream(actions, 2, setup.err);
  }
  // File actions run in the order added, so relative stream paths are opened before the directory
  // changes.
  posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t every_signal;
  sigfillset(&every_signal);
  // An ignored signal stays ignored across exec unless it is reset.
  struct sigaction hangup_before {};
  if (setup.hangup_ignored) {
    // SIGHUP must leave the set of signals reset to default, or the child would lose the inherited
    // ignore.
    sigdelset(&every_signal, SIGHUP);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &hangup_before);
  }
  sigset_t no_signal;
  // An empty mask keeps signals blocked in the test from staying blocked in the child.
  sigemptyset(&no_signal);
  posix_spawnattr_setsigdefault(&attributes, &every_signal);
  posix_spawnattr_setsigmask(&attributes, &no_signal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The limit is inherited: set for the spawn, then restored.
  struct rlimit saved_limit {};
  if (setup.file_size_limit >= 0) {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    struct rlimit limited = saved_limit;
    // Only the soft limit is lowered; with the hard one untouched, the old value can be restored.
    limited.rlim_cur = static_cast<rlim_t>(setup.file_size_limit);
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  started_ = now_seconds();
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  if (setup.file_size_limit >= 0) ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  if (setup.hangup_ignored) ::sigaction(SIGHUP, &hangup_before, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Checked after the restoring and destroying above, so a throw leaves neither undone.
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

Process::~Process() {
  // After a wait the pid may belong to another process, and kill with 0 or a negative pid reaches
  // whole groups.
  if (waited_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int ignored = 0;
  ::waitpid(pid_, &ignored, 0);
}

bool Process::ended() const {
  siginfo_t info{};
  // WNOWAIT leaves the child to be reaped by wait(). With WNOHANG a running child gives success
  // and si_pid 0; a failed call counts as ended.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

void Process::signal(int signal_number) const { ::kill(pid_, signal_number); }

// Blocks until the child ends and reaps it, so it is to be called once.
ProcessEnd Process::wait() {
  int wait_status = 0;
  struct rusage usage {};
  ::wait4(pid_, &wait_status, 0, &usage);
  waited_ = true;
  ProcessEnd end;
  end.seconds = now_seconds() - started_;
  // Death by a signal is told as shells do: SIGKILL, 9, gives 137.
  end.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  end.peak_kib = usage.ru_maxrss;
  return end;
}

ShellResult run_shell(const std::string& command) {
  ShellResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  // This is the raw wait status, not the exit code: on Linux, exit 1 gives 256.
  result.status = ::pclose(pipe);
  return result;
}

bool program_installed(const std::string& name) {
  return std::system(("command -v '" + name + "' > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace vocalyse::testing
