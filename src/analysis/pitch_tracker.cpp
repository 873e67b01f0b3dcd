#include "analysis/pitch_tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vocalyse {

namespace {

constexpr double unreachable = std::numeric_limits<double>::infinity();

}  // namespace

// Logistic regression on the frames of the 12 training voices of
// scripts/track_voices.py (16 and 22.05 kHz, clean, at 20, 10 and 5 dB of
// white, pink and brown noise, in three rooms, whose tails of vowels are not
// voiced, and in the telephone band), truth voiced against truth unvoiced (a
// boundary frame voiced when its middle is), each condition weighing the
// same, and on five real recordings labelled by Praat's To Pitch (ac),
// weighing as 3.5 conditions; scripts/fit-track-voicing prints these. The
// signal correlation's prominence over its dip carries most of the weight:
// low-pass (brown) noise has a high rho at every lag but no dip, and a weak
// voice in white noise still dips below 0 between 0 and its period; the
// lesser of rho and the prominence then tells a voice (both high) from
// broadband hiss (a deep dip, little correlation). The height is left with
// almost no weight once the prominence is in. The level counts only below
// the allowance: a weight on every dB under the recording's level turned
// the soft stretches of a voice unvoiced (a stretch 14 dB down in 10 dB
// noise), while 20 dB and more below it the frames are mostly hiss and
// silence. (A 15 dB allowance fitted the synthetic voices a little better but
// dropped the voicing of a sentence read 20 dB softer than the one before.)
// A room's tail decays from its vowel's level and stays periodic: the level
// under the peak of the last 150 ms tells it (in sox's reverb 90 the
// voicing errors fell from 15.1 to 10.3 %), the level's step over 30 ms a
// little more. (A dead zone of 6 dB under the peak, as for the recording's
// level, did worse in the rooms and no better on real speech.) The real
// recordings move the voicing of a run's first and last frames towards
// Praat's: fitted on the synthetic voices alone, the tracker left 3 to 6 %
// of their frames unvoiced where Praat voiced them.
const VoicingModel fitted_voicing_model = {
    /*intercept=*/-3.8012,
    /*height=*/0.0012,
    /*rho=*/2.1366,
    /*k1=*/1.6286,
    /*above_level=*/0.9212,
    /*above_floor=*/0.0381,
    /*zero_crossing_rate=*/-0.8887,
    /*prominence=*/1.0510,
    /*rho_and_prominence=*/3.5270,
    /*below_recent_peak=*/0.2601,
    /*level_step=*/-0.0986,
};

// longer_period favours the shorter of candidates a whole octave apart by a
// little (the voices' errors were subharmonics in white noise): relative to
// the frame's best candidate, so that it moves no frame's voicing. Chosen on
// the training voices: 0.3 against 0, 0.15, 0.6 and 1 (more gives octave-up
// errors in 5 dB brown noise). A shorter period's favour stops at one
// octave: at 0.3 for every octave a harmonic at a quarter of the period won
// 0.6 a frame, more than its shortfall, and held the first frames of real
// voiced runs at 4 or 5 times the pitch (the five tuning recordings' gross errors
// against Praat fell from 3.7 to 0.6 %, their mean); with no favour at all the
// subharmonics came back (clean GPE 0.04 to 0.48 %).
const TrackCosts default_track_costs = {
    /*octave_jump=*/3.0,
    /*voicing_change=*/3.0,
    /*strength_shortfall=*/8.0,
    /*longer_period=*/0.3,
};

void LevelHistogram::add(float level_db) {
  const double position = static_cast<double>(level_db) / static_cast<double>(bin_db);
  const int bin = position > 0.0 ? static_cast<int>(std::min(position, double(bins - 1))) : 0;
  ++counts_[static_cast<size_t>(bin)];
  ++total_;
}

void LevelHistogram::add(const LevelHistogram& other) {
  for (size_t bin = 0; bin < counts_.size(); ++bin) counts_[bin] += other.counts_[bin];
  total_ += other.total_;
}

double LevelHistogram::quantile(double q) const {
  if (total_ == 0) return 0.0;
  const double wanted = q * static_cast<double>(total_);
  int64_t seen = 0;
  for (int bin = 0; bin < bins; ++bin) {
    seen += counts_[static_cast<size_t>(bin)];
    if (static_cast<double>(seen) >= wanted && seen > 0) {
      return (bin + 0.5) * static_cast<double>(bin_db);
    }
  }
  return (bins - 0.5) * static_cast<double>(bin_db);
}

RecordingLevel LevelHistogram::level() const {
  return {static_cast<float>(quantile(level_quantile)),
          static_cast<float>(quantile(floor_quantile))};
}

namespace {

int frames_of(double seconds, int32_t sample_rate, int frame_length) {
  const double frame_s = frame_length > 0 && sample_rate > 0
                             ? static_cast<double>(frame_length) / sample_rate
                             : 0.01;
  return static_cast<int>(std::clamp(std::round(seconds / frame_s), 1.0,
                                     static_cast<double>(LevelHistory::max_frames)));
}

}  // namespace

LevelHistory::LevelHistory(int32_t sample_rate, int frame_length)
    : peak_frames_(frames_of(peak_span_s, sample_rate, frame_length)),
      step_frames_(frames_of(step_span_s, sample_rate, frame_length)) {}

double LevelHistory::recent_peak_db(double level_db) const {
  const int64_t span = std::min<int64_t>(added_, peak_frames_);
  if (span == 0) return level_db;
  float peak = levels_[static_cast<size_t>((added_ - 1) % max_frames)];
  for (int64_t k = 2; k <= span; ++k) {
    peak = std::max(peak, levels_[static_cast<size_t>((added_ - k) % max_frames)]);
  }
  return static_cast<double>(peak);
}

double LevelHistory::level_before_db(double level_db) const {
  if (added_ < step_frames_) return level_db;
  return static_cast<double>(levels_[static_cast<size_t>((added_ - step_frames_) % max_frames)]);
}

void LevelHistory::add(double level_db) {
  levels_[static_cast<size_t>(added_ % max_frames)] = static_cast<float>(level_db);
  ++added_;
}

VoicingFeatures voicing_features(const PitchCandidates& frame, const PitchCandidate& best,
                                 const RecordingLevel& level, const LevelHistory& history) {
  VoicingFeatures f;
  const double db = static_cast<double>(frame.level_db);
  f.height = std::min(static_cast<double>(best.height), 1.0);
  f.rho = std::clamp(static_cast<double>(best.rho), -1.0, 1.0);
  f.k1 = static_cast<double>(frame.k1);
  f.above_level =
      std::min(0.0, std::clamp(db - static_cast<double>(level.level_db), -60.0, 10.0) + level_allowance_db);
  f.above_floor = std::clamp(db - static_cast<double>(level.floor_db), 0.0, 60.0);
  f.zero_crossing_rate = static_cast<double>(frame.zero_crossing_rate);
  f.prominence = std::clamp(static_cast<double>(best.rho) - static_cast<double>(frame.rho_dip), 0.0, 2.0);
  f.rho_and_prominence = std::min(f.rho, f.prominence);
  f.below_recent_peak = std::clamp(db - history.recent_peak_db(db), -30.0, 0.0);
  f.level_step = std::clamp(db - history.level_before_db(db), -30.0, 30.0);
  return f;
}

double voicing_logit(const VoicingModel& m, const VoicingFeatures& f) {
  return m.intercept + m.height * f.height + m.rho * f.rho + m.k1 * f.k1 +
         m.above_level * f.above_level + m.above_floor * f.above_floor +
         m.zero_crossing_rate * f.zero_crossing_rate + m.prominence * f.prominence +
         m.rho_and_prominence * f.rho_and_prominence + m.below_recent_peak * f.below_recent_peak +
         m.level_step * f.level_step;
}

int look_ahead_frames(int32_t sample_rate, int frame_length, double seconds) {
  if (sample_rate <= 0 || frame_length <= 0) return 1;
  const double frames = std::ceil(seconds * sample_rate / frame_length);
  return static_cast<int>(std::clamp(frames, 1.0, 1e6));
}

PitchTracker::PitchTracker(const TrackSettings& settings)
    : settings_(settings),
      history_(settings.sample_rate, settings.frame_length),
      look_ahead_(std::max(settings.look_ahead_frames, 0)),
      ring_size_(static_cast<int64_t>(look_ahead_) + 1),
      ring_(static_cast<size_t>(ring_size_)) {}

int PitchTracker::best_state() const {
  int best = 0;
  for (int s = 1; s <= newest_count_; ++s) {
    if (cost_[static_cast<size_t>(s)] < cost_[static_cast<size_t>(best)]) best = s;
  }
  return best;
}

size_t PitchTracker::slot_of(int64_t frame) const {
  const auto back = static_cast<size_t>(pushed_ - 1 - frame);  // 0 .. look_ahead_
  return newest_slot_ >= back ? newest_slot_ - back : newest_slot_ + ring_.size() - back;
}

int PitchTracker::trace(int end, int64_t frame) {
  const int64_t newest = pushed_ - 1;
  const bool known = traced_newest_ == newest && traced_oldest_ <= frame &&
                     ring_[newest_slot_].on_path == end;
  if (!known) {
    // Down the ring from the newest frame's slot, a step a frame. Back
    // pointers never change once written, so where this path meets the one
    // the previous frame's push traced (the same state of a frame, which
    // that path holds from the frame it decided on) the rest of it is that
    // path, already written.
    const bool after_previous = traced_newest_ == newest - 1;
    size_t index = newest_slot_;
    int state = end;
    ring_[index].on_path = static_cast<int8_t>(state);
    for (int64_t f = newest; f > frame; --f) {
      state = ring_[index].back[static_cast<size_t>(state)];
      index = (index == 0 ? ring_.size() : index) - 1;
      if (after_previous && ring_[index].on_path == state) break;
      ring_[index].on_path = static_cast<int8_t>(state);
    }
    traced_oldest_ = frame;
    traced_newest_ = newest;
  }
  return ring_[slot_of(frame)].on_path;
}

TrackedFrame PitchTracker::decision(int64_t frame, int state) {
  TrackedFrame out;
  out.frame = frame;
  const Slot& s = ring_[slot_of(frame)];
  out.voicing_probability = s.voicing;
  if (state > 0) {
    out.voiced = true;
    out.period = s.period[static_cast<size_t>(state - 1)];
    out.pitch_hz = static_cast<double>(settings_.sample_rate) / out.period;
  }
  return out;
}

bool PitchTracker::push(const PitchCandidates& frame, TrackedFrame& decided) {
  const TrackCosts& costs = settings_.costs;
  Slot& s = ring_[next_slot_];
  const int count = frame.analysed ? frame.count : 0;
  s.voicing = 0.0;

  // Local costs: the unvoiced state, then each candidate.
  std::array<double, states> local{};
  std::array<double, states> log_period{};
  newest_features_ = VoicingFeatures{};
  if (count > 0) {
    const PitchCandidate& best = frame.candidate[0];
    newest_features_ = voicing_features(frame, best, settings_.level, history_);
    const double z = voicing_logit(settings_.model, newest_features_);
    const double e_minus_z = std::exp(-z);
    s.voicing = 1.0 / (1.0 + e_minus_z);
    // -ln(1 - p) for the unvoiced state and -ln p, without overflow for
    // either sign of z, from one logarithm: for z > 0, z + log1p(e^-z) and
    // log1p(e^-z) (the voicing's e^-z); otherwise log1p(e^z) and
    // -z + log1p(e^z) (at z = +-0 both forms give log1p(1)).
    double voiced;
    if (z > 0.0) {
      const double l = std::log1p(e_minus_z);
      local[0] = z + l;
      voiced = l;
    } else {
      const double l = std::log1p(std::exp(z));
      local[0] = l;
      voiced = -z + l;
    }
    const double best_strength = static_cast<double>(best.strength);
    // The log2 of each period once; the best candidate's is the first.
    for (int i = 0; i < count; ++i) {
      const PitchCandidate& c = frame.candidate[i];
      s.period[static_cast<size_t>(i)] = c.period;
      log_period[static_cast<size_t>(i + 1)] = std::log2(c.period);
    }
    const double best_log_period = log_period[1];
    for (int i = 0; i < count; ++i) {
      const PitchCandidate& c = frame.candidate[i];
      local[static_cast<size_t>(i + 1)] =
          voiced + costs.strength_shortfall * (best_strength - static_cast<double>(c.strength)) +
          costs.longer_period * std::max(log_period[static_cast<size_t>(i + 1)] - best_log_period, -1.0);
    }
  }

  history_.add(frame.analysed ? static_cast<double>(frame.level_db) : 0.0);

  // The cheapest way into each state from the previous frame's states (the
  // first of equals, chosen without branches).
  std::array<double, states> next{};
  for (int i = 0; i <= count; ++i) {
    double best_cost = unreachable;
    int best_from = 0;
    auto consider = [&](double step, int j) {
      const bool cheaper = step < best_cost;
      best_cost = cheaper ? step : best_cost;
      best_from = cheaper ? j : best_from;
    };
    if (pushed_ == 0) {
      best_cost = 0.0;
    } else if (i == 0) {
      consider(cost_[0], 0);
      for (int j = 1; j <= newest_count_; ++j) {
        consider(cost_[static_cast<size_t>(j)] + costs.voicing_change, j);
      }
    } else {
      consider(cost_[0] + costs.voicing_change, 0);
      const double log_here = log_period[static_cast<size_t>(i)];
      for (int j = 1; j <= newest_count_; ++j) {
        consider(cost_[static_cast<size_t>(j)] +
                     costs.octave_jump * std::fabs(log_here - log_period_[static_cast<size_t>(j)]),
                 j);
      }
    }
    next[static_cast<size_t>(i)] = best_cost + local[static_cast<size_t>(i)];
    s.back[static_cast<size_t>(i)] = static_cast<int8_t>(best_from);
  }
  // Costs kept relative to the cheapest state, so that they stay small.
  double lowest = next[0];
  for (int i = 1; i <= count; ++i) lowest = std::min(lowest, next[static_cast<size_t>(i)]);
  for (int i = 0; i <= count; ++i) cost_[static_cast<size_t>(i)] = next[static_cast<size_t>(i)] - lowest;
  log_period_ = log_period;
  newest_count_ = count;
  newest_slot_ = next_slot_;
  next_slot_ = next_slot_ + 1 == ring_.size() ? 0 : next_slot_ + 1;
  ++pushed_;

  if (pushed_ - 1 - decided_ < look_ahead_) return false;
  decided = decision(decided_, trace(best_state(), decided_));
  ++decided_;
  return true;
}

bool PitchTracker::finish(TrackedFrame& decided) {
  if (decided_ >= pushed_) return false;
  if (!finishing_) {
    finishing_ = true;
    finish_state_ = best_state();
  }
  decided = decision(decided_, trace(finish_state_, decided_));
  ++decided_;
  return true;
}

}  // namespace vocalyse
