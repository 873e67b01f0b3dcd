/*
 * Builds the one table of command line options and turns each value typed into a setting, or
 * refuses it. The command line parser looks an entry up by its long or short name and calls the
 * entry's take function, which checks the value with one of the parsers at the top and writes it
 * through ParsedOptions into the run's options, the batch's arguments or the help and version
 * flags. A refused value leaves as a Fault, so the parse stops there. The table is made at the
 * first lookup and then shared, and callers keep pointers to its entries. Options may come in any
 * order, so checks between two of them, such as --to against --from, wait until the whole line is
 * read.
 */
#include "cli/command_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "analysis/pitch_estimator.h"
#include "analysis/pitch_range.h"
#include "run/conditions/auto_range.h"
#include "run/conditions/pitch_options.h"
#include "run/conditions/tracked_defaults.h"
#include "base/fault.h"
#include "base/printable.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

// A whole number from low to high, in decimal digits only.
int parse_whole_number(const std::string& option, const std::string& value, int low, int high) {
  // Nine digits at most keep the sum below within an int: 999999999 still fits where int has 32
  // bits. Leading zeros count towards the nine, so 0000000075 is refused. An empty value must be
  // caught here, as the loop would pass it as 0.
  if (value.empty() || value.size() > 9) throw illegal_value(option);
  int number = 0;
  for (char c : value) {
    // Signs, spaces, points and exponents all end here, so "+5", " 5" and "5.0" are refused, and
    // no negative number reaches the range check.
    if (c < '0' || c > '9') throw illegal_value(option);
    // Each digit shifts the ones before it up a place: "160" goes 1, 16, 160.
    number = number * 10 + (c - '0');
  }
  // Both ends belong to the range: with 1 to 24, the values 1 and 24 are taken, 0 and 25 are not.
  if (number < low || number > high) throw illegal_value(option);
  return number;
}

// A decimal number from low to high ("75", "72.5"), in digits and one point.
double parse_decimal(const std::string& option, const std::string& value, double low, double high) {
  // The characters are checked before strtod sees them, because strtod would also take "nan",
  // "inf", "1e3", "0x10" and leading spaces. The first and the last point are the same position
  // when there is one point, or both npos when there is none; "1.2.3" gives 1 and 3 and fails.
  // "5." and ".5" pass, a lone "." does not.
  const bool decimal = !value.empty() && value.size() <= 16 &&
                       value.find_first_not_of("0123456789.") == std::string::npos &&
                       value.find('.') == value.rfind('.') && value != ".";
  if (!decimal) throw illegal_value(option);
  const double number = std::strtod(value.c_str(), nullptr);
  // Written as a negated "within" rather than two "outside" tests, so that a value that compares
  // false with everything would be refused too. Both limits are included.
  if (!(number >= low && number <= high)) throw illegal_value(option);
  return number;
}

// A pitch of --min-pitch or --max-pitch: decimals are taken, the search runs
// over whole hertz (to nearest, halves up).
int parse_pitch(const std::string& option, const std::string& value) {
  // The limits apply to the decimal as typed, before it is rounded, so a value just above the
  // highest pitch is refused rather than rounded down into the range.
  return whole_pitch_option_hz(parse_decimal(option, value, lowest_pitch_option_hz,
                                             highest_served_pitch_hz));
}

// Seconds from 0 on, as a decimal number ("1.5", "90").
double parse_seconds(const std::string& option, const std::string& value) {
  char* end = nullptr;
  // Where strtod stops matters here: for "1.2.3" it stops at the second point, for "." it reads
  // nothing, and in both cases end falls short of the value's end and the value is refused.
  const double seconds = std::strtod(value.c_str(), &end);
  const bool decimal = !value.empty() && value.find_first_not_of("0123456789.") == std::string::npos;
  // The character test already keeps out a minus sign, "nan" and exponents. The upper limit also
  // catches a run of digits too long for a double, which strtod gives back as infinity.
  if (!decimal || end != value.c_str() + value.size() || !(seconds >= 0.0) ||
      seconds > figure_max_seconds) {
    throw illegal_value(option);
  }
  return seconds;
}

// WIDTHxHEIGHT in whole units, e.g. 1600x600.
void parse_plot_size(const std::string& option, const std::string& value, PlotOptions& plot) {
  // The split is at the first 'x', and each half must then be a whole number by itself. So "1600x"
  // fails on an empty height, "x600" on an empty width and "1600x600x2" on the second 'x' within
  // the height. A capital 'X' is no separator.
  const size_t x = value.find('x');
  if (x == std::string::npos) throw illegal_value(option);
  // The lowest width and the lowest height differ, while the upper limit is the same for both
  // sides.
  plot.width = parse_whole_number(option, value.substr(0, x), figure_min_width, figure_max_size);
  plot.height = parse_whole_number(option, value.substr(x + 1), figure_min_height, figure_max_size);
}

// LO-HI in whole hertz, LO below HI, or auto.
void parse_plot_pitch(const std::string& option, const std::string& value, PlotOptions& plot) {
  // Both limits are set back to 0 so that an earlier LO-HI on the same command line leaves nothing
  // behind; the later of two --plot-pitch options wins whole.
  if (value == "auto") {
    plot.fit_pitch = true;
    plot.min_pitch_hz = plot.max_pitch_hz = 0;
    return;
  }
  // Split at the first dash: "75-500" gives 75 and 500. A leading minus, as in "-75-500", leaves
  // LO empty and is refused by the number parser.
  const size_t dash = value.find('-');
  if (dash == std::string::npos) throw illegal_value(option);
  const int low = parse_whole_number(option, value.substr(0, dash), 1, 100000);
  const int high = parse_whole_number(option, value.substr(dash + 1), 1, 100000);
  // Equal limits are refused as well, as they would leave an axis of no height. The plot is
  // changed only after this test, so it never holds half of a refused pair.
  if (low >= high) throw illegal_value(option);
  plot.fit_pitch = false;
  plot.min_pitch_hz = low;
  plot.max_pitch_hz = high;
}

// A pitch of --min-pitch or --max-pitch (parse_pitch); the hint says what
// it takes for a value that is none (0, nan, 2000).
int parse_pitch_hz(const std::string& option, const std::string& value) {
  // The fault is caught only to add a hint: its message and status are passed on unchanged. The
  // example in the hint follows the option, 75 for --min-pitch and 400 for --max-pitch, and the
  // value goes through printable because it is repeated just as the user typed it.
  try {
    return parse_pitch(option, value);
  } catch (const Fault& fault) {
    throw Fault(fault.message(), fault.status(),
                "Hint: " + option + " takes hertz from 0.5 to " + std::to_string(highest_served_pitch_hz) +
                    ", rounded to whole Hz (e.g. " + option + (option == "--min-pitch" ? " 75" : " 400") +
                    "), not " + printable(value));
  }
}

// A file or folder name: anything but empty.
std::string named(const std::string& option, const std::string& value) {
  // An empty name has to be stopped here, since elsewhere an empty string stands for "not given":
  // --batch with an empty folder would otherwise pass for no batch at all.
  if (value.empty()) throw illegal_value(option);
  return value;
}

// An output of the option writes a file of this name (the figure's entries
// each take their own extension).
void take_output_file(ParsedOptions& parsed, const std::string& name, const std::string& file) {
  // One option can have several entries in output_kinds(), so it is enough that one of them takes
  // the file. Only when none does, or the name is empty, is the value refused.
  bool taken = false;
  for (const OutputKind& kind : output_kinds()) taken = taken || kind.takes(name, OutputTarget(file));
  if (file.empty() || !taken) throw illegal_value(name);
  // "-" is standard input as the data file; as the table of --intervals it
  // would be a file of that name, which nobody means.
  if (name == "--intervals" && file == "-") {
    throw Fault(format_message("** Illegal value for %s **", name), 1,
                "Hint: --intervals - would write a file named -: name the table's file, or "
                "/dev/stdout for standard output");
  }
  // The file is recorded under the option's own name, which check_textgrid_options later looks up
  // in output_files. The third positional argument uses the empty name instead, so the two do not
  // collide.
  set_output_file(parsed.command.options, name, file);
}

// A number for the help text. With %g it has at most six significant digits and no trailing zeros,
// so 10.0 is shown as 10 and 0.25 as 0.25; that form stays well within the 32 characters.
std::string shown_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The options of a single run. A batch starts from the same ones: finish_batch_command copies them
// for its recordings, which is how an option of scope both reaches either kind of command.
RunOptions& run(ParsedOptions& parsed) { return parsed.command.options; }

// Makes the table in three stretches: the entries written out first, then one for each output's
// option, then the rest. The order counts beyond looks, as check_scopes names the first entry in
// table order that does not go with --batch.
std::vector<CommandOption> make_options() {
  using S = OptionScope;
  // An entry gives the long name, the short name, what the value is called, the help text, the
  // scope and the take function. An empty value name makes the option a flag: the parser then
  // refuses --name=value and passes take an empty string. A seventh field, in_effect, is optional;
  // without it, check_scopes counts an option that was given as still asked for.
  std::vector<CommandOption> options = {
      {"--offscreen", "", "", "draw into memory only: no window, no key waits\n", S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) {
         // The last of --offscreen and --window sets the mode, and the flag keeps the fact that
         // both were given, whichever came first. It is set only when the mode changes over from
         // the other, so repeating one option does not set it.
         ScreenOptions& screen = run(p).screen;
         if (screen.mode == ScreenMode::window) screen.offscreen_and_window = true;
         screen.mode = ScreenMode::offscreen;
       }},
      {"--window", "", "", "insist on a window; without one the screen does not start\n", S::run,
       [](ParsedOptions& p, const std::string&, const std::string&) {
         ScreenOptions& screen = run(p).screen;
         if (screen.mode == ScreenMode::offscreen) screen.offscreen_and_window = true;
         // The in_effect function below looks at the final mode, not at whether the option was
         // typed: "--window --offscreen" ends offscreen and can go with --batch, while
         // "--offscreen --window" cannot.
         screen.mode = ScreenMode::window;
       },
       [](const RunOptions& options) { return options.screen.mode == ScreenMode::window; }},
      {"--pc98", "", "", "the 640x400 PC-9801 screen (SHIFT+COPY prompts)\n", S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { run(p).screen.pc98 = true; }},
      {"--pages", "", "DIR", "save every page as DIR/<stem>-page-NNN.png\n", S::run,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).screen.pages_dir = named(name, value);
       }},
      {"--draw-log", "", "FILE", "write every drawing operation to FILE\n", S::run,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).screen.draw_log_file = named(name, value);
       }},
      {"--jobs", "", "N", "analyse frames on N threads (default: one per processor)\n", S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // In a batch this count becomes the number of recordings worked on at once, and
         // finish_batch_command sets each recording's own run to one job, so the two levels do not
         // multiply.
         run(p).jobs = parse_whole_number(name, value, 1, largest_job_count);
       }},
      {"--convert", "", "",
       "read the recording through libsndfile: any WAV layout or\n"
       "                      encoding, AIFF, FLAC, Ogg, MP3; the channels averaged to\n"
       "                      mono; samples rounded to 16 bits (to nearest, halves away\n"
       "                      from zero, clipped), no dither: the same bytes every run\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) {
         run(p).reader.convert = true;
       }},
      {"--channel", "", "N",
       "take channel N (from 1) instead of the average (implies\n"
       "                      --convert)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).reader.channel = parse_whole_number(name, value, 1, highest_channel);
         // Choosing a channel turns conversion on whether --convert is given or not, and whichever
         // comes first, as no option here turns it off again.
         run(p).reader.convert = true;
       }},
      {"--rate", "", "HZ",
       "resample to HZ (" + std::to_string(lowest_rate_hz) + " to " + std::to_string(highest_rate_hz) +
           ") before the analysis, with\n"
           "                      libsoxr (implies --convert); 16000 suits the method best;\n"
           "                      at most " + std::to_string(largest_rate_ratio) + " times the file's rate up or down\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // Only the fixed limits can be checked at this point. The ratio to the file's rate
         // depends on the recording, which the command line parser does not read.
         run(p).reader.rate_hz = parse_whole_number(name, value, lowest_rate_hz, highest_rate_hz);
         run(p).reader.convert = true;
       }},
      {"--use-voiced-threshold", "", "",
       "decide voicing with the condition file's Voiced Thres;\n"
       "                      without it the limit is " +
           shown_number(voicing_limit) + " whatever the file says\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) {
         // That this does not go with --track is checked after the whole line is read, so the
         // order of the two makes no difference.
         run(p).use_voiced_threshold = true;
       }},
      {"--track", "", "",
       "choose the pitch and voicing of the frames together over time\n"
       "                      (candidates, a voicing score, a search with 0.5 s\n"
       "                      of look-ahead): pitch in decimal Hz in the CSV and\n"
       "                      the PitchTier, a voicing_probability CSV column;\n"
       "                      reads any recording as --convert does, and without a\n"
       "                      condition file named takes the tracked defaults below\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { run(p).track = true; }},
  };
  // The outputs' own options, in the list's order.
  // The outputs' own options, in the list's order, each once (the figure has
  // an entry per format under one option).
  for (const OutputKind& kind : output_kinds()) {
    // Outputs without an option of their own cannot be asked for by name, and those the screen
    // saves are passed over here.
    if (kind.option.empty() || kind.saved_by_screen) continue;
    const bool listed = std::any_of(options.begin(), options.end(),
                                    [&](const CommandOption& o) { return o.name == kind.option; });
    // The first entry under an option supplies the help text for it; later ones add nothing to the
    // table, but take_output_file still asks them whether they take a file. All these options
    // share that function, which tells them apart by the name it is passed. Their scope is a
    // single run, since a batch picks its outputs with --formats.
    if (!listed) {
      options.push_back({kind.option, "", "FILE", std::string(kind.help), S::run, take_output_file});
    }
  }
  // A list of its own, because the outputs' options have to stand between it and the first one,
  // and their number is known only once the loop has run.
  const std::vector<CommandOption> after_outputs = {
      {"--textgrid", "", "FILE",
       "a Praat TextGrid of the recording (long or short text\n"
       "                      format, UTF-8 or UTF-16): --intervals takes its intervals,\n"
       "                      --plot draws its tiers under the time axis\n",
       S::run,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).intervals.textgrid_file = named(name, value);
       }},
      {"--tier", "", "NAME",
       "a tier of the TextGrid, repeatable, in the order given\n"
       "                      (default: every one): --intervals takes the interval\n"
       "                      tiers, --plot draws each, point tiers as ticks\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // Tiers add up instead of replacing one another, and a name given twice is kept twice. A
         // single run needs --textgrid with this option, which is checked at the end of the parse;
         // a batch takes it without, as --textgrid belongs to single runs.
         run(p).intervals.tiers.push_back(named(name, value));
       }},
      {"--pitch-from", "", "FILE",
       "the frames' pitch and voicing from FILE, the CSV a page\n"
       "                      exports corrected (<stem>.corrected.csv), for every output\n",
       S::run,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).pitch_from_file = named(name, value);
       }},
      {"--empty-labels", "", "", "--intervals also writes the intervals without a label\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) {
         run(p).intervals.empty_labels = true;
       }},
      {"--min-pitch", "", "HZ",
       "the lowest pitch searched, over value line 2: any the\n"
       "                      method serves at the recording's rate and window (50 Hz\n"
       "                      at 16000 Hz with a 40 ms window); decimals are rounded\n"
       "                      to whole Hz\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // The two pitch limits are set independently and are not compared here, as either can be
         // given alone.
         run(p).pitch_range.min_hz = parse_pitch_hz(name, value);
       }},
      {"--max-pitch", "", "HZ",
       "the highest pitch searched, over value line 3 (at most\n"
       "                      " + std::to_string(highest_served_pitch_hz) + " Hz, below a sixth of the rate)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).pitch_range.max_hz = parse_pitch_hz(name, value);
       }},
      {"--frame-ms", "", "MS",
       "the frame step in ms, over value line 4 (in every mode;\n"
       "                      the tracked default: " + shown_number(tracked_frame_ms) + " ms)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // The lower limit keeps out 0, which the digit test alone would let through. At most 16
         // characters are taken, the point included.
         run(p).frame_ms = parse_decimal(name, value, 0.001, 100000.0);
       }},
      {"--window-ms", "", "MS",
       "the analysis window in ms, over value line 5 (in every\n"
       "                      mode; the tracked default: " + shown_number(tracked_window_ms) + " ms)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).window_ms = parse_decimal(name, value, 0.001, 100000.0);
       }},
      {"--auto-range", "", "",
       "choose the pitch range from the voice: a first pass with\n"
       "                      the widest range served, then the run with 0.75 x the\n"
       "                      15th to 1.5 x the 85th percentile of its voiced pitches\n"
       "                      (those within an octave of their median); with fewer\n"
       "                      than " + std::to_string(AutoRangePass::fewest_voiced_frames) +
           " voiced frames the range stays\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) {
         run(p).pitch_range.automatic = true;
       }},
      {"--batch", "", "OUTDIR",
       "every argument is a recording or a folder searched for\n"
       "                      .wav files (with --convert every kind libsndfile\n"
       "                      reads); each recording's outputs go under OUTDIR and\n"
       "                      its line in OUTDIR/summary.csv; offscreen, --jobs\n"
       "                      recordings at once; status 1 when any recording failed\n",
       S::batch,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // A folder name that is not empty is what makes the command a batch: both check_scopes
         // and finish_batch_command test for it.
         p.batch.out_dir = named(name, value);
       }},
      {"--conditions", "", "FILE",
       "with --batch: the condition file (default: " + std::string(default_condition_file_name) +
           ")\n",
       S::batch,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         p.batch.condition_file_name = named(name, value);
         // Set apart from the name, because the user may name the very file that is the default,
         // and the name alone would not show that it was asked for.
         p.batch.condition_file_named = true;
       }},
      {"--formats", "", "LIST",
       "with --batch: the outputs of every recording, from\n"
       "                      " +
           batch_format_names() + " (default: " + batch_format_names(true) + ")\n",
       S::batch,
       [](ParsedOptions& p, const std::string&, const std::string& value) {
         // The list replaces the default formats and any earlier --formats; it does not add to
         // them.
         p.batch.formats = parse_batch_formats(value);
       }},
      {"--resume", "", "",
       "with --batch: keep the line of every recording whose line\n"
       "                      in OUTDIR/summary.csv is ok or kept, whose inputs and\n"
       "                      options are those it was made with (OUTDIR/.vocalyse-state)\n"
       "                      and whose outputs are all there and newer than it and\n"
       "                      the condition file (status kept); analyse the others\n",
       S::batch,
       [](ParsedOptions& p, const std::string&, const std::string&) { p.batch.resume = true; }},
      {"--provenance", "", "",
       "with --batch: the summary's provenance columns (the\n"
       "                      source's rate, channels and encoding, the condition file,\n"
       "                      the pitch range) and OUTDIR/batch.txt (version, command\n"
       "                      line, start and end); given by themselves when folders\n"
       "                      hold their own condition files or an option sets the range\n",
       S::batch,
       [](ParsedOptions& p, const std::string&, const std::string&) { p.batch.provenance = true; }},
      {"--corrected", "", "",
       "with --batch: each recording's pitch and voicing from the\n"
       "                      corrected CSV beside it (x.corrected.csv beside x.wav, as\n"
       "                      its page exports it), when there is one\n",
       S::batch,
       [](ParsedOptions& p, const std::string&, const std::string&) { p.batch.corrected = true; }},
      {"--plot-scale", "", "S",
       "the figure's pitch axis: hz (linear, the default),\n"
       "                      semitones (logarithmic, labelled in Hz) or st (logarithmic,\n"
       "                      labelled in semitones re 100 Hz)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         if (value == "hz") {
           run(p).plot.scale = PitchScale::hertz;
         } else if (value == "semitones") {
           run(p).plot.scale = PitchScale::semitones;
         } else if (value == "st") {
           run(p).plot.scale = PitchScale::semitone_labels;
         } else {
           // The spellings are matched exactly, so "Hz" or "semitone" is refused rather than
           // falling back to the default scale.
           throw illegal_value(name);
         }
       }},
      {"--plot-pitch", "", "LO-HI",
       "the figure's pitch axis from LO to HI Hz, or auto: round\n"
       "                      limits around the voiced pitches (default: the\n"
       "                      conditions' range; under --track auto)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         parse_plot_pitch(name, value, run(p).plot);
       }},
      {"--plot-title", "", "TEXT",
       "the figure's title; empty for none (default: the file\n"
       "                      name and the conditions)\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string& value) {
         // The one text value that does not go through named: an empty title is a proper value and
         // asks for no title.
         run(p).plot.title = value;
       }},
      {"--plot-dpi", "", "N",
       "a PNG figure at N dots per inch (" + std::to_string(figure_min_dpi) + " to " +
           std::to_string(figure_max_dpi) + "): its size in\n"
           "                      points as for SVG and PDF, text and lines scaled alike\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).plot.dpi = parse_whole_number(name, value, figure_min_dpi, figure_max_dpi);
       }},
      {"--plot-break", "", "ST",
       "the contour is not joined across a jump of more than ST\n"
       "                      semitones between frames (1 to 24; 4 suits speech,\n"
       "                      the default under --track)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // Whole semitones only, so "4.5" is refused.
         run(p).plot.break_semitones = parse_whole_number(name, value, 1, 24);
       }},
      {"--plot-spectrogram", "", "",
       "a spectrogram panel under the waveform, wide-band (a 5 ms\n"
       "                      Gaussian window), 0 to 5000 Hz, 50 dB from black to white,\n"
       "                      the contour over it on its own axis at the right\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { run(p).plot.spectrogram = true; }},
      {"--plot-spectrogram-max", "", "HZ",
       "the spectrogram's highest frequency (100 to 24000 Hz, at\n"
       "                      most half the rate)\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // These are fixed limits; half the recording's rate is not known while the command line
         // is read.
         run(p).plot.spectrogram_max_hz = parse_whole_number(name, value, 100, 24000);
       }},
      {"--plot-spectrogram-range", "", "DB",
       "the spectrogram's levels from black to white (10 to 120 dB)\n", S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).plot.spectrogram_range_db = parse_whole_number(name, value, 10, 120);
       }},
      {"--plot-pitch-panel", "", "",
       "with --plot-spectrogram, the contour in its own panel too\n", S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { run(p).plot.pitch_panel = true; }},
      {"--plot-reference", "", "median|mean|HZ",
       "a labelled line across the contour at the median or\n"
       "                      the mean of the voiced pitch, or at HZ\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         if (value == "median") {
           run(p).plot.reference = FigureReference::median;
         } else if (value == "mean") {
           run(p).plot.reference = FigureReference::mean;
         } else {
           // Whatever is not one of the two words has to be a whole number of hertz, so a misspelt
           // word such as "Median" is refused by the digit test, and so is "220.5".
           run(p).plot.reference = FigureReference::hertz;
           run(p).plot.reference_hz = parse_whole_number(name, value, 1, 100000);
         }
       }},
      {"--plot-intensity", "", "",
       "an intensity panel under the waveform: the frames' level\n"
       "                      in dB re full scale (0 dB: a full-scale sine)\n",
       S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { run(p).plot.intensity = true; }},
      {"--plot-size", "", "WxH",
       "the figure's size: pixels for PNG, points for SVG and PDF\n"
       "                      (default " +
           std::to_string(figure_default_width) + "x" + std::to_string(figure_default_height) +
           "); a PNG takes 4 bytes a pixel of memory\n"
           "                      while it is drawn (16384x16384: 1.1 GB), and a\n"
           "                      batch draws at once only the figures that fit in\n"
           "                      half of the memory\n",
       S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         parse_plot_size(name, value, run(p).plot);
       }},
      {"--from", "", "S", "the figure shows the stretch from S to S seconds\n", S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         run(p).plot.from_s = parse_seconds(name, value);
       }},
      {"--to", "", "S", "", S::both,
       [](ParsedOptions& p, const std::string& name, const std::string& value) {
         // Whether --to lies after --from is tested once the whole line is read, as --to may come
         // first. With "--from 2 --to 2" the stretch is empty and --to is refused.
         run(p).plot.to_s = parse_seconds(name, value);
       }},
      {"--help", "-h", "", "this text\n", S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { p.help = true; }},
      {"--version", "-V", "", "the version\n", S::both,
       [](ParsedOptions& p, const std::string&, const std::string&) { p.version = true; }},
  };
  // Joins the last stretch on behind the outputs' options.
  options.insert(options.end(), after_outputs.begin(), after_outputs.end());
  return options;
}

}  // namespace

// The table is built at the first call and lives as long as the program, so the span and pointers
// into it stay valid. There must be just one: check_scopes recognises the options given by the
// address of their entry, which copies of the table would break. The language makes this first
// build happen once even with several threads.
std::span<const CommandOption> command_options() {
  static const std::vector<CommandOption> options = make_options();
  return options;
}

// Finds a long option by its exact name, dashes included; a shortened name does not match. The
// caller has cut off any "=value" before, and turns nullptr into the unknown option message.
const CommandOption* find_command_option(std::string_view name) {
  for (const CommandOption& option : command_options()) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

const CommandOption* find_short_option(std::string_view short_name) {
  for (const CommandOption& option : command_options()) {
    // Few entries have a short name. Without the test for an empty one, an empty argument would
    // match the first entry that has none, --offscreen, instead of being taken as a positional
    // argument.
    if (!option.short_name.empty() && option.short_name == short_name) return &option;
  }
  return nullptr;
}

}  // namespace vocalyse
