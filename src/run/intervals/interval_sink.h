// The output of --intervals (run/intervals/interval_table.h written to its
// file when the run ends), made by the list of outputs.
#pragma once

#include <memory>
#include <string>

#include "run/frames/frame_sink.h"
#include "run/run_options.h"

namespace vocalyse {

// The pitch of the TextGrid's intervals (RunOptions::intervals). Without
// --textgrid: "** Option --intervals needs --textgrid FILE **", status 1.
std::unique_ptr<FrameSink> create_interval_sink(const OutputTarget& target,
                                                const RunOptions& options);
// The heading of a batch's table of the intervals: "file," and the interval
// table's, with the range columns when an option sets the range.
std::string interval_corpus_heading(const RunOptions& options);

}  // namespace vocalyse
