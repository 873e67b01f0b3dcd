#include "run/batch/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/output_file.h"
#include "base/whole_file.h"
#include "base/printable.h"
#include "run/batch/batch_index.h"
#include "run/batch/batch_job.h"
#include "run/batch/batch_plan.h"
#include "run/batch/batch_pool.h"
#include "run/batch/batch_progress.h"
#include "run/batch/batch_resume.h"
#include "run/batch/batch_staging.h"
#include "run/batch/batch_state.h"

namespace vocalyse {
namespace {

// Local time with its offset from UTC, to the second.
std::string local_time_text(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &parts) == 0) return {};
  return text;
}

// OUTDIR/batch.txt: what made the batch's outputs and when; end empty while
// the batch runs. Written whole.
void write_batch_text(const BatchOptions& options, const BatchPlan& plan, const std::string& start,
                      const std::string& end, const std::string& tag) {
  const std::string text = "version: vocalyse " + options.version + "\ncommand: " +
                           options.command_line + "\nstart: " + start + "\nend: " + end + "\n";
  write_corpus_file(plan.batch_text_path, text, tag);
}

// The output folder made and locked, and what dead batches left there
// removed. Gives the batch's tag.
std::string take_output_folder(const BatchOptions& options, const BatchPlan& plan,
                               std::optional<BatchLock>& lock) {
  std::error_code failed;
  std::filesystem::create_directories(options.out_dir, failed);
  if (failed) throw open_error(plan.summary_path);
  std::string tag = batch_tag();
  lock.emplace(options.out_dir, tag);
  if (const size_t removed = remove_leftovers(options.out_dir, tag, lock->found_earlier());
      removed > 0 && options.run.diagnostics != nullptr) {
    *options.run.diagnostics << "vocalyse: removed " << removed
                             << (removed == 1 ? " temporary file" : " temporary files")
                             << " that a batch no longer running left in "
                             << printable(options.out_dir) << '\n'
                             << std::flush;
  }
  return tag;
}

// A corpus file written whole at the end of the batch (batch_state.h):
// its text goes to a temporary file beside it as the batch runs, and
// replaces the earlier file only once complete.
class CorpusFile {
 public:
  CorpusFile(const std::string& path, const std::string& heading, const std::string& tag)
      : path_(path), file_(path, WholeFile::Sync::before_rename, tag) {
    if (!file_.is_open()) throw open_error(path_, "Hint: " + printable(path_) + ": " + file_.error());
    write(heading);
  }
  void write(std::string_view text) {
    if (!file_.write(text.data(), text.size())) fail();
  }
  void commit() {
    if (!file_.commit()) fail();
  }
  // The earlier file stays as it was.
  void abandon() noexcept { file_.abandon(); }

 private:
  [[noreturn]] void fail() {
    check_interrupt();
    throw write_error(path_, "Hint: " + printable(path_) + " could not be written whole: " + file_.error() +
                                 "; the earlier file stays as it was");
  }
  std::string path_;
  WholeFile file_;
};

size_t worker_count(const BatchOptions& options) {
  return static_cast<size_t>(options.jobs > 0 ? options.jobs : processors_up_to(largest_job_count));
}

}  // namespace

int run_batch(const BatchOptions& options) {
  if (options.formats.empty()) throw illegal_value("--formats");
  const std::time_t started = std::time(nullptr);
  const BatchPlan plan = plan_batch(options);
  const std::string fingerprint = batch_fingerprint(options.run, plan.summary_heading, options.version);
  // --resume reads the earlier summary, the state and the journal before
  // anything is replaced.
  bool other_batch = false;
  const BatchResume resume =
      options.resume ? BatchResume::read(plan, options.out_dir, fingerprint, &other_batch) : BatchResume();
  if (other_batch && options.run.diagnostics != nullptr) {
    *options.run.diagnostics << "vocalyse: --resume keeps no line of the earlier batch in "
                             << printable(options.out_dir)
                             << ": it ran with other options that change results (or another version "
                                "or other columns); every recording is analysed again\n"
                             << std::flush;
  }
  // The batch's own files: a FIFO, a folder or a device at their names is
  // refused before anything is written.
  refuse_unwritable_corpus_file(plan.summary_path);
  if (plan.provenance) refuse_unwritable_corpus_file(plan.batch_text_path);
  for (const CorpusTable& table : plan.corpus_tables) refuse_unwritable_corpus_file(table.path);

  // Nothing is written before this point.
  std::optional<BatchLock> lock;
  const std::string tag = take_output_folder(options, plan, lock);
  struct stat earlier_summary {};
  const bool summary_there = ::lstat(plan.summary_path.c_str(), &earlier_summary) == 0;
  CorpusFile summary(plan.summary_path, plan.summary_heading, tag);
  if (plan.provenance) write_batch_text(options, plan, local_time_text(started), "", tag);
  std::vector<std::unique_ptr<CorpusFile>> tables;
  for (const CorpusTable& table : plan.corpus_tables) {
    tables.push_back(std::make_unique<CorpusFile>(table.path, table.heading, tag));
  }
  // The lines finished so far, for --resume after a kill; the fingerprints
  // of the summary's lines, for the state file.
  BatchJournal journal;
  journal.open(options.out_dir, fingerprint, options.resume, tag);
  std::vector<StateLine> state;

  int status = 0;
  size_t failed = 0;
  // The summary's lines, for the pages of the corpus.
  std::vector<std::string> lines(plan.corpus_pages.empty() ? 0 : plan.jobs.size());
  if (!plan.jobs.empty()) {
    const BatchJobs jobs(options, plan, resume, tag);
    const size_t workers = std::min(worker_count(options), plan.jobs.size());
    std::vector<RecordingFigures> figures(workers);
    BatchProgress progress(options.run.diagnostics, options.progress, plan.jobs.size());
    progress.update(0, 0);
    size_t other_layouts = 0;
    state.reserve(plan.jobs.size());
    const PoolWork work{
        .run = [&](size_t index, size_t worker) { return jobs.run(index, figures[worker]); },
        .write =
            [&](size_t index, JobOutcome& outcome) {
              if (outcome.interrupted) {
                outcome.line = jobs.interrupted_line(index);
              } else {
                journal.append(outcome.fingerprint, outcome.line);
                state.push_back({std::string(summary_file_field(outcome.line)), outcome.fingerprint});
              }
              summary.write(outcome.line);
              if (!lines.empty()) lines[index] = outcome.line;
              for (size_t i = 0; i < outcome.corpus_lines.size(); ++i) {
                const std::string& lines = outcome.corpus_lines[i];
                if (!lines.empty()) tables[i]->write(lines);
              }
              progress.write_lines(outcome.report);
              if (outcome.other_layout) ++other_layouts;
            },
        .flush = [] {},
    };
    failed = run_pool(plan.jobs.size(), workers, work, progress);
    progress.finish();
    if (other_layouts > 0 && options.run.diagnostics != nullptr) {
      *options.run.diagnostics << "vocalyse: " << other_layouts
                               << (other_layouts == 1 ? " recording" : " recordings")
                               << " failed for a WAV layout other than the canonical 44-byte one; "
                                  "--convert reads "
                               << (other_layouts == 1 ? "it" : "them") << '\n'
                               << std::flush;
    }
    status = failed > 0 ? 1 : 0;
  }
  if (interrupt_requested() && summary_there) {
    // Stopped: the earlier summary and tables stay as they were, and the
    // journal keeps the lines finished, which --resume keeps.
    summary.abandon();
    for (auto& table : tables) table->abandon();
    if (options.run.diagnostics != nullptr) {
      *options.run.diagnostics << "vocalyse: stopped: " << printable(plan.summary_path)
                               << " stays as it was; --resume keeps the " << state.size()
                               << (state.size() == 1 ? " line" : " lines") << " finished\n"
                               << std::flush;
    }
    check_interrupt();
  }
  // Whole, in this order: should the batch end between two of them, the
  // journal still holds what the state file has not.
  summary.commit();
  for (auto& table : tables) table->commit();
  write_batch_state(options.out_dir, fingerprint, state, tag);
  journal.remove();
  check_interrupt();
  for (const CorpusPage& page : plan.corpus_pages) write_corpus_page(plan, page, options.out_dir, lines);
  if (plan.provenance) {
    write_batch_text(options, plan, local_time_text(started), local_time_text(std::time(nullptr)), tag);
  }
  return status;
}

}  // namespace vocalyse
