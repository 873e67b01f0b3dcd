// The figure's cost in whole runs of the built tool, offscreen, on speech-like
// recordings of 1, 10 and 60 minutes at 16000 Hz: the run without a figure
// (the analysis' own time), with --plot, and with every panel (--plot
// --plot-spectrogram --plot-pitch-panel --plot-intensity --plot-reference
// median, a TextGrid of a word every second). Wall time (the median of 3),
// its ratio to the run without a figure, and the process's peak memory
// (wait4): flat in the recording's length, because the figure and its
// spectrogram keep a column per pixel.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_scratch.h"
#include "bench_signal.h"

namespace vocalyse {
namespace {

using bench::Spawned;
using bench::spawn;

constexpr int sample_rate = 16000;

// The recordings live in a scratch folder removed when the benchmark ends.
const std::filesystem::path& scratch() { return bench::scratch_folder("vocalyse-figure-bench"); }

struct Recording {
  std::string wav;
  std::string cfg;
  std::string grid;
};

// Written once, and not kept in memory (a forked child would count the
// parent's pages).
const Recording& recording(int minutes) {
  static std::map<int, Recording> made;
  if (auto found = made.find(minutes); found != made.end()) return found->second;
  Recording r;
  const double seconds = 60.0 * minutes;
  {
    const std::vector<int16_t> samples = bench::speech_like(sample_rate, seconds);
    r.wav = (scratch() / ("speech-" + std::to_string(minutes) + "min.wav")).string();
    bench::write_wav(r.wav, samples, sample_rate);
  }
  r.cfg = (scratch() / "bench.cfg").string();
  std::FILE* cfg = std::fopen(r.cfg.c_str(), "w");
  std::fputs("/ benchmark conditions\nbench\nMin. Pitch = 80\nMax. Pitch = 400\nFrame Length = 10\n"
             "Window Length = 30\nPixels = 2\nVoiced Thres = 0.8\nAmpl. Thres = 0\nLPC Order = 10\n", cfg);
  std::fclose(cfg);
  // A word tier, an interval a second, in the short text format.
  r.grid = (scratch() / ("words-" + std::to_string(minutes) + "min.TextGrid")).string();
  std::FILE* grid = std::fopen(r.grid.c_str(), "w");
  const int words = static_cast<int>(seconds);
  std::fprintf(grid, "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n%d\n<exists>\n1\n"
                     "\"IntervalTier\"\n\"words\"\n0\n%d\n%d\n", words, words, words);
  for (int w = 0; w < words; ++w) std::fprintf(grid, "%d\n%d\n\"w%d\"\n", w, w + 1, w);
  std::fclose(grid);
  return made.emplace(minutes, std::move(r)).first->second;
}

enum Figure { none = 0, plain = 1, every_panel = 2 };

std::vector<std::string> arguments(const Recording& r, Figure figure) {
  std::vector<std::string> args{"--offscreen", "--jobs", "1", r.wav, r.cfg};
  const std::string png = (scratch() / "figure.png").string();
  if (figure == plain) args.insert(args.end(), {"--plot", png});
  if (figure == every_panel) {
    args.insert(args.end(), {"--plot", png, "--textgrid", r.grid, "--plot-spectrogram",
                             "--plot-pitch-panel", "--plot-intensity", "--plot-reference", "median"});
  }
  return args;
}

void figure_run(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto figure = static_cast<Figure>(state.range(1));
  const Recording& r = recording(minutes);
  static std::map<int, double> analysis;
  std::vector<double> times;
  long peak_kb = 0;
  for (auto _ : state) {
    times.clear();
    for (int repetition = 0; repetition < 3; ++repetition) {
      const Spawned run = spawn(VOCALYSE_EXE, arguments(r, figure));
      if (!run.ok()) {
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
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  if (figure == none) {
    analysis[minutes] = median;
  } else if (analysis.count(minutes)) {
    state.counters["over_analysis"] = median / analysis[minutes];
  }
}

// The run without a figure first, for each length: the others' ratio is to it.
BENCHMARK(figure_run)
    ->ArgNames({"minutes", "figure"})
    ->Args({1, none})->Args({1, plain})->Args({1, every_panel})
    ->Args({10, none})->Args({10, plain})->Args({10, every_panel})
    ->Args({60, none})->Args({60, plain})->Args({60, every_panel})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
