// The tracked pitch mode: the parabola of the sub-sample refinement, the
// candidates of a known period, the streamed decisions against decoding the
// whole recording, and the accuracy on a small set of generated voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "analysis/lpc_analysis.h"
#include "analysis/pitch_candidates.h"
#include "analysis/pitch_estimator.h"
#include "analysis/pitch_tracker.h"

namespace vocalyse {
namespace {

struct ParabolaCase {
  const char* name;
  double before, at, after;
  double expected;
};

class Parabola : public ::testing::TestWithParam<ParabolaCase> {};

TEST_P(Parabola, FindsTheVertex) {
  const auto& c = GetParam();
  EXPECT_NEAR(parabola_offset(c.before, c.at, c.after), c.expected, 1e-12);
}

// y = 1 - (x - v)^2 sampled at -1, 0, 1 has its vertex at v.
constexpr double sample(double x, double v) { return 1.0 - (x - v) * (x - v); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Parabola,
    ::testing::Values(
        ParabolaCase{"Centred", sample(-1, 0), sample(0, 0), sample(1, 0), 0.0},
        ParabolaCase{"Right", sample(-1, 0.3), sample(0, 0.3), sample(1, 0.3), 0.3},
        ParabolaCase{"Left", sample(-1, -0.45), sample(0, -0.45), sample(1, -0.45), -0.45},
        ParabolaCase{"BeyondHalfIsClamped", 0.0, 1.0, 1.5, 0.5},
        ParabolaCase{"FlatGivesZero", 0.7, 0.7, 0.7, 0.0},
        ParabolaCase{"CurvingUpGivesZero", 1.0, 0.5, 0.9, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr double clean = std::numeric_limits<double>::infinity();  // no noise
constexpr int32_t rate = 16000;
constexpr int frame = 160;   // 10 ms
constexpr int window = 480;  // 30 ms
constexpr int lead = 1;      // (window / frame) / 2

EstimatorSizes settings() { return EstimatorSizes{rate, 80, 500, window, 10}; }

// A voice of known f0: glottal pulses (a raised cosine opening, a quarter
// cosine closing, differentiated) through two resonators, with an envelope
// ramp of 10 ms; hiss (white noise through a first difference) and silence
// between stretches. Noise at snr_db below the voiced power is added when
// snr_db is finite.
struct Voice {
  std::vector<int16_t> samples;
  std::vector<double> f0;  // per sample, 0 when unvoiced
};

Voice make_voice(uint32_t seed, double low_hz, double high_hz, double snr_db) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> x;
  std::vector<double> f0;
  auto silence = [&](double s) {
    x.insert(x.end(), static_cast<size_t>(s * rate), 0.0);
    f0.insert(f0.end(), static_cast<size_t>(s * rate), 0.0);
  };
  auto hiss = [&](double s) {
    double prev = 0.0;
    const int n = static_cast<int>(s * rate);
    for (int i = 0; i < n; ++i) {
      const double v = gauss(rng);
      x.push_back(0.3 * (v - prev) * std::min({1.0, i / 160.0, (n - 1 - i) / 160.0}));
      prev = v;
      f0.push_back(0.0);
    }
  };
  auto voiced = [&](double s, double from_hz, double to_hz, double f1, double f2) {
    const int n = static_cast<int>(s * rate);
    double phase = 0.0, flow_prev = 0.0;
    double y1[2] = {0, 0}, y2[2] = {0, 0};
    const double fs[2] = {f1, f2}, bws[2] = {90, 120};
    for (int i = 0; i < n; ++i) {
      const double f = from_hz * std::pow(to_hz / from_hz, double(i) / n);
      phase += f / rate;
      phase -= std::floor(phase);
      const double flow = phase < 0.4   ? 0.5 * (1 - std::cos(M_PI * phase / 0.4))
                          : phase < 0.56 ? std::cos(0.5 * M_PI * (phase - 0.4) / 0.16)
                                         : 0.0;
      double v = (flow - flow_prev) * 40;
      flow_prev = flow;
      for (int k = 0; k < 2; ++k) {
        const double c = -std::exp(-2 * M_PI * bws[k] / rate);
        const double b = 2 * std::exp(-M_PI * bws[k] / rate) * std::cos(2 * M_PI * fs[k] / rate);
        const double y = (1 - b - c) * v + b * y1[k] + c * y2[k];
        y2[k] = y1[k];
        y1[k] = y;
        v = y;
      }
      x.push_back(v * std::min({1.0, i / 160.0, (n - 1 - i) / 160.0}));
      f0.push_back(f);
    }
  };
  silence(0.2);
  for (int k = 0; k < 4; ++k) {
    const double a = low_hz * std::pow(high_hz / low_hz, unit(rng));
    const double b = low_hz * std::pow(high_hz / low_hz, unit(rng));
    voiced(0.5 + 0.4 * unit(rng), a, b, 500 + 300 * unit(rng), 1200 + 800 * unit(rng));
    if (k % 2 == 0) hiss(0.12); else silence(0.15);
  }
  silence(0.2);

  double voiced_power = 0.0;
  int voiced_count = 0;
  double peak = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (f0[i] > 0.0) {
      voiced_power += x[i] * x[i];
      ++voiced_count;
    }
    peak = std::max(peak, std::fabs(x[i]));
  }
  const double gain = 12000.0 / peak;
  const double sigma =
      std::isfinite(snr_db) ? std::sqrt(voiced_power / voiced_count / std::pow(10.0, snr_db / 10)) : 0.0;
  Voice voice;
  voice.f0 = f0;
  for (double v : x) {
    const double noisy = v + (sigma > 0.0 ? sigma * gauss(rng) : 0.0);
    voice.samples.push_back(static_cast<int16_t>(std::clamp(std::round(noisy * gain), -32768.0, 32767.0)));
  }
  return voice;
}

// Each frame's window as a run frames it: frame n (from 1) ends
// (n + lead) frames in, zeros before the start.
struct Framed {
  std::vector<int16_t> padded;
  int frames = 0;
  std::span<const int16_t> window_of(int n) const {
    const size_t end = window + static_cast<size_t>(n + lead) * frame;
    return {padded.data() + end - window, static_cast<size_t>(window)};
  }
  // The truth of frame n: 1 voiced (f0 out), 0 unvoiced, -1 boundary.
  static int truth(const Voice& v, int n, double& f0) {
    const long centre = static_cast<long>(n + lead) * frame - window / 2;
    const long lo = centre - window / 2, hi = centre + window / 2;
    if (lo < 0 || hi > static_cast<long>(v.f0.size())) return -1;
    int voiced = 0;
    for (long i = lo; i < hi; ++i) voiced += v.f0[static_cast<size_t>(i)] > 0.0;
    f0 = v.f0[static_cast<size_t>(centre)];
    return voiced == hi - lo ? 1 : voiced == 0 ? 0 : -1;
  }
};

Framed frame_voice(const Voice& v) {
  Framed f;
  f.frames = static_cast<int>(v.samples.size()) / frame - lead;
  f.padded.assign(window + (static_cast<size_t>(f.frames) + lead + 1) * frame, 0);
  std::copy(v.samples.begin(), v.samples.end(), f.padded.begin() + window);
  return f;
}

// The candidates of every frame, and the level of the recording.
struct Analysed {
  std::vector<PitchCandidates> candidates;
  RecordingLevel level;
};

Analysed analyse(const Framed& framed) {
  std::vector<float> weights(window);
  build_analysis_window(window, weights.data());
  LevelHistogram histogram;
  for (int n = 1; n <= framed.frames; ++n) histogram.add(frame_level_db(framed.window_of(n), weights));
  Analysed a;
  a.level = histogram.level();
  PitchEstimator estimator(settings());
  PitchEstimator plain(settings());
  for (int n = 1; n <= framed.frames; ++n) {
    PitchCandidates c;
    const auto w = framed.window_of(n);
    const PitchResult with = estimator.estimate_pitch(w, c);
    const PitchResult without = plain.estimate_pitch(w);
    // Asking for the candidates leaves the default result's bits alone
    // (field by field: the struct has padding).
    EXPECT_EQ(with.pitch, without.pitch) << "frame " << n;
    EXPECT_EQ(std::memcmp(&with.c_max, &without.c_max, sizeof with.c_max), 0) << "frame " << n;
    EXPECT_EQ(std::memcmp(&with.k1, &without.k1, sizeof with.k1), 0) << "frame " << n;
    EXPECT_EQ(with.voiced, without.voiced) << "frame " << n;
    EXPECT_EQ(with.fault, without.fault) << "frame " << n;
    a.candidates.push_back(c);
  }
  return a;
}

std::vector<TrackedFrame> track(const Analysed& a, int look_ahead) {
  TrackSettings s;
  s.sample_rate = rate;
  s.look_ahead_frames = look_ahead;
  s.level = a.level;
  PitchTracker tracker(s);
  std::vector<TrackedFrame> out;
  TrackedFrame decided;
  for (const PitchCandidates& c : a.candidates) {
    if (tracker.push(c, decided)) out.push_back(decided);
  }
  while (tracker.finish(decided)) out.push_back(decided);
  return out;
}

TEST(PitchCandidates, RefineAKnownPeriodToAFractionOfASample) {
  // A periodic pulse train through one resonator, period 16000 / 173.3.
  const double period = rate / 173.3;
  std::vector<int16_t> w(window);
  double y1 = 0, y2 = 0;
  const double c = -std::exp(-2 * M_PI * 100 / rate);
  const double b = 2 * std::exp(-M_PI * 100 / rate) * std::cos(2 * M_PI * 700 / rate);
  for (int i = -2000; i < window; ++i) {
    const double phase = std::fmod(i + 4000 * period, period);
    const double x = phase < 1.0 ? 1.0 - phase : (phase > period - 1.0 ? phase - (period - 1.0) : 0.0);
    const double y = (1 - b - c) * x * 1000 + b * y1 + c * y2;
    y2 = y1;
    y1 = y;
    if (i >= 0) w[static_cast<size_t>(i)] = static_cast<int16_t>(std::round(y));
  }
  PitchEstimator estimator(settings());
  PitchCandidates candidates;
  estimator.estimate_pitch(w, candidates);
  ASSERT_TRUE(candidates.analysed);
  ASSERT_GT(candidates.count, 0);
  EXPECT_EQ(std::abs(candidates.candidate[0].lag - static_cast<int>(std::lround(period))) <= 1, true);
  EXPECT_NEAR(candidates.candidate[0].period, period, 0.1);
  for (int i = 1; i < candidates.count; ++i) {
    EXPECT_GE(candidates.candidate[i - 1].strength, candidates.candidate[i].strength);
  }
}

TEST(PitchTracker, StreamedDecisionsEqualTheWholeRecordingsDecoding) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    for (double snr : {clean, 10.0, 5.0}) {
      const Analysed a = analyse(frame_voice(make_voice(seed, 80, 400, snr)));
      const std::vector<TrackedFrame> streamed = track(a, look_ahead_frames(rate, frame, 0.5));
      const std::vector<TrackedFrame> whole = track(a, static_cast<int>(a.candidates.size()) + 1);
      ASSERT_EQ(streamed.size(), a.candidates.size());
      ASSERT_EQ(whole.size(), a.candidates.size());
      for (size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(streamed[i].frame, static_cast<int64_t>(i));
        EXPECT_EQ(streamed[i].voiced, whole[i].voiced) << "seed " << seed << " frame " << i;
        EXPECT_EQ(streamed[i].period, whole[i].period) << "seed " << seed << " frame " << i;
      }
    }
  }
}

struct AccuracyCase {
  const char* name;
  double low_hz, high_hz;
  double snr_db;
  double max_gpe, max_vde;  // %
};

class TrackedAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

// GPE and VDE over three generated voices, boundary frames left out.
TEST_P(TrackedAccuracy, StaysWithinItsLimits) {
  const auto& c = GetParam();
  int pitched = 0, gross = 0, scored = 0, wrong = 0;
  for (uint32_t seed : {11u, 12u, 13u}) {
    const Voice v = make_voice(seed, c.low_hz, c.high_hz, c.snr_db);
    const Framed framed = frame_voice(v);
    const std::vector<TrackedFrame> t = track(analyse(framed), look_ahead_frames(rate, frame, 0.5));
    for (int n = 1; n <= framed.frames; ++n) {
      double f0 = 0.0;
      const int truth = Framed::truth(v, n, f0);
      if (truth < 0) continue;
      const TrackedFrame& d = t[static_cast<size_t>(n - 1)];
      ++scored;
      wrong += d.voiced != (truth == 1);
      if (truth == 1 && d.voiced) {
        ++pitched;
        gross += std::fabs(d.pitch_hz - f0) > 0.2 * f0;
      }
    }
  }
  ASSERT_GT(pitched, 300);
  EXPECT_LE(100.0 * gross / pitched, c.max_gpe);
  EXPECT_LE(100.0 * wrong / scored, c.max_vde);
}

INSTANTIATE_TEST_SUITE_P(
    Generated, TrackedAccuracy,
    ::testing::Values(AccuracyCase{"MaleClean", 80, 180, clean, 1.0, 1.0},
                      AccuracyCase{"FemaleClean", 160, 350, clean, 1.0, 1.0},
                      AccuracyCase{"ChildClean", 250, 500, clean, 1.0, 1.0},
                      AccuracyCase{"Male10dB", 80, 180, 10.0, 1.0, 2.0},
                      AccuracyCase{"Female10dB", 160, 350, 10.0, 1.0, 2.0},
                      AccuracyCase{"Female5dB", 160, 350, 5.0, 2.0, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse
