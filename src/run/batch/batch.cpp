#include "run/batch/batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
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
#include "run/run_driver.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

constexpr const char* summary_name = "summary.csv";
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
                             const BatchOptions& options) {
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
};

class Batch {
 public:
  Batch(const BatchOptions& options, std::vector<BatchRecording> recordings,
        const std::string& condition_text)
      : options_(options),
        recordings_(std::move(recordings)),
        condition_text_(condition_text),
        slots_(std::min(recordings_.size(), lines_ahead)) {
    for (const OutputKind* format : options_.formats) {
      pages_ = pages_ || format->create == nullptr;
    }
  }

  // Runs every recording, writing each line of the summary in order.
  int run(OutputFile& summary) {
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
          progress.write_lines(outcome.report);
          wrote = true;
        }
        lock.lock();
      }
      if (wrote) {
        lock.unlock();
        summary.flush();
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
      Outcome outcome = run_recording_of(recordings_[index], figures);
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

  Outcome run_recording_of(const BatchRecording& recording, RecordingFigures& figures) {
    const OutputNames names = output_names(recording, options_.out_dir);
    Outcome outcome;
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
          run.condition_file_name = options_.condition_file_name;
          run.condition_text = &condition_text_;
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
        outcome.line = summary_start(recording, "ok", "");
        figures.append_fields(outcome.line);
        outcome.line += '\n';
      } catch (const Fault& fault) {
        if (fault.message().empty() && interrupt_requested()) {
          outcome.interrupted = true;
          return outcome;
        }
        fail(outcome, recording,
             staging ? staging->shown_outside(fault.message()) : fault.message());
      } catch (const std::exception& failure) {
        fail(outcome, recording, format_message("** Internal error: %s **", failure.what()));
      }
      const std::string run_hints = hints.str();
      outcome.report = (staging ? staging->shown_outside(run_hints) : run_hints) + outcome.report;
    } catch (...) {
      // No memory even for the outcome: the recording counts as failed, and
      // its line says so if it can be had.
      outcome = Outcome{};
      outcome.failed = true;
      try {
        outcome.line = summary_start(recording, "failed", "** Internal error **") + no_figures + "\n";
      } catch (...) {
      }
    }
    return outcome;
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
  const std::string& condition_text_;
  bool pages_ = false;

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

}  // namespace

int run_batch(const BatchOptions& options) {
  if (options.formats.empty()) throw illegal_value("--formats");
  const std::string condition_text = read_condition_file_text(options.condition_file_name);
  check_conditions_for_some_rate(condition_text, options.run.diagnostics,
                                 options.condition_file_name);
  std::vector<BatchRecording> recordings = find_recordings(options.inputs, options.run);
  refuse_clashing_outputs(recordings, options);
  check_interrupt();

  // Nothing is written before this point.
  const std::string summary_path = join_path(options.out_dir, summary_name);
  std::error_code failed;
  fs::create_directories(options.out_dir, failed);
  if (failed) throw open_error(summary_path);
  OutputFile summary;
  summary.create(summary_path);
  summary.write(summary_heading);
  summary.flush();
  if (recordings.empty()) {
    summary.close();
    return 0;
  }
  Batch batch(options, std::move(recordings), condition_text);
  return batch.run(summary);
}

}  // namespace vocalyse
