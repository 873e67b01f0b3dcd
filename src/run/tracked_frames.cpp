#include "run/tracked_frames.h"

#include <algorithm>
#include <atomic>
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

namespace {

// The samples of a part, about as many as a core's cache holds comfortably.
constexpr int64_t scan_part_samples = 65536;

// One thread's share of scan_level_in_parts.
struct PartCounter {
  std::vector<int16_t> samples;
  LevelHistogram histogram;
  int largest = 0;
  int smallest = 0;
  bool failed = false;
};

}  // namespace

namespace {

// The frames whose windows the scan counts are lead + 1 .. this, the last one
// padded with zeros as LevelScan::finish pads it.
int64_t counted_frames(int64_t frame, int64_t lead, int64_t samples) {
  const int64_t whole = samples / frame;
  return std::max(samples % frame > 0 || whole <= lead ? whole + 1 : whole, lead + 1);
}

// The frames of a part.
int64_t part_frames_of(int64_t frame) { return std::max<int64_t>(scan_part_samples / frame, 1); }

}  // namespace

int64_t level_scan_parts(const Framing& framing, int64_t samples) {
  if (samples < 0) return 0;
  const int64_t frame = std::clamp(framing.frame_length, 1, max_frame_length);
  const int64_t total = counted_frames(frame, framing.lead_frames, samples);
  const int64_t part = part_frames_of(frame);
  return (total + part - 1) / part;
}

std::optional<ScannedLevel> scan_level_in_parts(const Framing& framing, int64_t samples,
                                                std::span<const std::unique_ptr<SampleSource>> sources) {
  if (sources.empty() || samples < 0) return std::nullopt;
  // The framing as LevelScan takes it.
  const int64_t frame = std::clamp(framing.frame_length, 1, max_frame_length);
  const int64_t window = std::clamp(framing.window_length, 0, max_window_length);
  const int64_t lead = framing.lead_frames;
  std::vector<float> weights(static_cast<size_t>(window));
  build_analysis_window(static_cast<int>(window), weights.data());
  const int64_t total = counted_frames(frame, lead, samples);
  // Part k: frames k * part + 1 .. (k + 1) * part, its own samples those of
  // these frames; it reads from reach before its first sample.
  const int64_t part = part_frames_of(frame);
  const int64_t parts = (total + part - 1) / part;
  const int64_t reach = std::max<int64_t>(window - frame, 0);

  std::vector<PartCounter> counters(sources.size());
  std::atomic<int64_t> next_part{0};
  std::atomic<bool> stop{false};
  auto work = [&](size_t index) {
    PartCounter& counter = counters[index];
    SampleSource& source = *sources[index];
    for (;;) {
      if (index == 0) check_interrupt();
      const int64_t k = next_part.fetch_add(1);
      if (k >= parts || stop.load(std::memory_order_relaxed)) return;
      const int64_t own_first = k * part * frame;
      const int64_t own_end = std::min((k + 1) * part * frame, samples);
      const int64_t low = own_first - reach;
      const int64_t high = (k + 1) * part * frame;
      const int64_t read_first = std::max<int64_t>(low, 0);
      const int64_t read_end = std::min(high, samples);
      std::fill(counter.samples.begin(), counter.samples.end(), int16_t{0});
      if (read_end > read_first) {
        const auto wanted = static_cast<size_t>(read_end - read_first);
        if (source.read(read_first, counter.samples.data() + (read_first - low), wanted) != wanted) {
          counter.failed = true;
          stop = true;
          return;
        }
      }
      for (int64_t i = own_first; i < own_end; ++i) {
        const int value = counter.samples[static_cast<size_t>(i - low)];
        counter.largest = std::max(counter.largest, value);
        counter.smallest = std::min(counter.smallest, value);
      }
      constexpr int group = 8 * level_batch;
      float levels[group];
      int64_t r = std::max(k * part + 1, lead + 1);
      const int64_t last = std::min((k + 1) * part, total);
      while (r <= last) {
        const int count = static_cast<int>(std::min<int64_t>(group, last - r + 1));
        frame_levels_db(counter.samples.data() + (r * frame - window - low), static_cast<size_t>(frame), count,
                        weights, levels);
        for (int j = 0; j < count; ++j) counter.histogram.add(levels[j]);
        r += count;
      }
    }
  };
  for (auto& counter : counters) {
    counter.samples.resize(static_cast<size_t>(part * frame + reach));
  }
  std::vector<std::thread> threads;
  // The other threads are joined however this one leaves (a signal).
  struct Joined {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joined() {
      stop = true;
      for (auto& thread : threads) thread.join();
    }
  } joined{threads, stop};
  {
    InterruptsBlocked blocked;  // the signals stay with this thread
    for (size_t t = 1; t < sources.size(); ++t) {
      try {
        threads.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;  // fewer threads: the parts are shared among those that run
      }
    }
  }
  // This thread takes parts too, and looks for a signal between them.
  work(0);
  for (auto& thread : threads) thread.join();
  threads.clear();
  ScannedLevel scanned;
  LevelHistogram histogram;
  int largest = 0;
  int smallest = 0;
  for (const PartCounter& counter : counters) {
    if (counter.failed) return std::nullopt;
    histogram.add(counter.histogram);
    largest = std::max(largest, counter.largest);
    smallest = std::min(smallest, counter.smallest);
  }
  // Nothing beyond the count the header gave.
  int16_t beyond = 0;
  if (sources[0]->read(samples, &beyond, 1) != 0) return std::nullopt;
  scanned.level = histogram.level();
  scanned.peak_amplitude = std::max(largest, -smallest);
  return scanned;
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
  // In a ring of 100, frame 250 takes slot 50 and overwrites frame 150.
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
