// The pitch range the estimator can serve, and a range chosen for a voice.
//
// The estimator searches the lags trunc(rate / max_pitch + 0.5) ..
// trunc(rate / min_pitch + 0.5) (pitch_estimator.h). What bounds them:
// - the longest lag: the window's compensation covers lags up to
//   window_length - 1 only, and a period is found reliably only when the
//   window holds two of them: the longest lag is at most window_length / 2.
//   At 16 kHz a 40 ms window (640 samples) serves 50 Hz, 30 ms 67 Hz.
// - the shortest lag: the inverse filter predicts the signal lpc_order
//   samples ahead and the residual correlation's kernel reaches
//   lpc_order + 2 lags, so a period that short is whitened away with the
//   formants: the shortest lag is at least lpc_order + 3 (13 for order 10:
//   640 Hz at 8 kHz).
// - no voice is higher than highest_served_pitch_hz; it also keeps every
//   pitch within the batch summary's count per whole hertz.
// The condition file's own lines keep their 80 to 500 Hz.
#pragma once

#include <cstdint>

namespace vocalyse {

inline constexpr int periods_in_window = 2;
inline constexpr int highest_served_pitch_hz = 1000;

// Whole hertz; empty (lowest above highest) when the window is too short
// for any pitch.
struct PitchLimits {
  int lowest_hz = 0;
  int highest_hz = 0;
  bool empty() const { return lowest_hz > highest_hz; }
};

// The lowest min. pitch and the highest max. pitch served at sample_rate
// with a window of window_length samples and an LPC analysis of lpc_order.
PitchLimits served_pitch_limits(int32_t sample_rate, int window_length, int lpc_order);

struct PitchRange {
  int min_hz = 0;
  int max_hz = 0;
};

// The range for a voice from the voiced pitches of a first pass: from
// auto_range_low_factor times their auto_range_low_quantile (rounded down)
// to auto_range_high_factor times their auto_range_high_quantile (rounded
// up), clamped to the limits (which must not be empty) and at least 1 Hz
// wide; a quantile that is NaN (no pitches) leaves its limit. With the
// rule's figures: 0.75 x the 15th percentile to 1.5 x the 85th, a rule long
// used in the field.
//
// The quantiles are those of the pitches within auto_range_octaves of their
// median: with the widest range the estimator takes a formant's period for
// the pitch on many frames of a low voice (3 to 11 times its pitch, on 16 %
// of the voiced frames of espeak-ng en+m3 and 32 % of en-us+m1:
// scripts/measure-auto-range), so that the 85th percentile of all its
// pitches is an error and the rule would keep the whole range. The median
// stays the voice's while fewer than half the frames err.
inline constexpr double auto_range_low_quantile = 0.15;
inline constexpr double auto_range_high_quantile = 0.85;
inline constexpr double auto_range_low_factor = 0.75;
inline constexpr double auto_range_high_factor = 1.5;
inline constexpr double auto_range_octaves = 1.0;
PitchRange auto_pitch_range(double low_quantile_hz, double high_quantile_hz, PitchLimits limits);

}  // namespace vocalyse
