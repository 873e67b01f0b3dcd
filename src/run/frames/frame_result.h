// The row of one processed frame, filled by the frame loop.
#pragma once

#include <cmath>
#include <cstdint>

namespace vocalyse {

struct FrameResult {
  int32_t frame_number = 0;  // from 1 over the whole run
  int32_t amplitude = 0;     // of the newest frame; 32768 for a full-scale frame
  // The frame's one pitch, Hz: the estimator's (sample_rate / lag rounded:
  // whole Hz) or, in a tracked run, the tracker's (decimal Hz); the range's
  // lowest, min_pitch, when judged unvoiced, and 0 when not analysed.
  double pitch_hz = 0.0;
  // The decimals the text outputs write pitch_hz with: 0 for whole Hz.
  // Decided with the pitch, where the row is made.
  int pitch_decimals = 0;
  float c_max = 0.0f;
  float k1 = 0.0f;
  bool analysed = false;     // amplitude above amplitude_threshold
  bool voiced = false;       // the estimator's or the tracker's decision (false when not analysed)
  // Centre of the analysed window in seconds (frame_time_s). The window may
  // start before the first sample (it is zero-padded there), but its centre
  // always lies after it.
  double time_s = 0.0;
  // The tracker's voicing score from 0 to 1, in a run whose rows carry one
  // (RowLayout::voicing_probability); 0 otherwise.
  double voicing_probability = 0.0;

  // The pitch in whole Hz, as the result file writes it (half away from 0).
  int32_t whole_pitch_hz() const { return static_cast<int32_t>(std::lround(pitch_hz)); }
};

}  // namespace vocalyse
