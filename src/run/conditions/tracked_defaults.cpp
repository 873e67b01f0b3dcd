/*
 * Supplies the conditions of a run without a condition file, once as text for people and once as
 * values for the analysis. tracked_defaults_text wraps the table's rows into indented lines, while
 * tracked_conditions computes sample counts and a pitch range for a given rate. The two are not
 * linked: the table's wording is written by hand, so a changed constant needs its row changed too.
 */
#include "run/conditions/tracked_defaults.h"

#include <algorithm>
#include <cmath>

#include "analysis/pitch_estimator.h"
#include "run/conditions/condition_hints.h"
#include "run/conditions/condition_table.h"

namespace vocalyse {
namespace {

// The fields are views of string literals, so the rows that tracked_default_table hands out stay
// valid for the whole program.
constexpr TrackedDefault table[] = {
    {"rate", "16000 Hz, the recording resampled unless it is at that rate",
     "at 16 kHz the method is as accurate as at the rate recorded or more, 8 kHz included, "
     "and serves voices up to 1000 Hz"},
    {"pitch range (lines 2, 3)",
     "from the voice: a first pass over the widest range served (50-1000 Hz at 16000 Hz), "
     "then 0.75 x the 15th to 1.5 x the 85th percentile of its pitches",
     "a range fitted to the voice keeps the tracker off octaves"},
    {"frame step (line 4)", "10 ms", "the step of the usual pitch tools"},
    {"window (line 5)",
     "40 ms in the first pass of the range, then two periods of its lowest pitch, at least 30 ms",
     "two periods of 50 Hz serve voices from about 55 Hz; no longer than the voice needs"},
    {"pixels per frame (line 6)", "2", "the pages as a condition file's default"},
    {"voiced threshold (line 7)", "0.8", "shown only: the voicing score decides"},
    {"amplitude threshold (line 8)", "0", "every frame analysed: the score tells silence"},
    {"LPC order (line 9)", "10", "the method's order for speech"},
};

// Splits text into lines no longer than width (a word longer than that
// stands alone), the first after first, the others after rest.
std::string wrapped(std::string_view text, std::string_view first, std::string_view rest,
                    size_t width) {
  std::string out;
  std::string line(first);
  // True while the line holds only its lead. The next word is then added without a space and
  // without a width check, which keeps an overlong word from being put off for ever.
  bool empty = true;
  while (!text.empty()) {
    const size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    // The last word has no space after it and needs its own case: npos + 1 wraps to 0, and the
    // loop would start over on the same text.
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    // The 1 is the space before the word; width counts bytes and includes the lead.
    if (!empty && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line = std::string(rest);
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
  }
  return out + line + "\n";
}

}  // namespace

std::span<const TrackedDefault> tracked_default_table() { return table; }

std::string tracked_defaults_text(std::string_view indent, size_t width) {
  std::string text;
  for (const TrackedDefault& row : table) {
    const std::string lead = std::string(indent) + std::string(row.what) + ": ";
    // Continuation lines stand four columns deeper than the row's first line.
    const std::string rest = std::string(indent) + "    ";
    text += wrapped(std::string(row.value) + " (" + std::string(row.why) + ")", lead, rest, width);
  }
  return text;
}

AnalysisConditions tracked_conditions(int32_t sample_rate, int min_pitch_hz) {
  AnalysisConditions conditions;
  // A duration that yields no sample count becomes 0.
  auto samples = [&](double ms) {
    return static_cast<int16_t>(duration_sample_count(ms, sample_rate).value_or(0.0));
  };
  // Samples at a rate the defaults would resample (samples of a caller
  // that resamples nothing) stay within the method's longest frame and
  // window.
  conditions.frame_length = std::min<int16_t>(samples(tracked_frame_ms), max_frame_length);
  int window = samples(tracked_window_ms);
  if (min_pitch_hz > 0) {
    // The same pitch is given for both ends because only the longest lag is read. A lag of 320
    // samples asks for a window of 640, which beats the 480 samples of 30 ms at 16000 Hz; a lag of
    // 160 asks for 320, so the 480 stand.
    const int32_t longest_lag = derive_lag_range(sample_rate, min_pitch_hz, min_pitch_hz, 0).lag_max;
    window = std::max<int>(samples(tracked_shortest_window_ms), periods_in_window * longest_lag);
  }
  // The cap is applied while the window is still an int, before it is narrowed to 16 bits.
  conditions.window_length = static_cast<int16_t>(std::min(window, max_window_length));
  // Needs the final window length. min_pitch_hz sizes the window only: the range stored is still
  // the widest served, and narrowing it to the voice is left to the caller.
  const PitchLimits limits =
      served_pitch_limits(sample_rate, conditions.window_length, conditions.lpc_order);
  conditions.min_pitch = static_cast<int16_t>(limits.lowest_hz);
  conditions.max_pitch = static_cast<int16_t>(limits.highest_hz);
  return conditions;
}

}  // namespace vocalyse
