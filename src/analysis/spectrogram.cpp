/*
 * Turns windowed samples into rows of decibel levels, and a stream of 16-bit samples into a
 * picture of such rows. SpectrumAnalyser works out the window, the transform plan and the per-row
 * corrections once, then reuses its buffers for each window. SpectrogramColumns keeps a ring one
 * window long; add_samples fills it and runs analyse_window as soon as the next window's last
 * sample is in. The powers of a column's windows gather in one sum, which becomes levels after the
 * column's last window. Samples must therefore come in ascending order, and finish has to run
 * before the levels are read.
 */
#include "analysis/spectrogram.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vocalyse {
namespace {

// The level of a window without energy: below any picture's range.
constexpr float silent_db = -200.0f;

kiss_fftr_cfg plan_of(void* plan) { return static_cast<kiss_fftr_cfg>(plan); }

}  // namespace

SpectrumAnalyser::SpectrumAnalyser(const SpectrogramSettings& settings) {
  const double rate = settings.sample_rate_hz;
  // The negated comparisons reject NaN as well as zero and negative values.
  if (!(rate > 0) || !(settings.window_s > 0) || !(settings.max_hz > 0) ||
      !std::isfinite(settings.window_s) || !std::isfinite(settings.max_hz)) {
    throw std::invalid_argument("spectrogram: the rate, the window and the highest frequency must be above 0");
  }
  // The Gaussian window is twice its effective length, an odd number of
  // samples with the centre in the middle.
  const double length = std::min(2.0 * settings.window_s * rate, 1e6);
  // At 16000 Hz and 0.005 s the length is 160, so half is 80, the window 161 samples, the
  // transform 512 points and a bin 31.25 Hz.
  const int half = static_cast<int>(std::floor(length / 2));
  if (half < 1) throw std::invalid_argument("spectrogram: the window is shorter than two samples");
  const int count = 2 * half + 1;
  window_.resize(static_cast<size_t>(count));
  const double edge = std::exp(-12.0);
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    // Dividing by half + 1 puts the curve's zero one sample beyond each end, so the end samples
    // keep a weight above 0.
    const double x = (i - half) / (half + 1.0);
    window_[static_cast<size_t>(i)] = static_cast<float>((std::exp(-12.0 * x * x) - edge) / (1.0 - edge));
    sum += window_[static_cast<size_t>(i)];
  }
  // Twice the window's length at least, so that the bins are finer than
  // the window's own resolution and the picture is smooth.
  fft_size_ = 2;
  while (fft_size_ < 2 * count) fft_size_ *= 2;
  bin_hz_ = rate / fft_size_;
  // The minimum is taken before the cast, so a huge max_hz cannot overflow the int.
  rows_ = static_cast<int>(std::min(std::floor(settings.max_hz / bin_hz_), fft_size_ / 2.0)) + 1;
  // A full-scale sine in the middle of a bin: |X| = 32768 * sum / 2, 0 dB.
  level_offset_db_ = 20.0 * std::log10(32768.0 * sum / 2.0);
  emphasis_db_.resize(static_cast<size_t>(rows_));
  for (int r = 0; r < rows_; ++r) {
    // Row 0 lies at 0 Hz, where the logarithm is not finite, so half a bin stands in: 15.625 Hz is
    // -6 octaves, or -36 dB at 6 dB an octave.
    const double hz = std::max(row_hz(r), bin_hz_ / 2);
    emphasis_db_[static_cast<size_t>(r)] =
        static_cast<float>(settings.preemphasis_db_per_octave * std::log2(hz / 1000.0));
  }
  plan_ = kiss_fftr_alloc(fft_size_, 0, nullptr, nullptr);
  if (plan_ == nullptr) throw std::bad_alloc();
  input_.assign(static_cast<size_t>(fft_size_), 0.0f);
  output_.assign(static_cast<size_t>(fft_size_ + 2), 0.0f);
}

SpectrumAnalyser::~SpectrumAnalyser() { kiss_fftr_free(plan_of(plan_)); }

// Adds to power without clearing it, so the caller zeroes it before a new sum; samples missing at
// the end count as 0.
void SpectrumAnalyser::add_power(std::span<const float> samples, std::span<double> power) {
  const size_t count = window_.size();
  for (size_t i = 0; i < count; ++i) input_[i] = i < samples.size() ? samples[i] * window_[i] : 0.0f;
  std::fill(input_.begin() + static_cast<std::ptrdiff_t>(count), input_.end(), 0.0f);
  kiss_fftr(plan_of(plan_), input_.data(), reinterpret_cast<kiss_fft_cpx*>(output_.data()));
  const size_t rows = std::min(power.size(), static_cast<size_t>(rows_));
  for (size_t r = 0; r < rows; ++r) {
    const double re = output_[2 * r];
    const double im = output_[2 * r + 1];
    power[r] += re * re + im * im;
  }
}

// Silence returns before the emphasis is added, so it reads the same in each row.
float SpectrumAnalyser::level_of(double power, int row) const {
  if (!(power > 0)) return silent_db;
  return static_cast<float>(10.0 * std::log10(power) - level_offset_db_) + emphasis_db_[static_cast<size_t>(row)];
}

void SpectrumAnalyser::analyse(std::span<const float> samples, std::span<float> levels) {
  std::vector<double>& power = power_scratch_;
  power.assign(static_cast<size_t>(rows_), 0.0);
  add_power(samples, power);
  const size_t rows = std::min(levels.size(), static_cast<size_t>(rows_));
  for (size_t r = 0; r < rows; ++r) levels[r] = level_of(power[r], static_cast<int>(r));
}

// The initialisers size the buffers from analyser_ and columns_, so those members must stay
// declared ahead of them.
SpectrogramColumns::SpectrogramColumns(const SpectrogramSettings& settings, double from_s, double to_s,
                                       int columns, int64_t sample_count)
    : analyser_(settings),
      from_s_(from_s),
      to_s_(to_s),
      columns_(std::max(columns, 0)),
      sample_count_(std::max<int64_t>(sample_count, 0)),
      rate_(settings.sample_rate_hz),
      half_(analyser_.window_samples() / 2),
      history_(static_cast<size_t>(analyser_.window_samples()), 0),
      scratch_(static_cast<size_t>(analyser_.window_samples()), 0.0f),
      power_(static_cast<size_t>(analyser_.rows()), 0.0),
      levels_(static_cast<size_t>(columns_) * static_cast<size_t>(analyser_.rows()),
              std::numeric_limits<float>::quiet_NaN()) {
  // As many windows as the column holds end to end, 1 to 8.
  const double column_samples = columns_ > 0 ? (to_s_ - from_s_) / columns_ * rate_ : 0.0;
  // With a 161-sample window, a column of 800 samples gets 4 windows, one of 1600 gets 8 (9 before
  // the clamp), and one of 100 still gets 1.
  per_column_ = static_cast<int>(std::clamp(std::floor(column_samples / analyser_.window_samples()), 1.0, 8.0));
  windows_ = static_cast<int64_t>(columns_) * per_column_;
}

// Divides by windows_, so callers first check that a window is left. The cap keeps the rounding
// within int64_t.
int64_t SpectrogramColumns::centre_of(int64_t window) const {
  const double step = (to_s_ - from_s_) / static_cast<double>(windows_);
  const double t = from_s_ + (static_cast<double>(window) + 0.5) * step;
  return static_cast<int64_t>(std::llround(std::min(t * rate_, 9e18)));
}

void SpectrogramColumns::analyse_window(int64_t window) {
  const int64_t centre = centre_of(window);
  // A window whose middle lies outside the recording adds nothing.
  if (centre >= 0 && centre < sample_count_) {
    const int64_t size = static_cast<int64_t>(history_.size());
    for (int64_t j = 0; j < size; ++j) {
      const int64_t k = centre - half_ + j;
      // The ring holds the last size samples, each at its index modulo size; whatever lies outside
      // it or the recording reads as 0.
      const bool held = k >= 0 && k < sample_count_ && k < history_end_ && k >= history_end_ - size;
      scratch_[static_cast<size_t>(j)] = held ? history_[static_cast<size_t>(k % size)] : 0.0f;
    }
    analyser_.add_power(scratch_, power_);
    // Counts just the windows that added power, so a column partly outside the recording is
    // averaged over its inside part.
    ++column_windows_;
  }
  if ((window + 1) % per_column_ != 0) return;
  // The column's last window: its levels from the mean power (none: NaN).
  const int column = static_cast<int>(window / per_column_);
  if (column_windows_ > 0) {
    float* levels = levels_.data() + static_cast<size_t>(column) * static_cast<size_t>(rows());
    for (int r = 0; r < rows(); ++r) {
      // The mean is taken over powers, before the logarithm; averaging decibels would give a
      // different level.
      levels[r] = analyser_.level_of(power_[static_cast<size_t>(r)] / column_windows_, r);
    }
  }
  std::fill(power_.begin(), power_.end(), 0.0);
  column_windows_ = 0;
}

void SpectrogramColumns::add_samples(int64_t first_sample_index, std::span<const int16_t> samples) {
  if (next_window_ >= windows_) return;
  const int64_t size = static_cast<int64_t>(history_.size());
  const int64_t end = first_sample_index + static_cast<int64_t>(samples.size());
  if (end <= history_end_) return;
  // A gap before the piece is silence.
  if (first_sample_index > history_end_) {
    // A gap longer than the ring needs one ring of zeros: with size 161, a jump from 1000 to 5000
    // moves history_end_ to 4839 and writes 161 zeros.
    const int64_t zeros = std::min(first_sample_index - history_end_, size);
    history_end_ = first_sample_index - zeros;
    for (int64_t i = 0; i < zeros; ++i) {
      history_[static_cast<size_t>(history_end_ % size)] = 0;
      ++history_end_;
    }
  }
  int64_t ready = centre_of(next_window_) + half_ + 1;  // the history that completes its window
  // Starting at history_end_ skips the samples a piece repeats.
  for (int64_t i = history_end_; i < end; ++i) {
    history_[static_cast<size_t>(i % size)] = samples[static_cast<size_t>(i - first_sample_index)];
    history_end_ = i + 1;
    // Runs before the next sample overwrites the oldest one this window needs. Several windows can
    // fall due at one sample when their centres round to the same index, hence the loop.
    while (history_end_ >= ready) {
      analyse_window(next_window_);
      if (++next_window_ >= windows_) return;
      ready = centre_of(next_window_) + half_ + 1;
    }
  }
}

// Samples that never came read as 0 here. A second call does nothing, as next_window_ has reached
// windows_.
void SpectrogramColumns::finish() {
  for (; next_window_ < windows_; ++next_window_) analyse_window(next_window_);
}

size_t SpectrogramColumns::memory_bytes() const {
  return sizeof *this + history_.capacity() * sizeof(int16_t) + scratch_.capacity() * sizeof(float) +
         power_.capacity() * sizeof(double) + levels_.capacity() * sizeof(float);
}

}  // namespace vocalyse
