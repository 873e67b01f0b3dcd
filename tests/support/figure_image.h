// Figures read back: a PNG decoded with cairo, and the pixels of the
// figure's colours in a column.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "display/figure.h"

namespace vocalyse::testing {

// A PNG read back with cairo.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline std::optional<Image> read_png(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  Image image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) image.pixels.push_back(row[x] & 0xffffffu);
  }
  cairo_surface_destroy(surface);
  return image;
}

inline bool near_colour(uint32_t pixel, const FigureColour& colour, int tolerance = 28) {
  const int red = static_cast<int>((pixel >> 16) & 0xff);
  const int green = static_cast<int>((pixel >> 8) & 0xff);
  const int blue = static_cast<int>(pixel & 0xff);
  return std::abs(red - static_cast<int>(std::lround(colour.red * 255))) <= tolerance &&
         std::abs(green - static_cast<int>(std::lround(colour.green * 255))) <= tolerance &&
         std::abs(blue - static_cast<int>(std::lround(colour.blue * 255))) <= tolerance;
}

// The rows of column x in [top, bottom) whose pixel has the colour.
inline std::vector<int> rows_of_colour(const Image& image, int x, double top, double bottom,
                                const FigureColour& colour) {
  std::vector<int> rows;
  for (int y = std::max(0, static_cast<int>(top)); y < std::min(image.height, static_cast<int>(bottom)); ++y) {
    if (near_colour(image.at(x, y), colour)) rows.push_back(y);
  }
  return rows;
}

// The pixel column that holds x.
inline int pixel_of(double x) { return static_cast<int>(std::floor(x)); }

// Contour pixels anywhere in column x between the waveform and the time axis.
inline std::vector<int> contour_rows(const Image& image, const FigureLayout& layout, int x) {
  return rows_of_colour(image, x, layout.waveform_area().bottom(), layout.time_axis_y(),
                        figure_contour_colour);
}

}  // namespace vocalyse::testing
