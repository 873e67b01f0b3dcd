#include "analysis/pitch_range.h"

#include <algorithm>
#include <cmath>

#include "analysis/frame_window.h"
#include "analysis/lpc_analysis.h"
#include "analysis/pitch_estimator.h"

namespace vocalyse {
namespace {

// The lag the estimator searches for a pitch, rounded as it rounds it.
int32_t lag_of(int32_t sample_rate, int pitch_hz) {
  return derive_lag_range(sample_rate, pitch_hz, pitch_hz, 0).lag_min;
}

}  // namespace

PitchLimits served_pitch_limits(int32_t sample_rate, int window_length, int lpc_order) {
  PitchLimits limits{1, 0};
  if (sample_rate <= 0) return limits;
  const int window = std::clamp(window_length, 0, max_window_length);
  const int order = std::clamp(lpc_order, 0, max_lpc_order);
  const int32_t longest_lag = std::min(window / periods_in_window, window - 1);
  const int32_t shortest_lag = order + 3;
  if (longest_lag < shortest_lag) return limits;

  // The lag falls as the pitch rises: start near the bound and step to it.
  const double rate = static_cast<double>(sample_rate);
  int lowest = std::max(1, static_cast<int>(std::floor(rate / (longest_lag + 0.5))) - 2);
  while (lag_of(sample_rate, lowest) > longest_lag) ++lowest;
  int highest = std::min(highest_served_pitch_hz,
                         static_cast<int>(std::ceil(rate / (shortest_lag - 0.5))) + 2);
  while (highest > lowest && lag_of(sample_rate, highest) < shortest_lag) --highest;
  if (lag_of(sample_rate, highest) < shortest_lag) return limits;
  return {lowest, highest};
}

PitchRange auto_pitch_range(double low_quantile_hz, double high_quantile_hz, PitchLimits limits) {
  const auto lowest = static_cast<double>(limits.lowest_hz);
  const auto highest = static_cast<double>(std::max(limits.highest_hz, limits.lowest_hz + 1));
  double low = std::floor(auto_range_low_factor * low_quantile_hz);
  double high = std::ceil(auto_range_high_factor * high_quantile_hz);
  // No figure (NaN) leaves the limit as it is.
  if (!(low >= lowest)) low = lowest;
  if (!(high <= highest)) high = highest;
  low = std::min(low, highest - 1.0);
  high = std::max(high, low + 1.0);
  return {static_cast<int>(low), static_cast<int>(high)};
}

}  // namespace vocalyse
