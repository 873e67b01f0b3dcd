#include "run/tracked_frames.h"

#include <algorithm>
#include <cmath>

#include "analysis/lpc_analysis.h"
#include "analysis/pitch_candidates.h"

namespace vocalyse {

LevelScan::LevelScan(const RunSettings& settings)
    : frame_length_(std::clamp(static_cast<int>(settings.conditions.frame_length), 1, max_frame_length)),
      window_length_(std::clamp(static_cast<int>(settings.conditions.window_length), 0, max_window_length)),
      lead_frames_(settings.lead_frames),
      weights_(static_cast<size_t>(window_length_)) {
  build_analysis_window(window_length_, weights_.data());
}

void LevelScan::frame_read() {
  push_frame(frame_, frame_length_, window_, window_length_);
  ++frames_read_;
  filled_ = 0;
  // The run reads lead_frames frames before its first: frame n's window is
  // complete once n + lead_frames frames are read.
  if (frames_read_ > lead_frames_) {
    histogram_.add(frame_level_db(
        std::span<const int16_t>(window_.samples.data(), static_cast<size_t>(window_length_)),
        weights_));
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
  return histogram_.level();
}

namespace {

TrackSettings track_settings(const RunSettings& settings, const RecordingLevel& level) {
  TrackSettings track;
  track.sample_rate = settings.sample_rate;
  track.look_ahead_frames =
      look_ahead_frames(settings.sample_rate, settings.conditions.frame_length, track_look_ahead_s);
  track.level = level;
  return track;
}

}  // namespace

TrackedFrames::TrackedFrames(const RunSettings& settings, const RecordingLevel& level,
                             int frames_held)
    : min_pitch_(settings.conditions.min_pitch),
      tracker_(track_settings(settings, level)),
      ring_(static_cast<size_t>(std::max(frames_held, 1))) {}

void TrackedFrames::keep(const TrackedFrame& decided) {
  ring_[static_cast<size_t>(decided.frame % static_cast<int64_t>(ring_.size()))] = decided;
  decided_ = decided.frame + 1;
}

void TrackedFrames::push(const PitchCandidates& candidates) {
  TrackedFrame decided;
  if (tracker_.push(candidates, decided)) keep(decided);
}

void TrackedFrames::finish() {
  TrackedFrame decided;
  while (tracker_.finish(decided)) keep(decided);
}

void TrackedFrames::apply(FrameResult& row) const {
  const int64_t frame = row.frame_number - 1;
  const TrackedFrame& d = ring_[static_cast<size_t>(frame % static_cast<int64_t>(ring_.size()))];
  row.tracked = true;
  if (!row.analysed) return;
  row.voiced = d.voiced;
  row.pitch_hz = d.voiced ? d.pitch_hz : 0.0;
  row.pitch = d.voiced ? static_cast<int32_t>(std::lround(d.pitch_hz)) : min_pitch_;
  row.voicing_probability = d.voicing_probability;
}

}  // namespace vocalyse
