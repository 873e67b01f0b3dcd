/*
 * Paints a whole figure through cairo from back to front: paint_figure lays a white ground and
 * then runs one helper per layer, so that a later layer covers an earlier one. The helpers get
 * their positions from FigureLayout and their data from the columns and tiers, and several append
 * what they drew to an optional FigureRecord. The cairo context is the state they share: colour,
 * font, line width and line cap carry over from one helper to the next unless saved and restored,
 * so a new helper has to set what it needs. check_interrupt runs between layers and in the label
 * loops of the tiers, where the work can grow long.
 */
#include "display/figure_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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

// The baseline sits at y, and align says which part of the text stands at x: 0 its start, 0.5 its
// middle, 1 its end. With an advance of 40, x = 100 and align = 1 the text starts at 60. It is
// measured in the font set at the time of the call, so the caller sets font and colour first.
void show_text_at(cairo_t* cr, const std::string& text, double x, double y, double align) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

void draw_waveform(cairo_t* cr, const FigureLayout& layout, const Columns& columns,
                   FigureRecord* record) {
  const double s = layout.scale();
  const FigureRect& area = layout.waveform_area();
  // The indices of the columns to draw, kept so that the envelope can be walked forwards and then
  // backwards over the same columns.
  std::vector<int> filled;
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    if (columns[static_cast<size_t>(c)].has_samples) filled.push_back(c);
  }
  // Recorded before the early return, so that a waveform without samples still appears as a panel,
  // with 0 marked columns.
  if (record != nullptr) record->panels.push_back({"waveform", area, static_cast<int>(filled.size())});
  if (filled.empty()) return;
  cairo_save(cr);
  // The clip reaches 2 * s beyond the area because the outline, 1.0 * s wide, lies half outside
  // the shape; a sample at full height would otherwise lose part of its line.
  cairo_rectangle(cr, area.left - 2 * s, area.top - 2 * s, area.width + 4 * s, area.height + 4 * s);
  cairo_clip(cr);
  // The envelope as one shape: along the highest samples, back along the
  // lowest; outlined thinly, so that a silent stretch is still a line.
  cairo_new_path(cr);
  // On an empty path cairo treats the first line_to as a move_to, so no separate start is needed.
  // Columns without samples are bridged by a straight edge.
  for (int c : filled) {
    const auto& column = columns[static_cast<size_t>(c)];
    cairo_line_to(cr, layout.column_x(c), layout.y_of_sample(column.wave_max));
  }
  // The lowest samples are walked from right to left, so that the outline goes round the shape
  // without crossing over from one end to the other.
  for (auto it = filled.rbegin(); it != filled.rend(); ++it) {
    const auto& column = columns[static_cast<size_t>(*it)];
    cairo_line_to(cr, layout.column_x(*it), layout.y_of_sample(column.wave_min));
  }
  cairo_close_path(cr);
  set_colour(cr, figure_waveform_colour);
  // The path has to survive the fill, since the stroke below uses it again. A single filled column
  // encloses no area and shows by the stroke alone.
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1.0 * s);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Merges neighbouring unvoiced columns into one rectangle per run and fills the rectangles
// together at the end. Merging avoids faint seams between columns that touch, and lets the minimum
// width apply to a run instead of to each column.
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
    // last is inclusive: it stops at the final unvoiced column of the run, so a run of one column
    // has last == c.
    int last = c;
    while (last + 1 < count && columns[static_cast<size_t>(last) + 1].unvoiced) ++last;
    // The mark extends half a unit to either side of the column positions, so a run of n columns
    // one unit apart is n units wide.
    double left = layout.column_x(c) - 0.5;
    double right = layout.column_x(last) + 0.5;
    // A very short run is widened about its own middle so that it stays visible. With s = 2, a
    // lone column at x = 100 spans 99.5 to 100.5, less than the minimum of 3, and becomes 98.5 to
    // 101.5.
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

// The contour in area on the pitch axis' scale; over the spectrogram with a
// white edge (halo), so that it stands out of the grey.
void draw_contour(cairo_t* cr, const FigureLayout& layout, const Columns& columns,
                  double frame_step_s, const FigureRect& area, bool halo) {
  const double s = layout.scale();
  const double line = layout.contour_width();
  // Pitch is mapped into the area passed in, which lets the same code draw the contour in the
  // pitch panel and over the spectrogram.
  const auto y_of_pitch = [&](double hz) { return layout.y_of_pitch_in(area, hz); };
  cairo_save(cr);
  // Over the spectrogram the clip is the exact area, so the white edge cannot spill into
  // neighbouring panels. In the pitch panel a margin of two line widths keeps a contour near the
  // edge at its full thickness.
  if (halo) {
    cairo_rectangle(cr, area.left, area.top, area.width, area.height);
  } else {
    cairo_rectangle(cr, area.left - 2 * line, area.top - 2 * line, area.width + 4 * line,
                    area.height + 4 * line);
  }
  cairo_clip(cr);
  set_colour(cr, figure_contour_colour);

  // One path: a sub-path per run of joined voiced frames; a column that
  // holds several frames adds a vertical stroke over their range.
  cairo_new_path(cr);
  // Becomes true at the first voiced column and stays so. Unvoiced columns are skipped without
  // clearing it, so whether the line crosses a gap depends on first_joined and near alone.
  bool open = false;
  const double break_semitones = layout.settings().break_semitones;
  int32_t previous_pitch = 0;  // the last pitch of the previous voiced column
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const auto& column = columns[static_cast<size_t>(c)];
    if (!column.has_voiced) continue;
    const double x = layout.column_x(c);
    // A jump larger than break_semitones starts a new sub-path. From 200 to 300 Hz is 12 *
    // log2(1.5), about 7.02 semitones, which breaks the line at a limit of 6 but not at 8. A limit
    // of 0 or less turns the test off, and the check on previous_pitch keeps the first voiced
    // column from dividing by zero.
    const bool near = break_semitones <= 0 || previous_pitch <= 0 ||
                      std::fabs(12.0 * std::log2(static_cast<double>(column.pitch_first) /
                                                 previous_pitch)) <= break_semitones;
    // Updated only after near has been worked out, since near compares this column's first pitch
    // with the last pitch of the voiced column before it.
    previous_pitch = column.pitch_last;
    if (open && column.first_joined && near) {
      cairo_line_to(cr, x, y_of_pitch(column.pitch_first));
    } else {
      cairo_move_to(cr, x, y_of_pitch(column.pitch_first));
      // A lone frame: a zero-length segment, drawn as a round dot.
      cairo_line_to(cr, x, y_of_pitch(column.pitch_first));
    }
    // The stroke ends at pitch_last, so that the next column joins from the latest frame and not
    // from an extreme. With first 200, min 190, max 210 and last 205 the path runs 200, 190, 210,
    // 205.
    if (column.pitch_min != column.pitch_max) {
      cairo_line_to(cr, x, y_of_pitch(column.pitch_min));
      cairo_line_to(cr, x, y_of_pitch(column.pitch_max));
      cairo_line_to(cr, x, y_of_pitch(column.pitch_last));
    }
    open = true;
  }
  // Round caps are what make the zero-length segments of lone frames visible; with butt caps cairo
  // draws nothing for them.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (halo) {
    // The wider white stroke goes first and shows by s on either side of the line. The path is
    // preserved so that the coloured stroke follows exactly the same course.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, line + 2.0 * s);
    cairo_stroke_preserve(cr);
    set_colour(cr, figure_contour_colour);
  }
  cairo_set_line_width(cr, line);
  cairo_stroke(cr);

  // Frames far enough apart to be seen one by one are marked as points.
  const double frame_step_units =
      frame_step_s * layout.column_count() / (layout.to_s() - layout.from_s());
  if (frame_step_s > 0 && frame_step_units >= 4.0 * line) {
    const double radius = 0.5 * line + 1.2 * s;
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
      const auto& column = columns[static_cast<size_t>(c)];
      if (!column.has_voiced) continue;
      // Without a new sub-path cairo would draw a line from the end of the previous circle to the
      // start of this one, and the fill would take it in.
      cairo_new_sub_path(cr);
      cairo_arc(cr, layout.column_x(c), y_of_pitch(column.pitch_first), radius, 0, 2 * std::numbers::pi);
    }
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void draw_axes(cairo_t* cr, const FigureLayout& layout, FigureRecord* record) {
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
  // With s = 1 the width is 1 and a line at 100.5 covers exactly the pixel row from 100 to 101.
  // With s = 2 the width is 2 and a line at 100 covers 99 to 101, so no shift is needed.
  const double crisp = std::fmod(axis_width, 2.0) == 1.0 ? 0.5 : 0.0;

  // The strip's band and label.
  set_colour(cr, strip_grey);
  cairo_rectangle(cr, strip.left, strip.top, strip.width, strip.height);
  cairo_fill(cr);

  // Grid lines at the pitch ticks (not over a spectrogram).
  cairo_set_line_width(cr, axis_width);
  set_colour(cr, grid_grey);
  // Stands in for the pitch ticks when there is no pitch panel: the grid, tick and label loops
  // below then do nothing, while the axis lines and the time axis are still drawn.
  const std::vector<double> no_ticks;
  const std::vector<double>& pitch_ticks = layout.pitch_panel() ? layout.pitch_ticks() : no_ticks;
  for (double tick : pitch_ticks) {
    // The position is rounded before the shift, in the same way as for the tick marks below, so
    // that a grid line and its tick meet on the same pixel row.
    const double y = std::round(layout.y_of_pitch(tick)) + crisp;
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, right, y);
  }
  cairo_stroke(cr);

  // The axes and their ticks.
  set_colour(cr, black);
  const double x_axis = left - crisp;
  // Both axes form one path, down the left side and then along the bottom, so that cairo joins
  // them at the corner without a notch.
  cairo_move_to(cr, x_axis, pitch.top);
  cairo_line_to(cr, x_axis, axis_y + crisp);
  cairo_line_to(cr, right, axis_y + crisp);
  for (double tick : pitch_ticks) {
    const double y = std::round(layout.y_of_pitch(tick)) + crisp;
    cairo_move_to(cr, x_axis, y);
    cairo_line_to(cr, x_axis - tick_length * f, y);
  }
  for (double tick : layout.time_ticks()) {
    const double x = std::round(layout.x_of_time(tick)) + crisp;
    cairo_move_to(cr, x, axis_y + crisp);
    cairo_line_to(cr, x, axis_y + tick_length * f);
  }
  // Square caps lengthen the line ends by half a line width. The cap is put back to butt
  // afterwards because no save and restore surrounds it, and it would otherwise carry over to the
  // lines drawn later.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);

  // Tick labels.
  set_figure_font(cr, f);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double digit_middle = 0.36 * f;  // half the height of a digit
  const double label_right = left - (tick_length + tick_gap) * f;
  FigureAxisRecord pitch_axis{"pitch", "left", layout.pitch_axis_title(), {}};
  for (size_t i = 0; i < pitch_ticks.size(); ++i) {
    const double tick = pitch_ticks[i];
    const bool shown = layout.pitch_label_shown(i);
    // Every pitch tick is recorded, at the rounded position where its mark was drawn. One whose
    // label is hidden gets an empty string, as its mark is in the figure all the same.
    pitch_axis.ticks.push_back({tick, std::round(layout.y_of_pitch(tick)) + crisp,
                                shown ? layout.pitch_tick_label(tick) : std::string()});
    if (!shown) continue;
    show_text_at(cr, layout.pitch_tick_label(tick), label_right,
                 layout.y_of_pitch(tick) + digit_middle, 1.0);
  }
  // The last term is about the height of a digit (twice digit_middle), so the tops of the digits,
  // and not their baseline, stand the tick gap below the tick.
  const double time_baseline = axis_y + (tick_length + tick_gap) * f + 0.73 * f;
  FigureAxisRecord time_axis{"time", "bottom", time_label, {}};
  for (double tick : layout.time_ticks()) {
    const std::string label = format_tick(tick, layout.time_tick_decimals());
    time_axis.ticks.push_back({tick, std::round(layout.x_of_time(tick)) + crisp, label});
    show_text_at(cr, label, layout.x_of_time(tick), time_baseline, 0.5);
  }

  // Axis titles.
  show_text_at(cr, time_label, (left + right) / 2, layout.time_title_baseline(), 0.5);
  if (layout.pitch_panel()) {
    cairo_save(cr);
    // The origin moves to the middle of the panel's height before the quarter turn, so that the
    // title can be centred at 0, 0. The ascent is added because after the turn the tops of the
    // letters point to the left edge.
    cairo_translate(cr, margin_outer * f + font.ascent, pitch.top + pitch.height / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    show_text_at(cr, layout.pitch_axis_title(), 0, 0, 0.5);
    cairo_restore(cr);
  }
  if (record != nullptr) {
    // The pitch axis is recorded only when its panel exists; the time axis is always there. Both
    // are moved from, so neither may be used after this.
    if (layout.pitch_panel()) record->axes.push_back(std::move(pitch_axis));
    record->axes.push_back(std::move(time_axis));
  }

  set_figure_font(cr, small_text * f);
  set_colour(cr, text_grey);
  show_text_at(cr, unvoiced_label, label_right, layout.unvoiced_y() + 0.36 * small_text * f, 1.0);
}

// A tier of intervals in its band: a line at every boundary inside the
// stretch (for the first tier drawn also a faint one across the pitch area),
// each label centred in the part of its interval that is shown, cut to fit
// it.
void draw_interval_tier(cairo_t* cr, const FigureLayout& layout, const FigureTier& tier,
                        const FigureRect& band, bool across, FigureTierRecord& record) {
  const double s = layout.scale();
  const double f = layout.font_size();
  const FigureRect& pitch = layout.pitch_area();
  const double line = std::max(1.0, std::round(s));
  const double crisp = std::fmod(line, 2.0) == 1.0 ? 0.5 : 0.0;
  std::vector<double> boundaries;
  for (const FigureInterval& interval : tier.intervals) {
    for (double t : {interval.start_s, interval.end_s}) {
      // Boundaries exactly on the ends of the stretch are left out, as the band's frame already
      // has a line there.
      if (t > layout.from_s() && t < layout.to_s()) boundaries.push_back(std::round(layout.x_of_time(t)) + crisp);
    }
  }
  std::sort(boundaries.begin(), boundaries.end());
  // Duplicates are removed after rounding, so the shared end and start of two adjoining intervals
  // become one line. Two different boundaries that fall on the same pixel, such as 100.3 and
  // 100.4, merge as well, and marks counts the lines really drawn.
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  record.marks = static_cast<int>(boundaries.size());

  cairo_set_line_width(cr, line);
  if (across) {
    set_colour(cr, grid_grey);
    for (double x : boundaries) {
      cairo_move_to(cr, x, pitch.top);
      cairo_line_to(cr, x, pitch.bottom());
    }
    cairo_stroke(cr);
  }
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
  for (const FigureInterval& interval : tier.intervals) {
    // A tier may hold a great many labels: a signal ends the figure here.
    check_interrupt();
    if (interval.label.empty()) continue;
    // Clamping to the stretch centres a label in the visible part of its interval. For an interval
    // wholly outside, right comes out left of left, so room is negative and the label is skipped.
    const double left = layout.x_of_time(std::max(interval.start_s, layout.from_s()));
    const double right = layout.x_of_time(std::min(interval.end_s, layout.to_s()));
    const double room = right - left - 0.3 * f;
    if (room <= 0) continue;
    const std::string text = fitted_text(cr, interval.label, room);
    // The fitted text can still be wider than the room when very little is left. It is then
    // dropped, neither drawn nor recorded, so that it does not run into the next interval.
    if (figure_text_width(cr, text) > room) continue;
    show_text_at(cr, text, (left + right) / 2, baseline, 0.5);
    record.labels.emplace_back((left + right) / 2, text);
  }
}

// A tier of points in its band: a tick down from the band's top and one up
// from its bottom at every point inside the stretch, its label centred
// between them, cut to the room its neighbours leave it.
void draw_point_tier(cairo_t* cr, const FigureLayout& layout, const FigureTier& tier,
                     const FigureRect& band, FigureTierRecord& record) {
  const double s = layout.scale();
  const double f = layout.font_size();
  const double line = std::max(1.0, std::round(s));
  const double crisp = std::fmod(line, 2.0) == 1.0 ? 0.5 : 0.0;
  // The labels are held by pointer into tier.points, which must stay unchanged while this list is
  // in use.
  std::vector<std::pair<double, const std::string*>> shown;  // x, label
  for (const FigurePoint& point : tier.points) {
    // Points exactly on either end of the stretch are kept, unlike the boundaries of an interval
    // tier, since the frame does not stand for a point.
    if (point.time_s < layout.from_s() || point.time_s > layout.to_s()) continue;
    shown.emplace_back(layout.x_of_time(point.time_s), &point.label);
  }
  // The room of a label is worked out from the entries beside it, so they have to be in order of
  // x. The stable sort keeps points at the same x in the order of the tier.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  record.marks = static_cast<int>(shown.size());

  cairo_set_line_width(cr, line);
  set_colour(cr, text_grey);
  cairo_rectangle(cr, band.left + crisp, band.top + crisp, band.width - 2 * crisp, band.height - 2 * crisp);
  const double tick = 0.16 * band.height;
  for (const auto& [x, label] : shown) {
    const double at = std::round(x) + crisp;
    cairo_move_to(cr, at, band.top);
    cairo_line_to(cr, at, band.top + tick);
    cairo_move_to(cr, at, band.bottom() - tick);
    cairo_line_to(cr, at, band.bottom());
  }
  cairo_stroke(cr);

  set_figure_font(cr, f);
  set_colour(cr, black);
  const double baseline = band.top + band.height / 2 + 0.36 * f;
  for (size_t i = 0; i < shown.size(); ++i) {
    check_interrupt();
    const auto& [x, label] = shown[i];
    if (label->empty()) continue;
    // Half the room to each neighbour, and no further than the band's ends.
    double half = std::min(x - band.left, band.right() - x);
    // Measuring to the midpoint keeps two neighbouring labels from overlapping. For points at 100,
    // 130 and 200 the middle one has half = min(15, 35) = 15, and with f = 10 a room of 30 - 3 =
    // 27. Points without a label still limit their neighbours, and two points at the same x leave
    // no room for either label.
    if (i > 0) half = std::min(half, (x - shown[i - 1].first) / 2);
    if (i + 1 < shown.size()) half = std::min(half, (shown[i + 1].first - x) / 2);
    const double room = 2 * half - 0.3 * f;
    if (room <= 0) continue;
    const std::string text = fitted_text(cr, *label, room);
    if (figure_text_width(cr, text) > room) continue;
    show_text_at(cr, text, x, baseline, 0.5);
    record.labels.emplace_back(x, text);
  }
}

// Every tier in its band, from the top down, its name beside the band.
void draw_tiers(cairo_t* cr, const FigureLayout& layout, FigureRecord* record) {
  const double f = layout.font_size();
  const std::vector<FigureTier>& tiers = layout.settings().tiers;
  bool across = true;  // the first interval tier's boundaries cross the pitch area
  // Stops at the shorter of the two lists, so a tier without a band is not drawn.
  for (size_t i = 0; i < tiers.size() && i < layout.tier_bands().size(); ++i) {
    const FigureRect& band = layout.tier_bands()[i];
    // Built even when no record is wanted, because the tier painters write their marks and labels
    // into it by reference; it is then simply discarded.
    FigureTierRecord drawn{layout.tier_labels()[i], tiers[i].point_tier, band, 0, {}};
    if (tiers[i].point_tier) {
      draw_point_tier(cr, layout, tiers[i], band, drawn);
    } else {
      draw_interval_tier(cr, layout, tiers[i], band, across, drawn);
      across = false;
    }
    // Set anew for each tier, as the tier painters leave the full-size font and black behind.
    set_figure_font(cr, small_text * f);
    set_colour(cr, text_grey);
    show_text_at(cr, layout.tier_labels()[i], layout.pitch_area().left - (tick_length + tick_gap) * f,
                 band.top + band.height / 2 + 0.36 * small_text * f, 1.0);
    if (record != nullptr) record->tiers.push_back(std::move(drawn));
  }
}

// A rotated axis title centred on area, at x (its baseline's distance from
// the figure's edge), cut to the area's height.
// A title too long for the area is drawn in the small text, or else its
// short form.
void draw_rotated_title(cairo_t* cr, const FigureLayout& layout, const std::string& title,
                        const std::string& short_title, const FigureRect& area, double x,
                        double angle) {
  const double f = layout.font_size();
  cairo_save(cr);
  cairo_translate(cr, x, area.top + area.height / 2);
  cairo_rotate(cr, angle);
  set_figure_font(cr, f);
  std::string text = title;
  // The text is turned by a quarter, so its width runs along the area's height. The order is full
  // size, then small text, then the short title back at full size, cut if it still does not fit.
  // The colour is the caller's.
  if (figure_text_width(cr, text) > area.height) {
    set_figure_font(cr, small_text * f);
    if (figure_text_width(cr, text) > area.height) {
      set_figure_font(cr, f);
      text = fitted_text(cr, short_title, area.height);
    }
  }
  show_text_at(cr, text, 0, 0, 0.5);
  cairo_restore(cr);
  // The restore brings back whatever font the caller had; this leaves the full-size one in every
  // case.
  set_figure_font(cr, f);
}

// A panel's axis line and ticks at its left (side -1) or right (side 1)
// edge, with their labels outside; what is drawn goes to axis. Without
// label_bottom a tick at the panel's bottom edge is not labelled (its label
// would crowd the top one of the panel below).
template <typename PositionOf>
void draw_side_axis(cairo_t* cr, const FigureLayout& layout, const FigureRect& area, int side,
                    const std::vector<double>& ticks, std::vector<std::string> labels,
                    PositionOf position_of, bool axis_line, bool label_bottom, FigureAxisRecord& axis) {
  const double s = layout.scale();
  const double f = layout.font_size();
  const double axis_width = std::max(1.0, std::round(s));
  const double crisp = std::fmod(axis_width, 2.0) == 1.0 ? 0.5 : 0.0;
  // side is used as a sign throughout: it puts the line just outside the panel and sends ticks and
  // labels away from it, to the left for -1 and to the right for 1.
  const double x_axis = side < 0 ? area.left - crisp : area.right() + crisp;
  cairo_set_line_width(cr, axis_width);
  set_colour(cr, black);
  if (axis_line) {
    cairo_move_to(cr, x_axis, area.top);
    cairo_line_to(cr, x_axis, area.bottom());
  }
  for (double tick : ticks) {
    const double y = std::round(position_of(tick)) + crisp;
    cairo_move_to(cr, x_axis, y);
    cairo_line_to(cr, x_axis + side * tick_length * f, y);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  set_figure_font(cr, f);
  const double label_x = x_axis + side * (tick_length + tick_gap) * f;
  for (size_t i = 0; i < ticks.size(); ++i) {
    const double y = position_of(ticks[i]);
    // With the bottom at 300 and f = 12, a tick below y = 294 loses its label but keeps its mark
    // and its entry in the record. labels is a copy, so clearing it leaves the caller's list
    // alone, and it must hold one entry per tick.
    if (!label_bottom && y > area.bottom() - 0.5 * f) labels[i].clear();
    axis.ticks.push_back({ticks[i], std::round(y) + crisp, labels[i]});
    if (labels[i].empty()) continue;
    show_text_at(cr, labels[i], label_x, y + 0.36 * f, side < 0 ? 1.0 : 0.0);
  }
}

// The spectrogram: a grey image of one column per plot column, its levels
// from black at the loudest of the figure to white range_db below it.
void draw_spectrogram(cairo_t* cr, const FigureColumns& figure, FigureRecord* record) {
  const FigureLayout& layout = figure.layout();
  const FigureRect& area = layout.spectrogram_area();
  const int rows = figure.spectrogram_rows();
  const std::vector<float>& levels = figure.spectrogram_levels();
  const int columns = layout.column_count();
  int filled = 0;
  // The levels must fill the grid of columns and rows exactly, or the indexing below would read
  // past them. Otherwise no image is drawn, and the panel is recorded with 0 marked columns.
  if (rows > 0 && figure.spectrogram_row_step_hz() > 0 && levels.size() == static_cast<size_t>(columns) * static_cast<size_t>(rows)) {
    // Stays at minus infinity when no level is finite, which the check below takes as nothing to
    // paint.
    float loudest = -std::numeric_limits<float>::infinity();
    for (float level : levels) {
      if (std::isfinite(level)) loudest = std::max(loudest, level);
    }
    SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, columns, rows));
    if (cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS && std::isfinite(loudest)) {
      // Cairo requires a flush before the pixels are written directly and mark_dirty afterwards;
      // without them it may work from stale contents.
      cairo_surface_flush(image.get());
      unsigned char* data = cairo_image_surface_get_data(image.get());
      const int stride = cairo_image_surface_get_stride(image.get());
      const double range = layout.settings().spectrogram_range_db;
      for (int c = 0; c < columns; ++c) {
        bool any = false;
        for (int r = 0; r < rows; ++r) {
          // Levels are stored column by column, with rows consecutive values for each.
          const float level = levels[static_cast<size_t>(c) * rows + r];
          double darkness = 0;
          if (std::isfinite(level)) {
            any = true;
            // With the loudest at -20 dB and a range of 50, a level of -45 gives (-45 + 70) / 50 =
            // 0.5 and a grey of 128. Levels of -70 and below are white, and so are those that are
            // not finite.
            darkness = std::clamp((level - (loudest - range)) / range, 0.0, 1.0);
          }
          const auto grey = static_cast<uint32_t>(std::lround(255.0 * (1.0 - darkness)));
          // Row 0 is 0 Hz, at the bottom of the image.
          auto* pixel = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(rows - 1 - r) * stride) + c;
          *pixel = (grey << 16) | (grey << 8) | grey;
        }
        // Counts a column once if it holds at least one finite level, even if that level is too
        // faint to show.
        filled += any;
      }
      cairo_surface_mark_dirty(image.get());
      cairo_save(cr);
      cairo_rectangle(cr, area.left, area.top, area.width, area.height);
      cairo_clip(cr);
      // The middle of image row i is the frequency of level row rows - 1 - i.
      const double row_height =
          figure.spectrogram_row_step_hz() / layout.settings().spectrogram_max_hz * area.height;
      // The image's top is placed so that the middle of its lowest row, 0 Hz, lies on the panel's
      // bottom edge; the clip cuts off the lower half of that row. With a row step of 20 Hz, a
      // maximum of 5000 Hz and a height of 250, each row is 1 unit high.
      cairo_translate(cr, area.left, area.bottom() - (rows - 0.5) * row_height);
      cairo_scale(cr, area.width / columns, row_height);
      cairo_set_source_surface(cr, image.get(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      // Repeats the border pixels outward, so that the bilinear filter does not blend the edges
      // with transparency. It also fills the part of the panel above the top row, if the rows end
      // below it.
      cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
      cairo_paint(cr);
      cairo_restore(cr);
    }
  }
  if (record != nullptr) record->panels.push_back({"spectrogram", area, filled});
}

// The axes of the panels over the pitch area (the intensity, the
// spectrogram) and the contour's own axis at the spectrogram's right.
void draw_panel_axes(cairo_t* cr, const FigureLayout& layout, FigureRecord* record) {
  const double f = layout.font_size();
  cairo_font_extents_t font;
  set_figure_font(cr, f);
  cairo_font_extents(cr, &font);
  const double left_title = margin_outer * f + font.ascent;
  // Takes the axes when no record is given, so that the code below can append without testing for
  // null each time.
  FigureRecord scratch;
  FigureRecord& out = record != nullptr ? *record : scratch;
  const FigureSettings& settings = layout.settings();
  if (settings.intensity) {
    const FigureRect& area = layout.intensity_area();
    std::vector<std::string> labels;
    for (double tick : layout.intensity_ticks()) labels.push_back(format_tick(tick, tick_decimals(layout.intensity_ticks())));
    FigureAxisRecord axis{"intensity", "left", intensity_label, {}};
    // The panel draws its own axis line, and the label of a tick at its bottom edge is left out.
    draw_side_axis(cr, layout, area, -1, layout.intensity_ticks(), labels,
                   [&](double db) { return layout.y_of_intensity(db); }, true, false, axis);
    set_colour(cr, black);
    draw_rotated_title(cr, layout, intensity_label, "dB", area, left_title, -std::numbers::pi / 2);
    out.axes.push_back(std::move(axis));
  }
  if (settings.spectrogram) {
    const FigureRect& area = layout.spectrogram_area();
    std::vector<std::string> labels;
    const int decimals = tick_decimals(layout.frequency_ticks());
    for (double tick : layout.frequency_ticks()) labels.push_back(format_tick(tick, decimals));
    FigureAxisRecord axis{"spectrogram", "left", frequency_label, {}};
    // The bottom panel's left line is the time axis' own.
    draw_side_axis(cr, layout, area, -1, layout.frequency_ticks(), labels,
                   [&](double hz) { return layout.y_of_frequency(hz); }, layout.pitch_panel(),
                   !layout.pitch_panel(), axis);
    set_colour(cr, black);
    draw_rotated_title(cr, layout, frequency_label, "Hz", area, left_title, -std::numbers::pi / 2);
    out.axes.push_back(std::move(axis));

    std::vector<std::string> pitch_labels;
    // Hidden labels go in as empty strings and are not skipped, since draw_side_axis pairs labels
    // with ticks by index.
    for (size_t i = 0; i < layout.pitch_ticks().size(); ++i) {
      pitch_labels.push_back(layout.pitch_label_shown(i) ? layout.pitch_tick_label(layout.pitch_ticks()[i])
                                                         : std::string());
    }
    FigureAxisRecord right{"spectrogram", "right", layout.pitch_axis_title(), {}};
    draw_side_axis(cr, layout, area, 1, layout.pitch_ticks(), pitch_labels,
                   [&](double hz) { return layout.y_of_pitch_in(area, hz); }, true, true, right);
    set_colour(cr, black);
    const double right_title = settings.width - margin_outer * f - font.descent;
    draw_rotated_title(cr, layout, layout.pitch_axis_title(),
                       settings.scale == PitchScale::semitone_labels ? "st" : "Hz", area, right_title,
                       std::numbers::pi / 2);
    out.axes.push_back(std::move(right));
  }
}

// The intensity curve, joined through every frame (columns between frames
// are passed over), clipped to its panel.
void draw_intensity(cairo_t* cr, const FigureLayout& layout,
                    const std::vector<FigureIntensityColumn>& columns, FigureRecord* record) {
  const FigureRect& area = layout.intensity_area();
  cairo_save(cr);
  cairo_rectangle(cr, area.left, area.top, area.width, area.height);
  cairo_clip(cr);
  cairo_new_path(cr);
  int marked = 0;
  bool open = false;
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const auto& column = columns[static_cast<size_t>(c)];
    if (!column.any) continue;
    ++marked;
    const double x = layout.column_x(c);
    if (open) {
      cairo_line_to(cr, x, layout.y_of_intensity(column.first));
    } else {
      cairo_move_to(cr, x, layout.y_of_intensity(column.first));
    }
    // As in the contour, a column with several frames shows their whole range as a vertical
    // stroke, and the line below then returns to the last value, from which the next column is
    // joined.
    if (column.min != column.max) {
      cairo_line_to(cr, x, layout.y_of_intensity(column.min));
      cairo_line_to(cr, x, layout.y_of_intensity(column.max));
    }
    cairo_line_to(cr, x, layout.y_of_intensity(column.last));
    open = true;
  }
  set_colour(cr, figure_intensity_colour);
  cairo_set_line_width(cr, 0.6 * layout.contour_width());
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
  if (record != nullptr) record->panels.push_back({"intensity", area, marked});
}

// The reference line across the contour's areas, labelled at its right end.
void draw_reference(cairo_t* cr, const FigureColumns& figure, FigureRecord* record) {
  const std::optional<double> hz = figure.reference_hz();
  // Without a reference value nothing is drawn, and the record's reference fields stay as they
  // were.
  if (!hz) return;
  const FigureLayout& layout = figure.layout();
  const FigureSettings& settings = layout.settings();
  const double s = layout.scale();
  const double f = layout.font_size();
  std::string label;
  // For other kinds of reference the label has no word in front and is just the value with its
  // unit.
  switch (settings.reference) {
    case FigureReference::median: label = "median "; break;
    case FigureReference::mean: label = "mean "; break;
    default: break;
  }
  if (settings.scale == PitchScale::semitone_labels) {
    label += format_tick(semitones_of(*hz), 1) + " st";
  } else {
    label += format_tick(*hz, 0) + " Hz";
  }
  std::vector<FigureRect> areas;
  if (layout.pitch_panel()) areas.push_back(layout.pitch_area());
  if (settings.spectrogram) areas.push_back(layout.spectrogram_area());
  const double dash[] = {6.0 * s, 4.0 * s};
  for (const FigureRect& area : areas) {
    const double y = layout.y_of_pitch_in(area, *hz);
    // A reference outside the pitch range of an area is skipped there, so that its line does not
    // run through another panel.
    if (y < area.top || y > area.bottom()) continue;
    cairo_save(cr);
    set_colour(cr, figure_reference_colour);
    cairo_set_line_width(cr, 1.5 * s);
    // The dash pattern is set between save and restore, or the lines drawn later would be dashed
    // too.
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, area.left, y);
    cairo_line_to(cr, area.right(), y);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The label on a white ground, so that the contour does not cross it.
    set_figure_font(cr, small_text * f);
    const double width = figure_text_width(cr, label);
    // The label ends 0.3 * f short of the area's right edge, with its baseline the same distance
    // above the line.
    const double x = area.right() - 0.3 * f - width;
    const double baseline = y - 0.3 * f;
    cairo_set_source_rgb(cr, 1, 1, 1);
    // The ground reaches 0.15 * f past the text on both sides, and from 0.75 of the small text
    // size above the baseline to 0.2 below it, which leaves room for descenders.
    cairo_rectangle(cr, x - 0.15 * f, baseline - 0.75 * small_text * f, width + 0.3 * f,
                    0.95 * small_text * f);
    cairo_fill(cr);
    set_colour(cr, figure_reference_colour);
    show_text_at(cr, label, x, baseline, 0.0);
  }
  if (record != nullptr) {
    record->reference_hz = hz;
    record->reference_label = label;
  }
}

void draw_title(cairo_t* cr, const FigureLayout& layout) {
  const std::string& title = layout.settings().title;
  if (title.empty()) return;
  const double f = layout.font_size();
  set_figure_font(cr, f);
  set_colour(cr, black);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  // The title starts at the left of the pitch area and may run to the right margin of the figure,
  // not just to the end of the plot; anything longer is cut by fitted_text.
  const double room = layout.settings().width - layout.pitch_area().left - margin_outer * f;
  show_text_at(cr, fitted_text(cr, title, room), layout.pitch_area().left, margin_outer * f + font.ascent,
               0.0);
}

}  // namespace

// The order of the calls is the stacking order, so moving one changes what covers what. Entries
// are appended to record without clearing it, so one record should serve one painting; when a
// figure is cut short by an interrupt, it holds only the layers reached so far.
void paint_figure(cairo_t* cr, const FigureColumns& figure, FigureRecord* record) {
  const FigureLayout& layout = figure.layout();
  const FigureSettings& settings = layout.settings();
  cairo_set_source_rgb(cr, 1, 1, 1);
  // Covers the whole surface, so it has to come before any other drawing.
  cairo_paint(cr);
  // Comes before the axes, because the image fills its panel and would hide the lines and ticks
  // along its edges.
  if (settings.spectrogram) draw_spectrogram(cr, figure, record);
  draw_axes(cr, layout, record);
  if (settings.spectrogram || settings.intensity) draw_panel_axes(cr, layout, record);
  // Tiers come before the contour, so that the boundary lines running up through the pitch area
  // stay behind it.
  draw_tiers(cr, layout, record);
  check_interrupt();
  draw_waveform(cr, layout, figure.columns(), record);
  if (settings.intensity) draw_intensity(cr, layout, figure.intensity(), record);
  draw_unvoiced(cr, layout, figure.columns());
  check_interrupt();
  int voiced = 0;
  for (const FigureColumn& column : figure.columns()) voiced += column.has_voiced;
  if (layout.pitch_panel()) {
    draw_contour(cr, layout, figure.columns(), figure.frame_step_s(), layout.pitch_area(), false);
    // marked_columns is the number of columns with a voiced frame. The contour over the
    // spectrogram adds no panel entry, as draw_spectrogram has already recorded that panel.
    if (record != nullptr) record->panels.push_back({"pitch", layout.pitch_area(), voiced});
  }
  if (settings.spectrogram) {
    draw_contour(cr, layout, figure.columns(), figure.frame_step_s(), layout.spectrogram_area(), true);
  }
  // Comes after both contours, since the label's white ground has to cover them.
  draw_reference(cr, figure, record);
  draw_title(cr, layout);
  check_interrupt();
}

}  // namespace vocalyse
