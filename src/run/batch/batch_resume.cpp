/*
 * Works out which lines of an earlier batch a resumed one can reuse. read joins two sources into
 * two maps: the summary's lines, overlaid by those the state records carry, and the fingerprint
 * each record holds. line_to_keep then tests one job against both maps and, last, against the
 * modification times on disk. A check that fails, or a file that is missing, gives nullptr, so
 * doubt leads to a new analysis and not to a stale line.
 */
#include "run/batch/batch_resume.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

#include "base/interrupt.h"
#include "run/batch/batch_state.h"
#include "run/tables/csv_field.h"

namespace vocalyse {
namespace {

bool before(const timespec& a, const timespec& b) {
  // Nanoseconds count only when the seconds are equal; equal times are not before each other.
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}
timespec later(const timespec& a, const timespec& b) { return before(a, b) ? b : a; }

// When the file was last modified (links followed); none when it is not
// there, or with regular_only when it is no regular file.
std::optional<timespec> modified_at(const std::string& name, bool regular_only = false) {
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return std::nullopt;
  if (regular_only && !S_ISREG(info.st_mode)) return std::nullopt;
  return info.st_mtim;
}

}  // namespace

std::unordered_map<std::string, EarlierLine> read_earlier_lines(std::string_view text,
                                                                std::string_view heading) {
  std::unordered_map<std::string, EarlierLine> lines;
  if (!text.starts_with(heading)) return lines;
  size_t fields_in_heading = 1;
  for (char c : heading) fields_in_heading += c == ',' ? 1 : 0;
  size_t at = heading.size();
  while (at < text.size()) {
    // One record: its fields unquoted, and where the third starts.
    std::vector<std::string> fields;
    size_t rest_start = std::string_view::npos;
    const size_t next = read_csv_record(text, at, fields, &rest_start);
    if (next == std::string_view::npos || fields.size() != fields_in_heading) break;
    // The record's last byte, its line end, is dropped: for "a.wav,ok,1,2\n" rest_start is 9 and
    // next is 13, so 3 bytes, "1,2", are kept. A later record of the same file replaces the
    // earlier one.
    lines[fields[0]] = {fields[1], std::string(text.substr(rest_start, next - 1 - rest_start))};
    at = next;
  }
  return lines;
}

BatchResume BatchResume::read(const BatchPlan& plan, const std::string& out_dir,
                              const std::string& batch_fingerprint, bool* other_batch) {
  std::unordered_map<std::string, StateRecord> records =
      read_batch_state(out_dir, batch_fingerprint, other_batch);
  // Without a fingerprint no line could pass line_to_keep, so the summary is not even read.
  if (records.empty()) return {};
  std::unordered_map<std::string, EarlierLine> earlier;
  if (std::FILE* file = std::fopen(plan.summary_path.c_str(), "rb")) {
    std::string text;
    char block[65536];
    for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) text.append(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    check_interrupt();
    // After a read error the part already read is dropped whole; lines from the records below can
    // still be kept.
    if (!failed) earlier = read_earlier_lines(text, plan.summary_heading);
  }
  std::unordered_map<std::string, std::string> fingerprints;
  for (auto& [field, record] : records) {
    // A line of the journal: newer than the summary's.
    if (!record.line.empty()) {
      // The heading is put in front because read_earlier_lines takes no text without it.
      for (auto& [file, line] : read_earlier_lines(plan.summary_heading + record.line, plan.summary_heading)) {
        earlier[file] = std::move(line);
      }
    }
    fingerprints.emplace(field, std::move(record.fingerprint));
  }
  return BatchResume(std::move(earlier), std::move(fingerprints));
}

const EarlierLine* BatchResume::line_to_keep(const BatchJob& job, const std::string& condition_file,
                                             const std::string& fingerprint) const {
  if (earlier_.empty()) return nullptr;
  const auto earlier = earlier_.find(job.recording.data_file_name);
  if (earlier == earlier_.end()) return nullptr;
  const EarlierLine& line = earlier->second;
  // A line that was itself kept counts too, so batches can be resumed repeatedly.
  if (line.status != "ok" && line.status != "kept") return nullptr;
  // The maps differ in their keys: earlier_ has the plain name, fingerprints_ the field as written
  // in CSV, so the name is encoded before this second lookup.
  std::string field;
  append_csv_field(field, job.recording.data_file_name);
  const auto made_with = fingerprints_.find(field);
  if (made_with == fingerprints_.end() || made_with->second != fingerprint) return nullptr;
  if (!outputs_newer_than_inputs(job, condition_file)) return nullptr;
  return &line;
}

bool BatchResume::outputs_newer_than_inputs(const BatchJob& job, const std::string& condition_file) {
  const std::optional<timespec> recording_time = modified_at(job.recording.data_file_name);
  // The tracked defaults are no file: the recording's time alone.
  const std::optional<timespec> condition_time = condition_file == tracked_defaults_name
                                                     ? recording_time
                                                     : modified_at(condition_file);
  if (!recording_time || !condition_time) return false;
  const timespec inputs_time = later(*recording_time, *condition_time);
  for (const JobOutput& output : job.outputs) {
    const std::optional<timespec> output_time = modified_at(output.path, true);
    // Equal times fail: with inputs at 10 s and 12 s, an output at exactly 12 s means a new
    // analysis, one a nanosecond later passes.
    if (!output_time || !before(inputs_time, *output_time)) return false;
  }
  return true;
}

}  // namespace vocalyse
