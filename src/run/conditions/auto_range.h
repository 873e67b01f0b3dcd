// The first pass of an automatic pitch range: the voiced pitches of a run
// analysed with the widest range served (analysis/pitch_range.h), from
// which auto_pitch_range chooses the range of the second pass.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/pitch_range.h"
#include "run/tables/pitch_distribution.h"
#include "run/frames/frame_sink.h"

namespace vocalyse {

class AutoRangePass : public FrameSink {
 public:
  // Fewer voiced frames than this (a tenth of a second at 10 ms frames) say
  // too little of the voice to choose its range.
  static constexpr int64_t fewest_voiced_frames = 10;

  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override {
    pitches_.clear();
    first_min_hz_ = settings.conditions.min_pitch;
    first_max_hz_ = settings.conditions.max_pitch;
    sample_rate_ = settings.sample_rate;
    window_length_ = settings.conditions.window_length;
  }
  void write_frame(const FrameResult& row) override {
    // In whole Hz, as the result file gives them, whatever chose them.
    if (row.analysed && row.voiced) pitches_.add(static_cast<double>(row.whole_pitch_hz()));
  }
  void flush() override {}
  void finish() override {}

  const PitchDistribution& pitches() const { return pitches_; }
  // The range of the pass (that of the conditions it began with).
  int first_min_hz() const { return first_min_hz_; }
  int first_max_hz() const { return first_max_hz_; }
  // The rate and the window the pass analysed with.
  int32_t sample_rate() const { return sample_rate_; }
  int window_length() const { return window_length_; }
  // The quantiles the range is chosen from (those of the pitches within
  // auto_range_octaves of their median); NaN without pitches.
  double low_quantile() const;
  double high_quantile() const;
  // The range from the pitches gathered (auto_pitch_range over those within
  // auto_range_octaves of their median), within limits; none with fewer
  // than fewest_voiced_frames voiced frames.
  std::optional<PitchRange> range(PitchLimits limits) const;

 private:
  PitchDistribution pitches_;
  int first_min_hz_ = 0;
  int first_max_hz_ = 0;
  int32_t sample_rate_ = 0;
  int window_length_ = 0;
};

}  // namespace vocalyse
