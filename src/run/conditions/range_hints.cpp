/*
 * Words the hints that tell a user how to reach a voice outside the pitch range searched.
 * RangeCrowding gathers its counts as a frame sink: begin takes the range and clears the counts,
 * write_frame counts voiced pitches near each end, and hint judges the totals once the frames are
 * through. served_range_hint and below_served_note need no frames and work from limits passed in.
 * Both routes share lower_advice and higher_advice, which prefer a wider pitch option and turn to
 * the window or rate when the range is already the widest served.
 */
#include "run/conditions/range_hints.h"

#include <cmath>
#include <cstdio>

#include "analysis/frame_window.h"

namespace vocalyse {
namespace {

// Rounding to tenths first lets %g drop a needless zero: 26.67 gives "26.7" and 40.04 gives "40".
std::string ms_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::round(ms * 10.0) / 10.0);
  return text;
}

// A window that serves min_hz (two periods), in ms at sample_rate; 0 when
// no window the method takes is long enough.
double window_ms_for(double min_hz, int32_t sample_rate) {
  // Two samples are added beyond the periods, and the result is rounded up to whole ms so that the
  // advised window is not too short. For 50 Hz at 16000 Hz, two periods are 640 samples, 642 with
  // the margin, 40.125 ms, so 41.
  const double samples = std::ceil(periods_in_window * sample_rate / min_hz) + 2;
  if (samples > max_window_length) return 0.0;
  return std::ceil(1000.0 * samples / sample_rate);
}

// How to reach below the lowest pitch searched.
std::string lower_advice(int min_hz, PitchLimits served, int32_t sample_rate, int window_length) {
  const double wanted_hz = min_hz / std::sqrt(2.0);  // half an octave lower
  if (!served.empty() && served.lowest_hz < min_hz) {
    // Stays within the served limits: from 80 Hz the target is 56, but 60 when the window serves
    // no lower than 60.
    const int lower = std::max(served.lowest_hz, static_cast<int>(std::floor(wanted_hz)));
    return "a lower --min-pitch reaches it (down to " + std::to_string(served.lowest_hz) +
           " Hz with this window; --min-pitch " + std::to_string(lower) + ")";
  }
  // For a lowest pitch of 80 Hz at 16000 Hz, the target of 56.57 Hz needs 568 samples, or 35.5 ms,
  // so 36 ms is advised. The limit quoted is then worked out from the 576 samples which that
  // option gives, not from the target.
  const double ms = window_ms_for(wanted_hz, sample_rate);
  const std::string now = ms_text(1000.0 * window_length / sample_rate);
  if (ms > 0) {
    // What that window serves, as the run would count its samples.
    const int samples = static_cast<int>(std::trunc(sample_rate * ms / 1000.0 + 0.5));
    const PitchLimits longer = served_pitch_limits(sample_rate, samples, 0);
    return "a longer window reaches it: --window-ms " + ms_text(ms) + " (now " + now +
           " ms) serves " + std::to_string(longer.lowest_hz) + " Hz";
  }
  // Reached when window_ms_for returned 0, because the window needed has more samples than the
  // method takes at this rate.
  return "no window the method takes at " + std::to_string(sample_rate) +
         " Hz serves lower: --rate 16000 with a longer --window-ms does";
}

// How to reach above the highest pitch searched.
std::string higher_advice(int max_hz, PitchLimits served, int32_t sample_rate) {
  if (!served.empty() && served.highest_hz > max_hz) {
    // From 500 Hz half an octave up is 707.1, so 708 is advised, or the served highest if that is
    // lower.
    const int higher = std::min(served.highest_hz, static_cast<int>(std::ceil(max_hz * std::sqrt(2.0))));
    return "a higher --max-pitch reaches it (up to " + std::to_string(served.highest_hz) +
           " Hz at this rate; --max-pitch " + std::to_string(higher) + ")";
  }
  if (served.highest_hz < highest_served_pitch_hz && sample_rate < 16000) {
    return std::to_string(served.highest_hz) + " Hz is the highest the method serves at " +
           std::to_string(sample_rate) + " Hz: --rate 16000 serves up to " +
           std::to_string(highest_served_pitch_hz) + " Hz";
  }
  return std::to_string(served.highest_hz) + " Hz is the highest the method serves";
}

// The whole must not be zero; hint sees to that by returning early when there are few voiced
// frames.
std::string share_text(int64_t part, int64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

void RangeCrowding::begin(const RunSettings& settings) {
  min_hz_ = settings.conditions.min_pitch;
  max_hz_ = settings.conditions.max_pitch;
  sample_rate_ = settings.sample_rate;
  window_length_ = settings.conditions.window_length;
  served_ = served_pitch_limits(settings.sample_rate, settings.conditions.window_length,
                                settings.conditions.lpc_order);
  // Clearing the counts here lets one object watch several runs in turn.
  voiced_ = at_low_ = at_high_ = 0;
}

void RangeCrowding::write_frame(const FrameResult& row) {
  if (!row.analysed || !row.voiced) return;
  ++voiced_;
  // The margin is a ratio, so it is equally wide in pitch at both ends: a range of 80 to 500 Hz
  // counts pitches up to 82.4 and from about 485.4. In a very narrow range one frame can count at
  // both ends.
  if (row.pitch_hz <= min_hz_ * range_end_factor) ++at_low_;
  if (row.pitch_hz >= max_hz_ / range_end_factor) ++at_high_;
}

std::string RangeCrowding::hint() const {
  if (voiced_ < fewest_crowding_frames) return "";
  // With 300 voiced frames, 16 at an end crowd it and 14 do not.
  const auto crowded = [&](int64_t at) { return static_cast<double>(at) >= crowded_share * voiced_; };
  if (crowded(at_low_)) {
    return "Hint: " + share_text(at_low_, voiced_) + " of the voiced pitches lie at the lowest pitch searched (" +
           std::to_string(min_hz_) + " Hz): the voice goes lower; " +
           lower_advice(min_hz_, served_, sample_rate_, window_length_);
  }
  if (crowded(at_high_)) {
    return "Hint: " + share_text(at_high_, voiced_) + " of the voiced pitches lie at the highest pitch searched (" +
           std::to_string(max_hz_) + " Hz): the voice goes higher; " +
           higher_advice(max_hz_, served_, sample_rate_);
  }
  return "";
}

// The lowest served pitch is passed as the lowest searched, so lower_advice cannot offer a lower
// --min-pitch and speaks of the window or the rate.
std::string below_served_note(PitchLimits limits, int32_t sample_rate, int window_length) {
  return "a voice below " + std::to_string(limits.lowest_hz) + " Hz is not found with a " +
         ms_text(1000.0 * window_length / sample_rate) + " ms window: " +
         lower_advice(limits.lowest_hz, limits, sample_rate, window_length);
}

std::string served_range_hint(double low_quantile_hz, double high_quantile_hz, PitchLimits limits,
                              int32_t sample_rate, int window_length) {
  // Empty limits have no ends to compare the voice with.
  if (limits.empty()) return "";
  if (low_quantile_hz <= limits.lowest_hz * range_end_factor) {
    return "Hint: --auto-range: the voice lies at the lowest pitch served (" +
           std::to_string(limits.lowest_hz) + " Hz at " + std::to_string(sample_rate) + " Hz with a " +
           ms_text(1000.0 * window_length / sample_rate) + " ms window) and may go lower; " +
           lower_advice(limits.lowest_hz, limits, sample_rate, window_length);
  }
  // As at the low end, the limit itself is passed on, so higher_advice cannot offer a higher
  // --max-pitch.
  if (high_quantile_hz >= limits.highest_hz / range_end_factor) {
    return "Hint: --auto-range: the voice lies at the highest pitch served (" +
           std::to_string(limits.highest_hz) + " Hz) and may go higher; " +
           higher_advice(limits.highest_hz, limits, sample_rate);
  }
  return "";
}

}  // namespace vocalyse
