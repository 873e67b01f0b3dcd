// The full usage of --help. The man page (docs/vocalyse.1) says the same.
#include <algorithm>
#include <string>

#include "cli/batch_command_line.h"
#include "cli/command_line.h"
#include "display/graphics_device.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {
// Where the descriptions of the options start.
constexpr size_t help_column = 22;
}  // namespace

// Assembles the text as one string and prints nothing itself; main writes it to standard output
// and returns 0. The order of the appends is the order on the screen: fixed head, one entry per
// output kind, batch options, fixed tail. The heading "Options" stands in the head, so everything
// appended up to the blank line after --version reads as part of that list.
std::string help_text(const std::string& program_name) {
  // The descriptions here are aligned by hand to the column that help_column names, so a change of
  // that constant means respacing these literals too. "  --use-voiced-threshold" is 24 characters
  // long and already passes column 22, which is why its description starts on the next line.
  std::string text = "Usage: " + program_name +
                     " [options] data_file [condition_file] [out_file]\n"
                     "\n"
                     "Pitch contour and waveform envelope of a 16-bit mono PCM WAV recording.\n"
                     "\n"
                     "  data_file       the recording (16-bit, mono, linear PCM WAV)\n"
                     "  condition_file  the analysis conditions (default: vocset.cfg)\n"
                     "  out_file        write the text result file under this name\n"
                     "\n"
                     "Options (anywhere before an argument --; after it every argument is a file):\n"
                     "  --offscreen         draw into memory only: no window, no key waits\n"
                     "  --window            insist on a window; without one the screen does not start\n"
                     "  --pc98              the 640x400 PC-9801 screen (SHIFT+COPY prompts)\n"
                     "  --pages DIR         save every page as DIR/<stem>-page-NNN.png\n"
                     "  --draw-log FILE     write every drawing operation to FILE\n"
                     "  --jobs N            analyse frames on N threads (default: one per processor)\n"
                     "  --convert           read the recording through libsndfile: any WAV layout or\n"
                     "                      encoding, AIFF, FLAC, Ogg, MP3; the channels averaged to\n"
                     "                      mono; samples rounded to 16 bits (to nearest, halves away\n"
                     "                      from zero, clipped), no dither: the same bytes every run\n"
                     "  --channel N         take channel N (from 1) instead of the average (implies\n"
                     "                      --convert)\n"
                     "  --rate HZ           resample to HZ (8000 to 96000) before the analysis, with\n"
                     "                      libsoxr (implies --convert); 16000 suits the method best;\n"
                     "                      at most 12 times the file's rate up or down\n"
                     "  --use-voiced-threshold\n"
                     "                      decide voicing with the condition file's Voiced Thres;\n"
                     "                      without it the limit is 0.8 whatever the file says\n";
  // The entries come from the table of output kinds, so a kind added there with an option and a
  // help text shows up here without an edit.
  for (const OutputKind& output : output_kinds()) {
    if (output.option.empty() || output.help.empty()) continue;
    std::string lead = "  " + std::string(output.option) + " FILE";
    // Pads with spaces and never cuts. "  --plot FILE" has 13 characters and grows to 22; an
    // option of 15 characters makes a lead of 22, which becomes 23, so at least one space always
    // parts it from the description.
    lead.resize(std::max(lead.size() + 1, help_column), ' ');
    text += lead;
    // No line end is added here: the help string has to bring its own, and the indent of any
    // further lines as well.
    text += output.help;
  }
  text += batch_help_text();
  // The ranges and defaults below are typed in, not taken from the code that applies them. A
  // change to the 1 to 10 pixels per frame of contour_page.cpp, for example, has to be repeated
  // here by hand.
  text += "  --plot-scale S      the figure's pitch axis: hz (linear, the default) or\n"
          "                      semitones (logarithmic, labelled in Hz)\n"
          "  --plot-size WxH     the figure's size: pixels for PNG, points for SVG and PDF\n"
          "                      (default 960x480)\n"
          "  --from S, --to S    the figure shows the stretch from S to S seconds\n"
          "  --help, -h          this text\n"
          "  --version, -V       the version\n"
          "\n"
          "Condition file: value line 1 is free text, then one value per line after its =:\n"
          "  2 min. pitch Hz, 80-500              6 pixels per frame, 1-10 (default 2)\n"
          "  3 max. pitch Hz, above 2, to 500     7 voiced threshold, 0-1.5 (default 0.8)\n"
          "  4 frame length ms, 10-661 samples    8 amplitude threshold, 0 or more (0)\n"
          "  5 window length ms, 80-1323 samples  9 LPC order, 0-14 (default 10)\n"
          "Lines that start with / are comments. The whole manual: man vocalyse\n"
          "\n"
          "Without --offscreen or --window a window opens when a display is there.\n"
          "Keys at a prompt: any key goes on; PrintScreen or F12 saves the page as PNG.\n"
          "\n"
          "Exit status: 0 on success, after the usage text and for unsupported WAV formats\n"
          "(stereo, not PCM, not 16-bit); 1 for every other fault; 255 when the screen\n"
          "could not start; 130, 143, 129 or 141 when stopped by Ctrl-C, SIGTERM, SIGHUP\n"
          "or SIGPIPE.\n";
  // The text above still describes --window in such a build, so this note corrects it at the end.
  // Its leading line end makes a blank line, since the tail already closed its last line.
  if (!window_support_built()) {
    text += "\nThis build has no window support (SDL2 was not found): it always runs offscreen.\n";
  }
  return text;
}

}  // namespace vocalyse
