// Where everything of a figure lands, in output units (pixels for PNG, points
// for SVG and PDF) from the top-left corner: the waveform area, the pitch
// area, the unvoiced strip, the axes' ticks, and the scale of the text.
#pragma once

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
  // Inside the pitch area for min_pitch_hz to max_pitch_hz (linear for hertz,
  // logarithmic for semitones); the pitch must be above 0.
  double y_of_pitch(double hz) const;
  // Inside the waveform area; 0 at its middle, +-peak at its edges.
  double y_of_sample(double sample) const;

  // The column of a time in [from_s, to_s] (to_s itself: the last column),
  // or -1 outside it.
  int column_of_time(double seconds) const;
  double column_x(int column) const { return plot_left_ + column + 0.5; }
  int column_count() const { return column_count_; }

  const FigureRect& waveform_area() const { return waveform_area_; }
  const FigureRect& pitch_area() const { return pitch_area_; }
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
  int pitch_tick_decimals() const { return pitch_tick_decimals_; }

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
  FigureRect unvoiced_strip_;
  double time_axis_y_ = 0;
  std::vector<double> time_ticks_;
  int time_tick_decimals_ = 0;
  std::vector<double> pitch_ticks_;
  int pitch_tick_decimals_ = 0;
};

}  // namespace vocalyse
