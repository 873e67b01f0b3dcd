// The tracked pitch mode: the pitch and the voicing of every frame chosen
// together over time instead of frame by frame.
//
// Each analysed frame offers its pitch candidates (pitch_candidates.h) and an
// unvoiced state. A logistic voicing score gives the probability that the
// frame is voiced from the best candidate's height and signal correlation, that
// correlation's prominence over its dip at shorter lags, the lesser of the two,
// the first reflection coefficient, the frame's level over the recording's
// level and over its quiet floor, the zero-crossing rate, and the level
// against the frames just before (below their recent peak, and its step). A Viterbi search then
// finds the cheapest path of states: a voiced state costs -ln p plus its
// strength's shortfall from the frame's best candidate and a small cost per
// octave of period above that candidate's, the unvoiced state
// -ln(1 - p); a step between voiced states costs per octave of jump, a change
// between voiced and unvoiced a fixed cost.
//
// The search runs as a stream with a fixed look-ahead: the decision of a frame
// is traced back from the cheapest state look_ahead frames later, so memory is
// a ring of look_ahead + 1 frames and every output comes that many frames
// late. finish() traces the last frames back from the end of the recording.
//
// The recording's level and quiet floor come from a pre-scan: every frame's
// level goes into a LevelHistogram (fixed bins), whose quantiles give both.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/pitch_candidates.h"

namespace vocalyse {

// The level of the recording (a high quantile of the frames' levels) and its
// quiet floor (a low quantile), in the dB of frame_level_db.
struct RecordingLevel {
  float level_db = 0.0f;
  float floor_db = 0.0f;
};

class LevelHistogram {
 public:
  static constexpr float bin_db = 0.5f;
  static constexpr int bins = 200;  // 0 .. 100 dB; int16 audio stays below 91 dB
  static constexpr double level_quantile = 0.90;
  static constexpr double floor_quantile = 0.10;

  void add(float level_db);
  // The counts of another histogram added to these.
  void add(const LevelHistogram& other);
  // The quantiles at the middle of their bins; 0 dB for both when empty.
  RecordingLevel level() const;

 private:
  double quantile(double q) const;
  std::array<int64_t, bins> counts_{};
  int64_t total_ = 0;
};

// How far below the recording's level a frame may be and still count as loud.
inline constexpr double level_allowance_db = 20.0;

// The levels of the frames before the newest, for the voicing score's
// features of a frame against its recent past: a room's tail after a vowel
// decays steadily from the vowel's level and stays periodic, so the frame
// alone does not tell it from the vowel. A fixed ring, kept by the tracker.
class LevelHistory {
 public:
  static constexpr int max_frames = 64;
  static constexpr double peak_span_s = 0.15;  // the recent peak: the last 150 ms
  static constexpr double step_span_s = 0.03;  // the level's step: over 30 ms

  // frame_length: samples a frame (0: 10 ms frames).
  LevelHistory(int32_t sample_rate, int frame_length);
  // The highest level of the last peak_span_s before the newest frame, and
  // the level step_span_s before it (the newest frame's own for both at the
  // start of a recording).
  double recent_peak_db(double level_db) const;
  double level_before_db(double level_db) const;
  // Takes the newest frame's level (0 dB for a frame not analysed).
  void add(double level_db);

 private:
  int peak_frames_;
  int step_frames_;
  std::array<float, max_frames> levels_{};
  int64_t added_ = 0;
};

// The features of the voicing score, from a frame's best candidate.
struct VoicingFeatures {
  double height = 0.0;       // clipped at 1
  double rho = 0.0;          // clipped to -1 .. 1
  double k1 = 0.0;
  // dB below the recording's level beyond level_allowance_db, -40 .. 0: a
  // soft stretch of a voice within the allowance costs nothing.
  double above_level = 0.0;
  double above_floor = 0.0;  // dB over the quiet floor, clipped to 0 .. 60
  double zero_crossing_rate = 0.0;
  double prominence = 0.0;   // rho over the frame's rho_dip, clipped to 0 .. 2
  // The lesser of rho and the prominence: high only when both are, as on a
  // voice; broadband noise dips deep but correlates little, low-pass noise
  // correlates much but does not dip.
  double rho_and_prominence = 0.0;
  // dB below the highest level of the last 150 ms, -30 .. 0: deep in a
  // decaying tail, near 0 in a vowel.
  double below_recent_peak = 0.0;
  // The level's change over the last 30 ms in dB, -30 .. 30.
  double level_step = 0.0;
};

VoicingFeatures voicing_features(const PitchCandidates& frame, const PitchCandidate& best,
                                 const RecordingLevel& level, const LevelHistory& history);

// The logistic voicing score: intercept plus a weight per feature.
struct VoicingModel {
  double intercept;
  double height;
  double rho;
  double k1;
  double above_level;
  double above_floor;
  double zero_crossing_rate;
  double prominence;
  double rho_and_prominence;
  double below_recent_peak;
  double level_step;
};

// Fitted on synthetic voices (scripts/fit-track-voicing), clean and noisy.
extern const VoicingModel fitted_voicing_model;

// The log-odds that the frame is voiced.
double voicing_logit(const VoicingModel& model, const VoicingFeatures& features);

// The costs of the path, in units of -ln p.
struct TrackCosts {
  double octave_jump;      // per octave of change between consecutive voiced frames
  double voicing_change;   // per change between voiced and unvoiced
  double strength_shortfall; // per unit of strength below the frame's best candidate
  // Per octave of period above the frame's best candidate's; a shorter
  // period's favour, the same per octave, stops at one octave.
  double longer_period;
};

extern const TrackCosts default_track_costs;

struct TrackSettings {
  int32_t sample_rate = 0;
  int frame_length = 0;       // samples a frame (0: 10 ms)
  int look_ahead_frames = 0;  // 0: every frame decided at once
  RecordingLevel level;
  VoicingModel model = fitted_voicing_model;
  TrackCosts costs = default_track_costs;
};

// The frames of about seconds at frame_length samples a frame, at least 1.
int look_ahead_frames(int32_t sample_rate, int frame_length, double seconds);

struct TrackedFrame {
  int64_t frame = 0;  // from 0, in the order pushed
  bool voiced = false;
  double pitch_hz = 0.0;  // 0 when unvoiced
  double period = 0.0;    // samples, 0 when unvoiced
  // The voicing score of the frame as a probability (0 for a frame that was
  // not analysed), whatever the path decided.
  double voicing_probability = 0.0;
};

class PitchTracker {
 public:
  // The ring of look_ahead_frames + 1 frames is allocated here, once.
  explicit PitchTracker(const TrackSettings& settings);

  // Takes the next frame's candidates. True when that makes the frame
  // look_ahead frames back decided, written to decided.
  bool push(const PitchCandidates& frame, TrackedFrame& decided);
  // After the last push: the frames not yet decided, one per call, oldest
  // first; false when none is left.
  bool finish(TrackedFrame& decided);

  // The voicing score's features of the frame pushed last (all 0 when it
  // offered no candidate).
  const VoicingFeatures& newest_features() const { return newest_features_; }

 private:
  static constexpr int states = max_pitch_candidates + 1;  // state 0 unvoiced

  struct Slot {
    double voicing = 0.0;  // the voicing score's probability
    std::array<double, max_pitch_candidates> period{};
    std::array<int8_t, states> back{};  // best previous state of each state
    // The frame's state on the path traced last (frames traced_oldest_ ..
    // traced_newest_).
    int8_t on_path = 0;
  };

  // The slot of a frame still in the ring (one of the last look_ahead + 1).
  size_t slot_of(int64_t frame) const;
  // The state of frame `frame` on the path that ends in state `end` of the
  // newest frame.
  int trace(int end, int64_t frame);
  TrackedFrame decision(int64_t frame, int state);
  int best_state() const;

  TrackSettings settings_;
  LevelHistory history_;
  VoicingFeatures newest_features_;
  int look_ahead_;
  int64_t ring_size_;
  std::vector<Slot> ring_;
  int64_t pushed_ = 0;   // frames pushed
  size_t next_slot_ = 0;    // the slot of the next frame pushed: pushed_ % ring_size_
  size_t newest_slot_ = 0;  // the newest frame's, once one is pushed
  // The frames whose on_path holds the path traced last, from the newest
  // frame of that trace (-1: none yet).
  int64_t traced_newest_ = -1;
  int64_t traced_oldest_ = 0;
  int64_t decided_ = 0;  // frames handed out
  std::array<double, states> cost_{};       // path cost of each state of the newest frame
  std::array<double, states> log_period_{}; // log2 of each voiced state's period, newest frame
  int newest_count_ = 0;
  // The path's states of the last frames, traced once by finish().
  bool finishing_ = false;
  int finish_state_ = 0;
};

}  // namespace vocalyse
