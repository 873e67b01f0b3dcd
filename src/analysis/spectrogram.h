// The spectrogram of a stretch of a recording, one spectrum per column of a
// picture: the figure's panel takes its columns from here, and so can any
// other view (a browser page) that shows a spectrogram at its own width.
//
// Each column's spectrum is that of a Gaussian window centred on the
// column's middle, or where a column spans several windows' lengths (a long
// stretch on few pixels) the mean power of up to 8 windows spread evenly
// over it: by default wide-band, an effective length of 5 ms (the
// window itself twice as long, its ends at e^-12 of its peak), as
// phonetics draws formants. The levels are in dB re full scale, raised
// 6 dB an octave above 1 kHz (and lowered below), so that the higher
// formants show as they do in the printed spectrograms, from 0 Hz up to
// max_hz in the FFT's own bins (kissfft, real input, a power of two long).
//
// Memory: the window's samples and the columns' levels, never the
// recording: an hour costs what a second does at the same width.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocalyse {

struct SpectrogramSettings {
  int32_t sample_rate_hz = 16000;
  double window_s = 0.005;  // the Gaussian window's effective length
  double max_hz = 5000.0;   // the highest frequency kept (at most half the rate)
  double preemphasis_db_per_octave = 6.0;
};

// One window's spectrum. Not thread-safe (it keeps its buffers).
class SpectrumAnalyser {
 public:
  // Throws std::invalid_argument for a rate or a window that gives fewer
  // than two samples, or a max_hz that is not above 0.
  explicit SpectrumAnalyser(const SpectrogramSettings& settings);
  ~SpectrumAnalyser();
  SpectrumAnalyser(const SpectrumAnalyser&) = delete;
  SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;

  // The window's samples (odd, the middle one at the centre).
  int window_samples() const { return static_cast<int>(window_.size()); }
  int fft_size() const { return fft_size_; }
  // The levels a spectrum has: bins 0 Hz to max_hz (or half the rate).
  int rows() const { return rows_; }
  double row_hz(int row) const { return row * bin_hz_; }

  // The levels of window_samples() samples (full scale 32768) into levels
  // (rows() values); a silent window gives -200 dB throughout.
  void analyse(std::span<const float> samples, std::span<float> levels);
  // The same in two steps: the power of each row added to power (rows()
  // values), and the level of a row's power (a mean of such sums).
  void add_power(std::span<const float> samples, std::span<double> power);
  float level_of(double power, int row) const;

 private:
  std::vector<float> window_;
  std::vector<float> emphasis_db_;  // per row
  int fft_size_ = 0;
  int rows_ = 0;
  double bin_hz_ = 0;
  double level_offset_db_ = 0;
  void* plan_ = nullptr;  // kiss_fftr_cfg
  std::vector<float> input_;
  std::vector<float> output_;  // interleaved complex, fft_size / 2 + 1 values
  std::vector<double> power_scratch_;
};

// The columns of a stretch: columns spectra centred on from_s + (c + 0.5) *
// (to_s - from_s) / columns (or the mean of windows_per_column() spread
// evenly over each column), fed with the recording's samples in order, in
// pieces of any length (samples seen twice do no harm). Samples before the
// recording's start and after its end count as silence; a column whose
// middle lies outside the recording has no levels (NaN).
class SpectrogramColumns {
 public:
  SpectrogramColumns(const SpectrogramSettings& settings, double from_s, double to_s, int columns,
                     int64_t sample_count);

  void add_samples(int64_t first_sample_index, std::span<const int16_t> samples);
  // The columns whose windows reach past the last sample given.
  void finish();

  int rows() const { return analyser_.rows(); }
  double row_hz(int row) const { return analyser_.row_hz(row); }
  int columns() const { return columns_; }
  int windows_per_column() const { return per_column_; }
  // columns() * rows() levels, column by column, from 0 Hz up.
  const std::vector<float>& levels() const { return levels_; }
  std::vector<float> take_levels() { return std::move(levels_); }
  // The bytes held: the window's history and the levels.
  size_t memory_bytes() const;

 private:
  int64_t centre_of(int64_t window) const;
  void analyse_window(int64_t window);

  SpectrumAnalyser analyser_;
  double from_s_;
  double to_s_;
  int columns_;
  int64_t sample_count_;
  int32_t rate_;
  int half_;  // samples each side of a window's centre
  int per_column_ = 1;
  std::vector<int16_t> history_;  // the last window's samples, a ring
  int64_t history_end_ = 0;       // one past the newest sample held
  int64_t windows_ = 0;       // per_column_ a column
  int64_t next_window_ = 0;
  int column_windows_ = 0;    // of the column being summed, those inside the recording
  std::vector<float> scratch_;
  std::vector<double> power_;  // the column's sums
  std::vector<float> levels_;
};

}  // namespace vocalyse
