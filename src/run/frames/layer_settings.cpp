/*
 * Copies parts of one RunSettings into smaller records, keeping no state and checking nothing.
 * Each record holds the values as they stood at the call, so a change to the settings afterwards
 * does not reach it.
 */
#include "run/frames/layer_settings.h"

namespace vocalyse {

EstimatorSizes estimator_sizes(const RunSettings& settings) {
  EstimatorSizes sizes;
  sizes.sample_rate = settings.sample_rate;
  sizes.min_pitch = settings.conditions.min_pitch;
  sizes.max_pitch = settings.conditions.max_pitch;
  sizes.window_length = settings.conditions.window_length;
  sizes.lpc_order = settings.conditions.lpc_order;
  // The float threshold is widened to double, so 0.8f arrives as about 0.80000001.
  sizes.voicing_limit = settings.use_voiced_threshold
                            ? static_cast<double>(settings.conditions.voiced_threshold)
                            : voicing_limit;
  return sizes;
}

PageSettings page_settings(const RunSettings& settings) {
  PageSettings page;
  page.data_file_name = settings.data_file_name;
  page.sample_rate = settings.sample_rate;
  page.frame_length = settings.conditions.frame_length;
  page.pixels_per_frame = settings.conditions.pixels_per_frame;
  page.min_pitch = settings.conditions.min_pitch;
  page.max_pitch = settings.conditions.max_pitch;
  // Still 0 when the pre-scan has not yet set it.
  page.peak_amplitude = settings.peak_amplitude;
  return page;
}

Framing framing(const RunSettings& settings) {
  return {settings.conditions.frame_length, settings.conditions.window_length, settings.lead_frames};
}

}  // namespace vocalyse
