/*
 * Keeps one status line at the bottom of a terminal while whole lines are written above it.
 * Updates store the counts and redraw only when enough time has passed; writing lines erases the
 * status line, prints, and draws it again. Without a terminal only the lines are written.
 */
#include "run/batch/batch_progress.h"

#include <cmath>
#include <cstdio>

namespace vocalyse {
namespace {

// Erases the line the cursor stands on: back to its start, then clear to its end.
constexpr const char* erase_line = "\r\x1b[K";
constexpr auto redraw_interval = std::chrono::milliseconds(200);

// 75 seconds give "1:15" and 3725 give "1:02:05"; hours appear only from 3600 on.
std::string clock_text(long long seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace

BatchProgress::BatchProgress(std::ostream* diagnostics, std::ostream* terminal, size_t total)
    : diagnostics_(diagnostics), terminal_(terminal), total_(total), start_(Clock::now()) {}

std::string BatchProgress::line_text(size_t finished, size_t failed, size_t total,
                                     Clock::duration elapsed) {
  std::string text = std::to_string(finished) + "/" + std::to_string(total) + " recordings, " +
                     std::to_string(failed) + " failed";
  // Avoids dividing by zero before the first recording ends and drops the estimate after the last.
  // With 10 of 40 finished in 20 seconds, 30 remain at 2 seconds each: "1:00 left".
  if (finished > 0 && finished < total) {
    const double per_recording = std::chrono::duration<double>(elapsed).count() /
                                 static_cast<double>(finished);
    const long long left = std::llround(per_recording * static_cast<double>(total - finished));
    text += ", " + clock_text(left) + " left";
  }
  return text;
}

void BatchProgress::draw() {
  const Clock::time_point now = Clock::now();
  *terminal_ << erase_line << line_text(finished_, failed_, total_, now - start_) << std::flush;
  drawn_at_ = now;
  drawn_ = true;
}

void BatchProgress::write_lines(std::string_view lines) {
  if (diagnostics_ == nullptr || lines.empty()) return;
  // Nothing is erased before the first draw, when the cursor's line is not the progress line.
  if (terminal_ != nullptr && drawn_) *terminal_ << erase_line;
  *diagnostics_ << lines << std::flush;
  if (terminal_ != nullptr && drawn_) draw();
}

void BatchProgress::update(size_t finished, size_t failed) {
  finished_ = finished;
  failed_ = failed;
  // The time left changes with the clock too: the line is redrawn now and
  // then whether the counts changed or not.
  if (terminal_ != nullptr && (!drawn_ || Clock::now() - drawn_at_ >= redraw_interval)) draw();
}

void BatchProgress::finish() {
  if (terminal_ == nullptr) return;
  // Drawn whatever the redraw interval, so that the last counts show even if the latest update was
  // too soon to draw.
  draw();
  *terminal_ << '\n' << std::flush;
}

}  // namespace vocalyse
