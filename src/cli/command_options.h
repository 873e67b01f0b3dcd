// The options of the command line, in one table: the parser takes them by
// it, the batch's checks read where each belongs from it, and --help lists
// it in its order. A test holds the manual page to it.
//
// A new option is one entry in command_options.cpp (its name, its value,
// its lines of --help, where it belongs, the code that takes it) and the
// code that uses what it sets; an output's option comes from the list of
// outputs (run/outputs/outputs.h).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch_command_line.h"
#include "cli/command.h"

namespace vocalyse {

struct CommandOption;

// Where an option belongs.
enum class OptionScope {
  run,    // a single run: "** Option %s cannot be used with --batch **"
  batch,  // a batch: "** Option %s needs --batch **" without --batch
  both,
};

// What the options of one command line have set so far.
struct ParsedOptions {
  CommandLine& command;
  BatchArguments& batch;
  bool help = false;
  bool version = false;
  // The options taken, in their order on the command line.
  std::vector<const CommandOption*> given{};
};

struct CommandOption {
  std::string_view name;        // "--pages"
  std::string_view short_name;  // "-h": the same option; empty: none
  // The option's value as --help names it ("DIR"); empty: it takes none
  // ("--offscreen=1" is refused).
  std::string_view value;
  // The lines of --help after the option: each ends in '\n', and those after
  // the first are indented to option_help_column. Empty: the option shares
  // the lines of the option before it ("--from S, --to S").
  std::string help;
  OptionScope scope = OptionScope::both;
  // Takes the option with its value (empty when it takes none). A value it
  // refuses: "** Illegal value for %s **", status 1.
  void (*take)(ParsedOptions& parsed, const std::string& name, const std::string& value) = nullptr;
  // For an option of a single run that a later option can undo (--window,
  // then --offscreen): whether the options still ask for it. nullptr: an
  // option given is asked for.
  bool (*in_effect)(const RunOptions& options) = nullptr;
};

// Every option, in the order --help lists them.
std::span<const CommandOption> command_options();

// The option of that name ("--pages"); nullptr: none.
const CommandOption* find_command_option(std::string_view name);
// The option of that short name ("-h"); nullptr: none.
const CommandOption* find_short_option(std::string_view short_name);

// The column where --help's descriptions of the options start.
inline constexpr size_t option_help_column = 22;

}  // namespace vocalyse
