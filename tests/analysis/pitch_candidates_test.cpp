// The candidates of a frame against the plain scan they replace: every lag
// tested in turn with branches, the signal correlation divided lag by lag,
// the extremes and the dip taken in one running value each. On every
// correlation path, for the frames of voices, noise and near-silence and for
// random tables with ties, zeros, infinities and NaNs over ranges of every
// size around the word and lane boundaries of the flags, each candidate's
// fields keep the plain scan's bits. The pre-scan's levels summed side by
// side keep one window's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/pitch_candidates.h"
#include "analysis/pitch_estimator.h"

namespace vocalyse {
namespace {

// The plain scan.
double plain_signal_correlation(const FrameCorrelations& frame, int lag) {
  // The compensation of lag L sits in slot L - 1, and its square undoes the root taken when it was
  // built, so the quotient is divided by the window's own normalised autocorrelation. Lag 0 has no
  // slot and must not be passed in. A zero weight gives an infinity, or NaN when the correlation
  // is zero too.
  const double w = static_cast<double>(frame.ww[static_cast<size_t>(lag - 1)]);
  return static_cast<double>(frame.rho[static_cast<size_t>(lag + frame.rho_offset)]) / (w * w);
}

// The list is kept in falling order of strength, and a newcomer goes behind entries of equal
// strength, so on a tie the earlier one keeps its place. With must_stay a full list first gives up
// its weakest entry, which guarantees the newcomer a place.
void plain_insert(PitchCandidate* list, int& count, const PitchCandidate& c, bool must_stay) {
  if (must_stay && count == max_pitch_candidates) --count;
  int place = count;
  while (place > 0 && list[place - 1].strength < c.strength) --place;
  if (place >= max_pitch_candidates) return;
  // With a full list the shift starts at the last slot, so the weakest entry is overwritten and
  // nothing is written past the array.
  for (int i = std::min(count, max_pitch_candidates - 1); i > place; --i) list[i] = list[i - 1];
  list[place] = c;
  count = std::min(count + 1, max_pitch_candidates);
}

// Expects lag slots as the estimator lays them out: residual and ww at lag - 1, rho at lag +
// rho_offset. The frame fields are set before the range is checked, so a frame that returns early
// still has its level, k1 and crossing rate, with no candidates and a dip of 0.
void plain_candidates(const FrameCorrelations& frame, std::span<const int16_t> samples,
                      PitchCandidates& candidates) {
  candidates.analysed = true;
  candidates.count = 0;
  candidates.rho_dip = 0.0f;
  candidates.k1 = frame.k1;
  candidates.level_db = frame_level_db(static_cast<double>(frame.frame_energy), frame.window_energy);
  const size_t n = std::min(samples.size(), static_cast<size_t>(std::max(frame.window_size, 0)));
  int crossings = 0;
  // Zero counts as non-negative: 5, 0, -5 crosses once, at the last step, and 5, 0, 5 not at all.
  for (size_t i = 1; i < n; ++i) crossings += (samples[i] < 0) != (samples[i - 1] < 0);
  candidates.zero_crossing_rate =
      n > 1 ? static_cast<float>(crossings) / static_cast<float>(n - 1) : 0.0f;

  const int first = std::max(frame.lag_first, 1);
  const int last = frame.lag_last;
  const double vvv = static_cast<double>(frame.vvv);
  // Written as a negation so that a NaN error is turned away along with zero and negative ones. At
  // least three lags are needed: first 5 and last 6 return here, first 5 and last 7 go on.
  if (!(vvv > 0.0) || last - first < 2) return;
  // Indexed by the lag itself and filled from first - 1 to last + 1, one neighbour beyond each end
  // of the range. Slots below first - 1 stay 0.0 and are not correlations.
  std::vector<double> table(static_cast<size_t>(last + 2));
  double table_high = -std::numeric_limits<double>::infinity();
  double table_low = std::numeric_limits<double>::infinity();
  for (int lag = first - 1; lag <= last + 1; ++lag) {
    table[static_cast<size_t>(lag)] = lag > 0 ? plain_signal_correlation(frame, lag) : 1.0;
    // The argument order matters: std::max and std::min return their first argument when the
    // second is NaN, so a NaN in the table leaves the running extremes alone. Swapped, it would
    // replace them.
    table_high = std::max(table_high, table[static_cast<size_t>(lag)]);
    table_low = std::min(table_low, table[static_cast<size_t>(lag)]);
  }
  // A ceiling for refined values. A parabola through three evenly spaced samples rises above a
  // largest middle one by at most an eighth of the spread, and the last term leaves room for
  // rounding. A table from -0.2 to 0.8 gives 0.8 + 0.125 = 0.925.
  const double refined_high = table_high + 0.125 * (table_high - table_low) + 1e-9;
  const std::span<const double> correlation(table);
  auto height = [&](int lag) {
    return static_cast<double>(frame.residual[static_cast<size_t>(lag - 1)]) / vvv;
  };
  PitchCandidate* list = candidates.candidate;
  int count = 0;
  // Minus infinity stands in for the neighbours outside the range, so the first and last lags can
  // be peaks on the strength of their one inner neighbour.
  constexpr float outside = -std::numeric_limits<float>::infinity();
  float before = outside;
  float raw = frame.residual[static_cast<size_t>(first - 1)];
  for (int lag = first; lag <= last; ++lag) {
    const float after = lag < last ? frame.residual[static_cast<size_t>(lag)] : outside;
    // Strict on the left and not on the right, so a plateau is reported once, at its shortest lag:
    // 0.2, 0.5, 0.5, 0.1 gives the first 0.5. A NaN in any of the three places fails the test.
    if (raw > before && raw >= after && raw > 0.0f) {
      const double at = height(lag);
      // A full list lets the refinement be skipped when even the ceiling could not beat the
      // weakest entry. Equality may be skipped as well, since a tie would be placed behind that
      // entry and fall off the end.
      if (!(count == max_pitch_candidates &&
            0.5 * (std::min(at, 1.0) + refined_high) <= static_cast<double>(list[count - 1].strength))) {
        const RefinedPeriod r = refine(correlation, lag, first, last);
        const float strength = static_cast<float>(0.5 * (std::min(at, 1.0) + r.value));
        // A peak on the edge of the range with a higher correlation just outside is only the flank
        // of a peak beyond it, and is dropped. This is what the table's extra slot at each end is
        // for.
        const bool beyond = (r.peak == first && correlation[first - 1] > correlation[first]) ||
                            (r.peak == last && correlation[last + 1] > correlation[last]);
        int same = -1;
        for (int i = 0; i < count; ++i) {
          if (list[i].peak == r.peak) same = i;
        }
        // Two residual peaks can refine to the same correlation peak. Only the stronger stays, the
        // earlier one on a tie; the weaker is taken out before the insertion so that a peak never
        // appears twice.
        if (!beyond && !(same >= 0 && list[same].strength >= strength)) {
          if (same >= 0) {
            for (int i = same; i + 1 < count; ++i) list[i] = list[i + 1];
            --count;
          }
          plain_insert(list, count,
                       {lag, r.peak, r.period, static_cast<float>(at), static_cast<float>(r.value), strength},
                       false);
        }
      }
    }
    before = raw;
    raw = after;
  }
  // A second search, over the signal correlation alone, for its highest local peak. Starting from
  // 0.0 admits positive values only, and the strict comparison keeps the shortest of equally high
  // lags.
  int best_lag = 0;
  double best_value = 0.0;
  for (int lag = first; lag <= last; ++lag) {
    const double value = table[static_cast<size_t>(lag)];
    if (value > best_value && value > table[static_cast<size_t>(lag - 1)] &&
        value >= table[static_cast<size_t>(lag + 1)]) {
      best_value = value;
      best_lag = lag;
    }
  }
  bool held = false;
  for (int i = 0; i < count; ++i) held = held || list[i].peak == best_lag;
  if (best_lag > 0 && !held) {
    const RefinedPeriod r = refine(correlation, best_lag, first, last);
    const double h = height(best_lag);
    // Unlike the peaks above, this lag may have a negative residual, so the height is also bounded
    // from below: a height of -0.4 with a refined value of 0.8 gives 0.4, not 0.2. The stored
    // height stays unclamped.
    const float strength = static_cast<float>(0.5 * (std::clamp(h, 0.0, 1.0) + r.value));
    plain_insert(list, count,
                 {best_lag, r.peak, r.period, static_cast<float>(h), static_cast<float>(r.value), strength},
                 true);
  }
  candidates.count = count;
  if (count > 0) {
    // The lowest correlation between lag 0, where it is 1, and the peak of the strongest
    // candidate. Lags below first - 1 were never put in the table and are computed here; reading
    // their 0.0 would fake a dip.
    double dip = 1.0;
    for (int lag = 1; lag <= list[0].peak; ++lag) {
      dip = std::min(dip, lag >= first - 1 ? table[static_cast<size_t>(lag)]
                                           : plain_signal_correlation(frame, lag));
    }
    candidates.rho_dip = static_cast<float>(dip);
  }
}

template <typename T>
bool same_bits(const T& a, const T& b) {
  // Compares representations, not values: 0.0 and -0.0 differ, while a NaN equals a NaN of the
  // same bits. An ordinary == would get both the wrong way round for this test.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field (the structs have padding).
::testing::AssertionResult SameCandidates(const PitchCandidates& expected, const PitchCandidates& actual) {
  if (expected.analysed != actual.analysed || expected.count != actual.count) {
    return ::testing::AssertionFailure() << "count " << actual.count << ", plain " << expected.count;
  }
  if (!same_bits(expected.k1, actual.k1) || !same_bits(expected.level_db, actual.level_db) ||
      !same_bits(expected.zero_crossing_rate, actual.zero_crossing_rate) ||
      !same_bits(expected.rho_dip, actual.rho_dip)) {
    return ::testing::AssertionFailure() << "frame fields differ: rho_dip " << actual.rho_dip << ", plain "
                                         << expected.rho_dip << "; zero crossings "
                                         << actual.zero_crossing_rate << ", plain "
                                         << expected.zero_crossing_rate;
  }
  for (int i = 0; i < expected.count; ++i) {
    const PitchCandidate& e = expected.candidate[i];
    const PitchCandidate& a = actual.candidate[i];
    if (e.lag != a.lag || e.peak != a.peak || !same_bits(e.period, a.period) ||
        !same_bits(e.height, a.height) || !same_bits(e.rho, a.rho) || !same_bits(e.strength, a.strength)) {
      return ::testing::AssertionFailure() << "candidate " << i << ": lag " << a.lag << ", plain " << e.lag
                                           << "; period " << a.period << ", plain " << e.period;
    }
  }
  return ::testing::AssertionSuccess();
}

// The estimator's tables of one frame as the candidates read them.
FrameCorrelations correlations_of(const PitchDiagnostics& d, CorrelationPath path) {
  FrameCorrelations f;
  f.lag_first = std::max(d.lag_range.lag_min, 1);
  f.lag_last = d.lag_range.lag_max;
  f.rho = d.correlation;
  f.rho_offset = PitchDiagnostics::lags_below_zero;
  f.residual = d.residual_correlation;
  // The span points into the diagnostics, so they must outlive the result and not be refilled
  // while it is in use.
  f.ww = std::span<const float>(d.ww.data(), static_cast<size_t>(d.window_size));
  f.vvv = d.vvv;
  f.k1 = d.k1;
  f.frame_energy = d.frame_energy;
  for (int i = 0; i < d.window_size; ++i) {
    f.window_energy += static_cast<double>(d.analysis_window[static_cast<size_t>(i)]) *
                       static_cast<double>(d.analysis_window[static_cast<size_t>(i)]);
  }
  f.window_size = d.window_size;
  f.path = path;
  return f;
}

// A voice of gliding pitch (pulses through a resonator) in noise of the
// given level, with stretches of silence holding a rare click.
std::vector<int16_t> test_signal(uint32_t seed, int32_t rate, double noise) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double pi = 3.14159265358979323846;
  const size_t n = static_cast<size_t>(rate);  // 1 s
  std::vector<int16_t> out(n);
  double y1 = 0.0, y2 = 0.0, phase = 0.0;
  // A two-pole resonator at 700 Hz with a bandwidth of 120 Hz. The radius stays below 1 at any
  // positive rate, so the ringing after each pulse dies away.
  const double radius = std::exp(-pi * 120.0 / rate);
  const double a1 = 2.0 * radius * std::cos(2.0 * pi * 700.0 / rate), a2 = -radius * radius;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const bool silent = t > 0.7 && t < 0.85;
    // The pitch climbs exponentially from 90 Hz towards 405 Hz at the end of the second. Keeping
    // the fraction of the phase after each pulse stops rounding to whole samples from adding up to
    // a drift.
    const double f0 = 90.0 * std::pow(4.5, t);
    phase += f0 / rate;
    double pulse = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      pulse = 3000.0;
    }
    const double y = (silent ? 0.0 : pulse) + a1 * y1 + a2 * y2;
    y2 = y1;
    y1 = y;
    double v = silent ? (i % 997 == 0 ? 500.0 : 0.0) : y + noise * gauss(rng);
    out[i] = static_cast<int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
  }
  return out;
}

class CandidatesOnEveryPath : public ::testing::TestWithParam<CorrelationPath> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no unsupported path is ever executed.
    if (!correlation_path_supported(GetParam())) GTEST_SKIP() << "not run by this processor";
  }
};

TEST_P(CandidatesOnEveryPath, FramesOfVoicesAndNoiseMatchThePlainScan) {
  struct Setting {
    int32_t rate;
    int min_pitch, max_pitch;
  };
  PitchDiagnostics diagnostics;
  int frames = 0, with_candidates = 0;
  for (const Setting s : {Setting{16000, 80, 500}, Setting{22050, 120, 400}, Setting{22050, 50, 1000}}) {
    // Windows of 30 ms every 10 ms, in whole samples: 480 and 160 at 16000 Hz, 661 and 220 at
    // 22050 Hz.
    const int window = s.rate * 3 / 100, hop = s.rate / 100;
    for (double noise : {0.0, 300.0, 3000.0, 30000.0}) {
      const std::vector<int16_t> x = test_signal(static_cast<uint32_t>(s.rate) + static_cast<uint32_t>(noise), s.rate, noise);
      PitchEstimator estimator({s.rate, s.min_pitch, s.max_pitch, window, 10}, GetParam());
      PitchEstimator tables({s.rate, s.min_pitch, s.max_pitch, window, 10}, GetParam());
      for (size_t start = 0; start + static_cast<size_t>(window) <= x.size(); start += static_cast<size_t>(hop)) {
        const std::span<const int16_t> w(x.data() + start, static_cast<size_t>(window));
        PitchCandidates from_estimator;
        const PitchResult result = estimator.estimate_pitch(w, from_estimator);
        tables.estimate_pitch(w, diagnostics);
        if (result.fault != EstimateFault::none) continue;
        const FrameCorrelations f = correlations_of(diagnostics, GetParam());
        PitchCandidates expected, actual;
        plain_candidates(f, w, expected);
        collect_candidates(f, w, actual);
        ASSERT_TRUE(SameCandidates(expected, actual)) << s.rate << " Hz, noise " << noise << ", sample " << start;
        ASSERT_TRUE(SameCandidates(expected, from_estimator)) << s.rate << " Hz, noise " << noise << ", sample " << start;
        ++frames;
        with_candidates += actual.count > 0;
      }
    }
  }
  // Three settings, four noise levels and 98 windows each make 1176 frames at most. The bounds
  // keep the test from passing because nearly everything was skipped or had no candidates.
  EXPECT_GT(frames, 1000);
  EXPECT_GT(with_candidates, frames / 2);
}

// Random tables: values from a few levels (so that neighbours tie), zeros of
// both signs, and here and there an infinity or a NaN; ranges from lag 1 on
// and of every length around 64 and 128 lags.
TEST_P(CandidatesOnEveryPath, RandomTablesOfEveryRangeMatchThePlainScan) {
  std::mt19937 rng(7321);
  std::uniform_int_distribution<int> level(-4, 12);
  std::uniform_int_distribution<int> kind(0, 59);
  auto value = [&](double scale) -> float {
    const int k = kind(rng);
    if (k == 0) return 0.0f;
    if (k == 1) return -0.0f;
    if (k == 2) return std::numeric_limits<float>::quiet_NaN();
    if (k == 3) return std::numeric_limits<float>::infinity();
    return static_cast<float>(scale * level(rng));
  };
  std::vector<int> spans;
  for (int span = 2; span <= 12; ++span) spans.push_back(span);
  for (int span : {31, 62, 63, 64, 65, 66, 126, 127, 128, 129, 130, 191, 192, 193, 300}) spans.push_back(span);
  int compared = 0;
  for (int span : spans) {
    for (int first : {1, 2, 3, 4, 5, 17, 40}) {
      for (int round = 0; round < 12; ++round) {
        const int last = first + span;
        // At least last + 1 weights, since the compensation of lag last + 1 is read from slot
        // last.
        const int window_size = last + 1 + round % 3;
        // Exactly what the candidates may read: residual slots first - 1 ..
        // last - 1, rho from -offset to last + 1, ww of lags 1 .. last + 1.
        std::vector<float> residual(static_cast<size_t>(last));
        for (float& r : residual) r = value(round % 2 ? 0.125 : 0.01);
        const int offset = 12;
        std::vector<float> rho(static_cast<size_t>(offset + last + 2));
        for (float& r : rho) r = value(0.0625);
        rho[static_cast<size_t>(offset)] = 1.0f;
        std::vector<float> ww(static_cast<size_t>(window_size));
        for (size_t i = 0; i < ww.size(); ++i) ww[i] = 1.0f - 0.5f * static_cast<float>(i) / static_cast<float>(ww.size());
        if (round % 4 == 3) ww[static_cast<size_t>(last)] = 0.0f;  // lag last + 1 without compensation
        std::vector<int16_t> samples(static_cast<size_t>(window_size));
        for (auto& s : samples) s = static_cast<int16_t>(level(rng) * (round % 2 ? 1 : 3000));
        FrameCorrelations f;
        f.lag_first = first;
        f.lag_last = last;
        f.rho = rho;
        f.rho_offset = offset;
        f.residual = residual;
        f.ww = ww;
        // Dividing by the small error lifts even the low residuals past 1 (0.12 / 0.03 = 4), so
        // the cap on the height is exercised at both residual scales.
        f.vvv = round % 5 == 4 ? 0.03f : 0.5f;
        f.k1 = 0.25f;
        f.frame_energy = 12.0f;
        f.window_energy = 100.0;
        f.window_size = window_size;
        f.path = GetParam();
        PitchCandidates expected, actual;
        plain_candidates(f, samples, expected);
        collect_candidates(f, samples, actual);
        ASSERT_TRUE(SameCandidates(expected, actual)) << "first " << first << ", span " << span << ", round " << round;
        compared += actual.count > 0;
      }
    }
  }
  // 26 spans, 7 first lags and 12 rounds make 2184 tables, of which nearly half must yield a
  // candidate.
  EXPECT_GT(compared, 1000);
}

// Windows summed side by side: each level has the bits of one window's call,
// for every count around the batch and windows of every length the
// condition file allows the ends of.
TEST(FrameLevels, WindowsSummedSideBySideKeepOneCallsBits) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_int_distribution<int> kind(0, 5);
  for (int n : {0, 1, 7, 480, 662, max_window_length}) {
    std::vector<float> weights(static_cast<size_t>(n));
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    for (float& w : weights) w = weight(rng);
    for (int count = 0; count <= 2 * level_batch + 3; ++count) {
      std::vector<int16_t> windows(static_cast<size_t>(n * count));
      for (int16_t& x : windows) {
        const int k = kind(rng);
        x = static_cast<int16_t>(k == 0 ? 0 : k == 1 ? (sample(rng) % 8) : sample(rng));
      }
      // One slot more than there are windows, holding a marker that must survive the call.
      std::vector<float> levels(static_cast<size_t>(count) + 1, -1.0f);
      frame_levels_db(windows, count, weights, levels.data());
      for (int k = 0; k < count; ++k) {
        const float one = frame_level_db(
            std::span<const int16_t>(windows.data() + static_cast<size_t>(k * n), static_cast<size_t>(n)), weights);
        ASSERT_TRUE(same_bits(one, levels[static_cast<size_t>(k)])) << "n " << n << ", count " << count << ", window " << k;
      }
      EXPECT_EQ(levels[static_cast<size_t>(count)], -1.0f) << "wrote past the windows";
    }
  }
}

// Windows read where they lie, a frame apart (overlapping, as a run frames
// them), back to back or with a gap: each level has the bits of its
// window's own call.
TEST(FrameLevels, WindowsAStrideApartKeepOneCallsBits) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (int n : {1, 9, 662, max_window_length}) {
    std::vector<float> weights(static_cast<size_t>(n));
    std::uniform_real_distribution<float> weight(0.0f, 1.0f);
    for (float& w : weights) w = weight(rng);
    for (int stride : {1, n / 3 + 1, n, n + 5}) {
      for (int count : {1, level_batch - 1, level_batch, 3 * level_batch + 5}) {
        // The last window ends at stride * (count - 1) + n, so the buffer covers it with one
        // stride to spare.
        std::vector<int16_t> samples(static_cast<size_t>(stride * count + n));
        for (int16_t& x : samples) x = static_cast<int16_t>(sample(rng));
        std::vector<float> levels(static_cast<size_t>(count));
        frame_levels_db(samples.data(), static_cast<size_t>(stride), count, weights, levels.data());
        for (int k = 0; k < count; ++k) {
          const float one = frame_level_db(
              std::span<const int16_t>(samples.data() + static_cast<size_t>(k * stride), static_cast<size_t>(n)),
              weights);
          ASSERT_TRUE(same_bits(one, levels[static_cast<size_t>(k)]))
              << "n " << n << ", stride " << stride << ", count " << count << ", window " << k;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CandidatesOnEveryPath,
                         ::testing::Values(CorrelationPath::plain, CorrelationPath::sse2,
                                           CorrelationPath::avx2, CorrelationPath::avx512),
                         [](const auto& info) { return std::string(correlation_path_name(info.param)); });

}  // namespace
}  // namespace vocalyse
