// The pages of whole runs of the tool: the draw log of recordings of many
// pages, the PNG pages, and the golden image of the example's first page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "display/contour_page.h"
#include "display/png_io.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One page of a draw log: from its title colour to its cleared screen.
struct LoggedPage {
  std::vector<std::string> lines;
  std::string prompt;  // the prompt's line
  std::vector<std::string> ticks;  // "label@x"
};

std::vector<LoggedPage> split_pages(const std::vector<std::string>& log) {
  std::vector<LoggedPage> pages;
  LoggedPage page;
  int tick_x = -1;  // the x of a major tick line just drawn
  for (const auto& line : log) {
    if (line.rfind("initgraph", 0) == 0 || line == "closegraph") continue;
    page.lines.push_back(line);
    if (line.rfind("outtextxy 0 ", 0) == 0) page.prompt = line;
    int x = 0, x2 = 0, label = 0;
    if (tick_x >= 0 && std::sscanf(line.c_str(), "outtextxy %d 194 %d", &x, &label) == 2 &&
        x == tick_x - 4) {
      page.ticks.push_back(std::to_string(label) + "@" + std::to_string(tick_x));
    }
    tick_x = -1;
    if (std::sscanf(line.c_str(), "line %d 188 %d 192", &x, &x2) == 2 && x == x2) tick_x = x;
    if (line == "cleardevice") {
      pages.push_back(page);
      page = LoggedPage{};
    }
  }
  if (!page.lines.empty()) pages.push_back(page);
  return pages;
}

// A voiced recording of 300 frames of 221 samples at 22050 Hz and a piece of
// a frame: with 10 pixels a frame (60 frames a page) and one lead frame the
// incomplete frame is read on row 300, the last of page 5.
class ManyPages : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::vector<int16_t> samples = pulse_train(22050, 180.0, 66400.0 / 22050.0);
    samples.resize(66400);
    // A quiet stretch between the voiced ones.
    for (size_t i = 20000; i < 26000; ++i) samples[i] = 0;
    write_wav(dir_.file("long take.wav"), samples);
    write_text(dir_.file("ten.cfg"), condition_text(120, 400, 10.0, 30.0, 10, 0.8, 50));
  }
  bool pc98() const { return GetParam(); }
  TempDir dir_;
};

TEST_P(ManyPages, DrawEveryPageWithItsTicksAndPrompt) {
  std::vector<std::string> arguments = {"--offscreen", "--draw-log", "draw.log"};
  if (pc98()) arguments.push_back("--pc98");
  for (const char* a : {"long take.wav", "ten.cfg"}) arguments.push_back(a);
  ToolResult result = run_tool(arguments, dir_.path().string());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  std::vector<std::string> log = lines_of(read_file(dir_.file("draw.log")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), pc98() ? "initgraph 12" : "initgraph 9");
  EXPECT_EQ(log.back(), "closegraph");

  std::vector<LoggedPage> pages = split_pages(log);
  ASSERT_EQ(pages.size(), 5u);
  const std::string y = pc98() ? "383" : "463";
  const std::string key = pc98() ? "SHIFT+COPY" : "PrintScreen";
  const std::vector<std::vector<std::string>> ticks = {
      {"0@34"}, {"1@433"}, {}, {"2@233"}, {"3@634"}};
  for (size_t p = 0; p < pages.size(); ++p) {
    const LoggedPage& page = pages[p];
    SCOPED_TRACE("page " + std::to_string(p));
    EXPECT_EQ(page.lines[0], "setcolor 15");
    EXPECT_EQ(page.lines[2], "outtextxy 242 0 long take.wav");
    EXPECT_EQ(page.ticks, ticks[p]);
    const bool last = p + 1 == pages.size();
    EXPECT_EQ(page.prompt, "outtextxy 0 " + y + " Hit RETURN " +
                               (last ? "to EXIT, " : "for NEXT, ") + key + " for HARDCOPY.");
    ASSERT_GE(page.lines.size(), 2u);
    EXPECT_EQ(page.lines[page.lines.size() - 2], "getch");

    // The notice: drawn and erased on the first page only, gone before the
    // prompt.
    int notices = 0;
    for (size_t i = 0; i < page.lines.size(); ++i) {
      if (page.lines[i].rfind("outtextxy 415 " + y + " ", 0) != 0) continue;
      ++notices;
      EXPECT_EQ(page.lines[i - 1], notices == 1 ? "setcolor 15" : "setcolor 0");
    }
    EXPECT_EQ(notices, p == 0 ? 2 : 0);

    // The contour: its lines (a lineto away from its moveto's x) never start
    // on the baseline nor left of the page's first frame's point, and each
    // spans one frame.
    int envelope_columns = 0;
    int contour_lines = 0;
    for (size_t i = 1; i < page.lines.size(); ++i) {
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (std::sscanf(page.lines[i].c_str(), "lineto %d %d", &x2, &y2) != 2) continue;
      ASSERT_EQ(std::sscanf(page.lines[i - 1].c_str(), "moveto %d %d", &x1, &y1), 2);
      if (x1 == x2) {
        ++envelope_columns;
        EXPECT_GE(y2, y1);
        continue;
      }
      ++contour_lines;
      EXPECT_EQ(x2 - x1, 10);
      EXPECT_GT(x1, 34);
      EXPECT_NE(y1, 178);
    }
    EXPECT_EQ(envelope_columns, 60 * 10);
    // The pulse train is voiced on every page.
    EXPECT_GT(contour_lines, 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ManyPages, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Pc98" : "Vga"; });

// The pages saved as PNG files: one per prompt, named after the recording.
TEST(PagesAsImages, OneFilePerPage) {
  TempDir dir;
  std::vector<int16_t> samples = pulse_train(22050, 200.0, 2.0);
  write_wav(dir.file("voice.wav"), samples);
  write_text(dir.file("c.cfg"), condition_text(120, 400, 10.0, 30.0, 10));
  ToolResult result =
      run_tool({"--offscreen", "--pages", "out", "voice.wav", "c.cfg"}, dir.path().string());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // 44100 samples: 200 frames (the last incomplete), read through page 4.
  EXPECT_EQ(names, (std::vector<std::string>{"voice-page-001.png", "voice-page-002.png",
                                             "voice-page-003.png", "voice-page-004.png"}));
  std::string error;
  auto first = load_png((dir.path() / "out" / "voice-page-001.png").string(), &error);
  ASSERT_TRUE(first.has_value()) << error;
  EXPECT_EQ(first->width(), 640);
  EXPECT_EQ(first->height(), 480);
}

// The example's first page, pixel for pixel against the committed image
// (rebuilt on purpose by `make golden` when the drawing changes).
TEST(GoldenPage, ExampleFirstPageMatchesTheCommittedImage) {
  TempDir dir;
  const std::string examples = source_dir() + "/examples";
  ToolResult result = run_tool({"--offscreen", "--pages", dir.path().string(), "speech.wav",
                                "vocset.cfg"},
                               examples);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  std::string error;
  auto drawn = load_png((dir.path() / "speech-page-001.png").string(), &error);
  ASSERT_TRUE(drawn.has_value()) << error;
  auto golden = load_png(source_dir() + "/tests/pages/golden/speech-page-001.png", &error);
  ASSERT_TRUE(golden.has_value()) << error;
  ASSERT_EQ(drawn->width(), golden->width());
  ASSERT_EQ(drawn->height(), golden->height());
  long differing = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < golden->height(); ++y) {
    for (int x = 0; x < golden->width(); ++x) {
      if (drawn->pixel(x, y) == golden->pixel(x, y)) continue;
      if (differing++ == 0) {
        first_x = x;
        first_y = y;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "first difference at (" << first_x << ", " << first_y
                          << "); run `make golden` if the drawing changed on purpose";
}

}  // namespace
}  // namespace vocalyse::testing
