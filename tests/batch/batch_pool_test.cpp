// The pool of a batch in process: outcomes written in the jobs' order
// whatever order they finish in, never more than `ahead` jobs beyond the
// first unwritten one, the failures counted, a writer's fault thrown once
// the workers have ended, and a signal that leaves every job not run
// interrupted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/interrupt.h"
#include "run/batch/batch_pool.h"

namespace vocalyse::testing {
namespace {

struct PoolCase {
  const char* name;
  size_t count;
  size_t workers;
  // Largest distance allowed between a job being run and the count of outcomes already written.
  size_t ahead;
};

class BatchPoolOrder : public ::testing::TestWithParam<PoolCase> {};

TEST_P(BatchPoolOrder, WritesInOrderAndRunsAtMostAheadBeyondTheWriter) {
  const PoolCase& test = GetParam();
  std::atomic<size_t> written{0};
  std::atomic<size_t> furthest_ahead{0};
  std::atomic<size_t> running{0};
  std::atomic<size_t> most_running{0};
  std::vector<size_t> order;
  size_t flushes = 0;
  const PoolWork work{
      .run =
          [&](size_t index, size_t worker) {
            EXPECT_LT(worker, test.workers);
            const size_t now = ++running;
            // Raises the shared maximum without a lock. A failed exchange reloads `most` with the
            // current value, so the loop ends once this thread has stored `now` or another has
            // stored something at least as large.
            for (size_t most = most_running; now > most && !most_running.compare_exchange_weak(most, now);) {
            }
            // Cannot wrap below zero while outcomes are written in order: this job's own outcome
            // is still to come, so `written` is at most `index`. With 3 written, job 5 counts as 2
            // ahead.
            const size_t ahead = index - written.load();
            for (size_t most = furthest_ahead; ahead > most && !furthest_ahead.compare_exchange_weak(most, ahead);) {
            }
            // Early jobs take longest, so that later ones finish first.
            std::this_thread::sleep_for(std::chrono::microseconds(index % 7 == 0 ? 3000 : 100));
            JobOutcome outcome;
            // Jobs 0, 5, 10 and so on fail, which fixes the count expected from run_pool below.
            outcome.failed = index % 5 == 0;
            outcome.line = std::to_string(index);
            --running;
            return outcome;
          },
      .write =
          [&](size_t index, JobOutcome& outcome) {
            EXPECT_EQ(outcome.line, std::to_string(index));
            // A plain vector without a lock, so the test relies on run_pool making its write calls
            // one at a time; `written` is atomic because the workers read it meanwhile.
            order.push_back(index);
            ++written;
          },
      .flush = [&] { ++flushes; },
  };
  BatchProgress progress(nullptr, nullptr, test.count);
  const size_t failed = run_pool(test.count, test.workers, work, progress, test.ahead);
  std::vector<size_t> expected(test.count);
  for (size_t i = 0; i < test.count; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  // One failure per started group of five, rounded up: 20 jobs give 4, 3 jobs give 1 and none give
  // 0.
  EXPECT_EQ(failed, (test.count + 4) / 5);
  EXPECT_LE(furthest_ahead.load(), test.ahead);
  EXPECT_LE(most_running.load(), test.workers);
  EXPECT_GE(flushes, test.count > 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchPoolOrder,
    ::testing::Values(PoolCase{"OneWorker", 20, 1, 4}, PoolCase{"FourWorkersAheadThree", 120, 4, 3},
                      PoolCase{"MoreWorkersThanJobs", 3, 8, 16}, PoolCase{"AheadOne", 30, 4, 1},
                      PoolCase{"NoJobs", 0, 4, 4}),
    [](const ::testing::TestParamInfo<PoolCase>& info) { return std::string(info.param.name); });

// The callbacks hold references to locals of this test, so a worker outliving run_pool would touch
// `ran` after its end.
TEST(BatchPool, ThrowsTheWritersFaultOnceTheWorkersHaveEnded) {
  std::atomic<size_t> ran{0};
  const PoolWork work{
      .run =
          [&](size_t, size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++ran;
            return JobOutcome{};
          },
      .write =
          [&](size_t index, JobOutcome&) {
            if (index == 3) throw std::runtime_error("disk full");
          },
      .flush = [] {},
  };
  BatchProgress progress(nullptr, nullptr, 1000);
  EXPECT_THROW(run_pool(1000, 4, work, progress, 8), std::runtime_error);
  // The workers stopped soon after, within the jobs handed out.
  EXPECT_LT(ran.load(), 1000u);
}

TEST(BatchPool, LeavesTheJobsNotRunInterruptedAfterASignal) {
  // The interrupt state outlives a single test, so it is cleared here against an earlier signal
  // and again after the run for the tests that follow.
  clear_interrupt();
  std::vector<bool> interrupted;
  const PoolWork work{
      .run =
          [&](size_t index, size_t) {
            // Job 5 raises the signal but still returns its outcome, so it counts as run.
            if (index == 5) simulate_interrupt(SIGINT);
            JobOutcome outcome;
            outcome.line = "ran";
            return outcome;
          },
      .write = [&](size_t, JobOutcome& outcome) { interrupted.push_back(outcome.interrupted); },
      .flush = [] {},
  };
  BatchProgress progress(nullptr, nullptr, 50);
  // A single worker makes the boundary exact; with more, jobs after 5 could already be running
  // when the signal comes.
  run_pool(50, 1, work, progress, 4);
  clear_interrupt();
  ASSERT_EQ(interrupted.size(), 50u);
  // Jobs 0 to 5 ran; 6 to 49 reach the writer too, marked interrupted.
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(interrupted[i], i > 5) << i;
}

}  // namespace
}  // namespace vocalyse::testing
