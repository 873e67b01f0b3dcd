// The pool of a batch: the jobs run on worker threads, several at once, and
// their outcomes are written on the calling thread in the jobs' order, each
// as soon as it and all before it have finished.
//
// The outcomes of jobs that finished before those ahead of them wait in
// slots: the jobs handed out run at most `ahead` beyond the first one not
// yet written. That bounds the memory while a long recording holds the
// summary up, and lets the other workers go on meanwhile.
//
// A signal (base/interrupt.h) stops the handing out: the jobs in progress
// end as interrupted, and every job never handed out is written as one.
#pragma once

#include <cstddef>
#include <functional>

#include "run/batch/batch_job.h"
#include "run/batch/batch_progress.h"

namespace vocalyse {

// Outcomes kept for the jobs that finished before those ahead of them (some
// 15 MB of summary lines at most).
inline constexpr size_t jobs_ahead = 65536;

struct PoolWork {
  // Runs job index on a worker thread; worker is the worker's number (from
  // 0), for what each worker keeps from job to job. Throws nothing.
  std::function<JobOutcome(size_t index, size_t worker)> run;
  // Writes job index's outcome, in order, on the calling thread; an
  // interrupted outcome for a job that a signal stopped or that never ran.
  std::function<void(size_t index, JobOutcome& outcome)> write;
  // After the writes of the outcomes ready at once.
  std::function<void()> flush;
};

// Runs jobs 0 to count - 1 on up to workers threads (fewer when no more
// can be started; none started: the system_error), writes every outcome and
// draws the progress as they finish. Gives the number of jobs that failed.
// A fault of write or flush stops the workers and is thrown once they have
// ended.
size_t run_pool(size_t count, size_t workers, const PoolWork& work, BatchProgress& progress,
                size_t ahead = jobs_ahead);

}  // namespace vocalyse
