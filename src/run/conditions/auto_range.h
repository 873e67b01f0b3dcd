// The first pass of an automatic pitch range: the voiced pitches of a run
// analysed with the widest range served (analysis/pitch_range.h), from
// which auto_pitch_range chooses the range of the second pass.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/pitch_range.h"
#include "run/intervals/pitch_distribution.h"
#include "run/outputs/outputs.h"

namespace vocalyse {

class AutoRangePass : public FrameSink {
 public:
  // Fewer voiced frames than this (a tenth of a second at 10 ms frames) say
  // too little of the voice to choose its range.
  static constexpr int64_t fewest_voiced_frames = 10;

  void begin(const RunSettings& /*settings*/) override { pitches_.clear(); }
  void write_frame(const FrameResult& row) override {
    if (row.analysed && row.voiced) pitches_.add(static_cast<double>(row.pitch));
  }
  void flush() override {}
  void finish() override {}

  const PitchDistribution& pitches() const { return pitches_; }
  // The range from the pitches gathered (auto_pitch_range over those within
  // auto_range_octaves of their median), within limits; none with fewer
  // than fewest_voiced_frames voiced frames.
  std::optional<PitchRange> range(PitchLimits limits) const;

 private:
  PitchDistribution pitches_;
};

}  // namespace vocalyse
