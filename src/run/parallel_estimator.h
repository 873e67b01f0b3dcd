// Pitch estimates of the frames of a page, on several threads.
//
// The frame loop reads the frames of a page in order and copies each frame's
// analysis window into a slot here (the slots are made once per run: two
// pages' worth, so that one page can be read or drawn while the other is
// analysed). start() hands a list of slots to the worker threads and returns
// at once; finish() lends the calling thread to that list and returns when it
// is done. The driver draws and writes the results in frame order afterwards.
// Every thread owns its own estimator, made for the same sizes, so
// each slot's result is the same whichever thread took it: what the run shows
// and writes does not depend on the number of threads.
//
// A SlotTask adds the work of a slot around its estimate, done on the thread
// that took the slot: whether the slot needs an estimate at all, and what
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
#include "base/run_settings.h"

namespace vocalyse {

// The work of a slot besides its estimate. Each slot of a started list is
// given to one thread, which calls both in turn; several slots are worked on
// at once, so the two touch nothing but what belongs to their slot.
class SlotTask {
 public:
  // Before the estimate: false leaves slot m without one (its result and
  // candidates stay as they were).
  virtual bool needs_estimate(int m) = 0;
  // After the estimate of slot m, or in its place.
  virtual void estimated(int m) = 0;

 protected:
  ~SlotTask() = default;
};

class ParallelEstimator {
 public:
  // jobs >= 1 threads in all (the calling thread is one of them).
  // With candidates (the tracked mode) each slot also gets its frame's pitch
  // candidates, in a table made here once. Without a task every slot listed
  // is estimated and nothing more; the task must outlive the estimator.
  ParallelEstimator(int jobs, int slot_count, const RunSettings& settings,
                    bool candidates = false, SlotTask* task = nullptr);
  ~ParallelEstimator();
  ParallelEstimator(const ParallelEstimator&) = delete;
  ParallelEstimator& operator=(const ParallelEstimator&) = delete;

  // The window_length samples of slot m.
  std::span<int16_t> window_slot(int m);
  // Starts the estimates of every slot listed, to be taken in any order by any
  // thread. The list must stay alive and unchanged until finish() returns.
  void start(std::span<const int> slots);
  // Works on the started list until it is done, then returns.
  void finish();
  // Ends the worker threads once they are done with the slot in hand, if
  // any: a list still started is left unfinished. The destructor does it too;
  // the owner of the task calls it first, while the task is whole.
  void stop();
  const PitchResult& result(int m) const { return results_[static_cast<size_t>(m)]; }
  // The candidates of slot m (made with candidates only).
  const PitchCandidates& candidates(int m) const { return candidates_[static_cast<size_t>(m)]; }

 private:
  void work(PitchEstimator& estimator);
  void estimate(PitchEstimator& estimator, int m);
  void run_slot(PitchEstimator& estimator, int m);
  void worker_main(int worker);

  int window_length_;
  std::vector<int16_t> windows_;
  std::vector<PitchResult> results_;
  std::vector<PitchCandidates> candidates_;  // empty unless made with candidates
  std::vector<std::unique_ptr<PitchEstimator>> estimators_;  // one per thread
  std::vector<std::thread> threads_;
  SlotTask* task_;

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  // The started list: set under mutex_ while no thread works on a list, read
  // by the threads that work on it.
  std::span<const int> batch_;
  std::atomic<size_t> next_{0};  // next entry of batch_ to take
  int busy_ = 0;             // workers still working on this batch
  std::atomic<unsigned> generation_{0};  // bumped for every list
  bool stopping_ = false;
};

}  // namespace vocalyse
