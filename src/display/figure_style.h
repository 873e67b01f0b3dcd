// The figure's look: its colours, its font, its labels and the sizes of its
// margins and ticks relative to the font size.
#pragma once

namespace vocalyse {

struct FigureColour {
  double red;
  double green;
  double blue;
};

// The colours of the marks, for the tests and for anyone matching a figure's
// marks.
inline constexpr FigureColour figure_contour_colour{0x00 / 255.0, 0x5a / 255.0, 0xb5 / 255.0};
inline constexpr FigureColour figure_waveform_colour{0x40 / 255.0, 0x40 / 255.0, 0x40 / 255.0};
inline constexpr FigureColour figure_unvoiced_colour{0x80 / 255.0, 0x80 / 255.0, 0x80 / 255.0};
inline constexpr FigureColour figure_intensity_colour{0x1e / 255.0, 0x8a / 255.0, 0x3c / 255.0};
inline constexpr FigureColour figure_reference_colour{0xc0 / 255.0, 0x30 / 255.0, 0x30 / 255.0};

namespace figure_style {

inline constexpr FigureColour black{0, 0, 0};
inline constexpr FigureColour text_grey{0x55 / 255.0, 0x55 / 255.0, 0x55 / 255.0};
inline constexpr FigureColour grid_grey{0xdd / 255.0, 0xdd / 255.0, 0xdd / 255.0};
inline constexpr FigureColour strip_grey{0xf2 / 255.0, 0xf2 / 255.0, 0xf2 / 255.0};

inline constexpr const char* font_family = "DejaVu Sans";

inline constexpr const char* unvoiced_label = "unvoiced";
inline constexpr const char* time_label = "Time (s)";
inline constexpr const char* pitch_label = "Pitch (Hz)";
inline constexpr const char* frequency_label = "Frequency (Hz)";
inline constexpr const char* intensity_label = "Intensity (dB)";

// Relative sizes, in units of the font size.
inline constexpr double margin_outer = 0.6;
inline constexpr double tick_length = 0.35;
inline constexpr double tick_gap = 0.3;
inline constexpr double small_text = 0.8;
// The tier's band under the time axis' labels, the room above the axis
// title it takes, and the widest its name may be.
inline constexpr double tier_band_height = 1.4;
inline constexpr double tier_band_gap = 0.35;
inline constexpr double tier_label_room = 6.0;

}  // namespace figure_style
}  // namespace vocalyse
