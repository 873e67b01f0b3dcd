// The figure's text with cairo: its font and the measures of its text, the
// same for the layout, which makes room for the text, and for the painting.
// Private to the display layer.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <functional>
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
// font (just the ellipsis when nothing else fits): the longest prefix of
// whole characters that fits with the ellipsis, found in a number of
// measures that grows with the logarithm of the text's length.
std::string fitted_text(cairo_t* cr, std::string text, double room);

// The length in bytes of the longest prefix of text that ends on a whole
// UTF-8 character and fits (0 when none but the empty one does), for a test
// fits(bytes) that holds for every prefix shorter than one it holds for.
// Asks fits about log2(characters) + 1 prefixes.
size_t longest_fitting_prefix(const std::string& text, const std::function<bool(size_t bytes)>& fits);

}  // namespace vocalyse
