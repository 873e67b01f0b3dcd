// The options of a batch on the command line: --batch OUTDIR, --conditions
// FILE, --formats LIST and --resume, and what a batch does with the rest of the line
// (every positional argument is a recording or a folder).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace vocalyse {

struct BatchArguments {
  std::string out_dir;                 // empty: no batch
  std::string condition_file_name = "vocset.cfg";
  std::vector<const OutputKind*> formats = default_batch_formats();
  std::vector<std::string> positional;  // every positional argument, in order
  bool resume = false;                  // --resume
  std::string batch_only_option;        // --conditions, --formats or --resume, when given
};

// Takes the option when it is one of the batch's (take_value gives its
// value; has_value: the option was written --name=value). False for any
// other option. "** Illegal value for %s **", status 1.
bool parse_batch_option(const std::string& name, const std::function<std::string()>& take_value,
                        bool has_value, BatchArguments& batch);

// Makes the command a batch when --batch was given, taking the options the
// recordings' runs share. An option that only a batch takes without --batch:
// "** Option %s needs --batch **"; an option that names a file of one run, or
// --window, with it: "** Option %s cannot be used with --batch **"; status 1.
void finish_batch_command(CommandLine& command, BatchArguments& batch);

// The lines of --help for the batch's options.
std::string batch_help_text();

}  // namespace vocalyse
