#include "cli/command_line.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/fault.h"
#include "base/printable.h"
#include "cli/batch_command_line.h"
#include "cli/command_options.h"
#include "display/raster_screen.h"
#include "run/outputs/outputs.h"
#include "vocalyse_version.h"

namespace vocalyse {
namespace {

// Where each option belongs, against --batch: without it, the last option
// given that only a batch takes is refused; with it (for a run, not for
// --help, --version or the usage), the first option of the table that only
// a single run takes and that the command line still asks for.
void check_scopes(const ParsedOptions& parsed) {
  if (parsed.batch.out_dir.empty()) {
    for (auto option = parsed.given.rbegin(); option != parsed.given.rend(); ++option) {
      if ((*option)->scope == OptionScope::batch) {
        const std::string name((*option)->name);
        throw Fault(format_message("** Option %s needs --batch **", name), 1);
      }
    }
    return;
  }
  if (parsed.command.action != CommandAction::run) return;
  for (const CommandOption& option : command_options()) {
    if (option.scope != OptionScope::run) continue;
    bool given = false;
    for (const CommandOption* taken : parsed.given) given = given || taken == &option;
    if (given && (option.in_effect == nullptr || option.in_effect(parsed.command.options))) {
      const std::string name(option.name);
      throw Fault(format_message("** Option %s cannot be used with --batch **", name), 1);
    }
  }
}

// An argument as a shell reads it back: as it stands when it holds only
// characters no shell treats specially, else in single quotes.
std::string shell_quoted(std::string_view argument) {
  const bool plain = !argument.empty() &&
                     argument.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789@%+=:,./-_") == std::string_view::npos;
  if (plain) return std::string(argument);
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// A single run reads the TextGrid only for the outputs that draw on it
// (--intervals, --plot, --html): without one, --textgrid and --tier would be
// passed over without a word (a file that is not there included).
void check_textgrid_options(const RunOptions& options) {
  std::vector<std::string> readers;
  bool reads_textgrid = false;
  for (const OutputKind& kind : output_kinds()) {
    if (kind.option.empty() || kind.create == nullptr) continue;
    if (!kind.needs_textgrid && !kind.shows_textgrid && kind.option != "--plot") continue;
    const std::string name(kind.option);
    if (std::find(readers.begin(), readers.end(), name) != readers.end()) continue;
    readers.push_back(name);
    reads_textgrid = reads_textgrid || options.output_files.count(name) > 0;
  }
  const bool textgrid = !options.intervals.textgrid_file.empty();
  if ((textgrid || !options.intervals.tiers.empty()) && !reads_textgrid) {
    std::string needed;
    for (size_t i = 0; i < readers.size(); ++i) {
      needed += (i == 0 ? "" : i + 1 == readers.size() ? " or " : ", ") + readers[i] + " FILE";
    }
    const std::string message = std::string("** Option ") + (textgrid ? "--textgrid" : "--tier") + " needs " +
                                needed + " **";
    throw Fault(printable(message), 1,
                "Hint: --intervals writes the pitch of the TextGrid's intervals, --plot draws its "
                "tier under the figure, --html shows it on the page");
  }
  if (!options.intervals.tiers.empty() && !textgrid) {
    throw Fault("** Option --tier needs --textgrid FILE **", 1);
  }
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine command;
  RunOptions& options = command.options;
  if (argc > 0 && argv[0] != nullptr) options.program_name = argv[0];

  BatchArguments batch;
  ParsedOptions parsed{command, batch};
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (i > 0) batch.command_line += ' ';
    batch.command_line += shell_quoted(argv[i]);
  }
  bool options_ended = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    // The short spellings (-h, -V); every other argument with one '-' is a
    // file name.
    if (const CommandOption* option = options_ended ? nullptr : find_short_option(argument)) {
      option->take(parsed, std::string(option->name), "");
      parsed.given.push_back(option);
      continue;
    }
    if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      ++positional;
      batch.positional.push_back(argument);
      if (positional == 1) options.data_file_name = argument;
      if (positional == 2) {
        options.condition_file_name = argument;
        options.condition_file_named = true;
      }
      if (positional == 3) set_output_file(options, "", argument);
      if (positional > 3) ++options.ignored_arguments;
      continue;
    }

    // --name or --name=value
    std::string name = argument;
    std::string value;
    bool has_inline_value = false;
    if (auto equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_inline_value = true;
    }
    const CommandOption* option = find_command_option(name);
    if (option == nullptr) throw Fault(format_message("** Unknown option %s **", argument), 1);
    if (option->value.empty()) {
      if (has_inline_value) throw illegal_value(name);
    } else if (!has_inline_value) {
      if (i + 1 >= argc) throw Fault(format_message("** Option %s needs a value **", name), 1);
      value = argv[++i];
    }
    option->take(parsed, name, value);
    parsed.given.push_back(option);
  }

  if (options.plot.to_s && !(*options.plot.to_s > options.plot.from_s)) throw illegal_value("--to");

  if (parsed.help) {
    command.action = CommandAction::help;
  } else if (parsed.version) {
    command.action = CommandAction::version;
  } else if (positional == 0) {
    command.action = CommandAction::usage;
  }
  check_scopes(parsed);
  // The tracked mode decides voicing by its own score: no limit to take.
  if (command.action == CommandAction::run && options.track && options.use_voiced_threshold) {
    throw Fault("** Option --use-voiced-threshold cannot be used with --track **", 1);
  }
  if (command.action == CommandAction::run && batch.out_dir.empty()) check_textgrid_options(options);
  finish_batch_command(command, batch);

  options.screen.page_stem = data_page_stem(options.data_file_name);
  return command;
}

std::string usage_message(const std::string& program_name) {
  return format_message("\nUsage: %s data_file [condition_file] [out_file]", program_name);
}

std::string version_text() { return std::string("vocalyse ") + VOCALYSE_VERSION + "\n"; }

}  // namespace vocalyse
