#include "display/raster_screen.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/fault.h"
#include "base/file_guard.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "display/font8x8.h"
#include "display/png_io.h"

namespace vocalyse {
namespace {

// 128-bit products keep the line arithmetic exact for any pair of int end
// points (differences reach 2^32, their products 2^64).
__extension__ typedef __int128 wide_int;

int64_t sign_of(int64_t value) { return (value > 0) - (value < 0); }

// The minor-axis offset of step `step` of a line that runs `major` steps along
// its major axis and `minor` along the other: step * minor / major rounded to
// the nearest integer, halves away from the line's start.
int64_t minor_offset(int64_t step, int64_t major, int64_t minor) {
  wide_int numerator = wide_int{2} * step * minor + major;
  return static_cast<int64_t>(numerator / (wide_int{2} * major));
}

// Why a page must not be written at path: it would replace a file that the
// run reads or writes, or a recording. Empty when it may.
std::string page_refusal(const std::string& path) {
  const Refusal refusal = refusal_to_replace(path);
  if (!refusal) return {};
  return refusal.reason(path) +
         (refusal.role.empty() ? " and is never written over" : ", which a page never replaces") +
         ": choose another folder for the pages";
}

}  // namespace

RasterScreen::RasterScreen(int driver_id, PageSaving saving)
    : driver_id_(driver_id),
      saving_(std::move(saving)),
      framebuffer_(screen_width, driver_id == driver_pc98 ? pc98_screen_height : vga_screen_height) {}

RasterScreen::~RasterScreen() = default;

void RasterScreen::attach_window(std::unique_ptr<ScreenWindow> window) { window_ = std::move(window); }

void RasterScreen::drawn() {
  if (window_ != nullptr && window_->is_open()) window_->drawn();
}

void RasterScreen::setcolor(int colour) { colour_ = static_cast<uint8_t>(colour & (palette_size - 1)); }

void RasterScreen::outtextxy(int x, int y, std::string_view text) {
  const int64_t top = y;
  if (top + glyph_size <= 0 || top >= framebuffer_.height()) return;
  int64_t cell_left = x;
  for (char character : text) {
    if (cell_left >= framebuffer_.width()) break;
    if (cell_left + glyph_size > 0) {
      const GlyphRows& rows = glyph_rows(static_cast<unsigned char>(character));
      for (int row = 0; row < glyph_size; ++row) {
        for (int column = 0; column < glyph_size; ++column) {
          if ((rows[static_cast<size_t>(row)] & (0x80u >> column)) != 0) {
            framebuffer_.set_pixel(cell_left + column, top + row, colour_);
          }
        }
      }
    }
    cell_left += glyph_size;
  }
  drawn();
}

void RasterScreen::draw_line(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  const int64_t width = framebuffer_.width();
  const int64_t height = framebuffer_.height();
  const int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
  const int64_t dy = y2 > y1 ? y2 - y1 : y1 - y2;
  if (dx == 0 && dy == 0) {
    framebuffer_.set_pixel(x1, y1, colour_);
    return;
  }
  // Walk the major axis from the smaller end so that a line and its reverse
  // have the same pixels, and visit only the steps that fall on the screen.
  if (dx >= dy) {
    if (x1 > x2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const int64_t step_y = sign_of(y2 - y1);
    const int64_t first = std::max<int64_t>(0, -x1);
    const int64_t last = std::min<int64_t>(dx, width - 1 - x1);
    for (int64_t step = first; step <= last; ++step) {
      framebuffer_.set_pixel(x1 + step, y1 + step_y * minor_offset(step, dx, dy), colour_);
    }
  } else {
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    const int64_t step_x = sign_of(x2 - x1);
    const int64_t first = std::max<int64_t>(0, -y1);
    const int64_t last = std::min<int64_t>(dy, height - 1 - y1);
    for (int64_t step = first; step <= last; ++step) {
      framebuffer_.set_pixel(x1 + step_x * minor_offset(step, dy, dx), y1 + step, colour_);
    }
  }
}

void RasterScreen::rectangle(int left, int top, int right, int bottom) {
  draw_line(left, top, right, top);
  draw_line(right, top, right, bottom);
  draw_line(right, bottom, left, bottom);
  draw_line(left, bottom, left, top);
  drawn();
}

void RasterScreen::line(int x1, int y1, int x2, int y2) {
  draw_line(x1, y1, x2, y2);
  drawn();
}

void RasterScreen::moveto(int x, int y) {
  current_x_ = x;
  current_y_ = y;
}

void RasterScreen::lineto(int x, int y) {
  draw_line(current_x_, current_y_, x, y);
  current_x_ = x;
  current_y_ = y;
  drawn();
}

void RasterScreen::cleardevice() {
  framebuffer_.fill(0);
  current_x_ = 0;
  current_y_ = 0;
  drawn();
}

int RasterScreen::getch() {
  ++key_waits_;
  // The window shows the prompt before the page file appears, so that a
  // watcher of the pages folder always finds the window up to date.
  if (window_open()) window_->show();
  if (!saving_.pages_dir.empty()) {
    const std::string file_name = page_file_name(saving_.page_stem, key_waits_);
    if (saving_.new_folder) {
      save_new_page(file_name);
    } else {
      save_page(saving_.pages_dir, file_name, true);
    }
  }
  while (window_open()) {
    int input = window_->next_input();
    if (input >= 0) return input;
    if (input == hard_copy_input) save_hard_copy();
  }
  return '\r';
}

void RasterScreen::closegraph() {
  if (window_ != nullptr) window_->close();
}

namespace {

// "** Error to write %s **" for a page, with the reason in its hint; a
// signal that cut the writing short ends the run as the signal instead.
Fault page_write_error(const std::string& path, const std::string& error) {
  check_interrupt();
  return write_error(path, "Hint: the page " + printable(path) + " could not be saved: " + error);
}

}  // namespace

bool RasterScreen::save_page(const std::string& folder, const std::string& file_name,
                             bool failure_ends_run) const {
  const std::filesystem::path path = std::filesystem::path(folder) / file_name;
  std::string error = page_refusal(path.string());
  if (!error.empty() && failure_ends_run) throw open_error(path.string(), "Hint: " + error);
  if (error.empty()) {
    std::error_code created;
    std::filesystem::create_directories(folder, created);
    error = created ? created.message() : save_png(framebuffer_, path.string());
  }
  if (!error.empty() && failure_ends_run) throw page_write_error(path.string(), error);
  return saved(path.string(), error);
}

void RasterScreen::save_new_page(const std::string& file_name) const {
  const std::string path = (std::filesystem::path(saving_.pages_dir) / file_name).string();
  const std::string error = save_new_png(framebuffer_, path);
  if (!error.empty()) throw page_write_error(path, error);
}

bool RasterScreen::saved(const std::string& path, const std::string& error) const {
  if (error.empty()) return true;
  if (saving_.diagnostics != nullptr) {
    *saving_.diagnostics << "vocalyse: page not saved: " << path << ": " << error << '\n';
  }
  return false;
}

void RasterScreen::save_hard_copy() const {
  const std::string folder = saving_.pages_dir.empty() ? std::string(".") : saving_.pages_dir;
  const std::string file_name = page_file_name(saving_.page_stem, key_waits_);
  if (save_page(folder, file_name, false) && saving_.diagnostics != nullptr) {
    *saving_.diagnostics << "vocalyse: hard copy saved as "
                         << (std::filesystem::path(folder) / file_name).string() << '\n';
  }
}

}  // namespace vocalyse
