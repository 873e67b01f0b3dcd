// The figure of `--plot FILE`: one picture of a whole recording (or of a
// stretch of it) as PNG, SVG or PDF, drawn with cairo, for papers and slides.
//
// Above, the waveform: per column the lowest and the highest sample it covers,
// scaled to the recording's peak. Below, the pitch contour against time in
// seconds: voiced frames as points joined by lines where consecutive frames
// are voiced; unvoiced analysed frames as small marks on a thin strip under
// the pitch area; frames that were not analysed (quiet) as gaps. Axes with
// round ticks, "Time (s)" and "Pitch (Hz)", and a title line.
//
// Use: a FigureBuilder made once with the settings; add_samples() with the
// recording's samples in order, add_frame() once per processed frame in time
// order; write() at the end draws the whole figure and writes the file.
//
// Memory: the builder keeps a few numbers per column of the plot (one column
// per output unit: a pixel of a PNG, a point of an SVG or PDF), never per
// sample or per frame, so an hour-long recording costs what a second does.
//
// Units: every coordinate is in output units from the top-left corner: pixels
// for PNG, points (1/72 inch) for SVG and PDF. The drawing scales with the
// size: at 480 x 240 the text is 8 units high, the size of the text of a
// page-wide figure in a paper; the default 960 x 480 is the same figure twice
// as large (a sharp PNG for slides, a slide-wide vector figure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalyse {

enum class FigureFormat { png, svg, pdf };

// The format by the file name's extension, ".png", ".svg" or ".pdf" in any
// case; nullopt for any other name.
std::optional<FigureFormat> figure_format_from_name(std::string_view file_name);

// hertz: a linear pitch axis; semitones: a logarithmic one (equal steps are
// equal musical intervals), still labelled in Hz.
enum class PitchScale { hertz, semitones };

inline constexpr int figure_min_width = 240;
inline constexpr int figure_min_height = 160;
inline constexpr int figure_max_size = 16384;
// The size of a figure when none is asked for; everything drawn scales from it.
inline constexpr int figure_default_width = 960;
inline constexpr int figure_default_height = 480;
// The longest recording and the latest time a figure shows, in seconds.
inline constexpr double figure_max_seconds = 1e9;

struct FigureSettings {
  int width = figure_default_width;  // pixels for PNG, points for SVG and PDF
  int height = figure_default_height;
  PitchScale scale = PitchScale::hertz;
  // The stretch shown, in seconds, at least 1 ms long. to_s nullopt: the
  // recording's end (from_s + 1 when the recording ends before from_s).
  double from_s = 0.0;
  std::optional<double> to_s;
  std::string title;           // one line (empty: none); see figure_title()
  int min_pitch_hz = 80;       // the pitch axis: the conditions' range
  int max_pitch_hz = 400;
  int32_t sample_rate_hz = 0;
  int64_t sample_count = 0;
  int peak_amplitude = 0;      // largest |sample| of the recording, 0 to 32768
};

// Why the settings cannot make a figure (a size out of range, no sample rate,
// an empty stretch, a pitch range that is not low < high, ...), or an empty
// string when they can.
std::string figure_settings_problem(const FigureSettings& settings);

// A title line from plain values: "speech.wav · pitch 120–400 Hz · frame
// 10 ms · window 30 ms" (lengths in samples, shown in milliseconds).
std::string figure_title(std::string_view file_name, int min_pitch_hz, int max_pitch_hz,
                         int frame_length_samples, int window_length_samples,
                         int32_t sample_rate_hz);

// Round ticks k * step in [low, high], step 1, 2 or 5 x 10^n: the smallest
// such step that gives at most max_ticks ticks (so about 5 to 10 with the
// default). Empty when high <= low.
std::vector<double> choose_ticks(double low, double high, int max_ticks = 10);

// The pitch axis' ticks over [low_hz, high_hz]: choose_ticks for hertz; for
// semitones the coarsest of the round series 1-2-5, 1-2-3-5, 1-1.5-2-3-4-5-7,
// 1-1.5-2-2.5-3-4-5-6-7-8 (x 10^n) that gives at least four ticks, and
// choose_ticks when none does.
std::vector<double> choose_pitch_ticks(double low_hz, double high_hz, PitchScale scale,
                                       int max_ticks = 10);

// A tick's label with this many decimals, '.' as the point whatever the
// locale, never "-0".
std::string format_tick(double value, int decimals);

struct FigureRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

struct FigureColour {
  double red;
  double green;
  double blue;
};

// The colours, for the tests and for anyone matching a figure's marks.
inline constexpr FigureColour figure_contour_colour{0x00 / 255.0, 0x5a / 255.0, 0xb5 / 255.0};
inline constexpr FigureColour figure_waveform_colour{0x40 / 255.0, 0x40 / 255.0, 0x40 / 255.0};
inline constexpr FigureColour figure_unvoiced_colour{0x80 / 255.0, 0x80 / 255.0, 0x80 / 255.0};

// Where everything lands, in output units. Made from valid settings (see
// figure_settings_problem; the constructor throws std::invalid_argument).
//
// The plot areas share their left edge and width: the time axis runs from
// from_s at plot_left to to_s at plot_left + column_count. Column c covers
// [plot_left + c, plot_left + c + 1) and its marks stand at its middle.
class FigureLayout {
 public:
  explicit FigureLayout(const FigureSettings& settings);

  double x_of_time(double seconds) const;
  // Inside the pitch area for min_pitch_hz to max_pitch_hz (linear for hertz,
  // logarithmic for semitones); the pitch must be above 0.
  double y_of_pitch(double hz) const;
  // Inside the waveform area; 0 at its middle, +-peak at its edges.
  double y_of_sample(double sample) const;

  // The column of a time in [from_s, to_s] (to_s itself: the last column),
  // or -1 outside it.
  int column_of_time(double seconds) const;
  double column_x(int column) const { return plot_left_ + column + 0.5; }
  int column_count() const { return column_count_; }

  const FigureRect& waveform_area() const { return waveform_area_; }
  const FigureRect& pitch_area() const { return pitch_area_; }
  const FigureRect& unvoiced_strip() const { return unvoiced_strip_; }
  // The middle line of the unvoiced strip, where the marks stand.
  double unvoiced_y() const { return unvoiced_strip_.top + unvoiced_strip_.height / 2; }
  // The time axis' line (the bottom of the plot, under the strip).
  double time_axis_y() const { return time_axis_y_; }

  double from_s() const { return from_s_; }
  double to_s() const { return to_s_; }
  const std::vector<double>& time_ticks() const { return time_ticks_; }
  int time_tick_decimals() const { return time_tick_decimals_; }
  const std::vector<double>& pitch_ticks() const { return pitch_ticks_; }
  int pitch_tick_decimals() const { return pitch_tick_decimals_; }

  // The size of everything drawn relative to the 960 x 480 default, and the
  // sizes it gives.
  double scale() const { return scale_; }
  double font_size() const { return 16.0 * scale_; }
  double contour_width() const { return 2.5 * scale_; }

  const FigureSettings& settings() const { return settings_; }

 private:
  FigureSettings settings_;
  double from_s_ = 0;
  double to_s_ = 1;
  double scale_ = 1;
  double plot_left_ = 0;
  int column_count_ = 1;
  FigureRect waveform_area_;
  FigureRect pitch_area_;
  FigureRect unvoiced_strip_;
  double time_axis_y_ = 0;
  std::vector<double> time_ticks_;
  int time_tick_decimals_ = 0;
  std::vector<double> pitch_ticks_;
  int pitch_tick_decimals_ = 0;
};

class FigureBuilder {
 public:
  // Throws std::invalid_argument when figure_settings_problem() names one.
  explicit FigureBuilder(const FigureSettings& settings);

  // Samples first_sample_index onwards, in pieces of any length; samples seen
  // twice do no harm. Samples outside the recording (a negative index, one at
  // or past sample_count) or outside [from_s, to_s] are ignored.
  void add_samples(int64_t first_sample_index, std::span<const int16_t> samples);

  // One processed frame, in time order; time_s is the middle of its analysed
  // window. Not analysed: a gap; analysed and unvoiced: a mark on the strip;
  // voiced: a point of the contour at pitch_hz. Frames outside [from_s, to_s]
  // are ignored (and break the contour, like a gap); with the default to_s
  // that includes a last frame whose window's middle lies past the end.
  void add_frame(double time_s, bool analysed, bool voiced, int pitch_hz);

  // Draws the figure and writes it to path through a temporary file in the
  // same folder, renamed over path once it is complete. Every failure removes
  // the temporary and throws "** Error to write PATH **", status 1.
  void write(const std::string& path, FigureFormat format) const;

  const FigureLayout& layout() const { return layout_; }

  // The bytes the builder holds (itself and its columns); it does not grow
  // with the samples and frames added.
  size_t memory_bytes() const;

  // What is kept per column (public for the drawing code and the tests).
  struct Column {
    int16_t wave_min = 0;
    int16_t wave_max = 0;
    int32_t pitch_min = 0;    // of the column's voiced frames, in Hz
    int32_t pitch_max = 0;
    int32_t pitch_first = 0;
    int32_t pitch_last = 0;
    bool has_samples = false;
    bool has_voiced = false;
    bool first_joined = false;  // its first voiced frame follows a voiced frame
    bool unvoiced = false;      // it holds an unvoiced analysed frame
  };
  const std::vector<Column>& columns() const { return columns_; }

 private:
  int column_of_sample(int64_t index) const;

  FigureLayout layout_;
  std::vector<Column> columns_;
  int64_t first_sample_ = 0;  // the samples inside [from_s, to_s]
  int64_t end_sample_ = 0;
  bool previous_voiced_ = false;  // the previous frame was voiced and inside
  std::optional<double> previous_time_;
  double frame_step_s_ = 0;  // the shortest step between frames seen (0: none)
};

}  // namespace vocalyse
