#include "run/batch/batch.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/output_file.h"
#include "base/printable.h"
#include "run/batch/batch_index.h"
#include "run/batch/batch_job.h"
#include "run/batch/batch_plan.h"
#include "run/batch/batch_pool.h"
#include "run/batch/batch_progress.h"
#include "run/batch/batch_resume.h"
#include "run/batch/batch_staging.h"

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
// the batch runs.
void write_batch_text(const BatchOptions& options, const BatchPlan& plan, const std::string& start,
                      const std::string& end) {
  OutputFile file;
  file.create(plan.batch_text_path);
  const std::string text = "version: vocalyse " + options.version + "\ncommand: " +
                           options.command_line + "\nstart: " + start + "\nend: " + end + "\n";
  file.write(text.data(), text.size());
  file.close();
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

void create_with_heading(OutputFile& file, const std::string& name, const std::string& heading) {
  file.create(name);
  file.write(heading.data(), heading.size());
  file.flush();
}

size_t worker_count(const BatchOptions& options) {
  return static_cast<size_t>(options.jobs > 0 ? options.jobs : processors_up_to(largest_job_count));
}

}  // namespace

int run_batch(const BatchOptions& options) {
  if (options.formats.empty()) throw illegal_value("--formats");
  const std::time_t started = std::time(nullptr);
  const BatchPlan plan = plan_batch(options);
  // --resume reads the earlier summary before it is emptied.
  const BatchResume resume = options.resume ? BatchResume::read(plan) : BatchResume();

  // Nothing is written before this point.
  std::optional<BatchLock> lock;
  const std::string tag = take_output_folder(options, plan, lock);
  OutputFile summary;
  summary.create(plan.summary_path);
  summary.write(plan.summary_heading.data(), plan.summary_heading.size());
  if (plan.provenance) write_batch_text(options, plan, local_time_text(started), "");
  summary.flush();
  std::vector<OutputFile> tables(plan.corpus_tables.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    create_with_heading(tables[i], plan.corpus_tables[i].path, plan.corpus_tables[i].heading);
  }

  int status = 0;
  // The summary's lines, for the pages of the corpus.
  std::vector<std::string> lines(plan.corpus_pages.empty() ? 0 : plan.jobs.size());
  if (plan.jobs.empty()) {
    summary.close();
  } else {
    const BatchJobs jobs(options, plan, resume, tag);
    const size_t workers = std::min(worker_count(options), plan.jobs.size());
    std::vector<RecordingFigures> figures(workers);
    BatchProgress progress(options.run.diagnostics, options.progress, plan.jobs.size());
    progress.update(0, 0);
    size_t other_layouts = 0;
    const PoolWork work{
        .run = [&](size_t index, size_t worker) { return jobs.run(index, figures[worker]); },
        .write =
            [&](size_t index, JobOutcome& outcome) {
              if (outcome.interrupted) outcome.line = jobs.interrupted_line(index);
              summary.write(outcome.line.data(), outcome.line.size());
              if (!lines.empty()) lines[index] = outcome.line;
              for (size_t i = 0; i < outcome.corpus_lines.size(); ++i) {
                const std::string& lines = outcome.corpus_lines[i];
                if (!lines.empty()) tables[i].write(lines.data(), lines.size());
              }
              progress.write_lines(outcome.report);
              if (outcome.other_layout) ++other_layouts;
            },
        .flush =
            [&] {
              summary.flush();
              for (OutputFile& table : tables) table.flush();
            },
    };
    const size_t failed = run_pool(plan.jobs.size(), workers, work, progress);
    progress.finish();
    summary.close();
    if (other_layouts > 0 && options.run.diagnostics != nullptr) {
      *options.run.diagnostics << "vocalyse: " << other_layouts
                               << (other_layouts == 1 ? " recording" : " recordings")
                               << " failed for a WAV layout other than the canonical 44-byte one; "
                                  "--convert reads "
                               << (other_layouts == 1 ? "it" : "them") << '\n'
                               << std::flush;
    }
    check_interrupt();
    status = failed > 0 ? 1 : 0;
  }
  for (OutputFile& table : tables) table.close();
  for (const CorpusPage& page : plan.corpus_pages) write_corpus_page(plan, page, options.out_dir, lines);
  if (plan.provenance) {
    write_batch_text(options, plan, local_time_text(started), local_time_text(std::time(nullptr)));
  }
  return status;
}

}  // namespace vocalyse
