// A painted figure as the bytes of a PNG, SVG or PDF file, the same bytes in
// every process and, with SOURCE_DATE_EPOCH set, on every run.
#pragma once

#include <cstddef>
#include <functional>

#include "display/figure_columns.h"
#include "display/figure_record.h"
#include "display/figure_settings.h"

namespace vocalyse {

// Takes the next piece of the file; false when it cannot.
using FigureBytes = std::function<bool(const unsigned char* data, size_t length)>;

// Paints the figure onto a surface of the format and gives the file's bytes
// to write, in order; false on any failure of cairo or of write. A PNG and a
// PDF go out as cairo makes them; an SVG is held until it is complete (its
// size follows the figure's, not the recording's). Memory that cairo or the
// SVG cannot get throws std::bad_alloc, once the surface is given back.
bool encode_figure(const FigureColumns& figure, FigureFormat format, const FigureBytes& write,
                   FigureRecord* record = nullptr);

}  // namespace vocalyse
