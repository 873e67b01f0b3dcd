#include "display/figure_encode.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "display/figure_paint.h"
#include "display/figure_text.h"

namespace vocalyse {
namespace {

// What cairo's stream writers write to.
struct Stream {
  const FigureBytes* write = nullptr;
  bool failed = false;
  bool hold = false;  // keep the bytes in held instead (an SVG)
  bool no_memory = false;
  std::string held;
};

bool pass_on(Stream& stream, const unsigned char* data, size_t length) {
  if (!(*stream.write)(data, length)) stream.failed = true;
  return !stream.failed;
}

cairo_status_t write_to_stream(void* closure, const unsigned char* data, unsigned int length) {
  auto* stream = static_cast<Stream*>(closure);
  if (stream->failed) return CAIRO_STATUS_WRITE_ERROR;
  if (stream->hold) {
    // No exception may cross cairo: a failed append is cairo's own failure.
    try {
      stream->held.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
      stream->no_memory = true;
      return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
  }
  return pass_on(*stream, data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// An image (the spectrogram's) is named after its surface's number too:
// the images are numbered 1, 2 ... in the order they appear, wherever the
// name stands (id="image7", href="#image7").
void renumber_images(std::string& svg) {
  const std::string mark = "image";
  std::vector<std::pair<std::string, std::string>> names;  // old digits, new digits
  std::string out;
  out.reserve(svg.size());
  size_t at = 0;
  for (;;) {
    const size_t found = svg.find(mark, at);
    if (found == std::string::npos) break;
    const size_t digits = found + mark.size();
    size_t end = digits;
    while (end < svg.size() && std::isdigit(static_cast<unsigned char>(svg[end]))) ++end;
    const bool named = end > digits && found > 0 && (svg[found - 1] == '"' || svg[found - 1] == '#');
    out.append(svg, at, digits - at);
    if (named) {
      const std::string old_digits = svg.substr(digits, end - digits);
      auto it = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == old_digits; });
      if (it == names.end()) {
        names.emplace_back(old_digits, std::to_string(names.size() + 1));
        it = names.end() - 1;
      }
      out += it->second;
      at = end;
    } else {
      at = digits;
    }
  }
  if (names.empty()) return;
  out.append(svg, at, std::string::npos);
  svg.swap(out);
}

// cairo numbers its surfaces over the whole process, and the SVG names its
// drawing after that number ("surface7" in a batch's seventh figure): the
// figure's own surface is called surface1 whatever came before it.
bool write_held_svg(Stream& stream) {
  const std::string mark = "<g id=\"surface";
  const size_t at = stream.held.find(mark);
  if (at != std::string::npos) {
    const size_t digits = at + mark.size();
    size_t end = digits;
    while (end < stream.held.size() && std::isdigit(static_cast<unsigned char>(stream.held[end]))) {
      ++end;
    }
    if (end > digits) stream.held.replace(digits, end - digits, "1");
  }
  renumber_images(stream.held);
  return pass_on(stream, reinterpret_cast<const unsigned char*>(stream.held.data()),
                 stream.held.size());
}

// SOURCE_DATE_EPOCH (whole seconds since 1970) as the ISO 8601 date cairo
// takes, or empty when it is not set or not a number.
std::string source_date() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return {};
  long long seconds = 0;
  const char* end = epoch + std::strlen(epoch);
  const auto parsed = std::from_chars(epoch, end, seconds);
  if (parsed.ec != std::errc{} || parsed.ptr != end || seconds < 0) return {};
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (::gmtime_r(&moment, &utc) == nullptr) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
  return text;
}

// A step of cairo that failed for want of memory is std::bad_alloc, so that
// the figure says so instead of a write error.
bool succeeded(cairo_status_t status, const Stream& stream) {
  if (status == CAIRO_STATUS_NO_MEMORY || stream.no_memory) throw std::bad_alloc();
  return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool encode_figure(const FigureColumns& figure, FigureFormat format, const FigureBytes& write,
                   FigureRecord* record) {
  const FigureSettings& settings = figure.layout().settings();
  const int width = settings.width;
  const int height = settings.height;
  // A PNG at a resolution: the figure in points, dpi / 72 pixels each.
  const int dpi = format == FigureFormat::png ? settings.dpi : 0;
  Stream stream;
  stream.write = &write;
  SurfacePtr surface;
  switch (format) {
    case FigureFormat::png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, figure_pixels(width, dpi),
                                               figure_pixels(height, dpi)));
      break;
    case FigureFormat::svg:
      stream.hold = true;
      surface.reset(cairo_svg_surface_create_for_stream(write_to_stream, &stream, width, height));
      if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
        cairo_svg_surface_set_document_unit(surface.get(), CAIRO_SVG_UNIT_PT);
      }
      break;
    case FigureFormat::pdf:
      surface.reset(cairo_pdf_surface_create_for_stream(write_to_stream, &stream, width, height));
      if (cairo_surface_status(surface.get()) == CAIRO_STATUS_SUCCESS) {
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE,
                                       settings.title.c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATOR, "Vocalyse");
        // The creation date is the moment of writing, unless SOURCE_DATE_EPOCH
        // (the usual switch of reproducible builds) fixes it: then the same
        // run gives the same bytes.
        if (const std::string date = source_date(); !date.empty()) {
          cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
        }
      }
      break;
  }
  if (!surface) throw std::bad_alloc();
  if (!succeeded(cairo_surface_status(surface.get()), stream)) return false;
  {
    CairoPtr cr(cairo_create(surface.get()));
    if (dpi > 0) {
      cairo_scale(cr.get(), static_cast<double>(figure_pixels(width, dpi)) / width,
                  static_cast<double>(figure_pixels(height, dpi)) / height);
    }
    paint_figure(cr.get(), figure, record);
    if (!succeeded(cairo_status(cr.get()), stream)) return false;
  }
  if (format == FigureFormat::png) {
    cairo_surface_flush(surface.get());
    if (!succeeded(cairo_surface_write_to_png_stream(surface.get(), write_to_stream, &stream), stream)) {
      return false;
    }
  }
  cairo_surface_finish(surface.get());
  if (!succeeded(cairo_surface_status(surface.get()), stream) || stream.failed) return false;
  return !stream.hold || write_held_svg(stream);
}

}  // namespace vocalyse
