// The spectrogram's columns: a tone's level and frequency, the Gaussian
// window's time resolution, the same columns whatever the pieces, silence
// outside the recording, and memory that does not grow with its length.
#include "analysis/spectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vocalyse {
namespace {

constexpr int rate = 16000;

std::vector<int16_t> sine(double seconds, double hz, double amplitude, double from_s = 0.0) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * rate), 0);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    if (t >= from_s) samples[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
  }
  return samples;
}

int loudest_row(const std::vector<float>& levels, int column, int rows) {
  const auto begin = levels.begin() + static_cast<std::ptrdiff_t>(column) * rows;
  return static_cast<int>(std::max_element(begin, begin + rows) - begin);
}

TEST(Spectrum, AFullScaleSineIsZeroDecibelsAtItsFrequency) {
  SpectrogramSettings settings;
  settings.preemphasis_db_per_octave = 0;
  SpectrumAnalyser analyser(settings);
  // The wide-band default: a 10 ms window of 161 samples, 0 to 5 kHz.
  EXPECT_EQ(analyser.window_samples(), 161);
  EXPECT_NEAR(analyser.row_hz(analyser.rows() - 1), 5000.0, analyser.row_hz(1));
  for (double hz : {500.0, 1000.0, 3000.0}) {
    const std::vector<int16_t> samples = sine(0.02, hz, 32767);
    std::vector<float> window(samples.begin(), samples.begin() + analyser.window_samples());
    std::vector<float> levels(static_cast<size_t>(analyser.rows()));
    analyser.analyse(window, levels);
    const int row = static_cast<int>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    EXPECT_NEAR(analyser.row_hz(row), hz, analyser.row_hz(1) / 2 + 1e-9) << hz;
    EXPECT_NEAR(levels[static_cast<size_t>(row)], 0.0, 1.0) << hz;
  }
  std::vector<float> silent(static_cast<size_t>(analyser.window_samples()), 0.0f);
  std::vector<float> levels(static_cast<size_t>(analyser.rows()));
  analyser.analyse(silent, levels);
  EXPECT_EQ(*std::max_element(levels.begin(), levels.end()), -200.0f);
}

TEST(SpectrogramColumns, ATonePartWayShowsInItsColumnsOnlyAndPiecesDoNotMatter) {
  // 1 s: silence, then from 0.5 s a 2 kHz tone; 100 columns of 10 ms.
  const std::vector<int16_t> samples = sine(1.0, 2000.0, 10000, 0.5);
  SpectrogramSettings settings;
  SpectrogramColumns whole(settings, 0.0, 1.0, 100, static_cast<int64_t>(samples.size()));
  whole.add_samples(0, samples);
  whole.finish();
  const int rows = whole.rows();
  const std::vector<float>& levels = whole.levels();
  ASSERT_EQ(levels.size(), static_cast<size_t>(100 * rows));
  for (int c = 0; c < 100; ++c) {
    const float top = *std::max_element(levels.begin() + c * rows, levels.begin() + (c + 1) * rows);
    // The window reaches 5 ms each side of the column's middle.
    if (c <= 48) {
      EXPECT_EQ(top, -200.0f) << "column " << c;
    }
    if (c >= 51) {
      EXPECT_GT(top, -20.0f) << "column " << c;
      EXPECT_NEAR(whole.row_hz(loudest_row(levels, c, rows)), 2000.0, whole.row_hz(1));
    }
  }
  // Pieces of odd lengths, some given twice, give the same levels.
  SpectrogramColumns pieces(settings, 0.0, 1.0, 100, static_cast<int64_t>(samples.size()));
  for (size_t i = 0; i < samples.size(); i += 777) {
    const size_t length = std::min<size_t>(1000, samples.size() - i);
    pieces.add_samples(static_cast<int64_t>(i), std::span<const int16_t>(samples).subspan(i, length));
  }
  pieces.finish();
  EXPECT_EQ(pieces.levels(), levels);
}

// A column many windows long (a long stretch on few pixels) is the mean of
// 8 windows spread over it, not a sample at its middle: a burst early in
// every second shows in every column of a second.
TEST(SpectrogramColumns, ALongColumnIsTheMeanOfWindowsSpreadOverIt) {
  std::vector<int16_t> samples(static_cast<size_t>(10 * rate), 0);
  const std::vector<int16_t> burst = sine(0.15, 2000.0, 10000);
  for (int second = 0; second < 10; ++second) {
    std::copy(burst.begin(), burst.end(), samples.begin() + second * rate);
  }
  SpectrogramColumns columns(SpectrogramSettings{}, 0.0, 10.0, 10, static_cast<int64_t>(samples.size()));
  EXPECT_EQ(columns.windows_per_column(), 8);
  columns.add_samples(0, samples);
  columns.finish();
  const int rows = columns.rows();
  for (int c = 0; c < 10; ++c) {
    const int row = loudest_row(columns.levels(), c, rows);
    EXPECT_NEAR(columns.row_hz(row), 2000.0, columns.row_hz(1)) << "column " << c;
    // One window of the eight holds the tone: its power over eight, -9 dB
    // (and 6 dB of emphasis an octave above 1 kHz).
    EXPECT_NEAR(columns.levels()[static_cast<size_t>(c * rows + row)],
                -20 * std::log10(32767.0 / 10000) + 6.0 - 10 * std::log10(8.0), 1.0);
  }
  SpectrogramColumns narrow(SpectrogramSettings{}, 0.0, 1.0, 900, rate);
  EXPECT_EQ(narrow.windows_per_column(), 1);
}

TEST(SpectrogramColumns, ColumnsPastTheEndHaveNoLevelsAndMemoryStaysFlat) {
  const std::vector<int16_t> samples = sine(0.5, 300.0, 8000);
  SpectrogramColumns columns(SpectrogramSettings{}, 0.0, 1.0, 50, static_cast<int64_t>(samples.size()));
  columns.add_samples(0, samples);
  columns.finish();
  const int rows = columns.rows();
  EXPECT_TRUE(std::isfinite(columns.levels()[static_cast<size_t>(24 * rows)]));
  EXPECT_TRUE(std::isnan(columns.levels()[static_cast<size_t>(25 * rows)]));
  // An hour costs what a second does at the same width.
  const int64_t hour = int64_t{3600} * rate;
  SpectrogramColumns long_one(SpectrogramSettings{}, 0.0, 3600.0, 900, hour);
  SpectrogramColumns short_one(SpectrogramSettings{}, 0.0, 1.0, 900, rate);
  EXPECT_EQ(long_one.memory_bytes(), short_one.memory_bytes());
  std::vector<int16_t> second = sine(1.0, 200.0, 5000);
  for (int64_t s = 0; s < 3600; ++s) long_one.add_samples(s * rate, second);
  long_one.finish();
  EXPECT_EQ(long_one.memory_bytes(), short_one.memory_bytes());
  EXPECT_TRUE(std::isfinite(long_one.levels().back()));
}

}  // namespace
}  // namespace vocalyse
