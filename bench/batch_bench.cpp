// A corpus of 1000 recordings of three seconds at 16 kHz (speech-like
// slices; 300 frames each, 300 000 in all), analysed with a result file and
// a CSV table each:
// - in one batch, --batch with --jobs P (P = the processors of the machine)
//   and with --jobs 1;
// - as one single run per recording under GNU parallel -j P;
// against what the machine can give: one single-threaded run of a long
// recording of the same sound (frames per second, times P: the ideal), and P
// such runs side by side (what P independent single-threaded runs really get
// here). Every figure is the median of its repetitions; the ratios are in the
// counters of the last benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_signal.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

constexpr int sample_rate = 16000;
constexpr int recording_count = 1000;
constexpr double recording_s = 3.0;
constexpr int frame_length = 160;  // 10 ms
constexpr int repetitions = 5;
constexpr int parallel_repetitions = 3;  // a slow one: about ten seconds a run
// The long recording of the single-threaded run: 5 minutes (30 000 frames).
constexpr double long_s = 300.0;

int processors() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : static_cast<int>(count);
}

double corpus_frames() {
  return recording_count * (recording_s * sample_rate / frame_length);
}

struct Scratch {
  Scratch() : path(fs::temp_directory_path() / ("vocalyse-batch-bench-" + std::to_string(getpid()))) {
    fs::create_directories(path / "corpus");
    // Slices of one minute of speech-like sound at different offsets.
    const std::vector<int16_t> minute = bench::speech_like(sample_rate, 60.0);
    const auto length = static_cast<size_t>(recording_s * sample_rate);
    std::string list;
    for (int i = 0; i < recording_count; ++i) {
      const size_t offset = (static_cast<size_t>(i) * 5923) % (minute.size() - length);
      std::vector<int16_t> slice(minute.begin() + static_cast<long>(offset),
                                 minute.begin() + static_cast<long>(offset + length));
      char name[32];
      std::snprintf(name, sizeof name, "corpus/r%04d.wav", i);
      bench::write_wav((path / name).string(), slice, sample_rate);
      list += std::string(name) + "\n";
    }
    write("list.txt", list);
    std::vector<int16_t> long_sound = bench::speech_like(sample_rate, long_s);
    bench::write_wav((path / "long.wav").string(), long_sound, sample_rate);
    write("bench.cfg",
          "/ benchmark conditions\nbench\nMin. Pitch = 80\nMax. Pitch = 400\nFrame Length = 10\n"
          "Window Length = 30\nPixels = 2\nVoiced Thres = 0.8\nAmpl. Thres = 0\nLPC Order = 10\n");
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  void write(const std::string& name, const std::string& text) const {
    std::FILE* file = std::fopen((path / name).c_str(), "w");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  fs::path path;
};

const Scratch& scratch() {
  static Scratch folder;
  return folder;
}

// Starts the program with these arguments in the scratch folder, its
// standard streams on /dev/null.
pid_t start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string folder = scratch().path.string();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

bool finished_well(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds of several programs started together, until the last one ends;
// negative when one of them failed.
double run_together(const std::vector<std::pair<std::string, std::vector<std::string>>>& programs) {
  const auto begin = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const auto& [program, arguments] : programs) pids.push_back(start(program, arguments));
  bool all_well = true;
  for (pid_t pid : pids) all_well = finished_well(pid) && all_well;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return all_well ? seconds : -1.0;
}

void clear_outputs() {
  std::error_code ignored;
  fs::remove_all(scratch().path / "out", ignored);
  fs::create_directories(scratch().path / "out");
  for (int i = 0; i < processors(); ++i) fs::remove(scratch().path / ("long" + std::to_string(i) + ".txt"), ignored);
}

// The median of the repetitions, each after the outputs are cleared.
double median_seconds(int count, const std::vector<std::pair<std::string, std::vector<std::string>>>& programs) {
  std::vector<double> times;
  for (int r = 0; r < count; ++r) {
    clear_outputs();
    const double seconds = run_together(programs);
    if (seconds < 0) return -1.0;
    times.push_back(seconds);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Figures {
  double single_fps = 0;       // one single-threaded run
  double independent_fps = 0;  // P of them side by side, in all
  double batch_s = 0;
  double parallel_s = 0;
};

Figures& figures() {
  static Figures measured;
  return measured;
}

std::vector<std::string> single_run(int copy) {
  const std::string n = std::to_string(copy);
  return {"--offscreen", "--jobs", "1", "--csv", "long" + n + ".csv", "long.wav", "bench.cfg", "long" + n + ".txt"};
}

void report(benchmark::State& state, double seconds) {
  if (seconds < 0) {
    state.SkipWithError("a run failed");
    return;
  }
  state.SetIterationTime(seconds);
}

void single_threaded_run(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = median_seconds(repetitions, {{VOCALYSE_EXE, single_run(0)}});
    report(state, seconds);
    figures().single_fps = long_s * sample_rate / frame_length / seconds;
  }
  state.counters["frames_per_s"] = figures().single_fps;
}

void independent_runs(benchmark::State& state) {
  const int p = processors();
  for (auto _ : state) {
    std::vector<std::pair<std::string, std::vector<std::string>>> programs;
    for (int i = 0; i < p; ++i) programs.emplace_back(VOCALYSE_EXE, single_run(i));
    const double seconds = median_seconds(repetitions, programs);
    report(state, seconds);
    figures().independent_fps = p * long_s * sample_rate / frame_length / seconds;
  }
  state.counters["copies"] = p;
  state.counters["frames_per_s"] = figures().independent_fps;
  state.counters["over_one_run"] = figures().independent_fps / figures().single_fps;
}

std::vector<std::string> batch_arguments(int jobs) {
  return {"--batch", "out", "--conditions", "bench.cfg", "--jobs", std::to_string(jobs), "corpus"};
}

void batch_one_job(benchmark::State& state) {
  for (auto _ : state) {
    const double seconds = median_seconds(repetitions, {{VOCALYSE_EXE, batch_arguments(1)}});
    report(state, seconds);
    state.counters["frames_per_s"] = corpus_frames() / seconds;
    state.counters["over_one_run"] = corpus_frames() / seconds / figures().single_fps;
  }
}

void batch(benchmark::State& state) {
  const int p = processors();
  for (auto _ : state) {
    const double seconds = median_seconds(repetitions, {{VOCALYSE_EXE, batch_arguments(p)}});
    report(state, seconds);
    figures().batch_s = seconds;
    state.counters["frames_per_s"] = corpus_frames() / seconds;
  }
  state.counters["jobs"] = p;
}

void gnu_parallel(benchmark::State& state) {
  if (std::system("parallel --version 2> /dev/null | grep -q '^GNU parallel'") != 0) {
    state.SkipWithError("GNU parallel is missing (Debian package parallel)");
    return;
  }
  const int p = processors();
  const std::string command = "parallel --will-cite -j " + std::to_string(p) + " " + VOCALYSE_EXE +
                              " --offscreen --jobs 1 --csv out/{/.}.csv {} bench.cfg out/{/.}.txt :::: list.txt";
  for (auto _ : state) {
    const double seconds = median_seconds(parallel_repetitions, {{"/bin/sh", {"-c", command}}});
    report(state, seconds);
    figures().parallel_s = seconds;
    state.counters["frames_per_s"] = corpus_frames() / seconds;
  }
  const Figures& f = figures();
  state.counters["jobs"] = p;
  // Speed of the batch over GNU parallel's; over the ideal, P times one
  // single-threaded run; over P independent single-threaded runs.
  state.counters["batch_over_parallel"] = f.parallel_s / f.batch_s;
  state.counters["batch_over_ideal"] = corpus_frames() / f.batch_s / (p * f.single_fps);
  state.counters["batch_over_independent"] = corpus_frames() / f.batch_s / f.independent_fps;
}

BENCHMARK(single_threaded_run)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(independent_runs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(batch_one_job)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(batch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(gnu_parallel)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
