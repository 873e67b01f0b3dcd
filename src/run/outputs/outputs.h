// The outputs of a run besides the screen, in one list.
//
// Each output is a FrameSink made by its factory when the run opens its
// outputs, before anything of the recording is read: the factory opens its
// file without emptying it (base/output_file.h). begin() runs once after the
// pre-scan and empties the file before it writes; write_frame() (or
// write_composed()) for every processed frame in order, flush() at the end of every page and on the way
// out of a failed run, finish() at the end of a run that ended normally. A
// run that fails before begin() leaves the file as it was. Failures throw
// "** Error to open %s **" or "** Error to write %s **", status 1.
//
// The outputs:
// - the result file (the third positional argument): a header naming the
//   files and the conditions, then one row per frame, CR LF line ends;
// - --csv: the heading VOCALYSE_CSV_HEADING and one row per frame, LF line
//   ends, time_s with six decimals, c_max and k1 with nine significant
//   digits; voiced, pitch_hz, c_max and k1 are empty
//   for a frame that was not analysed, pitch_hz also for an unvoiced one;
// - --pitchtier: the voiced frames at time_s in Praat's long text format,
//   xmin 0 and xmax the recording's duration (widened to hold points beyond
//   it): the samples actually read over the rate once the recording has been
//   read, the header's sample count until then; its header is rewritten at
//   every flush, so the file is a whole tier after every flush, and a file
//   that cannot be rewritten (a pipe, a FIFO, a terminal) is refused when it
//   is opened.
// - --intervals: one line per labelled interval of the TextGrid of
//   --textgrid with the pitch of its frames (run/intervals/
//   interval_statistics.h), written when the run ends; a batch takes the
//   TextGrid beside each recording (x.TextGrid beside x.wav);
// - --plot: a figure of the waveform and the pitch contour (PNG, SVG or PDF
//   by the extension), drawn and written when the run ends normally.
// - --html: one self-contained page of the recording (html_sink.cpp),
//   written whole when the run ends normally;
// - the pages, which the screen saves at its key waits (--pages DIR is a
//   screen option): no sink of their own, an entry for --formats.
// The text outputs write '.' as the decimal point whatever the locale.
//
// A batch (--batch) writes the same outputs for every recording, those that
// --formats names: each output's entry gives its name there and its file's
// name, and the batch hands the run its targets in the staging folder; the
// sinks are the single run's.
//
// A new output is one file with its sink and factory, and one entry in the
// list of outputs.cpp: its option, its help, its name in --formats, and what
// a batch must know of it (saved by the screen, needs a TextGrid, a table of
// the corpus); the batch reads these fields and names no output.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/output_file.h"
#include "run/frames/frame_sink.h"
#include "run/intervals/interval_sink.h"
#include "run/run_options.h"

// The heading of the CSV table, without its line end: a literal, so that the
// sink's heading line and the text of --help are made of it as they stand.
#define VOCALYSE_CSV_HEADING "frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1"

namespace vocalyse {

struct OutputKind {
  // The option that names the file of a single run ("--csv"); empty for the
  // result file, which the command line names by its place.
  std::string_view option;
  // The lines of --help after the option and its FILE, each line ending in
  // '\n', continuation lines indented to the description's column; empty for
  // an entry whose option an earlier entry describes.
  std::string_view help;
  // Its name in --formats; empty when a batch does not write it.
  std::string_view format;
  // A batch's file of it: the recording's stem and this.
  std::string_view suffix;
  // Writes the file; nullptr for the pages, which the screen saves (a single
  // run's --pages DIR; a batch has them saved in its staging folder).
  std::unique_ptr<FrameSink> (*create)(const OutputTarget& target, const RunOptions& options);
  // Saved by the screen at its key waits, page by page (create is nullptr):
  // its files are page_file_name's, from page 1 on.
  bool saved_by_screen = false;
  // Reads the TextGrid of --textgrid: a batch gives each recording's run the
  // TextGrid beside it (x.TextGrid beside x.wav), and leaves this output out
  // of the run of a recording that has none.
  bool needs_textgrid = false;
  // Shows the TextGrid beside the recording when there is one (a batch's
  // page): a recording without one gets this output all the same, without a
  // word.
  bool shows_textgrid = false;
  // The batch's table of the corpus, OUTDIR/<corpus_table>: the lines of
  // every recording's file (OutputTarget::corpus_lines) after a first column
  // `file`, under corpus_heading's heading for the batch's run options.
  // Empty: none.
  std::string_view corpus_table = {};
  std::string (*corpus_heading)(const RunOptions& options) = nullptr;
  // The batch's page of the corpus, OUTDIR/<corpus_page>: every recording
  // with its summary's status and a link to its file of this output
  // (batch/batch_index.h). Empty: none.
  std::string_view corpus_page = {};
  // The final names of its files (nullptr: any); a file of its option that
  // none of the option's entries accepts is refused by the command line with
  // "** Illegal value for %s **". Several entries of one option (the
  // figure's formats) each take the names they accept.
  bool (*accepts_name)(std::string_view file_name) = nullptr;
  // A batch writes it when --formats is not given.
  bool batch_default = false;

  bool takes(std::string_view file_option, const OutputTarget& target) const {
    return create != nullptr && file_option == option &&
           (accepts_name == nullptr || accepts_name(target.final_name));
  }
};

// Every output, in the order the run creates, begins, writes, flushes and
// ends them, and --formats lists them.
std::span<const OutputKind> output_kinds();

// The outputs of a batch without --formats: txt,csv.
std::vector<const OutputKind*> default_batch_formats();
// The outputs of a comma-separated list of --formats names, in the list of
// outputs' order, each once. An empty list or an unknown entry: "** Illegal
// value for --formats **", status 1.
std::vector<const OutputKind*> parse_batch_formats(std::string_view list);
// The names --formats takes, comma-separated, in order; those of the
// defaults alone with only_defaults.
std::string batch_format_names(bool only_defaults = false);
// The name of a batch's (first) file of the output for a stem: "a/x.csv",
// "a/x-page-001.png" (display/page_names.h).
std::string batch_file_name(const OutputKind& kind, const std::string& stem);

// The factories, one per output file.
std::unique_ptr<FrameSink> create_result_sink(const OutputTarget& target, const RunOptions& options);
std::unique_ptr<FrameSink> create_csv_sink(const OutputTarget& target, const RunOptions& options);
std::unique_ptr<FrameSink> create_pitchtier_sink(const OutputTarget& target,
                                                 const RunOptions& options);
// create_interval_sink: run/intervals/interval_sink.h.
// The figure, in the format of the target's final name.
std::unique_ptr<FrameSink> create_figure_sink(const OutputTarget& target, const RunOptions& options);
// The page to look, listen and correct (--html).
std::unique_ptr<FrameSink> create_html_sink(const OutputTarget& target, const RunOptions& options);

}  // namespace vocalyse
