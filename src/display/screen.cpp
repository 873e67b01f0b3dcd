// Placeholder screen until the raster screen lands: offscreen draws nothing,
// and a window is never available.
#include "draw_log.h"
#include "fault.h"
#include "graphics_device.h"

namespace vocalyse {
namespace {

class NullDevice : public GraphicsDevice {
 public:
  explicit NullDevice(int driver) : driver_(driver) {}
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

 private:
  int driver_;
};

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
  void closegraph() override {}

 private:
  [[noreturn]] static void fail() {
    throw Fault(graphics_not_started_message, graphics_not_started_status);
  }
};

}  // namespace

bool window_support_built() { return false; }

std::unique_ptr<GraphicsDevice> start_graphics(const ScreenOptions& options) {
  std::unique_ptr<GraphicsDevice> device;
  if (options.mode == ScreenMode::window) {
    device = std::make_unique<NotStartedDevice>();
  } else {
    device = std::make_unique<NullDevice>(options.pc98 ? driver_pc98 : driver_vga);
  }
  if (!options.draw_log_file.empty()) {
    device = std::make_unique<DrawLog>(std::move(device), options.draw_log_file);
  }
  return device;
}

}  // namespace vocalyse
