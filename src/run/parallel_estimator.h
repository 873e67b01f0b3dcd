// Pitch estimates of the frames of one page, on several threads.
//
// The frame loop reads the frames of a page in order and copies each frame's
// analysis window into a slot here (the buffer is made once per run, for a
// whole page). analyse() then runs the estimator on the chosen slots, spread
// over the worker threads; the driver draws and writes the results in frame
// order afterwards. Every thread owns its own estimator, and every estimator
// builds its first-call tables from the same run values, so each slot's result
// is the same whichever thread took it: what the run shows and writes does
// not depend on the number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "pitch_estimator.h"

namespace vocalyse {

struct EstimateArguments {
  int window_length = 0;
  int32_t sample_rate = 0;
  int min_pitch = 0;
  int max_pitch = 0;
  int lpc_order = 0;
};

class ParallelEstimator {
 public:
  // jobs >= 1 threads in all (the calling thread is one of them).
  ParallelEstimator(int jobs, int slot_count, const EstimateArguments& arguments);
  ~ParallelEstimator();
  ParallelEstimator(const ParallelEstimator&) = delete;
  ParallelEstimator& operator=(const ParallelEstimator&) = delete;

  // The window_length samples of slot m.
  std::span<int16_t> window_slot(int m);
  // Estimates every slot listed, in any order on any thread; returns when all
  // are done.
  void analyse(std::span<const int> slots);
  const PitchResult& result(int m) const { return results_[static_cast<size_t>(m)]; }

 private:
  void work(PitchEstimator& estimator);
  void worker_main(int worker);

  EstimateArguments arguments_;
  std::vector<int16_t> windows_;
  std::vector<PitchResult> results_;
  std::vector<std::unique_ptr<PitchEstimator>> estimators_;  // one per thread
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::span<const int> batch_;
  size_t next_ = 0;          // next entry of batch_ to take (under mutex_)
  int busy_ = 0;             // workers still working on this batch
  unsigned generation_ = 0;  // bumped for every batch
  bool stopping_ = false;
};

}  // namespace vocalyse
