// The draw log: a decorator that forwards every operation to the screen it
// wraps and then writes it as one line (LF ends), so that a run stopped by a
// fault keeps the operations up to the fault. The first line, written on
// construction, is "initgraph D".
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>

#include "base/output_file.h"
#include "display/graphics_device.h"

namespace vocalyse {

class DrawLog : public GraphicsDevice {
 public:
  // Writes to an open stream (tests) ...
  DrawLog(std::unique_ptr<GraphicsDevice> inner, std::ostream& out);
  // ... or creates the file. "** Error to open %s **", status 1; a failed
  // write or close "** Error to write %s **", status 1, with whole lines kept.
  DrawLog(std::unique_ptr<GraphicsDevice> inner, const std::string& file_name);

  int driver_id() const override { return inner_->driver_id(); }
  void setcolor(int colour) override;
  void outtextxy(int x, int y, std::string_view text) override;
  void rectangle(int left, int top, int right, int bottom) override;
  void line(int x1, int y1, int x2, int y2) override;
  void moveto(int x, int y) override;
  void lineto(int x, int y) override;
  void cleardevice() override;
  int getch() override;
  void closegraph() override;

 private:
  void emit(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::unique_ptr<GraphicsDevice> inner_;
  std::ostream* stream_ = nullptr;
  OutputFile file_;
};

}  // namespace vocalyse
