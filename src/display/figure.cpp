#include "display/figure.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <system_error>

#include "base/fault.h"

namespace vocalyse {
namespace {

// ---------------------------------------------------------------- text

// The title as valid UTF-8 without control characters: cairo refuses a whole
// string that is not valid UTF-8, and a file name may hold any bytes.
std::string clean_utf8(std::string_view text) {
  static constexpr const char* replacement = "\xef\xbf\xbd";  // U+FFFD
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    if (byte < 0x80) {
      length = 1;
      code = byte;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
      code = byte & 0x1fu;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      code = byte & 0x0fu;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      code = byte & 0x07u;
    }
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0u) != 0x80u) valid = false;
      code = (code << 6) | (next & 0x3fu);
    }
    if (valid) {
      const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
      const bool surrogate = code >= 0xd800 && code <= 0xdfff;
      const bool control = code < 0x20 || (code >= 0x7f && code < 0xa0);
      valid = !overlong && !surrogate && code <= 0x10ffff && !control;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += replacement;
      i += 1;
    }
  }
  return out;
}

// The text up to (not including) its last UTF-8 character.
std::string drop_last_character(const std::string& text) {
  size_t end = text.size();
  if (end == 0) return text;
  --end;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0u) == 0x80u) --end;
  return text.substr(0, end);
}

std::string format_milliseconds(double ms) {
  // One decimal, without a trailing ".0".
  const double rounded = std::round(ms * 10.0) / 10.0;
  const bool whole = std::fabs(rounded - std::round(rounded)) < 1e-9;
  return format_tick(rounded, whole ? 0 : 1);
}

// ---------------------------------------------------------------- ticks

double power_of_ten(int exponent) {
  double value = 1.0;
  for (int i = 0; i < exponent; ++i) value *= 10.0;
  for (int i = 0; i > exponent; --i) value /= 10.0;
  return value;
}

// mantissa * 10^exponent, computed so that round values come out exact or
// nearly so (0.15, not 0.15000000000000002).
double scaled(double mantissa, int exponent) {
  return exponent >= 0 ? mantissa * power_of_ten(exponent) : mantissa / power_of_ten(-exponent);
}

// The fewest decimals (0 to 6) that show every value exactly.
int decimals_for(const std::vector<double>& values) {
  for (int decimals = 0; decimals < 6; ++decimals) {
    const double factor = power_of_ten(decimals);
    bool exact = true;
    for (double value : values) {
      const double shifted = value * factor;
      if (std::fabs(shifted - std::round(shifted)) > 1e-6 * std::max(1.0, std::fabs(shifted))) {
        exact = false;
        break;
      }
    }
    if (exact) return decimals;
  }
  return 6;
}

// ---------------------------------------------------------------- cairo

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

constexpr const char* font_family = "DejaVu Sans";

// The same text metrics on every surface: no hinting of outlines or metrics.
void set_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, font_family, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

void set_colour(cairo_t* cr, const FigureColour& colour) {
  cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
}

constexpr FigureColour black{0, 0, 0};
constexpr FigureColour text_grey{0x55 / 255.0, 0x55 / 255.0, 0x55 / 255.0};
constexpr FigureColour grid_grey{0xdd / 255.0, 0xdd / 255.0, 0xdd / 255.0};
constexpr FigureColour strip_grey{0xf2 / 255.0, 0xf2 / 255.0, 0xf2 / 255.0};

constexpr const char* unvoiced_label = "unvoiced";
constexpr const char* time_label = "Time (s)";
constexpr const char* pitch_label = "Pitch (Hz)";

// Relative sizes, in units of the font size.
constexpr double margin_outer = 0.6;
constexpr double tick_length = 0.35;
constexpr double tick_gap = 0.3;
constexpr double small_text = 0.8;

}  // namespace

// ---------------------------------------------------------------- names

std::optional<FigureFormat> figure_format_from_name(std::string_view file_name) {
  const size_t slash = file_name.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(base.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "png") return FigureFormat::png;
  if (extension == "svg") return FigureFormat::svg;
  if (extension == "pdf") return FigureFormat::pdf;
  return std::nullopt;
}

std::string figure_settings_problem(const FigureSettings& s) {
  auto range = [](const char* what, long long low, long long high) {
    return std::string(what) + " must lie between " + std::to_string(low) + " and " +
           std::to_string(high);
  };
  if (s.width < figure_min_width || s.width > figure_max_size) {
    return range("the width", figure_min_width, figure_max_size);
  }
  if (s.height < figure_min_height || s.height > figure_max_size) {
    return range("the height", figure_min_height, figure_max_size);
  }
  if (s.sample_rate_hz <= 0) return "the sample rate must be above 0";
  if (s.sample_count < 0) return "the sample count must not be negative";
  if (s.peak_amplitude < 0 || s.peak_amplitude > 32768) return range("the peak amplitude", 0, 32768);
  if (s.min_pitch_hz <= 0 || s.max_pitch_hz <= s.min_pitch_hz) {
    return "the pitch range must be 0 < lowest < highest";
  }
  if (static_cast<double>(s.sample_count) / s.sample_rate_hz > figure_max_seconds) {
    return "the recording is too long";
  }
  if (!std::isfinite(s.from_s) || s.from_s < 0 || s.from_s > figure_max_seconds) {
    return "the start time must be 0 or more";
  }
  if (s.to_s.has_value() &&
      (!std::isfinite(*s.to_s) || *s.to_s > figure_max_seconds || !(*s.to_s - s.from_s >= 0.001))) {
    return "the end time must lie at least 1 ms after the start time";
  }
  return {};
}

std::string figure_title(std::string_view file_name, int min_pitch_hz, int max_pitch_hz,
                         int frame_length_samples, int window_length_samples,
                         int32_t sample_rate_hz) {
  std::string title(file_name);
  title += " \xc2\xb7 pitch " + std::to_string(min_pitch_hz) + "\xe2\x80\x93" +
           std::to_string(max_pitch_hz) + " Hz";
  if (sample_rate_hz > 0) {
    const double rate = sample_rate_hz;
    title += " \xc2\xb7 frame " + format_milliseconds(1000.0 * frame_length_samples / rate) +
             " ms \xc2\xb7 window " + format_milliseconds(1000.0 * window_length_samples / rate) +
             " ms";
  }
  return title;
}

// ---------------------------------------------------------------- ticks

std::vector<double> choose_ticks(double low, double high, int max_ticks) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) return {};
  max_ticks = std::max(max_ticks, 2);
  const double span = high - low;
  static constexpr double mantissas[] = {1.0, 2.0, 5.0};
  for (int exponent = static_cast<int>(std::floor(std::log10(span))) - 3;; ++exponent) {
    for (double mantissa : mantissas) {
      const double step = scaled(mantissa, exponent);
      const double slack = step * 1e-9;
      const double first = std::ceil((low - slack) / step);
      const double last = std::floor((high + slack) / step);
      if (last - first + 1 > max_ticks) continue;
      std::vector<double> ticks;
      for (double k = first; k <= last; k += 1) ticks.push_back(scaled(k * mantissa, exponent));
      return ticks;
    }
  }
}

std::vector<double> choose_pitch_ticks(double low_hz, double high_hz, PitchScale scale,
                                       int max_ticks) {
  if (scale == PitchScale::hertz || !(low_hz > 0)) return choose_ticks(low_hz, high_hz, max_ticks);
  if (!std::isfinite(high_hz) || !(high_hz > low_hz)) return {};
  static const std::vector<std::vector<double>> series = {
      {1, 2, 5},
      {1, 2, 3, 5},
      {1, 1.5, 2, 3, 4, 5, 7},
      {1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8},
  };
  const int first_exponent = static_cast<int>(std::floor(std::log10(low_hz)));
  const int last_exponent = static_cast<int>(std::floor(std::log10(high_hz)));
  for (const auto& mantissas : series) {
    std::vector<double> ticks;
    for (int exponent = first_exponent; exponent <= last_exponent; ++exponent) {
      for (double mantissa : mantissas) {
        const double value = scaled(mantissa, exponent);
        const double slack = value * 1e-9;
        if (value >= low_hz - slack && value <= high_hz + slack) ticks.push_back(value);
      }
    }
    if (ticks.size() >= 4) return ticks;
  }
  return choose_ticks(low_hz, high_hz, max_ticks);
}

std::string format_tick(double value, int decimals) {
  decimals = std::clamp(decimals, 0, 9);
  const double factor = power_of_ten(decimals);
  if (std::fabs(value) * factor < 0.5) value = 0.0;  // never "-0"
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "?";
  return std::string(text, result.ptr);
}

// ---------------------------------------------------------------- layout

FigureLayout::FigureLayout(const FigureSettings& settings) : settings_(settings) {
  const std::string problem = figure_settings_problem(settings);
  if (!problem.empty()) throw std::invalid_argument("figure: " + problem);
  settings_.title = clean_utf8(settings.title);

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

  // Vertical, from the bottom: the axis title, the tick labels, the ticks,
  // the time axis; over it the unvoiced strip, then the pitch area.
  time_axis_y_ = std::round(height - f * (margin_outer + 1.0 + 0.45 + 1.0 + tick_gap + tick_length));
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
  const double pitch_height = pitch_bottom - (top + waveform_height + gap);
  const int pitch_max_ticks = std::clamp(static_cast<int>(pitch_height / (1.6 * f)), 3, 10);
  pitch_ticks_ = choose_pitch_ticks(settings.min_pitch_hz, settings.max_pitch_hz, settings.scale,
                                    pitch_max_ticks);
  pitch_tick_decimals_ = decimals_for(pitch_ticks_);
  set_font(cr.get(), f);
  double label_width = 0;
  for (double tick : pitch_ticks_) {
    label_width = std::max(label_width, text_width(cr.get(), format_tick(tick, pitch_tick_decimals_)));
  }
  set_font(cr.get(), small_text * f);
  label_width = std::max(label_width, text_width(cr.get(), unvoiced_label));
  plot_left_ = std::round(f * (margin_outer + 1.0 + 0.6 + tick_gap + tick_length) + label_width);

  // The time ticks: at most one per 5.5 font sizes, so that labels never meet.
  set_font(cr.get(), f);
  double right_margin = 1.2 * f;
  for (int pass = 0; pass < 2; ++pass) {
    const double plot_width = std::max(width - plot_left_ - right_margin, 16.0);
    const int time_max_ticks = std::clamp(static_cast<int>(plot_width / (5.5 * f)), 2, 10);
    time_ticks_ = choose_ticks(from_s_, to_s_, time_max_ticks);
    time_tick_decimals_ = decimals_for(time_ticks_);
    double widest = 0;
    for (double tick : time_ticks_) {
      widest = std::max(widest, text_width(cr.get(), format_tick(tick, time_tick_decimals_)));
    }
    right_margin = std::max(right_margin, widest / 2 + 0.4 * f);
  }
  column_count_ = std::max(static_cast<int>(std::floor(width - plot_left_ - right_margin)), 16);

  waveform_area_ = {plot_left_, std::round(top), static_cast<double>(column_count_), waveform_height};
  const double pitch_top = waveform_area_.bottom() + std::round(gap);
  pitch_area_ = {plot_left_, pitch_top, static_cast<double>(column_count_),
                 std::round(pitch_bottom - pitch_top)};
  unvoiced_strip_ = {plot_left_, std::round(strip_bottom - strip_height),
                     static_cast<double>(column_count_), std::round(strip_height)};
}

double FigureLayout::x_of_time(double seconds) const {
  return plot_left_ + (seconds - from_s_) / (to_s_ - from_s_) * column_count_;
}

double FigureLayout::y_of_pitch(double hz) const {
  const double low = settings_.min_pitch_hz;
  const double high = settings_.max_pitch_hz;
  double fraction = 0;
  if (settings_.scale == PitchScale::semitones) {
    fraction = std::log(std::max(hz, 1e-3) / low) / std::log(high / low);
  } else {
    fraction = (hz - low) / (high - low);
  }
  return pitch_area_.bottom() - fraction * pitch_area_.height;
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

// ---------------------------------------------------------------- builder

FigureBuilder::FigureBuilder(const FigureSettings& settings)
    : layout_(settings), columns_(static_cast<size_t>(layout_.column_count())) {
  const double rate = settings.sample_rate_hz;
  first_sample_ = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(layout_.from_s() * rate)));
  const double last = std::floor(layout_.to_s() * rate);
  end_sample_ = last >= static_cast<double>(settings.sample_count)
                    ? settings.sample_count
                    : std::min(settings.sample_count, static_cast<int64_t>(last) + 1);
  end_sample_ = std::max(end_sample_, first_sample_);
}

size_t FigureBuilder::memory_bytes() const {
  return sizeof *this + columns_.capacity() * sizeof(Column) + layout_.settings().title.capacity() +
         (layout_.time_ticks().capacity() + layout_.pitch_ticks().capacity()) * sizeof(double);
}

int FigureBuilder::column_of_sample(int64_t index) const {
  const double seconds = static_cast<double>(index) / layout_.settings().sample_rate_hz;
  const double position = std::floor((seconds - layout_.from_s()) /
                                     (layout_.to_s() - layout_.from_s()) * layout_.column_count());
  if (!(position >= 0)) return 0;
  return std::min(static_cast<int>(std::min(position, 1e9)), layout_.column_count() - 1);
}

void FigureBuilder::add_samples(int64_t first_sample_index, std::span<const int16_t> samples) {
  if (samples.empty()) return;
  const int64_t size = static_cast<int64_t>(samples.size());
  if (first_sample_index > end_sample_ || first_sample_index < -size) return;
  const int64_t begin = std::max(first_sample_index, first_sample_);
  const int64_t stop = std::min(first_sample_index + size, end_sample_);
  const double rate = layout_.settings().sample_rate_hz;
  const double column_seconds = (layout_.to_s() - layout_.from_s()) / layout_.column_count();
  int64_t i = begin;
  while (i < stop) {
    const int column = column_of_sample(i);
    // The first sample of the next column: estimated, then made exact with
    // the same arithmetic as column_of_sample (which never decreases).
    const double boundary = std::ceil((layout_.from_s() + (column + 1) * column_seconds) * rate);
    int64_t j = boundary >= static_cast<double>(stop) ? stop : static_cast<int64_t>(boundary);
    j = std::clamp(j, i + 1, stop);
    while (j > i + 1 && column_of_sample(j - 1) > column) --j;
    while (j < stop && column_of_sample(j) <= column) ++j;
    const auto piece = samples.subspan(static_cast<size_t>(i - first_sample_index),
                                       static_cast<size_t>(j - i));
    const auto [low, high] = std::minmax_element(piece.begin(), piece.end());
    Column& target = columns_[static_cast<size_t>(column)];
    if (!target.has_samples) {
      target.has_samples = true;
      target.wave_min = *low;
      target.wave_max = *high;
    } else {
      target.wave_min = std::min(target.wave_min, *low);
      target.wave_max = std::max(target.wave_max, *high);
    }
    i = j;
  }
}

void FigureBuilder::add_frame(double time_s, bool analysed, bool voiced, int pitch_hz) {
  if (std::isfinite(time_s)) {
    if (previous_time_.has_value() && time_s > *previous_time_) {
      const double step = time_s - *previous_time_;
      if (frame_step_s_ == 0 || step < frame_step_s_) frame_step_s_ = step;
    }
    previous_time_ = time_s;
  }
  const int column = layout_.column_of_time(time_s);
  if (column < 0 || !analysed) {
    previous_voiced_ = false;
    return;
  }
  Column& target = columns_[static_cast<size_t>(column)];
  if (voiced && pitch_hz > 0) {
    if (!target.has_voiced) {
      target.has_voiced = true;
      target.first_joined = previous_voiced_;
      target.pitch_min = target.pitch_max = target.pitch_first = pitch_hz;
    } else {
      target.pitch_min = std::min(target.pitch_min, pitch_hz);
      target.pitch_max = std::max(target.pitch_max, pitch_hz);
    }
    target.pitch_last = pitch_hz;
    previous_voiced_ = true;
  } else {
    target.unvoiced = true;
    previous_voiced_ = false;
  }
}

// ---------------------------------------------------------------- drawing

namespace {

void show_text_at(cairo_t* cr, const std::string& text, double x, double y, double align) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

// The title, cut with an ellipsis when it does not fit.
std::string fitted(cairo_t* cr, std::string text, double room) {
  if (text_width(cr, text) <= room) return text;
  while (!text.empty() && text_width(cr, text + "\xe2\x80\xa6") > room) text = drop_last_character(text);
  return text + "\xe2\x80\xa6";
}

void draw_waveform(cairo_t* cr, const FigureLayout& layout,
                   const std::vector<FigureBuilder::Column>& columns) {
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

void draw_unvoiced(cairo_t* cr, const FigureLayout& layout,
                   const std::vector<FigureBuilder::Column>& columns) {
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

void draw_contour(cairo_t* cr, const FigureLayout& layout,
                  const std::vector<FigureBuilder::Column>& columns, double frame_step_s) {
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
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
    const auto& column = columns[static_cast<size_t>(c)];
    if (!column.has_voiced) continue;
    const double x = layout.column_x(c);
    if (open && column.first_joined) {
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
  set_font(cr, f);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double digit_middle = 0.36 * f;  // half the height of a digit
  const double label_right = left - (tick_length + tick_gap) * f;
  for (double tick : layout.pitch_ticks()) {
    show_text_at(cr, format_tick(tick, layout.pitch_tick_decimals()), label_right,
                 layout.y_of_pitch(tick) + digit_middle, 1.0);
  }
  const double time_baseline = axis_y + (tick_length + tick_gap) * f + 0.73 * f;
  for (double tick : layout.time_ticks()) {
    show_text_at(cr, format_tick(tick, layout.time_tick_decimals()), layout.x_of_time(tick),
                 time_baseline, 0.5);
  }

  // Axis titles.
  const double time_title_baseline = time_baseline + 0.45 * f + font.ascent;
  show_text_at(cr, time_label, (left + right) / 2, time_title_baseline, 0.5);
  cairo_save(cr);
  cairo_translate(cr, margin_outer * f + font.ascent, pitch.top + pitch.height / 2);
  cairo_rotate(cr, -std::numbers::pi / 2);
  show_text_at(cr, pitch_label, 0, 0, 0.5);
  cairo_restore(cr);

  set_font(cr, small_text * f);
  set_colour(cr, text_grey);
  show_text_at(cr, unvoiced_label, label_right, layout.unvoiced_y() + 0.36 * small_text * f, 1.0);
}

void draw_title(cairo_t* cr, const FigureLayout& layout) {
  const std::string& title = layout.settings().title;
  if (title.empty()) return;
  const double f = layout.font_size();
  set_font(cr, f);
  set_colour(cr, black);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  const double room = layout.settings().width - layout.pitch_area().left - margin_outer * f;
  show_text_at(cr, fitted(cr, title, room), layout.pitch_area().left, margin_outer * f + font.ascent,
               0.0);
}

void draw_figure(cairo_t* cr, const FigureLayout& layout,
                 const std::vector<FigureBuilder::Column>& columns, double frame_step_s) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  draw_axes(cr, layout);
  draw_waveform(cr, layout, columns);
  draw_unvoiced(cr, layout, columns);
  draw_contour(cr, layout, columns, frame_step_s);
  draw_title(cr, layout);
}

// ---------------------------------------------------------------- writing

// The temporary file's descriptor, for cairo's stream writers. An SVG is
// held in memory until it is complete (its size follows the figure's, not
// the recording's), so that its surface number can be made the same in
// every process.
struct Sink {
  int descriptor = -1;
  bool failed = false;
  bool hold = false;
  std::string held;
};

bool write_all(Sink& sink, const unsigned char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(sink.descriptor, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      sink.failed = true;
      return false;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<Sink*>(closure);
  if (sink->failed) return CAIRO_STATUS_WRITE_ERROR;
  if (sink->hold) {
    sink->held.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }
  return write_all(*sink, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// cairo numbers its surfaces over the whole process, and the SVG names its
// drawing after that number ("surface7" in a batch's seventh figure): the
// figure's own surface is called surface1 whatever came before it.
bool write_held_svg(Sink& sink) {
  const std::string mark = "<g id=\"surface";
  const size_t at = sink.held.find(mark);
  if (at != std::string::npos) {
    const size_t digits = at + mark.size();
    size_t end = digits;
    while (end < sink.held.size() && std::isdigit(static_cast<unsigned char>(sink.held[end]))) ++end;
    if (end > digits) sink.held.replace(digits, end - digits, "1");
  }
  return write_all(sink, reinterpret_cast<const unsigned char*>(sink.held.data()), sink.held.size());
}

// Creates a new file next to path (never an existing one, never through a
// link); returns its descriptor and name, or -1.
int create_temporary(const std::string& path, std::string& name) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 180) base.resize(180);  // room for the suffix within NAME_MAX
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder;
    name += '.';
    name += base;
    name += '.';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(counter.fetch_add(1));
    name += ".tmp";
    const int descriptor =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor >= 0) return descriptor;
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

// SOURCE_DATE_EPOCH (whole seconds since 1970) as the ISO 8601 date cairo
// takes, or empty when it is not set or not a number.
std::string source_date() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return {};
  long long seconds = 0;
  const char* end = epoch + std::strlen(epoch);
  const auto parsed = std::from_chars(epoch, end, seconds);
  if (parsed.ec != std::errc{} || parsed.ptr != end || seconds < 0) return {};
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&moment, &utc) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
  return text;
}

// Draws the whole figure onto the sink; false on any failure.
bool render(const FigureLayout& layout, const std::vector<FigureBuilder::Column>& columns,
            double frame_step_s, FigureFormat format, Sink& sink) {
  const int width = layout.settings().width;
  const int height = layout.settings().height;
  SurfacePtr surface;
  switch (format) {
    case FigureFormat::png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
      break;
    case FigureFormat::svg:
      sink.hold = true;
      surface.reset(cairo_svg_surface_create_for_stream(write_to_sink, &sink, width, height));
      if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
        cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PT);
      }
      break;
    case FigureFormat::pdf:
      surface.reset(cairo_pdf_surface_create_for_stream(write_to_sink, &sink, width, height));
      if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE,
                                       layout.settings().title.c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Vocalyse");
        // The creation date is the moment of writing, unless SOURCE_DATE_EPOCH
        // (the usual switch of reproducible builds) fixes it: then the same
        // run gives the same bytes.
        if (const std::string date = source_date(); !date.empty()) {
          cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
        }
      }
      break;
  }
  if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  {
    CairoPtr cr(cairo_create(surface.get()));
    draw_figure(cr.get(), layout, columns, frame_step_s);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
  }
  if (format == FigureFormat::png) {
    cairo_surface_flush(surface.get());
    if (cairo_surface_write_to_png_stream(surface.get(), write_to_sink, &sink) != CAIRO_STATUS_SUCCESS) {
      return false;
    }
  }
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS || sink.failed) return false;
  return !sink.hold || write_held_svg(sink);
}

}  // namespace

void FigureBuilder::write(const std::string& path, FigureFormat format) const {
  const Fault fault = write_error(path);
  std::string temporary;
  Sink sink;
  sink.descriptor = create_temporary(path, temporary);
  if (sink.descriptor < 0) throw fault;
  bool done = false;
  try {
    done = render(layout_, columns_, frame_step_s_, format, sink);
  } catch (...) {
    done = false;
  }
  if (done && ::fsync(sink.descriptor) != 0) done = false;
  if (::close(sink.descriptor) != 0) done = false;
  if (done && std::rename(temporary.c_str(), path.c_str()) != 0) done = false;
  if (!done) {
    ::unlink(temporary.c_str());
    throw fault;
  }
}

}  // namespace vocalyse
