// Placeholder until the estimator lands: every frame is judged unvoiced.
#include "pitch_estimator.h"

namespace vocalyse {

const char* estimate_fault_message(EstimateFault fault) {
  switch (fault) {
    case EstimateFault::ww0_not_positive: return "** Error!  ww0 <= 0.0 **";
    case EstimateFault::ww_not_positive: return "** Error!  ww[i] <= 0.0 **";
    case EstimateFault::vvv_not_positive: return "** Error!  vvv <= 0.0 **";
    case EstimateFault::none: break;
  }
  return "";
}

PitchEstimator::PitchEstimator(int lpc_order) : lpc_order_(lpc_order) {}

PitchResult PitchEstimator::estimate_pitch(std::span<const int16_t>, int, int32_t, int min_pitch,
                                           int) {
  PitchResult result;
  result.pitch = min_pitch;
  return result;
}

}  // namespace vocalyse
