// A page drawn on a screen that draws nothing, seen through the draw log:
// every operation of ContourPage as one text line, in call order.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "display/contour_page.h"
#include "display/draw_log.h"
#include "display/graphics_device.h"

namespace vocalyse::testing {

class BlankScreen : public GraphicsDevice {
 public:
  explicit BlankScreen(int driver) : driver_(driver) {}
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

// What a page is drawn from, in the tests' terms: the page's settings and
// the frames' lead.
struct PageCase {
  std::string data_file_name;
  int pixels_per_frame = 2;
  int frame_length = 0;
  int min_pitch = 80;
  int max_pitch = 400;
  int32_t sample_rate = 0;
  int peak_amplitude = 0;
  int lead_frames = 0;

  PageSettings page_settings() const {
    PageSettings settings;
    settings.data_file_name = data_file_name;
    settings.pixels_per_frame = pixels_per_frame;
    settings.frame_length = frame_length;
    settings.min_pitch = min_pitch;
    settings.max_pitch = max_pitch;
    settings.sample_rate = sample_rate;
    settings.peak_amplitude = peak_amplitude;
    return settings;
  }
};

// The usual settings of the tests: 2 pixels a frame, 160 samples at 16 kHz,
// a full-scale recording, pitch 80 to 400 Hz, one lead frame.
inline PageCase usual_settings() {
  PageCase settings;
  settings.data_file_name = "speech.wav";
  settings.pixels_per_frame = 2;
  settings.frame_length = 160;
  settings.min_pitch = 80;
  settings.max_pitch = 400;
  settings.sample_rate = 16000;
  settings.peak_amplitude = 32767;
  settings.lead_frames = 1;
  return settings;
}

class PageRecorder {
 public:
  explicit PageRecorder(const PageCase& settings, int driver = driver_vga)
      : log_(std::make_unique<BlankScreen>(driver), out_), page_(log_, settings.page_settings()) {
    take();  // the initgraph line
  }

  ContourPage& page() { return page_; }

  // The lines logged since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    out_.str("");
    return lines;
  }

 private:
  std::ostringstream out_;
  DrawLog log_;
  ContourPage page_;
};

// The lines of `lines` that start with `prefix`.
inline std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                              const std::string& prefix) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) kept.push_back(line);
  }
  return kept;
}

}  // namespace vocalyse::testing
