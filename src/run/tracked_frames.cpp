#include "run/tracked_frames.h"

#include <algorithm>
#include <cmath>

#include "analysis/lpc_analysis.h"
#include "analysis/pitch_candidates.h"

namespace vocalyse {

LevelScan::LevelScan(const Framing& framing)
    : frame_length_(std::clamp(framing.frame_length, 1, max_frame_length)),
      window_length_(std::clamp(framing.window_length, 0, max_window_length)),
      lead_frames_(framing.lead_frames),
      weights_(static_cast<size_t>(window_length_)),
      batch_(static_cast<size_t>(window_length_) * level_batch) {
  build_analysis_window(window_length_, weights_.data());
}

void LevelScan::count_batch() {
  float levels[level_batch];
  frame_levels_db(batch_, batched_, weights_, levels);
  for (int k = 0; k < batched_; ++k) histogram_.add(levels[k]);
  batched_ = 0;
}

void LevelScan::frame_read() {
  push_frame(frame_, frame_length_, window_, window_length_);
  ++frames_read_;
  filled_ = 0;
  // The run reads lead_frames frames before its first: frame n's window is
  // complete once n + lead_frames frames are read.
  if (frames_read_ > lead_frames_) {
    std::copy_n(window_.samples.begin(), window_length_,
                batch_.begin() + static_cast<std::ptrdiff_t>(batched_) * window_length_);
    if (++batched_ == level_batch) count_batch();
  }
}

void LevelScan::scanned(std::span<const int16_t> samples) {
  size_t next = 0;
  while (next < samples.size()) {
    const size_t take = std::min(samples.size() - next, static_cast<size_t>(frame_length_ - filled_));
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(next), take,
                frame_.begin() + filled_);
    filled_ += static_cast<int>(take);
    next += take;
    if (filled_ == frame_length_) frame_read();
  }
}

RecordingLevel LevelScan::finish() {
  if (filled_ > 0 || frames_read_ <= lead_frames_) {
    std::fill(frame_.begin() + filled_, frame_.begin() + frame_length_, int16_t{0});
    do {
      frame_read();
    } while (frames_read_ <= lead_frames_);
  }
  count_batch();
  return histogram_.level();
}

TrackSettings track_settings(const RunSettings& settings, const RecordingLevel& level) {
  TrackSettings track;
  track.sample_rate = settings.sample_rate;
  track.look_ahead_frames =
      look_ahead_frames(settings.sample_rate, settings.conditions.frame_length, track_look_ahead_s);
  track.level = level;
  return track;
}

TrackedFrames::TrackedFrames(const TrackSettings& track, int min_pitch, int frames_held,
                             TrackProbe* probe)
    : min_pitch_(min_pitch),
      tracker_(track),
      probe_(probe),
      ring_(static_cast<size_t>(std::max(frames_held, 1))) {}

void TrackedFrames::keep(const TrackedFrame& decided) {
  ring_[static_cast<size_t>(decided.frame % static_cast<int64_t>(ring_.size()))] = decided;
  decided_ = decided.frame + 1;
}

void TrackedFrames::push(const PitchCandidates& candidates) {
  TrackedFrame decided;
  const bool done = tracker_.push(candidates, decided);
  if (probe_ != nullptr) probe_->pushed(pushed_++, candidates, tracker_);
  if (done) keep(decided);
}

void TrackedFrames::finish() {
  TrackedFrame decided;
  while (tracker_.finish(decided)) keep(decided);
}

void TrackedFrames::apply(FrameResult& row) const {
  const int64_t frame = row.frame_number - 1;
  const TrackedFrame& d = ring_[static_cast<size_t>(frame % static_cast<int64_t>(ring_.size()))];
  row.pitch_decimals = tracked_pitch_decimals;
  if (!row.analysed) return;
  row.voiced = d.voiced;
  row.pitch_hz = d.voiced ? d.pitch_hz : static_cast<double>(min_pitch_);
  row.voicing_probability = d.voicing_probability;
}

}  // namespace vocalyse
