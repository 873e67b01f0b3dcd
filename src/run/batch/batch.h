// A batch (--batch OUTDIR): many recordings, each analysed as its own run
// would analyse it, several at once, into one folder of outputs and a summary.
//
// Before anything is written: the condition file is read once and checked
// (a file that no sample rate could accept ends the batch with its fault),
// the recordings are found and sorted (batch_inputs.h), and the batch is
// refused when two recordings would write the same outputs, when one would
// write the summary, or when an output that exists is one of the inputs.
// Then OUTDIR/summary.csv is created and the recordings run, --jobs of them
// at once, each on one thread, offscreen. A recording's run is the single
// run with the same options:
//
//   vocalyse --offscreen [--csv O.csv] [--pitchtier O.PitchTier] [--pages D]
//       DATA CONDITIONS O.txt
//
// with DATA the recording's data_file_name and O its outputs' name below
// OUTDIR as typed (OUTDIR/a/x for corpus/a/x.wav of the folder corpus, or
// for a file argument .../x.wav: OUTDIR/x), D the folder of O, so that every
// file it writes is byte for byte what that run writes. The files are written
// under temporary names next to them (batch_staging.h) and renamed into place
// when the run succeeds, so that a failed or stopped run leaves the outputs of
// an earlier batch as they were; a successful run with pages also removes the
// pages of an earlier run beyond its own last one.
//
// Conditions per folder: a file named like the condition file (its last
// component) in a recording's folder, or in the nearest folder above it
// within the folder argument it was found under (a file argument: its own
// folder only), is the condition file of that recording's run; the others
// read --conditions as given. Every file is read once and checked before
// anything is written.
//
// Intervals: with --formats intervals, each recording's run takes x.TextGrid
// beside x.wav as its --textgrid and writes x.intervals.csv; the lines of all
// of them go to OUTDIR/intervals.csv after a first column `file` (the
// summary's). A recording without a TextGrid gets its other outputs and
// says so in its summary line (status ok, the message "no TextGrid ...").
//
// Provenance: with --provenance, or when a recording's conditions are not
// the batch's one condition file as written (a folder's own file,
// --min-pitch, --max-pitch, --auto-range), the summary's lines carry the
// provenance columns after their own (batch_summary.h), and OUTDIR/batch.txt
// gives the tool's version, the command line and the start and end times.
//
// A recording that fails (the format refusals of a WAV file included, which
// end a single run with status 0) gets its message in the summary and one
// line on the diagnostics, and the batch goes on. Ctrl-C or SIGTERM stops the
// runs in progress (their staging folders removed), and the summary keeps the
// line of every recording that finished.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "run/outputs/outputs.h"
#include "run/run_options.h"

namespace vocalyse {

struct BatchOptions {
  std::string out_dir;                             // --batch
  std::string condition_file_name = default_condition_file_name;  // --conditions
  // --conditions was given. Under --track a batch that names none gives the
  // recordings without a folder's own file the tracked defaults.
  bool condition_file_named = false;
  std::vector<const OutputKind*> formats = default_batch_formats();  // --formats
  std::vector<std::string> inputs;                 // recordings and folders
  bool provenance = false;                         // --provenance
  // For batch.txt: the command line (its arguments joined by blanks, each
  // quoted for the shell where it needs it) and the tool's version.
  std::string command_line;
  std::string version;
  int jobs = 0;  // recordings at once; 0: one per processor
  // --resume: a recording whose line in the summary already there is ok
  // (or kept) and whose outputs are all there, each modified after the
  // recording and the condition file, keeps its line with the status kept.
  bool resume = false;
  // What every recording's run shares: the program's name, the screen's
  // model, the voicing rule, the diagnostics (standard error).
  RunOptions run;
  // The terminal to draw the progress line on: standard error when it is
  // one; nullptr: no progress line.
  std::ostream* progress = nullptr;
};

// Runs the batch; gives the exit status: 0 when every recording succeeded,
// 1 when any failed. A fault that ends the batch as a whole throws (the
// interrupt with status 130 or 143 once the summary is complete).
int run_batch(const BatchOptions& options);

}  // namespace vocalyse
