#include "cli/command_line.h"

#include <cstdlib>
#include <string_view>

#include "base/fault.h"
#include "cli/batch_command_line.h"
#include "display/raster_screen.h"
#include "run/outputs/outputs.h"
#include "vocalyse_version.h"

namespace vocalyse {
namespace {

constexpr int largest_job_count = 1024;

// A whole number from low to high, in decimal digits only.
int parse_whole_number(const std::string& option, const std::string& value, int low, int high) {
  if (value.empty() || value.size() > 9) throw Fault(format_message("** Illegal value for %s **", option), 1);
  int number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') throw Fault(format_message("** Illegal value for %s **", option), 1);
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) {
    throw Fault(format_message("** Illegal value for %s **", option), 1);
  }
  return number;
}

// Seconds from 0 on, as a decimal number ("1.5", "90").
double parse_seconds(const std::string& option, const std::string& value) {
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  const bool decimal = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos;
  if (!decimal || end != value.c_str() + value.size() || !(seconds >= 0.0) ||
      seconds > figure_max_seconds) {
    throw Fault(format_message("** Illegal value for %s **", option), 1);
  }
  return seconds;
}

// WIDTHxHEIGHT in whole units, e.g. 1600x600.
void parse_plot_size(const std::string& option, const std::string& value, PlotOptions& plot) {
  const size_t x = value.find('x');
  if (x == std::string::npos) throw Fault(format_message("** Illegal value for %s **", option), 1);
  plot.width = parse_whole_number(option, value.substr(0, x), figure_min_width, figure_max_size);
  plot.height = parse_whole_number(option, value.substr(x + 1), figure_min_height, figure_max_size);
}

// Whether the option names the file of an output.
bool names_an_output(const std::string& option) {
  for (const OutputKind& kind : output_kinds()) {
    if (!kind.option.empty() && kind.option == option) return true;
  }
  return false;
}

// Whether an output of the option writes a file of this name.
bool output_accepts(const std::string& option, const std::string& file) {
  for (const OutputKind& kind : output_kinds()) {
    if (kind.takes(option, OutputTarget(file))) return true;
  }
  return false;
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
  BatchArguments batch;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    // The short spellings of --help and --version; every other argument
    // with one '-' is a file name.
    if (!options_ended && (argument == "-h" || argument == "-V")) {
      (argument == "-h" ? help : version) = true;
      continue;
    }
    if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
      ++positional;
      batch.positional.push_back(argument);
      if (positional == 1) options.data_file_name = argument;
      if (positional == 2) options.condition_file_name = argument;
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
      if (options.screen.mode == ScreenMode::window) options.screen.offscreen_and_window = true;
      options.screen.mode = ScreenMode::offscreen;
    } else if (name == "--window") {
      no_value();
      if (options.screen.mode == ScreenMode::offscreen) options.screen.offscreen_and_window = true;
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
    } else if (name == "--use-voiced-threshold") {
      no_value();
      options.use_voiced_threshold = true;
    } else if (name == "--jobs") {
      options.jobs = parse_whole_number(name, take_value(), 1, largest_job_count);
    } else if (name == "--plot-scale") {
      const std::string scale = take_value();
      if (scale != "hz" && scale != "semitones") {
        throw Fault(format_message("** Illegal value for %s **", name), 1);
      }
      options.plot.scale = scale == "hz" ? PitchScale::hertz : PitchScale::semitones;
    } else if (name == "--plot-size") {
      parse_plot_size(name, take_value(), options.plot);
    } else if (name == "--from") {
      options.plot.from_s = parse_seconds(name, take_value());
    } else if (name == "--to") {
      options.plot.to_s = parse_seconds(name, take_value());
    } else if (name == "--convert") {
      no_value();
      options.reader.convert = true;
    } else if (name == "--channel") {
      options.reader.channel = parse_whole_number(name, take_value(), 1, highest_channel);
      options.reader.convert = true;
    } else if (name == "--rate") {
      options.reader.rate_hz = parse_whole_number(name, take_value(), lowest_rate_hz, highest_rate_hz);
      options.reader.convert = true;
    } else if (parse_batch_option(name, take_value, has_inline_value, batch)) {
    } else if (names_an_output(name)) {
      std::string file = take_value();
      if (file.empty() || !output_accepts(name, file)) {
        throw Fault(format_message("** Illegal value for %s **", name), 1);
      }
      set_output_file(options, name, file);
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

  if (options.plot.to_s && !(*options.plot.to_s > options.plot.from_s)) {
    throw Fault("** Illegal value for --to **", 1);
  }

  if (help) {
    command.action = CommandAction::help;
  } else if (version) {
    command.action = CommandAction::version;
  } else if (positional == 0) {
    command.action = CommandAction::usage;
  }
  finish_batch_command(command, batch);

  options.screen.page_stem = data_page_stem(options.data_file_name);
  return command;
}

std::string usage_message(const std::string& program_name) {
  return format_message("\nUsage: %s data_file [condition_file] [out_file]", program_name);
}

std::string version_text() { return std::string("vocalyse ") + VOCALYSE_VERSION + "\n"; }

}  // namespace vocalyse
