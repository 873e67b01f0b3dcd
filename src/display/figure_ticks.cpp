/*
 * Picks round tick positions for an axis and turns them into labels. Linear and semitone-label
 * ticks try steps from fine to coarse and keep the first that is sparse enough, while the
 * logarithmic series go from sparse to dense until one gives enough ticks. choose_pitch_ticks
 * selects among these by scale and falls back to the linear choice. tick_decimals finds the
 * precision that format_tick takes.
 */
#include "display/figure_ticks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace vocalyse {
namespace {

double power_of_ten(int exponent) {
  double value = 1.0;
  for (int i = 0; i < exponent; ++i) value *= 10.0;
  for (int i = 0; i > exponent; --i) value /= 10.0;
  return value;
}

// mantissa * 10^exponent, computed so that round values come out exact or
// nearly so (0.15, not 0.15000000000000002).
double scaled(double mantissa, int exponent) {
  // Dividing by a whole power of ten rounds only once: 3 / 10 gives 0.3, whereas 3 * 0.1 gives
  // 0.30000000000000004.
  return exponent >= 0 ? mantissa * power_of_ten(exponent) : mantissa / power_of_ten(-exponent);
}

}  // namespace

int tick_decimals(const std::vector<double>& values) {
  for (int decimals = 0; decimals < 6; ++decimals) {
    const double factor = power_of_ten(decimals);
    bool exact = true;
    for (double value : values) {
      const double shifted = value * factor;
      // The tolerance absorbs rounding noise. For 0, 0.25 and 0.5 the factors 1 and 10 leave
      // fractions, but 100 gives 0, 25 and 50, so the result is 2.
      if (std::fabs(shifted - std::round(shifted)) > 1e-6 * std::max(1.0, std::fabs(shifted))) {
        exact = false;
        break;
      }
    }
    if (exact) return decimals;
  }
  return 6;
}

std::vector<double> choose_ticks(double low, double high, int max_ticks) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) return {};
  // Zero is a multiple of every step, so with a limit of 0 a range containing it would keep the
  // search below running forever.
  max_ticks = std::max(max_ticks, 2);
  const double span = high - low;
  static constexpr double mantissas[] = {1.0, 2.0, 5.0};
  // Starts about three decades below the span, where steps are far too fine. For 0 to 3.7 and 10
  // ticks, 0.1 gives 38, 0.2 gives 19 and 0.5 gives 8, which is taken.
  for (int exponent = static_cast<int>(std::floor(std::log10(span))) - 3;; ++exponent) {
    for (double mantissa : mantissas) {
      const double step = scaled(mantissa, exponent);
      // Without slack a tick on the range's end could be lost: 0.3 / 0.1 comes out just under 3.
      const double slack = step * 1e-9;
      const double first = std::ceil((low - slack) / step);
      const double last = std::floor((high + slack) / step);
      if (last - first + 1 > max_ticks) continue;
      std::vector<double> ticks;
      // Each tick is computed from its own k, so rounding errors do not add up along the axis.
      for (double k = first; k <= last; k += 1) ticks.push_back(scaled(k * mantissa, exponent));
      return ticks;
    }
  }
}

std::vector<double> choose_pitch_ticks(double low_hz, double high_hz, PitchScale scale,
                                       int max_ticks) {
  if (scale == PitchScale::semitone_labels) return choose_semitone_ticks(low_hz, high_hz, max_ticks);
  if (scale == PitchScale::hertz || !(low_hz > 0)) return choose_ticks(low_hz, high_hz, max_ticks);
  if (!std::isfinite(high_hz) || !(high_hz > low_hz)) return {};
  static const std::vector<std::vector<double>> series = {
      {1, 2, 5},
      {1, 2, 3, 5},
      {1, 1.5, 2, 3, 4, 5, 7},
      {1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8},
  };
  const int first_exponent = static_cast<int>(std::floor(std::log10(low_hz)));
  const int last_exponent = static_cast<int>(std::floor(std::log10(high_hz)));
  for (const auto& mantissas : series) {
    std::vector<double> ticks;
    for (int exponent = first_exponent; exponent <= last_exponent; ++exponent) {
      for (double mantissa : mantissas) {
        const double value = scaled(mantissa, exponent);
        const double slack = value * 1e-9;
        if (value >= low_hz - slack && value <= high_hz + slack) ticks.push_back(value);
      }
    }
    // For 75 to 500 Hz, 1-2-5 gives only 100, 200 and 500; 1-2-3-5 adds 300 and is taken.
    // max_ticks limits only the fallback.
    if (ticks.size() >= 4) return ticks;
  }
  return choose_ticks(low_hz, high_hz, max_ticks);
}

double semitones_of(double hz) { return 12.0 * std::log2(hz / semitone_reference_hz); }

std::vector<double> choose_semitone_ticks(double low_hz, double high_hz, int max_ticks) {
  if (!(low_hz > 0) || !std::isfinite(high_hz) || !(high_hz > low_hz)) return {};
  max_ticks = std::max(max_ticks, 2);
  const double low = semitones_of(low_hz);
  const double high = semitones_of(high_hz);
  static constexpr int steps[] = {1, 2, 3, 6, 12, 24};
  std::vector<double> ticks;
  for (int step : steps) {
    const double first = std::ceil(low / step - 1e-9);
    const double last = std::floor(high / step + 1e-9);
    // The coarsest step is accepted whatever its count, so the search always settles on a step.
    // Two octaves up from the reference with 10 ticks allowed give 25, 13, then 9 ticks, so step 3
    // wins.
    if (last - first + 1 > max_ticks && step != steps[std::size(steps) - 1]) continue;
    for (double k = first; k <= last; k += 1) {
      ticks.push_back(semitone_reference_hz * std::exp2(k * step / 12.0));
    }
    break;
  }
  return ticks;
}

std::string format_tick(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 9);
  const double factor = power_of_ten(decimals);
  // A value that would round to zero loses its sign here: -0.04 with one decimal becomes "0.0".
  if (std::fabs(value) * factor < 0.5) value = 0.0;  // never "-0"
  char text[64];
  // to_chars adds no terminator, so the string ends at result.ptr; a number too long for the
  // buffer, such as 1e70, gives "?".
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "?";
  return std::string(text, result.ptr);
}

}  // namespace vocalyse
