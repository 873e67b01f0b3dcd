#include "run/conditions/auto_range.h"

namespace vocalyse {

std::optional<PitchRange> AutoRangePass::range(PitchLimits limits) const {
  if (pitches_.count() < fewest_voiced_frames || limits.empty()) return std::nullopt;
  return auto_pitch_range(pitches_.quantile(auto_range_low_quantile),
                          pitches_.quantile(auto_range_high_quantile), limits);
}

}  // namespace vocalyse
