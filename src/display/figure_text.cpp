/*
 * Sets the figure's font on a cairo context and measures and shortens text in it; the font lives
 * in the context, so set_figure_font must run before the two measuring functions.
 */
#include "display/figure_text.h"

#include "display/figure_style.h"

namespace vocalyse {

void set_figure_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, figure_style::font_family, CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

double figure_text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

namespace {

// The text up to (not including) its last UTF-8 character.
std::string drop_last_character(const std::string& text) {
  size_t end = text.size();
  if (end == 0) return text;
  // Continuation bytes have the form 10xxxxxx, so stepping back over them removes "é" (c3 a9) as a
  // whole instead of leaving its first byte behind.
  --end;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0u) == 0x80u) --end;
  return text.substr(0, end);
}

}  // namespace

std::string fitted_text(cairo_t* cr, std::string text, double room) {
  if (figure_text_width(cr, text) <= room) return text;
  // The width is taken with the ellipsis included; each pass drops at least one byte, so the loop
  // ends.
  while (!text.empty() && figure_text_width(cr, text + "\xe2\x80\xa6") > room) {
    text = drop_last_character(text);
  }
  return text + "\xe2\x80\xa6";
}

}  // namespace vocalyse
