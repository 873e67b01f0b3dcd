// A figure's fixed columns: the recording's samples and frames reduced to a
// few numbers per column of the plot (one column per output unit), so that
// an hour-long recording costs what a second does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "display/figure_layout.h"

namespace vocalyse {

// What is kept per column.
struct FigureColumn {
  int16_t wave_min = 0;
  int16_t wave_max = 0;
  // Of the column's voiced frames, in Hz (a float holds every whole Hz
  // exactly, and a tracked pitch to far below what a pixel shows).
  float pitch_min = 0;
  float pitch_max = 0;
  float pitch_first = 0;
  float pitch_last = 0;
  bool has_samples = false;
  bool has_voiced = false;
  bool first_joined = false;  // its first voiced frame follows a voiced frame
  bool unvoiced = false;      // it holds an unvoiced analysed frame
};

// Of a column's frames, their intensity in dB re full scale (kept only when
// the figure draws it).
struct FigureIntensityColumn {
  float min = 0;
  float max = 0;
  float first = 0;
  float last = 0;
  bool any = false;
};

// The layout and its columns. Throws std::invalid_argument when
// figure_settings_problem() names a problem of the settings.
class FigureColumns {
 public:
  explicit FigureColumns(const FigureSettings& settings);

  // Samples first_sample_index onwards, in pieces of any length; samples seen
  // twice do no harm. Samples outside the recording (a negative index, one at
  // or past sample_count) or outside [from_s, to_s] are ignored.
  void add_samples(int64_t first_sample_index, std::span<const int16_t> samples);

  // One processed frame, in time order; time_s is the middle of its analysed
  // window. Not analysed: a gap; analysed and unvoiced: a mark on the strip;
  // voiced: a point of the contour at pitch_hz. Frames outside [from_s, to_s]
  // are ignored (and break the contour, like a gap). With the settings'
  // max_joined_semitones above 0, a step between voiced frames larger than
  // that breaks the contour as well.
  // amplitude: the frame's root mean square amplitude (32768 full scale), for
  // the intensity; below 0: not known. Every voiced frame counts for the
  // reference line, inside the stretch or not.
  void add_frame(double time_s, bool analysed, bool voiced, double pitch_hz, int amplitude = -1);

  // The spectrogram's levels in dB, rows per column at 0, row_step_hz,
  // 2 row_step_hz ... Hz, column by column (column_count() * rows values;
  // NaN where a column has none).
  void set_spectrogram(int rows, double row_step_hz, std::vector<float> levels);
  int spectrogram_rows() const { return spectrogram_rows_; }
  double spectrogram_row_step_hz() const { return spectrogram_row_step_hz_; }
  const std::vector<float>& spectrogram_levels() const { return spectrogram_levels_; }

  // With fit_pitch: the pitch axis over round limits around the voiced
  // pitches seen (fitted_pitch_range); unchanged without a voiced frame.
  void fit_pitch_axis();
  // With intensity: the intensity axis' top the multiple of 10 dB at or
  // above the loudest frame (0 dB when none is louder, or none was seen).
  void fit_intensity_axis();

  // The reference line's frequency: the median or mean of the voiced
  // pitches (the median to a cent), or the frequency given; nullopt without
  // a line or a voiced frame.
  std::optional<double> reference_hz() const;

  const FigureLayout& layout() const { return layout_; }
  const std::vector<FigureColumn>& columns() const { return columns_; }
  // With intensity, one a column; empty otherwise.
  const std::vector<FigureIntensityColumn>& intensity() const { return intensity_; }
  // The shortest step between the frames seen, in seconds (0: none).
  double frame_step_s() const { return frame_step_s_; }

  // The bytes held (this object, its columns, the layout's title and ticks).
  size_t memory_bytes() const;

 private:
  int column_of_sample(int64_t index) const;

  FigureLayout layout_;
  std::vector<FigureColumn> columns_;
  std::vector<FigureIntensityColumn> intensity_;
  int64_t first_sample_ = 0;  // the samples inside [from_s, to_s]
  int64_t end_sample_ = 0;
  bool previous_voiced_ = false;  // the previous frame was voiced and inside
  double previous_pitch_hz_ = 0;  // its pitch
  double max_joined_semitones_ = 0;
  std::optional<double> previous_time_;
  double frame_step_s_ = 0;
  int spectrogram_rows_ = 0;
  double spectrogram_row_step_hz_ = 0;
  std::vector<float> spectrogram_levels_;
  // The voiced pitches for the reference line: their sum and count, and for
  // the median their count by the cent above 1 Hz.
  double voiced_sum_ = 0;
  int64_t voiced_count_ = 0;
  std::vector<uint32_t> cents_;
};

}  // namespace vocalyse
