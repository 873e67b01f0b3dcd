// One run: one recording analysed from its first frame to its last, or until
// the first fault.
//
// Order: open the data file, open the outputs, read the WAV header, read
// the conditions, start the screen, pre-scan the peak, begin the outputs
// (each is emptied and gets its header), then the pages of frames, then
// close the screen and end the outputs. Every fault throws a Fault, whose
// hint (if any) goes to the diagnostics first. A fault before the outputs
// begin leaves every output as it was and removes those the run created;
// after that the files keep the whole lines written before it.
#pragma once

#include <functional>
#include <memory>

#include "run/run_options.h"

namespace vocalyse {

class Recording;

// The options as a run takes them: under --track the recording is read
// through libsndfile (any format, the channels averaged, with a hint), and
// a run that names no condition file takes the tracked defaults
// (run/conditions/tracked_defaults.h: their rate, their conditions, the
// automatic range unless both --min-pitch and --max-pitch are given); a
// vocset.cfg that is then not read gets a hint. Every run_recording takes
// its options through this.
RunOptions with_tracked_defaults(const RunOptions& options);

void run_recording(const RunOptions& options);
// The same on a recording already opened (tests: recordings that fail);
// options.data_file_name still names it.
void run_recording(const RunOptions& options, Recording& recording);

// Opens the recording of a run afresh, for each pass over it.
using RecordingOpener = std::function<std::unique_ptr<Recording>()>;
// The run of options (--auto-range included, which reads the recording
// twice) on the recordings open gives instead of the data file: samples in
// memory. options.data_file_name still names them.
void run_recording(const RunOptions& options, const RecordingOpener& open);

}  // namespace vocalyse
