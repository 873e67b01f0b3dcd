// Pitch estimates of the frames of a run, on several threads.
//
// The frame loop reads the frames in order and appends each frame's samples
// to the sample ring here (made once per run), which holds the samples of
// every frame in hand: the analysis window of a frame is the window_length
// samples that end lead_frames frames after the frame's own, zeros before the
// recording's first sample. The thread that takes a frame copies its window
// out of the ring itself, so that the reading thread writes each sample once,
// not once for each window it is part of. Frame f of the run, from 0, takes
// slot f % slot_count for its result, so that the pages read ahead and the
// page shown have a slot each per frame. publish() hands the frames read so
// far to the worker threads, which take them in order, a run of neighbours at
// a time (at most their share of those left), as soon as they come: the
// estimates of a page go on while the page is still being read and while the
// one before is drawn. wait() returns once a frame is done, lending the
// calling thread meanwhile to any frame published and not yet taken: with N
// threads N estimate, the caller among them.
// Every thread owns its own estimator, made for the same sizes, so
// each slot's result is the same whichever thread took it: what the run shows
// and writes does not depend on the number of threads.
//
// A SlotTask adds the work of a frame around its estimate, done on the thread
// that took the frame: whether the frame needs an estimate at all, and what
// follows it (the driver's frame amplitude before, the row composed after).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "analysis/pitch_estimator.h"
#include "run/frames/run_settings.h"

namespace vocalyse {

// The work of a frame besides its estimate. Each frame published is given to
// one thread, which calls both in turn; several frames are worked on at
// once, so the two touch nothing but what belongs to their slot.
class SlotTask {
 public:
  // Before the estimate of frame (from 0) in slot m, whose analysis window
  // is window: false leaves the slot without one (its result and candidates
  // stay as they were).
  virtual bool needs_estimate(int m, int64_t frame, std::span<const int16_t> window) = 0;
  // After the estimate, or in its place.
  virtual void estimated(int m, int64_t frame) = 0;

 protected:
  ~SlotTask() = default;
};

class ParallelEstimator {
 public:
  // jobs >= 1 threads in all (the calling thread is one of them).
  // With candidates (the tracked mode) each slot also gets its frame's pitch
  // candidates, in a table made here once. Without a task every frame
  // published is estimated and nothing more; the task must outlive the
  // estimator's threads (stop()).
  ParallelEstimator(int jobs, int slot_count, const RunSettings& settings,
                    bool candidates = false, SlotTask* task = nullptr);
  ~ParallelEstimator();
  ParallelEstimator(const ParallelEstimator&) = delete;
  ParallelEstimator& operator=(const ParallelEstimator&) = delete;

  int slot_of(int64_t frame) const { return static_cast<int>(frame % slot_count_); }
  // Appends the next samples read (at most a frame's). The samples of the
  // frames up to f's window are appended once wait(f - slot_count) has
  // returned and the caller is done with that frame, and before publish()
  // hands frame f on: the ring then still holds every window in hand.
  void append_samples(std::span<const int16_t> samples);
  // The window of frame (from 0), from the samples appended: window_length
  // samples into window. The frame's samples are appended, and its slot not
  // yet taken again.
  void copy_window(int64_t frame, std::span<int16_t> window) const;
  // The frames before frames (counted from 0 over the run) are read: the
  // threads may take them. Never fewer than the last time.
  void publish(int64_t frames);
  // Returns once frame (published) is done: its estimate, if its task wants
  // one, and its task's work. The calling thread meanwhile works on the
  // frames published that no thread has taken, this one or later ones (it
  // returns after those in hand).
  void wait(int64_t frame);
  // Ends the worker threads once they are done with the frames in hand, if
  // any: frames published and not taken are left. The destructor does it
  // too; the owner of the task calls it first, while the task is whole.
  void stop();

  const PitchResult& result(int m) const { return results_[static_cast<size_t>(m)]; }
  // The candidates of slot m (made with candidates only).
  const PitchCandidates& candidates(int m) const { return candidates_[static_cast<size_t>(m)]; }

 private:
  // The last frame done in a slot, plus one (0: none yet); a cache line
  // each, since neighbouring frames are done on different threads.
  struct alignas(64) SlotDone {
    std::atomic<int64_t> frames{0};
  };

  bool take(int64_t most, int64_t& frame, int64_t& count);
  void run_frame(int thread, int64_t frame);
  void worker_main(int worker);
  void wake_one();

  int slot_count_;
  int frame_length_;
  int window_length_;
  int lead_frames_;
  // The samples appended, sample i at i % ring_length_; only the thread that
  // appends writes them.
  int64_t ring_length_;
  std::unique_ptr<int16_t[]> ring_;
  int64_t appended_ = 0;
  // Each thread's copy of the window it works on (window_length_ samples
  // each, a cache line apart).
  int window_stride_;
  std::unique_ptr<int16_t[]> windows_;
  int16_t* window_base_ = nullptr;  // the first line of windows_
  std::vector<PitchResult> results_;
  std::vector<PitchCandidates> candidates_;  // empty unless made with candidates
  std::vector<SlotDone> done_;
  std::vector<std::unique_ptr<PitchEstimator>> estimators_;  // one per thread
  std::vector<std::thread> threads_;
  SlotTask* task_;

  // A cache line each: the caller writes published_ while the threads take
  // frames from next_.
  alignas(64) std::atomic<int64_t> published_{0};  // frames the threads may take
  alignas(64) std::atomic<int64_t> next_{0};       // the next frame to take
  alignas(64) std::atomic<bool> stopping_{false};

  // Workers that found nothing to take sleep on work_; publish() wakes one,
  // which wakes the next while frames are left.
  std::mutex sleep_mutex_;
  std::condition_variable work_;
  alignas(64) std::atomic<int> sleeping_{0};
  std::atomic<bool> waking_{false};  // a wake-up is on its way

  // The caller sleeps on done_frame_ for the frame it waits for, which is
  // in hand on another thread.
  std::mutex wait_mutex_;
  std::condition_variable done_frame_;
  alignas(64) std::atomic<int64_t> waited_{-1};  // the frame the caller sleeps for
};

}  // namespace vocalyse
