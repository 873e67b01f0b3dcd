// The estimating threads in-process: every frame published is worked on
// once, in its slot, with the window it was published with, whatever the
// number of threads; wait() returns only once the frame is done; stop()
// leaves frames that no thread has taken; a frame not estimated offers no
// candidates.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "run/frames/layer_settings.h"
#include "run/parallel_estimator.h"

namespace vocalyse::testing {
namespace {

RunSettings small_run() {
  AnalysisConditions conditions;
  conditions.min_pitch = 80;
  conditions.max_pitch = 400;
  conditions.frame_length = 80;
  conditions.window_length = 240;
  return make_run_settings("in.wav", 8000, 8000 * 10, conditions);
}

// Counts the calls for every frame and keeps what the thread saw in the
// slot: the frame's mark in its window, and the estimate of the loud ones.
class CountingTask : public SlotTask {
 public:
  explicit CountingTask(int64_t frames)
      : before(frames), after(frames), seen(frames, -1), c_max(frames, NAN) {}

  bool needs_estimate(int m, int64_t frame) override {
    before[static_cast<size_t>(frame)].fetch_add(1);
    slot_right = slot_right && m == estimator->slot_of(frame);
    seen[static_cast<size_t>(frame)] = estimator->window_slot(m)[0];
    return frame % 3 == 0;  // a third of the frames are estimated
  }
  void estimated(int m, int64_t frame) override {
    if (frame % 3 == 0) c_max[static_cast<size_t>(frame)] = estimator->result(m).c_max;
    after[static_cast<size_t>(frame)].fetch_add(1);
  }

  ParallelEstimator* estimator = nullptr;
  std::vector<std::atomic<int>> before;
  std::vector<std::atomic<int>> after;
  // Each frame's own entries, written by one thread.
  std::vector<int> seen;
  std::vector<float> c_max;
  std::atomic<bool> slot_right{true};
};

// A voiced window whose first sample marks its frame.
void fill_window(std::span<int16_t> window, int64_t frame) {
  for (size_t i = 0; i < window.size(); ++i) {
    window[i] = static_cast<int16_t>(3000.0 * std::sin(2.0 * M_PI * 150.0 * static_cast<double>(i) / 8000.0));
  }
  window[0] = static_cast<int16_t>(frame % 30000);
}

class Threads : public ::testing::TestWithParam<int> {};

TEST_P(Threads, WorkOnEveryFrameOnceInItsSlot) {
  // Not a multiple of 3: a slot holds estimated and other frames in turn.
  constexpr int slots = 13;
  constexpr int64_t frames = 2000;
  const RunSettings settings = small_run();
  CountingTask task(frames);
  ParallelEstimator estimator(GetParam(), slots, settings, true, &task);
  task.estimator = &estimator;
  for (int64_t frame = 0; frame < frames; ++frame) {
    // A slot is written again once its earlier frame is done.
    if (frame >= slots) {
      estimator.wait(frame - slots);
      ASSERT_EQ(task.after[static_cast<size_t>(frame - slots)].load(), 1) << frame - slots;
      // Only an estimated frame offers candidates, whatever its slot held.
      const PitchCandidates& offered = estimator.candidates(estimator.slot_of(frame - slots));
      ASSERT_EQ(offered.analysed, (frame - slots) % 3 == 0) << frame - slots;
      ASSERT_EQ(offered.count > 0, (frame - slots) % 3 == 0) << frame - slots;
    }
    fill_window(estimator.window_slot(estimator.slot_of(frame)), frame);
    // Published in uneven groups, as pages and their groups come.
    if (frame % 7 == 6 || frame % 5 == 0) estimator.publish(frame + 1);
  }
  estimator.publish(frames);
  for (int64_t frame = frames - slots; frame < frames; ++frame) estimator.wait(frame);
  estimator.stop();
  for (int64_t frame = 0; frame < frames; ++frame) {
    const auto f = static_cast<size_t>(frame);
    ASSERT_EQ(task.before[f].load(), 1) << frame;
    ASSERT_EQ(task.after[f].load(), 1) << frame;
    ASSERT_EQ(task.seen[f], frame % 30000) << frame;
  }
  EXPECT_TRUE(task.slot_right.load());
  // The estimates are those of the frames' own windows.
  PitchEstimator reference(estimator_sizes(settings));
  std::vector<int16_t> window(static_cast<size_t>(settings.conditions.window_length));
  for (int64_t frame = 0; frame < frames; frame += 3) {
    fill_window(window, frame);
    ASSERT_EQ(task.c_max[static_cast<size_t>(frame)], reference.estimate_pitch(window).c_max) << frame;
  }
}

TEST_P(Threads, StopLeavesTheFramesNotTaken) {
  constexpr int slots = 64;
  const RunSettings settings = small_run();
  CountingTask task(slots);
  ParallelEstimator estimator(GetParam(), slots, settings, false, &task);
  task.estimator = &estimator;
  for (int64_t frame = 0; frame < slots; ++frame) fill_window(estimator.window_slot(static_cast<int>(frame)), frame);
  estimator.publish(slots);
  estimator.wait(0);
  estimator.stop();
  // Every frame was worked on whole or not at all.
  for (size_t f = 0; f < slots; ++f) EXPECT_EQ(task.before[f].load(), task.after[f].load()) << f;
  EXPECT_EQ(task.after[0].load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Counts, Threads, ::testing::Values(1, 2, 5, 16));

}  // namespace
}  // namespace vocalyse::testing
