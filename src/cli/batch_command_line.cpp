#include "cli/batch_command_line.h"

#include <utility>

#include "base/fault.h"
#include "run/outputs/outputs.h"

namespace vocalyse {

bool parse_batch_option(const std::string& name, const std::function<std::string()>& take_value,
                        bool has_value, BatchArguments& batch) {
  auto illegal = [&] { return Fault(format_message("** Illegal value for %s **", name), 1); };
  if (name == "--batch") {
    batch.out_dir = take_value();
    if (batch.out_dir.empty()) throw illegal();
  } else if (name == "--conditions") {
    batch.condition_file_name = take_value();
    if (batch.condition_file_name.empty()) throw illegal();
    batch.batch_only_option = name;
  } else if (name == "--formats") {
    batch.formats = parse_batch_formats(take_value());
    batch.batch_only_option = name;
  } else if (name == "--resume") {
    if (has_value) throw illegal();
    batch.resume = true;
    batch.batch_only_option = name;
  } else {
    return false;
  }
  return true;
}

void finish_batch_command(CommandLine& command, BatchArguments& batch) {
  if (batch.out_dir.empty()) {
    if (!batch.batch_only_option.empty()) {
      throw Fault(format_message("** Option %s needs --batch **", batch.batch_only_option), 1);
    }
    return;
  }
  if (command.action != CommandAction::run) return;  // --help, --version, the usage

  RunOptions& options = command.options;
  auto refuse = [](const std::string& option) {
    throw Fault(format_message("** Option %s cannot be used with --batch **", option), 1);
  };
  if (options.screen.mode == ScreenMode::window) refuse("--window");
  if (!options.screen.pages_dir.empty()) refuse("--pages");
  if (!options.screen.draw_log_file.empty()) refuse("--draw-log");
  // The third positional argument is a recording here, not the result file.
  options.output_files.erase("");
  for (const OutputKind& kind : output_kinds()) {
    if (!kind.option.empty() && options.output_files.count(kind.option) != 0) {
      refuse(std::string(kind.option));
    }
  }

  command.action = CommandAction::batch;
  BatchOptions& run = command.batch;
  run.out_dir = std::move(batch.out_dir);
  run.condition_file_name = std::move(batch.condition_file_name);
  run.formats = std::move(batch.formats);
  run.resume = batch.resume;
  run.inputs = std::move(batch.positional);
  run.jobs = options.jobs;
  run.run = options;
  run.run.jobs = 1;
}

std::string batch_help_text() {
  return "  --batch OUTDIR      every argument is a recording or a folder searched for\n"
         "                      .wav files (with --convert every kind libsndfile\n"
         "                      reads); each recording's outputs go under OUTDIR and\n"
         "                      its line in OUTDIR/summary.csv; offscreen, --jobs\n"
         "                      recordings at once; status 1 when any recording failed\n"
         "  --conditions FILE   with --batch: the condition file (default: vocset.cfg)\n"
         "  --formats LIST      with --batch: the outputs of every recording, from\n"
         "                      " + batch_format_names() + " (default: " +
         batch_format_names(true) + ")\n"
         "  --resume            with --batch: keep the line of every recording whose line\n"
         "                      in OUTDIR/summary.csv is ok or kept and whose outputs\n"
         "                      are all there and newer than it and the condition file\n"
         "                      (status kept); analyse the others\n";
}

}  // namespace vocalyse
