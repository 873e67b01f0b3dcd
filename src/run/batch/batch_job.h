// One recording's job in a batch: its run and its line of the summary.
//
// A job runs its recording as the single run with the same options would:
//
//   vocalyse --offscreen [--csv O.csv] [--pitchtier O.PitchTier] [--pages D]
//       DATA CONDITIONS O.txt
//
// with DATA the recording's data_file_name and O its outputs' name below
// OUTDIR as the plan named them (batch_plan.h), D their folder, so that every
// file it writes is byte for byte what that run writes. The files are written
// under temporary names next to them (batch_staging.h) and renamed into place
// when the run succeeds, so that a failed or stopped run leaves the outputs of
// an earlier batch as they were; a successful run with pages also removes the
// pages of an earlier run beyond its own last one.
//
// An output that needs a TextGrid takes the one beside the recording
// (x.TextGrid beside x.wav) as the run's --textgrid; a recording without one
// gets its other outputs and says so in its line (status ok, the message
// "no TextGrid ..."). The lines of an output with a table of the corpus are
// handed back with the outcome, for the batch to write in order; a kept
// recording's are those of its file of that output, as the earlier batch
// wrote them.
//
// A recording that fails (the format refusals of a WAV file included, which
// end a single run with status 0) gets its message in its line and one line
// for the diagnostics. A job throws nothing: a signal that stops its run
// makes it interrupted.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run/batch/batch_options.h"
#include "run/batch/batch_plan.h"
#include "run/batch/batch_resume.h"
#include "run/batch/batch_staging.h"
#include "run/batch/batch_summary.h"

namespace vocalyse {

// What one job gave: its summary line and its lines for the diagnostics, or
// nothing when a signal stopped it.
struct JobOutcome {
  bool interrupted = false;
  bool failed = false;
  bool other_layout = false;  // failed: a WAV layout that --convert reads
  std::string line;           // with its line end
  std::string report;         // whole lines for the diagnostics
  // Per table of the corpus (BatchPlan::corpus_tables), its lines.
  std::vector<std::string> corpus_lines;
  // The fingerprint of the recording's inputs (batch_state.h), which the
  // journal and the state file keep with its line; empty for a recording
  // that is not read.
  std::string fingerprint;
};

// The jobs of one batch, all reading one plan. run() may be called from
// several threads at once, each with its own figures.
class BatchJobs {
 public:
  // tag: of the batch's temporary names (batch_staging.h).
  BatchJobs(const BatchOptions& options, const BatchPlan& plan, const BatchResume& resume,
            std::string tag);

  size_t count() const { return plan_.jobs.size(); }
  // Runs job index (or keeps its earlier line); figures gathers its
  // summary's figures (begun afresh by the run).
  JobOutcome run(size_t index, RecordingFigures& figures) const;
  // The line of a job that a signal stopped, or that never started.
  std::string interrupted_line(size_t index) const;

 private:
  // A kept recording's lines of the tables of the corpus, from its files.
  void kept_corpus_lines(const BatchJob& job, JobOutcome& outcome) const;
  // The run and its faults made the recording's line.
  void analyse(const BatchJob& job, RecordingFigures& figures, JobOutcome& outcome) const;
  // The run and the move into place; throws what ends the recording.
  void run_and_place(const BatchJob& job, RecordingFigures& figures, std::ostream& hints,
                     std::optional<Staging>& staging, JobOutcome& outcome,
                     std::string& no_textgrid) const;
  // The single run's options for the job, its outputs staged.
  RunOptions run_options_of(const BatchJob& job, bool has_textgrid, Staging& staging,
                            std::ostream& hints, JobOutcome& outcome) const;
  std::string ok_line(const BatchJob& job, const RecordingFigures& figures,
                      const std::string& message) const;
  void fail(JobOutcome& outcome, const BatchJob& job, const std::string& message) const;
  RecordingProvenance provenance_of(const BatchJob& job) const;

  const BatchOptions& options_;
  const BatchPlan& plan_;
  const BatchResume& resume_;
  const std::string tag_;
};

}  // namespace vocalyse
