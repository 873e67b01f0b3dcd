// What the command line asks for: a run, a batch, or a text to print.
#pragma once

#include "run/batch/batch.h"
#include "run/run_options.h"

namespace vocalyse {

enum class CommandAction { run, usage, help, version, batch };

struct CommandLine {
  CommandAction action = CommandAction::run;
  RunOptions options;
  BatchOptions batch;  // with --batch: every positional argument is a recording
};

}  // namespace vocalyse
