// What a batch writes to standard error: one line per failed recording and
// the hints of the recordings' runs, and, on a terminal only, one progress
// line rewritten in place:
//
//   37/340 recordings, 1 failed, 0:12 left
//
// The time left is the time so far for each recording finished, times the
// recordings still to do. Used from one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace vocalyse {

class BatchProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // diagnostics: the lines (nullptr: none); terminal: the same stream when
  // it is a terminal, to draw the progress line on (nullptr: no line).
  BatchProgress(std::ostream* diagnostics, std::ostream* terminal, size_t total);

  // Whole lines, each ending in '\n', above the progress line.
  void write_lines(std::string_view lines);
  // Counts as the recordings finish, in any order; redraws the line at
  // most five times a second.
  void update(size_t finished, size_t failed);
  // The last state, the line left on the terminal.
  void finish();

  // The text of the line (without the carriage return), for a given time so
  // far.
  static std::string line_text(size_t finished, size_t failed, size_t total,
                               Clock::duration elapsed);

 private:
  void draw();

  std::ostream* diagnostics_;
  std::ostream* terminal_;
  size_t total_;
  size_t finished_ = 0;
  size_t failed_ = 0;
  Clock::time_point start_;
  Clock::time_point drawn_at_{};
  bool drawn_ = false;
};

}  // namespace vocalyse
