// The row of one processed frame, filled by the frame loop.
#pragma once

#include <cstdint>

namespace vocalyse {

struct FrameResult {
  int32_t frame_number = 0;  // from 1 over the whole run
  int32_t amplitude = 0;     // of the newest frame; 32768 for a full-scale frame
  int32_t pitch = 0;         // Hz; 0 when not analysed, min_pitch when judged unvoiced
  float c_max = 0.0f;
  float k1 = 0.0f;
  bool analysed = false;     // amplitude above amplitude_threshold
  bool voiced = false;       // the estimator's own decision (false when not analysed)
  // Centre of the analysed window in seconds (frame_time_s). The window may
  // start before the first sample (it is zero-padded there), but its centre
  // always lies after it.
  double time_s = 0.0;
  // --track: pitch and voiced are the tracker's; pitch_hz is its pitch in
  // decimal Hz (0 when unvoiced or not analysed), pitch that rounded to whole
  // Hz (min_pitch when unvoiced), voicing_probability its voicing score.
  bool tracked = false;
  double pitch_hz = 0.0;
  double voicing_probability = 0.0;
};

}  // namespace vocalyse
