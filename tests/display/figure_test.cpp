// The --plot figure: the tick choice, the layout's mapping, the marks as they
// land in the PNG (read back with cairo), the SVG and PDF as other tools read
// them, the write through a temporary file and the builder's bounded memory.
#include "display/figure.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <numbers>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "display/figure_memory.h"
#include "display/figure_text.h"
#include "figure_image.h"
#include "test_support.h"

namespace vocalyse {
namespace {

using testing::contour_rows;
using testing::Image;
using testing::near_colour;
using testing::pixel_of;
using testing::program_installed;
using testing::read_png;
using testing::rows_of_colour;
using testing::run_shell;
using testing::ShellResult;

using vocalyse::testing::TempDir;

// ---------------------------------------------------------------- fixtures

struct Frame {
  // The fields' order matters: the tests build frames by position, as in Frame{t, true, true,
  // 200}. Quiet frames are given as neither analysed nor voiced with a pitch of 0, unvoiced ones
  // as analysed with a pitch of 80 that must not be drawn.
  double time_s;
  bool analysed;
  bool voiced;
  int pitch_hz;
};

// Shared by settings_for and tone, so that sample i lies at i / rate seconds both in the signal
// and in the figure's layout. A test that wants another rate has to set both the rate and the
// sample count in the settings itself.
constexpr int rate = 16000;

// The peak is the amplitude that reaches the edges of the waveform's area: with the default, a
// tone of amplitude 10000 fills the area and one of 8000 stays inside it.
FigureSettings settings_for(double seconds, int peak = 10000) {
  FigureSettings settings;
  settings.sample_rate_hz = rate;
  // Rounded, since a product such as seconds * rate may fall just under the whole number and lose
  // a sample when truncated. tone rounds the same way, so both agree on the length.
  settings.sample_count = static_cast<int64_t>(std::llround(seconds * rate));
  settings.peak_amplitude = peak;
  settings.min_pitch_hz = 80;
  settings.max_pitch_hz = 400;
  // The literal is split before 400 because a hex escape takes in as many hex digits as follow:
  // written in one piece, the digits would be read as part of \x93.
  settings.title = "synthetic.wav \xc2\xb7 pitch 80\xe2\x80\x93" "400 Hz";
  return settings;
}

// A sine whose frequency follows pitch_at(t); 0 where pitch_at gives 0.
template <typename PitchAt>
std::vector<int16_t> tone(double seconds, double amplitude, PitchAt pitch_at) {
  std::vector<int16_t> samples(static_cast<size_t>(std::llround(seconds * rate)));
  double phase = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double pitch = pitch_at(t);
    // The phase is summed sample by sample rather than computed as pitch times t, so a change of
    // pitch bends the sine without a jump in its value. Where the pitch is 0 the phase stands
    // still and the sample is set to 0.
    phase += 2 * std::numbers::pi * pitch / rate;
    samples[i] = pitch > 0 ? static_cast<int16_t>(std::lround(amplitude * std::sin(phase))) : 0;
  }
  return samples;
}

// A frame every 10 ms, timed like the run's frames (the middle of a 30 ms
// window), as frame_at(t) describes it.
template <typename FrameAt>
std::vector<Frame> frames_for(double seconds, FrameAt frame_at) {
  // The first frame, n = 1, is at 2 * 0.010 - 0.015 = 0.005 s, and later ones follow at 0.015,
  // 0.025 and so on. Two seconds give 200 frames, the last at 1.995 s. Tests that look at single
  // frames therefore use times that end in 5 ms.
  std::vector<Frame> frames;
  for (int n = 1;; ++n) {
    const double t = (n + 1) * 0.010 - 0.015;
    if (t > seconds) break;
    frames.push_back(frame_at(t));
  }
  return frames;
}

// Passes the samples in pieces with their absolute start index, then the frames in order of time.
// The last piece is cut to what is left. The piece must be above 0, or the loop would not advance.
void feed(FigureBuilder& builder, const std::vector<int16_t>& samples,
          const std::vector<Frame>& frames, size_t piece = 1000) {
  for (size_t i = 0; i < samples.size(); i += piece) {
    const size_t length = std::min(piece, samples.size() - i);
    builder.add_samples(static_cast<int64_t>(i), std::span<const int16_t>(samples).subspan(i, length));
  }
  for (const Frame& frame : frames) builder.add_frame(frame.time_s, frame.analysed, frame.voiced, frame.pitch_hz);
}

// Waveform pixels in column x, in and just around the waveform's area.
std::vector<int> waveform_rows(const Image& image, const FigureLayout& layout, int x) {
  return rows_of_colour(image, x, layout.waveform_area().top - 3, layout.waveform_area().bottom() + 3,
                        figure_waveform_colour);
}

// Every contour pixel of column x lies on the line of the pitch, and there is one.
void expect_contour_at(const Image& image, const FigureLayout& layout, double t, double pitch) {
  // A failed ASSERT in here returns from this helper and not from the test, so a caller's loop
  // goes on and reports the other times as well.
  const int x = pixel_of(layout.x_of_time(t));
  const std::vector<int> rows = contour_rows(image, layout, x);
  ASSERT_FALSE(rows.empty()) << "no contour at t = " << t << " (x " << x << ")";
  const double y = layout.y_of_pitch(pitch);
  for (int row : rows) {
    // row + 0.5 is the middle of the pixel. Half the line's width is the ideal distance, and one
    // pixel more allows for the softened edge and for the rounding to whole pixels.
    EXPECT_LE(std::fabs(row + 0.5 - y), layout.contour_width() / 2 + 1.0)
        << "t = " << t << ", pitch " << pitch << ": row " << row << ", the line at " << y;
  }
}

// The builder is const here, so its layout can still be used afterwards to find positions in the
// image. The result may be empty; callers assert that it holds an image before they dereference
// it.
std::optional<Image> write_and_read(const FigureBuilder& builder, const TempDir& dir,
                                    const std::string& name = "figure.png") {
  builder.write(dir.file(name), FigureFormat::png);
  return read_png(dir.file(name));
}

// The directory iterator gives names in no fixed order, so they are sorted to be compared with a
// written list. Hidden names are listed too, which lets the write tests notice a temporary file
// left behind under a name with a leading dot.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- names and ticks

TEST(FigureFormat, ComesFromTheExtensionInAnyCase) {
  EXPECT_EQ(figure_format_from_name("contour.png"), FigureFormat::png);
  EXPECT_EQ(figure_format_from_name("out/contour.SVG"), FigureFormat::svg);
  EXPECT_EQ(figure_format_from_name("a.b/contour.Pdf"), FigureFormat::pdf);
  EXPECT_EQ(figure_format_from_name("contour.jpg"), std::nullopt);
  EXPECT_EQ(figure_format_from_name("contour"), std::nullopt);
  // The dot here belongs to the folder, so the file itself has no extension. Searching the whole
  // path for its last dot would go wrong on this name.
  EXPECT_EQ(figure_format_from_name("figures.pdf/contour"), std::nullopt);
  EXPECT_EQ(figure_format_from_name("contour.png.txt"), std::nullopt);
  // A name that is nothing but a dot and letters is a hidden file without an extension, the same
  // view std::filesystem takes.
  EXPECT_EQ(figure_format_from_name(".png"), std::nullopt);
}

// A range and the ticks expected in it, in rising order. The limits themselves appear among the
// ticks only where they are multiples of the step.
struct TickCase {
  double low;
  double high;
  std::vector<double> ticks;
};

// The sizes are asserted first, so the loop never indexes past the shorter list. The tolerance is
// needed because steps such as 0.05 have no exact binary value and their multiples differ in the
// last digits.
void expect_ticks(const std::vector<double>& got, const std::vector<double>& expected,
                  const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9) << what << " tick " << i;
}

TEST(FigureTicks, TimeSpansGetOneTwoOrFiveTimesAPowerOfTen) {
  const std::vector<TickCase> cases = {
      {0, 0.3, {0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3}},
      {0, 2.5, {0, 0.5, 1, 1.5, 2, 2.5}},
      {0, 11.7, {0, 2, 4, 6, 8, 10}},
      {0, 600, {0, 100, 200, 300, 400, 500, 600}},
      {0, 3600, {0, 500, 1000, 1500, 2000, 2500, 3000, 3500}},
      {1.23, 1.71, {1.25, 1.3, 1.35, 1.4, 1.45, 1.5, 1.55, 1.6, 1.65, 1.7}},
      {12.5, 13.0, {12.5, 12.6, 12.7, 12.8, 12.9, 13.0}},
  };
  for (const TickCase& c : cases) {
    const std::vector<double> ticks = choose_ticks(c.low, c.high);
    expect_ticks(ticks, c.ticks, std::to_string(c.low) + " to " + std::to_string(c.high));
    EXPECT_GE(ticks.size(), 5u);
    EXPECT_LE(ticks.size(), 10u);
  }
  // An empty or reversed range has no ticks, rather than a step of zero or a loop that doesn't
  // end.
  EXPECT_TRUE(choose_ticks(1, 1).empty());
  EXPECT_TRUE(choose_ticks(2, 1).empty());
  // The third argument lowers the limit on the number of ticks. With at most four, the step of 500
  // is too fine; a step of 1000 gives 0, 1000, 2000 and 3000.
  EXPECT_LE(choose_ticks(0, 3600, 4).size(), 4u);
}

// Linear ticks are multiples of one step: 80 to 400 Hz starts at 100, the first multiple of 50. On
// the logarithmic scale equal steps in Hz would crowd at the top, so the ticks thin out upwards:
// 80 to 500 Hz takes 100, 200, 300 and 500 where the linear axis has nine.
TEST(FigureTicks, PitchRangesInHertzAndInSemitones) {
  const std::vector<TickCase> hertz = {
      {80, 400, {100, 150, 200, 250, 300, 350, 400}},
      {80, 500, {100, 150, 200, 250, 300, 350, 400, 450, 500}},
      {75, 250, {80, 100, 120, 140, 160, 180, 200, 220, 240}},
  };
  for (const TickCase& c : hertz) {
    expect_ticks(choose_pitch_ticks(c.low, c.high, PitchScale::hertz), c.ticks,
                 "Hz " + std::to_string(c.low) + " to " + std::to_string(c.high));
  }
  const std::vector<TickCase> semitones = {
      {80, 400, {100, 150, 200, 300, 400}},
      {80, 500, {100, 200, 300, 500}},
      {75, 250, {80, 100, 150, 200, 250}},
      {120, 400, {150, 200, 300, 400}},
      {50, 500, {50, 100, 200, 500}},
      {200, 250, {200, 210, 220, 230, 240, 250}},  // too narrow for a series: linear
  };
  for (const TickCase& c : semitones) {
    expect_ticks(choose_pitch_ticks(c.low, c.high, PitchScale::semitones), c.ticks,
                 "semitones " + std::to_string(c.low) + " to " + std::to_string(c.high));
  }
}

TEST(FigureTicks, LabelsUseAPointWhateverTheLocaleAndNeverMinusZero) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied at once, since the pointer from setlocale may refer to storage that the
  // next call to setlocale overwrites.
  const std::string saved = previous != nullptr ? previous : "C";
  // Where a comma locale exists, the labels must not follow it.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // If the locale is not installed, setlocale changes nothing and these checks run under the
  // earlier locale. They hold there too, but then they don't show that a comma is avoided.
  EXPECT_EQ(format_tick(0.15, 2), "0.15");
  EXPECT_EQ(format_tick(2.5, 1), "2.5");
  EXPECT_EQ(format_tick(3500, 0), "3500");
  // Rounded to two decimals this value is zero, but plain formatting would keep its sign and give
  // -0.00. Such values come from ticks computed as a multiple of a step near zero.
  EXPECT_EQ(format_tick(-1e-12, 2), "0.00");
  EXPECT_EQ(format_tick(0.15000000000000002, 2), "0.15");
  // The locale belongs to the whole process. A comma locale left in force would also make strtod
  // in strokes_in and path_points stop at the decimal point. The checks above are EXPECTs, which
  // don't return early, so this line is reached after a failure too.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// Frame and window are passed in samples and shown in milliseconds, rounded for reading: 221 /
// 22050 is 10.02 ms and shows as 10, 662 / 22050 is 30.02 ms and shows as 30. In the second title
// 120 / 16000 is 7.5 ms, where the decimal is kept.
TEST(FigureTitle, NamesTheFileAndTheConditions) {
  EXPECT_EQ(figure_title("speech.wav", 120, 400, 221, 662, 22050),
            "speech.wav \xc2\xb7 pitch 120\xe2\x80\x93" "400 Hz \xc2\xb7 frame 10 ms \xc2\xb7 window 30 ms");
  EXPECT_EQ(figure_title("a.wav", 80, 500, 120, 400, 16000),
            "a.wav \xc2\xb7 pitch 80\xe2\x80\x93" "500 Hz \xc2\xb7 frame 7.5 ms \xc2\xb7 window 25 ms");
}

// ---------------------------------------------------------------- settings and layout

TEST(FigureSettingsCheck, NamesWhatCannotMakeAFigure) {
  FigureSettings good = settings_for(2.0);
  EXPECT_EQ(figure_settings_problem(good), "");
  // Each change is made to a fresh copy of good settings, so a case holds one problem at a time
  // and an earlier case can't hide that a later one goes unnoticed.
  auto problem = [&](auto change) {
    FigureSettings settings = good;
    change(settings);
    return figure_settings_problem(settings);
  };
  EXPECT_NE(problem([](FigureSettings& s) { s.width = 10; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.height = 100000; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.sample_rate_hz = 0; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.max_pitch_hz = s.min_pitch_hz; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.from_s = -1; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.to_s = 0.0; }), "");
  // NaN compares false with everything, so a test of the form to <= from would let it pass; it has
  // to be refused on purpose.
  EXPECT_NE(problem([](FigureSettings& s) { s.to_s = std::nan(""); }), "");
  // A microsecond is shorter than one sample, which lasts 62.5 microseconds at 16000 Hz.
  EXPECT_NE(problem([](FigureSettings& s) { s.to_s = s.from_s + 1e-6; }), "");
  // Times this large would overflow a 64-bit sample index, and so must be caught before they are
  // converted to one. The next case reaches extreme times from the other side, through a huge
  // sample count at 1 Hz.
  EXPECT_NE(problem([](FigureSettings& s) { s.from_s = 1e300; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.sample_rate_hz = 1, s.sample_count = INT64_MAX; }), "");
  EXPECT_NE(problem([](FigureSettings& s) { s.peak_amplitude = 40000; }), "");
  // A start past the recording's end still makes a figure: one empty second.
  FigureSettings late = good;
  // The recording lasts 2 s. With the start at 10 s its end can't serve as the end of the stretch,
  // which would then be reversed, so the layout takes 11 s.
  late.from_s = 10.0;
  EXPECT_EQ(figure_settings_problem(late), "");
  EXPECT_DOUBLE_EQ(FigureLayout(late).to_s(), 11.0);
  FigureSettings bad = good;
  bad.width = 0;
  // The constructor refuses what figure_settings_problem names, so a builder never exists with a
  // layout that can't be drawn.
  EXPECT_THROW(FigureBuilder{bad}, std::invalid_argument);
}

TEST(FigureLayoutMapping, PutsTheRangesOnTheAreasEdges) {
  for (PitchScale scale : {PitchScale::hertz, PitchScale::semitones}) {
    FigureSettings settings = settings_for(3.0);
    settings.scale = scale;
    const FigureLayout layout(settings);
    const FigureRect& pitch = layout.pitch_area();
    const FigureRect& wave = layout.waveform_area();
    const FigureRect& strip = layout.unvoiced_strip();
    // The edges are exact: the first instant is on the left edge and the last on the right one,
    // for both areas, which share their left edge and width. Pitch and samples get a small
    // tolerance at the top, where the scaling is rounded.
    EXPECT_DOUBLE_EQ(layout.x_of_time(0.0), pitch.left);
    EXPECT_DOUBLE_EQ(layout.x_of_time(3.0), pitch.right());
    EXPECT_DOUBLE_EQ(layout.y_of_pitch(80), pitch.bottom());
    EXPECT_NEAR(layout.y_of_pitch(400), pitch.top, 1e-9);
    EXPECT_NEAR(layout.y_of_sample(10000), wave.top, 1e-9);
    EXPECT_NEAR(layout.y_of_sample(-10000), wave.bottom(), 1e-9);
    // From the top: waveform, pitch area, unvoiced strip, time axis; all
    // inside the figure, one column per unit of width.
    EXPECT_GT(wave.top, 0);
    EXPECT_LT(wave.bottom(), pitch.top);
    EXPECT_LT(pitch.bottom(), strip.top);
    EXPECT_LT(layout.unvoiced_y(), strip.bottom());
    EXPECT_GT(layout.unvoiced_y(), strip.top);
    EXPECT_LE(strip.bottom(), layout.time_axis_y());
    EXPECT_LT(layout.time_axis_y(), settings.height);
    EXPECT_LT(pitch.right(), settings.width);
    EXPECT_DOUBLE_EQ(wave.left, pitch.left);
    EXPECT_DOUBLE_EQ(wave.width, pitch.width);
    // A width that isn't whole is cut down, so the columns never reach past the area's right edge.
    EXPECT_EQ(layout.column_count(), static_cast<int>(pitch.width));
    EXPECT_EQ(layout.column_of_time(0.0), 0);
    // The end of the range counts as inside and goes to the last column. Plain scaling would give
    // one past the last, which would be an index outside the columns.
    EXPECT_EQ(layout.column_of_time(3.0), layout.column_count() - 1);
    // Times outside the range give -1 rather than the nearest column. Code that uses the result as
    // an index must test for it first, as the column tests below do.
    EXPECT_EQ(layout.column_of_time(3.001), -1);
    EXPECT_EQ(layout.column_of_time(-0.001), -1);
    // column_x is the middle of the column, so it is at most half a unit away from a time that
    // falls in it.
    EXPECT_NEAR(layout.column_x(layout.column_of_time(1.5)), layout.x_of_time(1.5), 0.5);
  }
  // Semitones: equal ratios, equal distances.
  FigureSettings settings = settings_for(3.0);
  // From 100 to 200 Hz and from 200 to 400 Hz are both an octave, 12 semitones, so both must take
  // the same height, though in Hz the second is twice the first.
  settings.scale = PitchScale::semitones;
  const FigureLayout layout(settings);
  EXPECT_NEAR(layout.y_of_pitch(100) - layout.y_of_pitch(200), layout.y_of_pitch(200) - layout.y_of_pitch(400), 1e-9);
}

TEST(FigureLayoutMapping, ShowsTheStretchAskedForAndScalesWithTheSize) {
  FigureSettings settings = settings_for(60.0);
  settings.from_s = 12.0;
  settings.to_s = 14.5;
  const FigureLayout layout(settings);
  EXPECT_DOUBLE_EQ(layout.x_of_time(12.0), layout.pitch_area().left);
  EXPECT_DOUBLE_EQ(layout.x_of_time(14.5), layout.pitch_area().right());
  // The ticks are multiples of the step counted from zero and not from the start of the stretch;
  // they fall on both ends here because 12.0 and 14.5 are multiples of 0.5.
  expect_ticks(layout.time_ticks(), {12.0, 12.5, 13.0, 13.5, 14.0, 14.5}, "stretch");

  FigureSettings small = settings_for(60.0);
  small.width = 480;
  small.height = 240;
  const FigureLayout half(small);
  EXPECT_DOUBLE_EQ(half.font_size(), 8.0);  // text of a page-wide figure in a paper
  EXPECT_DOUBLE_EQ(FigureLayout(settings_for(60.0)).font_size(), 16.0);
}

// ---------------------------------------------------------------- the PNG

TEST(FigurePng, ASteadyToneIsALevelContourAtItsPitch) {
  TempDir dir;
  const double seconds = 2.0;
  // The default peak equals the tone's amplitude of 10000, which is what lets the end of the test
  // expect the waveform to touch both edges of its area.
  FigureBuilder builder(settings_for(seconds));
  feed(builder, tone(seconds, 10000, [](double) { return 200.0; }),
       frames_for(seconds, [](double t) { return Frame{t, true, true, 200}; }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 960);
  EXPECT_EQ(image->height, 480);
  const FigureLayout& layout = builder.layout();
  // The times keep 50 ms away from both ends, since the contour starts at the first frame and
  // stops at the last one, not at the edges of the area.
  for (double t = 0.05; t < 1.95; t += 0.05) expect_contour_at(*image, layout, t, 200);
  // Nothing of the contour's colour off its line in the pitch area.
  const double y = layout.y_of_pitch(200);
  int off_line = 0;
  for (int x = static_cast<int>(layout.pitch_area().left); x < static_cast<int>(layout.pitch_area().right()); ++x) {
    // Counts the pixels farther from the line than its whole width, twice the distance of its
    // ideal edge, so softened edge pixels don't count. The sum is checked once below instead of
    // failing for every pixel.
    for (int row : contour_rows(*image, layout, x)) off_line += std::fabs(row + 0.5 - y) > layout.contour_width();
  }
  EXPECT_EQ(off_line, 0);
  // The waveform fills its area to the tone's amplitude, the recording's peak.
  // (A column covers half a period: its neighbours hold the other half.)
  std::vector<int> wave;
  for (int x = pixel_of(layout.x_of_time(1.0)) - 2; x <= pixel_of(layout.x_of_time(1.0)) + 2; ++x) {
    for (int row : waveform_rows(*image, layout, x)) wave.push_back(row);
  }
  ASSERT_FALSE(wave.empty());
  EXPECT_NEAR(*std::min_element(wave.begin(), wave.end()), layout.waveform_area().top, 2.0);
  // One is added because a row's number is that of its upper edge, while the area's bottom is to
  // be compared with the lower edge of the last row.
  EXPECT_NEAR(*std::max_element(wave.begin(), wave.end()) + 1, layout.waveform_area().bottom(), 2.0);
}

TEST(FigurePng, APitchStepStandsAtItsTimeAndIsJoined) {
  TempDir dir;
  const double seconds = 2.0;
  // The step falls between two frames: the one at 0.995 s has 150 Hz and the next, at 1.005 s, has
  // 300 Hz.
  auto pitch_at = [](double t) { return t < 1.0 ? 150 : 300; };
  FigureBuilder builder(settings_for(seconds));
  feed(builder, tone(seconds, 8000, pitch_at),
       frames_for(seconds, [&](double t) { return Frame{t, true, true, pitch_at(t)}; }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  const FigureLayout& layout = builder.layout();
  for (double t = 0.05; t < 0.95; t += 0.05) expect_contour_at(*image, layout, t, 150);
  for (double t = 1.05; t < 1.95; t += 0.05) expect_contour_at(*image, layout, t, 300);
  // The step is joined: the frames on either side of 1 s (10 ms, some four
  // columns apart) are one line, so every row between the two pitches holds
  // a contour pixel somewhere near 1 s.
  std::vector<bool> covered(static_cast<size_t>(image->height), false);
  // Gathers the rows of all columns around the step. A steep line may be spread over several
  // columns, with no single one holding all its rows.
  for (int x = pixel_of(layout.x_of_time(0.99)); x <= pixel_of(layout.x_of_time(1.01)); ++x) {
    for (int row : contour_rows(*image, layout, x)) covered[static_cast<size_t>(row)] = true;
  }
  // Rows count downwards, so the higher pitch has the smaller row and the loop runs from 300 Hz to
  // 150 Hz. A row or two at each end is left out, where the level parts of the line and their
  // edges lie.
  for (int row = static_cast<int>(layout.y_of_pitch(300)) + 2; row < static_cast<int>(layout.y_of_pitch(150)) - 1; ++row) {
    EXPECT_TRUE(covered[static_cast<size_t>(row)]) << "the step leaves row " << row << " open";
  }
}

TEST(FigurePng, AQuietStretchIsAGapWithAFlatWaveform) {
  TempDir dir;
  const double seconds = 3.0;
  auto quiet = [](double t) { return t >= 1.0 && t < 2.0; };
  FigureBuilder builder(settings_for(seconds));
  // A pitch of 0 makes tone write zeros, so the stretch is quiet in the samples as well as in the
  // frames.
  feed(builder, tone(seconds, 10000, [&](double t) { return quiet(t) ? 0.0 : 220.0; }),
       frames_for(seconds, [&](double t) { return quiet(t) ? Frame{t, false, false, 0} : Frame{t, true, true, 220}; }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  const FigureLayout& layout = builder.layout();
  for (double t = 0.1; t < 0.95; t += 0.1) expect_contour_at(*image, layout, t, 220);
  for (double t = 2.1; t < 2.95; t += 0.1) expect_contour_at(*image, layout, t, 220);
  const double zero = layout.y_of_sample(0);
  // The stretch is checked from 30 ms inside its ends, which leaves room for the end of the
  // contour at the frame of 0.995 s, its start at 2.005 s and the width of the line.
  for (int x = pixel_of(layout.x_of_time(1.03)); x <= pixel_of(layout.x_of_time(1.97)); ++x) {
    EXPECT_TRUE(contour_rows(*image, layout, x).empty()) << "contour in the quiet stretch at x " << x;
    EXPECT_TRUE(rows_of_colour(*image, x, layout.unvoiced_strip().top, layout.unvoiced_strip().bottom(),
                               figure_unvoiced_colour).empty());
    // The waveform: only the zero line.
    for (int row : waveform_rows(*image, layout, x)) {
      EXPECT_LE(std::fabs(row + 0.5 - zero), 1.5) << "x " << x;
    }
  }
}

TEST(FigurePng, UnvoicedFramesAreMarksOnTheStripAtTheirTimes) {
  TempDir dir;
  const double seconds = 3.0;
  // Two separate stretches with voiced speech between them, so marks joined across the gap would
  // be found at 0.9, 1.5 and 1.9 s.
  auto unvoiced = [](double t) { return (t >= 0.5 && t < 0.8) || (t >= 2.0 && t < 2.2); };
  FigureBuilder builder(settings_for(seconds));
  // The tone sounds all the way through: the marks must follow the flags of the frames and not the
  // signal. Unvoiced frames carry a pitch of 80 Hz, which lies on the axis and would show as
  // contour if the flag were passed over.
  feed(builder, tone(seconds, 9000, [](double) { return 180.0; }),
       frames_for(seconds, [&](double t) { return unvoiced(t) ? Frame{t, true, false, 80} : Frame{t, true, true, 180}; }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  const FigureLayout& layout = builder.layout();
  const FigureRect& strip = layout.unvoiced_strip();
  // Looks two rows beyond the strip on both sides, so a mark that leaves the strip is found and
  // then fails the distance check below.
  auto marks_at = [&](int x) { return rows_of_colour(*image, x, strip.top - 2, strip.bottom() + 2, figure_unvoiced_colour); };
  for (double t : {0.505, 0.605, 0.705, 0.795, 2.005, 2.105, 2.195}) {  // frame times
    const int x = pixel_of(layout.x_of_time(t));
    const std::vector<int> rows = marks_at(x);
    ASSERT_FALSE(rows.empty()) << "no unvoiced mark at t = " << t;
    for (int row : rows) EXPECT_LE(std::fabs(row + 0.5 - layout.unvoiced_y()), strip.height / 2 + 0.5);
    EXPECT_TRUE(contour_rows(*image, layout, x).empty()) << "contour at unvoiced t = " << t;
  }
  for (double t : {0.1, 0.3, 0.9, 1.5, 1.9, 2.3, 2.9}) {
    const int x = pixel_of(layout.x_of_time(t));
    EXPECT_TRUE(marks_at(x).empty()) << "a mark at voiced t = " << t;
    expect_contour_at(*image, layout, t, 180);
  }
}

// Each scale's axis, from its own definition rather than from the layout:
// the fraction of the pitch area's height from its bottom at hz.
double axis_fraction(PitchScale scale, double hz, double low, double high) {
  // For 80 to 400 Hz, 100 Hz is at 20 / 320 = 0.0625 of the height on the linear axis and at
  // log(1.25) / log(5) = 0.139 on the logarithmic one; 250 Hz is at 0.531 and 0.708. The scales
  // differ enough there for a mix-up to move the contour by many rows.
  if (scale == PitchScale::hertz) return (hz - low) / (high - low);
  return std::log(hz / low) / std::log(high / low);
}

// Holds no state; the parameter alone decides the scale. Two of the three scales share the
// logarithmic mapping and differ in their ticks and labels, and axis_fraction treats them alike.
class FigureAxisScale : public ::testing::TestWithParam<PitchScale> {};

// The ticks, their grid lines and the contour stand where the scale puts
// them: on the semitone scales equal musical steps are equal distances (the
// st ticks, whole semitone steps, are evenly spaced), on the linear one
// distances are proportional to Hz.
TEST_P(FigureAxisScale, TicksAndContourStandWhereTheScalePutsThem) {
  const PitchScale scale = GetParam();
  TempDir dir;
  const double seconds = 2.0;
  FigureSettings settings = settings_for(seconds);
  settings.scale = scale;
  auto pitch_at = [](double t) { return t < 1.0 ? 100 : 250; };
  FigureBuilder builder(settings);
  feed(builder, tone(seconds, 8000, pitch_at),
       frames_for(seconds, [&](double t) { return Frame{t, true, true, pitch_at(t)}; }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  const FigureLayout& layout = builder.layout();
  const FigureRect& area = layout.pitch_area();
  // The limits 80 and 400 repeat those of settings_for, so a change there has to be made here as
  // well. The fraction counts from the bottom while y grows downwards, hence the subtraction.
  auto expected_y = [&](double hz) { return area.bottom() - axis_fraction(scale, hz, 80, 400) * area.height; };

  const std::vector<double>& ticks = layout.pitch_ticks();
  ASSERT_GE(ticks.size(), 3u);
  for (double tick : ticks) {
    EXPECT_NEAR(layout.y_of_pitch(tick), expected_y(tick), 1e-9) << "tick " << tick;
    // The tick's mark, left of the axis, in the row of its position.
    const int x = pixel_of(area.left - figure_style::tick_length * layout.font_size() / 2);
    const int row = static_cast<int>(std::round(expected_y(tick)));
    // Five rows around the expected one are read, halfway along the tick's mark, and exactly the
    // expected one may be black. This catches a mark that is a row off and also one that is
    // smeared over two rows.
    std::vector<int> marks;
    for (int y = row - 2; y <= row + 2; ++y) {
      if (near_colour(image->at(x, y), figure_style::black, 60)) marks.push_back(y);
    }
    EXPECT_EQ(marks, std::vector<int>{row}) << "tick " << tick;
  }
  if (scale == PitchScale::semitone_labels) {
    // The distance of the first two ticks is the measure for the other pairs. At least three ticks
    // were asserted above, so there is another pair to compare.
    const double step = layout.y_of_pitch(ticks[0]) - layout.y_of_pitch(ticks[1]);
    for (size_t i = 1; i + 1 < ticks.size(); ++i) {
      EXPECT_NEAR(layout.y_of_pitch(ticks[i]) - layout.y_of_pitch(ticks[i + 1]), step, 1e-9);
    }
  }
  for (double t = 0.1; t < 0.95; t += 0.1) expect_contour_at(*image, layout, t, 100);
  for (double t = 1.1; t < 1.95; t += 0.1) expect_contour_at(*image, layout, t, 250);
  // The contour's rows against the scale's own function.
  for (auto [t, hz] : {std::pair{0.5, 100.0}, std::pair{1.5, 250.0}}) {
    const std::vector<int> rows = contour_rows(*image, layout, pixel_of(layout.x_of_time(t)));
    ASSERT_FALSE(rows.empty());
    // The middle lies between the upper edge of the first row and the lower edge of the last,
    // hence the added 1: rows 100 to 102 have their middle at 101.5.
    const double middle = (rows.front() + rows.back() + 1) / 2.0;
    EXPECT_NEAR(middle, expected_y(hz), 1.0) << "t = " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, FigureAxisScale,
                         ::testing::Values(PitchScale::hertz, PitchScale::semitones,
                                           PitchScale::semitone_labels),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, which gtest limits
                           // to letters and digits, and each must differ from the others. Each
                           // branch returns a std::string so that the lambda has a single return
                           // type.
                           switch (info.param) {
                             case PitchScale::hertz: return std::string("Hertz");
                             case PitchScale::semitones: return std::string("Semitones");
                             default: return std::string("SemitoneLabels");
                           }
                         });

TEST(FigurePng, ASilentRecordingIsAFlatLineAndNoContour) {
  TempDir dir;
  const double seconds = 1.0;
  // A peak of 0 gives the waveform's scale nothing to divide by. The layout must still place the
  // sample value 0 on a row, as the checks against zero below require.
  FigureBuilder builder(settings_for(seconds, 0));
  feed(builder, std::vector<int16_t>(rate, 0), frames_for(seconds, [](double t) { return Frame{t, false, false, 0}; }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  const FigureLayout& layout = builder.layout();
  const double zero = layout.y_of_sample(0);
  int line_columns = 0;
  for (int x = static_cast<int>(layout.pitch_area().left) + 1; x < static_cast<int>(layout.pitch_area().right()) - 1; ++x) {
    EXPECT_TRUE(contour_rows(*image, layout, x).empty());
    const std::vector<int> rows = waveform_rows(*image, layout, x);
    for (int row : rows) EXPECT_LE(std::fabs(row + 0.5 - zero), 1.5);
    // Counts columns with any waveform pixel. A row of silence must be drawn as a line and not
    // left empty; nine tenths of the columns are enough, so a few lost at the ends don't matter.
    line_columns += !rows.empty();
  }
  EXPECT_GT(line_columns, layout.column_count() * 9 / 10);
}

TEST(FigurePng, IsTheSameFileForTheSameInput) {
  TempDir dir;
  const double seconds = 1.5;
  // A new builder is made for each file, so equal bytes mean that neither the time of writing, the
  // name nor leftover memory gets into the figure. The first half second is unvoiced, which brings
  // the strip's marks into the comparison.
  auto make = [&](const std::string& name) {
    FigureBuilder builder(settings_for(seconds));
    feed(builder, tone(seconds, 10000, [](double) { return 160.0; }),
         frames_for(seconds, [](double t) { return Frame{t, true, t > 0.5, 160}; }));
    builder.write(dir.file(name), FigureFormat::png);
    return vocalyse::testing::read_file(dir.file(name));
  };
  const std::string first = make("a.png");
  // Without this check two empty files would count as the same figure.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, make("b.png"));
}

TEST(FigurePng, ATitleWithBytesThatAreNotUtf8StillDraws) {
  TempDir dir;
  FigureSettings settings = settings_for(1.0);
  // The bytes ff and fe occur in no valid UTF-8 text, and a line break has no place in a one-line
  // title.
  settings.title = std::string("rec\xff\xfe\n") + std::string(400, 'x');  // too long, too
  FigureBuilder builder(settings);
  // One voiced frame has no neighbour to draw a line to, yet it must leave a visible mark: the
  // contour is looked for at this very time. No samples are given, so the figure must also do
  // without a waveform.
  builder.add_frame(0.5, true, true, 200);
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  expect_contour_at(*image, builder.layout(), 0.5, 200);
}

// ---------------------------------------------------------------- the columns

// ---------------------------------------------------------------- options

// A glide from 120 to 180 Hz over two seconds, with a jump to 360 Hz (an
// octave up) from 1.0 to 1.2 s; drawn with the options of each case and read
// back, then checked against the layout the case expects.
double glide_pitch(double t) {
  // The jump starts from about 150 Hz, some 15 semitones below 360, and falls back to 156 Hz at
  // 1.2 s. The checks use other values of the glide: 129 Hz at 0.3 s and 177 Hz at 1.9 s.
  if (t >= 1.0 && t < 1.2) return 360;
  return 120 + 30 * t;
}

// One row of the table. The members are plain function pointers, so the lambdas given for them
// can't capture anything: what a check needs must come from the image and the layout. The name
// ends up in the test's name and may hold letters and digits only.
struct FigureOptionCase {
  const char* name;
  void (*set)(FigureSettings&);
  // The figure as read back and the layout it was drawn with (for a fitted
  // axis, the layout of the limits expected).
  void (*check)(const Image&, const FigureLayout&);
};

class FigureOptions : public ::testing::TestWithParam<FigureOptionCase> {};

// The order matters: the options are set before the builder is made, since its layout comes from
// the settings, and the figure is written before the check reads it.
TEST_P(FigureOptions, ReadBackFromThePng) {
  TempDir dir;
  const double seconds = 2.0;
  FigureSettings settings = settings_for(seconds);
  GetParam().set(settings);
  FigureBuilder builder(settings);
  feed(builder, tone(seconds, 8000, glide_pitch), frames_for(seconds, [](double t) {
         return Frame{t, true, true, static_cast<int>(std::lround(glide_pitch(t)))};
       }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  if (settings.fit_pitch) {
    // Round limits around 120 to 360 Hz: a span of 240 in steps of 50.
    FigureSettings fitted = settings;
    // The lower limit is 120 rounded down to a multiple of 50 and the upper one 360 rounded up.
    // The column counts are then compared because the check finds its times through this second
    // layout, which is useful only if both place them alike.
    fitted.min_pitch_hz = 100;
    fitted.max_pitch_hz = 400;
    const FigureLayout layout(fitted);
    ASSERT_EQ(layout.column_count(), builder.layout().column_count());
    GetParam().check(*image, layout);
  } else {
    GetParam().check(*image, builder.layout());
  }
}

// Contour pixels in the pitch area between two pitches, over [t0, t1].
bool contour_between(const Image& image, const FigureLayout& layout, double t0, double t1,
                     double low_hz, double high_hz) {
  // Rows grow downwards, so a pixel between the pitches has a row above that of high_hz in number
  // and below that of low_hz. The limits are left out, and the first pixel found ends the search.
  for (int x = pixel_of(layout.x_of_time(t0)); x <= pixel_of(layout.x_of_time(t1)); ++x) {
    for (int row : contour_rows(image, layout, x)) {
      if (row > layout.y_of_pitch(high_hz) && row < layout.y_of_pitch(low_hz)) return true;
    }
  }
  return false;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FigureOptions,
    ::testing::Values(
        FigureOptionCase{"NoTitleGivesTheWaveformTheTop",
                         [](FigureSettings& s) { s.title.clear(); },
                         [](const Image& image, const FigureLayout& layout) {
                           // With a title the waveform would start lower; without one, only a
                           // margin of 0.6 of the font size is left, rounded to a whole row.
                           EXPECT_EQ(layout.waveform_area().top, std::round(0.6 * layout.font_size()));
                           // Nothing black above the waveform.
                           for (int y = 0; y < layout.waveform_area().top - 2; ++y) {
                             for (int x = 0; x < image.width; ++x) {
                               ASSERT_FALSE(near_colour(image.at(x, y), figure_style::black, 100))
                                   << x << "," << y;
                             }
                           }
                         }},
        FigureOptionCase{"AnAxisAskedForPutsTheContourOnIt",
                         [](FigureSettings& s) {
                           // The jump to 360 Hz lies outside this axis, so the contour is checked
                           // only before and after it, where the glide stays between 100 and 200
                           // Hz.
                           s.min_pitch_hz = 100;
                           s.max_pitch_hz = 200;
                         },
                         [](const Image& image, const FigureLayout& layout) {
                           expect_contour_at(image, layout, 0.3, 129);
                           expect_contour_at(image, layout, 1.9, 177);
                         }},
        FigureOptionCase{"AFittedAxisHasRoundLimitsAroundTheVoicedPitches",
                         [](FigureSettings& s) { s.fit_pitch = true; },
                         [](const Image& image, const FigureLayout& layout) {
                           // The layout passed in has the limits 100 to 400 Hz. Had the figure
                           // been drawn on the unfitted axis from 80 Hz, these pitches would stand
                           // on other rows.
                           expect_contour_at(image, layout, 0.3, 129);
                           expect_contour_at(image, layout, 1.1, 360);
                           expect_contour_at(image, layout, 1.9, 177);
                         }},
        FigureOptionCase{"AJumpIsJoinedWithoutABreak",
                         [](FigureSettings&) {},
                         [](const Image& image, const FigureLayout& layout) {
                           // Around 1.0 s the glide is near 150 Hz and the jump at 360 Hz, both
                           // outside 170 to 320 Hz. Contour pixels between those limits can thus
                           // only come from the line that joins the two frames.
                           EXPECT_TRUE(contour_between(image, layout, 0.99, 1.01, 170, 320));
                         }},
        FigureOptionCase{"AJumpBeyondTheBreakIsNotJoined",
                         [](FigureSettings& s) { s.break_semitones = 4; },
                         [](const Image& image, const FigureLayout& layout) {
                           // Both jumps, up at 1.0 s and down at 1.2 s, are over 14 semitones and
                           // so well beyond a break of 4. Either one left joined would put pixels
                           // between 170 and 320 Hz.
                           EXPECT_FALSE(contour_between(image, layout, 0.98, 1.02, 170, 320));
                           EXPECT_FALSE(contour_between(image, layout, 1.18, 1.22, 170, 320));
                           // A glide of 0.3 semitones a frame stays one line.
                           EXPECT_TRUE(contour_between(image, layout, 0.5, 0.9, 135, 146));
                         }},
        FigureOptionCase{"SemitoneLabelsOnTheLogarithmicAxis",
                         [](FigureSettings& s) { s.scale = PitchScale::semitone_labels; },
                         [](const Image& image, const FigureLayout& layout) {
                           EXPECT_EQ(layout.pitch_axis_title(), "Pitch (st re 100 Hz)");
                           ASSERT_FALSE(layout.pitch_ticks().empty());
                           for (double tick : layout.pitch_ticks()) {
                             // A tick is kept in Hz and labelled in semitones from 100 Hz: the
                             // tick of label 6 is at 100 * 2^(6/12), about 141.4 Hz, and 400 Hz is
                             // two octaves up, 24. The value is compared with its rounding because
                             // the way through Hz and back is not exact.
                             const double st = 12 * std::log2(tick / 100);
                             EXPECT_NEAR(st, std::round(st), 1e-9);
                             EXPECT_EQ(layout.pitch_tick_label(tick), format_tick(std::round(st), 0));
                           }
                           // 80 to 400 Hz: -3.9 to 24 st, every 6 st.
                           EXPECT_EQ(layout.pitch_tick_label(layout.pitch_ticks().front()), "0");
                           EXPECT_EQ(layout.pitch_tick_label(layout.pitch_ticks().back()), "24");
                           expect_contour_at(image, layout, 0.3, 129);
                           expect_contour_at(image, layout, 1.1, 360);
                         }},
        FigureOptionCase{"TheTierIsABandWithItsBoundariesUnderTheTimeAxis",
                         [](FigureSettings& s) {
                           // Three intervals that cover the recording without gaps. The first has
                           // no text, so it shows that an empty label draws nothing while its
                           // boundary at 0.5 s is still there.
                           s.tiers = {FigureTier{"words", false, {{0.0, 0.5, ""}, {0.5, 1.25, "one"}, {1.25, 2.0, "two"}}, {}}};
                         },
                         [](const Image& image, const FigureLayout& layout) {
                           ASSERT_EQ(layout.tier_bands().size(), 1u);
                           const FigureRect& band = layout.tier_bands()[0];
                           ASSERT_GT(band.height, 0);
                           // The distance of more than one font size leaves room for the numbers
                           // of the time axis, which stand between the axis and the band. The axis
                           // title moves below the band.
                           EXPECT_GT(band.top, layout.time_axis_y() + layout.font_size());
                           EXPECT_GT(layout.time_title_baseline(), band.bottom());
                           const int middle = static_cast<int>(band.top + band.height / 2);
                           for (double t : {0.5, 1.25}) {
                             // A boundary is expected on the whole column nearest its time; adding
                             // 0.5 aims at the middle of that column.
                             const int x = pixel_of(std::round(layout.x_of_time(t)) + 0.5);
                             EXPECT_TRUE(near_colour(image.at(x, middle), figure_style::text_grey))
                                 << "no boundary at " << t;
                           }
                           // A label's dark pixels inside its interval, none in the empty one.
                           auto dark_in = [&](double t0, double t1) {
                             int count = 0;
                             // Three columns at each side and two rows at the top and bottom are
                             // left out, so the boundaries and the frame of the band are not
                             // counted as text. That makes exactly 0 a fair demand for the empty
                             // interval.
                             for (int x = pixel_of(layout.x_of_time(t0)) + 3; x < pixel_of(layout.x_of_time(t1)) - 3; ++x) {
                               for (int y = static_cast<int>(band.top) + 2; y < band.bottom() - 2; ++y) {
                                 count += near_colour(image.at(x, y), figure_style::black, 60);
                               }
                             }
                             return count;
                           };
                           EXPECT_GT(dark_in(0.5, 1.25), 10);
                           EXPECT_GT(dark_in(1.25, 2.0), 10);
                           EXPECT_EQ(dark_in(0.0, 0.5), 0);
                         }}),
    [](const auto& info) { return std::string(info.param.name); });

// The lowest pitch label crowds the strip's label: kept as it was by
// default, left out (its tick kept) when labels are kept apart.
TEST(FigureLayoutLabels, ALabelThatCrowdsTheStripsLabelIsLeftOut) {
  FigureSettings settings = settings_for(2.0);
  const FigureLayout plain(settings);
  settings.separate_labels = true;
  const FigureLayout apart(settings);
  ASSERT_EQ(plain.pitch_ticks(), apart.pitch_ticks());
  ASSERT_DOUBLE_EQ(plain.pitch_ticks().front(), 100.0);
  // From 80 Hz up, the first tick at 100 Hz stands clear of the bottom edge, and without
  // separate_labels no label is left out.
  for (size_t i = 0; i < plain.pitch_ticks().size(); ++i) EXPECT_TRUE(plain.pitch_label_shown(i));
  settings.min_pitch_hz = 100;
  // separate_labels is still set from above. Raising the lower limit to 100 Hz puts the first tick
  // on the bottom edge, right over the strip's label, so that label goes while the labels above it
  // stay.
  const FigureLayout low(settings);
  EXPECT_FALSE(low.pitch_label_shown(0)) << "100 Hz at the bottom edge, beside the strip's label";
  for (size_t i = 1; i < low.pitch_ticks().size(); ++i) EXPECT_TRUE(low.pitch_label_shown(i));
}

// At a resolution the PNG is the figure in points, dpi / 72 pixels each:
// its size and its contour scale alike.
TEST(FigurePng, AResolutionScalesThePngAndEverythingInIt) {
  TempDir dir;
  const double seconds = 2.0;
  FigureSettings settings = settings_for(seconds);
  settings.width = 480;
  settings.height = 240;
  settings.dpi = 300;
  FigureBuilder builder(settings);
  feed(builder, tone(seconds, 8000, glide_pitch), frames_for(seconds, [](double t) {
         return Frame{t, true, true, static_cast<int>(std::lround(glide_pitch(t)))};
       }));
  const std::optional<Image> image = write_and_read(builder, dir);
  ASSERT_TRUE(image);
  // 480 points * 300 / 72 are 2000 pixels, and 240 points are 1000.
  EXPECT_EQ(image->width, 2000);
  EXPECT_EQ(image->height, 1000);
  const FigureLayout& layout = builder.layout();
  // The layout stays in points, so each position taken from it below is multiplied by k, about
  // 4.17, to find its pixel. The rows are searched between scaled limits for the same reason.
  const double k = 300.0 / 72;
  for (double t : {0.3, 1.9}) {
    const int x = pixel_of(layout.x_of_time(t) * k);
    const std::vector<int> rows = rows_of_colour(*image, x, layout.waveform_area().bottom() * k,
                                                 layout.time_axis_y() * k, figure_contour_colour);
    ASSERT_FALSE(rows.empty()) << t;
    const double y = layout.y_of_pitch(glide_pitch(t)) * k;
    for (int row : rows) EXPECT_LE(std::fabs(row + 0.5 - y), layout.contour_width() * k / 2 + 2) << t;
    // The line is as many times thicker.
    EXPECT_GE(static_cast<double>(rows.size()), layout.contour_width() * k - 2) << t;
  }
  settings.dpi = 2400;
  settings.width = 960;
  // 960 points at 2400 dpi would be 32000 pixels across. The size in points is allowed by itself;
  // it is the product with the resolution that must be refused.
  EXPECT_NE(figure_settings_problem(settings), "");
}

TEST(FigureColumns, PiecesRepeatsAndOverlapsGiveTheSameColumns) {
  const double seconds = 2.0;
  const std::vector<int16_t> samples = tone(seconds, 12000, [](double t) { return 100 + 100 * t; });
  FigureBuilder whole(settings_for(seconds, 12000));
  whole.add_samples(0, samples);
  FigureBuilder pieces(settings_for(seconds, 12000));
  // Pieces of 7 samples are far shorter than a column, and their ends don't line up with the
  // columns' edges, so a column has to be put together from many calls.
  feed(pieces, samples, {}, 7);
  // Overlapping analysis windows, as a frame loop has them, starting before
  // the first sample and running past the last.
  FigureBuilder windows(settings_for(seconds, 12000));
  const std::vector<int16_t> padded = [&] {
    // The padding is 480 samples, one window, and louder than the tone's 12000: a single one of
    // them taken into a column would raise its maximum and break the comparison.
    std::vector<int16_t> out(480, 30000);  // outside the recording: ignored
    out.insert(out.end(), samples.begin(), samples.end());
    out.insert(out.end(), 480, 30000);
    return out;
  }();
  // Windows of 480 samples every 160 pass each sample three times. The first window lies wholly
  // before the recording and the last, from 31840, runs 320 samples past its end at 32000. The
  // padding keeps subspan within its bounds for all of them.
  for (int64_t start = -480; start < static_cast<int64_t>(samples.size()); start += 160) {
    windows.add_samples(start, std::span<const int16_t>(padded).subspan(static_cast<size_t>(start + 480), 480));
  }
  auto same = [](const FigureBuilder& a, const FigureBuilder& b) {
    for (size_t c = 0; c < a.columns().size(); ++c) {
      const auto& x = a.columns()[c];
      const auto& y = b.columns()[c];
      // Compared exactly and without tolerance: a column holds the smallest and largest sample
      // seen, and neither depends on the order of the samples or on how often one is passed.
      if (x.has_samples != y.has_samples || x.wave_min != y.wave_min || x.wave_max != y.wave_max) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(whole, pieces));
  EXPECT_TRUE(same(whole, windows));
  for (const auto& column : whole.columns()) EXPECT_TRUE(column.has_samples);
}

TEST(FigureColumns, SeveralFramesInAColumnKeepTheirRangeEndsAndJoin) {
  FigureSettings settings = settings_for(3600.0);
  FigureBuilder builder(settings);
  const FigureLayout& layout = builder.layout();
  // About 4.3 s per column: voiced 200, 250, 180, 220 in one column after a
  // voiced frame of the column before; an unvoiced frame, then voiced again.
  const double start = (layout.column_of_time(100.0) + 0.1) * (3600.0 / layout.column_count());
  // The frames are 3 s apart but follow each other directly, so they are joined: what counts is
  // that no unvoiced or quiet frame came between them, not the distance in time.
  builder.add_frame(start - 3.0, true, true, 210);
  const int column = layout.column_of_time(start);
  // Guards the arithmetic above. With another plot width the two frames could share a column, and
  // first_joined would then be tested for nothing.
  ASSERT_EQ(layout.column_of_time(start - 3.0), column - 1);
  int i = 0;
  // The first and the last of these are neither the lowest nor the highest, so first, last,
  // minimum and maximum can't be mistaken for one another.
  for (int pitch : {200, 250, 180, 220}) builder.add_frame(start + 0.01 * i++, true, true, pitch);
  builder.add_frame(start + 0.05, true, false, 80);
  // The 80 Hz of the unvoiced frame before must not become the column's minimum, while this frame
  // becomes both its last pitch and its maximum. The column then holds voiced pitches and an
  // unvoiced mark together.
  builder.add_frame(start + 0.06, true, true, 300);
  const auto& target = builder.columns()[static_cast<size_t>(column)];
  EXPECT_TRUE(target.has_voiced);
  EXPECT_TRUE(target.first_joined);
  EXPECT_TRUE(target.unvoiced);
  EXPECT_EQ(target.pitch_first, 200);
  EXPECT_EQ(target.pitch_last, 300);
  EXPECT_EQ(target.pitch_min, 180);
  EXPECT_EQ(target.pitch_max, 300);
  // After a gap the next column's first frame is not joined.
  builder.add_frame(start + 4.0, false, false, 0);
  // The quiet frame at start + 4.0 is now the one before, so the line must start anew in this
  // column.
  builder.add_frame(start + 5.0, true, true, 200);
  EXPECT_FALSE(builder.columns()[static_cast<size_t>(layout.column_of_time(start + 5.0))].first_joined);
}

TEST(FigureColumns, AFrameSpanningColumnsLandsInTheColumnOfItsTime) {
  FigureSettings settings = settings_for(2.0);
  settings.from_s = 1.0;
  settings.to_s = 1.1;  // about 8 columns per 10 ms frame
  FigureBuilder builder(settings);
  const FigureLayout& layout = builder.layout();
  std::vector<int> landed;
  for (double t = 0.905; t < 1.3; t += 0.01) {
    // Frames before and after the stretch are passed too, as a run over the whole recording would
    // pass them. landed keeps the columns of those inside.
    builder.add_frame(t, true, true, 150);
    if (layout.column_of_time(t) >= 0) landed.push_back(layout.column_of_time(t));
  }
  ASSERT_GE(landed.size(), 9u);
  int voiced = 0;
  for (int c = 0; c < layout.column_count(); ++c) {
    const auto& column = builder.columns()[static_cast<size_t>(c)];
    const bool expected = std::find(landed.begin(), landed.end(), c) != landed.end();
    // Columns between two frames must stay empty: the line across them comes from joining the
    // frames, not from filling the columns in between.
    EXPECT_EQ(column.has_voiced, expected) << "column " << c;
    voiced += column.has_voiced;
    // Every frame but the first inside the stretch joins the one before.
    if (column.has_voiced) {
      // The first frame inside, at 1.005 s, has a voiced one before it at 0.995 s, but that lies
      // outside the stretch and gives it nothing to join.
      EXPECT_EQ(column.first_joined, c != landed.front()) << "column " << c;
    }
  }
  EXPECT_EQ(voiced, static_cast<int>(landed.size()));
}

TEST(FigureColumns, FramesAndSamplesOutsideTheStretchAreIgnored) {
  FigureSettings settings = settings_for(4.0);
  settings.from_s = 1.0;
  settings.to_s = 2.0;
  FigureBuilder builder(settings);
  std::vector<int16_t> loud(4 * rate, 20000);
  // The quiet stretch includes the sample at exactly 2.0 s, hence the added 1: the end of the
  // range belongs to the last column, and a loud sample there would rightly raise its maximum.
  std::fill(loud.begin() + rate, loud.begin() + 2 * rate + 1, int16_t{100});
  builder.add_samples(0, loud);
  builder.add_frame(0.5, true, true, 300);
  builder.add_frame(1.5, true, false, 80);
  builder.add_frame(2.5, true, true, 300);
  builder.add_frame(4.007, true, true, 300);  // past the recording's end
  // NaN is neither before nor after the stretch, so two plain comparisons don't stop it, and
  // turning it into a column number would be undefined.
  builder.add_frame(std::nan(""), true, true, 300);
  for (const auto& column : builder.columns()) {
    EXPECT_EQ(column.wave_max, 100);
    EXPECT_FALSE(column.has_voiced);
  }
  EXPECT_TRUE(builder.columns()[static_cast<size_t>(builder.layout().column_of_time(1.5))].unvoiced);
}

// The reference line's median (to a cent) and mean over every voiced frame,
// the intensity of a frame in dB re full scale, and under
// labelled_ticks_only no tick without its label.
TEST(FigureColumns, ReferenceIntensityAndLabelledTicks) {
  FigureSettings settings = settings_for(1.0);
  settings.reference = FigureReference::median;
  settings.intensity = true;
  // The columns are used here without a builder, since the checks need their numbers and no
  // drawing. The last argument of add_frame is the frame's amplitude, from which the intensity is
  // taken.
  FigureColumns median(settings);
  const int pitches[] = {100, 100, 100, 200, 300};
  // A full-scale sine's RMS, and a tenth of it.
  const int amplitudes[] = {23170, 23170, 2317, 2317, 2317};
  // The median of 100, 100, 100, 200 and 300 Hz is the third value, 100. The mean of the same
  // frames is 800 / 5 = 160, so the two references can't be confused.
  for (int i = 0; i < 5; ++i) median.add_frame(0.1 + 0.2 * i, true, true, pitches[i], amplitudes[i]);
  median.add_frame(0.95, true, false, 80, 2317);  // unvoiced: no pitch counted
  ASSERT_TRUE(median.reference_hz().has_value());
  // The ratio is turned into cents, 1200 to the octave, because the median is promised to the
  // nearest cent and not exactly. The mean below is compared as an exact value.
  EXPECT_NEAR(1200 * std::log2(*median.reference_hz() / 100.0), 0.0, 1.0);
  settings.reference = FigureReference::mean;
  FigureColumns mean(settings);
  for (int i = 0; i < 5; ++i) mean.add_frame(0.1 + 0.2 * i, true, true, pitches[i], amplitudes[i]);
  EXPECT_DOUBLE_EQ(mean.reference_hz().value_or(0), 160.0);
  settings.reference = FigureReference::hertz;
  settings.reference_hz = 120;
  // A reference given in Hz needs no frames, whereas a median without any voiced frame has no
  // value and so no line.
  EXPECT_EQ(FigureColumns(settings).reference_hz(), 120.0);
  settings.reference = FigureReference::median;
  EXPECT_FALSE(FigureColumns(settings).reference_hz().has_value());  // nothing voiced

  const auto& intensity = median.intensity();
  const int loud = median.layout().column_of_time(0.1);
  const int soft = median.layout().column_of_time(0.5);
  // 23170 is 32768 divided by the square root of 2, the RMS of a full-scale sine, and stands for 0
  // dB. A tenth of it is 20 * log10(0.1) = -20 dB.
  EXPECT_NEAR(intensity[static_cast<size_t>(loud)].max, 0.0, 0.01);
  EXPECT_NEAR(intensity[static_cast<size_t>(soft)].max, -20.0, 0.01);
  median.fit_intensity_axis();
  EXPECT_EQ(median.layout().intensity_top_db(), 0.0);
  EXPECT_EQ(median.layout().intensity_ticks().back(), 0.0);
  EXPECT_EQ(median.layout().intensity_ticks().front(), -60.0);

  // st labels over 80-400 Hz crowd the strip's label at the bottom: the
  // tick goes with its label.
  FigureSettings st = settings_for(1.0);
  st.scale = PitchScale::semitone_labels;
  st.separate_labels = true;
  // With the axis starting at 99 Hz, the tick of 0 st at 100 Hz lies just above the bottom edge,
  // where its label crowds that of the strip.
  st.min_pitch_hz = 99;
  const FigureLayout kept(st);
  st.labelled_ticks_only = true;
  const FigureLayout labelled(st);
  for (size_t i = 0; i < labelled.pitch_ticks().size(); ++i) EXPECT_TRUE(labelled.pitch_label_shown(i));
  size_t shown = 0;
  for (size_t i = 0; i < kept.pitch_ticks().size(); ++i) shown += kept.pitch_label_shown(i);
  EXPECT_LT(shown, kept.pitch_ticks().size());
  // The same labels remain in both layouts; only the tick that had lost its label is gone from the
  // second.
  EXPECT_EQ(labelled.pitch_ticks().size(), shown);
}

TEST(FigureColumns, AnHourOfFramesAndSamplesKeepsTheMemorySmall) {
  const double seconds = 3600.0;
  FigureSettings settings = settings_for(seconds);
  settings.sample_rate_hz = 8000;
  settings.sample_count = static_cast<int64_t>(seconds * 8000);
  FigureBuilder builder(settings);
  // Taken before anything is added, so the equality below shows that 28.8 million samples and some
  // 360,000 frames add nothing.
  const size_t at_start = builder.memory_bytes();
  std::vector<int16_t> piece(8000);
  // Spreads the values over -10000 to 10000, which stays within the peak of settings_for and gives
  // the columns real minima and maxima.
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<int16_t>((i * 37) % 20001 - 10000);
  for (int64_t second = 0; second < 3600; ++second) builder.add_samples(second * 8000, piece);
  int frames = 0;
  for (int n = 1;; ++n) {
    const double t = (n + 1) * 0.010 - 0.015;
    if (t > seconds) break;
    // Every seventh frame is not analysed and every fifth is unvoiced, so the line is broken and
    // joined again all through the hour. A builder that kept a list of its runs would grow.
    builder.add_frame(t, n % 7 != 0, n % 5 != 0, 100 + n % 200);
    ++frames;
  }
  // Makes sure that the loop did run over the hour, since the memory would stay the same for a
  // handful of frames too. A few frames are allowed to be lost to rounding at the end.
  EXPECT_GE(frames, 359990);
  EXPECT_EQ(builder.memory_bytes(), at_start);
  // A few numbers per column of the plot, nothing per frame or sample.
  EXPECT_LE(builder.memory_bytes(), 40u * static_cast<size_t>(builder.layout().column_count()) + 4096u);
  EXPECT_LT(builder.memory_bytes(), 64u * 1024u);
  TempDir dir;
  EXPECT_TRUE(write_and_read(builder, dir).has_value());
}

// ---------------------------------------------------------------- SVG and PDF

// Whether an SVG element strokes in this colour: cairo writes it as
// rgb(R%,G%,B%), in a style or (later versions) an attribute, with or without
// spaces. (Plain string work: std::regex recurses per character.)
bool strokes_in(std::string element, const FigureColour& colour) {
  // The spaces go first, so the two keys below match however the element is spaced. The element is
  // passed by value because of this.
  std::erase(element, ' ');
  for (const char* key : {"stroke:rgb(", "stroke=\"rgb("}) {
    const size_t at = element.find(key);
    if (at == std::string::npos) continue;
    const char* cursor = element.c_str() + at + std::strlen(key);
    bool same = true;
    for (double channel : {colour.red, colour.green, colour.blue}) {
      char* end = nullptr;
      const double percent = std::strtod(cursor, &end);
      // same keeps an earlier mismatch, so all three channels must agree. end != cursor makes sure
      // that a number was read at all, as strtod gives 0 for text without one and would match a
      // channel of 0.
      same = same && end != cursor && *end == '%' && std::fabs(percent - channel * 100) < 1e-3;
      cursor = *end == '\0' ? end : end + 2;  // past "%," (or "%)")
    }
    return same;
  }
  return false;
}

// The points of an SVG path's data ("M x y L x y ...").
std::vector<std::pair<double, double>> path_points(const std::string& data) {
  // Reads a pair of numbers after each M or L and steps over any other character. Numbers that
  // belong to other commands are passed over, so the result holds the points of straight lines
  // only.
  std::vector<std::pair<double, double>> points;
  const char* cursor = data.c_str();
  while (*cursor != '\0') {
    if (*cursor != 'M' && *cursor != 'L') {
      ++cursor;
      continue;
    }
    char* end = nullptr;
    const double x = std::strtod(cursor + 1, &end);
    const double y = std::strtod(end, &end);
    points.emplace_back(x, y);
    cursor = end;
  }
  return points;
}

TEST(FigureSvg, IsXmlAndHoldsTheContourPathOnItsPitch) {
  if (!program_installed("xmllint")) GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
  TempDir dir;
  const double seconds = 2.0;
  FigureBuilder builder(settings_for(seconds));
  // Voiced for the first second only, so the contour must end at 1 s; the second half checks that
  // unvoiced frames add no points to it.
  feed(builder, tone(seconds, 10000, [](double) { return 200.0; }),
       frames_for(seconds, [](double t) { return Frame{t, true, t < 1.0, t < 1.0 ? 200 : 80}; }));
  const std::string path = dir.file("figure.svg");
  builder.write(path, FigureFormat::svg);
  EXPECT_EQ(run_shell("xmllint --noout '" + path + "' 2>&1").status, 0);
  const std::string svg = vocalyse::testing::read_file(path);
  EXPECT_NE(svg.find("width=\"960pt\" height=\"480pt\""), std::string::npos);
  // The contour: a stroked path in the contour's colour whose points all lie
  // on the 200 Hz line, between 0 and 1 s.
  std::string data;
  // Goes through the opening tags of all paths and cuts each at its closing bracket. Grid lines
  // and waveform are paths too, and the colour picks out the contour.
  for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::string element = svg.substr(at, svg.find('>', at) - at);
    if (!strokes_in(element, figure_contour_colour)) continue;
    // The space before d keeps the search from stopping at an attribute that merely ends in d,
    // such as id. The 4 added below is the length of this text.
    const size_t d = element.find(" d=\"");
    ASSERT_NE(d, std::string::npos) << element;
    // The tone is steady and voiced without a break, so it must be a single line; one path for
    // each pair of frames would fail here.
    EXPECT_TRUE(data.empty()) << "more than one contour path";
    data = element.substr(d + 4, element.find('"', d + 4) - d - 4);
  }
  ASSERT_FALSE(data.empty()) << "no path stroked in the contour's colour";
  const FigureLayout& layout = builder.layout();
  int points = 0;
  for (const auto& [x, y] : path_points(data)) {
    EXPECT_NEAR(y, layout.y_of_pitch(200), 1e-3);
    EXPECT_GE(x, layout.x_of_time(0.0) - 1);
    EXPECT_LE(x, layout.x_of_time(1.0) + 1);
    ++points;
  }
  EXPECT_GT(points, 1);
}

TEST(FigurePdf, OpensWithTheRequestedPageSize) {
  if (!program_installed("pdfinfo")) GTEST_SKIP() << "pdfinfo is not installed (Debian: poppler-utils)";
  TempDir dir;
  FigureSettings settings = settings_for(2.0);
  // A size other than the default, so a page with a fixed size can't pass. A unit of the figure is
  // a point in the PDF, which is also the unit in which pdfinfo gives the page.
  settings.width = 500;
  settings.height = 300;
  FigureBuilder builder(settings);
  feed(builder, tone(2.0, 10000, [](double) { return 200.0; }),
       frames_for(2.0, [](double t) { return Frame{t, true, true, 200}; }));
  const std::string path = dir.file("figure.pdf");
  builder.write(path, FigureFormat::pdf);
  const ShellResult pdfinfo = run_shell("pdfinfo '" + path + "' 2>&1");
  const std::string& info = pdfinfo.out;
  EXPECT_EQ(pdfinfo.status, 0) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +1\n"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +500 x 300 pts"))) << info;
  EXPECT_NE(info.find("Vocalyse"), std::string::npos) << info;  // the Creator line
}

// ---------------------------------------------------------------- writing

void expect_write_fault(const FigureBuilder& builder, const std::string& path, FigureFormat format) {
  // The message must name the path that was asked for, not that of the temporary file. An
  // exception of another type is not caught here and fails the test.
  try {
    builder.write(path, format);
    ADD_FAILURE() << "no fault for " << path;
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to write " + path + " **");
    EXPECT_EQ(fault.status(), 1);
  }
}

TEST(FigureWrite, AFolderThatDoesNotExistIsAWriteFaultAndLeavesNothing) {
  TempDir dir;
  FigureBuilder builder(settings_for(1.0));
  for (const auto format : {FigureFormat::png, FigureFormat::svg, FigureFormat::pdf}) {
    expect_write_fault(builder, dir.file("missing/figure.png"), format);
  }
  // The missing folder must not be created on the way either, so the parent stays empty.
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(FigureWrite, ATargetThatCannotBeReplacedIsAWriteFaultAndTheTemporaryGoes) {
  TempDir dir;
  // A file can't be renamed onto a folder, so this target is refused even though the folder around
  // it can be written. The temporary must be cleared away and the folder left as it was.
  std::filesystem::create_directory(dir.file("figure.svg"));
  FigureBuilder builder(settings_for(1.0));
  expect_write_fault(builder, dir.file("figure.svg"), FigureFormat::svg);
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"figure.svg"});
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("figure.svg")));
}

TEST(FigureWrite, ReplacesAnOldFileAndTheFileALinkLeadsTo) {
  TempDir dir;
  FigureBuilder builder(settings_for(1.0));
  vocalyse::testing::write_text(dir.file("old.png"), "old");
  vocalyse::testing::write_text(dir.file("elsewhere"), "old too");
  // The text of this link is relative and counts from the link's own folder, not from the working
  // directory. The next link has a full path and leads to a file that doesn't exist yet, which
  // writing must create.
  std::filesystem::create_symlink("elsewhere", dir.file("link.png"));
  std::filesystem::create_symlink(dir.file("nowhere.png"), dir.file("dangling.png"));
  builder.write(dir.file("old.png"), FigureFormat::png);
  builder.write(dir.file("link.png"), FigureFormat::png);
  builder.write(dir.file("dangling.png"), FigureFormat::png);
  EXPECT_TRUE(read_png(dir.file("old.png")).has_value());
  EXPECT_TRUE(read_png(dir.file("elsewhere")).has_value());
  EXPECT_TRUE(read_png(dir.file("nowhere.png")).has_value());
  // Renaming the temporary onto the link itself would replace the link with a file, so the link
  // has to be followed before the file is put in place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.png")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("dangling.png")));
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"dangling.png", "elsewhere", "link.png", "nowhere.png", "old.png"}));
  // Readable like any other output file (the umask decides, not 0600).
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("old.png").c_str(), &info), 0);
  // The mask can only be read by setting it, so it is changed for a moment and put back at once.
  // With a mask of 022 the file must have the mode 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// A write cut short (here by a file-size limit, like a full disk) is the write
// fault, and neither the temporary nor a half figure is left.
TEST(FigureWrite, AWriteCutShortIsAWriteFaultAndLeavesNothing) {
  TempDir dir;
  FigureBuilder builder(settings_for(2.0));
  feed(builder, tone(2.0, 10000, [](double) { return 200.0; }),
       frames_for(2.0, [](double t) { return Frame{t, true, true, 200}; }));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  limited.rlim_cur = 2000;  // bytes: less than any of the three files
  // By default this signal ends the process. Ignored, it makes the write fail with an error that
  // the code can report, so it must be set before the limit is lowered.
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  for (const auto format : {FigureFormat::png, FigureFormat::svg, FigureFormat::pdf}) {
    expect_write_fault(builder, dir.file("figure"), format);
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Limit and handler are put back before anything else is checked, as both hold for the whole
  // process and so for the tests after this one.
  std::signal(SIGXFSZ, previous);
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// A signal that comes while the figure is drawn or written ends the writing
// with the signal's fault, and neither the figure nor its temporary is left
// (before, the figure was written whole and the run ended normally).
TEST(FigureWrite, ASignalWhileTheFigureIsDrawnEndsItAndLeavesNothing) {
  TempDir dir;
  FigureSettings settings = settings_for(2.0);
  settings.tiers = {FigureTier{"words", false, {{0.0, 1.0, "one"}, {1.0, 2.0, "two"}}, {}}};
  FigureBuilder builder(settings);
  feed(builder, tone(2.0, 10000, [](double) { return 200.0; }),
       frames_for(2.0, [](double t) { return Frame{t, true, true, 200}; }));
  for (const auto format : {FigureFormat::png, FigureFormat::svg, FigureFormat::pdf}) {
    SCOPED_TRACE(static_cast<int>(format));
    // The signal is already pending when write is called, so the result does not depend on timing.
    // It must be noticed in all three formats, which are drawn in different ways.
    simulate_interrupt(SIGTERM);
    try {
      builder.write(dir.file("figure"), format);
      ADD_FAILURE() << "the figure was written";
    } catch (const Fault& fault) {
      // 143 is 128 + 15, the status a shell shows for a program ended by SIGTERM. A plain write
      // fault would have given 1.
      EXPECT_EQ(fault.status(), 143);
    }
    // The pending signal is shared by the whole process: left set, it would end the next format's
    // writing, and that of later tests, before it began.
    clear_interrupt();
  }
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// A label is cut by halving: the measures grow with the logarithm of its
// length (a label of 16,000 characters took 2 s, one measure per character
// dropped), and the cut is the one of dropping a character at a time.
TEST(FigureLabels, TheLongestPrefixThatFitsIsFoundByHalving) {
  // Widths of one unit an ASCII character and two for "\xc3\xa9": a prefix
  // fits when it is at most room units wide.
  auto width_of = [](const std::string& text, size_t bytes) {
    // The bytes that continue a character are skipped, so its width is counted at its first byte.
    // The text h\xc3\xa9llo has 6 bytes and is 1 + 2 + 1 + 1 + 1 = 6 units wide.
    double width = 0;
    for (size_t i = 0; i < bytes; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c & 0xc0u) != 0x80u) width += c < 0x80 ? 1.0 : 2.0;
    }
    return width;
  };
  auto one_at_a_time = [&](const std::string& text, double room) {
    // The slow way serves as the reference. After each step back it goes on until the cut lies
    // before a first byte, never inside a character: for h\xc3\xa9llo and a room of 2 it drops
    // three letters, then both bytes of the accented one, and keeps 1 byte.
    size_t end = text.size();
    while (end > 0 && width_of(text, end) > room) {
      --end;
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0u) == 0x80u) --end;
    }
    return end;
  };
  std::string accented;
  // 4000 characters in 5334 bytes, with a two-byte one in every third place, so many of the
  // halving points fall inside a character. The widths add up to 5334 as well: a room of 3000 cuts
  // the text and one of 6000 holds it whole.
  for (int i = 0; i < 4000; ++i) accented += i % 3 == 0 ? "\xc3\xa9" : "a";
  for (const std::string& text : {std::string(), std::string("a"), std::string("h\xc3\xa9llo"), accented}) {
    for (double room : {0.0, 0.5, 1.0, 2.0, 3.0, 7.0, 100.0, 3000.0, 6000.0}) {
      int measures = 0;
      const size_t kept = longest_fitting_prefix(text, [&](size_t bytes) {
        ++measures;
        return width_of(text, bytes) <= room;
      });
      EXPECT_EQ(kept, one_at_a_time(text, room)) << text.size() << " bytes, room " << room;
      // For the 5334 bytes this allows 14 measures, where dropping one character at a time would
      // need thousands. The 2 leaves room for a test of the whole text and of the empty one.
      EXPECT_LE(measures, 2 + static_cast<int>(std::log2(text.size() + 1))) << text.size();
    }
  }
}

// The figures' budget: a figure waits while others hold what it needs, and
// one larger than the whole budget is drawn alone.
TEST(FigureMemory, FiguresWaitTheirTurnAndALargeOneGoesAlone) {
  FigureMemoryBudget budget(100);
  // Held in an optional so that the share can be given back in the middle of the test by reset.
  std::optional<FigureMemory> first;
  first.emplace(budget, 60);
  std::atomic<bool> second_drawn{false};
  // Two shares of 60 don't fit in a budget of 100, so the constructor of held must block until the
  // first share is returned. The flag is atomic because both threads use it.
  std::thread second([&] {
    FigureMemory held(budget, 60);
    second_drawn = true;
  });
  // Gives the second thread time to start and to pass the budget if it wrongly could. A thread
  // that starts late makes the next check pass without showing anything, but can't make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_drawn);
  // The share must be returned before the join: the other thread waits for it, and joining first
  // would wait forever.
  first.reset();
  second.join();
  EXPECT_TRUE(second_drawn);
  // The share of the second thread ended with its function, before join returned, so nothing may
  // be held here.
  EXPECT_EQ(budget.held(), 0u);
  { FigureMemory alone(budget, 1000); EXPECT_EQ(budget.held(), 1000u); }
  // A request of 1000 can never fit in 100. It is let in when nothing else is held, since waiting
  // for room would never end, and it is counted in full while it lasts.
  EXPECT_EQ(budget.held(), 0u);
  // A pixel takes 4 bytes: 16384 * 16384 * 4 are 1,073,741,824 bytes, 1.1 GB in powers of ten, and
  // 960 * 480 * 4 are 1,843,200 bytes, 1.8 MB.
  EXPECT_EQ(memory_size_text(png_surface_bytes(16384, 16384)), "1.1 GB");
  EXPECT_EQ(memory_size_text(png_surface_bytes(960, 480)), "1.8 MB");
}

}  // namespace
}  // namespace vocalyse
