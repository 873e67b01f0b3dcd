// The pitch estimator of one analysed frame.
//
// estimate_pitch runs, in order: window_frame, normalised_autocorrelation,
// apply_lag_window, levinson_durbin (the LPC analysis), then search_peak
// (with derive_residual_correlation) and decide_voicing. The analysis window,
// the ww compensation table, the lag window and the lag range are built on the
// first call from that call's values and never rebuilt. All tables have fixed
// capacities; nothing is allocated per call.
//
// The estimator reports its three fatal checks through EstimateFault instead
// of printing: the caller turns them into the run's fault (status 1).
#pragma once

#include <cstdint>
#include <span>

namespace vocalyse {

enum class EstimateFault {
  none,
  ww0_not_positive,  // "** Error!  ww0 <= 0.0 **"
  ww_not_positive,   // "** Error!  ww[i] <= 0.0 **"
  vvv_not_positive,  // "** Error!  vvv <= 0.0 **"
};

// The console message of a fault (empty for none).
const char* estimate_fault_message(EstimateFault fault);

struct PitchResult {
  int32_t pitch = 0;  // Hz; min_pitch when unvoiced
  float c_max = 0.0f;
  float k1 = 0.0f;
  bool voiced = false;
  EstimateFault fault = EstimateFault::none;
};

class PitchEstimator {
 public:
  // lpc_order 0 .. 14, fixed for the run.
  explicit PitchEstimator(int lpc_order);

  // samples: the window_length samples of the analysis window, oldest first.
  // The same window_length, sample_rate, min_pitch and max_pitch on every call.
  PitchResult estimate_pitch(std::span<const int16_t> samples, int window_length,
                             int32_t sample_rate, int min_pitch, int max_pitch);

 private:
  int lpc_order_;
};

}  // namespace vocalyse
