// What a figure of `--plot` is made from: its format, its size, the stretch
// of the recording it shows, the pitch axis and the recording's numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vocalyse {

enum class FigureFormat { png, svg, pdf };

// hertz: a linear pitch axis; semitones: a logarithmic one (equal steps are
// equal musical intervals), still labelled in Hz; semitone_labels: the same
// logarithmic axis labelled in semitones relative to
// semitone_reference_hz (0 st at 100 Hz, 12 st at 200 Hz).
enum class PitchScale { hertz, semitones, semitone_labels };

inline constexpr double semitone_reference_hz = 100.0;

inline constexpr int figure_min_width = 240;
inline constexpr int figure_min_height = 160;
inline constexpr int figure_max_size = 16384;
// The size of a figure when none is asked for; everything drawn scales from it.
inline constexpr int figure_default_width = 960;
inline constexpr int figure_default_height = 480;
// The longest recording and the latest time a figure shows, in seconds.
inline constexpr double figure_max_seconds = 1e9;
// The resolutions a PNG can be asked for, in dots per inch.
inline constexpr int figure_min_dpi = 18;
inline constexpr int figure_max_dpi = 2400;

// A labelled interval drawn under the time axis (a TextGrid's tier).
struct FigureInterval {
  double start_s = 0.0;
  double end_s = 0.0;
  std::string label;  // UTF-8; empty: a stretch without a label
};

// A labelled point of a point tier (a tone, a break).
struct FigurePoint {
  double time_s = 0.0;
  std::string label;  // UTF-8
};

// A tier drawn in its own band under the time axis' labels, its name beside
// it: the intervals of an interval tier, or the points of a point tier.
struct FigureTier {
  std::string name;
  bool point_tier = false;
  std::vector<FigureInterval> intervals;
  std::vector<FigurePoint> points;
};

// The horizontal line drawn across the contour: none, the median or the
// mean of the voiced pitches, or a frequency given.
enum class FigureReference { none, median, mean, hertz };

// The spectrogram's look by default: a wide-band analysis (a Gaussian
// window of 5 ms), 0 to 5 kHz, 50 dB from black to white.
inline constexpr double spectrogram_default_max_hz = 5000.0;
inline constexpr double spectrogram_default_range_db = 50.0;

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
  // The pitch axis fitted to the voiced pitches at the end (round limits
  // around them); min_pitch_hz and max_pitch_hz hold when none is voiced.
  // The room for the pitch labels is then that of four digits.
  bool fit_pitch = false;
  // Consecutive voiced frames more than this many semitones apart are not
  // joined (0: every pair is joined).
  double break_semitones = 0.0;
  // A pitch label closer to the "unvoiced" label than a line of the small
  // text is left out.
  bool separate_labels = false;
  // PNG only: above 0, width and height are points (1/72 inch) as for SVG
  // and PDF, and the PNG has dpi / 72 pixels per point, everything drawn
  // scaled alike. 0: width and height are pixels.
  int dpi = 0;
  // The tiers drawn, a band each from the top down, in this order.
  std::vector<FigureTier> tiers;
  // A pitch tick whose label would be left out (separate_labels) is left out
  // as well, so that every tick drawn is labelled.
  bool labelled_ticks_only = false;
  // The reference line; reference_hz is the frequency of FigureReference::hertz.
  FigureReference reference = FigureReference::none;
  double reference_hz = 0.0;
  // A panel of the frames' intensity in dB re full scale (0 dB: a full-scale
  // sine), from their amplitude, under the waveform.
  bool intensity = false;
  // A spectrogram panel under the waveform (and the intensity) with the
  // contour over it, its pitch axis at the right; its levels are given to
  // the builder (FigureBuilder::set_spectrogram). pitch_panel keeps the
  // contour's own panel under it as well.
  bool spectrogram = false;
  double spectrogram_max_hz = spectrogram_default_max_hz;
  double spectrogram_range_db = spectrogram_default_range_db;
  bool pitch_panel = false;
  int32_t sample_rate_hz = 0;
  int64_t sample_count = 0;
  int peak_amplitude = 0;      // largest |sample| of the recording, 0 to 32768
};

// Why the settings cannot make a figure (a size out of range, no sample rate,
// an empty stretch, a pitch range that is not low < high, ...), or an empty
// string when they can.
std::string figure_settings_problem(const FigureSettings& settings);

// The pixels of a PNG side of this many units at this resolution (dpi 0:
// the units are pixels).
int figure_pixels(int units, int dpi);

}  // namespace vocalyse
