// The command line: options anywhere until "--", then the positional
// data_file [condition_file] [out_file]; further positional arguments are
// ignored.
#pragma once

#include <string>

#include "cli/command.h"

namespace vocalyse {

// Throws "** Unknown option %s **", "** Option %s needs a value **" or
// "** Illegal value for %s **", status 1.
CommandLine parse_command_line(int argc, const char* const* argv);

std::string usage_message(const std::string& program_name);
std::string help_text(const std::string& program_name);
std::string version_text();

}  // namespace vocalyse
