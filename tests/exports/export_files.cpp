/*
 * Turns the text of exported files back into values that tests can compare, and asks Praat for its
 * own count of a tier's points. The PitchTier reader splits the whole text first and then walks
 * the lines by index; the result file reader takes one line at a time and changes from settings to
 * rows at the column heading. Both stop at the first fault and describe it in the error field,
 * leaving earlier values in place, so callers check error first.
 */
#include "export_files.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Splits text into LF-terminated lines; a last line without LF or a CR
// anywhere is an error.
bool split_lines(const std::string& text, std::vector<std::string>& lines, std::string& error) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      error = "the last line has no line end: '" + text.substr(start) + "'";
      return false;
    }
    std::string line = text.substr(start, end - start);
    if (line.find('\r') != std::string::npos) {
      error = "a carriage return in line " + std::to_string(lines.size() + 1);
      return false;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return true;
}

std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// "label = number" with blanks around the number; the whole rest must be the number.
bool labelled_number(const std::string& line, const std::string& label, double& value) {
  std::string stripped = trim(line);
  if (stripped.rfind(label, 0) != 0) return false;
  std::string number = trim(stripped.substr(label.size()));
  // strtod on an empty string reads nothing and leaves end at the terminator, so the test below
  // would accept it as 0.
  if (number.empty()) return false;
  char* end = nullptr;
  value = std::strtod(number.c_str(), &end);
  return *end == '\0';
}

}  // namespace

PitchTierText parse_pitchtier(const std::string& text) {
  PitchTierText tier;
  std::vector<std::string> lines;
  if (!split_lines(text, lines, tier.error)) return tier;
  auto fail = [&](size_t index, const std::string& what) {
    tier.error = what + " in line " + std::to_string(index + 1) + ": '" +
                 (index < lines.size() ? lines[index] : std::string("(end of file)")) + "'";
    return tier;
  };
  size_t at = 0;
  // Past the end this gives an empty line, so a truncated file fails at the next label instead of
  // reading outside the vector.
  auto line = [&](size_t index) { return index < lines.size() ? lines[index] : std::string(); };
  if (line(at) != "File type = \"ooTextFile\"") return fail(at, "no file type");
  ++at;
  if (line(at) != "Object class = \"PitchTier\"") return fail(at, "no object class");
  ++at;
  if (!trim(line(at)).empty()) return fail(at, "no empty line");
  ++at;
  if (!labelled_number(line(at), "xmin =", tier.xmin)) return fail(at, "no xmin");
  ++at;
  if (!labelled_number(line(at), "xmax =", tier.xmax)) return fail(at, "no xmax");
  ++at;
  double size = 0;
  if (!labelled_number(line(at), "points: size =", size) || size < 0) return fail(at, "no size");
  ++at;
  for (long i = 1; i <= static_cast<long>(size); ++i) {
    // Headings must count up from 1 without gaps; trim lets them be indented.
    if (trim(line(at)) != "points [" + std::to_string(i) + "]:") return fail(at, "no point heading");
    ++at;
    PitchTierPoint point;
    if (!labelled_number(line(at), "number =", point.time_s)) return fail(at, "no point time");
    ++at;
    if (!labelled_number(line(at), "value =", point.value_hz)) return fail(at, "no point value");
    ++at;
    tier.points.push_back(point);
  }
  // Six header lines and three for each point: a tier of 2 points has exactly 12 lines, and even a
  // spare blank line is refused.
  if (at != lines.size()) return fail(at, "more text than the points");
  return tier;
}

ResultText parse_result_file(const std::string& text) {
  ResultText result;
  std::istringstream in(text);
  std::string line;
  bool in_rows = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!in_rows) {
      // Each pattern is tried on each line before the heading; one that does not match leaves its
      // field alone, so a missing setting stays 0 without an error.
      std::sscanf(line.c_str(), "    Sample Freq = %ld", &result.sample_rate);
      std::sscanf(line.c_str(), "    Min. Pitch  = %d", &result.min_pitch);
      std::sscanf(line.c_str(), "    Frame Length= %d", &result.frame_length);
      std::sscanf(line.c_str(), "    WindowLength= %d", &result.window_length);
      std::sscanf(line.c_str(), "    Ampl. Thres = %d", &result.amplitude_threshold);
      if (line == "Frame  Ampl Pitch  C_MAX      k1") in_rows = true;
      continue;
    }
    ResultRow row;
    char c_max[32] = {};
    char k1[32] = {};
    // Five conversions are required, so a blank line after the heading is an error too. The
    // estimates stay text, so tests compare the digits as written.
    if (std::sscanf(line.c_str(), "%d %d %d %31s %31s", &row.frame, &row.amplitude, &row.pitch,
                    c_max, k1) != 5) {
      result.error = "a row that does not read: '" + line + "'";
      return result;
    }
    row.c_max = c_max;
    row.k1 = k1;
    result.rows.push_back(row);
  }
  // A heading with no rows after it is no error.
  if (!in_rows) result.error = "no column heading";
  return result;
}

bool praat_installed() { return program_installed("praat"); }

std::string praat_point_count(const std::string& pitchtier_path, const std::string& work_dir) {
  std::string script = work_dir + "/count-points.praat";
  write_text(script, "Read from file: \"" + pitchtier_path +
                         "\"\nwriteInfoLine: do (\"Get number of points\")\n");
  ShellResult praat = run_shell("praat --run '" + script + "' 2>&1");
  std::string output = praat.out;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  // This text cannot equal a number, so a caller comparing it with the expected count fails and
  // shows Praat's own message, which 2>&1 put into the output.
  if (praat.status != 0) return "praat failed: " + output;
  return output;
}

}  // namespace vocalyse::testing
