#include "display/figure_paint.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "display/figure_style.h"
#include "display/figure_text.h"
#include "display/figure_ticks.h"

namespace vocalyse {

using namespace figure_style;

namespace {

using Columns = std::vector<FigureColumn>;

void set_colour(cairo_t* cr, const FigureColour& colour) {
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

void show_text_at(cairo_t* cr, const std::string& text, double x, double y, double align) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

void draw_waveform(cairo_t* cr, const FigureLayout& layout, const Columns& columns) {
  const double s = layout.scale();
  const FigureRect& area = layout.waveform_area();
  std::vector<int> filled;
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    if (columns[static_cast<size_t>(c)].has_samples) filled.push_back(c);
  }
  if (filled.empty()) return;
  cairo_save(cr);
  cairo_rectangle(cr, area.left - 2 * s, area.top - 2 * s, area.width + 4 * s, area.height + 4 * s);
  cairo_clip(cr);
  // The envelope as one shape: along the highest samples, back along the
  // lowest; outlined thinly, so that a silent stretch is still a line.
  cairo_new_path(cr);
  for (int c : filled) {
    const auto& column = columns[static_cast<size_t>(c)];
    cairo_line_to(cr, layout.column_x(c), layout.y_of_sample(column.wave_max));
  }
  for (auto it = filled.rbegin(); it != filled.rend(); ++it) {
    const auto& column = columns[static_cast<size_t>(*it)];
    cairo_line_to(cr, layout.column_x(*it), layout.y_of_sample(column.wave_min));
  }
  cairo_close_path(cr);
  set_colour(cr, figure_waveform_colour);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1.0 * s);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void draw_unvoiced(cairo_t* cr, const FigureLayout& layout, const Columns& columns) {
  const double s = layout.scale();
  const FigureRect& strip = layout.unvoiced_strip();
  const double mark_height = strip.height * 0.7;
  const double min_width = 1.5 * s;
  set_colour(cr, figure_unvoiced_colour);
  const int count = static_cast<int>(columns.size());
  for (int c = 0; c < count;) {
    if (!columns[static_cast<size_t>(c)].unvoiced) {
      ++c;
      continue;
    }
    int last = c;
    while (last + 1 < count && columns[static_cast<size_t>(last) + 1].unvoiced) ++last;
    double left = layout.column_x(c) - 0.5;
    double right = layout.column_x(last) + 0.5;
    if (right - left < min_width) {
      const double middle = (left + right) / 2;
      left = middle - min_width / 2;
      right = middle + min_width / 2;
    }
    cairo_rectangle(cr, left, layout.unvoiced_y() - mark_height / 2, right - left, mark_height);
    c = last + 1;
  }
  cairo_fill(cr);
}

void draw_contour(cairo_t* cr, const FigureLayout& layout, const Columns& columns,
                  double frame_step_s) {
  const double s = layout.scale();
  const double line = layout.contour_width();
  const FigureRect& area = layout.pitch_area();
  cairo_save(cr);
  cairo_rectangle(cr, area.left - 2 * line, area.top - 2 * line, area.width + 4 * line,
                  area.height + 4 * line);
  cairo_clip(cr);
  set_colour(cr, figure_contour_colour);

  // One path: a sub-path per run of joined voiced frames; a column that
  // holds several frames adds a vertical stroke over their range.
  cairo_new_path(cr);
  bool open = false;
  const double break_semitones = layout.settings().break_semitones;
  int32_t previous_pitch = 0;  // the last pitch of the previous voiced column
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const auto& column = columns[static_cast<size_t>(c)];
    if (!column.has_voiced) continue;
    const double x = layout.column_x(c);
    const bool near = break_semitones <= 0 || previous_pitch <= 0 ||
                      std::fabs(12.0 * std::log2(static_cast<double>(column.pitch_first) /
                                                 previous_pitch)) <= break_semitones;
    previous_pitch = column.pitch_last;
    if (open && column.first_joined && near) {
      cairo_line_to(cr, x, layout.y_of_pitch(column.pitch_first));
    } else {
      cairo_move_to(cr, x, layout.y_of_pitch(column.pitch_first));
      // A lone frame: a zero-length segment, drawn as a round dot.
      cairo_line_to(cr, x, layout.y_of_pitch(column.pitch_first));
    }
    if (column.pitch_min != column.pitch_max) {
      cairo_line_to(cr, x, layout.y_of_pitch(column.pitch_min));
      cairo_line_to(cr, x, layout.y_of_pitch(column.pitch_max));
      cairo_line_to(cr, x, layout.y_of_pitch(column.pitch_last));
    }
    open = true;
  }
  cairo_set_line_width(cr, line);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);

  // Frames far enough apart to be seen one by one are marked as points.
  const double frame_step_units =
      frame_step_s * layout.column_count() / (layout.to_s() - layout.from_s());
  if (frame_step_s > 0 && frame_step_units >= 4.0 * line) {
    const double radius = 0.5 * line + 1.2 * s;
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
      const auto& column = columns[static_cast<size_t>(c)];
      if (!column.has_voiced) continue;
      cairo_new_sub_path(cr);
      cairo_arc(cr, layout.column_x(c), layout.y_of_pitch(column.pitch_first), radius, 0, 2 * std::numbers::pi);
    }
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void draw_axes(cairo_t* cr, const FigureLayout& layout) {
  const double s = layout.scale();
  const double f = layout.font_size();
  const FigureRect& pitch = layout.pitch_area();
  const FigureRect& strip = layout.unvoiced_strip();
  const double axis_y = layout.time_axis_y();
  const double left = pitch.left;
  const double right = pitch.right();
  // Lines of width w at whole-unit positions sit on pixel rows when w is odd
  // in pixels; the half-unit shift keeps the 1-pixel axes sharp in a PNG.
  const double axis_width = std::max(1.0, std::round(s));
  const double crisp = std::fmod(axis_width, 2.0) == 1.0 ? 0.5 : 0.0;

  // The strip's band and label.
  set_colour(cr, strip_grey);
  cairo_rectangle(cr, strip.left, strip.top, strip.width, strip.height);
  cairo_fill(cr);

  // Grid lines at the pitch ticks.
  cairo_set_line_width(cr, axis_width);
  set_colour(cr, grid_grey);
  for (double tick : layout.pitch_ticks()) {
    const double y = std::round(layout.y_of_pitch(tick)) + crisp;
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, right, y);
  }
  cairo_stroke(cr);

  // The axes and their ticks.
  set_colour(cr, black);
  const double x_axis = left - crisp;
  cairo_move_to(cr, x_axis, pitch.top);
  cairo_line_to(cr, x_axis, axis_y + crisp);
  cairo_line_to(cr, right, axis_y + crisp);
  for (double tick : layout.pitch_ticks()) {
    const double y = std::round(layout.y_of_pitch(tick)) + crisp;
    cairo_move_to(cr, x_axis, y);
    cairo_line_to(cr, x_axis - tick_length * f, y);
  }
  for (double tick : layout.time_ticks()) {
    const double x = std::round(layout.x_of_time(tick)) + crisp;
    cairo_move_to(cr, x, axis_y + crisp);
    cairo_line_to(cr, x, axis_y + tick_length * f);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

  // Tick labels.
  set_figure_font(cr, f);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double digit_middle = 0.36 * f;  // half the height of a digit
  const double label_right = left - (tick_length + tick_gap) * f;
  for (size_t i = 0; i < layout.pitch_ticks().size(); ++i) {
    if (!layout.pitch_label_shown(i)) continue;
    const double tick = layout.pitch_ticks()[i];
    show_text_at(cr, layout.pitch_tick_label(tick), label_right,
                 layout.y_of_pitch(tick) + digit_middle, 1.0);
  }
  const double time_baseline = axis_y + (tick_length + tick_gap) * f + 0.73 * f;
  for (double tick : layout.time_ticks()) {
    show_text_at(cr, format_tick(tick, layout.time_tick_decimals()), layout.x_of_time(tick),
                 time_baseline, 0.5);
  }

  // Axis titles.
  show_text_at(cr, time_label, (left + right) / 2, layout.time_title_baseline(), 0.5);
  cairo_save(cr);
  cairo_translate(cr, margin_outer * f + font.ascent, pitch.top + pitch.height / 2);
  cairo_rotate(cr, -std::numbers::pi / 2);
  show_text_at(cr, layout.pitch_axis_title(), 0, 0, 0.5);
  cairo_restore(cr);

  set_figure_font(cr, small_text * f);
  set_colour(cr, text_grey);
  show_text_at(cr, unvoiced_label, label_right, layout.unvoiced_y() + 0.36 * small_text * f, 1.0);
}

// The tier: its band, a line at every boundary inside the stretch (also a
// faint one across the pitch area), each label centred in the part of its
// interval that is shown, cut to fit it; the tier's name beside the band.
void draw_tier(cairo_t* cr, const FigureLayout& layout) {
  const FigureRect& band = layout.tier_band();
  if (band.height <= 0) return;
  const double s = layout.scale();
  const double f = layout.font_size();
  const FigureRect& pitch = layout.pitch_area();
  const double line = std::max(1.0, std::round(s));
  const double crisp = std::fmod(line, 2.0) == 1.0 ? 0.5 : 0.0;
  std::vector<double> boundaries;
  for (const FigureInterval& interval : layout.settings().intervals) {
    for (double t : {interval.start_s, interval.end_s}) {
      if (t > layout.from_s() && t < layout.to_s()) boundaries.push_back(std::round(layout.x_of_time(t)) + crisp);
    }
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

  cairo_set_line_width(cr, line);
  set_colour(cr, grid_grey);
  for (double x : boundaries) {
    cairo_move_to(cr, x, pitch.top);
    cairo_line_to(cr, x, pitch.bottom());
  }
  cairo_stroke(cr);
  set_colour(cr, text_grey);
  cairo_rectangle(cr, band.left + crisp, band.top + crisp, band.width - 2 * crisp, band.height - 2 * crisp);
  for (double x : boundaries) {
    cairo_move_to(cr, x, band.top);
    cairo_line_to(cr, x, band.bottom());
  }
  cairo_stroke(cr);

  set_figure_font(cr, f);
  set_colour(cr, black);
  const double baseline = band.top + band.height / 2 + 0.36 * f;
  for (const FigureInterval& interval : layout.settings().intervals) {
    // A tier may hold a great many labels: a signal ends the figure here.
    check_interrupt();
    if (interval.label.empty()) continue;
    const double left = layout.x_of_time(std::max(interval.start_s, layout.from_s()));
    const double right = layout.x_of_time(std::min(interval.end_s, layout.to_s()));
    const double room = right - left - 0.3 * f;
    if (room <= 0) continue;
    const std::string text = fitted_text(cr, interval.label, room);
    if (figure_text_width(cr, text) > room) continue;
    show_text_at(cr, text, (left + right) / 2, baseline, 0.5);
  }
  set_figure_font(cr, small_text * f);
  set_colour(cr, text_grey);
  show_text_at(cr, layout.tier_label(), pitch.left - (tick_length + tick_gap) * f,
               band.top + band.height / 2 + 0.36 * small_text * f, 1.0);
}

void draw_title(cairo_t* cr, const FigureLayout& layout) {
  const std::string& title = layout.settings().title;
  if (title.empty()) return;
  const double f = layout.font_size();
  set_figure_font(cr, f);
  set_colour(cr, black);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double room = layout.settings().width - layout.pitch_area().left - margin_outer * f;
  show_text_at(cr, fitted_text(cr, title, room), layout.pitch_area().left, margin_outer * f + font.ascent,
               0.0);
}

}  // namespace

void paint_figure(cairo_t* cr, const FigureColumns& figure) {
  const FigureLayout& layout = figure.layout();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw_axes(cr, layout);
  draw_tier(cr, layout);
  check_interrupt();
  draw_waveform(cr, layout, figure.columns());
  draw_unvoiced(cr, layout, figure.columns());
  check_interrupt();
  draw_contour(cr, layout, figure.columns(), figure.frame_step_s());
  draw_title(cr, layout);
  check_interrupt();
}

}  // namespace vocalyse
