/*
 * Turns a comma-separated list of formats into pointers to entries of one constant table, whose
 * functions name a format's first file and add the format to a recording's run. Adding means
 * either pushing a sink that writes to a staged file or, for the pages, pointing an option at the
 * staging folder. The pointers handed out lead into static storage, so they stay valid while the
 * program runs.
 */
#include "run/batch/batch_formats.h"

#include <algorithm>

#include "base/fault.h"
#include "display/raster_screen.h"

namespace vocalyse {
namespace {

// Staging::file creates the file at once and records it for the later move, so this is called once
// for each output and throws when the file cannot be opened.
std::string staged(const StagedRun& run, const char* suffix) {
  return run.staging.file(run.stem + suffix);
}

// The suffix stands in both functions of an entry, and the two must agree.
constexpr BatchFormat formats[] = {
    {"txt", [](const std::string& stem) { return stem + ".txt"; },
     [](StagedRun& run) {
       // The header names the result file by the name it ends up with.
       run.sinks.push_back(create_result_sink(staged(run, ".txt"), run.final_prefix + ".txt"));
     }},
    {"csv", [](const std::string& stem) { return stem + ".csv"; },
     [](StagedRun& run) { run.sinks.push_back(create_csv_sink(staged(run, ".csv"), run.options)); }},
    {"pitchtier", [](const std::string& stem) { return stem + ".PitchTier"; },
     [](StagedRun& run) {
       run.sinks.push_back(create_pitchtier_sink(staged(run, ".PitchTier"), run.options));
     }},
    // The pages as --pages saves them: <stem>-page-NNN.png.
    {"pages", [](const std::string& stem) { return page_file_name(stem, 1); },
     [](StagedRun& run) { run.options.screen.pages_dir = run.staging.folder(); }},
    // The figure of --plot in each of its formats (--plot-size and the other
    // figure options apply).
    {"png", [](const std::string& stem) { return stem + ".png"; },
     [](StagedRun& run) { run.sinks.push_back(create_figure_sink(staged(run, ".png"), FigureFormat::png, run.options)); }},
    {"svg", [](const std::string& stem) { return stem + ".svg"; },
     [](StagedRun& run) { run.sinks.push_back(create_figure_sink(staged(run, ".svg"), FigureFormat::svg, run.options)); }},
    {"pdf", [](const std::string& stem) { return stem + ".pdf"; },
     [](StagedRun& run) { run.sinks.push_back(create_figure_sink(staged(run, ".pdf"), FigureFormat::pdf, run.options)); }},
};

}  // namespace

std::span<const BatchFormat> batch_formats() { return formats; }

std::vector<const BatchFormat*> default_batch_formats() {
  return parse_batch_formats(default_batch_format_list);
}

std::vector<const BatchFormat*> parse_batch_formats(std::string_view list) {
  auto illegal = [] { return illegal_value("--formats"); };
  // Marks by table position make order and repeats in the list irrelevant: "csv,txt,csv" sets
  // marks 0 and 1 and gives txt, then csv.
  std::vector<bool> wanted(std::size(formats), false);
  size_t start = 0;
  for (;;) {
    // Without a further comma, find gives npos, which min cuts to the list's size; that ends the
    // loop below. After "txt," the last entry is empty, matches no name and is refused.
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view entry = list.substr(start, comma - start);
    auto known = std::find_if(std::begin(formats), std::end(formats),
                              [&](const BatchFormat& format) { return format.name == entry; });
    if (known == std::end(formats)) throw illegal();
    wanted[static_cast<size_t>(known - std::begin(formats))] = true;
    if (comma == list.size()) break;
    start = comma + 1;
  }
  std::vector<const BatchFormat*> chosen;
  for (size_t i = 0; i < std::size(formats); ++i) {
    if (wanted[i]) chosen.push_back(&formats[i]);
  }
  return chosen;
}

}  // namespace vocalyse
