#include "display/figure_text.h"

#include <vector>

#include "display/figure_style.h"

namespace vocalyse {

void set_figure_font(cairo_t* cr, double size) {
  cairo_select_font_face(cr, figure_style::font_family, CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
}

double figure_text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

size_t longest_fitting_prefix(const std::string& text, const std::function<bool(size_t)>& fits) {
  // The byte offsets where the text's UTF-8 characters start, and its end:
  // the prefixes that end on a whole character.
  std::vector<size_t> ends{0};
  for (size_t at = 1; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xc0u) != 0x80u) ends.push_back(at);
  }
  if (!text.empty()) ends.push_back(text.size());
  // A longer prefix is never narrower: the longest that fits is found by
  // halving, each step one measure of one prefix.
  size_t low = 0;            // ends[low] is known to fit (or is the empty prefix)
  size_t high = ends.size();  // ends[high] and beyond are known not to fit
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (fits(ends[middle])) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return ends[low];
}

std::string fitted_text(cairo_t* cr, std::string text, double room) {
  if (figure_text_width(cr, text) <= room) return text;
  static const std::string ellipsis = "\xe2\x80\xa6";
  std::string candidate;
  const size_t kept = longest_fitting_prefix(text, [&](size_t bytes) {
    candidate.assign(text, 0, bytes);
    candidate += ellipsis;
    return figure_text_width(cr, candidate) <= room;
  });
  text.resize(kept);
  return text + ellipsis;
}

}  // namespace vocalyse
