// The graphics screen, as the pages see it: a small set of drawing
// operations on a 640-pixel-wide screen, origin top-left, y downward.
//
// Implementations: the raster screen (framebuffer, shown in a window when
// there is one, saved as PNG pages), the draw log (a decorator that writes
// every operation to a text file) and the device that failed to start, whose
// first drawing operation ends the run with status 255.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace vocalyse {

// Colours of the default palette that the pages use.
inline constexpr int colour_black = 0;
inline constexpr int colour_yellow = 14;
inline constexpr int colour_white = 15;

// Driver numbers that change the drawing.
inline constexpr int driver_vga = 9;
inline constexpr int driver_pc98 = 12;

class GraphicsDevice {
 public:
  virtual ~GraphicsDevice() = default;

  // The driver number start_graphics returned; negative when not started.
  virtual int driver_id() const = 0;

  virtual void setcolor(int colour) = 0;
  // Text in 8x8 cells, the top-left corner of the first cell at (x, y).
  virtual void outtextxy(int x, int y, std::string_view text) = 0;
  // One-pixel lines, both end points drawn.
  virtual void rectangle(int left, int top, int right, int bottom) = 0;
  virtual void line(int x1, int y1, int x2, int y2) = 0;
  virtual void moveto(int x, int y) = 0;
  virtual void lineto(int x, int y) = 0;
  virtual void cleardevice() = 0;
  // Waits for one key and gives its character code (0 first for cursor and
  // function keys, whose second code answers the next wait).
  virtual int getch() = 0;
  virtual void closegraph() = 0;
  // False for a screen whose drawing nothing shows, saves or logs (offscreen,
  // without pages): its callers may leave the drawing out.
  virtual bool shows_drawing() const { return true; }
};

enum class ScreenMode {
  automatic,  // a window when a display can be opened, otherwise offscreen
  offscreen,  // memory only, never waits
  window,     // a window or nothing: the device has not started
};

struct ScreenOptions {
  ScreenMode mode = ScreenMode::automatic;
  // --offscreen and --window were both given; the later one is the mode.
  bool offscreen_and_window = false;
  bool pc98 = false;              // 640x400, driver 12
  std::string pages_dir;          // save every page as PNG here (empty: no)
  // pages_dir is a new folder of the run's own that nobody else writes (a
  // batch's staging): each page is a new file there (PageSaving).
  bool pages_dir_new = false;
  std::string page_stem;          // file name stem of the pages
  std::string draw_log_file;      // empty: no draw log
  std::ostream* diagnostics = nullptr;  // hints and non-fatal errors (stderr)
};

// Detects the screen, opens it and returns the device. Never fails: a screen
// that cannot start gives a device whose driver_id is negative and whose first
// drawing operation throws the graphics fault. A draw log that cannot be
// created throws "** Error to open %s **", status 1.
std::unique_ptr<GraphicsDevice> start_graphics(const ScreenOptions& options);

// The message and status of drawing on a device that has not started.
inline constexpr const char* graphics_not_started_message =
    "BGI Error: Graphics not initialized (use 'initgraph')";
inline constexpr int graphics_not_started_status = 255;

// True when the build has the SDL2 window.
bool window_support_built();

}  // namespace vocalyse
