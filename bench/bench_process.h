// Whole runs of a program for the benchmarks: its wall time, its peak
// memory (the child's own, from wait4) and its exit status.
#pragma once

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vocalyse::bench {

struct Spawned {
  double seconds = 0;
  long peak_kb = 0;
  int status = -1;  // the exit status; -1 when a signal ended it
  bool ok() const { return status == 0; }
};

// Runs program with the arguments, its standard streams on /dev/null; pinned
// to one processor (the first this process may use) when pinned.
inline Spawned spawn(const std::string& program, const std::vector<std::string>& arguments,
                     bool pinned = false) {
  std::vector<std::string> copies = arguments;
  std::string name = program;
  std::vector<char*> argv{name.data()};
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  cpu_set_t one;
  CPU_ZERO(&one);
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mine)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
  }
  malloc_trim(0);  // hand freed buffers back before the child copies our pages
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (pinned) sched_setaffinity(0, sizeof one, &one);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(name.c_str(), argv.data());
    _exit(127);
  }
  Spawned result;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kb = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vocalyse::bench
