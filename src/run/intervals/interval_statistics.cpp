/*
 * Sorts the frames of a run into the intervals of each tier and reduces them to figures as they
 * come. Every tier has a cursor to its current interval and one set of running sums; when a frame
 * lies past the interval, the sums are stored in figures_ and cleared for the next. The cursor
 * only moves forward, so frames must come in increasing time. begin() resets everything, finish()
 * stores what is still open, and only then does append_lines() give complete lines.
 */
#include "run/intervals/interval_statistics.h"

#include <algorithm>
#include <cmath>

#include "run/tables/csv_field.h"

namespace vocalyse {
namespace {

constexpr int time_decimals = 6;
constexpr int semitone_decimals = 4;

}  // namespace

const char* const interval_heading =
    "tier,index,label,start_s,end_s,frames,voiced,pitch_median_hz,pitch_mean_hz,pitch_sd_hz,"
    "pitch_min_hz,pitch_max_hz,pitch_sd_semitones,slope_semitones_per_s\n";

// Updates the means and moments of a least-squares line without keeping the points. The co-moment
// multiplies the time's distance from the old mean by the value's distance from the new one, so
// the order of these lines matters. Points (0, 0) and (1, 2) give moments 1 and 0.5, hence slope
// 2.
void RunningLine::add(double time, double value) {
  ++count_;
  const double n = static_cast<double>(count_);
  const double time_step = time - mean_time_;
  mean_time_ += time_step / n;
  mean_value_ += (value - mean_value_) / n;
  co_moment_ += time_step * (value - mean_value_);
  time_moment_ += time_step * (time - mean_time_);
}

std::optional<double> RunningLine::slope() const {
  // One point, or points all at the same time, define no line; the field then stays empty.
  if (count_ < 2 || !(time_moment_ > 0.0)) return std::nullopt;
  return co_moment_ / time_moment_;
}

IntervalStatistics::IntervalStatistics(std::vector<TextGridTier> tiers, IntervalOptions options)
    : tiers_(std::move(tiers)), options_(options) {
  figures_.resize(tiers_.size());
  open_.resize(tiers_.size());
  for (size_t t = 0; t < tiers_.size(); ++t) {
    figures_[t].resize(tiers_[t].intervals.size());
    // One distribution per tier is enough, as a tier has only one interval open at a time.
    open_[t].pitches = std::make_unique<PitchDistribution>();
  }
}

void IntervalStatistics::begin(const RunSettings& /*settings*/) {
  pitch_decimals_ = 0;
  for (size_t t = 0; t < tiers_.size(); ++t) {
    for (IntervalFigures& figures : figures_[t]) figures = IntervalFigures();
    OpenTier& open = open_[t];
    open.next = 0;
    open.holding = false;
    open.frames = open.voiced = 0;
    open.pitches->clear();
    open.line.clear();
  }
}

void IntervalStatistics::write_frame(const FrameResult& row) {
  add_frame(row.time_s, row.analysed && row.voiced, row.pitch_hz, row.pitch_decimals);
}

void IntervalStatistics::add_frame(double time_s, bool voiced, double pitch_hz, int pitch_decimals) {
  for (size_t t = 0; t < tiers_.size(); ++t) {
    const std::vector<TextGridInterval>& intervals = tiers_[t].intervals;
    OpenTier& open = open_[t];
    // Past the intervals that end before this frame.
    while (open.next < intervals.size()) {
      const TextGridInterval& interval = intervals[open.next];
      const bool last = open.next + 1 == intervals.size();
      // An interval holds its start but not its end, except the tier's last, which holds both.
      // With 0 to 0.5 and 0.5 to 1, a frame at 0.5 or at 1 counts in the second.
      if (time_s < interval.end_s || (last && time_s <= interval.end_s)) break;
      close_interval(t);
    }
    // In a gap before the next interval the cursor waits, and the frame counts nowhere in this
    // tier.
    if (open.next >= intervals.size() || time_s < intervals[open.next].start_s) continue;
    open.holding = true;
    ++open.frames;
    if (!voiced) continue;
    ++open.voiced;
    // The largest count of decimals seen in any tier applies to all lines.
    pitch_decimals_ = std::max(pitch_decimals_, pitch_decimals);
    open.pitches->add(pitch_hz);
    // Semitones without a reference pitch: the reference would shift all values alike and leave
    // the slope unchanged. From 200 to 400 Hz is a rise of 12.
    if (pitch_hz > 0.0) open.line.add(time_s, 12.0 * std::log2(pitch_hz));
  }
}

// An interval that received no frame keeps the blank figures begin() gave it. The cursor advances
// either way, which is what ends the loop in add_frame().
void IntervalStatistics::close_interval(size_t t) {
  OpenTier& open = open_[t];
  if (open.holding) {
    IntervalFigures& figures = figures_[t][open.next];
    figures.frames = open.frames;
    figures.voiced = open.voiced;
    figures.pitch = open.pitches->figures();
    figures.slope_semitones_per_s = open.line.slope();
    open.holding = false;
    open.frames = open.voiced = 0;
    open.pitches->clear();
    open.line.clear();
  }
  ++open.next;
}

void IntervalStatistics::finish() {
  for (size_t t = 0; t < tiers_.size(); ++t) {
    // Holding frames implies that the cursor is on a valid interval, and closing clears the flag,
    // so a second call changes nothing.
    if (open_[t].holding) close_interval(t);
  }
}

bool IntervalStatistics::writes(size_t t, size_t i) const {
  // Unlabelled intervals are still measured; they are only left out of the lines.
  return options_.empty_labels || !is_empty_label(tiers_[t].intervals[i].label);
}

void IntervalStatistics::append_lines(std::string& text, const std::string* file_field,
                                      std::string_view line_end_fields) const {
  for (size_t t = 0; t < tiers_.size(); ++t) {
    const TextGridTier& tier = tiers_[t];
    for (size_t i = 0; i < tier.intervals.size(); ++i) {
      const TextGridInterval& interval = tier.intervals[i];
      if (!writes(t, i)) continue;
      const IntervalFigures& figures = figures_[t][i];
      if (file_field != nullptr) {
        append_csv_field(text, *file_field);
        text += ',';
      }
      append_csv_field(text, tier.name);
      text += ',';
      // The position in the tier, from 1, counting skipped intervals too, so numbers may have
      // gaps.
      append_integer(text, static_cast<int64_t>(i + 1));
      text += ',';
      append_csv_field(text, interval.label);
      text += ',';
      append_fixed(text, interval.start_s, time_decimals);
      text += ',';
      append_fixed(text, interval.end_s, time_decimals);
      text += ',';
      append_integer(text, figures.frames);
      text += ',';
      append_integer(text, figures.voiced);
      append_pitch_figures(text, figures.pitch, pitch_decimals_);
      text += ',';
      if (figures.slope_semitones_per_s) {
        append_fixed(text, *figures.slope_semitones_per_s, semitone_decimals);
      }
      // Either empty or starting with its own comma.
      text += line_end_fields;
      text += '\n';
    }
  }
}

}  // namespace vocalyse
