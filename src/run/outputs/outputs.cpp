/*
 * Keeps one constant table of the outputs and answers the batch's questions about --formats from
 * it. The default list, the parsed list and the list of names are each built by walking the table
 * from the front, so moving an entry reorders them. Callers get a span over the table or pointers
 * into it, which stay valid because the table has static storage.
 */
#include "run/outputs/outputs.h"

#include <algorithm>

#include "base/fault.h"
#include "display/figure.h"
#include "display/page_names.h"

namespace vocalyse {
namespace {

// Binds the format at compile time, because accepts_name is a plain function pointer that receives
// the file name and nothing else.
template <FigureFormat format>
bool is_figure_name(std::string_view file_name) {
  return figure_format_from_name(file_name) == format;
}

// Designators must follow the declaration order of OutputKind; fields left out take its defaults.
// The result file and the pages both have an empty option, but takes() cannot match the pages, as
// their create is nullptr. The --plot entries share an option and are told apart by accepts_name.
constexpr OutputKind kinds[] = {
    {.option = "", .help = "", .format = "txt", .suffix = ".txt", .create = create_result_sink,
     .batch_default = true},
    {.option = "--csv",
     .help = "also write a CSV table of every processed frame:\n"
             "                      " VOCALYSE_CSV_HEADING "\n"
             "                      time_s is the centre of the analysed window in seconds:\n"
             "                      ((frame + lead_frames) * frame_length - window_length / 2)\n"
             "                      / sample_rate, lead_frames = (window_length / frame_length) / 2\n",
     .format = "csv", .suffix = ".csv", .create = create_csv_sink, .batch_default = true},
    {.option = "--pitchtier", .help = "also write the voiced frames as a Praat PitchTier\n",
     .format = "pitchtier", .suffix = ".PitchTier", .create = create_pitchtier_sink},
    {.option = "--intervals",
     .help = "also write the pitch of every labelled interval of the\n"
             "                      TextGrid of --textgrid, one CSV line per interval\n",
     .format = "intervals", .suffix = ".intervals.csv", .create = create_interval_sink,
     .needs_textgrid = true, .corpus_table = "intervals.csv",
     .corpus_heading = interval_corpus_heading},
    // The pages as --pages saves them: <stem>-page-NNN.png.
    {.option = "", .help = "", .format = "pages", .suffix = "", .create = nullptr,
     .saved_by_screen = true},
    // The figure of --plot in each of its formats (--plot-size and the other
    // figure options apply).
    {.option = "--plot",
     .help = "also draw a figure of the waveform and the pitch contour in seconds and Hz,\n"
             "                      written at the end of the run; the format from the\n"
             "                      extension: .png, .svg or .pdf\n",
     .format = "png", .suffix = ".png", .create = create_figure_sink,
     .accepts_name = is_figure_name<FigureFormat::png>},
    {.option = "--plot", .help = "", .format = "svg", .suffix = ".svg", .create = create_figure_sink,
     .accepts_name = is_figure_name<FigureFormat::svg>},
    {.option = "--plot", .help = "", .format = "pdf", .suffix = ".pdf", .create = create_figure_sink,
     .accepts_name = is_figure_name<FigureFormat::pdf>},
    {.option = "--html",
     .help = "also write one page that opens offline in a browser:\n"
             "                      the waveform, the contour, the intensity, the tiers and\n"
             "                      the sound, to zoom, listen, correct and export the CSV\n",
     .format = "html", .suffix = ".html", .create = create_html_sink, .shows_textgrid = true,
     .corpus_page = "index.html"},
};

}  // namespace

std::span<const OutputKind> output_kinds() { return kinds; }

std::vector<const OutputKind*> default_batch_formats() {
  std::vector<const OutputKind*> chosen;
  for (const OutputKind& kind : kinds) {
    if (kind.batch_default) chosen.push_back(&kind);
  }
  return chosen;
}

std::vector<const OutputKind*> parse_batch_formats(std::string_view list) {
  auto illegal = [] { return Fault("** Illegal value for --formats **", 1); };
  // One flag per table entry: a repeated name sets the same flag again, and the walk below
  // restores the table's order, so "csv,txt,csv" gives txt, then csv.
  std::vector<bool> wanted(std::size(kinds), false);
  size_t start = 0;
  for (;;) {
    // Without a further comma find returns npos, which min turns into the end of the list. An
    // empty list or a trailing comma leaves an empty entry, which matches no kind and is refused.
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string_view entry = list.substr(start, comma - start);
    auto known = std::find_if(std::begin(kinds), std::end(kinds), [&](const OutputKind& kind) {
      return !kind.format.empty() && kind.format == entry;
    });
    if (known == std::end(kinds)) throw illegal();
    wanted[static_cast<size_t>(known - std::begin(kinds))] = true;
    if (comma == list.size()) break;
    start = comma + 1;
  }
  std::vector<const OutputKind*> chosen;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    if (wanted[i]) chosen.push_back(&kinds[i]);
  }
  return chosen;
}

std::string batch_format_names(bool only_defaults) {
  std::string names;
  for (const OutputKind& kind : kinds) {
    if (kind.format.empty() || (only_defaults && !kind.batch_default)) continue;
    if (!names.empty()) names += ',';
    names += kind.format;
  }
  return names;
}

std::string batch_file_name(const OutputKind& kind, const std::string& stem) {
  // The pages have an empty suffix, so without this case the name would be the bare stem.
  if (kind.saved_by_screen) return page_file_name(stem, 1);
  return stem + std::string(kind.suffix);
}

}  // namespace vocalyse
