// Per-frame cost of --track against the method: estimate_pitch alone, with
// the frame's candidates, and the tracker's push (the Viterbi step and the
// trace back over the 0.5 s look-ahead), on speech-like sound at 16000 and
// 22050 Hz, 80..500 Hz, 30 ms windows, 10 ms frames.
#include <benchmark/benchmark.h>

#include <vector>

#include "analysis/pitch_candidates.h"
#include "analysis/pitch_estimator.h"
#include "analysis/pitch_tracker.h"
#include "bench_signal.h"

namespace vocalyse {
namespace {

struct Frames {
  explicit Frames(int32_t rate) : rate(rate), window(rate * 3 / 100), hop(rate / 100) {
    samples = bench::speech_like(rate, 2.0);
    for (size_t start = 0; start + static_cast<size_t>(window) <= samples.size(); start += static_cast<size_t>(hop)) {
      starts.push_back(start);
    }
  }
  std::span<const int16_t> at(size_t i) const {
    return {samples.data() + starts[i % starts.size()], static_cast<size_t>(window)};
  }
  EstimatorSizes sizes() const { return {rate, 80, 500, window, 10}; }
  int32_t rate;
  int window;
  int hop;
  std::vector<int16_t> samples;
  std::vector<size_t> starts;
};

void BM_Method(benchmark::State& state) {
  const Frames frames(static_cast<int32_t>(state.range(0)));
  PitchEstimator estimator(frames.sizes());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(estimator.estimate_pitch(frames.at(i++)));
  state.SetItemsProcessed(state.iterations());
}

void BM_MethodWithCandidates(benchmark::State& state) {
  const Frames frames(static_cast<int32_t>(state.range(0)));
  PitchEstimator estimator(frames.sizes());
  PitchCandidates candidates;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimator.estimate_pitch(frames.at(i++), candidates));
    benchmark::DoNotOptimize(candidates.count);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TrackerPush(benchmark::State& state) {
  const Frames frames(static_cast<int32_t>(state.range(0)));
  PitchEstimator estimator(frames.sizes());
  std::vector<PitchCandidates> all(frames.starts.size());
  for (size_t i = 0; i < all.size(); ++i) estimator.estimate_pitch(frames.at(i), all[i]);
  TrackSettings settings;
  settings.sample_rate = frames.rate;
  settings.look_ahead_frames = look_ahead_frames(frames.rate, frames.hop, 0.5);
  settings.level = {70.0f, 30.0f};
  PitchTracker tracker(settings);
  TrackedFrame decided;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker.push(all[i++ % all.size()], decided));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Method)->Arg(16000)->Arg(22050);
BENCHMARK(BM_MethodWithCandidates)->Arg(16000)->Arg(22050);
BENCHMARK(BM_TrackerPush)->Arg(16000)->Arg(22050);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
