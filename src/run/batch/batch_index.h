// The batch's page of the corpus (OutputKind::corpus_page, the index of
// --formats html): OUTDIR/index.html, one row per recording in the batch's
// order with its summary's status, message, duration and median pitch and a
// link to its file of that output (relative to OUTDIR, so that the folder
// can be moved or sent as it is). Written whole (base/whole_file.h) when the
// batch has written its summary; a page that cannot be written:
// "** Error to write %s **", status 1, with the reason.
#pragma once

#include <string>
#include <vector>

#include "run/batch/batch_plan.h"

namespace vocalyse {

// plan's jobs' summary lines (each with its line end), in the plan's order;
// an empty line for a job the batch did not come to.
void write_corpus_page(const BatchPlan& plan, const CorpusPage& page, const std::string& out_dir,
                       const std::vector<std::string>& lines);

}  // namespace vocalyse
