// Painting a figure with cairo onto any surface. Private to the display layer.
#pragma once

#include <cairo.h>

#include "display/figure_columns.h"
#include "display/figure_record.h"

namespace vocalyse {

// The whole figure on a white ground: the spectrogram, axes, tiers,
// waveform, intensity, unvoiced marks, contour, reference line, title. What
// it draws goes to record when given.
void paint_figure(cairo_t* cr, const FigureColumns& figure, FigureRecord* record = nullptr);

}  // namespace vocalyse
