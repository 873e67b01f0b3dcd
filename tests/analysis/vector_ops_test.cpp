// The primitives: exact small sums, the pairing of the reversed product, the
// rounding of every term, and the amplitude's halves and full scale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "analysis/vector_ops.h"

namespace vocalyse {
namespace {

TEST(DotProducts, EmptyRangesGiveZero) {
  const float a[2] = {3.0f, 4.0f};
  for (int n : {0, -1, -100}) {
    EXPECT_EQ(dot_product(a, a, n), 0.0f) << n;
    EXPECT_EQ(dot_product_reversed(a, a, n), 0.0f) << n;
  }
}

TEST(DotProducts, OneTermIsTheProduct) {
  const float a[1] = {1.5f};
  const float b[1] = {-2.25f};
  EXPECT_EQ(dot_product(a, b, 1), -3.375f);
  EXPECT_EQ(dot_product_reversed(a, b, 1), -3.375f);
}

TEST(DotProducts, ReversedPairsTheFirstWithTheLast) {
  const float a[3] = {1.0f, 10.0f, 100.0f};
  const float b[3] = {2.0f, 3.0f, 5.0f};
  EXPECT_EQ(dot_product_reversed(a, b, 3), 1.0f * 5 + 10.0f * 3 + 100.0f * 2);
  EXPECT_EQ(dot_product(a, b, 3), 1.0f * 2 + 10.0f * 3 + 100.0f * 5);
}

// 2^24 + 1 is not a float: a sum kept in double would hold it, a sum rounded
// after every term loses each 1 added to 2^24 (ties go to even).
TEST(DotProducts, RoundTheSumAfterEveryTerm) {
  const float big = 16777216.0f;  // 2^24
  const float a[3] = {big, 1.0f, 1.0f};
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(dot_product(a, ones, 3), big);
  // In the other order the two ones make 2 first, and 2^24 + 2 is a float.
  const float b[3] = {1.0f, 1.0f, big};
  EXPECT_EQ(dot_product(b, ones, 3), big + 2.0f);
  // The reversed product takes b from its end: 2^24 first, then the ones.
  EXPECT_EQ(dot_product_reversed(ones, b, 3), big);
}

// The product of two floats is not rounded on its own: (1 + 2^-12)^2 =
// 1 + 2^-11 + 2^-24 is added to -1 exactly before the sum is rounded.
TEST(DotProducts, DoNotRoundTheProduct) {
  const float e = 1.0f + std::ldexp(1.0f, -12);
  const float a[2] = {-1.0f, e};
  const float b[2] = {1.0f, e};
  EXPECT_EQ(dot_product(a, b, 2), std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));
}

TEST(Autocorrelate, WritesEveryLagOfTheTable) {
  const float x[3] = {1.0f, 2.0f, 3.0f};
  float r[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
  autocorrelate(x, r, 3);
  EXPECT_EQ(r[0], 14.0f);
  EXPECT_EQ(r[1], 8.0f);
  EXPECT_EQ(r[2], 3.0f);
  EXPECT_EQ(r[3], -7.0f);  // beyond n: untouched
}

TEST(Autocorrelate, EmptyAndSingleTables) {
  const float x[1] = {-3.0f};
  float r[2] = {-7.0f, -7.0f};
  autocorrelate(x, r, 0);
  EXPECT_EQ(r[0], -7.0f);
  autocorrelate(x, r, 1);
  EXPECT_EQ(r[0], 9.0f);
  EXPECT_EQ(r[1], -7.0f);
}

struct AmplitudeCase {
  const char* name;
  std::vector<int16_t> samples;
  int32_t amplitude;
};

class FrameAmplitude : public ::testing::TestWithParam<AmplitudeCase> {};

TEST_P(FrameAmplitude, IsTheRoundedRootMeanSquare) {
  const auto& samples = GetParam().samples;
  EXPECT_EQ(frame_amplitude(samples.data(), static_cast<int>(samples.size())),
            GetParam().amplitude);
}

std::vector<int16_t> repeated(std::vector<int16_t> pattern, int count) {
  std::vector<int16_t> out;
  while (static_cast<int>(out.size()) < count) out.insert(out.end(), pattern.begin(), pattern.end());
  out.resize(static_cast<size_t>(count));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameAmplitude,
    ::testing::Values(
        AmplitudeCase{"ZerosGiveZero", std::vector<int16_t>(221, 0), 0},
        AmplitudeCase{"ConstantGivesItsValue", std::vector<int16_t>(221, 1234), 1234},
        AmplitudeCase{"NegativeConstantGivesItsMagnitude", std::vector<int16_t>(221, -1234), 1234},
        AmplitudeCase{"HalfRoundsUp", {1, 0, 0, 0}, 1},
        AmplitudeCase{"RootOfTwelveAndAHalfRoundsToFour", {3, 4}, 4},
        AmplitudeCase{"AlternatingOnesGiveOne", repeated({1, -1}, 10), 1},
        AmplitudeCase{"JustBelowAHalfRoundsDown", {1, 0, 0, 0, 0}, 0},  // root 0.447
        AmplitudeCase{"LargestPositiveFrame", std::vector<int16_t>(661, 32767), 32767},
        AmplitudeCase{"LargestNegativeConstantGives32768", std::vector<int16_t>(661, -32768), 32768},
        // root sqrt((32768^2 + 32767^2) / 2) = 32767.500004: rounds up to 32768.
        AmplitudeCase{"FullScaleSquareWaveGives32768", repeated({-32768, 32767}, 660), 32768}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse
