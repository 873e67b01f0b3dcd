// Where everything of a figure lands, in output units (pixels for PNG, points
// for SVG and PDF) from the top-left corner: the waveform area, the pitch
// area, the unvoiced strip, the axes' ticks, and the scale of the text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/figure_settings.h"

namespace vocalyse {

struct FigureRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

// Made from valid settings (see figure_settings_problem; the constructor
// throws std::invalid_argument). The title is kept as printable_utf8 gives it.
//
// The plot areas share their left edge and width: the time axis runs from
// from_s at plot_left to to_s at plot_left + column_count. Column c covers
// [plot_left + c, plot_left + c + 1) and its marks stand at its middle.
class FigureLayout {
 public:
  explicit FigureLayout(const FigureSettings& settings);

  double x_of_time(double seconds) const;
  // Inside area (the pitch area, or the spectrogram the contour is drawn
  // over) on the pitch axis' scale.
  double y_of_pitch_in(const FigureRect& area, double hz) const;
  // Inside the pitch area for min_pitch_hz to max_pitch_hz (linear for hertz,
  // logarithmic for semitones and semitone_labels); the pitch must be above 0.
  double y_of_pitch(double hz) const;
  // Inside the waveform area; 0 at its middle, +-peak at its edges.
  double y_of_sample(double sample) const;

  // The column of a time in [from_s, to_s] (to_s itself: the last column),
  // or -1 outside it.
  int column_of_time(double seconds) const;
  double column_x(int column) const { return plot_left_ + column + 0.5; }
  int column_count() const { return column_count_; }

  const FigureRect& waveform_area() const { return waveform_area_; }
  // The contour's area: its own panel, or the spectrogram's when the
  // spectrogram is drawn without pitch_panel.
  const FigureRect& pitch_area() const { return pitch_area_; }
  // Whether the contour has its own panel (with its axis at the left).
  bool pitch_panel() const { return pitch_panel_; }
  // The spectrogram's and the intensity's panels (height 0: not drawn).
  const FigureRect& spectrogram_area() const { return spectrogram_area_; }
  const FigureRect& intensity_area() const { return intensity_area_; }
  // Inside the spectrogram, 0 Hz at its bottom, spectrogram_max_hz at its top.
  double y_of_frequency(double hz) const;
  const std::vector<double>& frequency_ticks() const { return frequency_ticks_; }
  // Inside the intensity panel, intensity_top_db() at its top and
  // intensity_span_db below it at its bottom.
  double y_of_intensity(double db) const;
  double intensity_top_db() const { return intensity_top_db_; }
  const std::vector<double>& intensity_ticks() const { return intensity_ticks_; }
  // The intensity axis with its top at top_db (a multiple of 10), the ticks
  // with it; the layout stays.
  void set_intensity_top_db(double top_db);
  static constexpr double intensity_span_db = 60.0;
  const FigureRect& unvoiced_strip() const { return unvoiced_strip_; }
  // The middle line of the unvoiced strip, where the marks stand.
  double unvoiced_y() const { return unvoiced_strip_.top + unvoiced_strip_.height / 2; }
  // The time axis' line (the bottom of the plot, under the strip).
  double time_axis_y() const { return time_axis_y_; }

  double from_s() const { return from_s_; }
  double to_s() const { return to_s_; }
  const std::vector<double>& time_ticks() const { return time_ticks_; }
  int time_tick_decimals() const { return time_tick_decimals_; }
  const std::vector<double>& pitch_ticks() const { return pitch_ticks_; }
  // The label of a pitch tick: Hz, or the semitones of semitone_labels.
  std::string pitch_tick_label(double tick) const;
  // Whether the label of pitch tick i is drawn (separate_labels leaves out
  // those that would crowd another label).
  bool pitch_label_shown(size_t i) const { return i < pitch_label_shown_.size() && pitch_label_shown_[i]; }
  // "Pitch (Hz)", or "Pitch (st re 100 Hz)" for semitone_labels.
  std::string pitch_axis_title() const;

  // The bands of the tiers under the time axis' labels, one a tier from the
  // top down, the time axis' title's baseline below them, and the tiers'
  // names as drawn.
  const std::vector<FigureRect>& tier_bands() const { return tier_bands_; }
  double time_title_baseline() const { return time_title_baseline_; }
  const std::vector<std::string>& tier_labels() const { return tier_labels_; }

  // The same layout with the pitch axis over [low_hz, high_hz]: the plot
  // keeps its columns when the new labels fit the room of the old ones
  // (always so with fit_pitch); nullopt otherwise.
  std::optional<FigureLayout> with_pitch_range(int low_hz, int high_hz) const;

  // The size of everything drawn relative to the 960 x 480 default, and the
  // sizes it gives.
  double scale() const { return scale_; }
  double font_size() const { return 16.0 * scale_; }
  double contour_width() const { return 2.5 * scale_; }

  const FigureSettings& settings() const { return settings_; }

 private:
  FigureSettings settings_;
  double from_s_ = 0;
  double to_s_ = 1;
  double scale_ = 1;
  double plot_left_ = 0;
  int column_count_ = 1;
  FigureRect waveform_area_;
  FigureRect pitch_area_;
  bool pitch_panel_ = true;
  FigureRect spectrogram_area_;
  FigureRect intensity_area_;
  std::vector<double> frequency_ticks_;
  double intensity_top_db_ = 0;
  int intensity_max_ticks_ = 4;
  std::vector<double> intensity_ticks_;
  FigureRect unvoiced_strip_;
  double time_axis_y_ = 0;
  std::vector<double> time_ticks_;
  int time_tick_decimals_ = 0;
  std::vector<double> pitch_ticks_;
  int pitch_tick_decimals_ = 0;
  std::vector<bool> pitch_label_shown_;
  std::vector<FigureRect> tier_bands_;
  double time_title_baseline_ = 0;
  std::vector<std::string> tier_labels_;
};

// Round limits around the voiced pitches low_hz to high_hz for fit_pitch:
// multiples of 10, 20, 50 or 100 Hz as the span grows.
std::pair<int, int> fitted_pitch_range(int low_hz, int high_hz);

}  // namespace vocalyse
