// The empty page: its drawing order and colours, the time ticks, the unit
// label, the amplitude and pitch scales and the first page's notice, as the
// draw log sees them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "page_recorder.h"

namespace vocalyse::testing {
namespace {

// Checks what begin_page draws before any frame is plotted, by comparing text lines of the draw
// log with literal coordinates. A test adjusts a PageCase, hands it to a fresh PageRecorder, calls
// begin_page and reads the lines with take(). Since take() empties the log, its result is kept
// when a test needs it twice. The first test fixes the complete sequence for one page; the others
// filter out one kind of line, so they still hold when unrelated drawing changes. The function
// here builds the expected short axis ticks, ten frames apart from x 34, for the two tests that
// compare them.
std::vector<std::string> minor_ticks(int pixels_per_frame, int count) {
  std::vector<std::string> lines;
  for (int k = 0; k < count; ++k) {
    int x = 34 + 10 * k * pixels_per_frame;
    lines.push_back("line " + std::to_string(x) + " 190 " + std::to_string(x) + " 192");
  }
  return lines;
}

// The comparison covers the entire log, so an added, dropped or reordered drawing call fails here
// even if the finished page would look the same. The recorder has already discarded the initgraph
// line, which is why the list starts at the first setcolor.
TEST(PageLayout, FirstPageIsDrawnInOrderAndColour) {
  PageRecorder recorder(usual_settings(), driver_vga);
  recorder.page().begin_page(0);
  std::vector<std::string> expected = {
      "setcolor 15",
      "outtextxy 42 0 Pitch Contour for file: ",
      "outtextxy 242 0 speech.wav",
      "setcolor 14",
      "rectangle 34 18 634 98",
      "outtextxy 38 19 waveform",
      "rectangle 34 100 634 180",
      "outtextxy 38 101 pitch",
      "line 34 140 36 140",
      "line 34 188 34 192",
      "outtextxy 30 194 0",
      "line 234 188 234 192",
      "outtextxy 230 194 1",
      "line 434 188 434 192",
      "outtextxy 430 194 2",
      "line 634 188 634 192",
      "outtextxy 630 194 3",
  };
  // At 2 pixels a frame the box's 600 pixels hold 300 frames. A tick every ten frames, counting
  // both ends, makes 31, from x 34 to x 634. They follow the major ticks and come before the axis
  // line.
  for (const auto& line : minor_ticks(2, 31)) expected.push_back(line);
  for (const char* line : {
           "line 34 192 634 192",
           "outtextxy 42 194 *",
           "outtextxy 50 194 1000msec",
           "line 34 46 36 46",
           "outtextxy 8 38 10k",
           "line 34 70 36 70",
           "line 34 58 36 58",
           "outtextxy 24 50 0",
           "outtextxy 8 178 80",
           "outtextxy 8 98 400",
           "outtextxy 8 138 240",
           "outtextxy 16 162 Hz",
           "setcolor 15",
           "outtextxy 415 463 Vocalyse LPC pitch contour",
           "setcolor 15",
       }) {
    expected.push_back(line);
  }
  EXPECT_EQ(recorder.take(), expected);
}

// Page index 1 stands for the later pages. The final setcolor matters because whatever is plotted
// next inherits the colour that begin_page leaves behind.
TEST(PageLayout, LaterPagesHaveNoNoticeAndLeaveColour15) {
  PageRecorder recorder(usual_settings(), driver_vga);
  recorder.page().begin_page(1);
  std::vector<std::string> lines = recorder.take();
  EXPECT_TRUE(starting_with(lines, "outtextxy 415 ").empty());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "setcolor 15");
  EXPECT_EQ(lines[2], "outtextxy 242 0 speech.wav");
}

// The notice's 26 characters end at x 622, clear of the screen's right edge.
TEST(PageLayout, NoticeFitsTheBottomLine) {
  // At 8 pixels a character the text covers 26 * 8 = 208 pixels, so from x 415 its last pixel is
  // 415 + 208 - 1 = 622. A longer notice has to be checked against the screen width again.
  EXPECT_EQ(std::strlen(first_page_notice), 26u);
  // The PC-98 driver has its bottom line at y 383, where VGA has it at y 463; the x position is
  // the same for both.
  PageRecorder recorder(usual_settings(), driver_pc98);
  recorder.page().begin_page(0);
  EXPECT_EQ(starting_with(recorder.take(), "outtextxy 415 "),
            std::vector<std::string>{"outtextxy 415 383 Vocalyse LPC pitch contour"});
}

// A page holds whole frames only, so the right edge moves left when the frame width does not
// divide 600. At 7 pixels, 600 / 7 gives 85 frames, and 34 + 85 * 7 = 629; at 9 pixels, 66 frames
// end at 34 + 594 = 628.
TEST(PageLayout, BoxesEndWhereTheFramesEnd) {
  // Only the first element names std::pair; the braces after it take their type from that one, so
  // it cannot be shortened to plain braces.
  for (auto [pixels, right] : {std::pair{7, 629}, {9, 628}, {10, 634}, {1, 634}}) {
    PageCase settings = usual_settings();
    settings.pixels_per_frame = pixels;
    PageRecorder recorder(settings);
    recorder.page().begin_page(0);
    std::vector<std::string> lines = recorder.take();
    std::string r = std::to_string(right);
    EXPECT_EQ(starting_with(lines, "rectangle "),
              (std::vector<std::string>{"rectangle 34 18 " + r + " 98",
                                        "rectangle 34 100 " + r + " 180"}))
        << pixels << " pixels per frame";
    // This prefix picks out the axis alone: the ticks at the left edge also start at x 34, but
    // from y 188 or y 190.
    EXPECT_EQ(starting_with(lines, "line 34 192 "),
              std::vector<std::string>{"line 34 192 " + r + " 192"});
  }
}

// ---- Major time ticks ------------------------------------------------------

struct TickCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  int pixels_per_frame;
  // Counted from 0. Labels run on across pages: at 4 pixels a page holds 150 frames, so page 1
  // starts at frame 150 and its first tick, label 2, is 50 frames in, at 34 + 50 * 4 = 234.
  int page_index;
  std::vector<std::string> ticks;  // "label@x"
};

class MajorTicks : public ::testing::TestWithParam<TickCase> {};

// Each tick is a line from y 188 to the axis with its label 4 pixels to the
// left, below the axis.
TEST_P(MajorTicks, StandAtTheirFrames) {
  PageCase settings = usual_settings();
  settings.pixels_per_frame = GetParam().pixels_per_frame;
  PageRecorder recorder(settings);
  recorder.page().begin_page(GetParam().page_index);
  std::vector<std::string> lines = recorder.take();
  std::vector<std::string> ticks;
  // A tick's label is expected on the very next line, so the loop stops one line early. Writing
  // the bound as i + 1 also keeps an empty log from wrapping size() - 1 round to a huge number.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    int x1 = 0, x2 = 0;
    char tail = 0;
    // A tick fills x1 and x2 and then the line ends, giving 2. The trailing %c makes a longer last
    // number, such as 1920, count as 3 and be skipped. Minor ticks stop at 190 against 188 and
    // give 1.
    if (std::sscanf(lines[i].c_str(), "line %d 188 %d 192%c", &x1, &x2, &tail) != 2) continue;
    ASSERT_EQ(x1, x2);
    int label_x = 0, label = 0;
    // An ASSERT, because label_x and label mean nothing unless both were read.
    ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "outtextxy %d 194 %d", &label_x, &label), 2)
        << lines[i + 1];
    EXPECT_EQ(label_x, x1 - 4);
    ticks.push_back(std::to_string(label) + "@" + std::to_string(x1));
  }
  EXPECT_EQ(ticks, GetParam().ticks);
}

// A multiple of 100 frames on a page boundary is expected twice, at the right edge of one page and
// the left edge of the next: 8 pixels give 75 frames a page, so frame 300 closes page 3 and opens
// page 4. Inside a page the expected x can be one less than the plain product: at 7 pixels, frame
// 100 is 15 frames into page 1, 34 + 105 = 139, and the table holds 138. Keep such values exact
// when changing the tick arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Pages, MajorTicks,
    ::testing::Values(
        TickCase{"TwoPixels_Page0", 2, 0, {"0@34", "1@234", "2@434", "3@634"}},
        TickCase{"TwoPixels_Page1", 2, 1, {"3@34", "4@234", "5@434", "6@634"}},
        TickCase{"ThreePixels_Page0", 3, 0, {"0@34", "1@334", "2@634"}},
        TickCase{"FourPixels_Page0", 4, 0, {"0@34", "1@434"}},
        TickCase{"FourPixels_Page1", 4, 1, {"2@234", "3@634"}},
        TickCase{"SixPixels_Page3", 6, 3, {"3@34", "4@634"}},
        // Fewer than 100 frames a page: a tick on the page's first frame
        // stands at its left edge.
        TickCase{"SevenPixels_Page0_LeftEdge", 7, 0, {"0@34"}},
        TickCase{"SevenPixels_Page1", 7, 1, {"1@138"}},
        TickCase{"SevenPixels_Page20_LeftEdge", 7, 20, {"17@34"}},
        TickCase{"EightPixels_Page0_LeftEdge", 8, 0, {"0@34"}},
        TickCase{"EightPixels_Page3_RightEdge", 8, 3, {"3@634"}},
        TickCase{"EightPixels_Page4_LeftEdge", 8, 4, {"3@34"}},
        TickCase{"NinePixels_Page0_LeftEdge", 9, 0, {"0@34"}},
        TickCase{"TenPixels_Page0_LeftEdge", 10, 0, {"0@34"}},
        TickCase{"TenPixels_Page1", 10, 1, {"1@433"}},
        // Single precision puts these boundary ticks a frame off; they
        // stand on the boundary.
        TickCase{"FivePixels_Page4_RightEdge", 5, 4, {"5@133", "6@634"}},
        TickCase{"FivePixels_Page5_LeftEdge", 5, 5, {"6@34", "7@533"}},
        TickCase{"TenPixels_Page4_RightEdge", 10, 4, {"3@634"}},
        TickCase{"TenPixels_Page5_LeftEdge", 10, 5, {"3@34"}},
        // ... and would drop this one from its page altogether.
        TickCase{"NinePixels_Page149_RightEdge", 9, 149, {"99@628"}},
        TickCase{"NinePixels_Page150_LeftEdge", 9, 150, {"99@34"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Page 2 is used to show that these ticks count from the page's own edge and not from the
// recording's start: at 7 pixels the page begins at frame 170, yet the ticks are the same as on
// page 0. Its 85 frames leave room for offsets 0 to 80, hence 9 ticks.
TEST(MinorTicks, EveryTenFramesFromTheLeftEdge) {
  for (auto [pixels, count] : {std::pair{2, 31}, {7, 9}, {10, 7}, {1, 61}}) {
    PageCase settings = usual_settings();
    settings.pixels_per_frame = pixels;
    PageRecorder recorder(settings);
    recorder.page().begin_page(2);
    std::vector<std::string> lines = recorder.take();
    std::vector<std::string> minors;
    for (const auto& line : lines) {
      // Starting at y 190 sets the minor ticks apart from the major ones, which start at y 188.
      if (line.find(" 190 ") != std::string::npos && line.rfind("line ", 0) == 0) {
        minors.push_back(line);
      }
    }
    EXPECT_EQ(minors, minor_ticks(pixels, count)) << pixels << " pixels per frame";
  }
}

// ---- Unit label -------------------------------------------------------------

struct UnitCase {
  const char* name;
  int frame_length;
  // Signed, so the table can hold the zero and negative rates that a file header may carry.
  int32_t sample_rate;
  const char* text;
};

class UnitLabel : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitLabel, TellsTheDurationOfHundredFrames) {
  PageCase settings = usual_settings();
  settings.frame_length = GetParam().frame_length;
  settings.sample_rate = GetParam().sample_rate;
  PageRecorder recorder(settings);
  recorder.page().begin_page(0);
  EXPECT_EQ(starting_with(recorder.take(), "outtextxy 50 194 "),
            std::vector<std::string>{std::string("outtextxy 50 194 ") + GetParam().text});
}

INSTANTIATE_TEST_SUITE_P(
    Durations, UnitLabel,
    ::testing::Values(UnitCase{"Frame160_At16000", 160, 16000, "1000msec"},
                      UnitCase{"Frame100_At11025", 100, 11025, "907msec"},
                      UnitCase{"Frame221_At22050", 221, 22050, "1002msec"},
                      UnitCase{"Frame10_At44100", 10, 44100, "23msec"},
                      UnitCase{"Frame661_At8000", 661, 8000, "8263msec"},
                      // Header rates the tool does not check.
                      UnitCase{"Frame10_At1", 10, 1, "1000000msec"},
                      UnitCase{"Frame80_AtMinus8000", 80, -8000, "-999msec"},
                      UnitCase{"Frame80_At0", 80, 0, "?msec"},
                      UnitCase{"Frame661_AtMinus1", 661, -1, "-66099999msec"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Amplitude scale ----------------------------------------------------------

struct AmplitudeCase {
  const char* name;
  int peak_amplitude;
  // In drawing order: upper tick, its label, lower tick, then the zero level's tick and label.
  std::vector<std::string> scale;
};

class AmplitudeScale : public ::testing::TestWithParam<AmplitudeCase> {};

// The scale's lines: the short ticks at x 34 to 36 (but the pitch box's mid
// tick) and the texts left of the upper box.
TEST_P(AmplitudeScale, ShowsTheRoundValueBelowThePeak) {
  PageCase settings = usual_settings();
  settings.peak_amplitude = GetParam().peak_amplitude;
  PageRecorder recorder(settings);
  recorder.page().begin_page(0);
  std::vector<std::string> scale;
  for (const auto& line : recorder.take()) {
    int x = 0, y = 0, x2 = 0, y2 = 0;
    // y 140 is the pitch box's own middle tick. The text limits in the other branch drop the
    // titles, which start at x 38 or beyond, and the pitch and time labels, which lie below y 60.
    if (std::sscanf(line.c_str(), "line 34 %d 36 %d", &y, &y2) == 2 && y == y2 && y != 140) {
      scale.push_back(line);
    } else if (std::sscanf(line.c_str(), "outtextxy %d %d", &x, &y) == 2 && x < 34 && y < 60) {
      scale.push_back(line);
    }
    (void)x2;
  }
  EXPECT_EQ(scale, GetParam().scale);
}

// The zero level is y 58 and the peak lies 40 pixels from it, so peak 1323 puts its 1000 mark at
// 1000 * 40 / 1323 = 30 pixels, y 28 and y 88. The label sits 8 pixels above the upper tick's y.
// Peaks of exactly 10000 and 1000 still belong to the smaller step, which shows in the label's x:
// 1000 starts at x 8 for peak 1000 but at x 0 for peak 1323.
INSTANTIATE_TEST_SUITE_P(
    Peaks, AmplitudeScale,
    ::testing::Values(
        AmplitudeCase{"FullScale_Shows10k",
                      32767,
                      {"line 34 46 36 46", "outtextxy 8 38 10k", "line 34 70 36 70",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak10001_Shows10k",
                      10001,
                      {"line 34 18 36 18", "outtextxy 8 10 10k", "line 34 98 36 98",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak10000_ShowsThousands",
                      10000,
                      {"line 34 18 36 18", "outtextxy 0 10 10000", "line 34 98 36 98",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak1323_ShowsThousands",
                      1323,
                      {"line 34 28 36 28", "outtextxy 0 20 1000", "line 34 88 36 88",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak1000_ShowsHundreds",
                      1000,
                      {"line 34 18 36 18", "outtextxy 8 10 1000", "line 34 98 36 98",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak550_ShowsHundreds",
                      550,
                      {"line 34 22 36 22", "outtextxy 8 14 500", "line 34 94 36 94",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak57_ShowsTens",
                      57,
                      {"line 34 23 36 23", "outtextxy 16 15 50", "line 34 93 36 93",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        AmplitudeCase{"Peak7_ShowsThePeak",
                      7,
                      {"line 34 18 36 18", "outtextxy 24 10 7", "line 34 98 36 98",
                       "line 34 58 36 58", "outtextxy 24 50 0"}},
        // A silent recording has no scale value: the zero level alone.
        AmplitudeCase{"Silent_ShowsZeroOnly", 0, {"line 34 58 36 58", "outtextxy 24 50 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pitch scale -----------------------------------------------------------------

struct PitchScaleCase {
  const char* name;
  // The graphics driver's number, which the blank screen reports to the page as its driver_id().
  int driver;
  std::vector<std::string> texts;
};

class PitchScale : public ::testing::TestWithParam<PitchScaleCase> {};

TEST_P(PitchScale, LabelsThePitchBox) {
  PageRecorder recorder(usual_settings(), GetParam().driver);
  recorder.page().begin_page(0);
  std::vector<std::string> texts;
  for (const auto& line : recorder.take()) {
    int x = 0, y = 0;
    // The amplitude labels share these x values but end above y 90, and the time labels start at y
    // 194. A pitch label moved outside this window shows up as a missing line.
    if (std::sscanf(line.c_str(), "outtextxy %d %d", &x, &y) == 2 && (x == 8 || x == 16) &&
        y >= 90 && y < 188) {
      texts.push_back(line);
    }
  }
  EXPECT_EQ(texts, GetParam().texts);
}

// Only VGA has the lower positions; driver 3 is expected to match the PC-98 row, so the shift does
// not apply to every driver other than PC-98.
INSTANTIATE_TEST_SUITE_P(
    Drivers, PitchScale,
    ::testing::Values(
        PitchScaleCase{"Vga_SixPixelsLower",
                       driver_vga,
                       {"outtextxy 8 178 80", "outtextxy 8 98 400", "outtextxy 8 138 240",
                        "outtextxy 16 162 Hz"}},
        PitchScaleCase{"Pc98",
                       driver_pc98,
                       {"outtextxy 8 172 80", "outtextxy 8 92 400", "outtextxy 8 132 240",
                        "outtextxy 16 156 Hz"}},
        PitchScaleCase{"Ega",
                       3,
                       {"outtextxy 8 172 80", "outtextxy 8 92 400", "outtextxy 8 132 240",
                        "outtextxy 16 156 Hz"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An odd sum shows the rounding: (81 + 500) / 2 is 290.5, and the label must read 290.
TEST(PitchScaleMiddle, IsTheIntegerMeanOfTheRange) {
  PageCase settings = usual_settings();
  settings.min_pitch = 81;
  settings.max_pitch = 500;
  PageRecorder recorder(settings, driver_pc98);
  recorder.page().begin_page(0);
  EXPECT_EQ(starting_with(recorder.take(), "outtextxy 8 132 "),
            std::vector<std::string>{"outtextxy 8 132 290"});
}

}  // namespace
}  // namespace vocalyse::testing
