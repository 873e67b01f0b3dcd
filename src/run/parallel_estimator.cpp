#include "run/parallel_estimator.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/interrupt.h"
#include "run/frames/layer_settings.h"

namespace vocalyse {

namespace {

// Frames follow each other within microseconds while a page is read, and a
// frame in hand on another thread is done within one estimate: a thread
// that finds nothing to do looks again for this long before it sleeps,
// which would cost a wake-up. It looks without giving the processor away
// (a yield is a system call each time), pausing between looks.
constexpr auto spin_time = std::chrono::microseconds(50);

void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  for (int i = 0; i < 8; ++i) __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Looks for ready() for up to spin_time; true when it came.
template <typename Ready>
bool spin_for(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + spin_time;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    pause_briefly();
  }
  return true;
}

// A worker takes up to this many frames in a row at a time, and the calling
// thread, which must come back to the frame it waits for, up to the second:
// neighbouring frames share most of their samples, and their results share
// cache lines, which then stay on one processor. Either takes no more than
// its share of the frames left, so that every thread has some.
constexpr int64_t frames_a_take = 32;
constexpr int64_t frames_a_take_waiting = 8;

// A thread's window copy starts on a cache line of its own.
constexpr size_t cache_line = 64;
constexpr int window_alignment = cache_line / sizeof(int16_t);

}  // namespace

ParallelEstimator::ParallelEstimator(int jobs, int slot_count, const RunSettings& settings,
                                     bool candidates, SlotTask* task)
    : slot_count_(std::max(slot_count, 1)),
      frame_length_(std::max<int>(settings.conditions.frame_length, 1)),
      window_length_(std::max<int>(settings.conditions.window_length, 1)),
      lead_frames_(std::max<int>(settings.lead_frames, 0)),
      // The oldest window in hand starts (slot_count - 1) frames and a window
      // before the newest sample: the ring holds that and a frame more.
      ring_length_(static_cast<int64_t>(slot_count_) * frame_length_ + window_length_),
      // Not zeroed: a window reads only samples appended (zeros stand for
      // those before the first), and a short run touches only its own.
      ring_(new int16_t[static_cast<size_t>(ring_length_)]),
      window_stride_((window_length_ + window_alignment - 1) / window_alignment * window_alignment),
      results_(static_cast<size_t>(slot_count_)),
      candidates_(candidates ? static_cast<size_t>(slot_count_) : 0),
      done_(static_cast<size_t>(slot_count_)),
      task_(task) {
  if (jobs < 1) jobs = 1;
  windows_.reset(new int16_t[static_cast<size_t>(jobs) * static_cast<size_t>(window_stride_) + window_alignment]);
  const auto address = reinterpret_cast<uintptr_t>(windows_.get());
  window_base_ = windows_.get() + (cache_line - address % cache_line) % cache_line / sizeof(int16_t);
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
    // A run that ends by a fault may leave frames published: the workers
    // take no further one and finish the one in hand.
    std::lock_guard lock(sleep_mutex_);
    stopping_.store(true);
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
  threads_.clear();
}

void ParallelEstimator::append_samples(std::span<const int16_t> samples) {
  size_t at = static_cast<size_t>(appended_ % ring_length_);
  size_t left = samples.size();
  const int16_t* from = samples.data();
  while (left > 0) {
    const size_t part = std::min(left, static_cast<size_t>(ring_length_) - at);
    std::copy_n(from, part, ring_.get() + at);
    from += part;
    left -= part;
    at = 0;
  }
  appended_ += static_cast<int64_t>(samples.size());
}

void ParallelEstimator::copy_window(int64_t frame, std::span<int16_t> window) const {
  const int64_t end = (frame + lead_frames_ + 1) * frame_length_;
  int64_t first = end - window_length_;
  int16_t* to = window.data();
  size_t left = static_cast<size_t>(window_length_);
  if (first < 0) {
    // Before the recording's first sample.
    const size_t zeros = static_cast<size_t>(std::min<int64_t>(-first, window_length_));
    std::fill_n(to, zeros, int16_t{0});
    to += zeros;
    left -= zeros;
    first = 0;
  }
  size_t at = static_cast<size_t>(first % ring_length_);
  while (left > 0) {
    const size_t part = std::min(left, static_cast<size_t>(ring_length_) - at);
    std::copy_n(ring_.get() + at, part, to);
    to += part;
    left -= part;
    at = 0;
  }
}

bool ParallelEstimator::take(int64_t most, int64_t& frame, int64_t& count) {
  int64_t next = next_.load(std::memory_order_relaxed);
  for (;;) {
    // The acquire of published_ makes the frames' samples visible here.
    const int64_t published = published_.load(std::memory_order_acquire);
    if (next >= published || stopping_.load(std::memory_order_relaxed)) return false;
    const int64_t share = (published - next) / static_cast<int64_t>(estimators_.size());
    const int64_t taken = std::clamp<int64_t>(share, 1, most);
    if (next_.compare_exchange_weak(next, next + taken, std::memory_order_relaxed)) {
      frame = next;
      count = taken;
      return true;
    }
  }
}

void ParallelEstimator::run_frame(int thread, int64_t frame) {
  const int m = slot_of(frame);
  const auto slot = static_cast<size_t>(m);
  const std::span<int16_t> window(window_base_ + static_cast<size_t>(thread) * static_cast<size_t>(window_stride_),
                                  static_cast<size_t>(window_length_));
  copy_window(frame, window);
  PitchEstimator& estimator = *estimators_[static_cast<size_t>(thread)];
  if (task_ == nullptr || task_->needs_estimate(m, frame, window)) {
    results_[slot] = candidates_.empty() ? estimator.estimate_pitch(window)
                                         : estimator.estimate_pitch(window, candidates_[slot]);
  } else if (!candidates_.empty()) {
    // A frame not analysed offers no candidates: the slot may still hold
    // those of the louder frame it held before.
    candidates_[slot].analysed = false;
    candidates_[slot].count = 0;
  }
  if (task_ != nullptr) task_->estimated(m, frame);
  // Seen by wait() after its own store of waited_, or it sees that store.
  done_[slot].frames.store(frame + 1);
  if (waited_.load() == frame) {
    { std::lock_guard lock(wait_mutex_); }
    done_frame_.notify_one();
  }
}

void ParallelEstimator::worker_main(int worker) {
  auto has_work = [this] { return next_.load() < published_.load(); };
  auto stopping = [this] { return stopping_.load(); };
  for (;;) {
    int64_t frame = 0;
    int64_t count = 0;
    if (take(frames_a_take, frame, count)) {
      for (int64_t i = 0; i < count; ++i) run_frame(worker, frame + i);
      continue;
    }
    if (stopping()) return;
    if (spin_for([&] { return has_work() || stopping(); })) continue;
    {
      std::unique_lock lock(sleep_mutex_);
      // Seen by publish() after its store of published_, or it sees that
      // store (both sequentially consistent).
      sleeping_.fetch_add(1);
      while (!stopping() && !has_work()) {
        work_.wait(lock);
        // Whatever woke this thread, the next wake-up may go out.
        waking_.store(false);
      }
      sleeping_.fetch_sub(1);
    }
    // The next sleeper is woken while there is more than this thread's next
    // frame left.
    if (published_.load() - next_.load() > 1) wake_one();
  }
}

// One wake-up at a time: the thread it wakes passes it on. A sleeper that
// wakes clears waking_ only after its wait, and then looks at the frames, so
// that frames published while waking_ was set are seen.
void ParallelEstimator::wake_one() {
  if (sleeping_.load() == 0 || waking_.load()) return;
  // Under the lock every sleeper counted is in its wait, or woken and on its
  // way out of it: the wake-up cannot come between a look at the frames and
  // the wait.
  std::lock_guard lock(sleep_mutex_);
  if (sleeping_.load() == 0 || waking_.load()) return;
  waking_.store(true);
  work_.notify_one();
}

void ParallelEstimator::publish(int64_t frames) {
  published_.store(frames);
  if (!threads_.empty()) wake_one();
}

void ParallelEstimator::wait(int64_t frame) {
  std::atomic<int64_t>& done = done_[static_cast<size_t>(slot_of(frame))].frames;
  auto is_done = [&] { return done.load() > frame; };
  for (;;) {
    if (is_done()) return;
    // Any frame published, the one waited for or a later one: this thread
    // is one of the estimating threads while it waits, and the frame waited
    // for, if another thread has it, is done meanwhile.
    int64_t next = 0;
    int64_t count = 0;
    if (take(frames_a_take_waiting, next, count)) {
      for (int64_t i = 0; i < count; ++i) run_frame(0, next + i);
      continue;
    }
    // The frame is in hand on another thread, and so is every frame
    // published.
    if (spin_for([&] { return is_done() || next_.load() < published_.load(); })) continue;
    std::unique_lock lock(wait_mutex_);
    waited_.store(frame);
    done_frame_.wait(lock, is_done);
    waited_.store(-1);
    return;
  }
}

}  // namespace vocalyse
