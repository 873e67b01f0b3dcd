// The SDL2 window in this process, on the display that DISPLAY names (the
// window test script runs these on Xvfb; elsewhere they are skipped): keys
// as the key waits deliver them, the closed window, Ctrl-C while waiting.
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>

#include "base/fault.h"
#include "base/interrupt.h"
#include "display/raster_screen.h"
#include "test_support.h"

namespace vocalyse {
namespace {

// Each test queues its SDL events first and calls getch afterwards in the same thread, so a wait
// finds its keys already there and takes them in the order pushed.
class WindowOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run by scripts/window-test on Xvfb";
    ScreenOptions options;
    options.mode = ScreenMode::window;
    options.pages_dir = dir_.file("pages");
    options.page_stem = "speech";
    options.diagnostics = &diagnostics_;
    device_ = start_graphics(options);
    screen_ = dynamic_cast<RasterScreen*>(device_.get());
    ASSERT_NE(screen_, nullptr) << diagnostics_.str();
    ASSERT_TRUE(screen_->window_open());
  }
  // Runs after skipped tests too. An interrupt left pending, such as the SIGTERM of the Ctrl-C
  // test, would otherwise reach the waits of the next test in this process.
  void TearDown() override { clear_interrupt(); }

  static void key_down(SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }
  static void text(const char* typed) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, typed, sizeof event.text.text);
    ASSERT_EQ(SDL_PushEvent(&event), 1);
  }

  // device_ stands after dir_ and diagnostics_ so that it is destroyed before them, while the
  // stream its options point to still exists. screen_ only borrows the object that device_ owns.
  vocalyse::testing::TempDir dir_;
  std::ostringstream diagnostics_;
  std::unique_ptr<GraphicsDevice> device_;
  RasterScreen* screen_ = nullptr;
};

TEST_F(WindowOnDisplay, CharacterKeysAnswerOnceAndCursorKeysTwice) {
  key_down(SDL_SCANCODE_RETURN, SDLK_RETURN);
  text("a");
  key_down(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  key_down(SDL_SCANCODE_F1, SDLK_F1);
  key_down(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
  text("\xc3\xa9");  // a Latin-1 letter typed as UTF-8
  // Six events give eight answers: Right comes as 0 then 77 and F1 as 0 then 59, each half from
  // its own getch, while the UTF-8 bytes C3 A9 come as the one code E9.
  for (int expected : std::initializer_list<int>{13, 'a', 0, 77, 0, 59, 27, 0xe9}) EXPECT_EQ(screen_->getch(), expected);
  EXPECT_EQ(screen_->key_waits(), 8);
}

TEST_F(WindowOnDisplay, HardCopyKeysSaveThePageAndAnswerNothing) {
  key_down(SDL_SCANCODE_F12, SDLK_F12);
  key_down(SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN);
  // Neither hard copy key ends a wait, so this blank is what lets the one getch return.
  text(" ");
  EXPECT_EQ(screen_->getch(), ' ');
  EXPECT_EQ(screen_->key_waits(), 1);
  EXPECT_TRUE(std::filesystem::exists(dir_.file("pages/speech-page-001.png")));
  EXPECT_NE(diagnostics_.str().find("hard copy saved as"), std::string::npos) << diagnostics_.str();
}

TEST_F(WindowOnDisplay, AClosedWindowLetsEveryLaterWaitAnswerAtOnce) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  ASSERT_EQ(SDL_PushEvent(&event), 1);
  EXPECT_EQ(screen_->getch(), '\r');
  EXPECT_FALSE(screen_->window_open());
  screen_->outtextxy(0, 0, "still drawn");
  // No event is queued for this second wait; it can return only because the closed window is
  // remembered.
  EXPECT_EQ(screen_->getch(), '\r');
  EXPECT_TRUE(std::filesystem::exists(dir_.file("pages/speech-page-002.png")));
}

TEST_F(WindowOnDisplay, CtrlCInTheWindowOrASignalEndsTheWaitAndTheWindowCloses) {
  key_down(SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL);
  try {
    screen_->getch();
    ADD_FAILURE() << "the wait went on";
  } catch (const Fault& fault) {
    // 128 plus the signal number: SIGINT is 2, giving 130; SIGTERM is 15, giving 143 below.
    EXPECT_EQ(fault.status(), 130);
  }
  clear_interrupt();
  simulate_interrupt(SIGTERM);
  try {
    screen_->getch();
    ADD_FAILURE() << "the wait went on";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.status(), 143);
  }
  // Destroying the device leaves screen_ dangling, so nothing may use it from here on.
  device_.reset();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST_F(WindowOnDisplay, ClosegraphClosesTheWindow) {
  device_->closegraph();
  EXPECT_FALSE(screen_->window_open());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  EXPECT_EQ(screen_->getch(), '\r');
}

}  // namespace
}  // namespace vocalyse
