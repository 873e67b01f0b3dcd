// The build without SDL2: no window can be opened, the screen is offscreen.
#include "display/graphics_device.h"
#include "display/screen_window.h"

namespace vocalyse {

std::unique_ptr<ScreenWindow> open_screen_window(const Framebuffer&, const std::string&,
                                                 std::string* error) {
  if (error != nullptr) *error = "this build has no window support (SDL2 was not found)";
  return nullptr;
}

bool window_support_built() { return false; }

}  // namespace vocalyse
