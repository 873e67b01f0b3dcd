#include "run/batch/batch_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "display/page_names.h"
#include "run/batch/batch_summary.h"
#include "run/conditions/condition_file.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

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

// Step 3: the condition files of the recordings, per recording the index of
// its file in sources (0: --conditions as given), the others found in the
// folders, each folder looked at once.
class ConditionFiles {
 public:
  // tracked_defaults: the recordings without a folder's own file take the
  // tracked defaults, and a file of the name in the current folder is the
  // own file of a folder that is the current one.
  ConditionFiles(const std::string& condition_file_name,
                 const std::vector<BatchRecording>& recordings, bool tracked_defaults)
      : file_name_(fs::path(condition_file_name).filename().string()),
        main_identity_(tracked_defaults ? FileIdentity{} : identify_file(condition_file_name)) {
    if (tracked_defaults) {
      sources_.push_back({tracked_defaults_name, {}, {}, true});
    } else {
      sources_.push_back({condition_file_name, {}, main_identity_});
    }
    of_recording_.reserve(recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i) {
      if (i % 1024 == 0) check_interrupt();
      of_recording_.push_back(find(recordings[i]));
    }
  }

  bool uses_main() const {
    return std::find(of_recording_.begin(), of_recording_.end(), size_t{0}) != of_recording_.end();
  }
  std::vector<ConditionSource>& sources() { return sources_; }
  size_t of_recording(size_t index) const { return of_recording_[index]; }

 private:
  size_t find(const BatchRecording& recording) {
    const std::string root = root_of(recording);
    std::string_view below = folder_of(recording.relative_path);
    for (;;) {
      const std::string folder = below.empty() ? root : join_path(root, below);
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

// Step 2's end: a batch that found no recording ends before it writes
// anything, with what the arguments and the folders gave on standard error.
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

// Step 4: where one recording's outputs go, every name made here once.
BatchJob job_of(BatchRecording recording, size_t conditions, const BatchOptions& options) {
  BatchJob job;
  job.conditions = conditions;
  if (recording.not_read.empty()) {
    // The relative path without its extension: "a/x" for "a/x.wav".
    const std::string stem_path = without_extension(recording.relative_path);
    const size_t slash = stem_path.find_last_of('/');
    job.folder = slash == std::string::npos
                     ? options.out_dir
                     : join_path(options.out_dir, std::string_view(stem_path).substr(0, slash));
    job.stem = slash == std::string::npos ? stem_path : stem_path.substr(slash + 1);
    job.page_stem = page_stem(recording.relative_path);
    job.outputs.reserve(options.formats.size());
    for (const OutputKind* kind : options.formats) {
      JobOutput output{kind, kind->saved_by_screen ? page_file_name(job.page_stem, 1)
                                                   : job.stem + std::string(kind->suffix),
                       {}};
      output.path = join_path(job.folder, output.file_name);
      job.outputs.push_back(std::move(output));
      if ((kind->needs_textgrid || kind->shows_textgrid) && job.textgrid.empty()) {
        job.textgrid = without_extension(recording.data_file_name) + ".TextGrid";
      }
    }
  }
  if (options.corrected) job.corrected = without_extension(recording.data_file_name) + ".corrected.csv";
  job.recording = std::move(recording);
  return job;
}

Fault both_would_write(const BatchPlan& plan, size_t a, size_t b, const std::string& path) {
  if (b < a) std::swap(a, b);
  return Fault("** Recordings " + printable(plan.jobs[a].recording.data_file_name) + " and " +
                   printable(plan.jobs[b].recording.data_file_name) + " would both write " +
                   printable(path) + " **",
               1);
}

// Step 5, first: no file written by two recordings. Every file's path (the
// first page for the pages) names one recording; and a file named like a
// page ("x-page-002.png") must not belong to another recording than the
// pages of that stem.
void refuse_shared_files(const BatchPlan& plan) {
  std::unordered_map<std::string_view, size_t> writers;
  std::unordered_map<std::string, size_t> page_writers;  // by the path of the pages' stem
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    if (i % 1024 == 0) check_interrupt();
    const BatchJob& job = plan.jobs[i];
    for (const JobOutput& output : job.outputs) {
      const auto [writer, added] = writers.emplace(output.path, i);
      if (!added && writer->second != i) throw both_would_write(plan, writer->second, i, output.path);
    }
    if (plan.saves_pages && !job.outputs.empty()) {
      page_writers.emplace(join_path(job.folder, job.page_stem), i);
    }
  }
  if (!plan.saves_pages) return;
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    for (const JobOutput& output : plan.jobs[i].outputs) {
      if (output.kind->saved_by_screen) continue;
      const std::optional<PageName> page = page_name_of(output.path);
      if (!page) continue;
      const auto writer = page_writers.find(page->stem);
      if (writer != page_writers.end() && writer->second != i) {
        throw both_would_write(plan, writer->second, i, output.path);
      }
    }
  }
}

// Step 5, then: no recording writes the summary or a page of the corpus,
// nor a folder of their names.
void refuse_writing_the_batch_files(const BatchPlan& plan) {
  std::vector<std::pair<std::string, const char*>> own = {{plan.summary_path, "the summary"}};
  for (const CorpusPage& page : plan.corpus_pages) own.emplace_back(page.path, "the index");
  for (const BatchJob& job : plan.jobs) {
    for (const auto& [path, what] : own) {
      const std::string folder = path + "/";
      bool clash = false;
      for (const JobOutput& output : job.outputs) {
        clash = clash || output.path == path || output.path.starts_with(folder);
      }
      if (clash) {
        throw Fault("** Recording " + printable(job.recording.data_file_name) + " would write " +
                        printable(path) + ", " + what + " of the batch **",
                    1);
      }
    }
  }
}

// Step 5, last: no file the batch writes is one of its inputs (a recording,
// a condition file) under any name. A folder that is not there holds no
// output: its outputs are not looked up one by one (a batch into a new
// folder looks up none).
void refuse_inputs_as_outputs(const BatchPlan& plan, const BatchOptions& options) {
  std::unordered_set<FileIdentity, FileIdentityHash> inputs;
  for (const ConditionSource& source : plan.conditions) {
    if (const FileIdentity id = identify_file(source.name); id.exists) inputs.insert(id);
  }
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    if (i % 1024 == 0) check_interrupt();
    const BatchRecording& recording = plan.jobs[i].recording;
    if (recording.not_read.empty() && recording.identity.exists) inputs.insert(recording.identity);
  }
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
    if (id.exists && inputs.count(id) != 0) throw open_error(output);
  };
  // The batch's own files, the tables of the corpus of every output that has one.
  refuse_if_input(plan.summary_path);
  for (const OutputKind& kind : output_kinds()) {
    if (!kind.corpus_table.empty()) refuse_if_input(join_path(options.out_dir, kind.corpus_table));
    if (!kind.corpus_page.empty()) refuse_if_input(join_path(options.out_dir, kind.corpus_page));
  }
  refuse_if_input(plan.batch_text_path);
  for (size_t i = 0; i < plan.jobs.size(); ++i) {
    if (i % 1024 == 0) check_interrupt();
    for (const JobOutput& output : plan.jobs[i].outputs) refuse_if_input(output.path);
  }
}

// Step 1 and 3's reading: the file's text, checked at no rate in particular.
std::string read_checked(const std::string& name, const BatchOptions& options) {
  std::string text = read_condition_file_text(name);
  check_conditions_for_some_rate(text, options.run.diagnostics, name);
  return text;
}

}  // namespace

BatchPlan plan_batch(const BatchOptions& options) {
  if (options.formats.empty()) throw illegal_value("--formats");
  BatchPlan plan;
  // 1. The batch's own condition file first, unless it is not there: the
  // folders may hold the recordings' own.
  // Under --track it is read only when --conditions names it; the folders'
  // own files as ever.
  std::string condition_text;
  const bool tracked_defaults = options.run.track && !options.condition_file_named;
  const bool main_exists = identify_file(options.condition_file_name).exists;
  if (tracked_defaults && main_exists && options.run.diagnostics != nullptr) {
    *options.run.diagnostics << "Hint: " << printable(options.condition_file_name)
                             << " here is not read: --track takes the tracked defaults unless"
                                " --conditions names a condition file\n"
                             << std::flush;
  }
  if (main_exists && !tracked_defaults) {
    condition_text = read_checked(options.condition_file_name, options);
  }

  // 2. The recordings; a tracked batch reads every recording through
  // libsndfile, so the folders are searched for every kind it decodes.
  SearchNotes notes;
  RunOptions search = options.run;
  search.reader.convert = search.reader.convert || search.track;
  std::vector<BatchRecording> recordings = find_recordings(options.inputs, search, &notes);
  refuse_when_none_found(recordings, notes, options);

  // 3. Their condition files.
  ConditionFiles conditions(options.condition_file_name, recordings, tracked_defaults);
  if (!main_exists && !tracked_defaults && (conditions.uses_main() || recordings.empty())) {
    condition_text = read_condition_file_text(options.condition_file_name);
  }
  plan.conditions = std::move(conditions.sources());
  plan.conditions[0].text = std::move(condition_text);
  for (size_t i = 1; i < plan.conditions.size(); ++i) {
    plan.conditions[i].text = read_checked(plan.conditions[i].name, options);
  }

  // 4. The jobs and their outputs' names.
  for (const OutputKind* kind : options.formats) plan.saves_pages = plan.saves_pages || kind->saved_by_screen;
  plan.jobs.reserve(recordings.size());
  for (size_t i = 0; i < recordings.size(); ++i) {
    plan.jobs.push_back(job_of(std::move(recordings[i]), conditions.of_recording(i), options));
  }
  plan.summary_path = join_path(options.out_dir, summary_file_name);
  plan.batch_text_path = join_path(options.out_dir, batch_text_file_name);

  // 5. The refusals.
  refuse_shared_files(plan);
  for (const OutputKind* kind : options.formats) {
    if (!kind->corpus_page.empty()) {
      plan.corpus_pages.push_back({kind, join_path(options.out_dir, kind->corpus_page)});
    }
  }
  refuse_writing_the_batch_files(plan);
  refuse_inputs_as_outputs(plan, options);
  check_interrupt();

  // 6. The summary's heading, the tables of the corpus.
  const PitchRangeOptions& range = options.run.pitch_range;
  plan.provenance = options.provenance || plan.conditions.size() > 1 || range.min_hz > 0 ||
                    range.max_hz > 0 || range.automatic || tracked_defaults;
  plan.summary_heading = summary_heading;
  if (plan.provenance) plan.summary_heading.insert(plan.summary_heading.size() - 1, provenance_heading);
  for (const OutputKind* kind : options.formats) {
    if (kind->corpus_table.empty()) continue;
    plan.corpus_tables.push_back({kind, join_path(options.out_dir, kind->corpus_table),
                                  kind->corpus_heading(options.run)});
  }
  return plan;
}

}  // namespace vocalyse
