// Whole runs of the built tool, offscreen, on recordings of 1 and 10 minutes
// at 22050 Hz (window 30 ms, frame 10 ms, pitch 80 to 400 Hz, order 10): wall
// time, frames per second and peak memory of the process (wait4), for several
// thread counts; against the time the run's frames take in estimate_pitch on
// one thread in this process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_scratch.h"
#include "bench_signal.h"
#include "analysis/pitch_estimator.h"
#include "analysis/vector_ops.h"

namespace vocalyse {
namespace {

using bench::Spawned;
using bench::spawn;

constexpr int sample_rate = 22050;
constexpr int frame_length = 221;
constexpr int window_length = 662;

// The recordings live in a scratch folder removed when the benchmark ends.
const std::filesystem::path& scratch() { return bench::scratch_folder("vocalyse-bench"); }

struct Recording {
  std::string wav;
  std::string cfg;
  size_t sample_count = 0;
};

// Written once and not kept in memory: a child made by fork starts with the
// parent's resident pages, and those would count in its peak memory.
const Recording& recording(int minutes) {
  static std::map<int, Recording> made;
  auto found = made.find(minutes);
  if (found != made.end()) return found->second;
  Recording r;
  {
    std::vector<int16_t> samples = bench::speech_like(sample_rate, 60.0 * minutes);
    r.sample_count = samples.size();
    r.wav = (scratch() / ("speech-" + std::to_string(minutes) + "min.wav")).string();
    bench::write_wav(r.wav, samples, sample_rate);
  }
  r.cfg = (scratch() / "bench.cfg").string();
  std::FILE* cfg = std::fopen(r.cfg.c_str(), "w");
  std::fputs("/ benchmark conditions\nbench\nMin. Pitch = 80\nMax. Pitch = 400\nFrame Length = 10\n"
             "Window Length = 30\nPixels = 2\nVoiced Thres = 0.8\nAmpl. Thres = 0\nLPC Order = 10\n", cfg);
  std::fclose(cfg);
  return made.emplace(minutes, std::move(r)).first->second;
}

std::vector<int16_t> read_samples(const Recording& r) {
  std::vector<int16_t> samples(r.sample_count);
  std::FILE* file = std::fopen(r.wav.c_str(), "rb");
  std::fseek(file, 44, SEEK_SET);
  size_t got = std::fread(samples.data(), sizeof(int16_t), samples.size(), file);
  std::fclose(file);
  samples.resize(got);
  return samples;
}


// estimate_pitch over the windows the run analyses, on one thread.
double estimate_seconds(int minutes, long& analysed) {
  static std::map<int, std::pair<double, long>> cache;
  if (auto found = cache.find(minutes); found != cache.end()) {
    analysed = found->second.second;
    return found->second.first;
  }
  const std::vector<int16_t> samples = read_samples(recording(minutes));
  PitchEstimator estimator(EstimatorSizes{.sample_rate = sample_rate,
                                          .min_pitch = 80,
                                          .max_pitch = 400,
                                          .window_length = window_length,
                                          .lpc_order = 10});
  std::vector<int16_t> window(window_length, 0);
  analysed = 0;
  const int lead_frames = (window_length / frame_length) / 2;
  auto start = std::chrono::steady_clock::now();
  // The window holds the newest window_length samples once lead_frames + 1
  // frames are read; the newest frame decides whether it is analysed.
  for (size_t end = static_cast<size_t>(frame_length) * (lead_frames + 1); end <= samples.size();
       end += frame_length) {
    const int16_t* newest = samples.data() + end - frame_length;
    if (frame_amplitude(newest, frame_length) <= 0) continue;
    const size_t first = end >= window.size() ? end - window.size() : 0;
    std::span<const int16_t> view(samples.data() + first, end - first);
    if (view.size() < window.size()) {
      std::fill(window.begin(), window.end(), 0);
      std::copy(view.begin(), view.end(), window.end() - static_cast<long>(view.size()));
      view = window;
    }
    benchmark::DoNotOptimize(estimator.estimate_pitch(view));
    ++analysed;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cache[minutes] = {seconds, analysed};
  return seconds;
}

void whole_run(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const int jobs = static_cast<int>(state.range(1));
  const Recording& r = recording(minutes);
  static std::map<int, double> one_thread;
  std::vector<double> times;
  long peak_kb = 0;
  for (auto _ : state) {
    times.clear();
    for (int repetition = 0; repetition < 3; ++repetition) {
      Spawned run = spawn(VOCALYSE_EXE, {"--offscreen", "--jobs", std::to_string(jobs), r.wav, r.cfg});
      if (run.status != 0) {
        state.SkipWithError("the run failed");
        return;
      }
      times.push_back(run.seconds);
      peak_kb = std::max(peak_kb, run.peak_kb);
    }
    std::sort(times.begin(), times.end());
    state.SetIterationTime(times[1]);
  }
  const double median = times[1];
  const double frames = static_cast<double>(r.sample_count / frame_length);
  state.counters["frames_per_s"] = frames / median;
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  if (jobs == 1) {
    one_thread[minutes] = median;
    long analysed = 0;
    // After the runs: its buffers are freed before the next run is forked.
    const double estimates = estimate_seconds(minutes, analysed);
    state.counters["estimates_s"] = estimates;
    state.counters["run_over_estimates"] = median / estimates;
    state.counters["analysed_frames"] = static_cast<double>(analysed);
  } else if (one_thread.count(minutes)) {
    const double speedup = one_thread[minutes] / median;
    state.counters["speedup"] = speedup;
    state.counters["speedup_per_thread"] = speedup / jobs;
  }
}

BENCHMARK(whole_run)
    ->ArgNames({"minutes", "jobs"})
    ->Args({10, 1})->Args({10, 2})->Args({10, 4})->Args({10, 8})->Args({10, 15})
    ->Args({1, 1})->Args({1, 4})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
