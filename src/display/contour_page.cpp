#include "display/contour_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/printable.h"

namespace vocalyse {
namespace {

constexpr int title_y = 0;
constexpr int waveform_top = 18;
constexpr int waveform_bottom = 98;
constexpr int pitch_top = 100;
constexpr int pitch_bottom = 180;
constexpr int pitch_mid_tick_y = 140;
constexpr int time_axis_y = 192;
constexpr int major_tick_top = 188;
constexpr int minor_tick_top = 190;
constexpr int time_label_y = 194;
constexpr int notice_x = 415;
constexpr int bottom_text_y_pc98 = 383;
constexpr int bottom_text_y_other = 463;
constexpr int scale_tick_right = 36;
// Half the waveform box: the amplitude scale puts the scale value this far
// from the zero level in proportion to the recording's peak.
constexpr int envelope_half_height = 40;

// Decimal text of a number, as itoa would give it.
struct NumberText {
  explicit NumberText(long value) { std::snprintf(text, sizeof text, "%ld", value); }
  char text[24];
};

// A real truncated toward zero, for values the layout keeps small; anything
// else is held at the limits instead of overflowing the conversion.
long truncate_toward_zero(double value) {
  if (std::isnan(value)) return 0;
  constexpr double limit = 2147483647.0;
  return static_cast<long>(std::trunc(std::clamp(value, -limit, limit)));
}

}  // namespace

int frames_per_page(int pixels_per_frame) {
  // The condition file allows 1 to 10 pixels per frame; anything else would
  // leave the page without a width.
  return page_width / std::clamp(pixels_per_frame, 1, 10);
}

int32_t page_count(int32_t frame_count, int pixels_per_frame) {
  const int32_t per_page = frames_per_page(pixels_per_frame);
  return frame_count / per_page + (frame_count % per_page > 0 ? 1 : 0);
}

ContourPage::ContourPage(GraphicsDevice& device, const PageSettings& settings)
    : device_(device),
      drawn_(device.shows_drawing()),
      settings_(settings),
      title_name_(printable(settings.data_file_name)),
      peak_amplitude_(settings.peak_amplitude),
      waveform_scale_(2 * (settings.peak_amplitude / 80)) {
  pixels_per_frame_ = std::clamp(settings_.pixels_per_frame, 1, 10);
  frames_per_page_ = frames_per_page(pixels_per_frame_);
}

int ContourPage::bottom_text_y() const {
  return device_.driver_id() == driver_pc98 ? bottom_text_y_pc98 : bottom_text_y_other;
}

void ContourPage::begin_page(int page_index) {
  page_index_ = page_index;
  frame_x_ = box_left;
  previous_contour_y_ = contour_baseline;
  const int right = box_right();

  device_.setcolor(colour_white);
  device_.outtextxy(42, title_y, "Pitch Contour for file: ");
  device_.outtextxy(242, title_y, title_name_);

  device_.setcolor(colour_yellow);
  device_.rectangle(box_left, waveform_top, right, waveform_bottom);
  device_.outtextxy(38, waveform_top + 1, "waveform");
  device_.rectangle(box_left, pitch_top, right, pitch_bottom);
  device_.outtextxy(38, pitch_top + 1, "pitch");
  device_.line(box_left, pitch_mid_tick_y, scale_tick_right, pitch_mid_tick_y);

  draw_time_ticks(page_index);
  for (int k = 0; k <= frames_per_page_ * 10 / 100; ++k) {
    const int x = box_left + 10 * k * pixels_per_frame_;
    device_.line(x, minor_tick_top, x, time_axis_y);
  }
  device_.line(box_left, time_axis_y, right, time_axis_y);
  draw_unit_label();
  draw_amplitude_scale();
  draw_pitch_scale();

  if (page_index == 0) {
    device_.setcolor(colour_white);
    device_.outtextxy(notice_x, bottom_text_y(), first_page_notice);
  }
  device_.setcolor(colour_white);
}

// One major tick per multiple of 100 frames on the page, labelled with the
// multiple. The position within the page comes from the page width in units
// of 100 frames (tick_unit), held in single precision. A tick on a page
// boundary is placed from the exact frame numbers instead: on the page's
// first frame it stands at the left edge, on the frame after the page's last
// one at the right edge, whatever the rounding of tick_unit would say.
void ContourPage::draw_time_ticks(int page_index) {
  const float tick_unit = float(double(frames_per_page_) / 100.0);
  const float start = float(double(page_index) * double(tick_unit));
  const float end = float(double(page_index + 1) * double(tick_unit));
  long first = truncate_toward_zero(start);
  if (double(first) < double(start)) ++first;
  const long last = truncate_toward_zero(end);

  const long page_first_frame = long(page_index) * frames_per_page_;
  const long page_end_frame = page_first_frame + frames_per_page_;
  // Single precision can round start just above a whole number and so drop
  // the tick of the page's first frame.
  if (page_first_frame >= 0 && page_first_frame % 100 == 0) {
    first = std::min(first, page_first_frame / 100);
  }

  for (long j = first; j <= last; ++j) {
    long offset = 0;
    if (j * 100 == page_first_frame) {
      offset = 0;
    } else if (j * 100 == page_end_frame) {
      offset = long(pixels_per_frame_) * frames_per_page_;
    } else {
      const long q = truncate_toward_zero(double(j) / double(tick_unit));
      float remainder = float(double(j) - double(q) * double(tick_unit));
      if (j == last && remainder < 0.0001f) remainder = tick_unit;
      offset = truncate_toward_zero(double(pixels_per_frame_) * double(remainder) * 100.0);
    }
    const int x = box_left + int(offset);
    device_.line(x, major_tick_top, x, time_axis_y);
    device_.outtextxy(x - 4, time_label_y, NumberText(j).text);
  }
}

// "*" and the duration of 100 frames in milliseconds, so that a time label j
// reads as j times that duration.
void ContourPage::draw_unit_label() {
  device_.outtextxy(42, time_label_y, "*");
  const double value =
      double(settings_.frame_length) / double(settings_.sample_rate) * 1000.0 * 100.0 + 0.5;
  char text[40];
  if (std::isfinite(value) && std::fabs(value) < 2147483647.0) {
    std::snprintf(text, sizeof text, "%ldmsec", truncate_toward_zero(value));
  } else {
    // A sample rate of 0 has no duration to tell.
    std::snprintf(text, sizeof text, "?msec");
  }
  device_.outtextxy(50, time_label_y, text);
}

// The scale value next to the upper box: the largest round number not above
// the recording's peak, at its height relative to the peak, which the
// envelope puts at the box's edge. A silent recording has no scale value and
// shows the zero level alone.
void ContourPage::draw_amplitude_scale() {
  const int peak = peak_amplitude_;
  if (peak > 0) {
    int value = peak;
    int label_x = 24;
    const char* label = nullptr;
    if (peak > 10000) {
      value = 10000;
      label = "10k";
      label_x = 8;
    } else if (peak > 1000) {
      value = peak / 1000 * 1000;
      label_x = 0;
    } else if (peak > 100) {
      value = peak / 100 * 100;
      label_x = 8;
    } else if (peak > 10) {
      value = peak / 10 * 10;
      label_x = 16;
    }
    const float ratio = float(double(value) / double(peak));
    const int d = int(truncate_toward_zero(double(ratio) * 0.5 * 80.0 + 0.5));
    const NumberText number(value);
    device_.line(box_left, envelope_zero_y - d, scale_tick_right, envelope_zero_y - d);
    device_.outtextxy(label_x, envelope_zero_y - d - 8, label != nullptr ? label : number.text);
    device_.line(box_left, envelope_zero_y + d, scale_tick_right, envelope_zero_y + d);
  }
  device_.line(box_left, envelope_zero_y, scale_tick_right, envelope_zero_y);
  device_.outtextxy(24, envelope_zero_y - 8, "0");
}

// min_pitch at the bottom of the pitch box, max_pitch at its top, their
// middle between; the VGA screen's texts sit 6 pixels lower.
void ContourPage::draw_pitch_scale() {
  const int shift = device_.driver_id() == driver_vga ? 6 : 0;
  const int middle = (settings_.min_pitch + settings_.max_pitch) / 2;
  device_.outtextxy(8, 172 + shift, NumberText(settings_.min_pitch).text);
  device_.outtextxy(8, 92 + shift, NumberText(settings_.max_pitch).text);
  device_.outtextxy(8, 132 + shift, NumberText(middle).text);
  device_.outtextxy(16, 156 + shift, "Hz");
}

// The height of a sample value above the zero level. A quiet recording
// (peak below 80, waveform_scale 0) is drawn so that its peak reaches the
// box's edge, as the amplitude scale beside it says; a silent one lies on the
// zero level.
int ContourPage::envelope_y(int sample) const {
  if (waveform_scale_ > 0) return envelope_zero_y - sample / waveform_scale_;
  if (peak_amplitude_ > 0) {
    return envelope_zero_y - sample * envelope_half_height / peak_amplitude_;
  }
  return envelope_zero_y;
}

void ContourPage::plot_envelope(std::span<const int16_t> frame) {
  if (!drawn_) return;
  const int frame_length = std::max(settings_.frame_length, 0);
  const long samples_per_column = frame_length / pixels_per_frame_;
  const long available = long(frame.size());
  for (int c = 0; c < pixels_per_frame_; ++c) {
    int high = 0;
    int low = 0;
    const long column_start = c * samples_per_column;
    const long column_end = std::min(column_start + samples_per_column, available);
    for (long at = column_start; at < column_end; ++at) {
      const int sample = frame[size_t(at)];
      high = std::max(high, sample);
      low = std::min(low, sample);
    }
    const int x = frame_x_ + c + 1;
    device_.moveto(x, envelope_y(high));
    device_.lineto(x, envelope_y(low));
  }
}

void ContourPage::plot_contour(int pitch, bool voiced) {
  if (!drawn_) return;
  int height = 0;
  const double range = double(settings_.max_pitch) - double(settings_.min_pitch);
  if (range > 0) {
    height = int(truncate_toward_zero(
        std::clamp((double(pitch) - double(settings_.min_pitch)) * contour_span / range + 0.5,
                   -100000.0, 100000.0)));
  }
  const int y = contour_baseline - height;
  const int x = frame_x_ + pixels_per_frame_;
  // No line to an unvoiced point or a point at min_pitch, and none from a
  // point on the baseline.
  const bool lone = !voiced || pitch == settings_.min_pitch;
  if (lone || previous_contour_y_ == contour_baseline) {
    device_.moveto(x, y);
  } else {
    device_.moveto(frame_x_, previous_contour_y_);
    device_.lineto(x, y);
  }
  previous_contour_y_ = y;
}

void ContourPage::end_frame() { frame_x_ += pixels_per_frame_; }

void ContourPage::end_page(bool end_of_data) {
  const int y = bottom_text_y();
  if (page_index_ == 0) {
    device_.setcolor(colour_black);
    device_.outtextxy(notice_x, y, first_page_notice);
    device_.setcolor(colour_white);
  }
  const bool pc98 = device_.driver_id() == driver_pc98;
  const char* prompt = nullptr;
  if (end_of_data) {
    prompt = pc98 ? "Hit RETURN to EXIT, SHIFT+COPY for HARDCOPY."
                  : "Hit RETURN to EXIT, PrintScreen for HARDCOPY.";
  } else {
    prompt = pc98 ? "Hit RETURN for NEXT, SHIFT+COPY for HARDCOPY."
                  : "Hit RETURN for NEXT, PrintScreen for HARDCOPY.";
  }
  device_.outtextxy(0, y, prompt);
  device_.getch();
  device_.cleardevice();
}

}  // namespace vocalyse
