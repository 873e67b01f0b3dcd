// The pitch range served at a rate and window, and the automatic range of a
// voice from a first pass.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/pitch_estimator.h"
#include "analysis/pitch_range.h"
#include "run/frames/run_settings.h"
#include "run/conditions/auto_range.h"
#include "run/tables/pitch_distribution.h"

namespace vocalyse::testing {
namespace {

struct LimitsCase {
  int32_t sample_rate;
  int window_length;
  int lpc_order;
  int lowest_hz;
  int highest_hz;
};

class ServedLimits : public ::testing::TestWithParam<LimitsCase> {};

// The lowest pitch puts two periods in the window (lag <= window / 2 after
// the estimator's rounding); the highest keeps the lag above lpc_order + 2
// and at most 1000 Hz.
TEST_P(ServedLimits, AtRateAndWindow) {
  const LimitsCase& c = GetParam();
  const PitchLimits limits = served_pitch_limits(c.sample_rate, c.window_length, c.lpc_order);
  EXPECT_EQ(limits.lowest_hz, c.lowest_hz);
  EXPECT_EQ(limits.highest_hz, c.highest_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServedLimits,
    ::testing::Values(LimitsCase{16000, 640, 10, 50, 1000},   // 40 ms
                      LimitsCase{16000, 480, 10, 67, 1000},   // 30 ms: 16000 / 67 = 238.8
                      LimitsCase{8000, 320, 10, 50, 640},     // 8000 / 640 = 12.5 rounds to 13
                      LimitsCase{8000, 320, 14, 50, 484},     // lag 17: 8000 / 484 = 16.53
                      LimitsCase{22050, 662, 10, 67, 1000},   // 22050 / 67 = 329.1, 331 at most
                      LimitsCase{96000, 1323, 10, 146, 1000},  // the longest window: 661 lags
                      LimitsCase{11025, 441, 0, 51, 1000}));  // 11025 / 50 = 220.5 rounds to 221

TEST(ServedLimits, AWindowTooShortServesNothing) {
  EXPECT_TRUE(served_pitch_limits(16000, 24, 10).empty());  // 12 lags, 13 needed
  EXPECT_TRUE(served_pitch_limits(16000, 26, 10).empty());  // 13 lags: 1186 Hz
  EXPECT_EQ(served_pitch_limits(16000, 40, 10).lowest_hz, 781);  // 20 lags
  EXPECT_TRUE(served_pitch_limits(0, 640, 10).empty());
}

// A voice at pitch_hz, one window of it: its harmonics below 0.45 times the
// rate at 1 / k, from the phase given (in periods), through a resonance at
// 700 Hz.
std::vector<int16_t> voiced_window(int32_t sample_rate, double pitch_hz, int length,
                                   double phase = 0.0) {
  std::vector<int16_t> samples(static_cast<size_t>(length));
  const double r = 0.97;
  const double theta = 2.0 * std::numbers::pi * 700.0 / sample_rate;
  double y1 = 0.0, y2 = 0.0;
  // The resonance settles before the window starts.
  for (int i = -1000; i < length; ++i) {
    const double angle = 2.0 * std::numbers::pi * (pitch_hz * i / sample_rate + phase);
    double x = 0.0;
    for (int k = 1; k * pitch_hz < 0.45 * sample_rate; ++k) x += std::cos(k * angle) / k;
    const double y = x + 2.0 * r * std::cos(theta) * y1 - r * r * y2;
    y2 = y1;
    y1 = y;
    if (i >= 0) samples[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(y * 300.0));
  }
  return samples;
}

// The limits are served: the estimator finds a voice at either end of them.
TEST(ServedLimits, TheEstimatorFindsPitchesAtTheLimits) {
  const PitchLimits limits = served_pitch_limits(16000, 640, 10);
  PitchEstimator estimator(EstimatorSizes{16000, limits.lowest_hz, limits.highest_hz, 640, 10});
  for (double pitch : {52.0, 800.0}) {
    const std::vector<int16_t> window = voiced_window(16000, pitch, 640);
    const PitchResult result = estimator.estimate_pitch(window);
    EXPECT_EQ(result.fault, EstimateFault::none);
    EXPECT_TRUE(result.voiced) << pitch;
    EXPECT_NEAR(result.pitch, pitch, pitch * 0.02) << pitch;
  }
}

TEST(AutoRange, FromTheQuantilesWithinTheLimits) {
  const PitchLimits limits{50, 1000};
  auto range = [&](double low, double high, PitchLimits within) {
    const PitchRange r = auto_pitch_range(low, high, within);
    return std::pair(r.min_hz, r.max_hz);
  };
  EXPECT_EQ(range(100.0, 140.0, limits), std::pair(75, 210));
  EXPECT_EQ(range(101.0, 141.1, limits), std::pair(75, 212));  // 75.75 down, 211.65 up
  EXPECT_EQ(range(40.0, 900.0, limits), std::pair(50, 1000));
  EXPECT_EQ(range(NAN, NAN, limits), std::pair(50, 1000));
  // Never empty: at least 1 Hz, within the limits.
  EXPECT_EQ(range(2000.0, 2000.0, limits), std::pair(999, 1000));
  EXPECT_EQ(range(10.0, 10.0, limits), std::pair(50, 51));
}

TEST(AutoRange, QuantilesInterpolateBetweenPitches) {
  PitchDistribution pitches;
  for (int pitch = 1; pitch <= 100; ++pitch) pitches.add(pitch);
  EXPECT_DOUBLE_EQ(pitches.quantile(0.15), 15.85);
  EXPECT_DOUBLE_EQ(pitches.quantile(0.85), 85.15);
  EXPECT_EQ(pitches.quantile(0.0), 1.0);
  EXPECT_EQ(pitches.quantile(1.0), 100.0);
  pitches.clear();
  EXPECT_TRUE(std::isnan(pitches.quantile(0.5)));
  pitches.add(120.0);
  EXPECT_EQ(pitches.quantile(0.85), 120.0);
}

// Voices low, middle and high, each a glide over its range: the range from
// a first pass with the widest range holds the voice, reaches no further
// than the rule allows, and the second pass errs no more than the first.
// (High voices meet sub-harmonic errors in the first pass, which lower its
// 15th percentile.)
TEST(AutoRange, HoldsEachVoice) {
  const int32_t rate = 16000;
  const int window = 640;
  const PitchLimits limits = served_pitch_limits(rate, window, 10);
  struct Voice {
    double low_hz, high_hz;
  };
  for (Voice voice : {Voice{85.0, 130.0}, Voice{170.0, 260.0}, Voice{300.0, 480.0}}) {
    std::vector<std::vector<int16_t>> windows;
    std::vector<double> pitches;
    for (int step = 0; step <= 40; ++step) {
      pitches.push_back(voice.low_hz + (voice.high_hz - voice.low_hz) * step / 40.0);
      windows.push_back(voiced_window(rate, pitches.back(), window, step * 0.37));
    }
    // Frames voiced and within 20 % of the voice's pitch.
    auto gross_errors = [&](int min_pitch, int max_pitch, AutoRangePass* pass) {
      PitchEstimator estimator(EstimatorSizes{rate, min_pitch, max_pitch, window, 10});
      int errors = 0;
      for (size_t i = 0; i < windows.size(); ++i) {
        const PitchResult result = estimator.estimate_pitch(windows[i]);
        if (!result.voiced || std::fabs(result.pitch - pitches[i]) > 0.2 * pitches[i]) ++errors;
        FrameResult row;
        row.analysed = true;
        row.voiced = result.voiced;
        row.pitch_hz = result.pitch;
        if (pass != nullptr) pass->write_frame(row);
      }
      return errors;
    };
    AutoRangePass pass;
    pass.begin(RunSettings{});
    const int first_errors = gross_errors(limits.lowest_hz, limits.highest_hz, &pass);
    const std::optional<PitchRange> range = pass.range(limits);
    ASSERT_TRUE(range.has_value());
    EXPECT_LE(range->min_hz, voice.low_hz);
    EXPECT_GE(range->max_hz, voice.high_hz);
    EXPECT_LE(range->max_hz, std::ceil(voice.high_hz * 1.5 * 1.05));
    EXPECT_LE(gross_errors(range->min_hz, range->max_hz, nullptr), first_errors) << voice.low_hz;
  }
}

// A first pass of a low voice that takes a formant's period for the pitch
// on a third of its frames, as the widest range lets it (espeak-ng's male
// voices: 3 to 11 times the pitch): the errors lie beyond an octave of the
// median and are left out.
TEST(AutoRange, FormantErrorsOfTheFirstPassAreLeftOut) {
  AutoRangePass pass;
  pass.begin(RunSettings{});
  FrameResult row;
  row.analysed = row.voiced = true;
  for (int n = 0; n < 600; ++n) {
    row.pitch_hz = 90 + n % 41;  // the voice: 90 to 130 Hz
    pass.write_frame(row);
    if (n % 2 == 0) {
      row.pitch_hz = 450 + n % 550;  // its errors: 450 to 999 Hz
      pass.write_frame(row);
    }
  }
  // Over every pitch the 85th percentile is an error, the range all but
  // the limits.
  const PitchRange whole = auto_pitch_range(pass.pitches().quantile(auto_range_low_quantile),
                                            pass.pitches().quantile(auto_range_high_quantile),
                                            {50, 1000});
  EXPECT_EQ(whole.max_hz, 1000);
  // Within an octave of the median, 120 Hz: 0.75 x 95.85 to 1.5 x 124 Hz.
  const std::optional<PitchRange> range = pass.range({50, 1000});
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->min_hz, 71);
  EXPECT_EQ(range->max_hz, 186);
}

TEST(AutoRange, QuantilesWithinPitches) {
  PitchDistribution pitches;
  for (int pitch = 1; pitch <= 100; ++pitch) pitches.add(pitch);
  EXPECT_EQ(pitches.quantile(0.0, 10.0, 20.0), 10.0);
  EXPECT_EQ(pitches.quantile(1.0, 10.0, 20.0), 20.0);
  EXPECT_EQ(pitches.quantile(0.5, 10.05, 19.95), 15.0);  // 11 to 19
  EXPECT_TRUE(std::isnan(pitches.quantile(0.5, 200.0, 300.0)));
  EXPECT_TRUE(std::isnan(pitches.quantile(0.5, 30.0, 20.0)));
  EXPECT_EQ(pitches.quantile(0.5, -1e300, 1e300), pitches.quantile(0.5));
}

TEST(AutoRange, TooFewVoicedFramesGiveNoRange) {
  AutoRangePass pass;
  pass.begin(RunSettings{});
  FrameResult row;
  row.analysed = row.voiced = true;
  row.pitch_hz = 120;
  for (int64_t n = 1; n < AutoRangePass::fewest_voiced_frames; ++n) pass.write_frame(row);
  EXPECT_FALSE(pass.range({50, 1000}).has_value());
  pass.write_frame(row);
  ASSERT_TRUE(pass.range({50, 1000}).has_value());
  EXPECT_EQ(pass.range({50, 1000})->min_hz, 90);
  EXPECT_EQ(pass.range({50, 1000})->max_hz, 180);
}

}  // namespace
}  // namespace vocalyse::testing
