// Starting the screen and its key waits without a display: offscreen pages
// saved as PNG at each prompt, the fallbacks and their one-line notes, and the
// screen that did not start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "display/draw_log.h"
#include "base/fault.h"
#include "base/file_guard.h"
#include "display/graphics_device.h"
#include "display/png_io.h"
#include "display/raster_screen.h"
#include "test_support.h"

namespace vocalyse {
namespace {

using vocalyse::testing::TempDir;

// Counts newline characters, not pieces of text: "a\nb" gives 1, so a note left without its
// newline at the end would not be counted.
int count_lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Every test here runs as on a machine without a desktop.
class NoDisplay : public ::testing::Test {
 protected:
  // The environment belongs to the whole test process, so it is cleared again before each test of
  // this fixture. That also removes the DISPLAY that ADisplayThatDoesNotAnswerIsNamed sets and
  // leaves behind.
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) unsetenv(name);
  }
  TempDir dir_;
  // The screens get a pointer to this stream. As a member it outlives the devices, which are
  // locals of the test bodies.
  std::ostringstream diagnostics_;
};

TEST_F(NoDisplay, EachKeyWaitSavesThePageAsShownAndAnswersAtOnce) {
  // Neither level of this folder is created here, so the saves succeed only if the screen makes
  // the missing folders itself.
  const std::string pages = dir_.file("pages/nested");
  RasterScreen screen(driver_vga, PageSaving{pages, "speech", &diagnostics_});
  screen.outtextxy(0, 463, "Hit RETURN for NEXT, PrintScreen for HARDCOPY.");
  // A copy, taken before the first key wait, because cleardevice and the rectangle change the
  // screen's own buffer before the comparison.
  const Framebuffer first_page = screen.framebuffer();
  EXPECT_EQ(screen.getch(), '\r');
  screen.cleardevice();
  screen.rectangle(34, 18, 634, 98);
  EXPECT_EQ(screen.getch(), '\r');
  EXPECT_EQ(screen.key_waits(), 2);

  std::optional<Framebuffer> page1 = load_png(pages + "/speech-page-001.png");
  std::optional<Framebuffer> page2 = load_png(pages + "/speech-page-002.png");
  // ASSERT rather than EXPECT: the lines below dereference both optionals, which is undefined when
  // a page did not load.
  ASSERT_TRUE(page1 && page2);
  EXPECT_TRUE(*page1 == first_page);
  // Nothing is drawn after the second getch, so the live buffer still holds what that page must
  // show.
  EXPECT_TRUE(*page2 == screen.framebuffer());
  EXPECT_EQ(diagnostics_.str(), "");
}

// A page of a key wait that cannot be saved ends the run with the write
// fault and the reason in its hint (before, the run went on and ended
// normally without its pages).
TEST_F(NoDisplay, APageThatCannotBeSavedEndsTheRun) {
  // A plain file at the folder's path makes saving fail for root too, whom folder permissions
  // would not stop.
  vocalyse::testing::write_text(dir_.file("occupied"), "a file where the folder should be");
  RasterScreen screen(driver_vga, PageSaving{dir_.file("occupied"), "speech", &diagnostics_});
  const std::string page = dir_.file("occupied") + "/speech-page-001.png";
  try {
    screen.getch();
    // The checks of the fault stand in the handler, so without this line a getch that simply
    // returned would pass unnoticed.
    FAIL() << "the page was taken for saved";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to write " + page + " **");
    EXPECT_EQ(fault.status(), 1);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the hint, the reason itself, is left open.
    EXPECT_EQ(fault.hint().rfind("Hint: the page " + page + " could not be saved: ", 0), 0u) << fault.hint();
  }
  EXPECT_EQ(vocalyse::testing::read_file(dir_.file("occupied")), "a file where the folder should be");
}

// A page never replaces a file the run reads or writes: the page of a key
// wait ends the run, a hard copy is only not saved.
TEST_F(NoDisplay, APageOverAFileOfTheRunIsRefused) {
  const std::string pages = dir_.file("pages");
  std::filesystem::create_directory(pages);
  const std::string page = pages + "/speech-page-001.png";
  vocalyse::testing::write_text(page, "the conditions");
  // The page file exists before it is identified, and the guard lives to the end of the test, so
  // it covers both the key wait and the hard copy. The label given here must turn up in both
  // refusals.
  FileGuard guard(identify_file(page), "the condition file");
  RasterScreen screen(driver_vga, PageSaving{pages, "speech", &diagnostics_});
  try {
    screen.getch();
    FAIL() << "the page was saved";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to open " + page + " **");
    EXPECT_EQ(fault.status(), 1);
    EXPECT_NE(fault.hint().find(page + " is the condition file"), std::string::npos) << fault.hint();
  }
  // The hard copy meets the same guarded file as the key wait but answers false and leaves a line
  // on the diagnostics, where getch throws.
  EXPECT_FALSE(screen.save_page(pages, "speech-page-001.png"));
  EXPECT_NE(diagnostics_.str().find("page not saved: " + page + ": " + page + " is the condition file"),
            std::string::npos)
      << diagnostics_.str();
  EXPECT_EQ(vocalyse::testing::read_file(page), "the conditions");
  // Nothing else was written: no temporary file either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pages), {}), 1);
}

// Three digits are a minimum width, not a limit: 42 is padded to 042, while 1000 keeps its four
// digits. A dot in the stem stays, as page_file_name does not strip extensions; page_stem does
// that.
TEST(PageFileName, NumbersPagesFromOneWithThreeDigits) {
  EXPECT_EQ(page_file_name("speech", 1), "speech-page-001.png");
  EXPECT_EQ(page_file_name("speech", 42), "speech-page-042.png");
  EXPECT_EQ(page_file_name("a.b", 1000), "a.b-page-1000.png");
}

// The single run names its pages after the data file, the batch after each
// recording's path below its folder: one rule for both.
TEST(PageStem, IsTheNameWithoutFoldersAndLastExtension) {
  // Only the last extension goes, so "a.b.wav" keeps "a.b". A dot in a folder name does not count,
  // a name that starts with its only dot is kept whole, and a path that ends in a slash falls back
  // to "page".
  const std::pair<const char*, const char*> cases[] = {
      {"corpus/a/x.wav", "x"}, {"x", "x"},       {"a.b.wav", "a.b"}, {"dir.d/x", "x"},
      {".wav", ".wav"},        {"a/.wav", ".wav"}, {"dir/", "page"},  {"", "page"},
      {"-", "-"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(page_stem(name), stem) << name;
  // data_page_stem differs from page_stem for "-": it gives "stdin", where page_stem leaves the
  // dash as it is.
  EXPECT_EQ(data_page_stem("-"), "stdin");
  EXPECT_EQ(data_page_stem("corpus/x.wav"), "x");
}

// One way of starting the screen and what must come of it. The cases below fill it by position, so
// a new or moved field means changing each of them.
struct StartCase {
  const char* name;
  ScreenMode mode;
  bool pc98;
  bool pages;
  // The driver id expected after the start; -1 stands for a screen that did not start.
  int driver;
  int notes;           // lines on the diagnostics with the window built
  int notes_no_window; // ... and in a build without it
  // Text to be found somewhere in the diagnostics, the same for builds with and without the
  // window, so it must not quote a part that differs between them.
  const char* note_holds;
};

// Takes SetUp from NoDisplay, so each parameter runs with the display variables cleared.
class StartWithoutDisplay : public NoDisplay, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartWithoutDisplay, ChoosesTheScreenAndSaysWhyWhenThePagesAreNotShown) {
  const StartCase& c = GetParam();
  ScreenOptions options;
  options.mode = c.mode;
  options.pc98 = c.pc98;
  options.pages_dir = c.pages ? dir_.file("pages") : "";
  options.page_stem = "speech";
  options.diagnostics = &diagnostics_;
  std::unique_ptr<GraphicsDevice> device = start_graphics(options);
  EXPECT_EQ(device->driver_id(), c.driver);
  // The same options can give different counts by build: automatic mode with pages is silent where
  // the window is built in, but adds one line where it is not.
  EXPECT_EQ(count_lines(diagnostics_.str()), window_support_built() ? c.notes : c.notes_no_window)
      << diagnostics_.str();
  EXPECT_NE(diagnostics_.str().find(c.note_holds), std::string::npos) << diagnostics_.str();
  // A device that did not start throws from getch, so only a started one is asked for a key.
  // closegraph below is called on both kinds.
  if (c.driver > 0) {
    EXPECT_EQ(device->getch(), '\r');
  }
  device->closegraph();
}

// The two window cases expect two lines in either build: the failure and the hint after it. The
// name in each case becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, StartWithoutDisplay,
    ::testing::Values(
        StartCase{"OffscreenVga", ScreenMode::offscreen, false, false, driver_vga, 0, 0, ""},
        StartCase{"OffscreenPc98", ScreenMode::offscreen, true, false, driver_pc98, 0, 0, ""},
        StartCase{"AutomaticWithoutPagesTellsHowToSaveThem", ScreenMode::automatic, false, false,
                  driver_vga, 1, 1, "--pages DIR"},
        StartCase{"AutomaticWithPagesIsQuiet", ScreenMode::automatic, false, true, driver_vga, 0, 1, ""},
        StartCase{"WindowDoesNotStartAndSaysHowToGoOn", ScreenMode::window, false, true, -1, 2, 2,
                  "cannot open a window"},
        StartCase{"WindowPc98DoesNotStart", ScreenMode::window, true, false, -1, 2, 2,
                  "--offscreen --pages DIR saves every page as PNG"}),
    [](const auto& info) { return std::string(info.param.name); });

class BothModes : public NoDisplay, public ::testing::WithParamInterface<ScreenMode> {};

// The mode plays the part of the option given last, and offscreen_and_window only records that the
// other was given too. The hint must name the mode that counts.
TEST_P(BothModes, TheLaterOneCountsWithAHint) {
  ScreenOptions options;
  options.mode = GetParam();
  options.offscreen_and_window = true;
  options.diagnostics = &diagnostics_;
  std::unique_ptr<GraphicsDevice> device = start_graphics(options);
  const bool window = GetParam() == ScreenMode::window;
  EXPECT_EQ(device->driver_id() > 0, !window) << "no display: the window cannot start";
  const std::string said = diagnostics_.str();
  // The hint has to open the diagnostics, ahead of the lines about the window that could not
  // start.
  EXPECT_EQ(said.rfind("Hint: --offscreen and --window were both given; the later one, ", 0), 0u) << said;
  EXPECT_NE(said.find(window ? "one, --window, counts" : "one, --offscreen, counts"), std::string::npos)
      << said;
  device->closegraph();
}

INSTANTIATE_TEST_SUITE_P(Orders, BothModes, ::testing::Values(ScreenMode::offscreen, ScreenMode::window),
                         [](const auto& info) {
                           return std::string(info.param == ScreenMode::window ? "WindowLast" : "OffscreenLast");
                         });

TEST_F(NoDisplay, ADeviceThatDidNotStartEndsTheRunAtEveryDrawingOperation) {
  ScreenOptions options;
  options.mode = ScreenMode::window;
  std::unique_ptr<GraphicsDevice> device = start_graphics(options);
  // One lambda for each operation, so that the throw of one does not keep the next from being
  // tried.
  const std::vector<std::function<void()>> operations = {
      [&] { device->setcolor(15); },         [&] { device->outtextxy(0, 0, "x"); },
      [&] { device->rectangle(0, 0, 1, 1); }, [&] { device->line(0, 0, 1, 1); },
      [&] { device->moveto(0, 0); },          [&] { device->lineto(1, 1); },
      [&] { device->cleardevice(); },         [&] { device->getch(); }};
  for (const auto& operation : operations) {
    try {
      operation();
      // ADD_FAILURE does not leave the test as FAIL would, so the remaining operations are still
      // checked.
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message(), "BGI Error: Graphics not initialized (use 'initgraph')");
      // Drawing on a device that did not start ends with 255, whereas a page that cannot be saved
      // ends with 1.
      EXPECT_EQ(fault.status(), 255);
    }
  }
  // Closing is exempt, so callers can close a device without asking first whether it started.
  EXPECT_NO_THROW(device->closegraph());
}

TEST_F(NoDisplay, TheDrawLogNamesTheDriverThatStarted) {
  // Both rounds use the same log path and compare the whole file, so the second passes only if a
  // start replaces the old log instead of adding to it.
  for (auto [mode, first_line] : {std::pair{ScreenMode::offscreen, "initgraph 9\n"},
                                  std::pair{ScreenMode::window, "initgraph -1\n"}}) {
    ScreenOptions options;
    options.mode = mode;
    options.draw_log_file = dir_.file("draw.log");
    std::unique_ptr<GraphicsDevice> device = start_graphics(options);
    device->closegraph();
    // The device is destroyed before the log is read, so the check sees the file as it stands once
    // its writer is gone.
    device.reset();
    EXPECT_EQ(vocalyse::testing::read_file(options.draw_log_file), std::string(first_line) + "closegraph\n");
  }
}

// The whole tool: a short recording of two pages (110 frames, 60 a page).
class ToolWithoutDisplay : public NoDisplay {
 protected:
  // This SetUp replaces the inherited one, so it must call it, or the display variables would stay
  // set. The recording gives 2.2 s / 20 ms = 110 frames: 60 on the first page and 50 on the
  // second.
  void SetUp() override {
    NoDisplay::SetUp();
    vocalyse::testing::write_wav(dir_.file("speech.wav"), vocalyse::testing::pulse_train(22050, 150.0, 2.2));
    vocalyse::testing::write_text(dir_.file("vocset.cfg"), vocalyse::testing::condition_text(80, 400, 20, 40, 10));
  }
};

TEST_F(ToolWithoutDisplay, SavesEveryPageAsAPngOfTheScreensSize) {
  for (auto [option, height] : {std::pair{"--offscreen", 480}, std::pair{"--pc98", 400}}) {
    // A folder for each option, "pages--offscreen" and "pages--pc98", so pages left by the first
    // round cannot pass for those of the second.
    const std::string pages = dir_.file(std::string("pages") + option);
    auto result = vocalyse::testing::run_tool({option, "--pages", pages, "speech.wav", "vocset.cfg"}, dir_.path().string());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    for (const char* name : {"/speech-page-001.png", "/speech-page-002.png"}) {
      std::optional<Framebuffer> page = load_png(pages + name);
      ASSERT_TRUE(page.has_value()) << pages + name;
      EXPECT_EQ(page->width(), 640);
      EXPECT_EQ(page->height(), height);
    }
    // The 110 frames end on the second page, so a third file would mean a key wait too many.
    EXPECT_FALSE(std::filesystem::exists(pages + "/speech-page-003.png"));
  }
}

// Offscreen without pages nothing shows the screen, and the pages are not
// drawn; a draw log still sees every operation and the pages saved with it
// stay the pages saved without it.
TEST_F(NoDisplay, OnlyAScreenThatNothingShowsOrSavesLeavesTheDrawingOut) {
  // A window that did not start still counts as showing the drawing. A caller that skips drawing
  // on false would otherwise never reach the fault that ends the run.
  for (auto [mode, pages, log, shows] :
       {std::tuple{ScreenMode::offscreen, false, false, false},
        std::tuple{ScreenMode::automatic, false, false, false},
        std::tuple{ScreenMode::offscreen, true, false, true},
        std::tuple{ScreenMode::offscreen, false, true, true},
        std::tuple{ScreenMode::window, false, false, true}}) {
    ScreenOptions options;
    options.mode = mode;
    options.pages_dir = pages ? dir_.file("pages") : "";
    options.draw_log_file = log ? dir_.file("draw.log") : "";
    std::unique_ptr<GraphicsDevice> device = start_graphics(options);
    EXPECT_EQ(device->shows_drawing(), shows) << int(mode) << pages << log;
    if (device->driver_id() > 0) {
      EXPECT_EQ(device->getch(), '\r');
    }
    device->closegraph();
  }
}

TEST_F(ToolWithoutDisplay, TheDrawLogAndThePagesSeeEveryOperationWhateverElseIsAsked) {
  using vocalyse::testing::read_file;
  using vocalyse::testing::run_tool;
  const std::string cwd = dir_.path().string();
  // Puts the options before the three file names and checks that the run succeeded. The runs share
  // out.txt, so only their logs and pages can be compared afterwards.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"speech.wav", "vocset.cfg", "out.txt"});
    auto result = run_tool(args, cwd);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  };
  // Three runs: the log alone, the log with pages, and pages alone. The middle one is compared
  // with each of the others.
  run({"--offscreen", "--draw-log", "alone.log"});
  run({"--offscreen", "--draw-log", "with-pages.log", "--pages", "logged"});
  run({"--offscreen", "--pages", "unlogged"});
  const std::string log = read_file(dir_.file("alone.log"));
  // Two logs without any drawing would also be equal, so the log must first prove that curves were
  // drawn.
  EXPECT_NE(log.find("lineto"), std::string::npos);
  EXPECT_EQ(log, read_file(dir_.file("with-pages.log")));
  for (const char* name : {"/speech-page-001.png", "/speech-page-002.png"}) {
    // Compares the bytes of the PNG files, which is stricter than comparing their pixels.
    EXPECT_EQ(read_file(dir_.file("logged") + name), read_file(dir_.file("unlogged") + name)) << name;
  }
}

TEST_F(ToolWithoutDisplay, WindowWithoutDisplayFailsAtTheFirstDrawingAfterTheResultHeader) {
  auto result = vocalyse::testing::run_tool({"--window", "speech.wav", "vocset.cfg", "out.txt"}, dir_.path().string());
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.out, "BGI Error: Graphics not initialized (use 'initgraph')");
  // The result file must already have content, which shows that the run got past writing its
  // header before the first drawing threw.
  EXPECT_NE(vocalyse::testing::read_file(dir_.file("out.txt")), "");
}

// The hint after "cannot open a window" names what is missing.
TEST_F(NoDisplay, AWindowThatCannotOpenNamesWhatIsMissing) {
  ScreenOptions options;
  options.mode = ScreenMode::window;
  options.diagnostics = &diagnostics_;
  // The device is a temporary and is gone after this line. The notes are read from the test's own
  // stream, so they remain.
  EXPECT_LT(start_graphics(options)->driver_id(), 0);
  const std::string said = diagnostics_.str();
  EXPECT_NE(said.find("\nHint: "), std::string::npos) << said;
  // The advice depends on the build: with window support the display is what is missing, without
  // it the library.
  EXPECT_NE(said.find(window_support_built() ? "set DISPLAY (for example DISPLAY=:0)"
                                             : "install libsdl2-dev and build again"),
            std::string::npos)
      << said;
}

// A display that is named but does not answer. Run as its own process: the
// libraries the window system loads keep memory that the leak checker cannot
// attribute (as in the window tests), so only errors count there.
TEST_F(ToolWithoutDisplay, ADisplayThatDoesNotAnswerIsNamed) {
  // Without window support the start fails before a display matters, and the hint is about the
  // library instead.
  if (!window_support_built()) GTEST_SKIP() << "this build has no window";
  setenv("DISPLAY", ":987", 1);
  const char* set = std::getenv("ASAN_OPTIONS");
  // The value is copied into a string because the setenv below may invalidate the pointer that
  // getenv returned.
  const std::optional<std::string> asan = set != nullptr ? std::optional<std::string>(set) : std::nullopt;
  // Added at the end, since the later setting wins over a detect_leaks already in the variable.
  // The test process read its own options at startup, so this affects only the tool it starts.
  setenv("ASAN_OPTIONS", (asan.value_or("") + ":detect_leaks=0").c_str(), 1);
  auto result = vocalyse::testing::run_tool({"--window", "speech.wav", "vocset.cfg"}, dir_.path().string());
  // Puts back the earlier value for the tools that later tests start. A variable that was not set
  // is removed again rather than left empty.
  if (asan) {
    setenv("ASAN_OPTIONS", asan->c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.err.find("\nHint: DISPLAY=:987 names a display that could not be opened"),
            std::string::npos)
      << result.err;
}

TEST_F(ToolWithoutDisplay, PagesThatCannotBeSavedEndTheRun) {
  vocalyse::testing::write_text(dir_.file("occupied"), "x");
  // The folder is given relative to the tool's working directory, and the messages must repeat it
  // as given, not as a full path. The fault goes to standard output and its hint to standard
  // error.
  auto result = vocalyse::testing::run_tool({"--pages", "occupied", "speech.wav", "vocset.cfg"}, dir_.path().string());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "** Error to write occupied/speech-page-001.png **");
  EXPECT_NE(result.err.find("Hint: the page occupied/speech-page-001.png could not be saved"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace vocalyse
