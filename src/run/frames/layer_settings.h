// The records the layers below the run are made with, each filled here from
// the run's settings: the estimator's sizes (analysis), the pages' settings
// (display) and the framing of the pre-scan's level (run/tracked_frames.h).
// The layers below never see RunSettings.
#pragma once

#include "analysis/pitch_estimator.h"
#include "display/contour_page.h"
#include "run/frames/run_settings.h"

namespace vocalyse {

// The sizes of a run's estimator: the header's rate, the condition file's
// pitch range, window and LPC order, and the fixed voicing limit of 0.8, or
// the condition file's voiced threshold when the run asks for it.
EstimatorSizes estimator_sizes(const RunSettings& settings);

// The pages of a run: the data file's name, the rate, the frame's length,
// the pixels per frame, the pitch range and the recording's peak.
PageSettings page_settings(const RunSettings& settings);

// How the run frames the recording: the frame's and the window's length and
// the frames read before the first analysed one.
struct Framing {
  int frame_length = 0;   // samples
  int window_length = 0;  // samples
  int lead_frames = 0;
  bool operator==(const Framing&) const = default;
};
Framing framing(const RunSettings& settings);

}  // namespace vocalyse
