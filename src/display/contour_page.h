// The pages: the empty page with its boxes, ticks and scales (begin_page),
// the waveform envelope and the pitch contour frame by frame (plot_envelope,
// plot_contour, end_frame) and the prompt with its key wait (end_page).
//
// The run driver calls, for every page: begin_page, then per frame
// plot_envelope, plot_contour (only for analysed frames) and end_frame, then
// end_page. The plotting state lives within one page.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "graphics_device.h"

namespace vocalyse {

struct PageSettings {
  std::string data_file_name;
  int pixels_per_frame = 2;
  int frame_length = 0;
  int min_pitch = 80;
  int max_pitch = 400;
  int32_t sample_rate = 0;
  int peak_amplitude = 0;
  int waveform_scale = 0;
  int lead_frames = 0;
};

class ContourPage {
 public:
  ContourPage(GraphicsDevice& device, const PageSettings& settings);

  void begin_page(int page_index);
  // window: the analysis window, oldest first; the plotted frame lies
  // lead_frames * frame_length places into it.
  void plot_envelope(std::span<const int16_t> window);
  void plot_contour(int pitch);
  void end_frame();
  void end_page(bool end_of_data);

 private:
  GraphicsDevice& device_;
  PageSettings settings_;
  int page_index_ = 0;
};

}  // namespace vocalyse
