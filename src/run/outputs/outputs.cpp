#include "run/outputs/outputs.h"

#include "display/figure.h"

namespace vocalyse {
namespace {

constexpr OutputKind kinds[] = {
    {"", "", create_result_sink},
    {"--csv",
     "also write a CSV table of every processed frame:\n"
     "                      " VOCALYSE_CSV_HEADING "\n"
     "                      time_s is the centre of the analysed window in seconds:\n"
     "                      ((frame + lead_frames) * frame_length - window_length / 2)\n"
     "                      / sample_rate, lead_frames = (window_length / frame_length) / 2\n",
     create_csv_sink},
    {"--pitchtier", "also write the voiced frames as a Praat PitchTier\n", create_pitchtier_sink},
    {"--plot",
     "also draw a figure of the waveform and the pitch contour in seconds and Hz,\n"
     "                      written at the end of the run; the format from the\n"
     "                      extension: .png, .svg or .pdf\n",
     create_figure_sink,
     [](std::string_view file_name) { return figure_format_from_name(file_name).has_value(); }},
};

}  // namespace

std::span<const OutputKind> output_kinds() { return kinds; }

}  // namespace vocalyse
