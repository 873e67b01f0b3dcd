// The plan of a batch: everything it will do, found, named and checked
// before anything is written. plan_batch, in this order:
//
//   1. reads and checks the batch's condition file, when it is there (a file
//      that no sample rate could accept ends the batch with its fault);
//   2. finds the recordings (batch_inputs.h); none found ends the batch,
//      with what the arguments and the folders gave on the diagnostics;
//   3. gives each recording its condition file: a file named like the
//      batch's (its last component) in the recording's folder, or in the
//      nearest folder above it within the folder argument it was found under
//      (a file argument: its own folder only), else --conditions as given;
//      reads and checks each file once;
//   4. names every output of every recording once, into the recording's job;
//   5. refuses the batch when two recordings would write a file of the same
//      name (the pages of one included, whatever their number:
//      "x-page-002.png" is a page of x.wav and the figure of x-page-002.wav),
//      when one would write the summary, or when an output that exists is
//      one of the inputs under any name;
//   6. decides the summary's heading (the provenance columns when asked for,
//      or when a recording's conditions are not the batch's one condition
//      file as written) and names the batch's own files.
//
// The jobs (batch_job.h) and the pool (batch_pool.h) then read the plan and
// name nothing anew.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/file_guard.h"
#include "run/batch/batch_inputs.h"
#include "run/batch/batch_options.h"

namespace vocalyse {

// A condition file of the batch: its name as the runs read it, its text,
// the file it was read from (which every run guards).
struct ConditionSource {
  std::string name;
  std::string text;
  FileIdentity identity;
  // No file: the tracked defaults of a --track batch that names none
  // (its name then tracked_defaults_name).
  bool tracked_defaults = false;
};

// The summary's condition_file of the recordings that take the tracked
// defaults.
inline constexpr const char* tracked_defaults_name = "(tracked defaults)";

// One output of one recording: its entry in the list of outputs, its file's
// name in the recording's output folder ("x.csv"; the first page,
// "x-page-001.png", for the pages) and that file's path ("OUT/a/x.csv").
struct JobOutput {
  const OutputKind* kind = nullptr;
  std::string file_name;
  std::string path;
};

// One recording's part of the batch.
struct BatchJob {
  BatchRecording recording;
  size_t conditions = 0;  // its condition file: an index in BatchPlan::conditions
  // Where its outputs go: the output folder as typed with the folders of the
  // recording's relative path ("OUT/a" for a/x.wav), and in it the stem of
  // its files ("x") and of its pages (display/page_names.h).
  std::string folder;
  std::string stem;
  std::string page_stem;
  // The TextGrid beside the recording ("corpus/a/x.TextGrid"), when an
  // output needs one; whether it is there is seen when the job runs.
  std::string textgrid;
  // With --corrected, the corrected CSV beside the recording
  // ("corpus/a/x.corrected.csv"); whether it is there is seen when the job
  // runs.
  std::string corrected;
  // In the order of --formats; none for a recording that is not read.
  std::vector<JobOutput> outputs;
};

// A table of the corpus (OutputKind::corpus_table): OUTDIR/<name> and its
// heading.
struct CorpusTable {
  const OutputKind* kind = nullptr;
  std::string path;
  std::string heading;
};

// The batch's page of the corpus (OutputKind::corpus_page): OUTDIR/<name>.
struct CorpusPage {
  const OutputKind* kind = nullptr;
  std::string path;
};

struct BatchPlan {
  // [0]: --conditions as given (its text empty when no recording reads it),
  // or under --track without --conditions the tracked defaults; then the
  // folders' own files.
  std::vector<ConditionSource> conditions;
  std::vector<BatchJob> jobs;  // in the batch's order
  bool provenance = false;     // the summary carries the provenance columns
  bool saves_pages = false;    // an output is saved by the screen
  std::string summary_path;     // OUTDIR/summary.csv
  std::string summary_heading;  // with its line end
  std::string batch_text_path;  // OUTDIR/batch.txt, written with the provenance
  std::vector<CorpusTable> corpus_tables;  // in the order of --formats
  std::vector<CorpusPage> corpus_pages;    // in the order of --formats
};

// The names of the batch's own files in OUTDIR.
inline constexpr const char* summary_file_name = "summary.csv";
inline constexpr const char* batch_text_file_name = "batch.txt";

// The plan of the batch as the options ask for it, from the files as they
// are (steps 1 to 6 above). Throws the fault that ends the batch: a
// condition file's, "** No recordings found **", the refusals:
//   "** Recordings A and B would both write OUT/a/x.txt **"
//   "** Recording A would write OUT/summary.csv, the summary of the batch **"
//   "** Recording A would write OUT/index.html, the index of the batch **"
//   "** Error to open OUT/a/x.txt **" (an output that is an input)
// all with status 1; and the interrupt.
BatchPlan plan_batch(const BatchOptions& options);

}  // namespace vocalyse
