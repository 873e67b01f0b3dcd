#include "run/tracked_frames.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "base/interrupt.h"

#include "analysis/lpc_analysis.h"
#include "analysis/pitch_candidates.h"

namespace vocalyse {

LevelScan::LevelScan(const Framing& framing, int threads)
    : frame_length_(std::clamp(framing.frame_length, 1, max_frame_length)),
      window_length_(std::clamp(framing.window_length, 0, max_window_length)),
      lead_frames_(framing.lead_frames),
      overlap_(std::max(window_length_ - frame_length_, 0)),
      threads_(std::max(threads, 1)),
      weights_(static_cast<size_t>(window_length_)) {
  build_analysis_window(window_length_, weights_.data());
  // Before the recording's first sample, zeros.
  filling_.samples.reserve(static_cast<size_t>(overlap_) +
                           static_cast<size_t>(part_frames) * static_cast<size_t>(frame_length_));
  filling_.samples.assign(static_cast<size_t>(overlap_), int16_t{0});
}

LevelScan::~LevelScan() {
  {
    // A scan cut short leaves its queued parts uncounted.
    std::lock_guard lock(mutex_);
    queue_.clear();
    ending_ = true;
  }
  queued_.notify_all();
  for (auto& counter : counters_) counter.join();
}

void LevelScan::counter_main() {
  for (;;) {
    Part* part = nullptr;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      if (queue_.empty()) return;
      part = queue_.front();
      queue_.pop_front();
    }
    count(*part);
    {
      std::lock_guard lock(mutex_);
      part->counted = true;
    }
    counted_.notify_one();
  }
}

// Waits for the parts in hand, oldest first, and adds their counts; a part's
// samples are kept for a later part once it is counted (memory stays that of
// `threads` parts).
void LevelScan::join_all(size_t keep) {
  while (counting_.size() > keep) {
    Part& oldest = *counting_.front();
    {
      std::unique_lock lock(mutex_);
      counted_.wait(lock, [&oldest] { return oldest.counted; });
    }
    histogram_.add(oldest.histogram);
    spare_.push_back(std::move(oldest.samples));
    counting_.erase(counting_.begin());
  }
}

// The window of frame r ends r frames in: window_length samples from
// (r - first_frame) * frame_length - window_length + overlap in the part.
// The windows of successive frames start a frame apart: they are read where
// they are, level_batch of them side by side.
void LevelScan::count(Part& part) const {
  const size_t n = static_cast<size_t>(window_length_);
  const size_t stride = static_cast<size_t>(frame_length_);
  // The run reads lead_frames frames before its first: frame r's window
  // counts once r > lead_frames.
  int m = static_cast<int>(std::clamp<int64_t>(lead_frames_ - part.first_frame + 1, 1, part.frames + 1));
  constexpr int group = 8 * level_batch;
  float levels[group];
  while (m <= part.frames) {
    const int windows = std::min(group, part.frames - m + 1);
    const size_t end = static_cast<size_t>(overlap_) + static_cast<size_t>(m) * stride;
    frame_levels_db(part.samples.data() + (end - n), stride, windows, weights_, levels);
    for (int k = 0; k < windows; ++k) part.histogram.add(levels[k]);
    m += windows;
  }
}

void LevelScan::part_full() {
  auto part = std::make_unique<Part>(std::move(filling_));
  filling_ = Part{};
  filling_.first_frame = frames_read_;
  // The samples of a part counted before take the next part's, so that the
  // scan touches no new memory after its first parts.
  if (!spare_.empty()) {
    filling_.samples = std::move(spare_.back());
    spare_.pop_back();
    filling_.samples.clear();
  } else {
    filling_.samples.reserve(part->samples.capacity());
  }
  filling_.samples.assign(part->samples.end() - overlap_, part->samples.end());
  if (threads_ < 2) {
    count(*part);
    histogram_.add(part->histogram);
    spare_.push_back(std::move(part->samples));
    return;
  }
  // As many parts in hand as counting threads: the oldest is waited for.
  join_all(static_cast<size_t>(threads_ - 2));
  counting_.push_back(std::move(part));
  Part* counted = counting_.back().get();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(counted);
  }
  // A counting thread more while the parts in hand outnumber them.
  if (counters_.size() < counting_.size()) {
    try {
      InterruptsBlocked blocked;  // the signals stay with this thread
      counters_.emplace_back([this] { counter_main(); });
    } catch (const std::system_error&) {
      if (counters_.empty()) {
        // No thread at all: this one counts the part.
        {
          std::lock_guard lock(mutex_);
          queue_.pop_back();
        }
        count(*counted);
        histogram_.add(counted->histogram);
        spare_.push_back(std::move(counted->samples));
        counting_.pop_back();
        return;
      }
    }
  }
  queued_.notify_one();
}

void LevelScan::scanned(std::span<const int16_t> samples) {
  const size_t part_samples = static_cast<size_t>(overlap_) +
                              static_cast<size_t>(part_frames) * static_cast<size_t>(frame_length_);
  size_t next = 0;
  while (next < samples.size()) {
    const size_t take = std::min(samples.size() - next, part_samples - filling_.samples.size());
    filling_.samples.insert(filling_.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(next),
                            samples.begin() + static_cast<std::ptrdiff_t>(next + take));
    next += take;
    const size_t in_frames = filling_.samples.size() - static_cast<size_t>(overlap_);
    const int whole = static_cast<int>(in_frames / static_cast<size_t>(frame_length_));
    frames_read_ = filling_.first_frame + whole;
    filling_.frames = whole;
    if (filling_.samples.size() == part_samples) part_full();
  }
}

RecordingLevel LevelScan::finish() {
  // The frame the end cuts short, padded with zeros, and the frames the
  // run reads before its first when the recording is shorter than they.
  const size_t in_frames = filling_.samples.size() - static_cast<size_t>(overlap_);
  size_t padded = in_frames % static_cast<size_t>(frame_length_) > 0 || frames_read_ <= lead_frames_
                      ? (in_frames / static_cast<size_t>(frame_length_) + 1) * static_cast<size_t>(frame_length_)
                      : in_frames;
  while (filling_.first_frame + static_cast<int64_t>(padded / static_cast<size_t>(frame_length_)) <= lead_frames_) {
    padded += static_cast<size_t>(frame_length_);
  }
  filling_.samples.resize(static_cast<size_t>(overlap_) + padded, int16_t{0});
  filling_.frames = static_cast<int>(padded / static_cast<size_t>(frame_length_));
  count(filling_);
  histogram_.add(filling_.histogram);
  join_all(0);
  return histogram_.level();
}

TrackSettings track_settings(const RunSettings& settings, const RecordingLevel& level) {
  TrackSettings track;
  track.sample_rate = settings.sample_rate;
  track.frame_length = settings.conditions.frame_length;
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
