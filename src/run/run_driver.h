// One run: one recording analysed from its first frame to its last, or until
// the first fault.
//
// Order: open the data file, create the result files, read the WAV header,
// read the conditions, start the screen, count frames and pages, pre-scan the
// peak, write the result header, then the pages of frames, then close the
// screen. Every fault throws a Fault; the files keep what was written before.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "display/graphics_device.h"

namespace vocalyse {

struct RunOptions {
  std::string program_name = "vocalyse";
  std::string data_file_name;
  std::string condition_file_name = "vocset.cfg";
  std::optional<std::string> result_file_name;
  ScreenOptions screen;
  int jobs = 0;  // threads for the pitch estimates; 0: one per processor
  std::string csv_file;
  std::string pitchtier_file;
  std::ostream* diagnostics = nullptr;  // hints (standard error); nullptr: none
};

void run_recording(const RunOptions& options);

// Frame and page counts of a recording (32-bit: long recordings run to their end).
struct RunCounts {
  int32_t lead_frames = 0;
  int32_t frame_count = 0;
  int32_t frames_per_page = 0;
  int32_t page_count = 0;
};
RunCounts derive_counts(int32_t sample_count, int frame_length, int window_length,
                        int pixels_per_frame);

}  // namespace vocalyse
