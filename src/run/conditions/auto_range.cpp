/*
 * Chooses a pitch range from low and high quantiles of the gathered pitches, ignoring those far
 * from the median.
 */
#include "run/conditions/auto_range.h"

#include <cmath>

namespace vocalyse {

namespace {

// The q-quantile of the pitches within auto_range_octaves of their median.
double quantile_near_median(const PitchDistribution& pitches, double q) {
  const double median = pitches.quantile(0.5);
  // Octaves become a frequency ratio: 1 octave would give 2, so a 120 Hz median keeps 60 to 240.
  const double spread = std::exp2(auto_range_octaves);
  return pitches.quantile(q, median / spread, median * spread);
}

}  // namespace

double AutoRangePass::low_quantile() const {
  return quantile_near_median(pitches_, auto_range_low_quantile);
}

double AutoRangePass::high_quantile() const {
  return quantile_near_median(pitches_, auto_range_high_quantile);
}

std::optional<PitchRange> AutoRangePass::range(PitchLimits limits) const {
  // Checked first, so the NaN quantiles of an empty distribution never reach auto_pitch_range.
  if (pitches_.count() < fewest_voiced_frames || limits.empty()) return std::nullopt;
  return auto_pitch_range(low_quantile(), high_quantile(), limits);
}

}  // namespace vocalyse
