/*
 * Reads the arguments once from left to right: options go into their settings, the others are
 * taken by position, and the action and the page stem are settled after the loop. A bad option
 * throws a Fault with status 1 as soon as it is met, even when --help stands before it. No file is
 * opened here; a file or folder name given to an option is only checked for being empty.
 */
#include "run/command_line.h"

#include <cstdlib>
#include <string_view>

#include "base/fault.h"
#include "run/outputs.h"
#include "vocalyse_version.h"

namespace vocalyse {
namespace {

constexpr int largest_job_count = 1024;

// Takes digits only, so "+4" and " 4" are refused. The limit of six characters keeps the sum at
// 999999 or less, so it cannot overflow before the range check; "000008" is 8, while one more zero
// is refused.
int parse_jobs(const std::string& option, const std::string& value) {
  if (value.empty() || value.size() > 6) throw Fault(format_message("** Illegal value for %s **", option), 1);
  int jobs = 0;
  for (char c : value) {
    if (c < '0' || c > '9') throw Fault(format_message("** Illegal value for %s **", option), 1);
    jobs = jobs * 10 + (c - '0');
  }
  if (jobs < 1 || jobs > largest_job_count) {
    throw Fault(format_message("** Illegal value for %s **", option), 1);
  }
  return jobs;
}

// The output that the option names, if any.
const OutputKind* output_named(const std::string& option) {
  for (const OutputKind& kind : output_kinds()) {
    // Kinds with an empty option cannot be chosen by name; the third positional argument is stored
    // under that empty key.
    if (!kind.option.empty() && kind.option == option) return &kind;
  }
  return nullptr;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine command;
  RunOptions& options = command.options;
  if (argc > 0 && argv[0] != nullptr) options.program_name = argv[0];

  bool help = false;
  bool version = false;
  bool options_ended = false;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // Only the first "--" is dropped; a second one is a positional argument like all that follows
    // it.
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    // Two dashes make an option, so "-" and "-x" are positional.
    if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      ++positional;
      if (positional == 1) options.data_file_name = argument;
      if (positional == 2) options.condition_file_name = argument;
      if (positional == 3) options.output_files[""] = argument;
      if (positional > 3) ++options.ignored_arguments;
      continue;
    }

    // --name or --name=value
    std::string name = argument;
    std::string value;
    bool has_inline_value = false;
    // The first '=' splits, so "--pages=a=b" gives "a=b". The flag tells "--pages=", an empty
    // value that is refused below, from "--pages", whose value is the next argument.
    if (auto equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      has_inline_value = true;
    }
    // Moves i past the value it takes, so it may be called only once per option. The next argument
    // is taken even when it looks like an option: "--pages --window" names a folder "--window".
    auto take_value = [&]() -> std::string {
      if (has_inline_value) return value;
      if (i + 1 >= argc) throw Fault(format_message("** Option %s needs a value **", name), 1);
      return argv[++i];
    };
    auto no_value = [&] {
      if (has_inline_value) throw Fault(format_message("** Illegal value for %s **", name), 1);
    };

    if (name == "--offscreen") {
      no_value();
      // --offscreen and --window set the same field, so the later one wins.
      options.screen.mode = ScreenMode::offscreen;
    } else if (name == "--window") {
      no_value();
      options.screen.mode = ScreenMode::window;
    } else if (name == "--pc98") {
      no_value();
      options.screen.pc98 = true;
    } else if (name == "--pages") {
      options.screen.pages_dir = take_value();
      if (options.screen.pages_dir.empty()) throw Fault(format_message("** Illegal value for %s **", name), 1);
    } else if (name == "--draw-log") {
      options.screen.draw_log_file = take_value();
      if (options.screen.draw_log_file.empty()) throw Fault(format_message("** Illegal value for %s **", name), 1);
    } else if (name == "--jobs") {
      options.jobs = parse_jobs(name, take_value());
    } else if (const OutputKind* output = output_named(name)) {
      std::string file = take_value();
      if (file.empty()) throw Fault(format_message("** Illegal value for %s **", name), 1);
      options.output_files[std::string(output->option)] = file;
    } else if (name == "--help") {
      no_value();
      help = true;
    } else if (name == "--version") {
      no_value();
      version = true;
    } else {
      throw Fault(format_message("** Unknown option %s **", argument), 1);
    }
  }

  // Help goes before version, and both before the usage, which is chosen when no data file is
  // given, whatever other options there are.
  if (help) {
    command.action = CommandAction::help;
  } else if (version) {
    command.action = CommandAction::version;
  } else if (positional == 0) {
    command.action = CommandAction::usage;
  }

  // The page files are named after the data file, without folders and extension.
  std::string_view stem = options.data_file_name;
  // The folders go first, so that a dot in a folder's name is not taken for the extension:
  // "a.b/rec" gives "rec", and "x.y.wav" gives "x.y". A leading dot is kept, so ".rec" stays
  // whole; a name ending in '/' leaves nothing and becomes "page".
  if (auto slash = stem.find_last_of('/'); slash != std::string_view::npos) stem.remove_prefix(slash + 1);
  if (auto dot = stem.find_last_of('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  options.screen.page_stem = stem.empty() ? "page" : std::string(stem);
  if (options.data_file_name == "-") options.screen.page_stem = "stdin";
  return command;
}

// The text starts with a line end and has none at its close, unlike version_text(), which ends its
// line.
std::string usage_message(const std::string& program_name) {
  return format_message("\nUsage: %s data_file [condition_file] [out_file]", program_name);
}

std::string version_text() { return std::string("vocalyse ") + VOCALYSE_VERSION + "\n"; }

}  // namespace vocalyse
