// What one run is asked to do: the files, the conditions, how the recording
// is read, the screen, the threads, the figure. The command line and the
// batch fill it; the run, its outputs and the batch read it.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "base/file_guard.h"
#include "display/figure.h"
#include "display/graphics_device.h"
#include "run/read/textgrid.h"
#include "run/read/recording.h"

namespace vocalyse {

// How the figure of --plot is drawn (display/figure.h).
struct PlotOptions {
  PitchScale scale = PitchScale::hertz;
  int width = 0;   // 0: the figure's default size
  int height = 0;
  double from_s = 0.0;
  std::optional<double> to_s;  // none: the recording's end
  std::optional<std::string> title;  // --plot-title; none: figure_title()
  int min_pitch_hz = 0;  // --plot-pitch LO-HI; 0: the conditions' range
  int max_pitch_hz = 0;
  bool fit_pitch = false;        // --plot-pitch auto
  int dpi = 0;                   // --plot-dpi; 0: a PNG's size is in pixels
  double break_semitones = 0.0;  // --plot-break; 0: every pair joined
  bool spectrogram = false;      // --plot-spectrogram
  double spectrogram_max_hz = spectrogram_default_max_hz;      // --plot-spectrogram-max
  double spectrogram_range_db = spectrogram_default_range_db;  // --plot-spectrogram-range
  bool pitch_panel = false;      // --plot-pitch-panel
  FigureReference reference = FigureReference::none;  // --plot-reference
  double reference_hz = 0.0;
  bool intensity = false;        // --plot-intensity
  // Not owned: when set, every figure drawn appends what it drew (its
  // panels, ticks, tiers' labels), for the tests and any caller that reads
  // a figure's structure instead of its pixels.
  std::vector<FigureRecord>* records = nullptr;
};

// The TextGrid of --textgrid and what --intervals takes from it.
struct IntervalSource {
  std::string textgrid_file;        // --textgrid; empty: none
  // --tier, in the order given; none: every interval tier (every tier for
  // the figure).
  std::vector<std::string> tiers;
  bool empty_labels = false;        // --empty-labels: unlabelled intervals too
  // The run's one reading of textgrid_file, shared by its outputs (the run
  // sets it when it opens them); none: grid() reads the file each time.
  std::shared_ptr<TextGridReading> reading;
  // The grid of textgrid_file, through reading when there is one.
  std::shared_ptr<const TextGrid> grid() const;
};

// The pitch range of the analysis where it is not the condition file's
// lines 2 and 3: --min-pitch and --max-pitch (each over its line), or
// --auto-range (a first pass with the widest range served, then the range
// of its voiced pitches).
struct PitchRangeOptions {
  int min_hz = 0;  // 0: the condition file's (the options' decimals rounded)
  int max_hz = 0;  // 0: the condition file's
  bool automatic = false;
  // The first pass of --auto-range: what min_hz and max_hz leave open is
  // the widest range served.
  bool widest = false;
  // The second pass of --auto-range: where its min_hz and max_hz came from,
  // for the header and the summary.
  std::string source;
};

class FrameSink;
class TrackProbe;

// The condition file of a run or a batch that names none.
inline constexpr const char* default_condition_file_name = "vocset.cfg";

// Where an output's file goes: file_name is the file written, final_name the
// name it ends up with (the result header names it, the figure takes its
// format from its extension). A single run writes under the final name; a
// batch under a temporary name beside it (run/batch/batch_staging.h), which
// its staging has made new and holds open at descriptor: the output writes
// through that descriptor and leaves it open, instead of opening the file
// again; no other file of the run can be that new file, so it is never
// looked up or checked.
//
// corpus_lines: a batch's table of the corpus (run/outputs/outputs.h,
// OutputKind::corpus_table); when set, the output also appends the lines of
// its file here at the end of the run, each after the run's data file name
// as its first field (not owned).
struct OutputTarget {
  std::string file_name;
  std::string final_name;
  int descriptor = -1;  // -1: the output opens file_name itself
  std::string* corpus_lines = nullptr;

  OutputTarget(std::string file, std::string final, int open_descriptor = -1)
      : file_name(std::move(file)), final_name(std::move(final)), descriptor(open_descriptor) {}
  bool staged() const { return descriptor >= 0; }
  // A file written under its own name.
  OutputTarget(const std::string& name) : file_name(name), final_name(name) {}
  OutputTarget(const char* name) : OutputTarget(std::string(name)) {}
};

class OutputFile;

// Opens the target's file in file: the staged descriptor when there is one
// (OutputFile::adopt), else the file by its name (OutputFile::open).
void open_output(OutputFile& file, const OutputTarget& target);

struct RunOptions {
  std::string program_name = "vocalyse";
  std::string data_file_name;
  std::string condition_file_name = default_condition_file_name;
  // A condition file was named (the second argument, a batch's --conditions
  // or a folder's own file). Under --track a run that names none takes the
  // tracked defaults (run/conditions/tracked_defaults.h) instead of reading
  // condition_file_name; without --track it reads condition_file_name. A
  // condition_file_name other than the default name counts as named.
  bool condition_file_named = false;
  // --frame-ms and --window-ms: over value lines 4 and 5 in every mode, in
  // milliseconds; 0: the condition file's (or the tracked default).
  double frame_ms = 0.0;
  double window_ms = 0.0;
  // Set by the run itself (run_driver.h) for a tracked run that names no
  // condition file: the conditions are tracked_conditions() at the rate.
  bool tracked_defaults = false;
  // The reader's rate_hz is the tracked defaults' (no --rate given).
  bool tracked_rate = false;
  // The files of each output, by the output's option (output_kinds(); the
  // empty option is the result file). An output not named is not written;
  // one named several times is written to each file (a batch's figure in
  // several formats).
  std::multimap<std::string, OutputTarget, std::less<>> output_files;
  PlotOptions plot;  // the figure of --plot
  ReaderOptions reader;  // how the recording is read (--convert, --channel, --rate)
  ScreenOptions screen;
  int jobs = 0;  // threads for the pitch estimates; 0: one per processor
  // The voicing decision compares with the condition file's voiced threshold.
  bool use_voiced_threshold = false;
  // --track: the tracked pitch (analysis/pitch_tracker.h) instead of the
  // method's own decision of every frame.
  bool track = false;
  // Positional arguments after the third, which the run ignores (with a hint).
  int ignored_arguments = 0;
  std::ostream* diagnostics = nullptr;  // hints (standard error); nullptr: none
  // The condition file as already read (its name stays condition_file_name);
  // nullptr: the run reads condition_file_name.
  const std::string* condition_text = nullptr;
  // With condition_text: the file it was read from, which the run guards
  // (exists false: the run looks condition_file_name up).
  FileIdentity condition_identity;
  IntervalSource intervals;   // --textgrid, --tier, --empty-labels
  // --pitch-from: the frames' pitch and voicing from this CSV (corrected_frames.h).
  std::string pitch_from_file;
  PitchRangeOptions pitch_range;  // --min-pitch, --max-pitch, --auto-range
  // Sinks of the run besides its outputs (not owned): they see every event
  // the outputs see, after them, in this order (the batch's figures of the
  // summary).
  std::vector<FrameSink*> observers;
  // With track: a developer's look into the tracker (run/tracked_frames.h;
  // not owned); nullptr: none.
  TrackProbe* track_probe = nullptr;
};

// The most --jobs takes: the threads of a run, the recordings a batch runs at
// once.
inline constexpr int largest_job_count = 1024;
// Without --jobs a run estimates its frames on one thread per processor, at
// most this many; a batch runs one recording per processor, at most
// largest_job_count.
inline constexpr int default_frame_threads_limit = 256;

// The processors of the machine (1 when that is not known), at most limit.
int processors_up_to(int limit);

// Names file as the output of option, in place of any named before.
void set_output_file(RunOptions& options, std::string_view option, std::string file);

}  // namespace vocalyse
