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
#include <iosfwd>
#include <map>
#include <string>

#include "display/graphics_device.h"

namespace vocalyse {

struct RunOptions {
  std::string program_name = "vocalyse";
  std::string data_file_name;
  std::string condition_file_name = "vocset.cfg";
  // The file of each output, by the output's option (output_kinds(); the
  // empty option is the result file). An output not named is not written.
  std::map<std::string, std::string, std::less<>> output_files;
  ScreenOptions screen;
  int jobs = 0;  // threads for the pitch estimates; 0: one per processor
  // The voicing decision compares with the condition file's voiced threshold.
  bool use_voiced_threshold = false;
  // Positional arguments after the third, which the run ignores (with a hint).
  int ignored_arguments = 0;
  std::ostream* diagnostics = nullptr;  // hints (standard error); nullptr: none
};

class Recording;

void run_recording(const RunOptions& options);
// The same on a recording already opened (tests: recordings that fail);
// options.data_file_name still names it.
void run_recording(const RunOptions& options, Recording& recording);

}  // namespace vocalyse
