/*
 * Turns the accumulated columns into a finished picture file, and derives the format and the title
 * from plain values. FigureBuilder::write fits the axes on a copy when the settings ask for it,
 * reserves pixel memory for a PNG, then gives write_figure_file a callback through which
 * encode_figure sends its bytes. The builder itself stays unchanged, so one builder can be written
 * more than once.
 */
#include "display/figure.h"

#include <cmath>
#include <new>
#include <optional>

#include "base/fault.h"
#include "base/printable.h"
#include "display/figure_encode.h"
#include "display/figure_file.h"
#include "display/figure_memory.h"

namespace vocalyse {
namespace {

std::string format_milliseconds(double ms) {
  // One decimal, without a trailing ".0".
  const double rounded = std::round(ms * 10.0) / 10.0;
  // The tolerance absorbs floating-point residue: 160 samples at 16000 Hz give 10 and take no
  // decimal, while 256 at 22050 Hz give 11.61, rounded to 11.6, and take one.
  const bool whole = std::fabs(rounded - std::round(rounded)) < 1e-9;
  return format_tick(rounded, whole ? 0 : 1);
}

}  // namespace

std::optional<FigureFormat> figure_format_from_name(std::string_view file_name) {
  const size_t slash = file_name.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // Searching only after the last slash keeps a dot in a directory name from counting:
  // "out.v2/plot" has no extension. A name that is only an extension, such as ".png", is refused
  // too.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(base.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension == "png") return FigureFormat::png;
  if (extension == "svg") return FigureFormat::svg;
  if (extension == "pdf") return FigureFormat::pdf;
  return std::nullopt;
}

std::string figure_title(std::string_view file_name, int min_pitch_hz, int max_pitch_hz,
                         int frame_length_samples, int window_length_samples,
                         int32_t sample_rate_hz) {
  std::string title(file_name);
  title += " \xc2\xb7 pitch " + std::to_string(min_pitch_hz) + "\xe2\x80\x93" +
           std::to_string(max_pitch_hz) + " Hz";
  // Without a positive rate the lengths cannot be converted, so the title ends after the pitch
  // range.
  if (sample_rate_hz > 0) {
    const double rate = sample_rate_hz;
    title += " \xc2\xb7 frame " + format_milliseconds(1000.0 * frame_length_samples / rate) +
             " ms \xc2\xb7 window " + format_milliseconds(1000.0 * window_length_samples / rate) +
             " ms";
  }
  return title;
}

FigureRecord FigureBuilder::write(const std::string& path, FigureFormat format, int descriptor) const {
  // A fitted axis is known once every frame is in: a copy of the columns
  // (a few numbers per column) takes it.
  std::optional<FigureColumns> fitted;
  if (figure_.layout().settings().fit_pitch || figure_.layout().settings().intensity) {
    // Fitting replaces parts of the layout, which this const method may not do to figure_.
    fitted.emplace(figure_);
    fitted->fit_pitch_axis();
    fitted->fit_intensity_axis();
  }
  FigureRecord record;
  const FigureColumns& figure = fitted ? *fitted : figure_;
  const FigureSettings& settings = figure.layout().settings();
  const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
  try {
    // A PNG's pixels come out of the process's budget (figure_memory.h).
    std::optional<FigureMemory> pixels;
    // The reservation lives until the try block is left, so it covers the whole encoding and is
    // given back on failure too.
    if (format == FigureFormat::png) {
      pixels.emplace(figure_memory_budget(), png_surface_bytes(settings.width, settings.height));
    }
    write_figure_file(
        path,
        [&](const FileBytes& write_bytes) {
          // Each run of the callback starts from an empty record, so nothing from an earlier run
          // remains.
          record = FigureRecord();
          return encode_figure(figure, format, write_bytes, &record);
        },
        descriptor);
    return record;
  } catch (const std::bad_alloc&) {
    // encode_figure also reports cairo's own lack of memory as std::bad_alloc, which is why vector
    // formats need a message here.
    if (format == FigureFormat::png) {
      throw memory_error(
          path, "Hint: the figure " + printable(path) + " of " + size + " pixels needs " +
                    memory_size_text(png_surface_bytes(settings.width, settings.height)) +
                    " of memory (4 bytes a pixel), which the run could not get: "
                    "draw it smaller (--plot-size) or as SVG or PDF");
    }
    throw memory_error(path, "Hint: the figure " + printable(path) + " of " + size +
                                 " points could not get the memory it needs: draw it smaller "
                                 "(--plot-size)");
  }
}

}  // namespace vocalyse
