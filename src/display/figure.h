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
//
// The parts: figure_settings (what a figure is made from), figure_ticks,
// figure_layout (where everything lands), figure_columns (the reduction to
// columns), figure_style (colours, font, sizes); privately figure_text (the
// font and the text's measures), figure_paint (the cairo drawing),
// figure_encode (the bytes of PNG, SVG, PDF) and figure_file (the whole file
// or nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/figure_columns.h"
#include "display/figure_layout.h"
#include "display/figure_record.h"
#include "display/figure_settings.h"
#include "display/figure_style.h"
#include "display/figure_ticks.h"

namespace vocalyse {

// The format by the file name's extension, ".png", ".svg" or ".pdf" in any
// case; nullopt for any other name.
std::optional<FigureFormat> figure_format_from_name(std::string_view file_name);

// A title line from plain values: "speech.wav · pitch 120–400 Hz · frame
// 10 ms · window 30 ms" (lengths in samples, shown in milliseconds).
std::string figure_title(std::string_view file_name, int min_pitch_hz, int max_pitch_hz,
                         int frame_length_samples, int window_length_samples,
                         int32_t sample_rate_hz);

class FigureBuilder {
 public:
  // Throws std::invalid_argument when figure_settings_problem() names one.
  explicit FigureBuilder(const FigureSettings& settings) : figure_(settings) {}

  // Samples first_sample_index onwards, in pieces of any length; samples seen
  // twice do no harm. Samples outside the recording (a negative index, one at
  // or past sample_count) or outside [from_s, to_s] are ignored.
  void add_samples(int64_t first_sample_index, std::span<const int16_t> samples) {
    figure_.add_samples(first_sample_index, samples);
  }

  // One processed frame, in time order; time_s is the middle of its analysed
  // window. Not analysed: a gap; analysed and unvoiced: a mark on the strip;
  // voiced: a point of the contour at pitch_hz. Frames outside [from_s, to_s]
  // are ignored (and break the contour, like a gap); with the default to_s
  // that includes a last frame whose window's middle lies past the end.
  // amplitude: the frame's root mean square amplitude for the intensity
  // (below 0: not known).
  void add_frame(double time_s, bool analysed, bool voiced, double pitch_hz, int amplitude = -1) {
    figure_.add_frame(time_s, analysed, voiced, pitch_hz, amplitude);
  }

  // The spectrogram's levels (FigureColumns::set_spectrogram): rows a column
  // at 0, row_step_hz, 2 row_step_hz ... Hz, in dB, column by column.
  void set_spectrogram(int rows, double row_step_hz, std::vector<float> levels) {
    figure_.set_spectrogram(rows, row_step_hz, std::move(levels));
  }

  // Draws the figure and writes it to path (figure_file.h: through a
  // temporary file renamed over the file path leads to, or through a pipe or
  // a device). A PNG first takes its pixels' memory from the process's budget
  // (figure_memory.h), waiting while other figures hold it. Memory that
  // cannot be had throws "** Not enough memory for PATH **" with a hint that
  // names the size; every other failure removes the temporary and throws
  // "** Error to write PATH **"; both status 1. With a descriptor, path is a
  // new file open there that the caller puts in place (figure_file.h).
  // Returns what was drawn (figure_record.h).
  FigureRecord write(const std::string& path, FigureFormat format, int descriptor = -1) const;

  const FigureLayout& layout() const { return figure_.layout(); }

  // The bytes the builder holds (itself and its columns); it does not grow
  // with the samples and frames added.
  size_t memory_bytes() const { return sizeof *this - sizeof figure_ + figure_.memory_bytes(); }

  // What is kept per column (for the tests).
  using Column = FigureColumn;
  const std::vector<Column>& columns() const { return figure_.columns(); }

 private:
  FigureColumns figure_;
};

}  // namespace vocalyse
