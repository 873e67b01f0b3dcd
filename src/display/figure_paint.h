// Painting a figure with cairo onto any surface. Private to the display layer.
#pragma once

#include <cairo.h>

#include "display/figure_columns.h"

namespace vocalyse {

// The whole figure on a white ground: axes, waveform, unvoiced marks,
// contour, title.
void paint_figure(cairo_t* cr, const FigureColumns& figure);

}  // namespace vocalyse
