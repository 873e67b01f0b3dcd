#include "run/parallel_estimator.h"

#include <chrono>
#include <system_error>

#include "base/interrupt.h"

namespace vocalyse {

ParallelEstimator::ParallelEstimator(int jobs, int slot_count, const RunSettings& settings,
                                     bool candidates, SlotTask* task)
    : window_length_(settings.conditions.window_length),
      windows_(static_cast<size_t>(slot_count) * static_cast<size_t>(window_length_)),
      results_(static_cast<size_t>(slot_count)),
      candidates_(candidates ? static_cast<size_t>(slot_count) : 0),
      task_(task) {
  if (jobs < 1) jobs = 1;
  for (int i = 0; i < jobs; ++i) {
    estimators_.push_back(std::make_unique<PitchEstimator>(estimator_sizes(settings)));
  }
  threads_.reserve(static_cast<size_t>(jobs - 1));
  // The workers leave the signals to this thread, so that they cut short the
  // calls it blocks in (a full pipe, a FIFO).
  if (jobs == 1) return;
  InterruptsBlocked blocked;
  for (int worker = 1; worker < jobs; ++worker) {
    try {
      threads_.emplace_back([this, worker] { worker_main(worker); });
    } catch (const std::system_error&) {
      // The system gives no more threads: the run goes on with those it has
      // (the results do not depend on their number). Throwing here instead
      // would destroy the condition variables under the waiting workers.
      break;
    }
  }
}

ParallelEstimator::~ParallelEstimator() { stop(); }

void ParallelEstimator::stop() {
  {
    // A run that ends by a fault may leave a list started: the workers take
    // no further entry and finish the one in hand.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    next_.store(batch_.size(), std::memory_order_relaxed);
  }
  start_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

std::span<int16_t> ParallelEstimator::window_slot(int m) {
  auto length = static_cast<size_t>(window_length_);
  return {windows_.data() + static_cast<size_t>(m) * length, length};
}

void ParallelEstimator::estimate(PitchEstimator& estimator, int m) {
  const auto slot = static_cast<size_t>(m);
  results_[slot] = candidates_.empty() ? estimator.estimate_pitch(window_slot(m))
                                       : estimator.estimate_pitch(window_slot(m), candidates_[slot]);
}

void ParallelEstimator::run_slot(PitchEstimator& estimator, int m) {
  if (task_ == nullptr) {
    estimate(estimator, m);
    return;
  }
  if (task_->needs_estimate(m)) estimate(estimator, m);
  task_->estimated(m);
}

void ParallelEstimator::work(PitchEstimator& estimator) {
  // The list does not change while a thread works on it (start() sets it
  // only once every thread is done with the one before).
  const std::span<const int> batch = batch_;
  for (;;) {
    const size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.size()) return;
    run_slot(estimator, batch[i]);
  }
}

void ParallelEstimator::worker_main(int worker) {
  unsigned seen = 0;
  for (;;) {
    // Pages follow each other within a millisecond or so: look for the next
    // list for a short while before going to sleep, which would cost a wake-up.
    auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (generation_.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < spin_until) {
      std::this_thread::yield();
    }
    {
      std::unique_lock lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    work(*estimators_[static_cast<size_t>(worker)]);
    {
      std::lock_guard lock(mutex_);
      --busy_;
    }
    done_.notify_one();
  }
}

void ParallelEstimator::start(std::span<const int> slots) {
  std::lock_guard lock(mutex_);
  batch_ = slots;
  next_.store(0, std::memory_order_relaxed);
  if (threads_.empty() || slots.empty()) return;
  busy_ = static_cast<int>(threads_.size());
  ++generation_;
  start_.notify_all();
}

void ParallelEstimator::finish() {
  work(*estimators_[0]);
  // The last estimates end within microseconds: look for the end for a short
  // while before sleeping, which would cost this thread a wake-up a page.
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  std::unique_lock lock(mutex_);
  while (busy_ != 0 && std::chrono::steady_clock::now() < spin_until) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  done_.wait(lock, [&] { return busy_ == 0; });
  batch_ = {};
  next_.store(0, std::memory_order_relaxed);
}

}  // namespace vocalyse
