#include "display/figure_layout.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/printable.h"
#include "display/figure_style.h"
#include "display/figure_text.h"
#include "display/figure_ticks.h"

namespace vocalyse {

using namespace figure_style;

FigureLayout::FigureLayout(const FigureSettings& settings) : settings_(settings) {
  const std::string problem = figure_settings_problem(settings);
  if (!problem.empty()) throw std::invalid_argument("figure: " + problem);
  settings_.title = printable_utf8(settings.title);
  for (FigureTier& tier : settings_.tiers) {
    for (FigureInterval& interval : tier.intervals) interval.label = printable_utf8(interval.label);
    for (FigurePoint& point : tier.points) point.label = printable_utf8(point.label);
  }

  from_s_ = settings.from_s;
  if (settings.to_s.has_value()) {
    to_s_ = *settings.to_s;
  } else {
    to_s_ = static_cast<double>(settings.sample_count) / settings.sample_rate_hz;
    // A recording that ends at or before the start still gets a time axis.
    if (!(to_s_ - from_s_ >= 0.001)) to_s_ = from_s_ + 1.0;
  }

  const double width = settings.width;
  const double height = settings.height;
  // Text below about 6 units is unreadable even where the figure is small.
  scale_ = std::max(std::min(width / figure_default_width, height / figure_default_height), 0.4);
  const double f = font_size();

  // Text is measured on a scratch surface with the drawing's font options.
  SurfacePtr scratch(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  CairoPtr cr(cairo_create(scratch.get()));

  // Vertical, from the bottom: the axis title, the tiers' bands (a band a
  // tier), the tick labels, the ticks, the time axis; over it the unvoiced
  // strip, then the pitch area (or the spectrogram the contour is drawn
  // over), and over that the spectrogram and the intensity when asked for.
  const size_t tier_count = settings.tiers.size();
  const bool tier = tier_count > 0;
  const double band_room =
      tier ? (static_cast<double>(tier_count) * tier_band_height + tier_band_gap) * f : 0.0;
  time_axis_y_ = std::round(height - f * (margin_outer + 1.0 + 0.45 + 1.0 + tick_gap + tick_length) -
                            band_room);
  const double strip_height = 0.55 * f;
  const double strip_bottom = time_axis_y_ - 0.3 * f;
  const double pitch_bottom = strip_bottom - strip_height - 0.45 * f;
  double top = margin_outer * f;
  if (!settings_.title.empty()) top += 1.0 * f + 0.7 * f;
  const double gap = 0.7 * f;
  const double plots = std::max(pitch_bottom - top - gap, 4.0 * f);
  // Odd, so that the zero line lies in the middle of a pixel row.
  const double waveform_height = 2 * std::floor(0.15 * plots) + 1;

  // Horizontal: the pitch axis title, its tick labels (or the strip's
  // label), the ticks. The right margin holds half the last time label.
  const double below_waveform = pitch_bottom - (top + waveform_height + gap);
  pitch_panel_ = !settings.spectrogram || settings.pitch_panel;
  const bool spectrogram_panel = settings.spectrogram && settings.pitch_panel;
  // The panels over the bottom one share what is under the waveform with it.
  const int upper_panels = (settings.intensity ? 1 : 0) + (spectrogram_panel ? 1 : 0);
  const double shared = below_waveform - upper_panels * gap;
  const double intensity_height =
      settings.intensity ? std::round((spectrogram_panel || settings.spectrogram ? 0.2 : 0.3) * shared) : 0.0;
  const double spectrogram_height =
      spectrogram_panel ? std::round(0.5 * (shared - intensity_height)) : 0.0;
  const double bottom_height = upper_panels == 0 ? below_waveform
                                                 : shared - intensity_height - spectrogram_height;
  const double pitch_height =
      spectrogram_panel ? std::min(bottom_height, spectrogram_height) : bottom_height;
  const int pitch_max_ticks = std::clamp(static_cast<int>(pitch_height / (1.6 * f)), 3, 10);
  pitch_ticks_ = choose_pitch_ticks(settings.min_pitch_hz, settings.max_pitch_hz, settings.scale,
                                    pitch_max_ticks);
  pitch_tick_decimals_ = tick_decimals(pitch_ticks_);
  set_figure_font(cr.get(), f);
  double label_width = 0;
  for (double tick : pitch_ticks_) {
    label_width = std::max(label_width, figure_text_width(cr.get(), pitch_tick_label(tick)));
  }
  // A fitted axis gets its labels at the end: room for any of four digits.
  if (settings.fit_pitch) label_width = std::max(label_width, figure_text_width(cr.get(), "0000"));
  // The contour over the spectrogram has its labels at the right; the
  // spectrogram's frequencies and the intensity's decibels at the left.
  double right_room = 0;
  if (settings.spectrogram) {
    right_room = label_width + (tick_length + tick_gap + 0.6 + margin_outer + 1.0) * f;
    if (!pitch_panel_) label_width = 0;
    const double frequency_height = spectrogram_panel ? spectrogram_height : bottom_height;
    frequency_ticks_ = choose_ticks(0, settings.spectrogram_max_hz,
                                    std::clamp(static_cast<int>(frequency_height / (1.6 * f)), 2, 6));
    const int decimals = tick_decimals(frequency_ticks_);
    for (double tick : frequency_ticks_) {
      label_width = std::max(label_width, figure_text_width(cr.get(), format_tick(tick, decimals)));
    }
  }
  if (settings.intensity) {
    intensity_max_ticks_ = std::clamp(static_cast<int>(intensity_height / (1.2 * f)) + 1, 2, 7);
    set_intensity_top_db(0);
    label_width = std::max(label_width, figure_text_width(cr.get(), "-100"));
  }
  set_figure_font(cr.get(), small_text * f);
  label_width = std::max(label_width, figure_text_width(cr.get(), unvoiced_label));
  for (const FigureTier& each : settings.tiers) {
    tier_labels_.push_back(fitted_text(cr.get(), printable_utf8(each.name), tier_label_room * f));
    label_width = std::max(label_width, figure_text_width(cr.get(), tier_labels_.back()));
  }
  plot_left_ = std::round(f * (margin_outer + 1.0 + 0.6 + tick_gap + tick_length) + label_width);

  // The time ticks: at most one per 5.5 font sizes, so that labels never meet.
  set_figure_font(cr.get(), f);
  double right_margin = std::max(1.2 * f, right_room);
  for (int pass = 0; pass < 2; ++pass) {
    const double plot_width = std::max(width - plot_left_ - right_margin, 16.0);
    const int time_max_ticks = std::clamp(static_cast<int>(plot_width / (5.5 * f)), 2, 10);
    time_ticks_ = choose_ticks(from_s_, to_s_, time_max_ticks);
    time_tick_decimals_ = tick_decimals(time_ticks_);
    double widest = 0;
    for (double tick : time_ticks_) {
      const std::string label = format_tick(tick, time_tick_decimals_);
      widest = std::max(widest, figure_text_width(cr.get(), label));
    }
    right_margin = std::max(right_margin, widest / 2 + 0.4 * f);
  }
  column_count_ = std::max(static_cast<int>(std::floor(width - plot_left_ - right_margin)), 16);

  const double columns = static_cast<double>(column_count_);
  waveform_area_ = {plot_left_, std::round(top), columns, waveform_height};
  double pitch_top = waveform_area_.bottom() + std::round(gap);
  if (settings.intensity) {
    intensity_area_ = {plot_left_, pitch_top, columns, intensity_height};
    pitch_top = intensity_area_.bottom() + std::round(gap);
  }
  if (spectrogram_panel) {
    spectrogram_area_ = {plot_left_, pitch_top, columns, spectrogram_height};
    pitch_top = spectrogram_area_.bottom() + std::round(gap);
  }
  pitch_area_ = {plot_left_, pitch_top, columns, std::round(pitch_bottom - pitch_top)};
  if (settings.spectrogram && !spectrogram_panel) spectrogram_area_ = pitch_area_;
  unvoiced_strip_ = {plot_left_, std::round(strip_bottom - strip_height),
                     static_cast<double>(column_count_), std::round(strip_height)};

  // Under the time labels (their baseline 0.73 font sizes below the ticks'
  // gap), the tier's band; the axis title below both.
  const double time_baseline = time_axis_y_ + (tick_length + tick_gap) * f + 0.73 * f;
  for (size_t i = 0; i < tier_count; ++i) {
    tier_bands_.push_back({plot_left_, std::round(time_baseline + 0.3 * f + static_cast<double>(i) * tier_band_height * f),
                           columns, std::round(tier_band_height * f)});
  }
  cairo_font_extents_t font;
  set_figure_font(cr.get(), f);
  cairo_font_extents(cr.get(), &font);
  time_title_baseline_ = time_baseline + 0.45 * f + font.ascent + band_room;

  // Labels that would crowd the strip's label or the label below them.
  pitch_label_shown_.assign(pitch_ticks_.size(), true);
  if (settings.separate_labels) {
    // Each label spans a digit's height about its tick; going up from the
    // strip's label, one that comes within a quarter of the font size of
    // the last one kept is left out.
    const double digit = 0.73 * f;
    double last_top = unvoiced_y() - 0.73 * small_text * f / 2;
    for (size_t i = 0; i < pitch_ticks_.size(); ++i) {
      const double middle = y_of_pitch(pitch_ticks_[i]);
      if (middle + digit / 2 > last_top - 0.25 * f) {
        pitch_label_shown_[i] = false;
      } else {
        last_top = middle - digit / 2;
      }
    }
  }
  if (settings.labelled_ticks_only) {
    std::vector<double> kept;
    for (size_t i = 0; i < pitch_ticks_.size(); ++i) {
      if (pitch_label_shown_[i]) kept.push_back(pitch_ticks_[i]);
    }
    pitch_ticks_ = std::move(kept);
    pitch_label_shown_.assign(pitch_ticks_.size(), true);
  }
}

void FigureLayout::set_intensity_top_db(double top_db) {
  intensity_top_db_ = top_db;
  // Every 10, 20, 30 or 60 dB from the top down to the bottom, the finest
  // step that the panel's height holds.
  intensity_ticks_.clear();
  for (int step : {10, 20, 30, 60}) {
    if (intensity_span_db / step + 1 > intensity_max_ticks_ && step != 60) continue;
    for (double db = top_db - intensity_span_db; db <= top_db + 1e-9; db += step) intensity_ticks_.push_back(db);
    break;
  }
}

double FigureLayout::y_of_intensity(double db) const {
  const double fraction = (db - (intensity_top_db_ - intensity_span_db)) / intensity_span_db;
  return intensity_area_.bottom() - fraction * intensity_area_.height;
}

double FigureLayout::y_of_frequency(double hz) const {
  return spectrogram_area_.bottom() - hz / settings_.spectrogram_max_hz * spectrogram_area_.height;
}

std::string FigureLayout::pitch_tick_label(double tick) const {
  if (settings_.scale == PitchScale::semitone_labels) {
    return format_tick(std::round(semitones_of(tick)), 0);
  }
  return format_tick(tick, pitch_tick_decimals_);
}

std::string FigureLayout::pitch_axis_title() const {
  if (settings_.scale == PitchScale::semitone_labels) {
    return "Pitch (st re " + format_tick(semitone_reference_hz, 0) + " Hz)";
  }
  return pitch_label;
}

std::optional<FigureLayout> FigureLayout::with_pitch_range(int low_hz, int high_hz) const {
  FigureSettings settings = settings_;
  settings.min_pitch_hz = low_hz;
  settings.max_pitch_hz = high_hz;
  if (!figure_settings_problem(settings).empty()) return std::nullopt;
  FigureLayout layout(settings);
  if (layout.plot_left_ != plot_left_ || layout.column_count_ != column_count_) return std::nullopt;
  return layout;
}

std::pair<int, int> fitted_pitch_range(int low_hz, int high_hz) {
  const int span = high_hz - low_hz;
  const int step = span < 100 ? 10 : span < 200 ? 20 : span < 500 ? 50 : 100;
  int low = low_hz / step * step;
  int high = (high_hz + step - 1) / step * step;
  if (low <= 0) low = std::max(1, std::min(low_hz, step / 2));
  if (high <= low) high = low + step;
  return {low, high};
}

double FigureLayout::x_of_time(double seconds) const {
  return plot_left_ + (seconds - from_s_) / (to_s_ - from_s_) * column_count_;
}

double FigureLayout::y_of_pitch(double hz) const { return y_of_pitch_in(pitch_area_, hz); }

double FigureLayout::y_of_pitch_in(const FigureRect& area, double hz) const {
  const double low = settings_.min_pitch_hz;
  const double high = settings_.max_pitch_hz;
  double fraction = 0;
  if (settings_.scale != PitchScale::hertz) {
    fraction = std::log(std::max(hz, 1e-3) / low) / std::log(high / low);
  } else {
    fraction = (hz - low) / (high - low);
  }
  return area.bottom() - fraction * area.height;
}

double FigureLayout::y_of_sample(double sample) const {
  const double middle = waveform_area_.top + waveform_area_.height / 2;
  if (settings_.peak_amplitude <= 0) return middle;
  return middle - sample / settings_.peak_amplitude * (waveform_area_.height / 2);
}

int FigureLayout::column_of_time(double seconds) const {
  if (!(seconds >= from_s_ && seconds <= to_s_)) return -1;
  const double position = std::floor((seconds - from_s_) / (to_s_ - from_s_) * column_count_);
  return std::clamp(static_cast<int>(position), 0, column_count_ - 1);
}

}  // namespace vocalyse
