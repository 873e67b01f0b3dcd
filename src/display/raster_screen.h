// The raster screen: the drawing operations carried out on a framebuffer,
// which a window shows when there is one, and the key wait that saves each
// page as a PNG image when its prompt is shown.
//
// Lines are one pixel wide with both end points drawn; text uses the 8x8
// font with the top-left corner of the first cell at the given point and only
// the glyphs' pixels drawn. Everything is clipped to the framebuffer pixel by
// pixel, whatever the coordinates.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "display/framebuffer.h"
#include "display/graphics_device.h"
#include "display/page_names.h"
#include "display/screen_window.h"

namespace vocalyse {

// Where the pages and hard copies go and where their messages are written.
struct PageSaving {
  std::string pages_dir;   // save every page here at its key wait (empty: no)
  std::string page_stem;   // "<stem>-page-NNN.png"
  std::ostream* diagnostics = nullptr;
  // pages_dir is a new folder of the run's own that nobody else writes (a
  // batch's staging, which puts the pages in place whole): a page goes
  // straight in under its name as a new file, with no file there to refuse
  // and no folder to make; one that fails is removed.
  bool new_folder = false;
};

class RasterScreen : public GraphicsDevice {
 public:
  // A screen for driver_id (640x400 for driver 12, else 640x480) without a
  // window: getch returns '\r' at once.
  explicit RasterScreen(int driver_id, PageSaving saving = {});
  ~RasterScreen() override;

  // Attaches the window that shows this screen's framebuffer (open it with
  // open_screen_window(framebuffer(), ...)).
  void attach_window(std::unique_ptr<ScreenWindow> window);

  const Framebuffer& framebuffer() const { return framebuffer_; }
  int colour() const { return colour_; }
  int current_x() const { return current_x_; }
  int current_y() const { return current_y_; }
  // Key waits so far; the number of the page now shown.
  int key_waits() const { return key_waits_; }
  bool window_open() const { return window_ != nullptr && window_->is_open(); }

  int driver_id() const override { return driver_id_; }
  // Colours are taken modulo 16.
  void setcolor(int colour) override;
  void outtextxy(int x, int y, std::string_view text) override;
  void rectangle(int left, int top, int right, int bottom) override;
  void line(int x1, int y1, int x2, int y2) override;
  void moveto(int x, int y) override;
  // Draws from the current position to (x, y), which becomes the current one.
  void lineto(int x, int y) override;
  // Colour 0 everywhere; the current position goes back to (0, 0).
  void cleardevice() override;
  // Counts the page, shows it, saves it to pages_dir, then waits for a key
  // in the window (PrintScreen and F12 save a hard copy and wait on). Without
  // a window, or once it is closed, returns '\r' at once. A page that would
  // replace a file of the run, or that cannot be saved, ends the run (see
  // save_page); a hard copy is then only not saved.
  int getch() override;
  void closegraph() override;

  // Saves the framebuffer as file_name in folder (created when missing).
  // Returns false after writing one line to the diagnostics. A page is never
  // written over a file the run guards (its inputs and outputs) nor over a
  // recording: with failure_ends_run that throws "** Error to open %s **",
  // status 1, with a hint, and a page that cannot be written (a folder that
  // cannot be made or written, a name too long) "** Error to write %s **";
  // otherwise either is one more page not saved.
  bool save_page(const std::string& folder, const std::string& file_name,
                 bool failure_ends_run = false) const;

 private:
  void draw_line(int64_t x1, int64_t y1, int64_t x2, int64_t y2);
  void drawn();
  void save_hard_copy() const;
  // A page of a key wait as a new file in the pages' folder
  // (PageSaving::new_folder); one that cannot be saved ends the run.
  void save_new_page(const std::string& file_name) const;
  // True when error is empty, else false after saying that the page at
  // path was not saved, and why.
  bool saved(const std::string& path, const std::string& error) const;

  int driver_id_;
  PageSaving saving_;
  Framebuffer framebuffer_;
  uint8_t colour_ = 15;
  int current_x_ = 0;
  int current_y_ = 0;
  int key_waits_ = 0;
  std::unique_ptr<ScreenWindow> window_;
};

}  // namespace vocalyse
