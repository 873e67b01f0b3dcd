// --resume: what a batch into a folder that an earlier batch wrote may keep
// of it. The earlier summary is read before the new one empties it; a
// recording keeps its earlier line (with the status kept) when
//   - that line's status is ok or kept, and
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
  explicit BatchResume(std::unordered_map<std::string, EarlierLine> earlier)
      : earlier_(std::move(earlier)) {}
  // The summary at plan.summary_path as the plan's heading reads it; keeps
  // nothing when it cannot be read.
  static BatchResume read(const BatchPlan& plan);

  // The earlier line of the job's recording when it may be kept (the rules
  // above); nullptr when the recording is to be analysed.
  const EarlierLine* line_to_keep(const BatchJob& job, const std::string& condition_file) const;

 private:
  // Every output of the job there and modified after its inputs.
  static bool outputs_newer_than_inputs(const BatchJob& job, const std::string& condition_file);

  std::unordered_map<std::string, EarlierLine> earlier_;
};

}  // namespace vocalyse
