// The window side of the raster screen: shows the framebuffer and delivers
// the keys typed in it. The raster screen calls drawn() after every drawing
// operation (the window redraws when enough time has passed), show() just
// before a key wait, and next_input() until it yields a key.
#pragma once

#include <memory>
#include <string>

#include "display/framebuffer.h"

namespace vocalyse {

// What next_input() yields besides a character code (0 to 255).
inline constexpr int window_closed_input = -1;
inline constexpr int hard_copy_input = -2;

class ScreenWindow {
 public:
  virtual ~ScreenWindow() = default;

  // False once the user has closed the window or close() was called.
  virtual bool is_open() const = 0;
  // The framebuffer has changed; redraws at most a few dozen times a second.
  virtual void drawn() = 0;
  // Redraws the window now.
  virtual void show() = 0;
  // Waits for the next key: a character code, hard_copy_input for the hard
  // copy keys, or window_closed_input once the window is gone. Keys typed
  // while the page was drawn come first. A cursor or function key yields 0
  // and then its scan code on the following call. Throws the interrupt Fault
  // when Ctrl-C or SIGTERM arrives while waiting.
  virtual int next_input() = 0;
  // Closes the window; further calls show nothing.
  virtual void close() = 0;
};

// Opens the window showing framebuffer, which must outlive the window, on the
// desktop that DISPLAY or WAYLAND_DISPLAY names (or the video driver the user
// chose with SDL_VIDEODRIVER). Returns nullptr with the reason in *error when
// no window can be opened, or when the build has no window support.
std::unique_ptr<ScreenWindow> open_screen_window(const Framebuffer& framebuffer,
                                                 const std::string& title, std::string* error);

}  // namespace vocalyse
