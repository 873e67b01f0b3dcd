#include "run/batch/batch_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/interrupt.h"

namespace vocalyse {
namespace {

// How often the writer looks at the signal flag and the clock.
constexpr auto wake_interval = std::chrono::milliseconds(100);

class Pool {
 public:
  Pool(size_t count, const PoolWork& work, size_t ahead)
      : count_(count), work_(work), slots_(std::min(count, std::max<size_t>(ahead, 1))) {}

  size_t run(size_t workers, BatchProgress& progress) {
    const size_t worker_count = std::min(count_, workers);
    std::vector<std::thread> threads;
    try {
      active_ = worker_count;
      for (size_t w = 0; w < worker_count; ++w) {
        try {
          threads.emplace_back([this, w] { work(w); });
        } catch (const std::system_error&) {
          // Fewer threads than asked: the pool goes on with those it has.
          std::lock_guard lock(mutex_);
          active_ -= worker_count - w;
          if (w == 0) throw;
          break;
        }
      }
      write_outcomes(progress);
    } catch (...) {
      stop();
      for (std::thread& thread : threads) thread.join();
      throw;
    }
    for (std::thread& thread : threads) thread.join();
    return failed_;
  }

 private:
  struct Slot {
    bool ready = false;
    JobOutcome outcome;
  };

  Slot& slot(size_t index) { return slots_[index % slots_.size()]; }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    may_take_.notify_all();
  }

  // The writer's side: outcomes in order as they come ready, the progress
  // line, and a stop when a signal arrives.
  void write_outcomes(BatchProgress& progress) {
    std::unique_lock lock(mutex_);
    for (;;) {
      bool wrote = false;
      while (written_ < next_ && slot(written_).ready) {
        JobOutcome outcome = std::move(slot(written_).outcome);
        slot(written_) = Slot{};
        const size_t index = written_++;
        lock.unlock();
        may_take_.notify_all();
        work_.write(index, outcome);
        wrote = true;
        lock.lock();
      }
      if (wrote) {
        lock.unlock();
        work_.flush();
        lock.lock();
        continue;  // outcomes may have come ready meanwhile
      }
      // Decided under the lock that saw no outcome ready: a worker that has
      // ended has handed in its last outcome before.
      if (active_ == 0) break;
      if (interrupt_requested() && !stopping_) {
        stopping_ = true;
        may_take_.notify_all();
      }
      const size_t finished = finished_;
      const size_t failed = failed_;
      lock.unlock();
      progress.update(finished, failed);
      lock.lock();
      done_.wait_for(lock, wake_interval,
                     [&] { return active_ == 0 || (written_ < next_ && slot(written_).ready); });
    }
    // Stopped by a signal: the jobs never handed out are interrupted.
    if (written_ < count_) {
      for (; written_ < count_; ++written_) {
        JobOutcome interrupted;
        interrupted.interrupted = true;
        work_.write(written_, interrupted);
      }
      work_.flush();
    }
    progress.update(finished_, failed_);
  }

  // A worker hands in an outcome and takes the next job in one hold of the
  // lock, and wakes the writer once it has let go, so that neither waits
  // for the lock the other holds.
  void work(size_t worker) {
    std::unique_lock lock(mutex_);
    bool handed_in = false;  // an outcome the writer has not been woken for
    auto may_go_on = [&] { return stopping_ || next_ >= count_ || next_ < written_ + slots_.size(); };
    for (;;) {
      if (!may_go_on()) {
        if (handed_in) {
          lock.unlock();
          done_.notify_one();
          handed_in = false;
          lock.lock();
        }
        may_take_.wait(lock, may_go_on);
      }
      if (stopping_ || next_ >= count_ || interrupt_requested()) break;
      const size_t index = next_++;
      lock.unlock();
      if (handed_in) done_.notify_one();
      handed_in = false;
      JobOutcome outcome = work_.run(index, worker);
      lock.lock();
      if (!outcome.interrupted) ++finished_;
      if (outcome.failed) ++failed_;
      slot(index) = Slot{true, std::move(outcome)};
      handed_in = true;
    }
    --active_;
    lock.unlock();
    done_.notify_one();
  }

  const size_t count_;
  const PoolWork& work_;
  std::mutex mutex_;
  std::condition_variable may_take_;  // a worker may take the next job
  std::condition_variable done_;      // a job finished, or a worker ended
  std::vector<Slot> slots_;           // job i in slot i % size (under mutex_)
  size_t next_ = 0;                   // next job to hand out (under mutex_)
  size_t written_ = 0;                // outcomes written (under mutex_)
  size_t active_ = 0;                 // workers still running (under mutex_)
  size_t finished_ = 0;
  size_t failed_ = 0;
  bool stopping_ = false;
};

}  // namespace

size_t run_pool(size_t count, size_t workers, const PoolWork& work, BatchProgress& progress,
                size_t ahead) {
  if (count == 0) return 0;
  return Pool(count, work, ahead).run(workers, progress);
}

}  // namespace vocalyse
