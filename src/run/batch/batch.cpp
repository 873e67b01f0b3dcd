#include "run/batch/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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
#include <unordered_map>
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

// A condition file of the batch: its name as the runs read it, its text,
// the file it was read from (which every run guards).
struct ConditionSource {
  std::string name;
  std::string text;
  FileIdentity identity;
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
// A folder's condition file that is no regular file, links followed: a link
// that leads nowhere, a folder, a FIFO (which would wait for a writer), a
// device (/dev/zero would never end).
void refuse_unreadable_conditions(const std::string& name) {
  std::error_code failed;
  const fs::file_status target = fs::status(name, failed);
  if (fs::is_regular_file(target)) return;
  const char* what = !fs::exists(target)     ? "a link that leads to no file"
                     : fs::is_directory(target) ? "a folder"
                     : fs::is_fifo(target)      ? "a FIFO"
                                                : "no regular file (a device or a socket)";
  throw Fault(condition_open_error(name).message(), 1,
              "Hint: " + printable(name) + " is " + what +
                  "; the condition file of its folder must be a regular file (remove it, and the "
                  "folder takes the conditions of the folder above)");
}

class ConditionFiles {
 public:
  ConditionFiles(const BatchOptions& options, const std::vector<BatchRecording>& recordings)
      : file_name_(fs::path(options.condition_file_name).filename().string()),
        main_identity_(identify_file(options.condition_file_name)) {
    sources_.push_back({options.condition_file_name, {}, main_identity_});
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
      // Whatever stands under the name is the folder's condition file: one
      // that cannot be read as one is refused, never passed over for the
      // conditions of a folder above.
      if (fs::exists(fs::symlink_status(candidate, failed))) {
        refuse_unreadable_conditions(candidate);
        found = true;
        const FileIdentity identity = identify_file(candidate);
        if (!same_file(identity, main_identity_)) {
          index = sources_.size();
          sources_.push_back({candidate, {}, identity});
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

// The page number of a name of a page ("a/x-page-002.png": 2) and the path
// of its stem ("a/x"); 0 when the name is no page's.
int page_of_name(const std::string& name, std::string& stem_path) {
  constexpr std::string_view page_mark = "-page-";
  constexpr std::string_view page_end = ".png";
  if (!std::string_view(name).ends_with(page_end)) return 0;
  const size_t mark = name.rfind(page_mark);
  if (mark == std::string::npos) return 0;
  const size_t digits_start = mark + page_mark.size();
  const size_t digits_end = name.size() - page_end.size();
  if (digits_end < digits_start + 3) return 0;  // at least three digits, as they are written
  int page = 0;
  for (size_t i = digits_start; i < digits_end; ++i) {
    if (name[i] < '0' || name[i] > '9' || page > 100000) return 0;
    page = page * 10 + (name[i] - '0');
  }
  if (page == 0 || page_file_name("", page).size() != page_mark.size() + digits_end - digits_start + page_end.size()) {
    return 0;
  }
  stem_path = name.substr(0, mark);
  return page;
}

// Everything that would make the batch overwrite what it should not: two
// recordings that would write a file of the same name (the pages of one
// included, whatever their number: "x-page-002.png" is a page of x.wav and
// the figure of x-page-002.wav), a recording whose output is the summary, an
// existing output that is one of the inputs under any name.
void refuse_clashing_outputs(const std::vector<BatchRecording>& recordings,
                             const BatchOptions& options,
                             const std::vector<std::string>& condition_files) {
  bool pages = false;
  for (const OutputKind* format : options.formats) pages = pages || format->create == nullptr;
  auto clash = [&](size_t a, size_t b, const std::string& name) {
    if (b < a) std::swap(a, b);
    return Fault("** Recordings " + printable(recordings[a].data_file_name) + " and " +
                     printable(recordings[b].data_file_name) + " would both write " +
                     printable(join_path(options.out_dir, name)) + " **",
                 1);
  };
  // Every name a recording writes (its first page for the pages), and the
  // paths of the stems of the pages, by the recording that writes them.
  std::unordered_map<std::string, size_t> writers;
  std::unordered_map<std::string, size_t> page_writers;
  std::vector<std::string> stems(recordings.size());
  for (size_t i = 0; i < recordings.size(); ++i) {
    if (i % 1024 == 0) check_interrupt();
    if (!recordings[i].not_read.empty()) continue;
    stems[i] = without_extension(recordings[i].relative_path);
    for (const OutputKind* format : options.formats) {
      const std::string name = batch_file_name(*format, stems[i]);
      const auto [writer, added] = writers.emplace(name, i);
      if (!added && writer->second != i) throw clash(writer->second, i, name);
    }
    if (pages) {
      const OutputNames names = output_names(recordings[i], "");
      page_writers.emplace(join_path(names.folder, names.page_stem), i);
    }
  }
  if (pages) {
    for (size_t i = 0; i < recordings.size(); ++i) {
      if (!recordings[i].not_read.empty()) continue;
      for (const OutputKind* format : options.formats) {
        if (format->create == nullptr) continue;
        const std::string name = batch_file_name(*format, stems[i]);
        std::string stem_path;
        if (page_of_name(name, stem_path) == 0) continue;
        const auto writer = page_writers.find(stem_path);
        if (writer != page_writers.end() && writer->second != i) throw clash(writer->second, i, name);
      }
    }
  }

  const std::string summary_path = join_path(options.out_dir, summary_name);
  for (size_t i = 0; i < recordings.size(); ++i) {
    if (!recordings[i].not_read.empty()) continue;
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
    const BatchRecording& recording = recordings[i];
    if (recording.not_read.empty() && recording.identity.exists) inputs.insert(recording.identity);
  }
  // A folder that is not there holds no output: its outputs are not looked
  // up one by one (a batch into a new folder looks up none).
  std::unordered_map<std::string, bool> folder_there;
  auto refuse_if_input = [&](const std::string& output) {
    const size_t slash = output.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : output.substr(0, slash);
    auto [known, added] = folder_there.try_emplace(folder, true);
    if (added) {
      struct stat info {};
      known->second = ::stat(folder.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
    }
    if (!known->second) return;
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
    if (!recordings[i].not_read.empty()) continue;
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
  bool other_layout = false;  // failed: a WAV layout that --convert reads
  std::string line;
  std::string report;
  std::string interval_lines;  // of OUTDIR/intervals.csv
};

class Batch {
 public:
  Batch(const BatchOptions& options, std::vector<BatchRecording> recordings,
        const std::vector<ConditionSource>& conditions, const std::vector<size_t>& condition_of,
        bool provenance, std::string tag, std::unordered_map<std::string, EarlierLine> earlier)
      : options_(options),
        recordings_(std::move(recordings)),
        conditions_(conditions),
        condition_of_(condition_of),
        provenance_(provenance),
        tag_(std::move(tag)),
        earlier_(std::move(earlier)),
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
    if (other_layouts_ > 0 && options_.run.diagnostics != nullptr) {
      *options_.run.diagnostics << "vocalyse: " << other_layouts_
                                << (other_layouts_ == 1 ? " recording" : " recordings")
                                << " failed for a WAV layout other than the canonical 44-byte one; "
                                   "--convert reads "
                                << (other_layouts_ == 1 ? "it" : "them") << '\n'
                                << std::flush;
    }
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
        if (outcome.interrupted) outcome.line = interrupted_line(recordings_[written_ - 1]);
        summary.write(outcome.line.data(), outcome.line.size());
        if (intervals_file_ != nullptr && !outcome.interval_lines.empty()) {
          intervals_file_->write(outcome.interval_lines.data(), outcome.interval_lines.size());
        }
        progress.write_lines(outcome.report);
        wrote = true;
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
    // Stopped by a signal: the recordings never handed out get their lines.
    if (written_ < recordings_.size()) {
      for (; written_ < recordings_.size(); ++written_) {
        const std::string line = interrupted_line(recordings_[written_]);
        summary.write(line.data(), line.size());
      }
      summary.flush();
    }
    progress.update(finished_, failed_);
  }

  std::string interrupted_line(const BatchRecording& recording) const {
    std::string line = summary_start(recording, "interrupted", "") + no_figures;
    if (provenance_) line += std::string(provenance_field_count, ',');
    return line + "\n";
  }


  // A worker hands in a recording's outcome and takes the next recording in
  // one hold of the lock, and wakes the summary's side once it has let go,
  // so that neither waits for the lock the other holds.
  void work() {
    RecordingFigures figures;
    std::unique_lock lock(mutex_);
    bool handed_in = false;  // an outcome the summary's side has not been woken for
    auto may_go_on = [&] {
      return stopping_ || next_ >= recordings_.size() || next_ < written_ + slots_.size();
    };
    for (;;) {
      if (!may_go_on()) {
        if (handed_in) {
          lock.unlock();
          done_.notify_one();
          handed_in = false;
          lock.lock();
        }
        work_.wait(lock, may_go_on);
      }
      if (stopping_ || next_ >= recordings_.size() || interrupt_requested()) break;
      const size_t index = next_++;
      lock.unlock();
      if (handed_in) done_.notify_one();
      handed_in = false;
      Outcome outcome = run_recording_of(index, figures);
      lock.lock();
      if (!outcome.interrupted) ++finished_;
      if (outcome.failed) ++failed_;
      if (outcome.other_layout) ++other_layouts_;
      outcome.ready = true;
      slot(index) = std::move(outcome);
      handed_in = true;
    }
    --active_;
    lock.unlock();
    done_.notify_one();
  }

  Outcome& slot(size_t index) { return slots_[index % slots_.size()]; }

  Outcome run_recording_of(size_t index, RecordingFigures& figures) {
    const BatchRecording& recording = recordings_[index];
    const ConditionSource& conditions = conditions_[condition_of_[index]];
    Outcome outcome;
    if (!recording.not_read.empty()) {
      try {
        fail(outcome, recording, recording.not_read);
        add_failed_provenance(outcome, recording, conditions.name);
      } catch (...) {
        outcome = Outcome{};
        outcome.failed = true;
      }
      return outcome;
    }
    const OutputNames names = output_names(recording, options_.out_dir);
    std::string no_textgrid;
    std::ostringstream hints;
    try {
      if (const EarlierLine* kept = line_to_keep(recording, names, conditions.name)) {
        append_csv_field(outcome.line, recording.data_file_name);
        outcome.line += ",kept,";
        outcome.line += kept->rest;
        outcome.line += '\n';
        return outcome;
      }
      std::optional<Staging> staging;
      try {
        staging.emplace(names.folder,
                        join_path(names.folder, batch_file_name(*options_.formats.front(), names.stem)),
                        tag_);
        {
          RunOptions run = options_.run;
          run.data_file_name = recording.data_file_name;
          run.condition_file_name = conditions.name;
          run.condition_text = &conditions.text;
          run.condition_identity = conditions.identity;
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
          // A layout the 44-byte reader would misread fails the recording.
          run.reader.canonical_layout_only = true;
          // Each output under a temporary name beside its final one, written
          // through the staging's descriptor, the pages in the staging folder.
          try {
            for (const OutputKind* format : options_.formats) {
              if (format->create == nullptr) {
                run.screen.pages_dir = staging->folder();
                run.screen.pages_dir_new = true;
                continue;
              }
              if (format->create == create_interval_sink && !has_textgrid) continue;
              run.output_files.emplace(std::string(format->option),
                                       staging->file(batch_file_name(*format, names.stem)));
            }
          } catch (const Fault& fault) {
            // The run's own faults note their hints; one of the staging (the
            // folder cannot be made) comes before the run.
            if (!fault.hint().empty()) hints << fault.hint() << '\n';
            throw;
          }
          run.observers.clear();
          run.observers.push_back(&figures);
          run_recording(run);
        }  // every file closed
        std::vector<std::string> moved;
        try {
          moved = staging->move_into_place();
        } catch (const Fault& fault) {
          if (!fault.hint().empty()) hints << fault.hint() << '\n';
          throw;
        }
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
        outcome.other_layout =
            std::string_view(fault.message()).starts_with(other_layout_message_start);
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

  // --resume: the earlier line of a recording whose line was ok (or kept)
  // and whose outputs are all there, each modified after the recording and
  // the condition file; nullptr when it is to be analysed.
  const EarlierLine* line_to_keep(const BatchRecording& recording, const OutputNames& names,
                                  const std::string& condition_file) const {
    if (earlier_.empty()) return nullptr;
    const auto earlier = earlier_.find(recording.data_file_name);
    if (earlier == earlier_.end()) return nullptr;
    const EarlierLine& line = earlier->second;
    if (line.status != "ok" && line.status != "kept") return nullptr;
    const std::optional<timespec> recording_time = modified_at(recording.data_file_name);
    const std::optional<timespec> condition_time = modified_at(condition_file);
    if (!recording_time || !condition_time) return nullptr;
    const timespec inputs_time = later(*recording_time, *condition_time);
    for (const OutputKind* format : options_.formats) {
      const std::string name = format->create == nullptr
                                   ? join_path(names.folder, page_file_name(names.page_stem, 1))
                                   : join_path(names.folder, batch_file_name(*format, names.stem));
      const std::optional<timespec> output_time = modified_at(name, true);
      if (!output_time || !before(inputs_time, *output_time)) return nullptr;
    }
    return &line;
  }

  static bool before(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
  }
  static timespec later(const timespec& a, const timespec& b) { return before(a, b) ? b : a; }

  // When the file was last modified (links followed); none when it is not
  // there, or with regular_only when it is no regular file.
  static std::optional<timespec> modified_at(const std::string& name, bool regular_only = false) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return std::nullopt;
    if (regular_only && !S_ISREG(info.st_mode)) return std::nullopt;
    return info.st_mtim;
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
  const std::string tag_;  // of the batch's temporary names (batch_staging.h)
  // --resume: the earlier summary's lines.
  const std::unordered_map<std::string, EarlierLine> earlier_;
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
  size_t other_layouts_ = 0;
  bool stopping_ = false;
};


// A batch that found no recording ends before it writes anything, with
// what the arguments and the folders gave on standard error.
void refuse_when_none_found(const std::vector<BatchRecording>& recordings, const SearchNotes& notes,
                            const BatchOptions& options) {
  for (const BatchRecording& recording : recordings) {
    if (recording.not_read.empty() && recording.identity.exists) return;
  }
  if (std::ostream* diagnostics = options.run.diagnostics) {
    for (const BatchRecording& recording : recordings) {
      if (!recording.not_read.empty()) {
        *diagnostics << "vocalyse: " << recording.data_file_name << ": " << recording.not_read << '\n';
      } else {
        *diagnostics << "Hint: " << printable(recording.data_file_name)
                     << " is neither a recording nor a folder: it is not there\n";
      }
    }
    if (notes.convertible > 0) {
      std::vector<std::string> sorted = notes.convertible_extensions;
      std::sort(sorted.begin(), sorted.end());
      std::string extensions;
      for (const std::string& extension : sorted) {
        extensions += (extensions.empty() ? "" : ", ") + extension;
      }
      *diagnostics << "Hint: " << notes.convertible
                   << (notes.convertible == 1 ? " file is" : " files are") << " of a kind ("
                   << extensions << ") that --convert reads: add --convert to the batch\n";
    }
    *diagnostics << std::flush;
  }
  throw Fault("** No recordings found **", 1);
}

// The summary's heading: today's columns, then the provenance columns when
// the batch writes them.
std::string summary_heading_of(bool provenance) {
  std::string heading(summary_heading);
  if (provenance) heading.insert(heading.size() - 1, provenance_heading);
  return heading;
}

// --resume: the lines of the summary already in the output folder.
std::unordered_map<std::string, EarlierLine> earlier_lines(const BatchOptions& options,
                                                           bool provenance) {
  if (!options.resume) return {};
  const std::string name = join_path(options.out_dir, summary_name);
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return {};
  std::string text;
  char block[65536];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    check_interrupt();
    return {};
  }
  return read_earlier_lines(text, summary_heading_of(provenance));
}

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
  SearchNotes notes;
  std::vector<BatchRecording> recordings = find_recordings(options.inputs, options.run, &notes);
  refuse_when_none_found(recordings, notes, options);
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
  // --resume reads the earlier summary before it is emptied.
  std::unordered_map<std::string, EarlierLine> earlier = earlier_lines(options, provenance);

  // Nothing is written before this point.
  const std::string summary_path = join_path(options.out_dir, summary_name);
  std::error_code failed;
  fs::create_directories(options.out_dir, failed);
  if (failed) throw open_error(summary_path);
  const std::string tag = batch_tag();
  BatchLock lock(options.out_dir, tag);
  if (const size_t removed = remove_leftovers(options.out_dir, tag, lock.found_earlier());
      removed > 0 && options.run.diagnostics != nullptr) {
    *options.run.diagnostics << "vocalyse: removed " << removed
                             << (removed == 1 ? " temporary file" : " temporary files")
                             << " that a batch no longer running left in "
                             << printable(options.out_dir) << '\n'
                             << std::flush;
  }
  OutputFile summary;
  summary.create(summary_path);
  const std::string heading = summary_heading_of(provenance);
  summary.write(heading.data(), heading.size());
  if (provenance) write_batch_text(options, local_time_text(started), "");
  summary.flush();
  Batch batch(options, std::move(recordings), conditions.sources(), conditions.of_recording(),
              provenance, tag, std::move(earlier));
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
