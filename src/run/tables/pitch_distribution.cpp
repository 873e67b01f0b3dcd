/*
 * Counts pitches in bins and reads ranks, quantiles and summary figures back from the counts,
 * without storing the pitches themselves. Adding a pitch also widens the span of used bins, which
 * bounds the later walks over the counts and the clearing. Quantiles and the median go through one
 * rank lookup; the mean and the extremes come from running values kept beside the bins. The
 * figures are then written as CSV fields in a fixed column order.
 */
#include "run/tables/pitch_distribution.h"

#include <algorithm>
#include <cmath>

#include "run/tables/csv_field.h"

namespace vocalyse {

PitchDistribution::PitchDistribution() : counts_(static_cast<size_t>(bin_count), 0) {}

void PitchDistribution::add(double pitch_hz) {
  // 220.37 Hz scales to 2203.7 and lands in bin 2204, read back as 220.4. The limits are applied
  // while the value is still a double, since casting one out of range to int32_t is undefined.
  const double scaled = std::nearbyint(pitch_hz * bins_per_hz);
  // NaN and values beyond the bins go to the nearer end.
  const auto bin = static_cast<int32_t>(
      scaled >= bin_count - 1 ? bin_count - 1 : (scaled > 0.0 ? scaled : 0.0));
  ++counts_[static_cast<size_t>(bin)];
  first_used_ = std::min(first_used_, bin);
  last_used_ = std::max(last_used_, bin);
  // The first pitch sets both extremes; compared with the initial 0.0, the lowest would stay at 0.
  if (count_ == 0) {
    lowest_ = highest_ = pitch_hz;
  } else {
    lowest_ = std::min(lowest_, pitch_hz);
    highest_ = std::max(highest_, pitch_hz);
  }
  ++count_;
  sum_ += pitch_hz;
}

void PitchDistribution::clear() {
  // Bins outside the span are already zero. An empty distribution has its first bin above its
  // last, so there is nothing to fill.
  if (last_used_ >= first_used_) {
    std::fill(counts_.begin() + first_used_, counts_.begin() + last_used_ + 1, 0);
  }
  first_used_ = bin_count;
  last_used_ = -1;
  count_ = 0;
  sum_ = lowest_ = highest_ = 0.0;
}

double PitchDistribution::value_at(int64_t k) const { return value_at(k, first_used_, last_used_); }

double PitchDistribution::value_at(int64_t k, int32_t first, int32_t last) const {
  int64_t seen = 0;
  for (int32_t bin = first; bin <= last; ++bin) {
    seen += counts_[static_cast<size_t>(bin)];
    // With counts 2 and 1 in two bins, k = 0 and 1 give the first bin and k = 2 the second.
    if (seen > k) return bin_value(bin);
  }
  return bin_value(std::max(last, 0));
}

double PitchDistribution::quantile_of_bins(double q, int32_t first, int32_t last) const {
  int64_t count = 0;
  for (int32_t bin = first; bin <= last; ++bin) count += counts_[static_cast<size_t>(bin)];
  if (count == 0) return NAN;
  // For 100, 110, 120 and 130 Hz and q = 0.25 the position is 0.75, which gives 100 + 0.75 * 10 =
  // 107.5.
  const double position = static_cast<double>(count - 1) * std::clamp(q, 0.0, 1.0);
  const auto below = static_cast<int64_t>(std::floor(position));
  const double lower = value_at(below, first, last);
  // At q = 1, or with a single pitch, no higher rank is left to interpolate towards.
  if (below + 1 >= count) return lower;
  return lower + (position - static_cast<double>(below)) * (value_at(below + 1, first, last) - lower);
}

double PitchDistribution::quantile(double q) const {
  if (count_ == 0) return NAN;
  return quantile_of_bins(q, first_used_, last_used_);
}

double PitchDistribution::quantile(double q, double low_hz, double high_hz) const {
  // Written as a negation so that a NaN limit is refused too.
  if (count_ == 0 || !(low_hz <= high_hz)) return NAN;
  // The bins whose values lie within low_hz .. high_hz.
  const double first = std::max(std::ceil(low_hz * bins_per_hz), static_cast<double>(first_used_));
  // Cut to the used span as doubles, so that very large or infinite limits never reach the casts
  // below.
  const double last = std::min(std::floor(high_hz * bins_per_hz), static_cast<double>(last_used_));
  if (!(first <= last)) return NAN;
  return quantile_of_bins(q, static_cast<int32_t>(first), static_cast<int32_t>(last));
}

std::optional<PitchFigures> PitchDistribution::figures() const {
  if (count_ == 0) return std::nullopt;
  PitchFigures figures;
  // Ranks count from 0: five pitches take rank 2, four the mean of ranks 1 and 2.
  figures.median_hz = count_ % 2 == 1 ? value_at(count_ / 2)
                                      : (value_at(count_ / 2 - 1) + value_at(count_ / 2)) / 2.0;
  figures.mean_hz = sum_ / static_cast<double>(count_);
  figures.min_hz = lowest_;
  figures.max_hz = highest_;
  // One pitch leaves both deviations unset, as n - 1 would be 0.
  if (count_ < 2) return figures;

  // Both deviations in two passes over the bins, from the exact mean, as the
  // summary sums them.
  const double mean = figures.mean_hz;
  const double median = figures.median_hz;
  double squares_hz = 0.0;
  double semitone_sum = 0.0;
  for (int32_t bin = first_used_; bin <= last_used_; ++bin) {
    const auto count = static_cast<double>(counts_[static_cast<size_t>(bin)]);
    if (count == 0.0) continue;
    const double pitch = bin_value(bin);
    squares_hz += count * (pitch - mean) * (pitch - mean);
    // Bin 0 stands for 0 Hz, whose logarithm is minus infinity, so it stays out of both semitone
    // sums.
    if (bin > 0) semitone_sum += count * 12.0 * std::log2(pitch / median);
  }
  const double semitone_mean = semitone_sum / static_cast<double>(count_);
  double squares_semitones = 0.0;
  // A second pass, because the semitone mean is known only after the first.
  for (int32_t bin = std::max(first_used_, 1); bin <= last_used_; ++bin) {
    const auto count = static_cast<double>(counts_[static_cast<size_t>(bin)]);
    if (count == 0.0) continue;
    const double semitones = 12.0 * std::log2(bin_value(bin) / median) - semitone_mean;
    squares_semitones += count * semitones * semitones;
  }
  figures.sd_hz = std::sqrt(squares_hz / static_cast<double>(count_ - 1));
  figures.sd_semitones = std::sqrt(squares_semitones / static_cast<double>(count_ - 1));
  return figures;
}

void append_pitch_figures(std::string& line, const std::optional<PitchFigures>& figures,
                          int pitch_decimals) {
  constexpr int hertz_decimals = 3;
  constexpr int semitone_decimals = 4;
  if (!figures) {
    // Six commas, as many as the full row writes, keep the columns after these in place.
    line += ",,,,,,";
    return;
  }
  // Whole pitches have a median in halves of a hertz.
  const bool whole_hertz = pitch_decimals == 0;
  line += ',';
  append_fixed(line, figures->median_hz, whole_hertz ? 1 : hertz_decimals);
  line += ',';
  append_fixed(line, figures->mean_hz, hertz_decimals);
  line += ',';
  // The comma is already written, so a missing deviation leaves an empty field.
  if (figures->sd_hz) append_fixed(line, *figures->sd_hz, hertz_decimals);
  line += ',';
  append_fixed(line, figures->min_hz, whole_hertz ? 0 : hertz_decimals);
  line += ',';
  append_fixed(line, figures->max_hz, whole_hertz ? 0 : hertz_decimals);
  line += ',';
  if (figures->sd_semitones) append_fixed(line, *figures->sd_semitones, semitone_decimals);
}

}  // namespace vocalyse
