// The sound decoder on the users' usual recording: one minute of 48 kHz
// stereo 24-bit audio as FLAC and as WAV, decoded to 16-bit mono at its own
// rate and resampled to 16 kHz, in seconds of audio per second, by one
// thread and by the parts of several; against libsndfile reading the same
// file as doubles alone, the floor under the decoder's own work (mixing,
// resampling, rounding).
//
// rate_run: whole runs of the built tool on ten minutes of the same sound as
// FLAC with --rate 16000, against the 16 kHz WAV of the very samples the
// decoder makes of it (the same analysis, frame for frame), on one pinned
// processor with --jobs 1 and on all of them; with VOCALYSE_REFERENCE naming
// another build of the tool (today's, say), that build's runs alternate with
// these, so that both see the same load.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_process.h"
#include "bench_scratch.h"
#include "bench_signal.h"
#include "run/read/sound_decoder.h"

namespace vocalyse {
namespace {

using bench::Spawned;
using bench::spawn;

constexpr int source_rate_hz = 48000;
constexpr double recording_seconds = 60.0;

struct Container {
  const char* name;
  const char* extension;
  int format;
};

constexpr Container containers[] = {
    {"flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    {"wav", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
};

// The recordings live in a scratch folder removed when the benchmark ends.
const std::filesystem::path& scratch() { return bench::scratch_folder("vocalyse-decode-bench"); }

// Speech-like sound on both channels (the right one a little later and
// softer), with noise in the low 8 bits as a real 24-bit recording has, so
// that FLAC cannot drop them as unused; written a block at a time.
void write_stereo(const std::string& path, int format, double seconds) {
  const std::vector<int16_t> speech = bench::speech_like(source_rate_hz, seconds);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> low_bits(0, 255);
  SF_INFO info{};
  info.samplerate = source_rate_hz;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return;
  constexpr size_t delay = 24;  // 0.5 ms
  constexpr size_t block = 65536;
  std::vector<int32_t> words(2 * block);
  for (size_t first = 0; first < speech.size(); first += block) {
    const size_t frames = std::min(block, speech.size() - first);
    for (size_t k = 0; k < frames; ++k) {
      const size_t i = first + k;
      const int32_t right = i >= delay ? speech[i - delay] * 3 / 4 : 0;
      words[2 * k] = (speech[i] * 256 + low_bits(rng)) * 256;
      words[2 * k + 1] = (right * 256 + low_bits(rng)) * 256;
    }
    sf_writef_int(file, words.data(), static_cast<sf_count_t>(frames));
  }
  sf_close(file);
}

// Written once per container.
const std::string& recording(const Container& container) {
  static std::string made[std::size(containers)];
  std::string& path = made[&container - containers];
  if (!path.empty()) return path;
  path = (scratch() / (std::string("stereo-48k-24bit-1min.") + container.extension)).string();
  write_stereo(path, container.format, recording_seconds);
  return path;
}

void report(benchmark::State& state, const Container& container, const std::string& what, size_t samples) {
  state.SetLabel(std::string(container.name) + " " + what);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(recording_seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["samples_out"] = static_cast<double>(samples);
}

// Open, then read everything in pieces of 4096 samples, with the threads
// given (above 1, parts of the file are decoded by other threads).
void decode(benchmark::State& state) {
  const Container& container = containers[state.range(0)];
  const auto rate_hz = static_cast<int32_t>(state.range(1));
  const auto threads = static_cast<int>(state.range(2));
  const std::string& path = recording(container);
  std::vector<int16_t> piece(4096);
  size_t samples = 0;
  for (auto _ : state) {
    SoundDecoder decoder;
    decoder.open(path, ReaderOptions{.channel = 0, .rate_hz = rate_hz, .threads = threads});
    samples = 0;
    while (size_t got = decoder.read(piece.data(), piece.size())) samples += got;
    benchmark::DoNotOptimize(piece.data());
  }
  report(state, container,
         std::string(rate_hz == 0 ? "48000 Hz mono" : "16000 Hz mono") + ", " +
             std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
         samples);
}

// libsndfile alone: the file as interleaved doubles, 4096 frames a block.
void library_read(benchmark::State& state) {
  const Container& container = containers[state.range(0)];
  const std::string& path = recording(container);
  std::vector<double> block(2 * 4096);
  size_t frames = 0;
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      state.SkipWithError("cannot open the recording");
      return;
    }
    frames = 0;
    while (sf_count_t got = sf_readf_double(file, block.data(), 4096)) frames += static_cast<size_t>(got);
    benchmark::DoNotOptimize(block.data());
    sf_close(file);
  }
  report(state, container, "sf_readf_double stereo", frames);
}

BENCHMARK(decode)
    ->ArgsProduct({{0, 1}, {0, 16000}, {1, 5}})
    ->ArgNames({"container", "rate", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);
BENCHMARK(library_read)
    ->DenseRange(0, 1)
    ->ArgName("container")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

// ---------------------------------------------------------------- whole runs

struct RunFiles {
  std::string flac;
  std::string wav;
  std::string cfg;
};

// Ten minutes as FLAC, and as the 16 kHz 16-bit mono WAV of the samples the
// decoder makes of it; the samples are not kept in memory, so that the
// children forked later do not start with them.
const RunFiles& run_files() {
  static RunFiles files;
  if (!files.flac.empty()) return files;
  files.flac = (scratch() / "stereo-48k-24bit-10min.flac").string();
  write_stereo(files.flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 600.0);
  {
    std::vector<int16_t> samples;
    SoundDecoder decoder;
    decoder.open(files.flac, ReaderOptions{.channel = 0, .rate_hz = 16000, .threads = 1});
    std::vector<int16_t> piece(65536);
    while (size_t got = decoder.read(piece.data(), piece.size())) {
      samples.insert(samples.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
    files.wav = (scratch() / "mono-16k-10min.wav").string();
    bench::write_wav(files.wav, samples, 16000);
  }
  files.cfg = (scratch() / "bench.cfg").string();
  std::FILE* cfg = std::fopen(files.cfg.c_str(), "w");
  std::fputs("/ benchmark conditions\nbench\nMin. Pitch = 80\nMax. Pitch = 400\nFrame Length = 10\n"
             "Window Length = 30\nPixels = 2\nVoiced Thres = 0.8\nAmpl. Thres = 0\nLPC Order = 10\n", cfg);
  std::fclose(cfg);
  malloc_trim(0);
  return files;
}


double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0.0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// One round: the WAV run, then the FLAC run, of one build.
struct Round {
  double wav = 0;
  double flac = 0;
  long flac_peak_kb = 0;
};

bool run_round(const std::string& exe, bool one_core, Round& round) {
  const RunFiles& files = run_files();
  std::vector<std::string> jobs;
  if (one_core) jobs = {"--jobs", "1"};
  const std::string out = (scratch() / "out").string();
  std::vector<std::string> wav_run = {"--offscreen"};
  wav_run.insert(wav_run.end(), jobs.begin(), jobs.end());
  wav_run.insert(wav_run.end(), {"--csv", out + ".csv", files.wav, files.cfg, out + ".txt"});
  std::vector<std::string> flac_run = {"--offscreen"};
  flac_run.insert(flac_run.end(), jobs.begin(), jobs.end());
  flac_run.insert(flac_run.end(),
                  {"--rate", "16000", "--csv", out + ".csv", files.flac, files.cfg, out + ".txt"});
  const Spawned wav = spawn(exe, wav_run, one_core);
  const Spawned flac = spawn(exe, flac_run, one_core);
  round = {wav.seconds, flac.seconds, flac.peak_kb};
  return wav.ok() && flac.ok();
}

// Seven rounds of each build, alternating; medians of the times and of each
// round's FLAC over WAV ratio.
void rate_run(benchmark::State& state) {
  const bool one_core = state.range(0) == 1;
  const char* reference = std::getenv("VOCALYSE_REFERENCE");
  const bool compare = reference != nullptr && reference[0] != '\0';
  run_files();
  for (auto _ : state) {
    std::vector<double> wav, flac, ratio, ref_wav, ref_flac, ref_ratio, against_ref;
    long peak_kb = 0;
    long ref_peak_kb = 0;
    for (int r = 0; r < 7; ++r) {
      Round built;
      if (!run_round(VOCALYSE_EXE, one_core, built)) {
        state.SkipWithError("a run of the built tool failed");
        return;
      }
      wav.push_back(built.wav);
      flac.push_back(built.flac);
      ratio.push_back(built.flac / built.wav);
      peak_kb = std::max(peak_kb, built.flac_peak_kb);
      if (compare) {
        Round ref;
        if (!run_round(reference, one_core, ref)) {
          state.SkipWithError("a run of VOCALYSE_REFERENCE failed");
          return;
        }
        ref_wav.push_back(ref.wav);
        ref_flac.push_back(ref.flac);
        ref_ratio.push_back(ref.flac / ref.wav);
        against_ref.push_back(built.flac / ref.flac);
        ref_peak_kb = std::max(ref_peak_kb, ref.flac_peak_kb);
      }
    }
    state.SetIterationTime(median(flac));
    state.counters["wav_s"] = median(wav);
    state.counters["flac_s"] = median(flac);
    state.counters["flac_over_wav"] = median(ratio);
    state.counters["flac_peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
    if (compare) {
      state.counters["ref_wav_s"] = median(ref_wav);
      state.counters["ref_flac_s"] = median(ref_flac);
      state.counters["ref_flac_over_wav"] = median(ref_ratio);
      state.counters["ref_flac_peak_MB"] = static_cast<double>(ref_peak_kb) / 1024.0;
      state.counters["flac_over_ref_flac"] = median(against_ref);
    }
  }
  state.SetLabel(one_core ? "one pinned processor, --jobs 1" : "all processors");
}

BENCHMARK(rate_run)
    ->ArgName("one_core")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
