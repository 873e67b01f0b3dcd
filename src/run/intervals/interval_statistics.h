// Pitch per labelled interval of a TextGrid: the frames of a run gathered
// by the interval that holds each frame's time, one CSV line per interval.
//
//   tier,index,label,start_s,end_s,frames,voiced,pitch_median_hz,
//   pitch_mean_hz,pitch_sd_hz,pitch_min_hz,pitch_max_hz,pitch_sd_semitones,
//   slope_semitones_per_s
//
// - A frame belongs to the interval of each tier with start_s <= time_s <
//   end_s (the tier's last interval also holds a frame at its end); a frame
//   in none (before, after or between the intervals) counts nowhere.
// - tier: the tier's name; index: the interval's place in its tier from 1,
//   as Praat numbers it (unlabelled intervals counted); label as written;
//   start_s and end_s with six decimals.
// - frames: the frames of the interval; voiced: those the estimator judged
//   voiced; the pitch figures are over the voiced ones, as the batch summary
//   gives them (run/tables/pitch_distribution.h): empty without a voiced
//   frame, both deviations without two. The median has one decimal, the
//   lowest and highest none (for pitches with decimals, the tracker's:
//   three each), the
//   mean and the deviation in Hz three, the semitone deviation four.
// - slope_semitones_per_s: the least-squares line of 12 * log2(pitch) over
//   time_s through the voiced frames, four decimals; empty without two
//   voiced frames at different times.
// Lines come tier by tier in the order the tiers were given, each tier's in
// time order; intervals whose label is empty or blank are left out unless
// asked. LF line ends, '.' as the decimal point whatever the locale; a field
// with a comma, a quote or a line end is quoted as CSV quotes it.
//
// Memory: a PitchDistribution and a running line fit per tier (only one
// interval of a tier is open at a time: the frames come in time order) and a
// fixed record per interval; nothing is allocated per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run/tables/pitch_distribution.h"
#include "run/read/textgrid.h"
#include "run/frames/frame_sink.h"

namespace vocalyse {

extern const char* const interval_heading;

// The heading of --intervals, with the columns range_min_hz,range_max_hz of
// the pitch range the run used when an option set it.
std::string interval_table_heading(bool with_range);

struct IntervalOptions {
  bool empty_labels = false;  // also write the intervals without a label
};

// The least-squares line of values over times, added one point at a time
// (Welford's updates: no sums that cancel).
class RunningLine {
 public:
  void add(double time, double value);
  void clear() { *this = RunningLine(); }
  int64_t count() const { return count_; }
  // Value units per time unit; none without two points at different times.
  std::optional<double> slope() const;

 private:
  int64_t count_ = 0;
  double mean_time_ = 0.0;
  double mean_value_ = 0.0;
  double co_moment_ = 0.0;
  double time_moment_ = 0.0;
};

struct IntervalFigures {
  int64_t frames = 0;
  int64_t voiced = 0;
  std::optional<PitchFigures> pitch;
  std::optional<double> slope_semitones_per_s;
};

class IntervalStatistics : public FrameSink {
 public:
  IntervalStatistics(std::vector<TextGridTier> tiers, IntervalOptions options = {});

  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override;
  void write_frame(const FrameResult& row) override;
  void flush() override {}
  // Closes the intervals still open.
  void finish() override;

  // One frame: its time, whether it is voiced, its pitch and the decimals
  // it is given with (FrameResult::pitch_decimals; read when voiced). Times
  // must not decrease from one frame to the next.
  void add_frame(double time_s, bool voiced, double pitch_hz, int pitch_decimals = 0);

  const std::vector<TextGridTier>& tiers() const { return tiers_; }
  // The figures of interval i of tier t (complete after finish()).
  const IntervalFigures& figures(size_t t, size_t i) const { return figures_[t][i]; }
  // Whether interval i of tier t has a line in the table (its label is not
  // empty, or empty labels were asked for).
  bool writes(size_t t, size_t i) const;

  // The lines of the intervals written (without the heading), each preceded
  // by file_field and a comma when given (a corpus's table), each ended by
  // line_end_fields (",95,310": fields after the table's own).
  void append_lines(std::string& text, const std::string* file_field = nullptr,
                    std::string_view line_end_fields = {}) const;

 private:
  struct OpenTier {
    size_t next = 0;       // the interval a frame at or after the last one may fall in
    bool holding = false;  // frames have been added to interval `next`
    int64_t frames = 0;
    int64_t voiced = 0;
    std::unique_ptr<PitchDistribution> pitches;
    RunningLine line;
  };

  void close_interval(size_t t);

  std::vector<TextGridTier> tiers_;
  IntervalOptions options_;
  // The most decimals of a voiced pitch added since begin(): 0 while they are
  // whole Hz.
  int pitch_decimals_ = 0;
  std::vector<std::vector<IntervalFigures>> figures_;
  std::vector<OpenTier> open_;
};

}  // namespace vocalyse
