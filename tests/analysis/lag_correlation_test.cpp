// The fast correlation paths give the plain loops' bits, for every lag count,
// every remainder of a block and many random frames, under the flags this
// build compiles the library with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/lag_correlation.h"
#include "analysis/lpc_analysis.h"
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

// ---- the rounding to single precision in double arithmetic ----

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double double_of(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

double widened(double t) { return static_cast<double>(static_cast<float>(t)); }

// The doubles where a rounding to float can go wrong, around a float f > 0
// and its mirror: f itself and its double neighbours, the midpoint to the
// next float up (a tie) and its double neighbours.
void add_cases_around(float f, std::vector<double>& cases) {
  const double low = f;
  const double high = std::nextafter(f, std::numeric_limits<float>::infinity());
  const double tie = low + (high - low) / 2;  // exact: the floats are 2^-23 * 2^e apart
  const double inf = std::numeric_limits<double>::infinity();
  for (double t : {low, std::nextafter(low, 0.0), std::nextafter(low, inf), tie,
                   std::nextafter(tie, 0.0), std::nextafter(tie, inf)}) {
    cases.push_back(t);
    cases.push_back(-t);
  }
}

class RoundingInDouble : public ::testing::TestWithParam<CorrelationPath> {
 protected:
  void SetUp() override {
    if (!simd::rounding_in_double_supported(GetParam())) {
      GTEST_SKIP() << "this processor runs the conversions on this path";
    }
  }
  // The path's rounding; the AVX-512 kernels have two forms (form 0 and 1).
  int forms() const { return GetParam() == CorrelationPath::avx2 ? 1 : 2; }
  std::vector<double> round(const std::vector<double>& t, int form = 0) const {
    std::vector<double> out(t.size());
    if (GetParam() == CorrelationPath::avx2) {
      simd::round_to_float_in_double_avx2(t.data(), static_cast<int>(t.size()), out.data());
    } else {
      simd::round_to_float_in_double_avx512(t.data(), static_cast<int>(t.size()), out.data(),
                                            form == 1);
    }
    return out;
  }
  // Every case against the conversion, bit for bit, in every form.
  void expect_conversion(const std::vector<double>& cases) const {
    for (int form = 0; form < forms(); ++form) {
      const std::vector<double> rounded = round(cases, form);
      int reported = 0;
      for (size_t i = 0; i < cases.size() && reported < 10; ++i) {
        if (bits_of(rounded[i]) != bits_of(widened(cases[i]))) {
          ADD_FAILURE() << "form " << form << ": " << std::hexfloat << cases[i] << " gives "
                        << rounded[i] << ", the float " << widened(cases[i]);
          ++reported;
        }
      }
    }
  }
};

TEST_P(RoundingInDouble, TiesAndTheirNeighboursAtEveryEdgeOfTheDomain) {
  const float smallest = std::numeric_limits<float>::min();  // 2^-126
  const float largest = std::numeric_limits<float>::max();
  std::vector<double> cases;
  // The binade edges of the domain, of 1, and of the values the kernels
  // meet in the tool: windowed samples 0.08 .. 32768, their products and
  // sums 2^-54 .. 2^41.
  for (float f : {smallest, std::nextafter(smallest, 1.0f), 2 * smallest,
                  std::nextafter(2 * smallest, 0.0f), 0.5f, std::nextafter(1.0f, 0.0f), 1.0f,
                  1.5f, std::nextafter(2.0f, 0.0f), 0.08f, 32768.0f, std::ldexp(1.0f, -54),
                  std::ldexp(1.0f, 41), std::nextafter(std::ldexp(1.0f, 41), 0.0f),
                  std::ldexp(1.0f, 126), std::ldexp(1.0f, 127),
                  std::nextafter(largest, 0.0f)}) {
    add_cases_around(f, cases);
  }
  // At the top the tie above the largest float already rounds to infinity:
  // the largest float and what rounds down to it.
  const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  for (double t : {static_cast<double>(largest), std::nextafter(overflow, 0.0),
                   std::nextafter(static_cast<double>(largest), overflow)}) {
    cases.push_back(t);
    cases.push_back(-t);
  }
  cases.push_back(0.0);
  // Odd and even ties: the rounding must go to the even neighbour both ways.
  cases.push_back(1.0 + std::ldexp(1.0, -24));       // to 1
  cases.push_back(1.0 + 3 * std::ldexp(1.0, -24));   // to 1 + 2^-22
  cases.push_back(-(1.0 + 3 * std::ldexp(1.0, -24)));
  expect_conversion(cases);
}

TEST_P(RoundingInDouble, EveryTieOfTheLowestAndHighestBinades) {
  // Each float of the binade, the tie above it and the two doubles beside
  // that tie, negated too: 2^23 floats per binade, in slices. (The rounding
  // works alike in every binade between: c follows t's exponent.)
  for (int exponent : {-126, 127}) {
    const uint64_t binade = static_cast<uint64_t>(exponent + 1023) << 52;
    std::vector<double> cases(6 << 16);
    for (uint32_t first = 0; first < (1u << 23); first += 1u << 16) {
      for (uint32_t k = 0; k < (1u << 16); ++k) {
        // The tie above float 2^e (1 + f 2^-23): f in the top 23 fraction bits, then a 1.
        const uint64_t tie = binade | (uint64_t{first + k} << 29) | (uint64_t{1} << 28);
        for (uint64_t d = 0; d < 3; ++d) {
          cases[6 * k + 2 * d] = double_of(tie + d - 1);
          cases[6 * k + 2 * d + 1] = -double_of(tie + d - 1);
        }
      }
      // The tie above the largest float rounds to infinity: off the domain.
      if (exponent == 127 && first + (1u << 16) == (1u << 23)) cases.resize(cases.size() - 6);
      expect_conversion(cases);
    }
  }
}

TEST_P(RoundingInDouble, RandomDoublesOfTheDomain) {
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> exponent(-126, 127);
  std::vector<double> cases;
  for (int i = 0; i < (1 << 20); ++i) {
    const uint64_t fraction = rng() >> 12;
    const uint64_t sign = (rng() & 1) << 63;
    uint64_t bits = sign | (static_cast<uint64_t>(exponent(rng) + 1023) << 52) | fraction;
    if (i % 2 == 1) bits = (bits & ~((uint64_t{1} << 29) - 1)) | (uint64_t{1} << 28);  // a tie
    cases.push_back(double_of(bits));
  }
  // The top binade's tie at the largest float rounds to infinity.
  for (auto& t : cases) {
    if (std::fabs(t) >= std::ldexp(1.0, 128) - std::ldexp(1.0, 103)) t = std::ldexp(t, -1);
  }
  expect_conversion(cases);
}

TEST_P(RoundingInDouble, MinusZeroGivesPlusZeroWhichTheKernelsNeverMeet) {
  // The one value of the domain's edges where the rounding and the
  // conversion differ: (t + c) - c is +0. A kernel's sum is never -0: it
  // starts at +0 and adding x * y = -0 to +0 gives +0.
  for (int form = 0; form < forms(); ++form) EXPECT_EQ(bits_of(round({-0.0}, form)[0]), bits_of(0.0));
  LagCorrelator fast(GetParam());
  const float x[] = {-0.0f, -1.0f, 0.0f, 2.0f, -0.0f};
  float expected[5], actual[5];
  for (int j = 0; j < 5; ++j) expected[j] = dot_product(x, x + j, 5 - j);
  fast.autocorrelate_lags(x, 5, 5, actual);
  EXPECT_TRUE(same_bits(expected, actual, 5));
  EXPECT_FALSE(std::signbit(actual[4]));  // -0 * -0 + ... never -0
}

INSTANTIATE_TEST_SUITE_P(Paths, RoundingInDouble,
                         ::testing::Values(CorrelationPath::avx2, CorrelationPath::avx512),
                         [](const auto& info) { return std::string(correlation_path_name(info.param)); });

// ---- when the kernels may round in double ----

struct DomainCase {
  const char* name;
  std::vector<double> a;
  std::vector<double> b;
  int terms;
  bool rounds_in_double;
};

class RoundingDomain : public ::testing::TestWithParam<DomainCase> {};

TEST_P(RoundingDomain, FollowsTheBoundsOfTheExponents) {
  const DomainCase& c = GetParam();
  EXPECT_EQ(simd::sums_round_in_double(c.a.data(), static_cast<int>(c.a.size()), c.b.data(),
                                       static_cast<int>(c.b.size()), c.terms),
            c.rounds_in_double);
  // Among zeros, which do not count, at every place of a vector's scan and
  // of the scalar rest.
  for (size_t at = 0; at + c.a.size() <= 37; at += 3) {
    std::vector<double> a(37, 0.0), b(37, 0.0);
    std::copy(c.a.begin(), c.a.end(), a.begin() + static_cast<long>(at));
    std::copy(c.b.begin(), c.b.end(), b.begin() + static_cast<long>(std::min(at, 37 - c.b.size())));
    EXPECT_EQ(simd::sums_round_in_double(a.data(), 37, b.data(), 37, c.terms), c.rounds_in_double) << at;
  }
}

const double inf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Bounds, RoundingDomain,
    ::testing::Values(
        // Products of exponents -40 and -40 are multiples of 2^-126.
        DomainCase{"lowest_exponents_sum_to_minus_80", {0.0, std::ldexp(1.9, -40), 5.0}, {std::ldexp(1.0, -40), -3.0}, 3, true},
        DomainCase{"lowest_exponents_sum_to_minus_81", {std::ldexp(1.9, -41), 5.0}, {std::ldexp(1.0, -40)}, 3, false},
        DomainCase{"small_times_large_is_fine", {std::ldexp(1.0, -100)}, {std::ldexp(1.0, 20)}, 3, true},
        // 1323 terms < 2^11 of products below 2^114: sums below 2^125.
        DomainCase{"frame_below_2_57", {std::ldexp(1.99, 56), -1.0}, {std::ldexp(1.99, 56), -1.0}, 1323, true},
        DomainCase{"frame_at_2_57", {std::ldexp(1.0, 57), -1.0}, {std::ldexp(1.0, 57), -1.0}, 1323, false},
        // 17 terms < 2^5.
        DomainCase{"short_sum_reaches_higher", {std::ldexp(1.0, 60)}, {std::ldexp(1.99, 59)}, 17, true},
        DomainCase{"short_sum_too_high", {std::ldexp(1.0, 60)}, {std::ldexp(1.0, 60)}, 17, false},
        DomainCase{"zeros_alone", {0.0, -0.0}, {0.0}, 100, true},
        DomainCase{"a_factor_of_zeros_alone", {0.0, 0.0}, {inf, 1e-300}, 10, true},
        DomainCase{"infinity", {1.0, inf}, {1.0}, 2, false},
        DomainCase{"nan", {1.0, std::numeric_limits<double>::quiet_NaN()}, {1.0}, 2, false},
        DomainCase{"subnormal_float", {1.0, static_cast<double>(std::numeric_limits<float>::denorm_min())}, {1.0}, 2, false},
        DomainCase{"too_many_terms", {1.0}, {1.0}, max_window_length + 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the kernels at the edges of the domain and beyond ----

TEST_P(FastCorrelation, FramesAtAndBeyondTheEdgesOfTheRounding) {
  LagCorrelator fast(GetParam());
  const float e40 = std::ldexp(1.0f, -40);
  const float e23 = std::ldexp(1.0f, -23);
  // Lag 2 is -2^-80 (1 + 2^-22) + 2^-80 (1 + 2^-23)^2 = 2^-126, the smallest
  // normal float: the exact low bits of the second product are all that is
  // left. Halved, the frame leaves the domain and lag 2 is subnormal.
  const std::vector<float> smallest = {-e40 * (1 + 2 * e23), e40 * (1 + e23), e40, e40 * (1 + e23)};
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> low_bits(0, 6);
  std::vector<float> cancelling(300);  // exponent -40 with few bits: cancellations
  for (auto& v : cancelling) v = e40 * (1 + static_cast<float>(low_bits(rng)) * e23) * (low_bits(rng) < 3 ? -1.0f : 1.0f);
  std::vector<float> near_top(1323, std::ldexp(1.99f, 56));  // lag 0 near 2^124.4
  // Beyond the domain the rounding in double would be wrong. Lag 1 is
  // 2^128 - 2^128: infinite after the first term, and it stays so (in
  // double it would come back to 0).
  const float big = std::ldexp(1.0f, 64);
  const std::vector<float> overflowing = {big, big, -big};
  // Lag 0 is 2^-128 (1 + 2^-22 + 2^-46), which the subnormal float rounds up
  // to 2^-128 + 2^-149; rounded first to 24 bits it would be a tie that
  // goes down to 2^-128.
  const std::vector<float> subnormal = {std::ldexp(1.0f + e23, -64)};
  struct Frame {
    const char* name;
    std::vector<float> x;
    bool in_domain;
  };
  std::vector<Frame> frames = {{"smallest", smallest, true}, {"cancelling", cancelling, true},
                               {"near_top", near_top, true}, {"overflowing", overflowing, false}};
  std::vector<float> halved = smallest;
  for (auto& v : halved) v /= 2;
  frames.push_back({"halved_smallest", halved, false});
  frames.push_back({"subnormal", subnormal, false});
  for (size_t i = 0; i < near_top.size(); i += 2) near_top[i] = -near_top[i];
  frames.push_back({"alternating_near_top", near_top, true});
  // The short frames again after 9 zeros and before 14 (which change no
  // sum): their values then lie in a vector of the scan, not in its rest.
  for (size_t f = 0, count = frames.size(); f < count; ++f) {
    if (frames[f].x.size() > 100) continue;
    std::vector<float> padded(9, 0.0f);
    padded.insert(padded.end(), frames[f].x.begin(), frames[f].x.end());
    padded.resize(padded.size() + 14, 0.0f);
    frames.push_back({frames[f].name, padded, frames[f].in_domain});
  }
  for (const Frame& frame : frames) {
    const int n = static_cast<int>(frame.x.size());
    std::vector<double> xd(frame.x.begin(), frame.x.end());
    EXPECT_EQ(simd::sums_round_in_double(xd.data(), n, xd.data(), n, n), frame.in_domain)
        << frame.name << " " << n;
    std::vector<float> expected(static_cast<size_t>(n)), actual(static_cast<size_t>(n));
    autocorrelate(frame.x.data(), expected.data(), n);
    fast.autocorrelate_lags(frame.x.data(), n, n, actual.data());
    EXPECT_TRUE(same_bits(expected.data(), actual.data(), n)) << frame.name << " " << n;
  }
  float r[4];
  autocorrelate(smallest.data(), r, 4);
  EXPECT_EQ(r[2], std::numeric_limits<float>::min());
  autocorrelate(halved.data(), r, 4);
  EXPECT_EQ(r[2], std::numeric_limits<float>::min() / 4);
  autocorrelate(overflowing.data(), r, 3);
  EXPECT_TRUE(std::isinf(r[1]));
  autocorrelate(subnormal.data(), r, 1);
  EXPECT_EQ(r[0], std::ldexp(1.0f, -128) + std::ldexp(1.0f, -149));
}

// Windowed 16-bit frames as the estimator forms them, at the window lengths
// of 30 ms at 8, 16, 22.05 and 44.1 kHz: full scale, the smallest sample
// under the smallest weight, alternating extremes, a tone, noise.
TEST_P(FastCorrelation, WindowedSampleFramesAtEveryRate) {
  LagCorrelator fast(GetParam());
  std::mt19937 rng(8);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int n : {240, 480, 662, 1323}) {
    std::vector<float> window(static_cast<size_t>(n));
    build_analysis_window(n, window.data());
    std::vector<std::vector<int16_t>> frames;
    frames.emplace_back(static_cast<size_t>(n), int16_t{-32768});
    frames.emplace_back(static_cast<size_t>(n), int16_t{0});
    frames.back()[static_cast<size_t>(n - 1)] = 1;
    frames.back()[0] = -1;
    std::vector<int16_t> alternating(static_cast<size_t>(n)), tone(static_cast<size_t>(n)),
        noise(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      alternating[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2 ? 32767 : -32768);
      tone[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(20000.0 * std::sin(0.1 * i)));
      noise[static_cast<size_t>(i)] = static_cast<int16_t>(sample(rng));
    }
    frames.push_back(alternating);
    frames.push_back(tone);
    frames.push_back(noise);
    for (size_t f = 0; f < frames.size(); ++f) {
      std::vector<float> x(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] = static_cast<float>(static_cast<double>(window[static_cast<size_t>(i)]) *
                                                       static_cast<double>(frames[f][static_cast<size_t>(i)]));
      }
      std::vector<double> xd(x.begin(), x.end());
      ASSERT_TRUE(simd::sums_round_in_double(xd.data(), n, xd.data(), n, n)) << n << " frame " << f;
      std::vector<float> expected(static_cast<size_t>(n)), actual(static_cast<size_t>(n));
      autocorrelate(x.data(), expected.data(), n);
      fast.autocorrelate_lags(x.data(), n, n, actual.data());
      EXPECT_TRUE(same_bits(expected.data(), actual.data(), n)) << n << " frame " << f;
    }
  }
}

TEST_P(FastCorrelation, ResidualBeyondTheEdgesOfTheRounding) {
  LagCorrelator fast(GetParam());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> table(16 + 300 + LagCorrelator::residual_overread + 16);
  const float* rho = table.data() + 16;
  // Scales of rho and of s: inside, then products below 2^-80 (sums that
  // are subnormal floats), then sums that overflow.
  const float scales[][2] = {{1.0f, 1.0f}, {1e-13f, 1e-13f}, {1e-20f, 1e-22f}, {1e30f, 1e15f}};
  for (const auto& scale : scales) {
    for (auto& value : table) value = uniform(rng) * scale[0];
    float s[17];
    for (auto& value : s) value = uniform(rng) * scale[1];
    for (int q : {2, 12, 16}) {
      std::vector<float> expected(200), actual(200);
      for (int lag = 1; lag <= 200; ++lag) {
        expected[static_cast<size_t>(lag - 1)] = static_cast<float>(
            static_cast<double>(dot_product(s, rho + lag, q + 1)) +
            static_cast<double>(dot_product_reversed(s + 1, rho + lag - q, q)));
      }
      fast.residual_lags(s, q, rho, 1, 200, actual.data());
      EXPECT_TRUE(same_bits(expected.data(), actual.data(), 200)) << scale[0] << " q " << q;
    }
  }
}

TEST(CorrelationPaths, FastestIsAVectorPathOnX86) {
  LagCorrelator correlator;
#if defined(__x86_64__)
  EXPECT_NE(correlator.path(), CorrelationPath::plain);
#endif
  EXPECT_NE(correlator.path(), CorrelationPath::fastest);
}

}  // namespace
}  // namespace vocalyse
