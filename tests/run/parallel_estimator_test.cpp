// The estimating threads in-process: every frame published is worked on
// once, in its slot, with the window the sliding window of the frame loop
// would hold for it (made from the samples appended, across the ring's
// wrap), whatever the number of threads; wait() returns only once the frame
// is done; stop() leaves frames that no thread has taken; a frame not
// estimated offers no candidates.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "analysis/frame_window.h"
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

// A voiced recording whose samples all differ from their neighbours.
int16_t sample_at(int64_t i) {
  return static_cast<int16_t>(3000.0 * std::sin(2.0 * M_PI * 150.0 * static_cast<double>(i) / 8000.0) +
                              static_cast<double>(i * 7919 % 61));
}

// A fingerprint of a window's samples.
uint64_t fingerprint(std::span<const int16_t> window) {
  uint64_t hash = 1469598103934665603ull;
  for (int16_t sample : window) hash = (hash ^ static_cast<uint16_t>(sample)) * 1099511628211ull;
  return hash;
}

// Counts the calls for every frame and keeps what the thread saw: the
// fingerprint of the frame's window, and the estimate of the loud ones.
class CountingTask : public SlotTask {
 public:
  explicit CountingTask(int64_t frames)
      : before(frames), after(frames), seen(frames, 0), c_max(frames, NAN) {}

  bool needs_estimate(int m, int64_t frame, std::span<const int16_t> window) override {
    before[static_cast<size_t>(frame)].fetch_add(1);
    slot_right = slot_right && m == estimator->slot_of(frame);
    seen[static_cast<size_t>(frame)] = fingerprint(window);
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
  std::vector<uint64_t> seen;
  std::vector<float> c_max;
  std::atomic<bool> slot_right{true};
};

// The recording read frame by frame as the frame loop reads it: the first
// frame's window takes lead_frames + 1 frames, every later one a frame more.
// Each read is appended to the estimator and pushed into the sliding window,
// whose copy after each frame's reads is that frame's window.
class Reads {
 public:
  Reads(const RunSettings& settings, ParallelEstimator& estimator)
      : settings_(settings), estimator_(estimator) {}

  // Reads up to frame's window; returns that window.
  std::vector<int16_t> read_through(int64_t frame) {
    const int frame_length = settings_.conditions.frame_length;
    while (reads_ <= frame + settings_.lead_frames) {
      FrameBuffer read{};
      for (int i = 0; i < frame_length; ++i) read[static_cast<size_t>(i)] = sample_at(reads_ * frame_length + i);
      estimator_.append_samples({read.data(), static_cast<size_t>(frame_length)});
      push_frame(read, frame_length, window_, settings_.conditions.window_length);
      ++reads_;
    }
    return {window_.samples.begin(), window_.samples.begin() + settings_.conditions.window_length};
  }

 private:
  const RunSettings& settings_;
  ParallelEstimator& estimator_;
  AnalysisWindow window_;
  int64_t reads_ = 0;
};

class Threads : public ::testing::TestWithParam<int> {};

TEST_P(Threads, WorkOnEveryFrameOnceInItsSlotWithItsWindow) {
  // Not a multiple of 3: a slot holds estimated and other frames in turn.
  constexpr int slots = 13;
  constexpr int64_t frames = 2000;
  const RunSettings settings = small_run();
  ASSERT_GT(settings.lead_frames, 0);
  CountingTask task(frames);
  ParallelEstimator estimator(GetParam(), slots, settings, true, &task);
  task.estimator = &estimator;
  Reads reads(settings, estimator);
  std::vector<uint64_t> expected(frames);
  std::vector<std::vector<int16_t>> windows;  // of the estimated frames
  for (int64_t frame = 0; frame < frames; ++frame) {
    // A frame's samples come once the frame a slot count before is done.
    if (frame >= slots) {
      estimator.wait(frame - slots);
      ASSERT_EQ(task.after[static_cast<size_t>(frame - slots)].load(), 1) << frame - slots;
      // Only an estimated frame offers candidates, whatever its slot held.
      const PitchCandidates& offered = estimator.candidates(estimator.slot_of(frame - slots));
      ASSERT_EQ(offered.analysed, (frame - slots) % 3 == 0) << frame - slots;
      ASSERT_EQ(offered.count > 0, (frame - slots) % 3 == 0) << frame - slots;
    }
    const std::vector<int16_t> window = reads.read_through(frame);
    expected[static_cast<size_t>(frame)] = fingerprint(window);
    if (frame % 3 == 0) windows.push_back(window);
    // Published in uneven groups, as pages and their groups come.
    if (frame % 7 == 6 || frame % 5 == 0) estimator.publish(frame + 1);
  }
  estimator.publish(frames);
  for (int64_t frame = frames - slots; frame < frames; ++frame) estimator.wait(frame);
  // The main thread's copy of a window in hand is the same.
  std::vector<int16_t> copy(static_cast<size_t>(settings.conditions.window_length));
  estimator.copy_window(frames - 1, copy);
  EXPECT_EQ(fingerprint(copy), expected.back());
  estimator.stop();
  for (int64_t frame = 0; frame < frames; ++frame) {
    const auto f = static_cast<size_t>(frame);
    ASSERT_EQ(task.before[f].load(), 1) << frame;
    ASSERT_EQ(task.after[f].load(), 1) << frame;
    ASSERT_EQ(task.seen[f], expected[f]) << frame;
  }
  EXPECT_TRUE(task.slot_right.load());
  // The estimates are those of the frames' own windows.
  PitchEstimator reference(estimator_sizes(settings));
  for (int64_t frame = 0; frame < frames; frame += 3) {
    ASSERT_EQ(task.c_max[static_cast<size_t>(frame)],
              reference.estimate_pitch(windows[static_cast<size_t>(frame / 3)]).c_max)
        << frame;
  }
}

TEST_P(Threads, StopLeavesTheFramesNotTaken) {
  constexpr int slots = 64;
  const RunSettings settings = small_run();
  CountingTask task(slots);
  ParallelEstimator estimator(GetParam(), slots, settings, false, &task);
  task.estimator = &estimator;
  Reads reads(settings, estimator);
  reads.read_through(slots - 1);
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
