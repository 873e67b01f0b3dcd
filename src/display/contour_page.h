// The pages: the empty page with its boxes, ticks and scales (begin_page),
// the waveform envelope and the pitch contour frame by frame (plot_envelope,
// plot_contour, end_frame) and the prompt with its key wait (end_page).
//
// The run driver calls, for every page: begin_page, then per frame
// plot_envelope, plot_contour (only for analysed frames) and end_frame, then
// end_page. The plotting state (frame_x, previous_contour_y) lives within one
// page, so the contour never joins a point of one page to the next.
//
// Geometry, in pixels of a 640-wide screen, origin top-left: the waveform box
// spans y 18 to 98 with its zero level at 58, the pitch box y 100 to 180, the
// time axis lies at y 192; both boxes run from x 34 to box_right. Frame m of a
// page owns the span x 34 + m * pixels_per_frame to the next frame's start;
// its envelope columns follow the span's left end, its contour point stands at
// the span's right end.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "display/graphics_device.h"

namespace vocalyse {

// The width of the boxes in pixels: a page holds as many frames as fit.
inline constexpr int page_width = 600;

// Frames a page holds at pixels_per_frame (1 to 10; others are held there).
int frames_per_page(int pixels_per_frame);
// Pages of a run: the frames over frames_per_page, rounded up.
int32_t page_count(int32_t frame_count, int pixels_per_frame);

// The text of the first page's notice line (26 characters).
inline constexpr const char* first_page_notice = "Vocalyse LPC pitch contour";

// What the pages are drawn with (the run fills it from its settings).
struct PageSettings {
  std::string data_file_name;  // the title names it (control characters as '?')
  int32_t sample_rate = 0;     // Hz: the time axis
  int frame_length = 0;        // samples of a frame
  int pixels_per_frame = 2;    // 1 to 10 (others are held there)
  int min_pitch = 80;          // Hz: the pitch box's range
  int max_pitch = 400;
  // The recording's largest sample magnitude (0 to 32768), from the
  // pre-scan: the waveform's scale.
  int32_t peak_amplitude = 0;
};

class ContourPage {
 public:
  ContourPage(GraphicsDevice& device, const PageSettings& settings);

  // Draws the empty page page_index (from 0) on a blank screen and resets the
  // plotting state; leaves colour 15 set for the plots.
  void begin_page(int page_index);
  // frame: the plotted frame's samples (plotted_frame of the analysis
  // window). Draws one vertical column per pixel of the frame's span.
  void plot_envelope(std::span<const int16_t> frame);
  // pitch in Hz and the estimator's voicing decision. A voiced point above
  // min_pitch is joined to the previous point unless that one stands on the
  // box's bottom line; an unvoiced point (at min_pitch), or a voiced one at
  // min_pitch, stands alone.
  void plot_contour(int pitch, bool voiced);
  // On a device that does not show its drawing (shows_drawing), the two
  // plots above draw nothing: the page's frame and prompt are still drawn.
  // Moves on to the next frame's span.
  void end_frame();
  // Erases the first page's notice, shows the prompt, waits for a key and
  // clears the screen.
  void end_page(bool end_of_data);

  int box_right() const { return box_left + pixels_per_frame_ * frames_per_page_; }

  static constexpr int box_left = 34;
  static constexpr int envelope_zero_y = 58;
  static constexpr int contour_baseline = 178;
  static constexpr int contour_span = 79;

 private:
  int bottom_text_y() const;
  void draw_time_ticks(int page_index);
  void draw_unit_label();
  void draw_amplitude_scale();
  void draw_pitch_scale();
  int envelope_y(int sample) const;

  GraphicsDevice& device_;
  // The device shows what is drawn: otherwise the pages are not drawn at all.
  bool drawn_ = true;
  PageSettings settings_;
  // The data file's name as the title shows it: control characters as '?'.
  std::string title_name_;
  int peak_amplitude_ = 0;
  // 2 * (peak_amplitude / 80); 0 for quiet recordings.
  int waveform_scale_ = 0;
  int pixels_per_frame_ = 2;
  int frames_per_page_ = 300;
  int page_index_ = 0;
  int frame_x_ = box_left;
  int previous_contour_y_ = contour_baseline;
};

}  // namespace vocalyse
