// The tracked mode (--track) of a run: the recording's level from the
// pre-scan, then the frames' candidates pushed into the pitch tracker in
// frame order and its decisions kept until their rows are shown.
//
// The tracker decides a frame once it has seen track_look_ahead_s more of
// the recording, so a page is shown when the frames that follow it by that
// much have been read and estimated (a page ahead, or more when a page is
// shorter than the look-ahead); the last pages are decided from the end of
// the recording. Memory is fixed by the pages held and the look-ahead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "analysis/frame_window.h"
#include "analysis/pitch_tracker.h"
#include "run/frames/layer_settings.h"
#include "run/frames/run_settings.h"
#include "run/frames/frame_result.h"
#include "run/read/recording.h"

namespace vocalyse {

inline constexpr double track_look_ahead_s = 0.5;
// The tracker's pitch in the text outputs: to a thousandth of a hertz
// (under a hundredth of a cent from 50 Hz on).
inline constexpr int tracked_pitch_decimals = 3;
// The rows of a tracked run: the tracker's pitch, its voicing probability,
// a contour broken at large steps.
inline constexpr RowLayout tracked_rows{"tracked pitch", true, true};

// The frames' levels of the pre-scan into a LevelHistogram: the scanned
// samples are framed as the run frames them (the window of frame n ends
// n + lead_frames frames in, zeros before the start), each window's level
// (frame_level_db with the analysis window's weights) counted once; the
// frame that the recording's end cuts short is counted padded with zeros.
// The samples are kept in parts of part_frames frames (with the end of the
// part before, which the first windows of a part reach back into); the
// windows of a full part are formed and counted by one of up to
// `threads` - 1 counting threads (started as the parts come, kept until the
// scan ends) while the next part is filled, each part into a histogram of
// its own: the counts are added at the end, so the level is the same for
// any number of threads. The windows are read where they lie, level_batch
// of them side by side.
class LevelScan : public ScanObserver {
 public:
  static constexpr int part_frames = 256;

  explicit LevelScan(const Framing& framing, int threads = 1);
  ~LevelScan() override;
  LevelScan(const LevelScan&) = delete;
  LevelScan& operator=(const LevelScan&) = delete;
  void scanned(std::span<const int16_t> samples) override;
  // After the scan: the recording's level and quiet floor.
  RecordingLevel finish();

 private:
  // A part's samples, from `overlap` before its first frame, and the
  // frames (counted from 1 over the recording) whose windows end in it.
  struct Part {
    std::vector<int16_t> samples;
    int64_t first_frame = 0;  // the frame before the part's first
    int frames = 0;
    LevelHistogram histogram;
    bool counted = false;  // under mutex_
  };
  void part_full();
  void count(Part& part) const;
  void join_all(size_t keep);
  void counter_main();

  int frame_length_;
  int window_length_;
  int lead_frames_;
  int overlap_;  // samples of the part before that a part's windows read
  int threads_;
  std::vector<float> weights_;
  Part filling_;
  int64_t frames_read_ = 0;
  // The parts in hand, oldest first: queued for the counting threads or
  // counted and not yet added.
  std::vector<std::unique_ptr<Part>> counting_;
  std::vector<std::thread> counters_;
  std::mutex mutex_;
  std::condition_variable queued_;   // a part to count, or the end of the scan
  std::condition_variable counted_;  // a part counted
  std::deque<Part*> queue_;          // under mutex_
  bool ending_ = false;              // under mutex_
  std::vector<std::vector<int16_t>> spare_;  // the samples of parts counted
  LevelHistogram histogram_;
};

// The level LevelScan counts, and the peak of the samples, from a recording
// of `samples` samples read in parts at any place, by as many threads at once
// as there are sources (the calling thread one of them), each reading
// through a source of its own. A part is a stretch of frames: its samples,
// from the first its windows reach back to, are read into the thread's own
// buffer (zeros beyond the recording), its windows counted into the thread's
// histogram, its own samples' extremes kept; the counts and extremes are
// added at the end, so both are the same for any number of threads and
// parts. nullopt when a source reads fewer samples than the count says or
// finds one beyond it: the run then reads the recording in order.
struct ScannedLevel {
  RecordingLevel level;
  int peak_amplitude = 0;  // 0 .. 32768
};
// The parts scan_level_in_parts cuts a recording of samples into: more
// threads than these have nothing to count.
int64_t level_scan_parts(const Framing& framing, int64_t samples);
std::optional<ScannedLevel> scan_level_in_parts(const Framing& framing, int64_t samples,
                                                std::span<const std::unique_ptr<SampleSource>> sources);

// The tracker's settings of a run: its rate, the look-ahead of
// track_look_ahead_s and the recording's level.
TrackSettings track_settings(const RunSettings& settings, const RecordingLevel& level);

// A look into the tracked mode of a run for a developer's probe
// (tests/analysis/track_probe, RunOptions::track_probe): the tracker's
// settings before it is made, and every frame as it is pushed into it.
class TrackProbe {
 public:
  virtual ~TrackProbe() = default;
  // May change the settings the run made (the voicing model, the costs, the
  // look-ahead: the run holds the pages it spans).
  virtual void tune(TrackSettings& /*settings*/) {}
  // Frame (from 0) has been pushed: its candidates, and the tracker after
  // the push.
  virtual void pushed(int64_t /*frame*/, const PitchCandidates& /*candidates*/,
                      const PitchTracker& /*tracker*/) {}
};

class TrackedFrames {
 public:
  // frames_held: the frames the run holds read at most (their decisions are
  // kept in a ring of that size); min_pitch: the pitch of an unvoiced row.
  TrackedFrames(const TrackSettings& track, int min_pitch, int frames_held,
                TrackProbe* probe = nullptr);

  // The next frame's candidates (frame numbers from 1, in order).
  void push(const PitchCandidates& candidates);
  // The recording has ended: every frame pushed gets its decision.
  void finish();
  // The frames from 1 whose decisions are known.
  int64_t decided() const { return decided_; }
  // The row of a decided frame takes the tracker's pitch (with
  // tracked_pitch_decimals), its decision and its voicing probability.
  void apply(FrameResult& row) const;

 private:
  void keep(const TrackedFrame& decided);

  int min_pitch_;
  PitchTracker tracker_;
  TrackProbe* probe_;
  int64_t pushed_ = 0;
  std::vector<TrackedFrame> ring_;
  int64_t decided_ = 0;
};

}  // namespace vocalyse
