// The tracked pitch mode: the parabola of the sub-sample refinement, the
// candidates of a known period, the streamed decisions against decoding the
// whole recording and against the plain search they come from, a voiced run
// that starts on a harmonic, the level history of the voicing score, and the
// accuracy on a small set of generated voices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
  s.frame_length = frame;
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

// The ends of the lag range: a voice within a lag of the highest pitch has its
// candidate there, while low-pass noise, whose correlation rises at every
// shorter lag, gets none at the range's end.
std::vector<int16_t> range_end_window(bool noise, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double period = rate / 490.0;
  std::vector<int16_t> w(window);
  double y = 0.0;
  for (int i = -2000; i < window; ++i) {
    double x;
    if (noise) {
      y = 0.995 * y + gauss(rng);  // brown noise, leaky so that it stays bounded
      x = 150.0 * y;
    } else {
      const double phase = std::fmod(i + 4000 * period, period);
      x = 8000.0 * (phase < 1.0 ? 1.0 - phase : 0.0) + 100.0 * gauss(rng);
    }
    if (i >= 0) w[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(std::round(x), -32768.0, 32767.0));
  }
  return w;
}

TEST(PitchCandidates, TheRangesEndsHoldAVoiceButNotLowPassNoise) {
  PitchEstimator estimator(settings());
  const int shortest = rate / 500;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    PitchCandidates noise;
    estimator.estimate_pitch(range_end_window(true, seed), noise);
    for (int i = 0; i < noise.count; ++i) {
      EXPECT_GT(noise.candidate[i].period, shortest - 0.5 + 1e-9) << "seed " << seed;
    }
    PitchCandidates voice;
    estimator.estimate_pitch(range_end_window(false, seed), voice);
    bool found = false;
    for (int i = 0; i < voice.count; ++i) found = found || std::fabs(rate / voice.candidate[i].period - 490.0) < 5.0;
    EXPECT_TRUE(found) << "seed " << seed;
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

// The plain search the tracker streams: every frame's back pointers kept,
// each cost term formed on its own (two logarithms of the sigmoid, the best
// candidate's log2 again), the cheapest previous state found with branches,
// and each decision traced from the newest frame down the whole way.
std::vector<TrackedFrame> plain_track(const std::vector<PitchCandidates>& frames,
                                      const TrackSettings& settings) {
  constexpr int states = max_pitch_candidates + 1;
  auto minus_log_sigmoid = [](double z) {
    return z > 0.0 ? std::log1p(std::exp(-z)) : -z + std::log1p(std::exp(z));
  };
  const TrackCosts& costs = settings.costs;
  const int look_ahead = std::max(settings.look_ahead_frames, 0);
  std::vector<std::array<int, states>> back;
  std::vector<std::array<double, max_pitch_candidates>> periods;
  std::vector<double> voicing;
  std::array<double, states> cost{}, log_period{};
  int newest_count = 0;
  auto best_state = [&] {
    int best = 0;
    for (int s = 1; s <= newest_count; ++s) {
      if (cost[static_cast<size_t>(s)] < cost[static_cast<size_t>(best)]) best = s;
    }
    return best;
  };
  auto decide = [&](int64_t frame, int end) {
    int state = end;
    for (int64_t f = static_cast<int64_t>(back.size()) - 1; f > frame; --f) {
      state = back[static_cast<size_t>(f)][static_cast<size_t>(state)];
    }
    TrackedFrame out;
    out.frame = frame;
    out.voicing_probability = voicing[static_cast<size_t>(frame)];
    if (state > 0) {
      out.voiced = true;
      out.period = periods[static_cast<size_t>(frame)][static_cast<size_t>(state - 1)];
      out.pitch_hz = static_cast<double>(settings.sample_rate) / out.period;
    }
    return out;
  };
  std::vector<TrackedFrame> out;
  LevelHistory history(settings.sample_rate, settings.frame_length);
  for (const PitchCandidates& frame : frames) {
    const int count = frame.analysed ? frame.count : 0;
    std::array<double, states> local{}, logs{};
    std::array<double, max_pitch_candidates> period{};
    double p = 0.0;
    if (count > 0) {
      const PitchCandidate& best = frame.candidate[0];
      const double z =
          voicing_logit(settings.model, voicing_features(frame, best, settings.level, history));
      p = 1.0 / (1.0 + std::exp(-z));
      local[0] = minus_log_sigmoid(-z);
      const double voiced = minus_log_sigmoid(z);
      const double best_log_period = std::log2(best.period);
      for (int i = 0; i < count; ++i) {
        const PitchCandidate& c = frame.candidate[i];
        period[static_cast<size_t>(i)] = c.period;
        logs[static_cast<size_t>(i + 1)] = std::log2(c.period);
        local[static_cast<size_t>(i + 1)] =
            voiced + costs.strength_shortfall * (static_cast<double>(best.strength) - static_cast<double>(c.strength)) +
            costs.longer_period * std::max(logs[static_cast<size_t>(i + 1)] - best_log_period, -1.0);
      }
    }
    history.add(frame.analysed ? static_cast<double>(frame.level_db) : 0.0);
    std::array<double, states> next{};
    std::array<int, states> from{};
    for (int i = 0; i <= count; ++i) {
      double best_cost = std::numeric_limits<double>::infinity();
      int best_from = 0;
      if (back.empty()) {
        best_cost = 0.0;
      } else {
        for (int j = 0; j <= newest_count; ++j) {
          double step = cost[static_cast<size_t>(j)];
          if ((i == 0) != (j == 0)) {
            step += costs.voicing_change;
          } else if (i > 0) {
            step += costs.octave_jump * std::fabs(logs[static_cast<size_t>(i)] - log_period[static_cast<size_t>(j)]);
          }
          if (step < best_cost) {
            best_cost = step;
            best_from = j;
          }
        }
      }
      next[static_cast<size_t>(i)] = best_cost + local[static_cast<size_t>(i)];
      from[static_cast<size_t>(i)] = best_from;
    }
    double lowest = next[0];
    for (int i = 1; i <= count; ++i) lowest = std::min(lowest, next[static_cast<size_t>(i)]);
    for (int i = 0; i <= count; ++i) cost[static_cast<size_t>(i)] = next[static_cast<size_t>(i)] - lowest;
    log_period = logs;
    newest_count = count;
    back.push_back(from);
    periods.push_back(period);
    voicing.push_back(p);
    const int64_t decided = static_cast<int64_t>(back.size()) - 1 - look_ahead;
    if (decided >= 0) out.push_back(decide(decided, best_state()));
  }
  const int end = best_state();
  for (int64_t f = static_cast<int64_t>(out.size()); f < static_cast<int64_t>(back.size()); ++f) {
    out.push_back(decide(f, end));
  }
  return out;
}

// Candidates of no voice at all: random periods and strengths, so that the
// cheapest path changes its mind often; with ties, periods from a few values
// and strengths in steps of 1/8, so that paths of equal cost meet.
std::vector<PitchCandidates> random_candidates(uint32_t seed, int frames, bool ties) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double few[] = {40.0, 80.0, 80.0, 160.0, 100.0};
  std::vector<PitchCandidates> out(static_cast<size_t>(frames));
  for (PitchCandidates& c : out) {
    c.analysed = unit(rng) > 0.05;
    c.count = static_cast<int>(unit(rng) * (max_pitch_candidates + 1));
    c.k1 = static_cast<float>(2.0 * unit(rng) - 1.0);
    c.level_db = static_cast<float>(90.0 * unit(rng));
    c.zero_crossing_rate = static_cast<float>(unit(rng));
    c.rho_dip = static_cast<float>(unit(rng) - 0.5);
    float strength = 1.0f;
    for (int i = 0; i < c.count; ++i) {
      PitchCandidate& k = c.candidate[i];
      k.period = ties ? few[static_cast<int>(unit(rng) * 5)] : 20.0 + 180.0 * unit(rng);
      k.lag = static_cast<int32_t>(k.period);
      k.peak = k.lag;
      k.height = static_cast<float>(unit(rng));
      k.rho = static_cast<float>(unit(rng));
      strength -= ties ? 0.125f * static_cast<float>(static_cast<int>(unit(rng) * 2)) : static_cast<float>(0.2 * unit(rng));
      k.strength = strength;
    }
  }
  return out;
}

TEST(PitchTracker, StreamedDecisionsKeepThePlainSearchsBits) {
  std::vector<std::vector<PitchCandidates>> recordings;
  for (uint32_t seed : {4u, 5u}) {
    for (double snr : {clean, 5.0}) recordings.push_back(analyse(frame_voice(make_voice(seed, 80, 400, snr))).candidates);
  }
  for (uint32_t seed : {6u, 7u, 8u}) {
    recordings.push_back(random_candidates(seed, 700, false));
    recordings.push_back(random_candidates(seed, 700, true));
  }
  // Paths of exactly equal cost: without the cost of a longer period, two
  // candidates an octave either side of the one before are reached alike,
  // and the first of the cheapest states must win each choice.
  std::vector<PitchCandidates> ties(300);
  for (size_t i = 0; i < ties.size(); ++i) {
    PitchCandidates& c = ties[i];
    c.analysed = true;
    c.level_db = 60.0f;
    c.rho_dip = -0.2f;
    c.count = i % 2 ? 2 : 1;
    const double periods[2][2] = {{80.0, 0.0}, {i % 4 == 1 ? 40.0 : 160.0, i % 4 == 1 ? 160.0 : 40.0}};
    for (int k = 0; k < c.count; ++k) {
      c.candidate[k].period = periods[i % 2][k];
      c.candidate[k].height = 0.9f;
      c.candidate[k].rho = 0.9f;
      c.candidate[k].strength = 0.9f;
    }
  }
  recordings.push_back(ties);
  int compared = 0;
  auto compare = [&](const std::vector<PitchCandidates>& frames, int look_ahead, double longer_period) {
    TrackSettings s;
    s.sample_rate = rate;
    s.look_ahead_frames = look_ahead;
    s.level = {60.0f, 20.0f};
    s.costs.longer_period = longer_period;
    const std::vector<TrackedFrame> expected = plain_track(frames, s);
    PitchTracker tracker(s);
    std::vector<TrackedFrame> actual;
    TrackedFrame decided;
    for (const PitchCandidates& c : frames) {
      if (tracker.push(c, decided)) actual.push_back(decided);
    }
    while (tracker.finish(decided)) actual.push_back(decided);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const TrackedFrame& e = expected[i];
      const TrackedFrame& a = actual[i];
      ASSERT_EQ(a.frame, e.frame);
      ASSERT_EQ(a.voiced, e.voiced) << "frame " << i;
      ASSERT_EQ(std::memcmp(&a.period, &e.period, sizeof a.period), 0) << "frame " << i;
      ASSERT_EQ(std::memcmp(&a.pitch_hz, &e.pitch_hz, sizeof a.pitch_hz), 0) << "frame " << i;
      ASSERT_EQ(std::memcmp(&a.voicing_probability, &e.voicing_probability, sizeof a.voicing_probability), 0)
          << "frame " << i;
      compared += a.voiced;
    }
  };
  for (size_t r = 0; r < recordings.size(); ++r) {
    const int frames = static_cast<int>(recordings[r].size());
    for (int look_ahead : {0, 1, 2, 7, look_ahead_frames(rate, frame, 0.5), frames + 3}) {
      for (double longer_period : {default_track_costs.longer_period, 0.0}) {
        SCOPED_TRACE(::testing::Message() << "recording " << r << ", look-ahead " << look_ahead
                                          << ", longer_period " << longer_period);
        compare(recordings[r], look_ahead, longer_period);
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// A frame that the score takes for a voice, with candidates of the given
// periods and strengths (the first the best).
PitchCandidates voiced_frame(std::initializer_list<std::pair<double, float>> candidates) {
  PitchCandidates c;
  c.analysed = true;
  c.level_db = 60.0f;
  c.k1 = 0.9f;
  c.zero_crossing_rate = 0.05f;
  c.rho_dip = -0.5f;
  for (const auto& [period, strength] : candidates) {
    PitchCandidate& k = c.candidate[c.count++];
    k.period = period;
    k.lag = static_cast<int32_t>(period);
    k.peak = k.lag;
    k.height = 0.9f;
    k.rho = 0.9f;
    k.strength = strength;
  }
  return c;
}

// A voiced run whose first frame's best candidate is a harmonic at a quarter
// of the period, the period itself a little weaker in every later frame: the
// run keeps the period. A shorter period was once favoured by 0.3 for every
// octave, 0.6 here, which outweighed its shortfall and held the whole run on
// the harmonic.
TEST(PitchTracker, AVoicedRunIsNotHeldOnAHarmonicFromItsFirstFrame) {
  std::vector<PitchCandidates> frames(5);
  for (PitchCandidates& c : frames) {
    c.analysed = true;
    c.level_db = 60.0f;
  }
  frames.push_back(voiced_frame({{25.0, 0.6f}, {100.0, 0.5f}}));
  for (int i = 0; i < 8; ++i) frames.push_back(voiced_frame({{100.0, 0.6f}, {25.0, 0.53f}}));
  for (int i = 0; i < 5; ++i) frames.push_back(frames[0]);
  Analysed a;
  a.candidates = frames;
  a.level = {60.0f, 20.0f};
  const std::vector<TrackedFrame> t = track(a, look_ahead_frames(rate, frame, 0.5));
  ASSERT_EQ(t.size(), frames.size());
  for (size_t i = 6; i < 14; ++i) {
    EXPECT_TRUE(t[i].voiced) << "frame " << i;
    EXPECT_EQ(t[i].period, 100.0) << "frame " << i;
  }
}

// The recent peak and the level's step, at the start, over the span and
// across the ring's wrap.
TEST(LevelHistory, GivesTheRecentPeakAndTheLevelBefore) {
  LevelHistory history(16000, 160);  // 10 ms frames: a peak over 15, a step over 3
  EXPECT_EQ(history.recent_peak_db(42.0), 42.0);
  EXPECT_EQ(history.level_before_db(42.0), 42.0);
  history.add(50.0);
  EXPECT_EQ(history.recent_peak_db(42.0), 50.0);
  EXPECT_EQ(history.level_before_db(42.0), 42.0);
  for (int k = 1; k < 70; ++k) history.add(50.0 + k);  // up to 119, past the ring of 64
  EXPECT_EQ(history.recent_peak_db(0.0), 119.0);
  EXPECT_EQ(history.level_before_db(0.0), 117.0);
  for (int k = 0; k < 14; ++k) history.add(10.0);
  EXPECT_EQ(history.recent_peak_db(0.0), 119.0);  // the last of the rise still in the span
  history.add(10.0);
  EXPECT_EQ(history.recent_peak_db(0.0), 10.0);
  EXPECT_EQ(history.level_before_db(0.0), 10.0);

  LevelHistory coarse(16000, 800);  // 50 ms frames: 3 frames and 1
  coarse.add(30.0);
  coarse.add(20.0);
  coarse.add(10.0);
  coarse.add(5.0);
  EXPECT_EQ(coarse.recent_peak_db(0.0), 20.0);
  EXPECT_EQ(coarse.level_before_db(0.0), 5.0);

  // The features clip: 40 dB under the peak counts as 30.
  PitchCandidates c = voiced_frame({{100.0, 0.8f}});
  c.level_db = 79.0f;
  const VoicingFeatures f = voicing_features(c, c.candidate[0], {80.0f, 20.0f}, history);
  EXPECT_EQ(f.below_recent_peak, 0.0);
  EXPECT_EQ(f.level_step, 30.0);
  c.level_db = 5.0f;
  const VoicingFeatures g = voicing_features(c, c.candidate[0], {80.0f, 20.0f}, coarse);
  EXPECT_EQ(g.below_recent_peak, -15.0);
  EXPECT_EQ(g.level_step, 0.0);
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
