// A developer tool, not a test: the tool's own run (run_recording) of a
// recording, once as the method decides every frame and once tracked
// (--track), printing one CSV row per frame with both decisions (and, on
// request, the candidates and the voicing features the tracker was given).
// --set tunes the tracker, --look-ahead-s and --whole set its look-ahead; the
// accuracy and fitting scripts drive it.
//
//   track_probe [--min HZ] [--max HZ] [--frame-ms MS] [--window-ms MS]
//               [--order P] [--look-ahead-s S | --whole] [--features]
//               [--set NAME=VALUE]... RECORDING
//
// The conditions are those of a condition file with these values (80 to
// 500 Hz, 10 ms frames, a 30 ms window and LPC order 10 unless given), an
// amplitude threshold of 0 and the range as --min-pitch and --max-pitch give
// it; one thread estimates (the scripts run several probes at once).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/pitch_candidates.h"
#include "analysis/pitch_tracker.h"
#include "base/fault.h"
#include "run/frames/frame_sink.h"
#include "run/run_driver.h"
#include "run/run_options.h"
#include "run/tracked_frames.h"

using namespace vocalyse;

namespace {

// Also ends the run for an unreadable recording, an overlong window and a failed comparison in the
// timing pass, always with status 2. Being noreturn, it lets a lambda such as value() go on
// without a return for the failed case.
[[noreturn]] void usage(const char* message) {
  std::fprintf(stderr, "track_probe: %s\n", message);
  std::exit(2);
}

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
      {"w_below_recent_peak", &s.model.below_recent_peak},
      {"w_level_step", &s.model.level_step},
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

// The rows of a run, kept.
class KeptRows : public FrameSink {
 public:
  void begin(const RunSettings& run) override {
    settings = run;
    rows.clear();
  }
  void write_frame(const FrameResult& row) override { rows.push_back(row); }
  void flush() override {}
  void finish() override {}

  RunSettings settings;
  std::vector<FrameResult> rows;
};

// The tracker as the run makes it, tuned by --set and the look-ahead, and
// what it is given frame by frame.
class Probe : public TrackProbe {
 public:
  Probe(std::vector<std::pair<std::string, double>> sets, bool whole, double look_ahead_s)
      : sets_(std::move(sets)), whole_(whole), look_ahead_s_(look_ahead_s) {}

  void tune(TrackSettings& track) override {
    for (auto& [name, v] : sets_) {
      if (!set_value(track, name, v)) usage(("unknown setting " + name).c_str());
    }
    // --whole: every frame decided at the end, a look-ahead beyond the run's
    // frames.
    track.look_ahead_frames = whole_ ? frame_count + 1
                                     : look_ahead_frames(track.sample_rate, frame_length, look_ahead_s_);
    settings = track;
  }

  void pushed(int64_t, const PitchCandidates& frame, const PitchTracker& tracker) override {
    candidates.push_back(frame);
    features.push_back(tracker.newest_features());
  }

  // As the run frames the recording: samples a frame, and frames.
  int frame_length = 0;
  int32_t frame_count = 0;
  TrackSettings settings;
  std::vector<PitchCandidates> candidates;
  std::vector<VoicingFeatures> features;

 private:
  std::vector<std::pair<std::string, double>> sets_;
  bool whole_;
  double look_ahead_s_;
};

}  // namespace

int main(int argc, char** argv) {
  double min_pitch = 80, max_pitch = 500, frame_ms = 10, window_ms = 30, look_ahead_s = track_look_ahead_s;
  int order = 10;
  bool whole = false, features = false;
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
    else if (a == "--set") {
      std::string kv = value();
      const size_t eq = kv.find('=');
      if (eq == std::string::npos) usage("--set NAME=VALUE");
      sets.emplace_back(kv.substr(0, eq), std::atof(kv.c_str() + eq + 1));
    } else if (!a.empty() && a[0] == '-') usage(("unknown option " + a).c_str());
    else path = argv[i];
  }
  if (path == nullptr) usage("no recording");

  // The condition file's lines, in their order.
  const std::string conditions =
      "track_probe\nMin. Pitch = 80\nMax. Pitch = 500\nFrame Length = " + std::to_string(frame_ms) +
      "\nWindow Length = " + std::to_string(window_ms) +
      "\nPixels = 2\nVoiced Thres = 0.8\nAmpl. Thres = 0\nLPC Order = " + std::to_string(order) + "\n";
  KeptRows method, tracked;
  Probe probe(sets, whole, look_ahead_s);
  try {
    RunOptions options;
    options.program_name = "track_probe";
    options.data_file_name = path;
    options.condition_file_name = "track_probe.cfg";
    options.condition_text = &conditions;
    options.screen.mode = ScreenMode::offscreen;
    options.diagnostics = &std::cerr;
    options.jobs = 1;
    options.pitch_range.min_hz = static_cast<int>(min_pitch);
    options.pitch_range.max_hz = static_cast<int>(max_pitch);
    options.observers = {&method};
    run_recording(options);
    options.track = true;
    options.track_probe = &probe;
    options.observers = {&tracked};
    probe.frame_length = method.settings.conditions.frame_length;
    probe.frame_count = method.settings.frame_count;
    run_recording(options);
  } catch (const Fault& fault) {
    std::cerr << fault.message() << "\n";
    return fault.status() == 0 ? 2 : fault.status();
  }
  if (tracked.rows.size() != method.rows.size() || probe.candidates.size() < tracked.rows.size()) {
    usage("the two runs differ in their frames");
  }

  std::printf("frame,time_s,analysed,voiced,pitch_hz,c_max,k1,track_voiced,track_pitch_hz");
  if (features) {
    std::printf(",level_db,zcr,count,f_height,f_rho,f_k1,f_above_level,f_above_floor,f_zcr,f_prominence,f_rho_and_prominence,f_below_recent_peak,f_level_step");
    for (int i = 0; i < max_pitch_candidates; ++i) std::printf(",lag%d,period%d,height%d,rho%d", i, i, i, i);
  }
  std::printf("\n");
  for (size_t n = 0; n < method.rows.size(); ++n) {
    const FrameResult& row = method.rows[n];
    const FrameResult& t = tracked.rows[n];
    const bool track_voiced = t.analysed && t.voiced;
    std::printf("%d,%.6f,%d,%d,%d,%.6f,%.6f,%d,%.4f", row.frame_number, row.time_s, row.analysed ? 1 : 0,
                row.voiced ? 1 : 0, row.whole_pitch_hz(), static_cast<double>(row.c_max),
                static_cast<double>(row.k1), track_voiced ? 1 : 0, track_voiced ? t.pitch_hz : 0.0);
    if (features) {
      const PitchCandidates& c = probe.candidates[n];
      std::printf(",%.4f,%.5f,%d", static_cast<double>(c.level_db), static_cast<double>(c.zero_crossing_rate),
                  c.count);
      const VoicingFeatures& f = probe.features[n];
      if (c.analysed && c.count > 0) {
        std::printf(",%.6f,%.6f,%.6f,%.4f,%.4f,%.6f,%.6f,%.6f,%.4f,%.4f", f.height, f.rho, f.k1,
                    f.above_level, f.above_floor, f.zero_crossing_rate, f.prominence,
                    f.rho_and_prominence, f.below_recent_peak, f.level_step);
      } else {
        std::printf(",,,,,,,,,,");
      }
      for (int i = 0; i < max_pitch_candidates; ++i) {
        const PitchCandidate& k = c.candidate[i];
        if (i < c.count) {
          std::printf(",%d,%.4f,%.5f,%.5f", k.lag, k.period, static_cast<double>(k.height),
                      static_cast<double>(k.rho));
        } else {
          std::printf(",,,,");
        }
      }
    }
    std::printf("\n");
  }
  std::fprintf(stderr, "level %.1f dB, floor %.1f dB, look-ahead %d frames\n", probe.settings.level.level_db,
               probe.settings.level.floor_db, probe.settings.look_ahead_frames);
  return 0;
}
