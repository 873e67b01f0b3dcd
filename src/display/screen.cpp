// start_graphics: chooses the screen (the 640x480 VGA screen, driver 9, or the
// 640x400 PC-9801 screen, driver 12), opens the window when one is wanted and
// can be had, and wraps the device in the draw log when one is asked for.
#include <cstdlib>
#include <memory>
#include <string>

#include "display/draw_log.h"
#include "base/fault.h"
#include "base/printable.h"
#include "display/graphics_device.h"
#include "display/raster_screen.h"
#include "display/screen_window.h"

namespace vocalyse {
namespace {

// The screen that could not start: every drawing operation ends the run.
class NotStartedDevice : public GraphicsDevice {
 public:
  int driver_id() const override { return -1; }
  void setcolor(int) override { fail(); }
  void outtextxy(int, int, std::string_view) override { fail(); }
  void rectangle(int, int, int, int) override { fail(); }
  void line(int, int, int, int) override { fail(); }
  void moveto(int, int) override { fail(); }
  void lineto(int, int) override { fail(); }
  void cleardevice() override { fail(); }
  int getch() override { fail(); }
  // Closing a screen that never started does nothing, so a run with no
  // pages ends normally.
  void closegraph() override {}

 private:
  [[noreturn]] static void fail() {
    throw Fault(graphics_not_started_message, graphics_not_started_status);
  }
};

// The offscreen screen without pages: no window shows it, no page file saves
// it, so nothing is drawn. Its key waits return at once, as the raster
// screen's do without a window. A draw log around it still logs every
// operation.
class UnseenScreen : public GraphicsDevice {
 public:
  explicit UnseenScreen(int driver) : driver_(driver) {}
  int driver_id() const override { return driver_; }
  void setcolor(int) override {}
  void outtextxy(int, int, std::string_view) override {}
  void rectangle(int, int, int, int) override {}
  void line(int, int, int, int) override {}
  void moveto(int, int) override {}
  void lineto(int, int) override {}
  void cleardevice() override {}
  int getch() override { return '\r'; }
  void closegraph() override {}
  bool shows_drawing() const override { return false; }

 private:
  int driver_;
};

void note(const ScreenOptions& options, const std::string& text) {
  if (options.diagnostics != nullptr) *options.diagnostics << "vocalyse: " << text << '\n';
}

void hint(const ScreenOptions& options, const std::string& text) {
  if (options.diagnostics != nullptr) *options.diagnostics << "Hint: " << text << '\n';
}

constexpr const char* without_a_window =
    "or run without a window: --offscreen --pages DIR saves every page as PNG";

// How to go on when --window cannot open one: what is missing, and the run
// without a window.
std::string window_hint() {
  if (!window_support_built()) {
    return std::string("this build has no window (SDL2 was missing when it was built): install "
                       "libsdl2-dev and build again, ") +
           without_a_window;
  }
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr && wayland == nullptr) {
    return std::string("--window needs a desktop: set DISPLAY (for example DISPLAY=:0) or "
                       "WAYLAND_DISPLAY to a running one, ") +
           without_a_window;
  }
  const std::string named = display != nullptr ? "DISPLAY=" + printable(display)
                                               : "WAYLAND_DISPLAY=" + printable(wayland);
  return named + " names a display that could not be opened (is the desktop running, and may "
                 "this user open windows on it? over ssh, ssh -X forwards one), " +
         without_a_window;
}

std::unique_ptr<GraphicsDevice> open_screen(const ScreenOptions& options) {
  const int driver = options.pc98 ? driver_pc98 : driver_vga;
  auto screen = std::make_unique<RasterScreen>(
      driver, PageSaving{options.pages_dir, options.page_stem, options.diagnostics,
                         options.pages_dir_new});
  if (options.offscreen_and_window) {
    const bool window = options.mode == ScreenMode::window;
    hint(options, std::string("--offscreen and --window were both given; the later one, ") +
                      (window ? "--window" : "--offscreen") +
                      ", counts. Give only one: --window for a window, --offscreen (with "
                      "--pages DIR to save the pages as PNG) for none");
  }
  if (options.mode == ScreenMode::offscreen) {
    if (options.pages_dir.empty()) return std::make_unique<UnseenScreen>(driver);
    return screen;
  }

  std::string error;
  const std::string title = "vocalyse - " + options.page_stem;
  std::unique_ptr<ScreenWindow> window = open_screen_window(screen->framebuffer(), title, &error);
  if (window != nullptr) {
    screen->attach_window(std::move(window));
    return screen;
  }
  if (options.mode == ScreenMode::window) {
    note(options, "cannot open a window: " + error);
    hint(options, window_hint());
    return std::make_unique<NotStartedDevice>();
  }
  // No window: the pages are drawn in memory only.
  const std::string reason = window_support_built()
                                 ? std::string("no display")
                                 : std::string("this build has no window support (SDL2 was not found)");
  if (options.pages_dir.empty()) {
    note(options, reason + ": the pages are not shown; --pages DIR saves them as PNG images");
  } else if (!window_support_built()) {
    note(options, reason + ": the pages are only saved in " + printable(options.pages_dir));
  }
  if (options.pages_dir.empty()) return std::make_unique<UnseenScreen>(driver);
  return screen;
}

}  // namespace

std::unique_ptr<GraphicsDevice> start_graphics(const ScreenOptions& options) {
  std::unique_ptr<GraphicsDevice> device = open_screen(options);
  if (!options.draw_log_file.empty()) {
    device = std::make_unique<DrawLog>(std::move(device), options.draw_log_file);
  }
  return device;
}

}  // namespace vocalyse
