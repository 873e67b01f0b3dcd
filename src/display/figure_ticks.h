// The figure's axis ticks: round values, how many decimals show them, and
// their labels.
#pragma once

#include <string>
#include <vector>

#include "display/figure_settings.h"

namespace vocalyse {

// Round ticks k * step in [low, high], step 1, 2 or 5 x 10^n: the smallest
// such step that gives at most max_ticks ticks (so about 5 to 10 with the
// default). Empty when high <= low.
std::vector<double> choose_ticks(double low, double high, int max_ticks = 10);

// The pitch axis' ticks over [low_hz, high_hz]: choose_ticks for hertz; for
// semitones the coarsest of the round series 1-2-5, 1-2-3-5, 1-1.5-2-3-4-5-7,
// 1-1.5-2-2.5-3-4-5-6-7-8 (x 10^n) that gives at least four ticks, and
// choose_ticks when none does.
std::vector<double> choose_pitch_ticks(double low_hz, double high_hz, PitchScale scale,
                                       int max_ticks = 10);

// The ticks of the semitone labels over [low_hz, high_hz]: every
// step semitones from semitone_reference_hz (step 1, 2, 3, 6, 12 or 24, the
// smallest that gives at most max_ticks ticks), as frequencies in Hz.
std::vector<double> choose_semitone_ticks(double low_hz, double high_hz, int max_ticks = 10);

// The semitones of a frequency relative to semitone_reference_hz.
double semitones_of(double hz);

// The fewest decimals (0 to 6) that show every value exactly.
int tick_decimals(const std::vector<double>& values);

// A tick's label with this many decimals, '.' as the point whatever the
// locale, never "-0".
std::string format_tick(double value, int decimals);

}  // namespace vocalyse
