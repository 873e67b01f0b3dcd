/*
 * Lists the kinds of output in one table, where each row ties an option and its help text to the
 * function that creates its sink.
 */
#include "run/outputs.h"

namespace vocalyse {
namespace {

constexpr OutputKind kinds[] = {
    {"", "", create_result_sink},
    {"--csv",
     "also write a CSV table of every processed frame:\n"
     "                      frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1\n"
     "                      time_s is the centre of the analysed window in seconds:\n"
     "                      ((frame + lead_frames) * frame_length - window_length / 2)\n"
     "                      / sample_rate, lead_frames = (window_length / frame_length) / 2\n",
     create_csv_sink},
    {"--pitchtier", "also write the voiced frames as a Praat PitchTier\n", create_pitchtier_sink},
};

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const OutputKind> output_kinds() { return kinds; }

}  // namespace vocalyse
