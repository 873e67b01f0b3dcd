// What the command line gives a batch: --batch OUTDIR, --conditions FILE,
// --formats LIST and --resume (cli/command_options.h takes them), and what a
// batch does with the rest of the line (every positional argument is a
// recording or a folder).
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace vocalyse {

struct BatchArguments {
  std::string out_dir;                 // empty: no batch
  std::string condition_file_name = default_condition_file_name;
  bool condition_file_named = false;   // --conditions given
  std::vector<const OutputKind*> formats = default_batch_formats();
  std::vector<std::string> positional;  // every positional argument, in order
  bool resume = false;                  // --resume
  bool provenance = false;              // --provenance
  bool corrected = false;               // --corrected
  std::string command_line;             // for OUTDIR/batch.txt
};

// Makes the command a batch when --batch was given and the command is a run,
// taking the options the recordings' runs share. The options are checked
// against --batch before (where each belongs, cli/command_options.h).
void finish_batch_command(CommandLine& command, BatchArguments& batch);

}  // namespace vocalyse
