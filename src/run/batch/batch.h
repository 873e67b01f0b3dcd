// A batch (--batch OUTDIR): many recordings, each analysed as its own run
// would analyse it, several at once, into one folder of outputs and a
// summary. run_batch goes in four parts, each in its own file:
//
//   the plan (batch_plan.h)    the recordings found, each one's condition
//                              file and every output's name, in one job per
//                              recording; the refusals; nothing written yet;
//   resume (batch_resume.h)    with --resume, the earlier summary's lines,
//                              read before it is emptied, and which of them
//                              may be kept;
//   the jobs (batch_job.h)     one recording's run, staged and put in place,
//                              and its line of the summary;
//   the pool (batch_pool.h)    --jobs recordings at once, each on one thread,
//                              offscreen, their lines written in order.
//
// Between the plan and the pool, run_batch makes OUTDIR, takes its lock and
// removes what dead batches left there (batch_staging.h), then creates
// OUTDIR/summary.csv with its heading (batch_summary.h) and the tables of the
// corpus of the outputs that have one (OUTDIR/intervals.csv for --formats
// intervals: the lines of every recording's x.intervals.csv after a first
// column `file`, the summary's).
//
// Provenance: with --provenance, or when a recording's conditions are not
// the batch's one condition file as written (a folder's own file,
// --min-pitch, --max-pitch, --auto-range), the summary's lines carry the
// provenance columns after their own (batch_summary.h), and OUTDIR/batch.txt
// gives the tool's version, the command line and the start and end times.
//
// A recording that fails gets its message in the summary and one line on
// the diagnostics, and the batch goes on. Ctrl-C or SIGTERM stops the runs
// in progress (their staging folders removed), and the summary keeps the
// line of every recording that finished.
#pragma once

#include "run/batch/batch_options.h"

namespace vocalyse {

// Runs the batch; gives the exit status: 0 when every recording succeeded,
// 1 when any failed. A fault that ends the batch as a whole throws (the
// interrupt with status 130 or 143 once the summary is complete).
int run_batch(const BatchOptions& options);

}  // namespace vocalyse
