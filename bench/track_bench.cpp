// Per-frame cost of --track against the method: estimate_pitch alone, with
// the frame's candidates, and the tracker's push (the Viterbi step and the
// trace back over the 0.5 s look-ahead), on speech-like sound at 16000 and
// 22050 Hz, 80..500 Hz, 30 ms windows, 10 ms frames; and that cost measured
// side by side in one run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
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

// The tracker of a run over frames: a look-ahead of 0.5 s, a fixed level.
TrackSettings tracker_settings(const Frames& frames) {
  TrackSettings settings;
  settings.sample_rate = frames.rate;
  settings.frame_length = frames.hop;
  settings.look_ahead_frames = look_ahead_frames(frames.rate, frames.hop, 0.5);
  settings.level = {70.0f, 30.0f};
  return settings;
}

void BM_TrackerPush(benchmark::State& state) {
  const Frames frames(static_cast<int32_t>(state.range(0)));
  PitchEstimator estimator(frames.sizes());
  std::vector<PitchCandidates> all(frames.starts.size());
  for (size_t i = 0; i < all.size(); ++i) estimator.estimate_pitch(frames.at(i), all[i]);
  PitchTracker tracker(tracker_settings(frames));
  TrackedFrame decided;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker.push(all[i++ % all.size()], decided));
  }
  state.SetItemsProcessed(state.iterations());
}

// The processor time of this thread, in microseconds: a machine shared with
// other work takes the processor away for whole slices, which a wall clock
// would count.
double thread_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// What --track adds per frame, side by side so that the noise of a shared
// machine hits both sides alike: per round a block of frames estimated
// alone, the same frames with their candidates, then their pushes into the
// tracker; medians over the rounds, per frame. cost_us is the candidates'
// part plus the push.
void BM_TrackCostSideBySide(benchmark::State& state) {
  const Frames frames(static_cast<int32_t>(state.range(0)));
  constexpr int block = 40;
  PitchEstimator plain(frames.sizes());
  PitchEstimator estimator(frames.sizes());
  std::vector<PitchCandidates> candidates(block);
  PitchTracker tracker(tracker_settings(frames));
  TrackedFrame decided;
  std::vector<double> method, added, push, cost;
  size_t i = 0;
  for (auto _ : state) {
    const double t0 = thread_us();
    for (int k = 0; k < block; ++k) benchmark::DoNotOptimize(plain.estimate_pitch(frames.at(i + k)));
    const double t1 = thread_us();
    for (int k = 0; k < block; ++k) {
      benchmark::DoNotOptimize(estimator.estimate_pitch(frames.at(i + k), candidates[k]));
    }
    const double t2 = thread_us();
    for (int k = 0; k < block; ++k) benchmark::DoNotOptimize(tracker.push(candidates[k], decided));
    const double t3 = thread_us();
    i += block;
    method.push_back((t1 - t0) / block);
    added.push_back((t2 - t1 - (t1 - t0)) / block);
    push.push_back((t3 - t2) / block);
    cost.push_back((t3 - t1 - (t1 - t0)) / block);
  }
  state.counters["method_us"] = median(method);
  state.counters["candidates_us"] = median(added);
  state.counters["push_us"] = median(push);
  state.counters["cost_us"] = median(cost);
  state.SetItemsProcessed(state.iterations() * block);
}

BENCHMARK(BM_Method)->Arg(16000)->Arg(22050);
BENCHMARK(BM_MethodWithCandidates)->Arg(16000)->Arg(22050);
BENCHMARK(BM_TrackerPush)->Arg(16000)->Arg(22050);
BENCHMARK(BM_TrackCostSideBySide)->Arg(16000)->Arg(22050);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
