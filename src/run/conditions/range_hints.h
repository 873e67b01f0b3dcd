// Hints that the voice lies outside the pitch range searched, and how to
// reach it. A voice below the lowest pitch loses its voicing and leaves its
// voiced frames at the range's floor; one above the highest is cut at the
// ceiling (or found an octave low, which no output shows). RangeCrowding
// watches the voiced pitches of a tracked run and says when they crowd an
// end of the range; the automatic range says when the voice reaches the
// lowest or highest pitch the method serves.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/pitch_range.h"
#include "run/frames/frame_sink.h"

namespace vocalyse {

// A voiced pitch within this factor of an end of the range lies at it
// (half a semitone).
inline constexpr double range_end_factor = 1.03;
// The share of the voiced frames at one end that says the voice goes on
// beyond it, and the fewest voiced frames that say anything.
inline constexpr double crowded_share = 0.05;
inline constexpr int64_t fewest_crowding_frames = 20;

class RangeCrowding : public FrameSink {
 public:
  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override;
  void write_frame(const FrameResult& row) override;
  void flush() override {}
  void finish() override {}

  // The hint when the voiced pitches crowd an end (the lower one first);
  // empty when they do not. It names the range, the share at its end, and
  // the option that reaches beyond it within what the method serves at the
  // run's rate and window (or what to change when the range is already the
  // widest served).
  std::string hint() const;

 private:
  int min_hz_ = 0;
  int max_hz_ = 0;
  int32_t sample_rate_ = 0;
  int window_length_ = 0;
  PitchLimits served_;
  int64_t voiced_ = 0;
  int64_t at_low_ = 0;
  int64_t at_high_ = 0;
};

// The hint when a first pass's voice reaches an end of the widest range
// served, limits (its low_quantile_hz at most range_end_factor above the
// lowest, or its high_quantile_hz at most that below the highest), at
// sample_rate with a window of window_length samples; empty otherwise.
std::string served_range_hint(double low_quantile_hz, double high_quantile_hz, PitchLimits limits,
                              int32_t sample_rate, int window_length);

// What a first pass that found (almost) no voice says of a voice below the
// lowest pitch served, which it cannot find: how to serve lower.
std::string below_served_note(PitchLimits limits, int32_t sample_rate, int window_length);

}  // namespace vocalyse
