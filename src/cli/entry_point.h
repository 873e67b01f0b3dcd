// The whole command: parses the command line, runs the recording (or the
// batch) and reports a fault as its message on standard output; returns the
// exit status. The vocalyse executable's main is this call alone, and a
// program that embeds the tool (python -m vocalyse) calls it the same way.
#pragma once

namespace vocalyse {

int run_command_line(int argc, char** argv);

}  // namespace vocalyse
