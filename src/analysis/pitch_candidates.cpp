#include "analysis/pitch_candidates.h"

#include <algorithm>
#include <cmath>

#include "analysis/pitch_estimator.h"

namespace vocalyse {

namespace {

// The signal's correlation at lag over the window's own: rho(L) / (R_w(L) /
// R_w(0)), the window's part taken out (ww is its square root).
double signal_correlation(const PitchEstimator& estimator, int lag) {
  const double w = static_cast<double>(estimator.ww()[static_cast<size_t>(lag - 1)]);
  return static_cast<double>(estimator.rho(lag)) / (w * w);
}

}  // namespace

double refine_period(const PitchEstimator& estimator, int lag, int first, int last) {
  int peak = lag;
  double at = signal_correlation(estimator, lag);
  const int low = std::max(lag - period_search_reach, first);
  const int high = std::min(lag + period_search_reach, last);
  for (int l = low; l <= high; ++l) {
    const double value = signal_correlation(estimator, l);
    if (value > at) {
      at = value;
      peak = l;
    }
  }
  return peak + parabola_offset(signal_correlation(estimator, peak - 1), at,
                                signal_correlation(estimator, peak + 1));
}

double parabola_offset(double before, double at, double after) {
  const double curvature = before - 2.0 * at + after;
  if (!(curvature < 0.0)) return 0.0;
  const double offset = 0.5 * (before - after) / curvature;
  return std::clamp(offset, -0.5, 0.5);
}

float frame_level_db(double energy, double weight_energy) {
  if (!(energy > 0.0) || !(weight_energy > 0.0)) return 0.0f;
  return static_cast<float>(10.0 * std::log10(1.0 + energy / weight_energy));
}

float frame_level_db(std::span<const int16_t> samples, std::span<const float> weights) {
  const size_t n = std::min(samples.size(), weights.size());
  double energy = 0.0;
  double weight_energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double w = static_cast<double>(weights[i]);
    const double x = w * static_cast<double>(samples[i]);
    energy += x * x;
    weight_energy += w * w;
  }
  return frame_level_db(energy, weight_energy);
}

void collect_candidates(const PitchEstimator& estimator, std::span<const int16_t> samples,
                        PitchCandidates& candidates) {
  candidates.analysed = true;
  candidates.count = 0;
  candidates.k1 = estimator.k1();
  candidates.level_db =
      frame_level_db(static_cast<double>(estimator.frame_energy()), estimator.window_energy());

  const size_t n = std::min(samples.size(), estimator.analysis_window_table().size());
  int crossings = 0;
  for (size_t i = 1; i < n; ++i) crossings += (samples[i] < 0) != (samples[i - 1] < 0);
  candidates.zero_crossing_rate =
      n > 1 ? static_cast<float>(crossings) / static_cast<float>(n - 1) : 0.0f;

  const LagRange& range = estimator.lag_range();
  const int first = std::max(range.lag_min, 1);
  const int last = range.lag_max;
  const double vvv = static_cast<double>(estimator.vvv());
  if (!(vvv > 0.0) || last - first < 2) return;
  auto height = [&](int lag) {
    return static_cast<double>(estimator.residual_correlation(lag)) / vvv;
  };

  // The interior local maxima, the highest max_pitch_candidates kept in
  // order of height (insertion into the short sorted list).
  PitchCandidate* list = candidates.candidate;
  int count = 0;
  double before = height(first);
  double at = height(first + 1);
  for (int lag = first + 1; lag < last; ++lag) {
    const double after = height(lag + 1);
    if (at > before && at >= after && at > 0.0) {
      // Ranked by the mean of the height (clipped at 1) and the signal
      // correlation: the residual correlation of a very predictable frame
      // can pass 1 at lags of no period, the signal's cannot.
      const double s_at = signal_correlation(estimator, lag);
      const float strength = static_cast<float>(0.5 * (std::min(at, 1.0) + s_at));
      int place = count;
      while (place > 0 && list[place - 1].strength < strength) --place;
      if (place < max_pitch_candidates) {
        const int end = std::min(count, max_pitch_candidates - 1);
        for (int i = end; i > place; --i) list[i] = list[i - 1];
        PitchCandidate& c = list[place];
        c.lag = lag;
        c.height = static_cast<float>(at);
        c.rho = static_cast<float>(s_at);
        c.strength = strength;
        c.period = refine_period(estimator, lag, first, last);
        count = std::min(count + 1, max_pitch_candidates);
      }
    }
    before = at;
    at = after;
  }
  candidates.count = count;
}

}  // namespace vocalyse
