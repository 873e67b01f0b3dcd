// Per-frame cost of the pitch estimator: the normalised autocorrelation alone
// and estimate_pitch as a whole, for each correlation path, at the three
// settings of the README; and their ratios measured side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bench_signal.h"
#include "analysis/lag_correlation.h"
#include "analysis/pitch_estimator.h"

namespace vocalyse {
namespace {

// One row of sizes to measure. The window length counts samples, so it must suit the rate: 662
// samples at 22050 Hz, 1323 at 44100 Hz and 240 at 8000 Hz are each about 30 ms.
struct Setting {
  const char* name;
  int32_t sample_rate;
  int window_length;
  int min_pitch;
  int max_pitch;
  int lpc_order;
};

EstimatorSizes sizes_of(const Setting& s) {
  return {.sample_rate = s.sample_rate,
          .min_pitch = s.min_pitch,
          .max_pitch = s.max_pitch,
          .window_length = s.window_length,
          .lpc_order = s.lpc_order};
}

// The first benchmark argument indexes this table and the second indexes paths, so a new row here
// also needs wider bounds in all_settings_and_paths and in the DenseRange of ratios.
constexpr Setting settings[] = {
    {"22050Hz_w662_80-400_p10", 22050, 662, 80, 400, 10},
    {"44100Hz_w1323_80-500_p14", 44100, 1323, 80, 500, 14},
    {"8000Hz_w240_80-500_p10", 8000, 240, 80, 500, 10},
};

constexpr CorrelationPath paths[] = {CorrelationPath::plain, CorrelationPath::sse2,
                                     CorrelationPath::avx2, CorrelationPath::avx512};

// Analysis windows of voiced sound and noise, one frame apart.
struct Windows {
  explicit Windows(const Setting& s) : setting(s) {
    samples = bench::speech_like(s.sample_rate, 1.0);
    // A hundredth of a second, rounded down: 220 samples at 22050 Hz. One second of sound has room
    // for more than 64 such steps at these settings, so the cap ends the loop, with the last
    // window ending about 0.66 s in.
    const size_t hop = static_cast<size_t>(s.sample_rate / 100);
    for (size_t start = 0; start + static_cast<size_t>(s.window_length) <= samples.size() && starts.size() < 64;
         start += hop) {
      starts.push_back(start);
    }
  }
  // The index wraps round, so callers may count on without limit: with 64 starts, 70 gives window
  // 6. The span points into samples and is valid only as long as this object.
  std::span<const int16_t> window(size_t i) const {
    return {samples.data() + starts[i % starts.size()], static_cast<size_t>(setting.window_length)};
  }
  PitchResult estimate(PitchEstimator& estimator, size_t i) const {
    return estimator.estimate_pitch(window(i));
  }
  Setting setting;
  std::vector<int16_t> samples;
  std::vector<size_t> starts;
};

// True means the run is already marked as skipped and the caller must return before it builds an
// estimator for that path.
bool skip_unsupported(benchmark::State& state, CorrelationPath path) {
  if (correlation_path_supported(path)) return false;
  state.SkipWithError("path not supported by this processor");
  return true;
}

void normalised_autocorrelation(benchmark::State& state) {
  const Setting& s = settings[state.range(0)];
  const CorrelationPath path = paths[state.range(1)];
  if (skip_unsupported(state, path)) return;
  Windows windows(s);
  PitchEstimator estimator(sizes_of(s), path);
  windows.estimate(estimator, 5);  // builds the tables
  const int lags = estimator.lag_range().correlation_length;
  for (auto _ : state) {
    // No samples are passed here: the call works on what the estimator holds since the estimate
    // above, so that estimate has to come first.
    estimator.normalised_autocorrelation(s.window_length, lags);
    benchmark::DoNotOptimize(estimator);
  }
  state.SetLabel(std::string(s.name) + " " + correlation_path_name(path));
  state.counters["lags"] = lags;
}

void estimate_pitch(benchmark::State& state) {
  const Setting& s = settings[state.range(0)];
  const CorrelationPath path = paths[state.range(1)];
  if (skip_unsupported(state, path)) return;
  Windows windows(s);
  PitchEstimator estimator(sizes_of(s), path);
  size_t i = 0;
  // Moves to the next window each time, so the mean covers different stretches of sound and not
  // one repeated input.
  for (auto _ : state) benchmark::DoNotOptimize(windows.estimate(estimator, i++));
  state.SetLabel(std::string(s.name) + " " + correlation_path_name(path));
  state.SetItemsProcessed(state.iterations());
}

template <typename Work>
double median_us(Work&& work, int repetitions) {
  std::vector<double> times;
  for (int r = 0; r < repetitions; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  // Only the middle element has to be in place, so a full sort is not needed. With 15 repetitions
  // this is the eighth smallest; an even count would give the upper of the two middle values.
  // There must be at least one repetition.
  std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
  return times[times.size() / 2];
}

// The targets as ratios measured in one run, interleaved so that the noise of
// a shared machine hits both sides alike: the fast normalised autocorrelation
// against the plain loop, and estimate_pitch against its autocorrelation.
void ratios(benchmark::State& state) {
  const Setting& s = settings[state.range(0)];
  Windows windows(s);
  // The first estimator is given no path, so the label below reports the one it uses.
  PitchEstimator fast(sizes_of(s)), plain(sizes_of(s), CorrelationPath::plain);
  windows.estimate(fast, 5);
  windows.estimate(plain, 5);
  const int lags = fast.lag_range().correlation_length;
  // The fast calls are timed 40 at a time and the median divided by 40, so that reading the clock
  // weighs little on a short call: a block of 800 us counts as 20 us a call.
  const int blocks = 40;
  double plain_acf = 0, fast_acf = 0, fast_estimate = 0, plain_estimate = 0;
  size_t frame = 0;
  for (auto _ : state) {
    plain_acf = median_us([&] { plain.normalised_autocorrelation(s.window_length, lags); }, 15);
    fast_acf = median_us([&] { for (int b = 0; b < blocks; ++b) fast.normalised_autocorrelation(s.window_length, lags); }, 15) / blocks;
    fast_estimate = median_us([&] { for (int b = 0; b < blocks; ++b) windows.estimate(fast, frame++); }, 15) / blocks;
    plain_estimate = median_us([&] { windows.estimate(plain, frame++); }, 15);
  }
  state.SetLabel(std::string(s.name) + " fast=" + correlation_path_name(fast.correlation_path()));
  // Every iteration overwrites the four times, so the counters show the last one.
  state.counters["acf_plain_us"] = plain_acf;
  state.counters["acf_fast_us"] = fast_acf;
  state.counters["acf_speedup"] = plain_acf / fast_acf;
  state.counters["estimate_fast_us"] = fast_estimate;
  state.counters["estimate_plain_us"] = plain_estimate;
  // A value of 1.5 would mean that a whole estimate takes half as long again as its
  // autocorrelation alone.
  state.counters["estimate_over_acf"] = fast_estimate / fast_acf;
}

// The autocorrelation kernel against its floor on this processor's fastest
// path. The floor: the fewest terms the lags need (lag j has n - j, in whole
// registers of the path's lanes) at the bit-exact term's throughput, which a
// block of the path's most registers measures (one block over a full
// 1323-sample frame: its chains no longer wait on each other, so only the
// pipes bound it). The kernel's own time is normalised_autocorrelation's,
// its widening of the frame and its division by the window's correlation
// included.
void kernel_floor(benchmark::State& state) {
  const Setting& s = settings[state.range(0)];
  const CorrelationPath path = fastest_correlation_path();
  if (path != CorrelationPath::avx512 && path != CorrelationPath::avx2) {
    state.SkipWithError("no FMA vector path on this processor");
    return;
  }
  const bool wide = path == CorrelationPath::avx512;
  const int lanes = wide ? 8 : 4;
  const int registers = wide ? 26 : 12;  // the kernels' largest block
  Windows windows(s);
  PitchEstimator estimator(sizes_of(s), path);
  windows.estimate(estimator, 5);
  const int lags = estimator.lag_range().correlation_length;
  const int n = s.window_length;
  // A full frame of windowed speech-like samples, widened, zeros after it.
  const Windows full(settings[1]);
  std::vector<double> xd(max_window_length + simd::frame_zeros, 0.0);
  for (int i = 0; i < max_window_length; ++i) {
    xd[static_cast<size_t>(i)] = static_cast<double>(full.window(7)[static_cast<size_t>(i)]) *
                                 (0.54 - 0.46 * std::cos(6.283185307179586 * i / (max_window_length - 1)));
  }
  std::vector<float> r(static_cast<size_t>(lanes * registers));
  auto block = [&] {
    if (wide) {
      simd::autocorrelate_lags_avx512(xd.data(), max_window_length, lanes * registers, r.data());
    } else {
      simd::autocorrelate_lags_avx2(xd.data(), max_window_length, lanes * registers, r.data());
    }
  };
  // The register-terms of that block: every register through the last
  // one's terms, then one register fewer each `lanes` terms.
  const double block_terms = static_cast<double>(registers) * max_window_length -
                             0.5 * lanes * registers * (registers - 1);
  double needed = 0;  // register-terms the lags need at the least
  for (int j = 0; j < std::min(lags, n); j += lanes) needed += n - j;
  const int repeats = 20;
  double kernel_us = 0, term_ns = 0;
  for (auto _ : state) {
    term_ns = median_us([&] { for (int k = 0; k < repeats; ++k) block(); }, 15) / repeats /
              block_terms * 1000.0;
    kernel_us = median_us([&] { for (int k = 0; k < repeats; ++k) estimator.normalised_autocorrelation(n, lags); }, 15) /
                repeats;
  }
  const double floor_us = needed * term_ns / 1000.0;
  state.SetLabel(std::string(s.name) + " " + correlation_path_name(path));
  state.counters["kernel_us"] = kernel_us;
  state.counters["floor_us"] = floor_us;
  state.counters["kernel_over_floor"] = kernel_us / floor_us;
  state.counters["term_ns"] = term_ns;
}

void all_settings_and_paths(benchmark::internal::Benchmark* b) {
  for (int s = 0; s < 3; ++s) {
    for (int p = 0; p < 4; ++p) b->Args({s, p});
  }
}

BENCHMARK(normalised_autocorrelation)->Apply(all_settings_and_paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(estimate_pitch)->Apply(all_settings_and_paths)->Unit(benchmark::kMicrosecond);
BENCHMARK(ratios)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(kernel_floor)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vocalyse

BENCHMARK_MAIN();
