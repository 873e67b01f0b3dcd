// The frames on a page: envelope columns, contour steps, and the close of a
// page with its prompt, as the draw log sees them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/frame_window.h"
#include "page_recorder.h"

namespace vocalyse::testing {
namespace {

// ---- Envelope ----------------------------------------------------------------

struct EnvelopeCase {
  const char* name;
  int frame_length;
  int pixels_per_frame;
  int peak_amplitude;
  int lead_frames;
  // Window places and their samples; every other place holds `fill`.
  std::vector<std::pair<int, int16_t>> samples;
  int16_t fill;
  std::vector<std::string> columns;  // the log of the first frame's envelope
};

class Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Envelope, DrawsOneColumnPerPixelFromTheZeroLevel) {
  const EnvelopeCase& c = GetParam();
  PageCase settings = usual_settings();
  settings.frame_length = c.frame_length;
  settings.pixels_per_frame = c.pixels_per_frame;
  settings.peak_amplitude = c.peak_amplitude;
  settings.lead_frames = c.lead_frames;
  PageRecorder recorder(settings);
  recorder.page().begin_page(0);
  recorder.take();
  std::vector<int16_t> window(size_t(c.frame_length) * size_t(2 * c.lead_frames + 1), c.fill);
  for (auto [at, value] : c.samples) window[size_t(at)] = value;
  recorder.page().plot_envelope(plotted_frame(window, c.lead_frames, c.frame_length));
  EXPECT_EQ(recorder.take(), c.columns);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Envelope,
    ::testing::Values(
        // 160 samples at 2 pixels: 80 a column. The full-scale extremes reach
        // y 18 and 98; a column of positive samples reaches down to y 58. The
        // loud samples around the plotted frame are not shown.
        EnvelopeCase{"FullScale_TwoColumnsOf80",
                     160, 2, 32767, 1,
                     {{160, 32767}, {239, -32768}, {240, 100}, {300, 4090}, {319, 818}},
                     0,
                     {"moveto 35 18", "lineto 35 98", "moveto 36 53", "lineto 36 58"}},
        EnvelopeCase{"OutsideThePlottedFrame_NotShown",
                     160, 2, 32767, 1,
                     {{160, 1636}, {240, -1636}, {0, 32767}, {159, 32767}, {320, 32767}},
                     0,
                     {"moveto 35 56", "lineto 35 58", "moveto 36 58", "lineto 36 60"}},
        // 161 samples at 2 pixels: the frame's last sample is never shown.
        EnvelopeCase{"Frame161_LastSampleUnshown",
                     161, 2, 32767, 1,
                     {{161 + 160, 32767}, {161 + 159, 818}},
                     0,
                     {"moveto 35 58", "lineto 35 58", "moveto 36 57", "lineto 36 58"}},
        EnvelopeCase{"NoLeadFrames_FrameAtTheStart",
                     40, 4, 800, 0,
                     {{0, 200}, {10, -30}, {29, 50}, {39, -400}},
                     0,
                     {"moveto 35 48", "lineto 35 58", "moveto 36 58", "lineto 36 59",
                      "moveto 37 56", "lineto 37 58", "moveto 38 58", "lineto 38 78"}},
        // A peak of 170 sits 42 pixels from the zero level: nothing is clipped.
        EnvelopeCase{"Peak170_CrossesTheBox",
                     20, 1, 170, 1,
                     {{25, 170}},
                     0,
                     {"moveto 35 16", "lineto 35 58"}},
        // Quiet recordings (waveform_scale 0) put their peak at the box's edge.
        EnvelopeCase{"Quiet_PeakAtTheBoxEdge",
                     20, 2, 50, 1,
                     {{20, 50}, {29, -25}, {30, -50}, {35, 10}},
                     0,
                     {"moveto 35 18", "lineto 35 78", "moveto 36 50", "lineto 36 98"}},
        EnvelopeCase{"Quiet_Peak1",
                     20, 1, 1, 1,
                     {{22, -1}},
                     0,
                     {"moveto 35 58", "lineto 35 98"}},
        EnvelopeCase{"Silent_OnTheZeroLevel",
                     20, 2, 0, 1,
                     {},
                     0,
                     {"moveto 35 58", "lineto 35 58", "moveto 36 58", "lineto 36 58"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Envelope, LastFrameOfAFullPageEndsOnTheRightEdge) {
  PageRecorder recorder(usual_settings());
  recorder.page().begin_page(0);
  std::vector<int16_t> frame(160, 0);
  for (int m = 0; m < 299; ++m) {
    recorder.page().plot_envelope(frame);
    recorder.page().end_frame();
  }
  recorder.take();
  recorder.page().plot_envelope(frame);
  recorder.page().plot_contour(240, true);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"moveto 633 58", "lineto 633 58",
                                                       "moveto 634 58", "lineto 634 58",
                                                       "moveto 634 138"}));
}

TEST(Envelope, ShortFrameIsNotReadPastItsEnd) {
  PageRecorder recorder(usual_settings());
  recorder.page().begin_page(0);
  recorder.take();
  // 160 samples make two columns of 80; a frame of 40 fills half the first.
  std::vector<int16_t> frame(40, 818);
  recorder.page().plot_envelope(frame);
  EXPECT_EQ(recorder.take(), (std::vector<std::string>{"moveto 35 57", "lineto 35 58",
                                                       "moveto 36 58", "lineto 36 58"}));
}

// ---- Contour -------------------------------------------------------------------

// One frame of a page: its voiced pitch, or an unvoiced frame (at
// min_pitch), or none when the frame was too quiet to be analysed.
constexpr int quiet = -1;
constexpr int unvoiced = -2;

std::vector<std::string> contour_of(PageRecorder& recorder, const std::vector<int>& pitches,
                                    int min_pitch = 80) {
  for (int pitch : pitches) {
    if (pitch == unvoiced) recorder.page().plot_contour(min_pitch, false);
    if (pitch >= 0) recorder.page().plot_contour(pitch, true);
    recorder.page().end_frame();
  }
  return recorder.take();
}

TEST(Contour, StepsAcrossQuietAndUnvoicedFrames) {
  PageRecorder recorder(usual_settings());
  recorder.page().begin_page(0);
  recorder.take();
  EXPECT_EQ(contour_of(recorder, {240, 400, quiet, 240, unvoiced, 240, 79, 240, 410, 80, 240}),
            (std::vector<std::string>{
                // the page's first estimate only moves
                "moveto 36 138",
                // the next one steps within its own span
                "moveto 36 138", "lineto 38 99",
                // across a quiet frame: from the last point's height
                "moveto 40 99", "lineto 42 138",
                // an unvoiced frame (min_pitch) is only moved to ...
                "moveto 44 178",
                // ... and no line starts from the baseline
                "moveto 46 138",
                // a pitch a little below min_pitch lands on the baseline by a line
                "moveto 46 138", "lineto 48 178",
                "moveto 50 138",
                // above max_pitch: above the pitch box, unclipped
                "moveto 50 138", "lineto 52 97",
                // a voiced frame at min_pitch stands alone, like an unvoiced one
                "moveto 54 178",
                "moveto 56 138",
            }));
}

TEST(Contour, NeverJoinsTwoPages) {
  PageRecorder recorder(usual_settings());
  recorder.page().begin_page(0);
  contour_of(recorder, {240, 240});
  recorder.page().end_page(false);
  recorder.page().begin_page(1);
  recorder.take();
  EXPECT_EQ(contour_of(recorder, {quiet, 240, 320}),
            (std::vector<std::string>{"moveto 38 138", "moveto 38 138", "lineto 40 119"}));
}

TEST(Contour, ScalesThePitchRangeOntoSeventyNinePixels) {
  PageCase settings = usual_settings();
  settings.min_pitch = 120;
  settings.max_pitch = 500;
  PageRecorder recorder(settings);
  recorder.page().begin_page(0);
  recorder.take();
  // 310 Hz: 190 * 79 / 380 + 0.5 = 40 -> y 138; 500 Hz -> y 99; 121 Hz ->
  // 0.71 -> y 178, joined by a line because it is not min_pitch.
  EXPECT_EQ(contour_of(recorder, {500, 310, 121}, 120),
            (std::vector<std::string>{"moveto 36 99", "moveto 36 99", "lineto 38 138",
                                      "moveto 38 138", "lineto 40 178"}));
}

// ---- Closing a page --------------------------------------------------------------

struct PromptCase {
  const char* name;
  int driver;
  int page_index;
  bool end_of_data;
  std::vector<std::string> close;
};

class ClosingAPage : public ::testing::TestWithParam<PromptCase> {};

TEST_P(ClosingAPage, ShowsThePromptWaitsAndClears) {
  PageRecorder recorder(usual_settings(), GetParam().driver);
  recorder.page().begin_page(GetParam().page_index);
  contour_of(recorder, {240, 240});
  recorder.page().end_page(GetParam().end_of_data);
  EXPECT_EQ(recorder.take(), GetParam().close);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, ClosingAPage,
    ::testing::Values(
        PromptCase{"Pc98_FirstPage_Next_ErasesNoticeFirst", driver_pc98, 0, false,
                   {"setcolor 0", "outtextxy 415 383 Vocalyse LPC pitch contour", "setcolor 15",
                    "outtextxy 0 383 Hit RETURN for NEXT, SHIFT+COPY for HARDCOPY.", "getch",
                    "cleardevice"}},
        PromptCase{"Pc98_LaterPage_Exit", driver_pc98, 3, true,
                   {"outtextxy 0 383 Hit RETURN to EXIT, SHIFT+COPY for HARDCOPY.", "getch",
                    "cleardevice"}},
        PromptCase{"Vga_FirstPage_Exit_ErasesNoticeFirst", driver_vga, 0, true,
                   {"setcolor 0", "outtextxy 415 463 Vocalyse LPC pitch contour", "setcolor 15",
                    "outtextxy 0 463 Hit RETURN to EXIT, PrintScreen for HARDCOPY.", "getch",
                    "cleardevice"}},
        PromptCase{"Vga_LaterPage_Next", driver_vga, 1, false,
                   {"outtextxy 0 463 Hit RETURN for NEXT, PrintScreen for HARDCOPY.", "getch",
                    "cleardevice"}},
        PromptCase{"Cga_LaterPage_Next", 1, 1, false,
                   {"outtextxy 0 463 Hit RETURN for NEXT, PrintScreen for HARDCOPY.", "getch",
                    "cleardevice"}},
        PromptCase{"PcHighRes_LaterPage_Exit", 13, 2, true,
                   {"outtextxy 0 463 Hit RETURN to EXIT, PrintScreen for HARDCOPY.", "getch",
                    "cleardevice"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosingAPage, NoticeIsDrawnOnlyOnTheFirstPage) {
  PageRecorder recorder(usual_settings());
  std::vector<std::string> notices;
  for (int page = 0; page < 3; ++page) {
    recorder.page().begin_page(page);
    recorder.page().end_page(page == 2);
    for (const auto& line : starting_with(recorder.take(), "outtextxy 415 ")) {
      notices.push_back(std::to_string(page) + ": " + line);
    }
  }
  EXPECT_EQ(notices, (std::vector<std::string>{"0: outtextxy 415 463 Vocalyse LPC pitch contour",
                                               "0: outtextxy 415 463 Vocalyse LPC pitch contour"}));
}

}  // namespace
}  // namespace vocalyse::testing
