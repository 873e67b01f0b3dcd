// A developer tool, not a test: runs the estimator and the pitch tracker over
// a recording the way a run frames it, and prints one CSV row per frame with
// both decisions (and, on request, the candidates and the voicing features).
// The accuracy and fitting scripts drive it until the tracker is an option of
// the tool.
//
//   track_probe [--min HZ] [--max HZ] [--frame-ms MS] [--window-ms MS]
//               [--order P] [--look-ahead-s S | --whole] [--features]
//               [--set NAME=VALUE]... [--time] RECORDING
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/frame_window.h"
#include "analysis/lpc_analysis.h"
#include "analysis/pitch_estimator.h"
#include "analysis/pitch_tracker.h"
#include "analysis/vector_ops.h"
#include "run/frames/layer_settings.h"

using namespace vocalyse;

namespace {

[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "track_probe: %s\n", message);
  std::exit(2);
}

int samples_of(double ms, int rate) { return static_cast<int>(std::trunc(rate * ms / 1000.0 + 0.5)); }

bool set_value(TrackSettings& s, const std::string& name, double v) {
  struct Entry {
    const char* name;
    double* field;
  };
  Entry entries[] = {
      {"intercept", &s.model.intercept},
      {"w_height", &s.model.height},
      {"w_rho", &s.model.rho},
      {"w_k1", &s.model.k1},
      {"w_above_level", &s.model.above_level},
      {"w_above_floor", &s.model.above_floor},
      {"w_zcr", &s.model.zero_crossing_rate},
      {"w_prominence", &s.model.prominence},
      {"w_rho_and_prominence", &s.model.rho_and_prominence},
      {"octave_jump", &s.costs.octave_jump},
      {"voicing_change", &s.costs.voicing_change},
      {"strength_shortfall", &s.costs.strength_shortfall},
      {"longer_period", &s.costs.longer_period},
  };
  for (Entry& e : entries) {
    if (name == e.name) {
      *e.field = v;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  double min_pitch = 80, max_pitch = 500, frame_ms = 10, window_ms = 30, look_ahead_s = 0.5;
  int order = 10;
  bool whole = false, features = false, timing = false;
  std::vector<std::pair<std::string, double>> sets;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage("missing value");
      return argv[++i];
    };
    if (a == "--min") min_pitch = std::atof(value());
    else if (a == "--max") max_pitch = std::atof(value());
    else if (a == "--frame-ms") frame_ms = std::atof(value());
    else if (a == "--window-ms") window_ms = std::atof(value());
    else if (a == "--order") order = std::atoi(value());
    else if (a == "--look-ahead-s") look_ahead_s = std::atof(value());
    else if (a == "--whole") whole = true;
    else if (a == "--features") features = true;
    else if (a == "--time") timing = true;
    else if (a == "--set") {
      std::string kv = value();
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) usage("--set NAME=VALUE");
      sets.emplace_back(kv.substr(0, eq), std::atof(kv.c_str() + eq + 1));
    } else if (!a.empty() && a[0] == '-') usage(("unknown option " + a).c_str());
    else path = argv[i];
  }
  if (path == nullptr) usage("no recording");

  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr || info.channels != 1) usage("cannot read a mono recording");
  std::vector<int16_t> audio(static_cast<size_t>(info.frames));
  sf_read_short(file, audio.data(), info.frames);
  sf_close(file);
  const int rate = info.samplerate;

  AnalysisConditions conditions;
  conditions.min_pitch = static_cast<int16_t>(min_pitch);
  conditions.max_pitch = static_cast<int16_t>(max_pitch);
  conditions.frame_length = static_cast<int16_t>(samples_of(frame_ms, rate));
  conditions.window_length = static_cast<int16_t>(samples_of(window_ms, rate));
  conditions.lpc_order = static_cast<int16_t>(order);
  const RunSettings settings =
      make_run_settings(path, rate, static_cast<int32_t>(audio.size()), conditions);
  const int frame = conditions.frame_length;
  const int window = conditions.window_length;
  if (window > max_window_length || frame > max_frame_length) usage("window too long");

  // The window of frame n (from 1) ends (n + lead_frames) frames in; samples
  // before the start and past the end read as 0. A frame is analysed when
  // the newest frame's rounded RMS is above 0 (amplitude threshold 0).
  std::vector<int16_t> padded(static_cast<size_t>(window) +
                              static_cast<size_t>(settings.frame_count + settings.lead_frames + 1) *
                                  static_cast<size_t>(frame));
  std::copy(audio.begin(), audio.end(), padded.begin() + window);
  auto window_of = [&](int32_t n) {
    const size_t end = static_cast<size_t>(window) +
                       static_cast<size_t>(n + settings.lead_frames) * static_cast<size_t>(frame);
    return std::span<const int16_t>(padded.data() + end - static_cast<size_t>(window),
                                    static_cast<size_t>(window));
  };

  // The run reads frames until the data end, the first lead_frames of them
  // before its first frame: that many fewer frames than frame_count.
  const int32_t frames = std::max(settings.frame_count - settings.lead_frames, 1);

  // The pre-scan: every frame's level into the histogram.
  std::vector<float> weights(static_cast<size_t>(window));
  build_analysis_window(window, weights.data());
  LevelHistogram histogram;
  for (int32_t n = 1; n <= frames; ++n) {
    histogram.add(frame_level_db(window_of(n), weights));
  }

  TrackSettings track;
  track.sample_rate = rate;
  track.look_ahead_frames =
      whole ? frames + 1 : look_ahead_frames(rate, frame, look_ahead_s);
  track.level = histogram.level();
  for (auto& [name, v] : sets) {
    if (!set_value(track, name, v)) usage(("unknown setting " + name).c_str());
  }
  PitchTracker tracker(track);
  PitchEstimator estimator(estimator_sizes(settings));

  struct Row {
    double time_s;
    bool analysed;
    PitchResult result;
    PitchCandidates candidates;
  };
  std::vector<Row> rows(static_cast<size_t>(frames));
  std::vector<TrackedFrame> decided(static_cast<size_t>(frames));
  double estimate_s = 0.0, track_s = 0.0;
  using clock = std::chrono::steady_clock;
  for (int32_t n = 1; n <= frames; ++n) {
    Row& row = rows[static_cast<size_t>(n - 1)];
    const std::span<const int16_t> w = window_of(n);
    const int16_t* newest = w.data() + window - frame;
    row.time_s = frame_time_s(settings, n);
    row.analysed = frame_amplitude(newest, frame) > 0;
    row.candidates = PitchCandidates{};
    const auto t0 = clock::now();
    if (row.analysed) row.result = estimator.estimate_pitch(w, row.candidates);
    TrackedFrame out;
    const auto t1 = clock::now();
    if (tracker.push(row.candidates, out)) decided[static_cast<size_t>(out.frame)] = out;
    const auto t2 = clock::now();
    estimate_s += std::chrono::duration<double>(t1 - t0).count();
    track_s += std::chrono::duration<double>(t2 - t1).count();
  }
  TrackedFrame out;
  while (tracker.finish(out)) decided[static_cast<size_t>(out.frame)] = out;

  if (timing) {
    // The extra cost of the tracked mode per frame: the candidates (timed
    // here against estimate_pitch alone), the tracker's push.
    PitchEstimator plain(estimator_sizes(settings));
    PitchCandidates scratch;
    double plain_s = 0.0, with_s = 0.0;
    for (int pass = 0; pass < 3; ++pass) {
      for (int32_t n = 1; n <= frames; ++n) {
        const std::span<const int16_t> w = window_of(n);
        auto a = clock::now();
        PitchResult r1 = plain.estimate_pitch(w);
        auto b = clock::now();
        PitchResult r2 = plain.estimate_pitch(w, scratch);
        auto c = clock::now();
        plain_s += std::chrono::duration<double>(b - a).count();
        with_s += std::chrono::duration<double>(c - b).count();
        if (r1.pitch != r2.pitch) usage("results differ");
      }
    }
        std::fprintf(stderr, "per frame: estimate %.3f us, estimate+candidates %.3f us, tracker %.3f us\n",
                 1e6 * plain_s / (3.0 * frames), 1e6 * with_s / (3.0 * frames), 1e6 * track_s / double(frames));
  }

  std::printf("frame,time_s,analysed,voiced,pitch_hz,c_max,k1,track_voiced,track_pitch_hz");
  if (features) {
    std::printf(",level_db,zcr,count,f_height,f_rho,f_k1,f_above_level,f_above_floor,f_zcr,f_prominence,f_rho_and_prominence");
    for (int i = 0; i < max_pitch_candidates; ++i) std::printf(",lag%d,period%d,height%d,rho%d", i, i, i, i);
  }
  std::printf("\n");
  for (int32_t n = 1; n <= frames; ++n) {
    const Row& row = rows[static_cast<size_t>(n - 1)];
    const TrackedFrame& t = decided[static_cast<size_t>(n - 1)];
    std::printf("%d,%.6f,%d,%d,%d,%.6f,%.6f,%d,%.4f", n, row.time_s, row.analysed ? 1 : 0,
                row.result.voiced ? 1 : 0, row.result.pitch, row.result.c_max, row.result.k1,
                t.voiced ? 1 : 0, t.pitch_hz);
    if (features) {
      const PitchCandidates& c = row.candidates;
      std::printf(",%.4f,%.5f,%d", c.level_db, c.zero_crossing_rate, c.count);
      const VoicingFeatures f = voicing_features(c, c.candidate[0], track.level);
      if (c.count > 0) {
        std::printf(",%.6f,%.6f,%.6f,%.4f,%.4f,%.6f,%.6f,%.6f", f.height, f.rho, f.k1,
                    f.above_level, f.above_floor, f.zero_crossing_rate, f.prominence,
                    f.rho_and_prominence);
      } else {
        std::printf(",,,,,,,,");
      }
      for (int i = 0; i < max_pitch_candidates; ++i) {
        const PitchCandidate& k = c.candidate[i];
        if (i < c.count) std::printf(",%d,%.4f,%.5f,%.5f", k.lag, k.period, k.height, k.rho);
        else std::printf(",,,,");
      }
    }
    std::printf("\n");
  }
  std::fprintf(stderr, "level %.1f dB, floor %.1f dB, look-ahead %d frames\n", track.level.level_db,
               track.level.floor_db, track.look_ahead_frames);
  return 0;
}
