// What a batch (--batch OUTDIR) is asked to do: the command line fills it,
// run_batch (batch.h) reads it.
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
  // --corrected: each recording's frames' pitch and voicing from the
  // corrected CSV beside it (x.corrected.csv beside x.wav), when there is one.
  bool corrected = false;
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

}  // namespace vocalyse
