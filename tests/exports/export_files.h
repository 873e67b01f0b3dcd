// Readers for the files the exports write, strict about their layout (the
// CSV reader is the suite's own, in csv_text.h), and a runner for Praat
// where it is installed.
#pragma once

#include <string>
#include <vector>

#include "csv_text.h"

namespace vocalyse::testing {

// A PitchTier in Praat's long text format, read line by line.
struct PitchTierPoint {
  double time_s = 0.0;
  double value_hz = 0.0;
};

struct PitchTierText {
  std::string error;  // empty when the file is a whole, well-formed tier
  double xmin = 0.0;
  double xmax = 0.0;
  std::vector<PitchTierPoint> points;
};

PitchTierText parse_pitchtier(const std::string& text);

// The rows of a result file, after its column heading.
struct ResultRow {
  int frame = 0;
  int amplitude = 0;
  int pitch = 0;
  std::string c_max;  // as written, %6.3f
  std::string k1;
};

struct ResultText {
  std::string error;
  int frame_length = 0;
  int window_length = 0;
  int min_pitch = 0;
  int amplitude_threshold = 0;
  long sample_rate = 0;
  std::vector<ResultRow> rows;
};

ResultText parse_result_file(const std::string& text);

// True when a praat executable is on the PATH.
bool praat_installed();

// Opens the tier with praat --run and returns what it prints for its number
// of points (the text of the info window), or the failure it reports.
std::string praat_point_count(const std::string& pitchtier_path, const std::string& work_dir);

}  // namespace vocalyse::testing
