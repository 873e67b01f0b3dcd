// The LPC analysis: the analysis window and its compensation, the lag window,
// the Levinson-Durbin recursion and its fallback for a correlation that has
// lost positive definiteness.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/lag_correlation.h"
#include "analysis/lpc_analysis.h"

namespace vocalyse {
namespace {

TEST(AnalysisWindow, EvenLengthPeaksAtHalfLessOne) {
  std::vector<float> w(400);
  build_analysis_window(400, w.data());
  EXPECT_FLOAT_EQ(w[199], 1.0f);
  EXPECT_NEAR(w[399], 0.08f, 1e-7);
  EXPECT_GT(w[0], 0.08f);
  EXPECT_LT(w[0], 0.0801f);
  // The periodic window is symmetric about i = 199, not about the middle of
  // the array: w[0] mirrors w[398], and w[399] stands alone.
  EXPECT_FLOAT_EQ(w[0], w[398]);
  EXPECT_FLOAT_EQ(w[150], w[248]);
  EXPECT_EQ(*std::max_element(w.begin(), w.end()), w[199]);
}

TEST(AnalysisWindow, OddLengthHasTwoEqualLargestWeights) {
  std::vector<float> w(401);
  build_analysis_window(401, w.data());
  EXPECT_EQ(w[199], w[200]);
  EXPECT_EQ(*std::max_element(w.begin(), w.end()), w[199]);
  EXPECT_GT(w[199], w[198]);
  EXPECT_GT(w[200], w[201]);
}

TEST(WindowCompensation, NormalisesTheWindowAutocorrelation) {
  std::vector<float> w(400), ww(400);
  build_analysis_window(400, w.data());
  LagCorrelator correlator;
  ASSERT_TRUE(build_window_compensation(w.data(), 400, ww.data(), correlator));
  // Slot L - 1 holds the compensation of lag L.
  EXPECT_NEAR(ww[0], 1.000, 0.0005);
  EXPECT_NEAR(ww[99], 0.841, 0.0005);
  EXPECT_NEAR(ww[199], 0.483, 0.0005);
  EXPECT_NEAR(ww[398], 0.006, 0.0005);
  // The last slot keeps the unnormalised autocorrelation at lag N - 1.
  EXPECT_FLOAT_EQ(ww[399], static_cast<float>(static_cast<double>(w[0]) * w[399]));
}

TEST(WindowCompensation, DividesByTheOriginalEnergy) {
  // R_w(0) must not be read back from the slot the loop has just rewritten.
  std::vector<float> w(80), ww(80), r(80);
  build_analysis_window(80, w.data());
  LagCorrelator correlator;
  correlator.autocorrelate_lags(w.data(), 80, 80, r.data());
  ASSERT_TRUE(build_window_compensation(w.data(), 80, ww.data(), correlator));
  for (int i = 0; i <= 78; ++i) {
    EXPECT_EQ(ww[i], static_cast<float>(std::sqrt(static_cast<double>(r[i + 1]) / r[0]))) << i;
  }
}

TEST(WindowCompensation, AnEmptyWindowHasNoEnergy) {
  float w[1] = {1.0f};
  float ww[1] = {7.0f};
  LagCorrelator correlator;
  EXPECT_FALSE(build_window_compensation(w, 0, ww, correlator));
}

struct OrderCase {
  const char* name;
  int32_t sample_rate;
  int32_t order;
};

class LagWindowOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LagWindowOrder, FallsToHalfPowerAt100Hz) {
  EXPECT_EQ(derive_lag_window_order(GetParam().sample_rate, 200), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LagWindowOrder,
    ::testing::Values(OrderCase{"At8000Hz", 8000, 449}, OrderCase{"At10000Hz", 10000, 702},
                      OrderCase{"At11025Hz", 11025, 854}, OrderCase{"At22050Hz", 22050, 3415},
                      OrderCase{"At44100Hz", 44100, 13658},
                      // Past 32767 from about 68.3 kHz: held in 32 bits.
                      OrderCase{"At68000HzStillBelow16Bits", 68000, 32474},
                      OrderCase{"At68400HzBeyond16Bits", 68400, 32858},
                      OrderCase{"At96000Hz", 96000, 64724},
                      OrderCase{"At192000Hz", 192000, 258898},
                      OrderCase{"At400HzOrderOne", 400, 1},
                      OrderCase{"At250HzOrderZero", 250, 0},
                      // cos theta = -0.5: no order reaches 100 Hz; the formula's limit is 0.
                      OrderCase{"At150HzCosineNegative", 150, 0},
                      OrderCase{"At200HzCosineZero", 200, 0},
                      OrderCase{"NegativeRateAsItsMagnitude", -8000, 449},
                      OrderCase{"ZeroRate", 0, 0},
                      OrderCase{"LargestRateSaturates", std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int32_t>::max()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LagWindow, FirstWeightsAt10000Hz) {
  float weights[3];
  build_lag_window(702, 3, weights);
  EXPECT_FLOAT_EQ(weights[0], 702.0f / 703.0f);
  EXPECT_NEAR(weights[0], 0.999, 0.0005);
  EXPECT_NEAR(weights[1], 0.994, 0.0005);
  EXPECT_NEAR(weights[2], 0.987, 0.0005);
}

TEST(LagWindow, OrderZeroKeepsNoLag) {
  float weights[14];
  build_lag_window(0, 14, weights);
  for (float w : weights) EXPECT_EQ(w, 0.0f);
}

TEST(LagWindow, OrderBelowTheLpcOrderEndsInZeros) {
  float weights[6];
  build_lag_window(3, 6, weights);
  EXPECT_FLOAT_EQ(weights[0], 0.75f);
  EXPECT_FLOAT_EQ(weights[1], 0.3f);
  EXPECT_FLOAT_EQ(weights[2], 0.05f);
  for (int lag = 4; lag <= 6; ++lag) EXPECT_EQ(weights[lag - 1], 0.0f) << lag;
}

TEST(TruncateToInt32, GuardsEveryReal) {
  EXPECT_EQ(truncate_to_int32(2.9), 2);
  EXPECT_EQ(truncate_to_int32(-2.9), -2);
  EXPECT_EQ(truncate_to_int32(std::nan("")), 0);
  EXPECT_EQ(truncate_to_int32(1e300), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(truncate_to_int32(-INFINITY), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(truncate_to_int32(2147483646.75), 2147483646);
}

TEST(LevinsonUpdate, UpdatesPairsFromTheirOldValues) {
  // m = 4: a[1], a[3] from each other's old values, a[2] once from its own.
  float a[6] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0f, 0.0f};
  levinson_update(4, 0.5f, a);
  EXPECT_EQ(a[4], -0.5f);
  EXPECT_EQ(a[1], 0.5f - 0.5f * 0.125f);
  EXPECT_EQ(a[3], 0.125f - 0.5f * 0.5f);
  EXPECT_EQ(a[2], 0.25f - 0.5f * 0.25f);
  float b[3] = {1.0f, 0.0f, 0.0f};
  levinson_update(1, 0.75f, b);
  EXPECT_EQ(b[1], -0.75f);
  EXPECT_EQ(b[2], 0.0f);
}

// The correlation of known reflection coefficients (in double), then the
// recursion recovers them and the error is the product of (1 - k^2).
TEST(LevinsonDurbin, RecoversTheReflectionCoefficients) {
  const std::vector<double> k = {0.9, -0.6, 0.4, -0.2, 0.3, 0.1, -0.05, 0.2};
  const int p = static_cast<int>(k.size());
  std::vector<double> a = {1.0}, c(static_cast<size_t>(p) + 1);
  double error = 1.0;
  for (int m = 1; m <= p; ++m) {
    double sum = 0.0;
    for (int i = 1; i < m; ++i) sum += a[static_cast<size_t>(i)] * c[static_cast<size_t>(m - i)];
    c[static_cast<size_t>(m)] = k[static_cast<size_t>(m - 1)] * error - sum;
    std::vector<double> next = a;
    next.push_back(-k[static_cast<size_t>(m - 1)]);
    for (int j = 1; j < m; ++j) next[static_cast<size_t>(j)] -= k[static_cast<size_t>(m - 1)] * a[static_cast<size_t>(m - j)];
    a = next;
    error *= 1.0 - k[static_cast<size_t>(m - 1)] * k[static_cast<size_t>(m - 1)];
  }
  std::vector<float> cf(static_cast<size_t>(p)), af(static_cast<size_t>(p) + 2), kf(static_cast<size_t>(p));
  for (int m = 1; m <= p; ++m) cf[static_cast<size_t>(m - 1)] = static_cast<float>(c[static_cast<size_t>(m)]);
  float vvv = 0.0f;
  EXPECT_EQ(levinson_durbin(cf.data(), p, af.data(), kf.data(), vvv), p);
  for (int m = 0; m < p; ++m) EXPECT_NEAR(kf[static_cast<size_t>(m)], k[static_cast<size_t>(m)], 2e-4) << m;
  for (int i = 0; i <= p; ++i) EXPECT_NEAR(af[static_cast<size_t>(i)], a[static_cast<size_t>(i)], 2e-3) << i;
  EXPECT_EQ(af[static_cast<size_t>(p) + 1], 0.0f);
  EXPECT_NEAR(vvv, error, 2e-4);
}

TEST(LevinsonDurbin, ZeroCorrelationGivesTheIdentityFilter) {
  float c[10] = {};
  float a[12];
  float k[10];
  float vvv = 0.0f;
  levinson_durbin(c, 10, a, k, vvv);
  EXPECT_EQ(vvv, 1.0f);
  EXPECT_EQ(a[0], 1.0f);
  for (int i = 1; i <= 11; ++i) EXPECT_EQ(a[i], 0.0f) << i;
  for (float km : k) EXPECT_EQ(km, 0.0f);
}

TEST(LevinsonDurbin, OrderZeroComputesNothing) {
  float c[1] = {0.9f};
  float a[2] = {7.0f, 7.0f};
  float k[1] = {7.0f};
  float vvv = 0.0f;
  EXPECT_EQ(levinson_durbin(c, 0, a, k, vvv), 0);
  EXPECT_EQ(a[0], 1.0f);
  EXPECT_EQ(a[1], 0.0f);
  EXPECT_EQ(k[0], 7.0f);
  EXPECT_EQ(vvv, 1.0f);
}

struct FallbackCase {
  const char* name;
  std::vector<float> c;
  int expected_order;
};

class LevinsonFallback : public ::testing::TestWithParam<FallbackCase> {};

// A correlation that is not positive definite: the recursion stops at the
// last order whose errors were all positive, as if the order were that.
TEST_P(LevinsonFallback, StopsAtTheLastPositiveError) {
  const auto& c = GetParam().c;
  const int p = static_cast<int>(c.size());
  float a[16], k[14], vvv = 0.0f;
  EXPECT_EQ(levinson_durbin(c.data(), p, a, k, vvv), GetParam().expected_order);
  EXPECT_GT(vvv, 0.0f);

  const int m = GetParam().expected_order;
  float a_short[16], k_short[14], vvv_short = 0.0f;
  levinson_durbin(c.data(), m, a_short, k_short, vvv_short);
  EXPECT_EQ(vvv, vvv_short);
  for (int i = 0; i <= m; ++i) EXPECT_EQ(a[i], a_short[i]) << i;
  for (int i = m + 1; i <= p + 1; ++i) EXPECT_EQ(a[i], 0.0f) << i;
  // k1 is the first reflection coefficient as computed.
  EXPECT_EQ(k[0], c[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Correlations, LevinsonFallback,
    ::testing::Values(
        // E1 = 1 - 0.99^2 > 0, then k2 = -99 and E2 < 0.
        FallbackCase{"SecondErrorNegative", {0.99f, -0.99f}, 1},
        // |k1| > 1: E1 < 0 already, the identity filter with vvv = 1.
        FallbackCase{"FirstErrorNegative", {1.5f}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LevinsonDurbin, PositiveFinalErrorIsKeptEvenAfterANegativeOne) {
  // E1 = 1 - 2.25 < 0, but E2 = E1 - D2^2 / E1 = 2.8 > 0: untouched.
  const float c[2] = {1.5f, 0.0f};
  float a[4], k[2], vvv = 0.0f;
  EXPECT_EQ(levinson_durbin(c, 2, a, k, vvv), 2);
  EXPECT_NEAR(vvv, 2.8f, 1e-5);
  EXPECT_NE(a[2], 0.0f);
}

TEST(LevinsonDurbin, NotANumberIsHandedOver) {
  // k1 = 1 makes E1 = 0, and D2 = 0 makes k2 = 0 / 0.
  const float c[2] = {1.0f, 1.0f};
  float a[4], k[2], vvv = 0.0f;
  EXPECT_EQ(levinson_durbin(c, 2, a, k, vvv), 2);
  EXPECT_TRUE(std::isnan(vvv));
}

}  // namespace
}  // namespace vocalyse
