// The full usage of --help. The man page (docs/vocalyse.1) says the same.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/command_options.h"
#include "display/graphics_device.h"
#include "run/conditions/condition_table.h"
#include "run/conditions/tracked_defaults.h"

namespace vocalyse {
namespace {

// Every option of the table with its lines: the name and its value, or
// several names that share their lines ("--from S, --to S"), then the lines
// from option_help_column on (on a line of their own below a longer lead).
std::string options_help() {
  std::string text;
  const std::span<const CommandOption> options = command_options();
  for (size_t i = 0; i < options.size(); ++i) {
    std::string lead = "  ";
    for (size_t j = i; j < options.size() && (j == i || options[j].help.empty()); ++j) {
      const CommandOption& option = options[j];
      if (j > i) lead += ", ";
      lead += option.name;
      if (!option.value.empty()) lead += " " + std::string(option.value);
      if (!option.short_name.empty()) lead += ", " + std::string(option.short_name);
    }
    if (lead.size() + 1 > option_help_column) {
      text += lead + "\n" + std::string(option_help_column, ' ');
    } else {
      lead.resize(option_help_column, ' ');
      text += lead;
    }
    text += options[i].help;
    while (i + 1 < options.size() && options[i + 1].help.empty()) ++i;
  }
  return text;
}

// The width --help keeps its lines of the condition file within.
constexpr size_t help_width = 80;

// One value line in short: "3 max. pitch Hz, above 2, to 500", "7 voiced
// threshold, 0-1.5 (default 0.8)"; a line that must lie above another names
// it in place of its lowest value. The default is written "(0)" when
// "(default 0)" would not fit in room.
std::string condition_entry(const ConditionLine& line, size_t room) {
  std::string entry = std::to_string(line.value_line) + " " + std::string(line.name);
  if (!line.unit.empty()) entry += " " + std::string(line.unit);
  entry += ", ";
  if (line.bound_line > 0 && line.kind == ValueKind::whole) {
    entry += "above " + std::to_string(line.bound_line) + ", to " + condition_number(line.highest);
  } else {
    entry += condition_number(line.lowest) + "-" + condition_number(line.highest);
    if (line.kind == ValueKind::duration) entry += " samples";
  }
  if (!line.required) {
    const std::string value = condition_number(condition_default(line));
    const std::string written = " (default " + value + ")";
    entry += entry.size() + written.size() <= room ? written : " (" + value + ")";
  }
  return entry;
}

// The value lines after the free text in two columns, the first half on the
// left.
std::string condition_help() {
  std::vector<std::string> left;
  const std::span<const ConditionLine> values = std::span(condition_lines).subspan(1);
  const size_t rows = (values.size() + 1) / 2;
  size_t left_width = 0;
  for (size_t i = 0; i < rows; ++i) {
    left.push_back(condition_entry(values[i], help_width));
    left_width = std::max(left_width, left.back().size() + 2);
  }
  std::string text;
  for (size_t i = 0; i < rows; ++i) {
    std::string row = "  " + left[i];
    if (rows + i < values.size()) {
      row.resize(2 + left_width, ' ');
      row += condition_entry(values[rows + i], help_width - row.size());
    }
    text += row + "\n";
  }
  return text;
}

}  // namespace

std::string help_text(const std::string& program_name) {
  std::string text = "Usage: " + program_name +
                     " [options] data_file [condition_file] [out_file]\n"
                     "\n"
                     "Pitch contour and waveform envelope of a speech recording. The pitch\n"
                     "of any recording, as a CSV and a figure:\n"
                     "  " + program_name + " --offscreen --track --csv take.csv --plot take.png take.wav\n"
                     "\n"
                     "  data_file       the recording (16-bit, mono, linear PCM WAV; under\n"
                     "                  --track any recording libsndfile reads)\n"
                     "  condition_file  the analysis conditions (default: " +
                     default_condition_file_name + "; under --track the\n"
                     "                  tracked defaults below)\n"
                     "  out_file        write the text result file under this name\n"
                     "\n"
                     "Options (anywhere before an argument --; after it every argument is a file):\n" +
                     options_help();
  text += "\n"
          "Condition file: value line 1 is " + std::string(condition_lines[0].name) +
          ", then one value per line after its =:\n" + condition_help() +
          "Lines that start with / are comments.\n"
          "\n"
          "Tracked defaults: a --track run that names no condition file takes\n" +
          tracked_defaults_text("  ", help_width) +
          "The whole manual: man vocalyse\n"
          "\n"
          "Without --offscreen or --window a window opens when a display is there.\n"
          "Keys at a prompt: any key goes on; PrintScreen or F12 saves the page as PNG.\n"
          "\n"
          "Exit status: 0 on success, after the usage text and for unsupported WAV formats\n"
          "(stereo, not PCM, not 16-bit); 1 for every other fault; 255 when the screen\n"
          "could not start; 130, 143, 129 or 141 when stopped by Ctrl-C, SIGTERM, SIGHUP\n"
          "or SIGPIPE.\n";
  if (!window_support_built()) {
    text += "\nThis build has no window support (SDL2 was not found): it always runs offscreen.\n";
  }
  return text;
}

}  // namespace vocalyse
