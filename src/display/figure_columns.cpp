/*
 * Folds audio samples and pitch frames into running extremes and flags per plot column, so the
 * column storage follows the plot's width and not the recording's length. The layout is settled
 * first and fixes both the column count and the range of samples that count. Samples and frames
 * then arrive independently: samples in any order, frames in time order, because each frame is
 * compared with the one before it. Fitting the pitch axis reads what the frames left behind, so it
 * belongs after the last of them.
 */
#include "display/figure_columns.h"

#include <algorithm>
#include <cmath>

namespace vocalyse {

FigureColumns::FigureColumns(const FigureSettings& settings)
    : layout_(settings),
      columns_(static_cast<size_t>(layout_.column_count())),
      max_joined_semitones_(settings.max_joined_semitones) {
  const double rate = settings.sample_rate_hz;
  first_sample_ = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(layout_.from_s() * rate)));
  const double last = std::floor(layout_.to_s() * rate);
  // Compared as doubles before the cast, so a far end time cannot overflow the integer. The end is
  // exclusive, hence the + 1: at 8000 Hz with to_s = 1.0, sample 8000 is still inside and the end
  // is 8001.
  end_sample_ = last >= static_cast<double>(settings.sample_count)
                    ? settings.sample_count
                    : std::min(settings.sample_count, static_cast<int64_t>(last) + 1);
  // A start past the recording's end gives an empty range instead of a reversed one.
  end_sample_ = std::max(end_sample_, first_sample_);
}

void FigureColumns::fit_pitch_axis() {
  if (!layout_.settings().fit_pitch) return;
  int low = 0;
  int high = 0;
  for (const FigureColumn& column : columns_) {
    if (!column.has_voiced) continue;
    // The columns keep decimal pitches (a tracked run's): the axis takes
    // whole Hz around them.
    const int column_low = static_cast<int>(std::floor(column.pitch_min));
    const int column_high = static_cast<int>(std::ceil(column.pitch_max));
    low = low == 0 ? column_low : std::min(low, column_low);
    high = std::max(high, column_high);
  }
  // Zero still means that no voiced column was found.
  if (low <= 0) return;
  // For example, pitches from 118.4 to 242.7 Hz give 118 and 243, a span of 125 and so steps of
  // 20: the axis runs from 100 to 260.
  const auto [fitted_low, fitted_high] = fitted_pitch_range(low, high);
  // The layout refuses a range that would move the plot's left edge or change its column count,
  // since the columns already filled would no longer match; the old axis then stays.
  if (std::optional<FigureLayout> fitted = layout_.with_pitch_range(fitted_low, fitted_high)) {
    layout_ = std::move(*fitted);
  }
}

size_t FigureColumns::memory_bytes() const {
  size_t intervals = layout_.settings().intervals.capacity() * sizeof(FigureInterval);
  for (const FigureInterval& interval : layout_.settings().intervals) intervals += interval.label.capacity();
  return sizeof *this + columns_.capacity() * sizeof(FigureColumn) + intervals +
         layout_.settings().title.capacity() +
         (layout_.time_ticks().capacity() + layout_.pitch_ticks().capacity()) * sizeof(double);
}

int FigureColumns::column_of_sample(int64_t index) const {
  const double seconds = static_cast<double>(index) / layout_.settings().sample_rate_hz;
  const double position = std::floor((seconds - layout_.from_s()) /
                                     (layout_.to_s() - layout_.from_s()) * layout_.column_count());
  if (!(position >= 0)) return 0;
  // Capped before the cast, as a double beyond int's range has no defined conversion. A sample
  // exactly at to_s lands one past the end and is put in the last column.
  return std::min(static_cast<int>(std::min(position, 1e9)), layout_.column_count() - 1);
}

void FigureColumns::add_samples(int64_t first_sample_index, std::span<const int16_t> samples) {
  if (samples.empty()) return;
  const int64_t size = static_cast<int64_t>(samples.size());
  // Also bounds the index, so that adding the size below cannot overflow.
  if (first_sample_index > end_sample_ || first_sample_index < -size) return;
  const int64_t begin = std::max(first_sample_index, first_sample_);
  const int64_t stop = std::min(first_sample_index + size, end_sample_);
  const double rate = layout_.settings().sample_rate_hz;
  const double column_seconds = (layout_.to_s() - layout_.from_s()) / layout_.column_count();
  int64_t i = begin;
  while (i < stop) {
    const int column = column_of_sample(i);
    // The first sample of the next column: estimated, then made exact with
    // the same arithmetic as column_of_sample (which never decreases).
    const double boundary = std::ceil((layout_.from_s() + (column + 1) * column_seconds) * rate);
    int64_t j = boundary >= static_cast<double>(stop) ? stop : static_cast<int64_t>(boundary);
    // At least one sample is taken per round, so the loop always advances.
    j = std::clamp(j, i + 1, stop);
    while (j > i + 1 && column_of_sample(j - 1) > column) --j;
    while (j < stop && column_of_sample(j) <= column) ++j;
    const auto piece = samples.subspan(static_cast<size_t>(i - first_sample_index),
                                       static_cast<size_t>(j - i));
    const auto [low, high] = std::minmax_element(piece.begin(), piece.end());
    FigureColumn& target = columns_[static_cast<size_t>(column)];
    // The first piece sets the extremes outright: merged with the initial zeros, samples of 5 to 9
    // would read as 0 to 9.
    if (!target.has_samples) {
      target.has_samples = true;
      target.wave_min = *low;
      target.wave_max = *high;
    } else {
      target.wave_min = std::min(target.wave_min, *low);
      target.wave_max = std::max(target.wave_max, *high);
    }
    i = j;
  }
}

void FigureColumns::add_frame(double time_s, bool analysed, bool voiced, double pitch_hz) {
  if (std::isfinite(time_s)) {
    // Measured before the column test, so frames outside the plotted time count towards the step
    // too.
    if (previous_time_.has_value() && time_s > *previous_time_) {
      const double step = time_s - *previous_time_;
      if (frame_step_s_ == 0 || step < frame_step_s_) frame_step_s_ = step;
    }
    previous_time_ = time_s;
  }
  const int column = layout_.column_of_time(time_s);
  if (column < 0 || !analysed) {
    previous_voiced_ = false;
    return;
  }
  FigureColumn& target = columns_[static_cast<size_t>(column)];
  if (voiced && pitch_hz > 0) {
    const float pitch = static_cast<float>(pitch_hz);
    // Twelve semitones make an octave: 200 to 400 Hz is 12, a break under a limit of 6.
    // previous_voiced_ is tested first, which ensures a positive previous pitch to divide by.
    const bool jump = max_joined_semitones_ > 0 && previous_voiced_ &&
                      std::fabs(12.0 * std::log2(pitch_hz / previous_pitch_hz_)) > max_joined_semitones_;
    if (!target.has_voiced) {
      target.has_voiced = true;
      target.first_joined = previous_voiced_ && !jump;
      target.pitch_min = target.pitch_max = target.pitch_first = pitch;
    } else {
      target.pitch_min = std::min(target.pitch_min, pitch);
      target.pitch_max = std::max(target.pitch_max, pitch);
    }
    target.pitch_last = pitch;
    previous_voiced_ = true;
    previous_pitch_hz_ = pitch_hz;
  } else {
    // A frame flagged voiced but without a positive pitch ends up here too.
    target.unvoiced = true;
    previous_voiced_ = false;
  }
}

}  // namespace vocalyse
