// The screen's text font: 8x8 pixel cells, one glyph for every printable
// ASCII character (32 to 126) and a hollow box for every other byte.
//
// A glyph is 8 rows from the top of the cell; in each row bit 7 is the
// cell's leftmost pixel. Letters stand in columns 1 to 5 and rows 0 to 6,
// descenders reach row 7, so neighbouring cells keep a gap between them.
#pragma once

#include <array>
#include <cstdint>

namespace vocalyse {

inline constexpr int glyph_size = 8;

using GlyphRows = std::array<uint8_t, glyph_size>;

const GlyphRows& glyph_rows(unsigned char character);

}  // namespace vocalyse
