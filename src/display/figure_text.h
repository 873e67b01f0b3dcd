// The figure's text with cairo: its font and the measures of its text, the
// same for the layout, which makes room for the text, and for the painting.
// Private to the display layer.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

namespace vocalyse {

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// The figure's font at this size, with the same text metrics on every
// surface: no hinting of outlines or metrics.
void set_figure_font(cairo_t* cr, double size);

// The advance of the text in the current font.
double figure_text_width(cairo_t* cr, const std::string& text);

// The text, cut with an ellipsis when it is wider than room in the current
// font (just the ellipsis when nothing else fits).
std::string fitted_text(cairo_t* cr, std::string text, double room);

}  // namespace vocalyse
