// The pitch search and the whole estimator: lag bounds, the peak search and
// the voicing decision on their own, then estimate_pitch on silence, on
// synthetic voiced sound of known pitch, on noise, at odd sample rates, and
// the fast path against the plain loops bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/pitch_estimator.h"
#include "test_support.h"

namespace vocalyse {
namespace {

using Samples = std::vector<int16_t>;

// One rate and pitch range with the lag range it must give. The name becomes the test's suffix, so
// it has to be unique and made of letters, digits and underscores only.
struct RangeCase {
  const char* name;
  int32_t sample_rate;
  int min_pitch;
  int max_pitch;
  int lpc_order;
  // In order: lag_min = rate / max_pitch, lag_max = rate / min_pitch, both rounded, then
  // correlation_length = lag_max + lpc_order + 2. The two extra lags are those the five-point
  // smoothing reaches beyond the filter's order.
  LagRange expected;
};

class LagBounds : public ::testing::TestWithParam<RangeCase> {};

TEST_P(LagBounds, AreTheRoundedPeriods) {
  const auto& c = GetParam();
  LagRange range = derive_lag_range(c.sample_rate, c.min_pitch, c.max_pitch, c.lpc_order);
  EXPECT_EQ(range.lag_min, c.expected.lag_min);
  EXPECT_EQ(range.lag_max, c.expected.lag_max);
  EXPECT_EQ(range.correlation_length, c.expected.correlation_length);
}

// At 8000 Hz: 8000 / 500 = 16, 8000 / 80 = 100 and 100 + 10 + 2 = 112. The negative rate pins the
// rounding as adding a half and truncating towards zero: -22050 / 500 = -44.1, plus 0.5 is -43.6,
// giving -43 where rounding to nearest would give -44.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LagBounds,
    ::testing::Values(
        RangeCase{"At8000Hz", 8000, 80, 500, 10, {16, 100, 112}},
        RangeCase{"At10000HzCorrelates137Lags", 10000, 80, 500, 10, {20, 125, 137}},
        RangeCase{"At11025Hz", 11025, 80, 500, 10, {22, 138, 150}},
        RangeCase{"At22050Hz", 22050, 80, 500, 10, {44, 276, 288}},
        RangeCase{"At44100Hz", 44100, 80, 500, 14, {88, 551, 567}},
        RangeCase{"MaxPitch490RoundsLagMinTo20", 10000, 80, 490, 10, {20, 125, 137}},
        RangeCase{"MinPitch121RoundsLagMaxTo83", 10000, 121, 500, 10, {20, 83, 95}},
        RangeCase{"At96000HzBeyond661Lags", 96000, 80, 500, 14, {192, 1200, 1216}},
        RangeCase{"OneHertzGivesLagZero", 1, 80, 500, 10, {0, 0, 12}},
        RangeCase{"NegativeRateGivesNegativeLags", -22050, 80, 500, 10, {-43, -275, -263}},
        RangeCase{"LargestRateFitsIn32Bits", std::numeric_limits<int32_t>::max(), 80, 500, 14,
                  {4294967, 26843546, 26843562}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ends of the range are rounded twice, once to a lag and once back to a pitch, so a result
// can lie outside the requested limits: 500 for max_pitch 490, and 10000 / 83 = 120.48, hence 120,
// for min_pitch 121. Lag 0 means unvoiced and returns the third argument without dividing.
TEST(PitchFromLag, RoundsTheRateOverTheLag) {
  EXPECT_EQ(pitch_from_lag(10000, 125, 80), 80);  // a voiced peak at lag_max
  EXPECT_EQ(pitch_from_lag(10000, 20, 80), 500);  // lag_min of max_pitch 490
  EXPECT_EQ(pitch_from_lag(10000, 83, 121), 120); // lag_max of min_pitch 121
  EXPECT_EQ(pitch_from_lag(22050, 0, 95), 95);    // unvoiced: min_pitch
}

// Lag L is stored at index L - 1. An equal value replaces the earlier one, so of the two peaks of
// 0.5 the one at lag 60 wins over lag 30; the 0.49 at lag 90 is longer but lower.
TEST(FindPeakLag, TiesGoToTheLongerLag) {
  std::vector<float> values(200, 0.1f);
  values[30 - 1] = 0.5f;
  values[60 - 1] = 0.5f;
  values[90 - 1] = 0.49f;
  float best = -1.0f;
  EXPECT_EQ(find_peak_lag(values.data(), 20, 125, best), 60);
  EXPECT_EQ(best, 0.5f);
}

// The search starts from a best value of 0, not from the caller's: best goes in as -1 and comes
// back as 0, with lag 0 for "nothing found". Were the caller's -1 used as the start, -0.25 would
// be accepted.
TEST(FindPeakLag, NegativeValuesAreNeverTaken) {
  std::vector<float> values(200, -0.25f);
  float best = -1.0f;
  EXPECT_EQ(find_peak_lag(values.data(), 20, 125, best), 0);
  EXPECT_EQ(best, 0.0f);
}

// The comparison with the starting value 0 is inclusive too, so a correlation of exactly 0 counts
// as a peak. Silence depends on this: all its values are 0 and it still ends on a lag.
TEST(FindPeakLag, ZeroIsTaken) {
  std::vector<float> values(200, -0.25f);
  values[40 - 1] = 0.0f;
  values[41 - 1] = -0.0f;  // equal to 0 as well
  float best = -1.0f;
  EXPECT_EQ(find_peak_lag(values.data(), 20, 125, best), 41);
  EXPECT_EQ(best, 0.0f);
}

// With the first lag above the last, no value is looked at, though each one here would win; best
// is still overwritten with 0.
TEST(FindPeakLag, EmptyRangeFindsNothing) {
  std::vector<float> values(10, 1.0f);
  float best = -1.0f;
  EXPECT_EQ(find_peak_lag(values.data(), 5, 4, best), 0);
  EXPECT_EQ(best, 0.0f);
}

// No two floats sum to exactly 0.8 in double (0.8 needs more bits than the
// float nearest to it leaves for the other term), so the inclusive limit is
// tested with the closest sums on either side.
TEST(DecideVoicing, TheLimitIsInclusive) {
  // The score is k1 / 2 plus the peak value. With k1 = 0 the peak alone decides, and the lag
  // passed in comes back when voiced, 0 when not.
  const float at_limit = 0.8f;  // 0.800000012 >= 0.8
  EXPECT_EQ(decide_voicing(0.0f, at_limit, 57), 57);
  EXPECT_EQ(decide_voicing(0.0f, std::nextafter(at_limit, 0.0f), 57), 0);  // 0.79999995
  // k1 / 2 = 3/4 of a float step on 0.79999995: below 0.8 in double, while a
  // sum rounded to float would reach 0.8f.
  EXPECT_EQ(decide_voicing(std::ldexp(3.0f, -25), std::nextafter(at_limit, 0.0f), 57), 0);
}

// Counted whole, a k1 of -0.6 or 0.6 would move the sums to 0.3 and 1.1; halved they are 0.6 and
// 0.8, and only the second reaches the limit. A lag of 0 stays 0.
TEST(DecideVoicing, HalfOfK1Counts) {
  EXPECT_EQ(decide_voicing(0.6f, 0.5f, 33), 33);   // 0.3 + 0.5
  EXPECT_EQ(decide_voicing(-0.6f, 0.9f, 33), 0);   // -0.3 + 0.9
  EXPECT_EQ(decide_voicing(0.0f, 0.0f, 0), 0);
}

// For order p the coefficients take p + 2 values with a zero after the last, the filter
// correlation p + 7 (lag j at index j + 2, from lag -2 to p + 4) and the smoothed one p + 3 (lags
// 0 to p + 2). A filter of a single 1 exposes the smoothing weights themselves: 1, 0.75 and 0.25.
TEST(SmoothFilterCorrelation, IdentityFilterGivesTheKernel) {
  float a[2] = {1.0f, 0.0f};
  float filter[7], smoothed[3];
  correlate_inverse_filter(a, 0, filter);
  const float expected_filter[7] = {0, 0, 1, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(filter[i], expected_filter[i]) << i;
  smooth_filter_correlation(filter, 0, smoothed);
  EXPECT_EQ(smoothed[0], 1.0f);
  EXPECT_EQ(smoothed[1], 0.75f);
  EXPECT_EQ(smoothed[2], 0.25f);
}

// Smoothing at lag 0 reaches back to lags -1 and -2, which have to be stored as copies of lags 1
// and 2.
TEST(SmoothFilterCorrelation, MirrorsLagsMinusOneAndMinusTwo) {
  float a[4] = {1.0f, -0.5f, 0.25f, 0.0f};
  float filter[9], smoothed[5];
  correlate_inverse_filter(a, 2, filter);
  // R_a(0) = 1.3125, R_a(1) = -0.625, R_a(2) = 0.25, zero from lag 3 on.
  EXPECT_EQ(filter[2], 1.3125f);
  EXPECT_EQ(filter[1], filter[3]);
  EXPECT_EQ(filter[0], filter[4]);
  for (int j = 3; j <= 6; ++j) EXPECT_EQ(filter[j + 2], 0.0f) << j;
  smooth_filter_correlation(filter, 2, smoothed);
  // Both sides contribute equally at lag 0: 1.3125 + 2 * (-0.46875 + 0.0625) = 0.5. With the
  // mirrored lags left at 0 the result would be 0.90625.
  EXPECT_FLOAT_EQ(smoothed[0], 1.3125f + 2 * (0.75f * -0.625f + 0.25f * 0.25f));
  // Lag 4 is the last one that is not zero: only its outermost weight, 0.25, still touches R_a(2)
  // = 0.25.
  EXPECT_FLOAT_EQ(smoothed[4], 0.25f * 0.25f);
}

// The initialisers below rely on this field order, with window_length second, which differs from
// RangeCase. All fields but the order are integers of plain size, so swapped values compile
// without complaint.
struct Setting {
  int32_t sample_rate;
  int window_length;
  int min_pitch;
  int max_pitch;
  int lpc_order;
};

EstimatorSizes sizes_of(const Setting& s) {
  return {.sample_rate = s.sample_rate,
          .min_pitch = s.min_pitch,
          .max_pitch = s.max_pitch,
          .window_length = s.window_length,
          .lpc_order = s.lpc_order};
}

// A view into samples, not a copy, and without a bounds check: the caller keeps start +
// window_length within samples and keeps samples alive while the view is in use.
std::span<const int16_t> window_at(const Samples& samples, size_t start, const Setting& s) {
  return {samples.data() + start, static_cast<size_t>(s.window_length)};
}

PitchResult estimate(PitchEstimator& estimator, const Samples& samples, size_t start,
                     const Setting& s) {
  return estimator.estimate_pitch(window_at(samples, start, s));
}

// With the estimate's inner values in d.
PitchResult estimate(PitchEstimator& estimator, const Samples& samples, size_t start,
                     const Setting& s, PitchDiagnostics& d) {
  return estimator.estimate_pitch(window_at(samples, start, s), d);
}

// An order out of range is pulled to the nearest limit when the estimator is built, and sizes()
// reports the clamped value. The second half shows that voicing_limit changes the decision alone
// and not the search before it.
TEST(EstimatorSizes, TheOrderIsClampedAndTheLimitDecides) {
  Setting s{22050, 662, 80, 400, 10};
  EstimatorSizes sizes = sizes_of(s);
  sizes.lpc_order = 30;
  EXPECT_EQ(PitchEstimator(sizes).sizes().lpc_order, max_lpc_order);
  sizes.lpc_order = -3;
  EXPECT_EQ(PitchEstimator(sizes).sizes().lpc_order, 0);
  // Noise is unvoiced at 0.8 and voiced below any score.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-2000, 2000);
  Samples samples(662);
  for (auto& v : samples) v = static_cast<int16_t>(noise(rng));
  sizes = sizes_of(s);
  PitchEstimator usual(sizes);
  // The peak value cannot fall below 0 and half of k1 stays far above -2, so each frame passes
  // this limit.
  sizes.voicing_limit = -2.0;
  PitchEstimator lenient(sizes);
  const PitchResult unvoiced = estimate(usual, samples, 0, s);
  const PitchResult voiced = estimate(lenient, samples, 0, s);
  EXPECT_FALSE(unvoiced.voiced);
  EXPECT_TRUE(voiced.voiced);
  EXPECT_EQ(voiced.c_max, unvoiced.c_max);
  // A pitch above 80 proves that the lag came from the search and not from the unvoiced fallback
  // to min_pitch: 22050 / 273 rounds to 81, while lags 274 to 276 would give 80.
  EXPECT_GT(voiced.pitch, 80);
}

// A frame without energy must not divide by it: the correlations stay 0, the prediction error
// keeps its starting value of 1 and no fault is raised. The voiced flag needs its own check, since
// lag 125 would also give 10000 / 125 = 80.
TEST(EstimatePitch, SilenceIsUnvoicedAtMinPitch) {
  const Setting s{10000, 300, 80, 500, 10};
  PitchEstimator estimator(sizes_of(s));
  Samples zeros(300, 0);
  PitchDiagnostics d;
  PitchResult result = estimate(estimator, zeros, 0, s, d);
  EXPECT_EQ(result.fault, EstimateFault::none);
  EXPECT_EQ(result.pitch, 80);
  EXPECT_FALSE(result.voiced);
  EXPECT_EQ(result.c_max, 0.0f);
  EXPECT_EQ(result.k1, 0.0f);
  EXPECT_EQ(d.vvv, 1.0f);
  for (float k : d.reflection_coefficients) EXPECT_EQ(k, 0.0f);
  // 137 is correlation_length here: lag_max 125 + order 10 + 2.
  for (int lag = 1; lag <= 137; ++lag) EXPECT_EQ(d.rho(lag), 0.0f) << lag;
  // Every residual value is 0, so the search ends on the longest lag.
  EXPECT_EQ(d.peak_lag, 125);
}

TEST(EstimatePitch, SilenceWithShortLagsReadsNoEnergyAtLagZero) {
  // lag_min 16 is below lpc_order + 3: the shortest lags read rho(0) and below.
  const Setting s{8000, 240, 80, 500, 14};
  PitchEstimator estimator(sizes_of(s));
  Samples zeros(240, 0);
  PitchDiagnostics d;
  PitchResult result = estimate(estimator, zeros, 0, s, d);
  EXPECT_EQ(result.fault, EstimateFault::none);
  // The searched lags run from 8000 / 500 = 16 to 8000 / 80 = 100. At lag 16 the sum over m from
  // -16 to 16 reaches down to rho(0).
  for (int lag = 16; lag <= 100; ++lag) EXPECT_EQ(d.residual(lag), 0.0f) << lag;
  EXPECT_EQ(d.peak_lag, 100);
  EXPECT_EQ(result.pitch, 80);
}

// The residual correlation below lag lpc_order + 3 mirrors the signal
// correlation: rho(0) = 1 and rho(-L) = rho(L).
TEST(EstimatePitch, ShortLagsUseTheEvenCorrelation) {
  const Setting s{8000, 240, 80, 500, 14};
  PitchEstimator estimator(sizes_of(s));
  Samples voice = testing::pulse_train(8000, 440.0, 0.1);
  PitchDiagnostics d;
  PitchResult result = estimate(estimator, voice, 100, s, d);
  ASSERT_EQ(result.fault, EstimateFault::none);
  EXPECT_EQ(d.rho(0), 1.0f);
  for (int lag = 1; lag <= 16; ++lag) EXPECT_EQ(d.rho(-lag), d.rho(lag)) << lag;
  const auto& smoothed = d.smoothed_filter_correlation;
  const int q = s.lpc_order + 2;
  // These lags sit on either side of the boundary at lpc_order + 3 = 17: lag 16 reads down to
  // rho(0), lag 17 only down to rho(1). Both have to agree with the same direct sum.
  for (int lag : {16, 17}) {
    double expected = 0.0;
    for (int m = -q; m <= q; ++m) {
      // The smoothed correlation is even and stored for lags 0 to q only, hence the absolute value
      // of m.
      expected += smoothed[static_cast<size_t>(std::abs(m))] * d.rho(std::abs(lag + m));
    }
    // The division undoes the taper of the analysis window, whose own autocorrelation at this lag
    // is ww[lag - 1]. This sum is formed in double, so it is compared within a tolerance and not
    // bit for bit.
    expected /= d.ww[static_cast<size_t>(lag - 1)];
    EXPECT_NEAR(d.residual(lag), expected, 1e-4) << lag;
  }
}

// Without prediction the inverse filter is a single 1, so the residual correlation is just the
// signal's correlation under the five smoothing weights, and k1 is 0.
TEST(EstimatePitch, OrderZeroSmoothsTheSignalCorrelation) {
  const Setting s{22050, 662, 80, 400, 0};
  PitchEstimator estimator(sizes_of(s));
  Samples voice = testing::pulse_train(22050, 150.0, 0.2);
  PitchDiagnostics d;
  for (size_t start = 0; start + 662 <= voice.size(); start += 700) {
    PitchResult result = estimate(estimator, voice, start, s, d);
    ASSERT_EQ(result.fault, EstimateFault::none);
    EXPECT_EQ(result.k1, 0.0f);
    EXPECT_EQ(d.vvv, 1.0f);
    EXPECT_EQ(d.inverse_filter[0], 1.0f);
    EXPECT_EQ(d.inverse_filter[1], 0.0f);
    // With k1 = 0 the score is c_max alone. Comparing with 0.8f matches the estimator's limit of
    // 0.8 in double because 0.8f is the smallest float not below it.
    EXPECT_EQ(result.voiced, result.c_max >= 0.8f);
    const int lag = 100;
    double smoothed = 0.25 * d.rho(lag - 2) + 0.75 * d.rho(lag - 1) + d.rho(lag) +
                      0.75 * d.rho(lag + 1) + 0.25 * d.rho(lag + 2);
    EXPECT_NEAR(d.residual(lag), smoothed / d.ww[static_cast<size_t>(lag - 1)], 1e-5);
  }
}

// k1 is taken after the lag window has been applied, so it is slightly smaller than rho(1): the
// first weight is 702 / 703, about 0.9986.
TEST(EstimatePitch, K1IsTheLagWeightedFirstCorrelation) {
  const Setting s{10000, 300, 80, 500, 10};
  PitchEstimator estimator(sizes_of(s));
  Samples voice = testing::pulse_train(10000, 123.0, 0.2);
  PitchDiagnostics d;
  PitchResult result = estimate(estimator, voice, 500, s, d);
  ASSERT_EQ(result.fault, EstimateFault::none);
  EXPECT_EQ(d.lag_window_order, 702);
  // The exact comparison holds only if the product is formed in double and rounded to float once;
  // multiplying in float could differ in the last bit. The line with 702 / 703 checks the weight
  // itself, independently of the table.
  EXPECT_EQ(result.k1, static_cast<float>(static_cast<double>(d.rho(1)) * d.lag_window[0]));
  EXPECT_EQ(d.k1, result.k1);
  EXPECT_NEAR(result.k1, d.rho(1) * 702.0 / 703.0, 1e-6);
}

// An unvoiced decision replaces the pitch with min_pitch and nothing else. The c_max and k1 that
// led to it remain in the result, so a caller can see how the frame scored.
TEST(EstimatePitch, UnvoicedFrameKeepsItsCorrelationAndK1) {
  const Setting s{22050, 662, 80, 400, 10};
  PitchEstimator estimator(sizes_of(s));
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> noise(-2000, 2000);
  Samples samples(662);
  for (auto& v : samples) v = static_cast<int16_t>(noise(rng));
  PitchDiagnostics d;
  PitchResult result = estimate(estimator, samples, 0, s, d);
  ASSERT_EQ(result.fault, EstimateFault::none);
  ASSERT_FALSE(result.voiced);
  EXPECT_EQ(result.pitch, 80);
  EXPECT_EQ(result.c_max, d.c_max);
  EXPECT_NE(result.c_max, 0.0f);
  EXPECT_NE(result.k1, 0.0f);
}

// ---- synthetic voices of known pitch ----

struct VoiceCase {
  const char* name;
  Setting setting;
  double pitch_hz;
};

class KnownPitch : public ::testing::TestWithParam<VoiceCase> {};

// Windows overlap by two thirds, so the pulses fall at many different positions within the window.
TEST_P(KnownPitch, IsFoundWithinAFewHertz) {
  const auto& c = GetParam();
  const Setting& s = c.setting;
  Samples voice = testing::pulse_train(s.sample_rate, c.pitch_hz, 0.5);
  PitchEstimator estimator(sizes_of(s));
  int frames = 0;
  for (size_t start = 0; start + static_cast<size_t>(s.window_length) <= voice.size();
       start += static_cast<size_t>(s.window_length) / 3, ++frames) {
    PitchResult result = estimate(estimator, voice, start, s);
    ASSERT_EQ(result.fault, EstimateFault::none);
    EXPECT_TRUE(result.voiced) << "frame at " << start;
    // The tolerance has to cover whole-sample lags: 220 Hz at 8000 Hz is a period of 36.36
    // samples, and lag 36 gives 222 Hz. It is still narrow enough to reject the next lag, 37,
    // which gives 216, and any octave error.
    EXPECT_NEAR(result.pitch, c.pitch_hz, 3.0) << "frame at " << start;
  }
  // Keeps the test from passing on a voice too short to hold any frames.
  EXPECT_GT(frames, 10);
}

// The windows last 30 ms, rounded to whole samples (11025 * 0.03 = 330.75, so 331), except at
// 48000 Hz, where 1296 samples are 27 ms.
INSTANTIATE_TEST_SUITE_P(
    Voices, KnownPitch,
    ::testing::Values(VoiceCase{"At8000Hz_100Hz", {8000, 240, 80, 500, 10}, 100.0},
                      VoiceCase{"At8000Hz_220Hz", {8000, 240, 80, 500, 10}, 220.0},
                      VoiceCase{"At11025Hz_150Hz", {11025, 331, 80, 500, 10}, 150.0},
                      VoiceCase{"At16000Hz_110Hz", {16000, 480, 80, 500, 12}, 110.0},
                      VoiceCase{"At22050Hz_90Hz", {22050, 662, 80, 400, 10}, 90.0},
                      VoiceCase{"At22050Hz_220Hz", {22050, 662, 80, 400, 10}, 220.0},
                      VoiceCase{"At44100Hz_150Hz", {44100, 1323, 80, 500, 14}, 150.0},
                      VoiceCase{"At48000Hz_110Hz", {48000, 1296, 80, 500, 14}, 110.0},
                      VoiceCase{"At48000Hz_310Hz", {48000, 1296, 80, 500, 14}, 310.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Random noise can correlate by chance, so a few voiced frames are allowed: 22050 samples in steps
// of 221 give 97 frames, and 97 / 20 lets at most 4 of them be voiced.
TEST(EstimatePitch, NoiseIsUnvoiced) {
  const Setting s{22050, 662, 80, 400, 10};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> noise(-3000, 3000);
  Samples samples(22050);
  for (auto& v : samples) v = static_cast<int16_t>(noise(rng));
  PitchEstimator estimator(sizes_of(s));
  int voiced = 0, frames = 0;
  for (size_t start = 0; start + 662 <= samples.size(); start += 221, ++frames) {
    PitchResult result = estimate(estimator, samples, start, s);
    ASSERT_EQ(result.fault, EstimateFault::none);
    voiced += result.voiced;
  }
  EXPECT_LE(voiced, frames / 20);
}

// A pure tone is predictable enough for the single-precision correlation to
// lose positive definiteness: the recursion would end with vvv <= 0.
TEST(EstimatePitch, PureToneFallsBackToTheLastPositiveOrder) {
  const Setting s{22050, 662, 80, 500, 10};
  Samples tone(22050);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(1000.0 * std::sin(2.0 * M_PI * 100.0 * static_cast<double>(i) / 22050.0)));
  }
  PitchEstimator estimator(sizes_of(s));
  PitchDiagnostics d;
  int fallbacks = 0;
  for (size_t start = 0; start + 662 <= tone.size(); start += 220) {
    PitchResult result = estimate(estimator, tone, start, s, d);
    ASSERT_EQ(result.fault, EstimateFault::none) << "frame at " << start;
    ASSERT_GT(d.vvv, 0.0f);
    ASSERT_TRUE(std::isfinite(result.c_max));
    const int m = d.analysed_order;
    // Frames whose recursion reached the full order show nothing about the fallback and are
    // skipped.
    if (m == s.lpc_order) continue;
    ++fallbacks;
    // The filter and error of a recursion run to order m alone.
    float a[16], k[14], vvv = 0.0f;
    levinson_durbin(d.weighted_correlation.data(), m, a, k, vvv);
    // Equality is exact on purpose: after falling back, nothing of the abandoned higher orders may
    // remain in the error or the coefficients, and the slots above m, one past lpc_order included,
    // must be 0.
    EXPECT_EQ(d.vvv, vvv);
    for (int i = 0; i <= m; ++i) EXPECT_EQ(d.inverse_filter[static_cast<size_t>(i)], a[i]);
    for (int i = m + 1; i <= s.lpc_order + 1; ++i) {
      EXPECT_EQ(d.inverse_filter[static_cast<size_t>(i)], 0.0f);
    }
  }
  // If rounding ever changed so that each frame reached the full order, the checks above would be
  // skipped and the test would pass without testing anything.
  EXPECT_GT(fallbacks, 0) << "the tone no longer shows the fallback";
}

// ---- faults and odd headers ----

struct FaultCase {
  const char* name;
  Setting setting;
  EstimateFault fault;
};

class EstimateFaults : public ::testing::TestWithParam<FaultCase> {};

// The second call matters as much as the first: tables are built once, so a fault found while
// building them has to be reported again on later frames.
TEST_P(EstimateFaults, AreReportedOnTheFirstFrame) {
  const Setting& s = GetParam().setting;
  // Only the generated signal uses the clamped rate; the estimator still gets the odd one. The
  // contents need not fit that rate, because the cases are about faults and not about the pitch
  // found.
  Samples voice = testing::pulse_train(std::clamp(s.sample_rate, 1000, 96000), 150.0, 0.1);
  // Pads short signals with a constant so that the longest window below, 1323 samples, can be
  // read; longer signals keep their size.
  voice.resize(std::max<size_t>(voice.size(), 1400), 1000);
  PitchEstimator estimator(sizes_of(s));
  PitchDiagnostics d;
  for (int call = 0; call < 2; ++call) {
    PitchResult result = estimate(estimator, voice, 0, s, d);
    EXPECT_EQ(result.fault, GetParam().fault) << "call " << call;
    if (result.fault == EstimateFault::none) {
      EXPECT_GE(result.pitch, 0);
      EXPECT_LE(result.pitch, 32767);
      EXPECT_GT(d.vvv, 0.0f);
    }
  }
}

// The window must be longer than lag_max: at 10000 Hz that is 125, so windows of 124 and 125 fail
// and 126 passes. The empty window is also shorter than its lag_max of 276, yet reports ww0, so
// the check at lag 0 comes first. Rates that leave no positive lag are not faults.
INSTANTIATE_TEST_SUITE_P(
    Settings, EstimateFaults,
    ::testing::Values(
        FaultCase{"LagMaxBeyondTheWindow", {10000, 124, 80, 500, 10}, EstimateFault::ww_not_positive},
        // Lag N has no compensation: the window's autocorrelation there is 0.
        FaultCase{"LagMaxEqualToTheWindow", {10000, 125, 80, 500, 10}, EstimateFault::ww_not_positive},
        FaultCase{"LagMaxJustInsideTheWindow", {10000, 126, 80, 500, 10}, EstimateFault::none},
        FaultCase{"EmptyWindow", {22050, 0, 80, 500, 10}, EstimateFault::ww0_not_positive},
        FaultCase{"At48000HzFullWindow", {48000, 1296, 80, 500, 14}, EstimateFault::none},
        FaultCase{"At96000HzBeyond661Lags", {96000, 1323, 80, 500, 14}, EstimateFault::none},
        FaultCase{"At100000HzOrderBeyond16Bits", {100000, 1323, 80, 500, 14}, EstimateFault::none},
        FaultCase{"At1HzNoLagToSearch", {1, 80, 80, 500, 10}, EstimateFault::none},
        FaultCase{"At150HzCosineNegative", {150, 80, 80, 500, 14}, EstimateFault::none},
        FaultCase{"At200HzCosineZero", {200, 80, 80, 500, 10}, EstimateFault::none},
        FaultCase{"ZeroRate", {0, 80, 80, 500, 10}, EstimateFault::none},
        FaultCase{"NegativeRate", {-22050, 662, 80, 500, 10}, EstimateFault::none},
        FaultCase{"MostNegativeRate", {std::numeric_limits<int32_t>::min(), 662, 80, 500, 10}, EstimateFault::none},
        FaultCase{"LargestRate", {std::numeric_limits<int32_t>::max(), 1323, 80, 500, 14}, EstimateFault::ww_not_positive}),
    [](const auto& info) { return std::string(info.param.name); });

// Both ends of the range round to lag 0, so there is nothing to search and the frame ends as
// unvoiced with c_max 0, although the signal itself is a voice.
TEST(EstimatePitch, OneHertzIsUnvoiced) {
  const Setting s{1, 80, 80, 500, 10};
  Samples voice = testing::pulse_train(8000, 150.0, 0.05);
  PitchEstimator estimator(sizes_of(s));
  PitchResult result = estimate(estimator, voice, 0, s);
  EXPECT_EQ(result.fault, EstimateFault::none);
  EXPECT_FALSE(result.voiced);
  EXPECT_EQ(result.pitch, 80);
  EXPECT_EQ(result.c_max, 0.0f);
}

TEST(EstimatePitch, TablesAreBuiltOnTheFirstCallOnly) {
  const Setting s{22050, 662, 80, 400, 10};
  PitchEstimator estimator(sizes_of(s));
  Samples voice = testing::pulse_train(22050, 150.0, 0.1);
  PitchDiagnostics first, later;
  estimate(estimator, voice, 0, s, first);
  // A later call on another window keeps the first call's tables.
  estimate(estimator, voice, 700, s, later);
  // Shows that the second call really analysed other samples; otherwise equal tables would prove
  // little.
  EXPECT_NE(first.windowed_frame, later.windowed_frame);
  EXPECT_EQ(later.lag_range.lag_max, first.lag_range.lag_max);
  EXPECT_EQ(later.lag_window_order, 3415);
  EXPECT_EQ(later.window_size, 662);
  EXPECT_EQ(later.analysis_window, first.analysis_window);
  EXPECT_EQ(later.ww, first.ww);
  EXPECT_EQ(later.lag_window, first.lag_window);
}

// A rate that makes the search range negative leaves correlation_length
// below lpc_order: the lags beyond it are never formed, so the LPC analysis
// reads zeros there, and k1 is 0 once no lag at all is formed.
struct ShortCorrelationCase {
  const char* name;
  Setting setting;
  int correlation_length;
};
// GoogleTest finds this through argument-dependent lookup and prints the case by its name. Without
// it the struct would be dumped as raw bytes, pointer included.
void PrintTo(const ShortCorrelationCase& c, std::ostream* out) { *out << c.name; }

class ShortCorrelation : public ::testing::TestWithParam<ShortCorrelationCase> {};

TEST_P(ShortCorrelation, LeavesTheLagsBeyondItAtZero) {
  const Setting& s = GetParam().setting;
  PitchEstimator estimator(sizes_of(s));
  Samples voice = testing::pulse_train(8000, 150.0, 0.2);
  PitchDiagnostics d;
  for (size_t start : {size_t{0}, size_t{400}, size_t{800}}) {
    PitchResult result = estimate(estimator, voice, start, s, d);
    ASSERT_EQ(result.fault, EstimateFault::none);
    const int length = d.lag_range.correlation_length;
    ASSERT_EQ(length, GetParam().correlation_length);
    // A negative length is raised to 0 first, so that the loop starts at lag 1. With length 12 and
    // order 14 it covers lags 13 and 14.
    for (int lag = std::max(length, 0) + 1; lag <= s.lpc_order; ++lag) {
      EXPECT_EQ(d.rho(lag), 0.0f) << "lag " << lag;
      EXPECT_EQ(d.weighted_correlation[static_cast<size_t>(lag - 1)], 0.0f) << "lag " << lag;
    }
    if (length < 1) {
      EXPECT_EQ(result.k1, 0.0f);
    } else {
      // The other side of the boundary: the last lag within the length must have been formed, so
      // clearing too much fails as well.
      EXPECT_NE(d.rho(length), 0.0f);
      EXPECT_EQ(result.k1, static_cast<float>(static_cast<double>(d.rho(1)) * d.lag_window[0]));
    }
  }
}

// The lengths follow from rounding towards zero after adding a half: -1000 / 80 = -12.5 becomes
// -12, plus 10 + 2 is 0; -400 / 80 = -5 becomes -4, plus 14 + 2 is 12.
INSTANTIATE_TEST_SUITE_P(
    NegativeRates, ShortCorrelation,
    ::testing::Values(ShortCorrelationCase{"FarBelowTheOrder", {-22050, 662, 80, 500, 10}, -263},
                      ShortCorrelationCase{"NoLagAtAll", {-1000, 80, 80, 500, 10}, 0},
                      ShortCorrelationCase{"TwelveOfFourteenLags", {-400, 80, 80, 500, 14}, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the fast path and the plain loops ----

class FastEstimator : public ::testing::TestWithParam<CorrelationPath> {
 protected:
  // Skipping in SetUp keeps the test body from running at all, so instructions this processor
  // lacks are not executed.
  void SetUp() override {
    if (!correlation_path_supported(GetParam())) GTEST_SKIP() << "not run by this processor";
  }
};

// Stricter than ==, which takes 0 and -0 as equal, and usable for NaN, which == never finds equal
// to itself.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_P(FastEstimator, GivesThePlainLoopsBits) {
  // Besides common rates, the settings include order 0, an odd order, lags beyond 661 and a rate
  // so low that lag_max is only 2.
  const Setting settings[] = {{22050, 662, 80, 400, 10}, {44100, 1323, 80, 500, 14},
                              {8000, 240, 80, 500, 10},  {8000, 240, 80, 500, 14},
                              {16000, 480, 80, 500, 0},  {11025, 331, 95, 480, 13},
                              {96000, 1323, 80, 500, 14}, {150, 80, 80, 500, 14}};
  std::mt19937 rng(11);
  PitchDiagnostics fast_inside, plain_inside;
  for (const Setting& s : settings) {
    Samples signal = testing::pulse_train(std::max(s.sample_rate, 8000), 173.0, 0.25, 12000.0);
    std::uniform_int_distribution<int> noise(-300, 300);
    for (size_t i = 0; i < signal.size(); ++i) {
      // Mixes three kinds of signal: plain pulses, pulses with noise, and a pure sine. The sine is
      // written last and replaces whatever was there: sample 4300 first gets noise (4300 % 4000 =
      // 300) and then the sine.
      if (i % 4000 < 1500) signal[i] = static_cast<int16_t>(std::clamp(signal[i] + noise(rng), -32768, 32767));
      if (i % 5000 > 4200) signal[i] = static_cast<int16_t>(std::lround(9000.0 * std::sin(0.05 * static_cast<double>(i))));
    }
    PitchEstimator fast(sizes_of(s), GetParam());
    PitchEstimator plain(sizes_of(s), CorrelationPath::plain);
    const size_t hop = static_cast<size_t>(s.window_length) / 4;
    for (size_t start = 0; start + static_cast<size_t>(s.window_length) <= signal.size(); start += hop) {
      PitchResult a = estimate(fast, signal, start, s, fast_inside);
      PitchResult b = estimate(plain, signal, start, s, plain_inside);
      ASSERT_EQ(a.fault, b.fault);
      ASSERT_EQ(a.pitch, b.pitch) << s.sample_rate << " at " << start;
      ASSERT_TRUE(same_bits(a.c_max, b.c_max)) << s.sample_rate << " at " << start;
      ASSERT_TRUE(same_bits(a.k1, b.k1));
      ASSERT_TRUE(same_bits(fast_inside.vvv, plain_inside.vvv));
      ASSERT_TRUE(same_bits(fast_inside.frame_energy, plain_inside.frame_energy));
      for (int lag = 1; lag <= fast_inside.lag_range.correlation_length; ++lag) {
        ASSERT_TRUE(same_bits(fast_inside.rho(lag), plain_inside.rho(lag))) << "lag " << lag;
      }
      // Compares the whole table, including slots beyond the current order or lag range. The two
      // diagnostics objects are reused for all settings, so both paths must also leave those slots
      // alike. Taking sizeof x requires a table that stores its values inline.
      const auto same_table = [](const auto& x, const auto& y) {
        return std::memcmp(x.data(), y.data(), sizeof x) == 0;
      };
      ASSERT_TRUE(same_table(fast_inside.smoothed_filter_correlation,
                             plain_inside.smoothed_filter_correlation));
      ASSERT_TRUE(same_table(fast_inside.residual_correlation, plain_inside.residual_correlation));
    }
  }
}

// Random coefficients reach the two filter helpers at each order directly, without needing a
// signal that produces them. Passing a correlator selects the fast path; leaving it out runs the
// plain loops.
TEST_P(FastEstimator, SmoothsTheFilterCorrelationWithThePlainLoopsBits) {
  LagCorrelator correlator(GetParam());
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> coefficient(-3.0f, 3.0f);
  for (int p = 0; p <= max_lpc_order; ++p) {
    for (int trial = 0; trial < 20; ++trial) {
      // The remaining elements start at 0, which supplies the zero that has to follow the last
      // coefficient at index p + 1.
      float a[16] = {1.0f};
      for (int i = 1; i <= p; ++i) a[i] = coefficient(rng);
      // 21 = 14 + 7 values for order 14, plus residual_overread further floats, zeroed, as room
      // behind the last value.
      float plain_filter[21 + LagCorrelator::residual_overread] = {};
      float fast_filter[21 + LagCorrelator::residual_overread] = {};
      float plain_smoothed[17], fast_smoothed[17];
      correlate_inverse_filter(a, p, plain_filter);
      correlate_inverse_filter(a, p, fast_filter, &correlator);
      smooth_filter_correlation(plain_filter, p, plain_smoothed);
      smooth_filter_correlation(fast_filter, p, fast_smoothed, &correlator);
      // Only the p + 7 and p + 3 values that belong to order p are compared; the smoothed arrays
      // are not initialised beyond them.
      ASSERT_EQ(std::memcmp(plain_filter, fast_filter, sizeof(float) * static_cast<size_t>(p + 7)), 0) << p;
      ASSERT_EQ(std::memcmp(plain_smoothed, fast_smoothed, sizeof(float) * static_cast<size_t>(p + 3)), 0) << p;
    }
  }
}

// The plain path is absent because it is the reference the others are compared with. The path
// names serve as test names, so they too may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, FastEstimator,
                         ::testing::Values(CorrelationPath::sse2, CorrelationPath::avx2,
                                           CorrelationPath::avx512),
                         [](const auto& info) { return std::string(correlation_path_name(info.param)); });

}  // namespace
}  // namespace vocalyse
