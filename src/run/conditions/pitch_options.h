// The pitch range of a run where the command line sets it: --min-pitch and
// --max-pitch over the condition file's lines 2 and 3, and the ranges of the
// two passes of --auto-range.
//
// The options take any range the estimator serves at the recording's rate
// and window (analysis/pitch_range.h: served_pitch_limits), wider than the
// 80 to 500 Hz of the condition file's own lines; a value beyond it is
// refused, "** Illegal value for --min-pitch **" (or --max-pitch), status 1,
// with a hint that gives the limits at this rate and window and how to
// widen them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/pitch_range.h"
#include "run/frames/run_settings.h"
#include "run/run_options.h"

namespace vocalyse {

// A pitch given to --min-pitch or --max-pitch (or the Python module's
// min_pitch and max_pitch): decimals from lowest_pitch_option_hz up to
// highest_served_pitch_hz are taken, and the search runs over whole hertz,
// to nearest with halves up.
inline constexpr double lowest_pitch_option_hz = 0.5;
inline int whole_pitch_option_hz(double hz) { return static_cast<int>(std::floor(hz + 0.5)); }

// The limits served with these conditions at sample_rate.
PitchLimits served_limits(const AnalysisConditions& conditions, int32_t sample_rate);

// Sets conditions' min. and max. pitch from the options that are given,
// after checking them against the limits served at sample_rate (the
// conditions' window and LPC order). Returns where the range came from for
// RunSettings::pitch_range_source: empty when neither option is given.
std::string apply_pitch_options(const PitchRangeOptions& options, AnalysisConditions& conditions,
                                int32_t sample_rate);

// Sets conditions' frame and window lengths from --frame-ms and --window-ms
// where given (0: not given), counted in samples at sample_rate as the
// condition file's lines 4 and 5 are, and checked against those lines'
// ranges: "** Illegal value for --frame-ms **" (or --window-ms), status 1,
// with a hint that gives the range in ms at this rate. origins (by value
// line, RunSettings::value_origin) names the option for each line it set.
void apply_duration_options(double frame_ms, double window_ms, AnalysisConditions& conditions,
                            int32_t sample_rate, std::string_view* origins);

}  // namespace vocalyse
