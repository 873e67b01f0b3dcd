/*
 * Lays the pitch and duration options over a run's AnalysisConditions in place and throws a Fault
 * for a value that does not fit. apply_pitch_options measures its options against limits computed
 * from the window length and LPC order already in the conditions. So apply_duration_options, which
 * can change that window, has to run first where both are used, or the pitches are checked against
 * a window the run does not have.
 */
#include "run/conditions/pitch_options.h"

#include <algorithm>
#include <cstdio>

#include "base/fault.h"
#include "run/conditions/condition_hints.h"
#include "run/conditions/condition_table.h"

namespace vocalyse {
namespace {

// The 1000.0 makes the whole sum floating point, so no fraction is lost: 441 samples at 16000 Hz
// give "27.6".
std::string milliseconds(int samples, int32_t sample_rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", 1000.0 * samples / sample_rate);
  return text;
}

// Does not return, so callers go on as if the value had passed its check.
[[noreturn]] void refuse(const char* option, int value, const std::string& why) {
  throw Fault(format_message("** Illegal value for %s **", option), 1,
              "Hint: " + std::string(option) + " " + std::to_string(value) + " Hz: " + why);
}

}  // namespace

PitchLimits served_limits(const AnalysisConditions& conditions, int32_t sample_rate) {
  return served_pitch_limits(sample_rate, conditions.window_length, conditions.lpc_order);
}

std::string apply_pitch_options(const PitchRangeOptions& options, AnalysisConditions& conditions,
                                int32_t sample_rate) {
  const PitchLimits limits = served_limits(conditions, sample_rate);
  // Ends not given are filled with the served limits and the flag is cleared, so the call below
  // recurses once and runs the ordinary checks. With min_hz 70 and limits of 55 to 1000 it becomes
  // 70 to 1000. Empty limits skip this block, since they have no ends to fill in.
  if (options.widest && !limits.empty()) {
    PitchRangeOptions widest = options;
    widest.widest = false;
    if (widest.min_hz <= 0) widest.min_hz = limits.lowest_hz;
    if (widest.max_hz <= 0) widest.max_hz = limits.highest_hz;
    return apply_pitch_options(widest, conditions, sample_rate);
  }
  // Nothing given leaves the conditions as they are, even when the window serves no pitch at all.
  if (options.min_hz <= 0 && options.max_hz <= 0) return options.source;
  const std::string served =
      "at " + std::to_string(sample_rate) + " Hz with a window of " +
      std::to_string(conditions.window_length) + " samples (" +
      milliseconds(conditions.window_length, sample_rate) + " ms) and LPC order " +
      std::to_string(conditions.lpc_order) + " the method serves " +
      (limits.empty() ? std::string("no pitch (the window is too short)")
                      : std::to_string(limits.lowest_hz) + " to " +
                            std::to_string(limits.highest_hz) + " Hz");
  if (options.min_hz > 0) {
    if (limits.empty() || options.min_hz < limits.lowest_hz || options.min_hz > limits.highest_hz) {
      refuse("--min-pitch", options.min_hz,
             served + (limits.empty() || options.min_hz < limits.lowest_hz
                           ? "; a longer window (value line 5) serves lower pitches"
                           : ""));
    }
    // The check above comes before the narrowing, so only a pitch within the served limits is
    // cast.
    conditions.min_pitch = static_cast<int16_t>(options.min_hz);
  }
  if (options.max_hz > 0) {
    if (limits.empty() || options.max_hz < limits.lowest_hz || options.max_hz > limits.highest_hz) {
      refuse("--max-pitch", options.max_hz, served);
    }
    conditions.max_pitch = static_cast<int16_t>(options.max_hz);
  }
  // Compares the stored values, so a single option is also held against the other end that the
  // conditions already had: --min-pitch 600 over a max. pitch of 500 is refused here. The
  // conditions have been changed by then, so a caller that catches the Fault must not go on with
  // them.
  if (conditions.max_pitch <= conditions.min_pitch) {
    const bool max_given = options.max_hz > 0;
    refuse(max_given ? "--max-pitch" : "--min-pitch", max_given ? options.max_hz : options.min_hz,
           "the max. pitch (" + std::to_string(conditions.max_pitch) +
               " Hz) must lie above the min. pitch (" + std::to_string(conditions.min_pitch) +
               " Hz); give both options");
  }
  if (!options.source.empty()) return options.source;
  if (options.min_hz > 0 && options.max_hz > 0) return "--min-pitch --max-pitch";
  return options.min_hz > 0 ? "--min-pitch" : "--max-pitch";
}

void apply_duration_options(double frame_ms, double window_ms, AnalysisConditions& conditions,
                            int32_t sample_rate, std::string_view* origins) {
  // origins keeps a view of option, not a copy, so the names passed in must outlive it; the string
  // literals below do.
  auto apply = [&](const char* option, double ms, int value_line) {
    if (ms <= 0) return;
    const ConditionLine& line = condition_line(value_line);
    int lowest = static_cast<int>(line.lowest);
    // A line bound to another line takes that line's current value as its floor when it is higher,
    // so the order of the apply calls matters.
    if (line.bound_line > 0) lowest = std::max(lowest, int{conditions.*condition_line(line.bound_line).whole_field});
    // A duration without a sample count becomes -1, which fails against any floor of zero or more
    // and shows as 0 samples in the hint. The negated test also catches a NaN.
    const double samples = duration_sample_count(ms, sample_rate).value_or(-1.0);
    if (!(samples >= lowest && samples <= line.highest)) {
      char text[256];
      std::snprintf(text, sizeof text,
                    "Hint: %s %g is %.0f samples at %ld Hz; the %s takes %d to %g samples "
                    "(%.1f to %.1f ms) at this rate",
                    option, ms, samples < 0 ? 0.0 : samples, static_cast<long>(sample_rate),
                    std::string(line.name).c_str(), lowest, line.highest,
                    1000.0 * lowest / sample_rate, 1000.0 * line.highest / sample_rate);
      throw Fault(format_message("** Illegal value for %s **", option), 1, text);
    }
    conditions.*line.whole_field = static_cast<int16_t>(samples);
    origins[value_line] = option;
  };
  // The frame goes first so that a bound on the window sees the new frame length, not the old one.
  apply("--frame-ms", frame_ms, frame_length_line);
  apply("--window-ms", window_ms, window_length_line);
  // A window given on the command line was checked in its own apply call; this covers one that was
  // not. A frame of 800 samples over a window of 640 is refused.
  if (window_ms <= 0 && frame_ms > 0 && conditions.window_length < conditions.frame_length) {
    // A frame set longer than the window the file or the defaults give.
    char text[200];
    std::snprintf(text, sizeof text,
                  "Hint: --frame-ms %g is longer than the window (%d samples, %.1f ms); "
                  "give --window-ms too",
                  frame_ms, conditions.window_length, 1000.0 * conditions.window_length / sample_rate);
    throw Fault("** Illegal value for --frame-ms **", 1, text);
  }
}

}  // namespace vocalyse
