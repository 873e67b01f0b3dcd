// The output of --intervals (run/intervals/interval_table.h written to its
// file when the run ends), made by the list of outputs.
#pragma once

#include <memory>

#include "run/frames/frame_sink.h"
#include "run/run_options.h"

namespace vocalyse {

// The pitch of the TextGrid's intervals (RunOptions::intervals). Without
// --textgrid: "** Option --intervals needs --textgrid FILE **", status 1.
std::unique_ptr<FrameSink> create_interval_sink(const OutputTarget& target,
                                                const RunOptions& options);

}  // namespace vocalyse
