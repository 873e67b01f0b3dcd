/*
 * Turns one job of the plan into one outcome: its summary line, its text for the diagnostics, its
 * lines for the corpus tables, and whether it failed or was interrupted. run tries the short ways
 * out first (an entry that cannot be read, an interrupt, an earlier line to keep) and otherwise
 * calls analyse, which runs the recording into a staging folder, moves the files into place and
 * only then builds the ok line. Faults become failed lines instead of leaving run, so that one
 * recording does not end the batch. The methods are const and put their results in the outcome and
 * in the caller's RecordingFigures.
 */
#include "run/batch/batch_job.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <utility>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "display/page_names.h"
#include "run/batch/batch_state.h"
#include "run/tables/csv_field.h"
#include "run/read/recording.h"
#include "run/run_driver.h"

namespace vocalyse {
namespace {

// The provenance fields of a line.
constexpr size_t provenance_field_count = [] {
  // Each comma opens one field, so a heading such as ,a,b counts 2, and two bare commas later
  // stand for its empty fields.
  size_t fields = 0;
  for (char c : provenance_heading) fields += c == ',' ? 1 : 0;
  return fields;
}();
// The empty figures of a failed recording's summary line.
const std::string no_figures(summary_figure_fields, ',');

// The file field holds the name's own bytes (quoted as CSV quotes them),
// so that a script finds the file by it; the message is printable.
std::string summary_start(const BatchRecording& recording, const char* status,
                          std::string_view message) {
  // The line ends right after the message, without a comma, because the fields that follow bring
  // their own: x.wav,failed,text and then one comma for each empty figure.
  std::string line;
  append_csv_field(line, recording.data_file_name);
  line += ',';
  line += status;
  line += ',';
  if (!message.empty()) append_csv_field(line, message, true);
  return line;
}

// Runs a step of the staging (before or after the run, whose own faults
// note their hints): a fault notes its hint on hints, then goes on.
template <typename Step>
auto noting_hint(std::ostream& hints, Step step) {
  try {
    return step();
  } catch (const Fault& fault) {
    // The handler in analyse reads only the fault's message, so a hint not written here would be
    // lost.
    if (!fault.hint().empty()) hints << fault.hint() << '\n';
    throw;
  }
}

// The highest page number among the names of the pages for page_stem.
int last_page(const std::vector<std::string>& names, const std::string& page_stem) {
  // Stays 0 when no name is a page of this stem, and remove_pages_after then starts at page 1.
  int last = 0;
  for (const std::string& name : names) {
    const std::optional<PageName> page = page_name_of(name);
    if (page && page->stem == page_stem) last = std::max(last, page->number);
  }
  return last;
}

// The pages of an earlier run beyond the last page of this one.
void remove_pages_after(const BatchJob& job, int last_page) {
  // Counts up until a removal fails, normally at the first page that does not exist. If this run
  // made 3 pages and an earlier one 5, pages 4 and 5 go and page 6 ends the loop; a gap in the
  // numbers ends it too.
  for (int page = last_page + 1;; ++page) {
    const std::string old = join_path(job.folder, page_file_name(job.page_stem, page));
    if (std::remove(old.c_str()) != 0) break;
  }
}

}  // namespace

BatchJobs::BatchJobs(const BatchOptions& options, const BatchPlan& plan, const BatchResume& resume,
                     std::string tag)
    : options_(options), plan_(plan), resume_(resume), tag_(std::move(tag)) {}

// A kept recording is not run again, so its table lines are read back from the output files
// already in place.
void BatchJobs::kept_corpus_lines(const BatchJob& job, JobOutcome& outcome) const {
  // One entry for each table, even if it stays empty: run_batch uses the position to choose the
  // table.
  outcome.corpus_lines.assign(plan_.corpus_tables.size(), std::string());
  std::string field;
  append_csv_field(field, job.recording.data_file_name);
  field += ',';
  for (size_t table = 0; table < plan_.corpus_tables.size(); ++table) {
    for (const JobOutput& output : job.outputs) {
      if (output.kind != plan_.corpus_tables[table].kind) continue;
      std::FILE* file = std::fopen(output.path.c_str(), "rb");
      // An output that cannot be opened adds no lines, and the recording is still kept.
      if (file == nullptr) continue;
      std::string text;
      char block[65536];
      for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
      std::fclose(file);
      // Its lines after its heading, each after the recording's field.
      size_t at = text.find('\n');
      while (at != std::string::npos && at + 1 < text.size()) {
        const size_t end = text.find('\n', at + 1);
        // A last line without a line end is left out, so that the next recording's lines cannot
        // run on from it.
        if (end == std::string::npos) break;
        outcome.corpus_lines[table] += field;
        // at is the line end before this line, so end - at takes in the line's own: with at 9 and
        // end 14, the 5 bytes from 10 to 14 are copied.
        outcome.corpus_lines[table].append(text, at + 1, end - at);
        at = end;
      }
    }
  }
}

JobOutcome BatchJobs::run(size_t index, RecordingFigures& figures) const {
  const BatchJob& job = plan_.jobs[index];
  JobOutcome outcome;
  try {
    if (!job.recording.not_read.empty()) {
      // Comes before the fingerprint, so the inputs of such an entry are not looked at.
      fail(outcome, job, job.recording.not_read);
      return outcome;
    }
    const ConditionSource& conditions = plan_.conditions[job.conditions];
    const std::string& condition_file = conditions.name;
    // Needed before the test for an earlier line, and journalled with the finished line by
    // run_batch. A corrected file that cannot be hashed counts as "-", so the fingerprint changes
    // once it can be.
    outcome.fingerprint =
        recording_fingerprint(job.recording.data_file_name, condition_file, conditions.text, job.textgrid);
    // --corrected: the corrected CSV beside it is an input too.
    if (!job.corrected.empty()) outcome.fingerprint += " " + file_hash(job.corrected).value_or("-");
    if (interrupt_requested()) {
      // The line stays empty here; run_batch fills it with interrupted_line when it writes the
      // outcome.
      outcome.interrupted = true;
      return outcome;
    }
    if (const EarlierLine* kept = resume_.line_to_keep(job, condition_file, outcome.fingerprint)) {
      append_csv_field(outcome.line, job.recording.data_file_name);
      outcome.line += ",kept,";
      // rest takes the place of the message and all after it, and has no line end of its own. Only
      // the status differs from the earlier line.
      outcome.line += kept->rest;
      outcome.line += '\n';
      kept_corpus_lines(job, outcome);
      return outcome;
    }
    analyse(job, figures, outcome);
  } catch (...) {
    // No memory even for the outcome: the recording counts as failed, and
    // its line says so if it can be had.
    outcome = JobOutcome{};
    // Set on a fresh outcome, so that no half-built line or table text from the failed attempt is
    // written.
    outcome.failed = true;
    if (!job.recording.not_read.empty()) return outcome;
    try {
      // Even this line needs memory, so a second failure is swallowed and the outcome goes back
      // with failed set.
      outcome.line = summary_start(job.recording, "failed", "** Internal error **") + no_figures;
      if (plan_.provenance) outcome.line += std::string(provenance_field_count, ',');
      outcome.line += '\n';
    } catch (...) {
    }
  }
  return outcome;
}

void BatchJobs::analyse(const BatchJob& job, RecordingFigures& figures, JobOutcome& outcome) const {
  // Declared outside the try block because the handlers and the hints below still use it. It is
  // empty if the fault came before the staging was made.
  std::optional<Staging> staging;
  std::ostringstream hints;
  std::string no_textgrid;
  try {
    run_and_place(job, figures, hints, staging, outcome, no_textgrid);
    // Built only after the files are in place, so a failed move cannot leave an ok line.
    outcome.line = ok_line(job, figures, no_textgrid);
    if (!no_textgrid.empty()) {
      outcome.report += "vocalyse: " + printable(job.recording.data_file_name) + ": " + no_textgrid + "\n";
    }
  } catch (const Fault& fault) {
    // An empty message during an interrupt marks a stopped run, not a failed one. A fault with a
    // message is still reported as a failure, even if an interrupt has been requested.
    if (fault.message().empty() && interrupt_requested()) {
      outcome.interrupted = true;
      return;
    }
    fail(outcome, job, staging ? staging->shown_outside(fault.message()) : fault.message());
    outcome.other_layout = std::string_view(fault.message()).starts_with(other_layout_message_start);
  } catch (const std::exception& failure) {
    fail(outcome, job, format_message("** Internal error: %s **", failure.what()));
  }
  const std::string run_hints = hints.str();
  // The hints are joined last and put in front, because fail replaces the report instead of adding
  // to it.
  outcome.report = (staging ? staging->shown_outside(run_hints) : run_hints) + outcome.report;
}

void BatchJobs::run_and_place(const BatchJob& job, RecordingFigures& figures, std::ostream& hints,
                              std::optional<Staging>& staging, JobOutcome& outcome,
                              std::string& no_textgrid) const {
  // Takes the first output's path, so a job must have at least one output.
  staging.emplace(job.folder, job.outputs.front().path, tag_, options_.out_dir);
  std::error_code failed;
  // With an error code the test does not throw: a path that cannot be looked at counts as no
  // TextGrid.
  const bool has_textgrid =
      !job.textgrid.empty() && std::filesystem::is_regular_file(job.textgrid, failed);
  const bool needed = std::any_of(job.outputs.begin(), job.outputs.end(),
                                  [](const JobOutput& output) { return output.kind->needs_textgrid; });
  // A missing TextGrid does not fail the recording. The outputs that need it are skipped, and this
  // note becomes the message of the ok line.
  if (needed && !job.textgrid.empty() && !has_textgrid) {
    no_textgrid = "no TextGrid " + printable(job.textgrid) + ": no intervals";
  }
  // Sized before the run, because the output targets hold pointers to these strings; resizing
  // later could leave them dangling.
  outcome.corpus_lines.resize(plan_.corpus_tables.size());
  {
    RunOptions run = run_options_of(job, has_textgrid, *staging, hints, outcome);
    // Must follow run_options_of, which clears the observers.
    run.observers.push_back(&figures);
    run_recording(run);
  }  // every file closed
  const std::vector<std::string> moved = noting_hint(hints, [&] { return staging->move_into_place(); });
  // Done after the move, so a run that fails leaves the earlier pages alone.
  if (plan_.saves_pages) remove_pages_after(job, last_page(moved, job.page_stem));
}

// Starts from the batch's options and replaces what belongs to one recording. The result points
// into hints, the outcome and the plan's condition text, so all three must outlive the run.
RunOptions BatchJobs::run_options_of(const BatchJob& job, bool has_textgrid, Staging& staging,
                                     std::ostream& hints, JobOutcome& outcome) const {
  RunOptions run = options_.run;
  const ConditionSource& conditions = plan_.conditions[job.conditions];
  run.data_file_name = job.recording.data_file_name;
  if (conditions.tracked_defaults) {
    run.condition_file_name = default_condition_file_name;
    run.condition_file_named = false;
    run.condition_text = nullptr;
  } else {
    run.condition_file_name = conditions.name;
    run.condition_file_named = true;
    // The run gets the same text that went into the fingerprint, not just the name of a file that
    // may have changed since the plan.
    run.condition_text = &conditions.text;
    run.condition_identity = conditions.identity;
  }
  run.intervals.textgrid_file = has_textgrid ? job.textgrid : std::string();
  std::error_code missing;
  // A corrected file that is not there leaves this empty, and the recording is analysed without
  // it.
  run.pitch_from_file =
      !job.corrected.empty() && std::filesystem::exists(job.corrected, missing) ? job.corrected : std::string();
  run.output_files.clear();
  run.screen.mode = ScreenMode::offscreen;
  run.screen.pages_dir.clear();
  run.screen.draw_log_file.clear();
  run.screen.page_stem = job.page_stem;
  run.jobs = 1;
  // Recordings run at once, so each writes to its own stream; analyse moves the text to the
  // report, which is written in order.
  run.diagnostics = &hints;
  // A layout the 44-byte reader would misread fails the recording.
  run.reader.canonical_layout_only = true;
  run.observers.clear();
  // Each output under a temporary name beside its final one, written
  // through the staging's descriptor, the pages in the staging folder.
  noting_hint(hints, [&] {
    for (const JobOutput& output : job.outputs) {
      const OutputKind& kind = *output.kind;
      if (kind.saved_by_screen) {
        // Pages get no target of their own: the screen writes them into the staging folder, and
        // they are moved from there with the other files.
        run.screen.pages_dir = staging.folder();
        run.screen.pages_dir_new = true;
        continue;
      }
      if (kind.needs_textgrid && !has_textgrid) continue;
      OutputTarget target = staging.file(output.file_name);
      for (size_t table = 0; table < plan_.corpus_tables.size(); ++table) {
        // Kinds are compared by address, so a table and its output must refer to the same
        // OutputKind object.
        if (plan_.corpus_tables[table].kind == &kind) target.corpus_lines = &outcome.corpus_lines[table];
      }
      run.output_files.emplace(std::string(kind.option), std::move(target));
    }
  });
  return run;
}

std::string BatchJobs::ok_line(const BatchJob& job, const RecordingFigures& figures,
                               const std::string& message) const {
  std::string line = summary_start(job.recording, "ok", message);
  figures.append_fields(line);
  if (plan_.provenance) {
    RecordingProvenance provenance = provenance_of(job);
    // The pitch range comes from the figures, which observed the run, since provenance_of fills in
    // only the source and the condition file.
    provenance.min_pitch_hz = figures.min_pitch_hz();
    provenance.max_pitch_hz = figures.max_pitch_hz();
    provenance.range_source = figures.range_source();
    append_provenance_fields(line, provenance);
  }
  line += '\n';
  return line;
}

// The provenance of a failed line is the recording and its condition file,
// no range; a failed recording's lines of the corpus go with it.
void BatchJobs::fail(JobOutcome& outcome, const BatchJob& job, const std::string& message) const {
  // Made one line and printable once, because the same text goes into the summary and the
  // diagnostics.
  const std::string shown = printable(one_line_message(message));
  outcome.failed = true;
  outcome.line = summary_start(job.recording, "failed", shown) + no_figures;
  if (plan_.provenance) {
    for (std::string& lines : outcome.corpus_lines) lines.clear();
    append_provenance_fields(outcome.line, provenance_of(job));
  }
  outcome.line += '\n';
  outcome.report = "vocalyse: " + printable(job.recording.data_file_name) + ": " + shown + "\n";
}

RecordingProvenance BatchJobs::provenance_of(const BatchJob& job) const {
  RecordingProvenance provenance;
  provenance.source = describe_source(job.recording.data_file_name);
  provenance.condition_file = plan_.conditions[job.conditions].name;
  return provenance;
}

// Keeps the same number of fields as other lines: an empty message, empty figures and, with
// provenance, its empty fields.
std::string BatchJobs::interrupted_line(size_t index) const {
  std::string line = summary_start(plan_.jobs[index].recording, "interrupted", "") + no_figures;
  if (plan_.provenance) line += std::string(provenance_field_count, ',');
  return line + "\n";
}

}  // namespace vocalyse
