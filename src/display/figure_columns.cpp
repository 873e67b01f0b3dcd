/*
 * Folds samples and frames into per-column extremes as they arrive, so nothing is stored per
 * sample or frame. The constructor fixes the layout, the column vectors and the range of samples
 * that count; add_samples and add_frame then merge into the column that covers each time.
 * add_frame also carries the previous frame's time, voicing and pitch from call to call, so frames
 * must come in time order. The two fit methods read the finished columns and change only the
 * layout, so they belong after the last frame. reference_hz works from separate totals, not from
 * the columns.
 */
#include "display/figure_columns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vocalyse {
namespace {

// The median's bins: a cent each from 1 Hz to about 16 kHz.
constexpr int cent_bins = 14 * 1200;

// dB re full scale of a root mean square amplitude: 0 dB for a full-scale
// sine (its RMS is 32768 / sqrt 2); a silent frame far below any axis.
double intensity_db(int amplitude) {
  // The logarithm of zero would be minus infinity; a finite floor keeps the column's minimum and
  // maximum usable. For scale, an amplitude of 2317 gives about -20 dB.
  if (amplitude <= 0) return -200.0;
  return 20.0 * std::log10(amplitude * std::sqrt(2.0) / 32768.0);
}

}  // namespace

FigureColumns::FigureColumns(const FigureSettings& settings)
    : layout_(settings),
      columns_(static_cast<size_t>(layout_.column_count())),
      max_joined_semitones_(settings.max_joined_semitones) {
  const double rate = settings.sample_rate_hz;
  // The range is half open: first_sample_ rounds up and end_sample_ is one past the last sample at
  // or before to_s. At 16000 Hz, 0.5 to 1.0 s of a longer recording gives 8000 to 16001. The
  // comparison is made in double first, so a very large to_s is never cast to an integer.
  first_sample_ = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(layout_.from_s() * rate)));
  const double last = std::floor(layout_.to_s() * rate);
  end_sample_ = last >= static_cast<double>(settings.sample_count)
                    ? settings.sample_count
                    : std::min(settings.sample_count, static_cast<int64_t>(last) + 1);
  // A stretch that holds no samples becomes an empty range instead of one that ends before it
  // starts.
  end_sample_ = std::max(end_sample_, first_sample_);
  // These two vectors stay empty unless their feature is on, and add_frame uses that emptiness as
  // its test.
  if (settings.reference == FigureReference::median) cents_.assign(cent_bins, 0);
  if (settings.intensity) intensity_.resize(columns_.size());
}

void FigureColumns::set_spectrogram(int rows, double row_step_hz, std::vector<float> levels) {
  spectrogram_rows_ = rows;
  spectrogram_row_step_hz_ = row_step_hz;
  spectrogram_levels_ = std::move(levels);
}

void FigureColumns::fit_intensity_axis() {
  if (!layout_.settings().intensity) return;
  double loudest = -std::numeric_limits<double>::infinity();
  for (const FigureIntensityColumn& column : intensity_) {
    if (column.any) loudest = std::max(loudest, static_cast<double>(column.max));
  }
  double top = 0;
  // A loudest frame of 3 dB gives a top of 10. With no frame seen, loudest is still minus infinity
  // and the top stays 0.
  if (std::isfinite(loudest) && loudest > 0) top = std::ceil(loudest / 10.0) * 10.0;
  layout_.set_intensity_top_db(top);
}

std::optional<double> FigureColumns::reference_hz() const {
  const FigureSettings& settings = layout_.settings();
  switch (settings.reference) {
    case FigureReference::none: return std::nullopt;
    case FigureReference::hertz: return settings.reference_hz;
    case FigureReference::mean:
      if (voiced_count_ == 0) return std::nullopt;
      return voiced_sum_ / static_cast<double>(voiced_count_);
    case FigureReference::median: {
      if (voiced_count_ == 0) return std::nullopt;
      // The middle frame's cent (the lower of the two middle ones).
      const int64_t middle = (voiced_count_ - 1) / 2;
      int64_t seen = 0;
      for (int bin = 0; bin < cent_bins; ++bin) {
        seen += cents_[static_cast<size_t>(bin)];
        if (seen > middle) return std::exp2((bin + 0.5) / 1200.0);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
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
    // Zero stands for "no voiced column yet" in low. Rounding outwards keeps every pitch inside:
    // 120.4 to 180.2 Hz becomes 120 to 181.
    low = low == 0 ? column_low : std::min(low, column_low);
    high = std::max(high, column_high);
  }
  if (low <= 0) return;
  const auto [fitted_low, fitted_high] = fitted_pitch_range(low, high);
  // When no layout comes back for the fitted range, the present axis is kept.
  if (std::optional<FigureLayout> fitted = layout_.with_pitch_range(fitted_low, fitted_high)) {
    layout_ = std::move(*fitted);
  }
}

// Capacities are counted rather than sizes, since they are what is allocated. The median's bins
// alone take 16800 x 4 = 67200 bytes.
size_t FigureColumns::memory_bytes() const {
  size_t intervals = 0;
  for (const FigureTier& tier : layout_.settings().tiers) {
    intervals += tier.name.capacity() + tier.intervals.capacity() * sizeof(FigureInterval) +
                 tier.points.capacity() * sizeof(FigurePoint);
    for (const FigureInterval& interval : tier.intervals) intervals += interval.label.capacity();
    for (const FigurePoint& point : tier.points) intervals += point.label.capacity();
  }
  return sizeof *this + columns_.capacity() * sizeof(FigureColumn) + intervals +
         spectrogram_levels_.capacity() * sizeof(float) + cents_.capacity() * sizeof(uint32_t) +
         intensity_.capacity() * sizeof(FigureIntensityColumn) +
         layout_.settings().title.capacity() +
         (layout_.time_ticks().capacity() + layout_.pitch_ticks().capacity()) * sizeof(double);
}

int FigureColumns::column_of_sample(int64_t index) const {
  const double seconds = static_cast<double>(index) / layout_.settings().sample_rate_hz;
  const double position = std::floor((seconds - layout_.from_s()) /
                                     (layout_.to_s() - layout_.from_s()) * layout_.column_count());
  // Written as a negation so that NaN goes to column 0 as well as negative positions. The cap at
  // 1e9 keeps the cast to int in range, and the last clamp puts a sample exactly at to_s in the
  // final column.
  if (!(position >= 0)) return 0;
  return std::min(static_cast<int>(std::min(position, 1e9)), layout_.column_count() - 1);
}

void FigureColumns::add_samples(int64_t first_sample_index, std::span<const int16_t> samples) {
  if (samples.empty()) return;
  const int64_t size = static_cast<int64_t>(samples.size());
  // Pieces wholly past the stretch or wholly before index 0 end here, so the sum below starts from
  // an index near the recording.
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
    // At least one sample is taken per round, so the loop always advances and the piece is never
    // empty, which minmax_element's results need before they are dereferenced. With 960 columns
    // over 2 s at 16000 Hz, column 0 takes samples 0 to 33 and column 1 takes 34 to 66.
    j = std::clamp(j, i + 1, stop);
    while (j > i + 1 && column_of_sample(j - 1) > column) --j;
    while (j < stop && column_of_sample(j) <= column) ++j;
    const auto piece = samples.subspan(static_cast<size_t>(i - first_sample_index),
                                       static_cast<size_t>(j - i));
    const auto [low, high] = std::minmax_element(piece.begin(), piece.end());
    FigureColumn& target = columns_[static_cast<size_t>(column)];
    // The first piece sets both limits; merging with the initial zeros would stretch samples of 50
    // to 80 down to 0.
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

void FigureColumns::add_frame(double time_s, bool analysed, bool voiced, double pitch_hz,
                              int amplitude) {
  // One infinite or NaN pitch would spoil the running sum for good, so only finite positive ones
  // are counted.
  if (voiced && analysed && pitch_hz > 0 && std::isfinite(pitch_hz)) {
    voiced_sum_ += pitch_hz;
    ++voiced_count_;
    if (!cents_.empty()) {
      const double cent = std::floor(1200.0 * std::log2(pitch_hz));
      // Pitches below 1 Hz count in the first bin and those above the range in the last, so the
      // bins always add up to voiced_count_.
      const int bin = static_cast<int>(std::clamp(cent, 0.0, static_cast<double>(cent_bins - 1)));
      ++cents_[static_cast<size_t>(bin)];
    }
  }
  if (std::isfinite(time_s)) {
    if (previous_time_.has_value() && time_s > *previous_time_) {
      const double step = time_s - *previous_time_;
      // Keeping the shortest step ignores skipped frames: times 0.015, 0.025 and 0.045 give 0.010.
      if (frame_step_s_ == 0 || step < frame_step_s_) frame_step_s_ = step;
    }
    previous_time_ = time_s;
  }
  const int column = layout_.column_of_time(time_s);
  // The intensity of every frame, analysed or too quiet to be.
  if (column >= 0 && amplitude >= 0 && !intensity_.empty()) {
    FigureIntensityColumn& target = intensity_[static_cast<size_t>(column)];
    const float db = static_cast<float>(intensity_db(amplitude));
    if (!target.any) {
      target.any = true;
      target.min = target.max = target.first = db;
    } else {
      target.min = std::min(target.min, db);
      target.max = std::max(target.max, db);
    }
    target.last = db;
  }
  // This exit comes after the intensity update, so a quiet frame still has its level kept while it
  // breaks the contour.
  if (column < 0 || !analysed) {
    previous_voiced_ = false;
    return;
  }
  FigureColumn& target = columns_[static_cast<size_t>(column)];
  if (voiced && pitch_hz > 0) {
    const float pitch = static_cast<float>(pitch_hz);
    // The distance is in semitones, 12 per doubling: 120 to 240 Hz is 12, a jump when the limit is
    // 7. previous_voiced_ is tested first because only then is previous_pitch_hz_ a valid divisor.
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
    // A frame marked voiced but with a pitch of zero or less also ends up here.
    target.unvoiced = true;
    previous_voiced_ = false;
  }
}

}  // namespace vocalyse
