// What a figure of `--plot` is made from: its format, its size, the stretch
// of the recording it shows, the pitch axis and the recording's numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vocalyse {

enum class FigureFormat { png, svg, pdf };

// hertz: a linear pitch axis; semitones: a logarithmic one (equal steps are
// equal musical intervals), still labelled in Hz.
enum class PitchScale { hertz, semitones };

inline constexpr int figure_min_width = 240;
inline constexpr int figure_min_height = 160;
inline constexpr int figure_max_size = 16384;
// The size of a figure when none is asked for; everything drawn scales from it.
inline constexpr int figure_default_width = 960;
inline constexpr int figure_default_height = 480;
// The longest recording and the latest time a figure shows, in seconds.
inline constexpr double figure_max_seconds = 1e9;

struct FigureSettings {
  int width = figure_default_width;  // pixels for PNG, points for SVG and PDF
  int height = figure_default_height;
  PitchScale scale = PitchScale::hertz;
  // Above 0: consecutive voiced frames further apart than this are not
  // joined by the contour (the tracked mode's jumps); 0 joins them all.
  double max_joined_semitones = 0;
  // The stretch shown, in seconds, at least 1 ms long. to_s nullopt: the
  // recording's end (from_s + 1 when the recording ends before from_s).
  double from_s = 0.0;
  std::optional<double> to_s;
  std::string title;           // one line (empty: none); see figure_title()
  int min_pitch_hz = 80;       // the pitch axis: the conditions' range
  int max_pitch_hz = 400;
  int32_t sample_rate_hz = 0;
  int64_t sample_count = 0;
  int peak_amplitude = 0;      // largest |sample| of the recording, 0 to 32768
};

// Why the settings cannot make a figure (a size out of range, no sample rate,
// an empty stretch, a pitch range that is not low < high, ...), or an empty
// string when they can.
std::string figure_settings_problem(const FigureSettings& settings);

}  // namespace vocalyse
