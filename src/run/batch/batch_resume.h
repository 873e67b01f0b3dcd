// --resume: what a batch into a folder that an earlier batch wrote may keep
// of it. The earlier summary is read before the new one replaces it, with
// the fingerprints of its lines (run/batch/batch_state.h: the state file of
// OUTDIR, then the journal of a batch that was stopped or killed, whose
// lines replace the summary's); a recording keeps its earlier line (with
// the status kept) when
//   - that line's status is ok or kept, and
//   - the fingerprint of its inputs is the one the line was made with (the
//     recording's size, time and bytes, the condition file named in the line
//     and its text, the TextGrid) under the same batch fingerprint (the
//     options that change results, the summary's columns, the version), and
//   - every output the batch writes for it is there, a regular file,
//     modified after the recording and its condition file were;
// every other recording is analysed again.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "run/batch/batch_plan.h"

namespace vocalyse {

// A line of an earlier summary: its status and the bytes of the line after
// the status's comma (the line end left out).
struct EarlierLine {
  std::string status;
  std::string rest;
};

// The lines of an earlier summary that --resume may keep, by their file
// field (quotes undone). None when the text does not start with this
// heading (another version's columns, or the provenance columns where the
// batch did not write them); reading stops at a malformed record (one cut
// short by a crash, say).
std::unordered_map<std::string, EarlierLine> read_earlier_lines(std::string_view text,
                                                                std::string_view heading);

class BatchResume {
 public:
  // Keeps nothing.
  BatchResume() = default;
  // earlier: by file field (quotes undone); fingerprints: by the file
  // field as the summary writes it (quoted).
  BatchResume(std::unordered_map<std::string, EarlierLine> earlier,
              std::unordered_map<std::string, std::string> fingerprints)
      : earlier_(std::move(earlier)), fingerprints_(std::move(fingerprints)) {}
  // The summary at plan.summary_path as the plan's heading reads it, and
  // the state and the journal in out_dir of the batch fingerprint given;
  // keeps nothing when they cannot be read. other_batch: set when the
  // state or the journal is of another batch fingerprint.
  static BatchResume read(const BatchPlan& plan, const std::string& out_dir,
                          const std::string& batch_fingerprint, bool* other_batch = nullptr);

  // The earlier line of the job's recording when it may be kept (the rules
  // above), fingerprint the job's inputs' now; nullptr when the recording
  // is to be analysed.
  const EarlierLine* line_to_keep(const BatchJob& job, const std::string& condition_file,
                                  const std::string& fingerprint) const;

 private:
  // Every output of the job there and modified after its inputs.
  static bool outputs_newer_than_inputs(const BatchJob& job, const std::string& condition_file);

  std::unordered_map<std::string, EarlierLine> earlier_;
  std::unordered_map<std::string, std::string> fingerprints_;
};

}  // namespace vocalyse
