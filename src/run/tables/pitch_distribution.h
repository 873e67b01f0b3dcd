// The distribution of voiced pitches in bounded memory: counts in bins of a
// tenth of a hertz from 0 to pitch_ceiling_hz, with the exact sum, lowest
// and highest beside them.
//
// Its figures, and their fields, are those of the batch summary
// (run/batch/batch_summary.h) and of the interval tables (run/intervals/
// interval_statistics.h), which both keep their pitches here: the median
// (the mean of the two middle values for an even count), the mean, the
// sample standard deviations in Hz and in semitones (n - 1 in the
// denominator, 12 * log2(pitch / median)), the lowest and the highest.
// Whole-hertz pitches (the estimator's, sample_rate / lag rounded) are
// counted exactly: a whole number k lands in bin 10 k, whose value k / 10.0
// is k exactly.
//
// Pitches with decimals (a tracked or interpolated estimate) are counted in
// the bin nearest them: the median, the quantiles and both deviations are
// then read from values at most 0.05 Hz from the real ones (the median is
// written with one decimal, the deviations move by less than that); the
// mean, the lowest and the highest stay exact. A pitch at or above the
// ceiling counts in the last bin (none is: the highest the estimator serves
// is far below it), one below 0 in the first.
//
// The memory is fixed (the bins, 160 KB); clear() empties only the span of
// bins used since the last clear, so that a distribution per short interval
// costs what its pitches cost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vocalyse {

// The summary's figures of a set of voiced pitches.
struct PitchFigures {
  double median_hz = 0.0;
  double mean_hz = 0.0;
  double min_hz = 0.0;
  double max_hz = 0.0;
  std::optional<double> sd_hz;         // with two pitches or more
  std::optional<double> sd_semitones;  // with two pitches or more
};

class PitchDistribution {
 public:
  static constexpr int32_t bins_per_hz = 10;
  static constexpr int32_t pitch_ceiling_hz = 2048;
  static constexpr int32_t bin_count = bins_per_hz * pitch_ceiling_hz;

  PitchDistribution();

  void add(double pitch_hz);
  void clear();

  int64_t count() const { return count_; }
  // Of the values as added (exact).
  double sum() const { return sum_; }
  double lowest() const { return lowest_; }
  double highest() const { return highest_; }

  // The k-th smallest pitch from 0 (k below count()), as its bin's value.
  double value_at(int64_t k) const;
  // The q-quantile (0 <= q <= 1) by linear interpolation between the order
  // statistics at (count - 1) * q (R's and NumPy's default); NaN when empty.
  double quantile(double q) const;
  // The same over the pitches from low_hz to high_hz only (as their bins
  // hold them); NaN when none is there.
  double quantile(double q, double low_hz, double high_hz) const;
  // The summary's figures; none without pitches.
  std::optional<PitchFigures> figures() const;

 private:
  static double bin_value(int32_t bin) { return bin / static_cast<double>(bins_per_hz); }
  // The k-th smallest value of the bins first .. last.
  double value_at(int64_t k, int32_t first, int32_t last) const;
  double quantile_of_bins(double q, int32_t first, int32_t last) const;

  std::vector<int64_t> counts_;
  int32_t first_used_ = bin_count;  // the span of bins used since the last clear
  int32_t last_used_ = -1;
  int64_t count_ = 0;
  double sum_ = 0.0;
  double lowest_ = 0.0;
  double highest_ = 0.0;
};

// The six fields of the figures, each after a ',': pitch_median_hz,
// pitch_mean_hz, pitch_sd_hz, pitch_min_hz, pitch_max_hz,
// pitch_sd_semitones; all empty without figures, both deviations without
// two pitches. Hz with three decimals and the semitones with four; of whole
// pitches (pitch_decimals 0) the median with one and the lowest and highest
// with none.
void append_pitch_figures(std::string& line, const std::optional<PitchFigures>& figures,
                          int pitch_decimals);

}  // namespace vocalyse
