/*
 * Narrows the gathered pitches to a band around their median, so that stray octave errors do not
 * stretch the chosen range.
 */
#include "run/conditions/auto_range.h"

#include <cmath>

namespace vocalyse {

std::optional<PitchRange> AutoRangePass::range(PitchLimits limits) const {
  // Leaving here also means no quantile is asked of an empty distribution.
  if (pitches_.count() < fewest_voiced_frames || limits.empty()) return std::nullopt;
  // The quantiles of the pitches within auto_range_octaves of the median.
  const double median = pitches_.quantile(0.5);
  // Octaves become a factor: 1 would keep half to twice the median.
  const double spread = std::exp2(auto_range_octaves);
  const double low = median / spread;
  const double high = median * spread;
  return auto_pitch_range(pitches_.quantile(auto_range_low_quantile, low, high),
                          pitches_.quantile(auto_range_high_quantile, low, high), limits);
}

}  // namespace vocalyse
