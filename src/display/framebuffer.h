// The screen's pixels: one colour index (0 to 15) per pixel, row by row from
// the top-left corner, and the 16-colour palette the indices stand for.
//
// A Framebuffer is created once per run with the screen's size (640x480, or
// 640x400 on the PC-9801 screen) and written only through set_pixel, which
// ignores every point outside it, and fill, which clears it whole.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vocalyse {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr int palette_size = 16;

// The usual default palette of the 16-colour screens: 0 black, 1 blue,
// 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey,
// 9 light blue, 10 light green, 11 light cyan, 12 light red, 13 light magenta,
// 14 yellow, 15 white.
inline constexpr std::array<Rgb, palette_size> default_palette = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xaa}, {0x00, 0xaa, 0x00}, {0x00, 0xaa, 0xaa},
    {0xaa, 0x00, 0x00}, {0xaa, 0x00, 0xaa}, {0xaa, 0x55, 0x00}, {0xaa, 0xaa, 0xaa},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xff}, {0x55, 0xff, 0x55}, {0x55, 0xff, 0xff},
    {0xff, 0x55, 0x55}, {0xff, 0x55, 0xff}, {0xff, 0xff, 0x55}, {0xff, 0xff, 0xff},
}};

inline constexpr int screen_width = 640;
inline constexpr int vga_screen_height = 480;
inline constexpr int pc98_screen_height = 400;

class Framebuffer {
 public:
  // All pixels colour 0.
  Framebuffer(int width, int height)
      : width_(width), height_(height),
        pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), uint8_t{0}) {}

  int width() const { return width_; }
  int height() const { return height_; }

  bool contains(int64_t x, int64_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }
  // The colour index at (x, y); the point must lie inside.
  uint8_t pixel(int x, int y) const { return pixels_[index(x, y)]; }
  // Points outside the framebuffer are ignored.
  void set_pixel(int64_t x, int64_t y, uint8_t colour) {
    if (contains(x, y)) pixels_[index(static_cast<int>(x), static_cast<int>(y))] = colour;
  }
  void fill(uint8_t colour) { std::fill(pixels_.begin(), pixels_.end(), colour); }

  // width * height indices, row by row.
  std::span<const uint8_t> pixels() const { return pixels_; }
  std::span<const uint8_t> row(int y) const {
    return std::span<const uint8_t>(pixels_).subspan(index(0, y), static_cast<size_t>(width_));
  }

  bool operator==(const Framebuffer&) const = default;

 private:
  size_t index(int x, int y) const {
    return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x);
  }
  int width_;
  int height_;
  std::vector<uint8_t> pixels_;
};

}  // namespace vocalyse
