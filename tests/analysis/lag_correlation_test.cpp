// The fast correlation paths give the plain loops' bits, for every lag count,
// every remainder of a block and many random frames, under the flags this
// build compiles the library with.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "analysis/lag_correlation.h"
#include "analysis/vector_ops.h"

namespace vocalyse {
namespace {

bool same_bits(const float* a, const float* b, int n) {
  return n <= 0 || std::memcmp(a, b, sizeof(float) * static_cast<size_t>(n)) == 0;
}

// Frames that exercise the rounding: windowed speech-like magnitudes, tiny
// values next to large ones, exact zeros and negative values.
std::vector<float> random_frame(std::mt19937& rng, int n) {
  std::normal_distribution<float> normal(0.0f, 3000.0f);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<float> x(static_cast<size_t>(n));
  for (auto& value : x) {
    int k = kind(rng);
    value = k == 0 ? 0.0f : k == 1 ? normal(rng) * 1e-6f : normal(rng);
  }
  return x;
}

class FastCorrelation : public ::testing::TestWithParam<CorrelationPath> {
 protected:
  void SetUp() override {
    if (!correlation_path_supported(GetParam())) GTEST_SKIP() << "not run by this processor";
  }
};

TEST_P(FastCorrelation, AutocorrelationMatchesThePlainLoopForEveryLagCount) {
  LagCorrelator fast(GetParam());
  if (GetParam() != CorrelationPath::fastest) {
    ASSERT_EQ(fast.path(), GetParam());
  }
  std::mt19937 rng(20240611);
  std::vector<float> expected(1400), actual(1400);
  // Every lag count up to past the frame for short frames (every remainder of
  // every block size), then random long frames with random lag counts.
  for (int n : {1, 2, 3, 7, 80, 131}) {
    auto x = random_frame(rng, n);
    for (int lags = 0; lags <= n + 20; ++lags) {
      for (int j = 0; j < lags; ++j) expected[j] = j < n ? dot_product(x.data(), x.data() + j, n - j) : 0.0f;
      std::fill(actual.begin(), actual.end(), -1.0f);
      fast.autocorrelate_lags(x.data(), n, lags, actual.data());
      ASSERT_TRUE(same_bits(expected.data(), actual.data(), lags)) << "n " << n << " lags " << lags;
      ASSERT_EQ(actual[static_cast<size_t>(lags)], -1.0f) << "wrote past lag count " << lags;
    }
  }
  std::uniform_int_distribution<int> length(80, 1323);
  for (int trial = 0; trial < 150; ++trial) {
    int n = length(rng);
    int lags = std::uniform_int_distribution<int>(1, n + 17)(rng);
    auto x = random_frame(rng, n);
    for (int j = 0; j < lags; ++j) expected[j] = j < n ? dot_product(x.data(), x.data() + j, n - j) : 0.0f;
    fast.autocorrelate_lags(x.data(), n, lags, actual.data());
    ASSERT_TRUE(same_bits(expected.data(), actual.data(), lags)) << "n " << n << " lags " << lags;
  }
}

TEST_P(FastCorrelation, AutocorrelationOfTheWholeFrameIsAutocorrelate) {
  LagCorrelator fast(GetParam());
  std::mt19937 rng(7);
  for (int n : {400, 401, 662, 1323}) {
    auto x = random_frame(rng, n);
    std::vector<float> expected(static_cast<size_t>(n)), actual(static_cast<size_t>(n));
    autocorrelate(x.data(), expected.data(), n);
    fast.autocorrelate_lags(x.data(), n, n, actual.data());
    EXPECT_TRUE(same_bits(expected.data(), actual.data(), n)) << n;
  }
}

TEST_P(FastCorrelation, ResidualMatchesThePlainLoopForEveryOrderAndRange) {
  LagCorrelator fast(GetParam());
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  // rho by lag from -16 to past the largest lag read, lag 0 at offset 16.
  std::vector<float> table(16 + 1340 + LagCorrelator::residual_overread + 16);
  const float* rho = table.data() + 16;
  std::vector<float> expected(1340), actual(1341);
  for (int trial = 0; trial < 60; ++trial) {
    for (auto& value : table) value = uniform(rng) * (trial % 3 == 0 ? 1e-4f : 1.0f);
    for (int q = 2; q <= 16; ++q) {
      float s[17];
      for (int j = 0; j <= q; ++j) s[j] = uniform(rng) * 3.0f;
      int first = std::uniform_int_distribution<int>(1, 120)(rng);
      int last = first + std::uniform_int_distribution<int>(-1, 200)(rng);
      if (trial == 0) last = first + q % 9;  // short ranges: every remainder
      for (int lag = first; lag <= last; ++lag) {
        expected[lag - first] = static_cast<float>(
            static_cast<double>(dot_product(s, rho + lag, q + 1)) +
            static_cast<double>(dot_product_reversed(s + 1, rho + lag - q, q)));
      }
      std::fill(actual.begin(), actual.end(), -7.0f);
      fast.residual_lags(s, q, rho, first, last, actual.data());
      int count = last - first + 1;
      ASSERT_TRUE(same_bits(expected.data(), actual.data(), count))
          << "q " << q << " lags " << first << " .. " << last;
      ASSERT_EQ(actual[static_cast<size_t>(std::max(count, 0))], -7.0f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastCorrelation,
                         ::testing::Values(CorrelationPath::sse2, CorrelationPath::avx2,
                                           CorrelationPath::avx512, CorrelationPath::fastest),
                         [](const auto& info) { return std::string(correlation_path_name(info.param)); });

TEST(CorrelationPaths, FastestIsAVectorPathOnX86) {
  LagCorrelator correlator;
#if defined(__x86_64__)
  EXPECT_NE(correlator.path(), CorrelationPath::plain);
#endif
  EXPECT_NE(correlator.path(), CorrelationPath::fastest);
}

}  // namespace
}  // namespace vocalyse
