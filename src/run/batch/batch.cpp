#include "run/batch/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/fault.h"
#include "base/file_guard.h"
#include "base/interrupt.h"
#include "base/output_file.h"
#include "base/printable.h"
#include "display/raster_screen.h"
#include "run/batch/batch_inputs.h"
#include "run/batch/batch_progress.h"
#include "run/batch/batch_staging.h"
#include "run/batch/batch_summary.h"
#include "run/conditions/condition_file.h"
#include "run/intervals/interval_statistics.h"
#include "run/read/source_format.h"
#include "run/run_driver.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

constexpr const char* summary_name = "summary.csv";
constexpr const char* intervals_name = "intervals.csv";
constexpr const char* batch_file_text_name = "batch.txt";

// A condition file of the batch: its name as the runs read it, its text.
struct ConditionSource {
  std::string name;
  std::string text;
};

// The folder part of a relative path ("a/b/x.wav" -> "a/b"; "x.wav" -> "").
std::string_view folder_of(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The folder argument a recording was found under: its name less the path
// below it (a file argument: its own folder).
std::string root_of(const BatchRecording& recording) {
  std::string_view name = recording.data_file_name;
  name.remove_suffix(std::min(name.size(), recording.relative_path.size()));
  return std::string(name);
}

// The condition files of the recordings: per recording the index of its file
// in sources (0: --conditions as given), the others found in the folders.
class ConditionFiles {
 public:
  ConditionFiles(const BatchOptions& options, const std::vector<BatchRecording>& recordings)
      : file_name_(fs::path(options.condition_file_name).filename().string()),
        main_identity_(identify_file(options.condition_file_name)) {
    sources_.push_back({options.condition_file_name, {}});
    of_recording_.reserve(recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i) {
      if (i % 1024 == 0) check_interrupt();
      of_recording_.push_back(find(recordings[i]));
    }
  }

  bool uses_main() const {
    return std::find(of_recording_.begin(), of_recording_.end(), size_t{0}) != of_recording_.end();
  }
  bool uses_folders() const { return sources_.size() > 1; }
  std::vector<ConditionSource>& sources() { return sources_; }
  std::vector<size_t>& of_recording() { return of_recording_; }
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (size_t i = 1; i < sources_.size(); ++i) names.push_back(sources_[i].name);
    return names;
  }

 private:
  size_t find(const BatchRecording& recording) {
    const std::string root = root_of(recording);
    std::string_view below = folder_of(recording.relative_path);
    for (;;) {
      const std::string folder =
          below.empty() ? root : join_path(root, below);
      if (auto known = by_folder_.find(folder); known != by_folder_.end()) {
        return remember(known->second);
      }
      visited_.push_back(folder);
      size_t index = 0;
      bool found = false;
      const std::string candidate = join_path(folder, file_name_);
      std::error_code failed;
      if (fs::is_regular_file(candidate, failed)) {
        found = true;
        const FileIdentity identity = identify_file(candidate);
        if (!same_file(identity, main_identity_)) {
          index = sources_.size();
          sources_.push_back({candidate, {}});
        }
      }
      if (found || below.empty()) return remember(index);
      below = folder_of(below);
    }
  }

  // The folders looked at for one recording all lead to index.
  size_t remember(size_t index) {
    for (std::string& folder : visited_) by_folder_.emplace(std::move(folder), index);
    visited_.clear();
    return index;
  }

  std::string file_name_;
  FileIdentity main_identity_;
  std::vector<ConditionSource> sources_;
  std::vector<size_t> of_recording_;
  std::map<std::string, size_t> by_folder_;
  std::vector<std::string> visited_;
};
// The provenance fields of a line.
constexpr size_t provenance_field_count = [] {
  size_t fields = 0;
  for (char c : provenance_heading) fields += c == ',' ? 1 : 0;
  return fields;
}();
// The empty figures of a failed recording's summary line.
const std::string no_figures(summary_figure_fields, ',');
// Summary lines kept for the recordings that finished before those ahead of
// them in the order: the recordings handed out run at most this far ahead of
// the first one not yet written. That bounds the memory (some 15 MB of lines
// at most) while a long recording holds the summary up, and lets the other
// workers go on meanwhile.
constexpr size_t lines_ahead = 65536;
// How often the summary writer looks at the signal flag and the clock.
constexpr auto wake_interval = std::chrono::milliseconds(100);

// Where one recording's outputs go.
struct OutputNames {
  std::string stem_path;     // its relative path without the extension: "a/x"
  std::string folder;        // the output folder as typed, and "a": "OUT/a"
  std::string stem;          // "x"
  std::string page_stem;     // of its pages: "x"
};

OutputNames output_names(const BatchRecording& recording, const std::string& out_dir) {
  OutputNames names;
  names.stem_path = without_extension(recording.relative_path);
  const size_t slash = names.stem_path.find_last_of('/');
  if (slash == std::string::npos) {
    names.folder = out_dir;
    names.stem = names.stem_path;
  } else {
    names.folder = join_path(out_dir, std::string_view(names.stem_path).substr(0, slash));
    names.stem = names.stem_path.substr(slash + 1);
  }
  names.page_stem = page_stem(recording.relative_path);
  return names;
}

// Everything that would make the batch overwrite what it should not: two
// recordings with the same outputs, a recording whose output is the summary,
// an existing output that is one of the inputs under any name.
void refuse_clashing_outputs(const std::vector<BatchRecording>& recordings,
                             const BatchOptions& options,
                             const std::vector<std::string>& condition_files) {
  const OutputKind& first_format = *options.formats.front();
  std::vector<std::string> stems;
  stems.reserve(recordings.size());
  for (const BatchRecording& recording : recordings) {
    stems.push_back(without_extension(recording.relative_path));
  }

  std::vector<size_t> by_stem(recordings.size());
  std::iota(by_stem.begin(), by_stem.end(), size_t{0});
  std::sort(by_stem.begin(), by_stem.end(), [&](size_t a, size_t b) {
    return stems[a] != stems[b] ? stems[a] < stems[b] : a < b;
  });
  for (size_t i = 1; i < by_stem.size(); ++i) {
    const size_t a = by_stem[i - 1];
    const size_t b = by_stem[i];
    if (stems[a] != stems[b]) continue;
    throw Fault("** Recordings " + printable(recordings[a].data_file_name) + " and " +
                    printable(recordings[b].data_file_name) + " would both write " +
                    printable(join_path(options.out_dir, batch_file_name(first_format, stems[a]))) +
                    " **",
                1);
  }

  const std::string summary_path = join_path(options.out_dir, summary_name);
  for (size_t i = 0; i < recordings.size(); ++i) {
    bool clash = stems[i].rfind(std::string(summary_name) + "/", 0) == 0;
    for (const OutputKind* format : options.formats) {
      clash = clash || batch_file_name(*format, stems[i]) == summary_name;
    }
    if (clash) {
      throw Fault("** Recording " + printable(recordings[i].data_file_name) + " would write " +
                      printable(summary_path) + ", the summary of the batch **",
                  1);
    }
  }

  std::unordered_set<FileIdentity, FileIdentityHash> inputs;
  auto add_input = [&](const std::string& name) {
    if (const FileIdentity id = identify_file(name); id.exists) inputs.insert(id);
  };
  add_input(options.condition_file_name);
  for (const std::string& name : condition_files) add_input(name);
  for (size_t i = 0; i < recordings.size(); ++i) {
    if (i % 1024 == 0) check_interrupt();
    add_input(recordings[i].data_file_name);
  }
  auto refuse_if_input = [&](const std::string& output) {
    const FileIdentity id = identify_file(output);
    if (id.exists && inputs.count(id) != 0) {
      throw open_error(output);
    }
  };
  refuse_if_input(summary_path);
  refuse_if_input(join_path(options.out_dir, intervals_name));
  refuse_if_input(join_path(options.out_dir, batch_file_text_name));
  for (size_t i = 0; i < recordings.size(); ++i) {
    if (i % 1024 == 0) check_interrupt();
    const OutputNames names = output_names(recordings[i], options.out_dir);
    for (const OutputKind* format : options.formats) {
      refuse_if_input(join_path(names.folder, batch_file_name(*format, names.stem)));
    }
  }
}

// What one recording gave: its summary line and its lines for the
// diagnostics, or nothing when a signal stopped it.
struct Outcome {
  bool ready = false;
  bool interrupted = false;
  bool failed = false;
  std::string line;
  std::string report;
  std::string interval_lines;  // of OUTDIR/intervals.csv
};

class Batch {
 public:
  Batch(const BatchOptions& options, std::vector<BatchRecording> recordings,
        const std::vector<ConditionSource>& conditions, const std::vector<size_t>& condition_of,
        bool provenance)
      : options_(options),
        recordings_(std::move(recordings)),
        conditions_(conditions),
        condition_of_(condition_of),
        provenance_(provenance),
        slots_(std::min(recordings_.size(), lines_ahead)) {
    for (const OutputKind* format : options_.formats) {
      pages_ = pages_ || format->create == nullptr;
      intervals_ = intervals_ || format->create == create_interval_sink;
    }
  }

  bool writes_intervals() const { return intervals_; }
  size_t recording_count() const { return recordings_.size(); }

  // Runs every recording, writing each line of the summary in order (and
  // of the corpus's intervals, when intervals is open).
  int run(OutputFile& summary, OutputFile* intervals = nullptr) {
    intervals_file_ = intervals;
    const size_t worker_count = std::min(recordings_.size(), static_cast<size_t>(jobs()));
    BatchProgress progress(options_.run.diagnostics, options_.progress, recordings_.size());
    progress.update(0, 0);
    std::vector<std::thread> workers;
    try {
      active_ = worker_count;
      for (size_t w = 0; w < worker_count; ++w) {
        try {
          workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // Fewer threads than asked: the batch goes on with those it has.
          std::lock_guard lock(mutex_);
          active_ -= worker_count - w;
          if (w == 0) throw;
          break;
        }
      }
      write_lines(summary, progress);
    } catch (...) {
      stop();
      for (std::thread& worker : workers) worker.join();
      throw;
    }
    for (std::thread& worker : workers) worker.join();
    progress.finish();
    summary.close();
    check_interrupt();
    return failed_ > 0 ? 1 : 0;
  }

 private:
  int jobs() const {
    if (options_.jobs > 0) return options_.jobs;
    return processors_up_to(largest_job_count);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
  }

  // The summary's side: lines in order as they come ready, the progress
  // line, and a stop when a signal arrives.
  void write_lines(OutputFile& summary, BatchProgress& progress) {
    std::unique_lock lock(mutex_);
    for (;;) {
      bool wrote = false;
      while (written_ < next_ && slot(written_).ready) {
        Outcome outcome = std::move(slot(written_));
        slot(written_) = Outcome{};
        ++written_;
        lock.unlock();
        work_.notify_all();
        if (!outcome.interrupted) {
          summary.write(outcome.line.data(), outcome.line.size());
          if (intervals_file_ != nullptr && !outcome.interval_lines.empty()) {
            intervals_file_->write(outcome.interval_lines.data(), outcome.interval_lines.size());
          }
          progress.write_lines(outcome.report);
          wrote = true;
        }
        lock.lock();
      }
      if (wrote) {
        lock.unlock();
        summary.flush();
        if (intervals_file_ != nullptr) intervals_file_->flush();
        lock.lock();
        continue;  // lines may have come ready meanwhile
      }
      // Decided under the lock that saw no line ready: a worker that has
      // ended has handed in its last line before.
      if (active_ == 0) break;
      if (interrupt_requested() && !stopping_) {
        stopping_ = true;
        work_.notify_all();
      }
      const size_t finished = finished_;
      const size_t failed = failed_;
      lock.unlock();
      progress.update(finished, failed);
      lock.lock();
      done_.wait_for(lock, wake_interval,
                     [&] { return active_ == 0 || (written_ < next_ && slot(written_).ready); });
    }
    progress.update(finished_, failed_);
  }

  void work() {
    RecordingFigures figures;
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] {
          return stopping_ || next_ >= recordings_.size() || next_ < written_ + slots_.size();
        });
        if (stopping_ || next_ >= recordings_.size() || interrupt_requested()) break;
        index = next_++;
      }
      Outcome outcome = run_recording_of(index, figures);
      {
        std::lock_guard lock(mutex_);
        if (!outcome.interrupted) ++finished_;
        if (outcome.failed) ++failed_;
        outcome.ready = true;
        slot(index) = std::move(outcome);
      }
      done_.notify_one();
    }
    {
      std::lock_guard lock(mutex_);
      --active_;
    }
    done_.notify_one();
  }

  Outcome& slot(size_t index) { return slots_[index % slots_.size()]; }

  Outcome run_recording_of(size_t index, RecordingFigures& figures) {
    const BatchRecording& recording = recordings_[index];
    const ConditionSource& conditions = conditions_[condition_of_[index]];
    const OutputNames names = output_names(recording, options_.out_dir);
    Outcome outcome;
    std::string no_textgrid;
    std::ostringstream hints;
    try {
      std::optional<Staging> staging;
      try {
        try {
          staging.emplace(names.folder,
                          join_path(names.folder, batch_file_name(*options_.formats.front(), names.stem)));
        } catch (const Fault& fault) {
          // The run's own faults note their hints; this one comes before it.
          if (!fault.hint().empty()) hints << fault.hint() << '\n';
          throw;
        }
        {
          RunOptions run = options_.run;
          run.data_file_name = recording.data_file_name;
          run.condition_file_name = conditions.name;
          run.condition_text = &conditions.text;
          // The TextGrid beside the recording: x.TextGrid for x.wav.
          const std::string textgrid = without_extension(recording.data_file_name) + ".TextGrid";
          std::error_code failed;
          const bool has_textgrid = intervals_ && fs::is_regular_file(textgrid, failed);
          run.intervals.textgrid_file = has_textgrid ? textgrid : std::string();
          run.intervals.corpus_lines = has_textgrid ? &outcome.interval_lines : nullptr;
          run.intervals.corpus_file = recording.data_file_name;
          if (intervals_ && !has_textgrid) {
            no_textgrid = "no TextGrid " + printable(textgrid) + ": no intervals";
          }
          run.output_files.clear();
          run.screen.mode = ScreenMode::offscreen;
          run.screen.pages_dir.clear();
          run.screen.draw_log_file.clear();
          run.screen.page_stem = names.page_stem;
          run.jobs = 1;
          run.diagnostics = &hints;
          // Each output under a temporary name beside its final one, the
          // pages in the staging folder.
          for (const OutputKind* format : options_.formats) {
            if (format->create == nullptr) {
              run.screen.pages_dir = staging->folder();
              continue;
            }
            if (format->create == create_interval_sink && !has_textgrid) continue;
            const std::string file_name = batch_file_name(*format, names.stem);
            OutputTarget target(staging->file(file_name), join_path(names.folder, file_name));
            run.output_files.emplace(std::string(format->option), std::move(target));
          }
          run.observers.clear();
          run.observers.push_back(&figures);
          run_recording(run);
        }  // every file closed
        std::vector<std::string> moved = staging->move_into_place();
        if (pages_) remove_pages_after(names, last_page(moved, names.page_stem));
        outcome.line = summary_start(recording, "ok", no_textgrid);
        figures.append_fields(outcome.line);
        if (provenance_) {
          RecordingProvenance provenance = provenance_of(recording, conditions.name);
          provenance.min_pitch_hz = figures.min_pitch_hz();
          provenance.max_pitch_hz = figures.max_pitch_hz();
          provenance.range_source = figures.range_source();
          append_provenance_fields(outcome.line, provenance);
        }
        outcome.line += '\n';
        if (!no_textgrid.empty()) {
          outcome.report += "vocalyse: " + printable(recording.data_file_name) + ": " + no_textgrid + "\n";
        }
      } catch (const Fault& fault) {
        if (fault.message().empty() && interrupt_requested()) {
          outcome.interrupted = true;
          return outcome;
        }
        fail(outcome, recording,
             staging ? staging->shown_outside(fault.message()) : fault.message());
        add_failed_provenance(outcome, recording, conditions.name);
      } catch (const std::exception& failure) {
        fail(outcome, recording, format_message("** Internal error: %s **", failure.what()));
        add_failed_provenance(outcome, recording, conditions.name);
      }
      const std::string run_hints = hints.str();
      outcome.report = (staging ? staging->shown_outside(run_hints) : run_hints) + outcome.report;
    } catch (...) {
      // No memory even for the outcome: the recording counts as failed, and
      // its line says so if it can be had.
      outcome = Outcome{};
      outcome.failed = true;
      try {
        outcome.line = summary_start(recording, "failed", "** Internal error **") + no_figures;
        if (provenance_) outcome.line += std::string(provenance_field_count, ',');
        outcome.line += '\n';
      } catch (...) {
      }
    }
    return outcome;
  }

  RecordingProvenance provenance_of(const BatchRecording& recording,
                                    const std::string& condition_file) const {
    RecordingProvenance provenance;
    provenance.source = describe_source(recording.data_file_name);
    provenance.condition_file = condition_file;
    return provenance;
  }

  // The provenance of a failed line: the recording and its condition file,
  // no range.
  void add_failed_provenance(Outcome& outcome, const BatchRecording& recording,
                             const std::string& condition_file) const {
    if (!provenance_) return;
    outcome.interval_lines.clear();
    outcome.line.pop_back();  // its line end
    append_provenance_fields(outcome.line, provenance_of(recording, condition_file));
    outcome.line += '\n';
  }

  // The highest page number among the names of the pages for page_stem.
  static int last_page(const std::vector<std::string>& names, const std::string& page_stem) {
    const std::string prefix = page_stem + "-page-";
    int last = 0;
    for (const std::string& name : names) {
      if (name.compare(0, prefix.size(), prefix) == 0) {
        last = std::max(last, std::atoi(name.c_str() + prefix.size()));
      }
    }
    return last;
  }

  // The pages of an earlier run beyond the last page of this one.
  static void remove_pages_after(const OutputNames& names, int last_page) {
    for (int page = last_page + 1;; ++page) {
      const std::string old = join_path(names.folder, page_file_name(names.page_stem, page));
      if (std::remove(old.c_str()) != 0) break;
    }
  }

  // The file field holds the name's own bytes (quoted as CSV quotes them),
  // so that a script finds the file by it; the message is printable.
  static std::string summary_start(const BatchRecording& recording, const char* status,
                                   std::string_view message) {
    std::string line;
    append_csv_field(line, recording.data_file_name);
    line += ',';
    line += status;
    line += ',';
    if (!message.empty()) append_csv_field(line, message, true);
    return line;
  }

  static void fail(Outcome& outcome, const BatchRecording& recording, const std::string& message) {
    const std::string shown = printable(one_line_message(message));
    outcome.failed = true;
    outcome.line = summary_start(recording, "failed", shown) + no_figures + "\n";
    outcome.report = "vocalyse: " + printable(recording.data_file_name) + ": " + shown + "\n";
  }

  const BatchOptions& options_;
  const std::vector<BatchRecording> recordings_;
  const std::vector<ConditionSource>& conditions_;
  const std::vector<size_t>& condition_of_;
  const bool provenance_;
  bool pages_ = false;
  bool intervals_ = false;
  OutputFile* intervals_file_ = nullptr;

  std::mutex mutex_;
  std::condition_variable work_;  // a worker may take the next recording
  std::condition_variable done_;  // a recording finished, or a worker ended
  std::vector<Outcome> slots_;    // recording i in slot i % size (under mutex_)
  size_t next_ = 0;               // next recording to hand out (under mutex_)
  size_t written_ = 0;            // lines written or passed over (under mutex_)
  size_t active_ = 0;             // workers still running (under mutex_)
  size_t finished_ = 0;
  size_t failed_ = 0;
  bool stopping_ = false;
};


// Local time with its offset from UTC, to the second.
std::string local_time_text(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts) == 0) return {};
  return text;
}

// OUTDIR/batch.txt: what made the batch's outputs and when; end empty while
// the batch runs.
void write_batch_text(const BatchOptions& options, const std::string& start,
                      const std::string& end) {
  OutputFile file;
  file.create(join_path(options.out_dir, batch_file_text_name));
  const std::string text = "version: vocalyse " + options.version + "\ncommand: " +
                           options.command_line + "\nstart: " + start + "\nend: " + end + "\n";
  file.write(text.data(), text.size());
  file.close();
}

}  // namespace

int run_batch(const BatchOptions& options) {
  if (options.formats.empty()) throw illegal_value("--formats");
  const std::time_t started = std::time(nullptr);
  // The batch's own condition file is read first, as before, unless it is
  // not there: the folders may hold the recordings' own.
  std::string condition_text;
  const bool main_exists = identify_file(options.condition_file_name).exists;
  if (main_exists) {
    condition_text = read_condition_file_text(options.condition_file_name);
    check_conditions_for_some_rate(condition_text, options.run.diagnostics,
                                   options.condition_file_name);
  }
  std::vector<BatchRecording> recordings = find_recordings(options.inputs, options.run);
  ConditionFiles conditions(options, recordings);
  if (!main_exists && (conditions.uses_main() || recordings.empty())) {
    condition_text = read_condition_file_text(options.condition_file_name);
  }
  conditions.sources()[0].text = condition_text;
  for (size_t i = 1; i < conditions.sources().size(); ++i) {
    ConditionSource& source = conditions.sources()[i];
    source.text = read_condition_file_text(source.name);
    check_conditions_for_some_rate(source.text, options.run.diagnostics, source.name);
  }
  refuse_clashing_outputs(recordings, options, conditions.names());
  check_interrupt();
  const PitchRangeOptions& range = options.run.pitch_range;
  const bool provenance = options.provenance || conditions.uses_folders() || range.min_hz > 0 ||
                          range.max_hz > 0 || range.automatic;

  // Nothing is written before this point.
  const std::string summary_path = join_path(options.out_dir, summary_name);
  std::error_code failed;
  fs::create_directories(options.out_dir, failed);
  if (failed) throw open_error(summary_path);
  OutputFile summary;
  summary.create(summary_path);
  if (provenance) {
    std::string heading(summary_heading);
    heading.insert(heading.size() - 1, provenance_heading);
    summary.write(heading.data(), heading.size());
    write_batch_text(options, local_time_text(started), "");
  } else {
    summary.write(summary_heading);
  }
  summary.flush();
  Batch batch(options, std::move(recordings), conditions.sources(), conditions.of_recording(),
              provenance);
  OutputFile intervals;
  if (batch.writes_intervals()) {
    intervals.create(join_path(options.out_dir, intervals_name));
    const std::string heading = "file," + interval_table_heading(range.min_hz > 0 ||
                                                                 range.max_hz > 0 || range.automatic);
    intervals.write(heading.data(), heading.size());
    intervals.flush();
  }
  int status = 0;
  if (batch.recording_count() == 0) {
    summary.close();
  } else {
    status = batch.run(summary, batch.writes_intervals() ? &intervals : nullptr);
  }
  if (batch.writes_intervals()) intervals.close();
  if (provenance) write_batch_text(options, local_time_text(started), local_time_text(std::time(nullptr)));
  return status;
}

}  // namespace vocalyse
