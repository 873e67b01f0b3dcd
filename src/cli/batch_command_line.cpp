#include "cli/batch_command_line.h"

#include <utility>

#include "vocalyse_version.h"

namespace vocalyse {

void finish_batch_command(CommandLine& command, BatchArguments& batch) {
  if (batch.out_dir.empty() || command.action != CommandAction::run) return;

  RunOptions& options = command.options;
  // The third positional argument is a recording here, not the result file.
  options.output_files.erase("");

  command.action = CommandAction::batch;
  BatchOptions& run = command.batch;
  run.out_dir = std::move(batch.out_dir);
  run.condition_file_name = std::move(batch.condition_file_name);
  run.condition_file_named = batch.condition_file_named;
  run.formats = std::move(batch.formats);
  run.resume = batch.resume;
  run.inputs = std::move(batch.positional);
  run.provenance = batch.provenance;
  run.corrected = batch.corrected;
  run.command_line = std::move(batch.command_line);
  run.version = VOCALYSE_VERSION;
  run.jobs = options.jobs;
  run.run = options;
  run.run.jobs = 1;
  // Every positional argument is a recording: none is ignored.
  run.run.ignored_arguments = 0;
  run.run.reader.in_batch = true;
}

}  // namespace vocalyse
