// The raster screen's drawing: lines with both end points, clipping far off
// the screen, the glyphs of the font, and the current position.
#include "display/raster_screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "display/font8x8.h"

namespace vocalyse {
namespace {

using Point = std::pair<int, int>;

// Any nonzero colour index counts as lit, so something drawn in colour 0 goes unnoticed here. Each
// pixel is visited once, row by row, so the list holds no duplicates and its size is the number of
// lit pixels.
std::vector<Point> lit_pixels(const Framebuffer& framebuffer) {
  std::vector<Point> points;
  for (int y = 0; y < framebuffer.height(); ++y) {
    for (int x = 0; x < framebuffer.width(); ++x) {
      if (framebuffer.pixel(x, y) != 0) points.emplace_back(x, y);
    }
  }
  return points;
}

// Draws on a fresh screen in the default colour 15, so every lit pixel comes from this one line.
// The set makes two lines comparable whatever order their pixels were drawn in.
std::set<Point> line_pixels(int x1, int y1, int x2, int y2) {
  RasterScreen screen(driver_vga);
  screen.line(x1, y1, x2, y2);
  std::vector<Point> points = lit_pixels(screen.framebuffer());
  return {points.begin(), points.end()};
}

struct LineCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite and use
  // only characters googletest accepts in names.
  const char* name;
  int x1, y1, x2, y2;
};

class LineOnScreen : public ::testing::TestWithParam<LineCase> {};

// Both end points, one pixel per step of the longer axis, every pixel within
// half a pixel of the ideal line, and the same pixels drawn either way round.
TEST_P(LineOnScreen, DrawsBothEndsOnePixelPerStepAndIsSymmetric) {
  const LineCase& c = GetParam();
  const std::set<Point> pixels = line_pixels(c.x1, c.y1, c.x2, c.y2);
  EXPECT_TRUE(pixels.count({c.x1, c.y1}));
  EXPECT_TRUE(pixels.count({c.x2, c.y2}));
  const int dx = std::abs(c.x2 - c.x1);
  const int dy = std::abs(c.y2 - c.y1);
  // ShallowRising has dx 290 and dy 60, so it must light 291 pixels; SinglePoint must light
  // exactly one.
  EXPECT_EQ(pixels.size(), static_cast<size_t>(std::max(dx, dy) + 1));
  for (const auto& [x, y] : pixels) {
    // The ideal position is computed along the longer axis, with exact diagonals taking this
    // branch. The checks for a positive length avoid a division by zero: SinglePoint enters
    // neither branch.
    if (dx >= dy && dx > 0) {
      double ideal = c.y1 + double(c.y2 - c.y1) * (x - c.x1) / (c.x2 - c.x1);
      // The limit includes 0.5 because of ties: in HalfSlopeTies the ideal y at x = 1 is 0.5, and
      // either neighbouring row is equally near.
      EXPECT_LE(std::fabs(y - ideal), 0.5) << x << "," << y;
    } else if (dy > 0) {
      double ideal = c.x1 + double(c.x2 - c.x1) * (y - c.y1) / (c.y2 - c.y1);
      EXPECT_LE(std::fabs(x - ideal), 0.5) << x << "," << y;
    }
  }
  // Fails if ties are rounded relative to the starting point, since swapping the ends would then
  // pick other pixels.
  EXPECT_EQ(pixels, line_pixels(c.x2, c.y2, c.x1, c.y1));
}

// Every end point lies within 640x480, as the pixel count in the test holds only for unclipped
// lines. y grows downward, so the rising cases end at a smaller y.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineOnScreen,
    ::testing::Values(LineCase{"SinglePoint", 5, 7, 5, 7}, LineCase{"Horizontal", 34, 192, 634, 192},
                      LineCase{"Vertical", 35, 58, 35, 18}, LineCase{"ShallowRising", 10, 100, 300, 40},
                      LineCase{"ShallowFalling", 10, 40, 300, 100}, LineCase{"SteepRising", 200, 470, 230, 3},
                      LineCase{"SteepFalling", 230, 3, 200, 470}, LineCase{"Diagonal", 0, 0, 479, 479},
                      LineCase{"AntiDiagonal", 639, 0, 160, 479}, LineCase{"HalfSlopeTies", 0, 0, 4, 2},
                      LineCase{"WholeScreenCorners", 0, 479, 639, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Line, RoundsHalfStepsAwayFromTheLeftEnd) {
  // The ideal y is 0.5 at x = 1 and 1.5 at x = 3, which must become 1 and 2. Rounding away from
  // the right end instead would give 0 and 1.
  EXPECT_EQ(line_pixels(0, 0, 4, 2), (std::set<Point>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
}

struct ClipCase {
  const char* name;
  int x1, y1, x2, y2;
  std::vector<Point> expected_ends;  // the first and last visible pixels
  size_t expected_count;
};

class LineFarOffScreen : public ::testing::TestWithParam<ClipCase> {};

// For a line that misses the screen the list of ends is empty, so the count of 0 alone decides.
TEST_P(LineFarOffScreen, DrawsOnlyTheVisiblePartOfTheSameLine) {
  const ClipCase& c = GetParam();
  const std::set<Point> pixels = line_pixels(c.x1, c.y1, c.x2, c.y2);
  EXPECT_EQ(pixels.size(), c.expected_count);
  for (const Point& end : c.expected_ends) EXPECT_TRUE(pixels.count(end)) << end.first << "," << end.second;
}

// Between the int limits the coordinate difference is 2^32 - 1, which overflows a 32-bit int, so
// clipping needs wider arithmetic. PassingOutsideACorner follows x + y = -5: its bounding box
// overlaps the screen although no point of it is visible, so a test of the box alone is not enough
// to reject it. FromInsideToFarOutside covers x = 320 to 639, hence 320 pixels.
INSTANTIATE_TEST_SUITE_P(
    Clipping, LineFarOffScreen,
    ::testing::Values(
        ClipCase{"RowAcrossFromFarLeftToFarRight", -1000000, 240, 1000000, 240, {{0, 240}, {639, 240}}, 640},
        ClipCase{"DiagonalBetweenIntLimits", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {{0, 0}, {479, 479}}, 480},
        ClipCase{"ColumnFromFarAboveToFarBelow", 100, INT_MIN, 100, INT_MAX, {{100, 0}, {100, 479}}, 480},
        ClipCase{"EntirelyLeftOfTheScreen", -50, 10, -1, 400, {}, 0},
        ClipCase{"EntirelyBelowTheScreen", 0, 480, 639, 100000, {}, 0},
        ClipCase{"PassingOutsideACorner", -10, 5, 5, -10, {}, 0},
        ClipCase{"FromInsideToFarOutside", 320, 240, INT_MAX, 240, {{320, 240}, {639, 240}}, 320}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rectangle, DrawsTheFourEdgesWithTheirCorners) {
  RasterScreen screen(driver_vga);
  screen.rectangle(34, 18, 634, 98);
  const Framebuffer& fb = screen.framebuffer();
  for (int x = 34; x <= 634; ++x) {
    EXPECT_EQ(fb.pixel(x, 18), 15);
    EXPECT_EQ(fb.pixel(x, 98), 15);
  }
  for (int y = 18; y <= 98; ++y) {
    EXPECT_EQ(fb.pixel(34, y), 15);
    EXPECT_EQ(fb.pixel(634, y), 15);
  }
  // The horizontal edges have 601 pixels each, corners included; the vertical ones add 81 - 2 = 79
  // each. The total of 1360 also shows that the inside stays unfilled.
  EXPECT_EQ(lit_pixels(fb).size(), size_t{2 * 601 + 2 * 79});
}

TEST(CurrentPosition, LinetoDrawsFromTheLastPointAndMovesOn) {
  RasterScreen screen(driver_vga);
  screen.setcolor(14);
  screen.moveto(35, 58);
  screen.lineto(35, 40);
  screen.lineto(40, 40);
  EXPECT_EQ(screen.current_x(), 40);
  EXPECT_EQ(screen.current_y(), 40);
  // Only positions are compared, so it does not matter that this helper draws in colour 15 and the
  // screen under test in 14. The corner (35, 40) belongs to both segments and the set keeps it
  // once.
  std::set<Point> expected = line_pixels(35, 58, 35, 40);
  for (int x = 35; x <= 40; ++x) expected.insert({x, 40});
  std::vector<Point> lit = lit_pixels(screen.framebuffer());
  EXPECT_EQ(std::set<Point>(lit.begin(), lit.end()), expected);
  EXPECT_EQ(screen.framebuffer().pixel(35, 50), 14);
}

TEST(CurrentPosition, LineAndRectangleLeaveItWhereItWas) {
  RasterScreen screen(driver_vga);
  screen.moveto(7, 9);
  screen.line(100, 100, 200, 200);
  screen.rectangle(1, 2, 3, 4);
  EXPECT_EQ(screen.current_x(), 7);
  EXPECT_EQ(screen.current_y(), 9);
}

TEST(Cleardevice, BlanksEveryPixelAndReturnsToTheOrigin) {
  RasterScreen screen(driver_vga);
  screen.rectangle(0, 0, 639, 479);
  screen.outtextxy(100, 100, "Hit RETURN");
  // Moves off the origin first, otherwise the position checks below would pass even if clearing
  // left the position alone.
  screen.moveto(300, 300);
  screen.cleardevice();
  EXPECT_TRUE(lit_pixels(screen.framebuffer()).empty());
  EXPECT_EQ(screen.current_x(), 0);
  EXPECT_EQ(screen.current_y(), 0);
}

TEST(Setcolor, TakesColoursModulo16) {
  RasterScreen screen(driver_vga);
  EXPECT_EQ(screen.colour(), 15);  // the default drawing colour
  screen.setcolor(14);
  EXPECT_EQ(screen.colour(), 14);
  screen.setcolor(16 + 4);
  EXPECT_EQ(screen.colour(), 4);
  // In C++ -1 % 16 is -1, so a plain remainder would not give the expected 15; keeping the low
  // four bits does.
  screen.setcolor(-1);
  EXPECT_EQ(screen.colour(), 15);
}

TEST(Screen, HasThePc98SizeOnlyForDriver12) {
  EXPECT_EQ(RasterScreen(driver_pc98).framebuffer().height(), 400);
  EXPECT_EQ(RasterScreen(driver_vga).framebuffer().height(), 480);
  EXPECT_EQ(RasterScreen(driver_vga).framebuffer().width(), 640);
  EXPECT_EQ(RasterScreen(driver_pc98).driver_id(), driver_pc98);
}

// The framebuffer around (x, y) matches the glyph bit for bit: glyph pixels
// in the current colour, the rest of the cell as it was.
void expect_glyph_at(const Framebuffer& fb, int x, int y, char character, uint8_t colour,
                     uint8_t background) {
  // char may be signed; the cast keeps bytes above 0x7f from becoming negative.
  const GlyphRows& rows = glyph_rows(static_cast<unsigned char>(character));
  for (int row = 0; row < glyph_size; ++row) {
    for (int column = 0; column < glyph_size; ++column) {
      // Cell pixels outside the framebuffer are skipped, so a glyph wholly off the screen would
      // pass without a single check.
      if (!fb.contains(x + column, y + row)) continue;
      // The top bit is the leftmost column: column 2 tests 0x20.
      bool lit = (rows[static_cast<size_t>(row)] & (0x80 >> column)) != 0;
      EXPECT_EQ(fb.pixel(x + column, y + row), lit ? colour : background)
          << "'" << character << "' row " << row << " column " << column;
    }
  }
}

TEST(Text, DrawsGlyphPixelsOnlyInTheCurrentColourFromTheTopLeftCorner) {
  RasterScreen screen(driver_vga);
  screen.setcolor(4);
  for (int y = 61; y <= 68; ++y) screen.line(42, y, 57, y);  // a background the text must not erase
  screen.setcolor(14);
  screen.outtextxy(42, 61, "Hz");
  const Framebuffer& fb = screen.framebuffer();
  expect_glyph_at(fb, 42, 61, 'H', 14, 4);
  expect_glyph_at(fb, 50, 61, 'z', 14, 4);
  EXPECT_EQ(fb.pixel(41, 61), 0);  // nothing left of the first cell or above it
  EXPECT_EQ(fb.pixel(43, 60), 0);
}

TEST(Text, AtTheRightEdgeIsCutOffWithoutWrapping) {
  RasterScreen screen(driver_vga);
  // The first cell shows only its columns 0 to 3, at x = 636 to 639; the second would start at
  // 644. A wrapped glyph would light pixels outside the ranges checked below.
  screen.outtextxy(636, 100, "MM");
  const Framebuffer& fb = screen.framebuffer();
  expect_glyph_at(fb, 636, 100, 'M', 15, 0);
  for (const auto& [x, y] : lit_pixels(fb)) {
    EXPECT_GE(x, 636);
    EXPECT_TRUE(y >= 100 && y < 108);
  }
  // The loop above passes trivially when nothing is lit, so this makes sure the visible part was
  // drawn.
  EXPECT_FALSE(lit_pixels(fb).empty());
}

TEST(Text, AtTheLeftAndBottomEdgesShowsTheVisiblePart) {
  RasterScreen screen(driver_vga);
  // A shows columns 3 to 7 at x = 0 to 4, and B starts at -3 + 8 = 5, so a partly hidden character
  // must still advance the text. Only glyph rows 0 to 3 fit above the bottom edge.
  screen.outtextxy(-3, 476, "AB");
  expect_glyph_at(screen.framebuffer(), -3, 476, 'A', 15, 0);
  expect_glyph_at(screen.framebuffer(), 5, 476, 'B', 15, 0);
}

TEST(Text, FarOffTheScreenDrawsNothing) {
  RasterScreen screen(driver_vga);
  // The second cell would start at INT_MAX + 4, which overflows an int, so stepping from cell to
  // cell must not rely on int arithmetic.
  screen.outtextxy(INT_MAX - 4, 0, "WWWW");
  screen.outtextxy(INT_MIN, 10, "WWWW");
  screen.outtextxy(0, INT_MAX, "W");
  screen.outtextxy(0, INT_MIN, "W");
  // The nearest misses: 480 is the first row below the screen, and a glyph at -8 ends on row -1.
  screen.outtextxy(0, 480, "W");
  screen.outtextxy(0, -8, "W");
  EXPECT_TRUE(lit_pixels(screen.framebuffer()).empty());
}

TEST(Font, EveryPrintableCharacterHasItsOwnGlyphWithGapsToItsNeighbours) {
  std::set<GlyphRows> seen;
  // Starts after the space, whose glyph is blank and would fail the check for lit pixels.
  for (int c = 33; c <= 126; ++c) {
    const GlyphRows& rows = glyph_rows(static_cast<unsigned char>(c));
    bool any = false;
    for (uint8_t row : rows) {
      any = any || row != 0;
      // The mask 0x83 covers columns 0, 6 and 7, leaving columns 1 to 5 for the glyph and three
      // blank columns between neighbours.
      EXPECT_EQ(row & 0x83, 0) << "'" << char(c) << "' uses column 0, 6 or 7";
    }
    EXPECT_TRUE(any) << "'" << char(c) << "' is empty";
    // insert reports false when an equal bitmap is already in the set, which exposes two
    // characters that share a glyph.
    EXPECT_TRUE(seen.insert(rows).second) << "'" << char(c) << "' looks like another character";
  }
  EXPECT_EQ(glyph_rows(' '), GlyphRows{});
  EXPECT_EQ(glyph_rows('\x01'), glyph_rows(0xe9));  // other bytes: the box
  EXPECT_EQ(seen.count(glyph_rows('\x01')), 0u);
}

}  // namespace
}  // namespace vocalyse
