/*
 * Tests a figure's settings rule by rule and returns the message of the first one broken, so the
 * order of the tests decides which message is seen. Later tests lean on earlier ones: the sides
 * and the resolution are bounded before figure_pixels converts them, and the sample rate is known
 * to be positive before the recording's length is divided by it.
 */
#include "display/figure_settings.h"

#include <cmath>

namespace vocalyse {

std::string figure_settings_problem(const FigureSettings& s) {
  auto range = [](const char* what, long long low, long long high) {
    return std::string(what) + " must lie between " + std::to_string(low) + " and " +
           std::to_string(high);
  };
  if (s.width < figure_min_width || s.width > figure_max_size) {
    return range("the width", figure_min_width, figure_max_size);
  }
  if (s.height < figure_min_height || s.height > figure_max_size) {
    return range("the height", figure_min_height, figure_max_size);
  }
  if (s.dpi != 0 && (s.dpi < figure_min_dpi || s.dpi > figure_max_dpi)) {
    return range("the resolution", figure_min_dpi, figure_max_dpi);
  }
  // The size limit holds for the converted sides too: 960 units at 1200 dpi make 16000 pixels and
  // pass, at 2400 dpi 32000 and fail.
  if (figure_pixels(s.width, s.dpi) > figure_max_size || figure_pixels(s.height, s.dpi) > figure_max_size) {
    return "the PNG at this resolution must be at most " + std::to_string(figure_max_size) +
           " pixels wide and high";
  }
  // The negated comparison also turns away NaN, for which every ordered comparison is false;
  // isfinite is still needed against infinity.
  if (!(s.break_semitones >= 0) || !std::isfinite(s.break_semitones)) {
    return "the semitones of a break must be 0 or more";
  }
  // Both lists are tested whatever point_tier says. An interval of no length passes.
  for (const FigureTier& tier : s.tiers) {
    for (const FigureInterval& interval : tier.intervals) {
      if (!std::isfinite(interval.start_s) || !std::isfinite(interval.end_s) ||
          interval.end_s < interval.start_s) {
        return "an interval must end at or after its start";
      }
    }
    for (const FigurePoint& point : tier.points) {
      if (!std::isfinite(point.time_s)) return "a point's time must be a number";
    }
  }
  // The frequency is tested only when the line uses it, so other references may leave it at 0.
  if (s.reference == FigureReference::hertz && !(s.reference_hz > 0 && std::isfinite(s.reference_hz))) {
    return "the reference line's frequency must be above 0";
  }
  if (s.spectrogram && !(s.spectrogram_max_hz > 0 && std::isfinite(s.spectrogram_max_hz))) {
    return "the spectrogram's highest frequency must be above 0";
  }
  if (s.spectrogram && !(s.spectrogram_range_db > 0 && std::isfinite(s.spectrogram_range_db))) {
    return "the spectrogram's range must be above 0 dB";
  }
  if (s.sample_rate_hz <= 0) return "the sample rate must be above 0";
  if (s.sample_count < 0) return "the sample count must not be negative";
  if (s.peak_amplitude < 0 || s.peak_amplitude > 32768) return range("the peak amplitude", 0, 32768);
  if (s.min_pitch_hz <= 0 || s.max_pitch_hz <= s.min_pitch_hz) {
    return "the pitch range must be 0 < lowest < highest";
  }
  if (static_cast<double>(s.sample_count) / s.sample_rate_hz > figure_max_seconds) {
    return "the recording is too long";
  }
  if (!std::isfinite(s.from_s) || s.from_s < 0 || s.from_s > figure_max_seconds) {
    return "the start time must be 0 or more";
  }
  if (s.to_s.has_value() &&
      (!std::isfinite(*s.to_s) || *s.to_s > figure_max_seconds || !(*s.to_s - s.from_s >= 0.001))) {
    return "the end time must lie at least 1 ms after the start time";
  }
  return {};
}

int figure_pixels(int units, int dpi) {
  if (dpi <= 0) return units;
  // Multiplying as double avoids int overflow, and lround takes halves away from zero: 241 units
  // at 108 dpi are 361.5, giving 362.
  return static_cast<int>(std::lround(static_cast<double>(units) * dpi / 72.0));
}

}  // namespace vocalyse
