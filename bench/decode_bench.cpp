// The sound decoder on the users' usual recording: one minute of 48 kHz
// stereo 24-bit audio as FLAC and as WAV, decoded to 16-bit mono at its own
// rate and resampled to 16 kHz, in seconds of audio per second; against
// libsndfile reading the same file as doubles alone, the floor under the
// decoder's own work (mixing, resampling, rounding).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_signal.h"
#include "run/read/sound_decoder.h"

namespace vocalyse {
namespace {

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
struct Scratch {
  Scratch()
      : path(std::filesystem::temp_directory_path() / ("vocalyse-decode-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// Speech-like sound on both channels (the right one a little later and
// softer), with noise in the low 8 bits as a real 24-bit recording has, so
// that FLAC cannot drop them as unused. Written once per container.
const std::string& recording(const Container& container) {
  static Scratch scratch;
  static std::string made[std::size(containers)];
  std::string& path = made[&container - containers];
  if (!path.empty()) return path;
  path = (scratch.path / (std::string("stereo-48k-24bit-1min.") + container.extension)).string();
  const std::vector<int16_t> speech = bench::speech_like(source_rate_hz, recording_seconds);
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> low_bits(0, 255);
  std::vector<int32_t> words(2 * speech.size());
  constexpr size_t delay = 24;  // 0.5 ms
  for (size_t i = 0; i < speech.size(); ++i) {
    const int32_t right = i >= delay ? speech[i - delay] * 3 / 4 : 0;
    words[2 * i] = (speech[i] * 256 + low_bits(rng)) * 256;
    words[2 * i + 1] = (right * 256 + low_bits(rng)) * 256;
  }
  SF_INFO info{};
  info.samplerate = source_rate_hz;
  info.channels = 2;
  info.format = container.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file != nullptr) {
    sf_writef_int(file, words.data(), static_cast<sf_count_t>(speech.size()));
    sf_close(file);
  }
  return path;
}

void report(benchmark::State& state, const Container& container, const std::string& what, size_t samples) {
  state.SetLabel(std::string(container.name) + " " + what);
  state.counters["audio_s_per_s"] =
      benchmark::Counter(recording_seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["samples_out"] = static_cast<double>(samples);
}

// Open, then read everything in pieces of 4096 samples.
void decode(benchmark::State& state) {
  const Container& container = containers[state.range(0)];
  const auto rate_hz = static_cast<int32_t>(state.range(1));
  const std::string& path = recording(container);
  std::vector<int16_t> piece(4096);
  size_t samples = 0;
  for (auto _ : state) {
    SoundDecoder decoder;
    decoder.open(path, ReaderOptions{0, rate_hz});
    samples = 0;
    while (size_t got = decoder.read(piece.data(), piece.size())) samples += got;
    benchmark::DoNotOptimize(piece.data());
  }
  report(state, container, rate_hz == 0 ? "48000 Hz mono" : "16000 Hz mono", samples);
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
    ->ArgsProduct({{0, 1}, {0, 16000}})
    ->ArgNames({"container", "rate"})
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

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
