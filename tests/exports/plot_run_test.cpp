// --plot on whole runs of the tool: the contour, the unvoiced marks and the
// gaps of a synthetic recording stand where the CSV's rows put them, the
// vector formats open, the figure is the same for every screen mode and
// thread count, a run that fails leaves no figure, and a figure goes
// through a FIFO, a pipe or a device and into the file a link leads to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "display/figure.h"
#include "export_files.h"
#include "figure_image.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

constexpr int sample_rate = 22050;
constexpr int min_pitch = 80;
constexpr int max_pitch = 400;

// 0.5 s at 130 Hz, 0.3 s of silence, 0.5 s at 250 Hz, 0.4 s of hiss, 0.2 s
// of silence: a step, a gap, and a stretch of unvoiced frames.
std::vector<int16_t> recording() {
  std::vector<int16_t> samples = pulse_train(sample_rate, 130.0, 0.5, 9000.0);
  samples.resize(samples.size() + static_cast<size_t>(0.3 * sample_rate), 0);
  std::vector<int16_t> high = pulse_train(sample_rate, 250.0, 0.5, 9000.0, 900.0);
  samples.insert(samples.end(), high.begin(), high.end());
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> hiss(-3000, 3000);
  for (int i = 0; i < static_cast<int>(0.4 * sample_rate); ++i) {
    samples.push_back(static_cast<int16_t>(hiss(rng)));
  }
  samples.resize(samples.size() + static_cast<size_t>(0.2 * sample_rate), 0);
  return samples;
}

class PlotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    samples_ = recording();
    WavLayout layout;
    layout.sample_rate = sample_rate;
    write_wav(dir_.file("rec.wav"), samples_, layout);
    write_text(dir_.file("rec.cfg"), condition_text(min_pitch, max_pitch, 10.0, 30.0, 2, 0.8, 50));
  }

  ToolResult run(std::vector<std::string> options) {
    options.insert(options.begin(), "--offscreen");
    options.insert(options.end(), {"rec.wav", "rec.cfg"});
    return run_tool(options, dir_.path().string());
  }

  // The layout the tool drew with: the default size, the conditions' range.
  FigureLayout layout() const {
    FigureSettings settings;
    settings.title = figure_title("rec.wav", min_pitch, max_pitch, 221, 662, sample_rate);
    settings.min_pitch_hz = min_pitch;
    settings.max_pitch_hz = max_pitch;
    settings.sample_rate_hz = sample_rate;
    settings.sample_count = static_cast<int64_t>(samples_.size());
    int peak = 0;
    for (int16_t sample : samples_) peak = std::max(peak, std::abs(int{sample}));
    settings.peak_amplitude = peak;
    return FigureLayout(settings);
  }

  TempDir dir_;
  std::vector<int16_t> samples_;
};

// Every voiced row of the CSV has contour pixels at its pitch's row in its
// time's column, every unvoiced one a mark on the strip, and the columns of
// the silence hold no contour at all.
TEST_F(PlotRun, MarksStandWhereTheRowsPutThem) {
  ToolResult tool = run({"--plot", "rec.png", "--csv", "rec.csv"});
  ASSERT_EQ(tool.status, 0) << tool.out << tool.err;
  std::optional<Image> image = read_png(dir_.file("rec.png"));
  ASSERT_TRUE(image);
  const FigureLayout figure = layout();
  ASSERT_EQ(image->width, static_cast<int>(figure.settings().width));

  CsvText csv = parse_csv(read_file(dir_.file("rec.csv")));
  ASSERT_EQ(csv.error, "");
  int voiced = 0;
  int unvoiced = 0;
  for (const auto& row : csv.rows) {
    const double t = std::stod(row[1]);
    if (t >= figure.to_s()) continue;
    const int x = pixel_of(figure.x_of_time(t));
    if (row[3] == "1" && row[4] == "1") {
      ++voiced;
      const double y = figure.y_of_pitch(std::stod(row[5]));
      bool found = false;
      for (int column = x - 1; column <= x + 1; ++column) {
        for (int r : contour_rows(*image, figure, column)) found = found || std::abs(r - y) <= 3.0;
      }
      std::string seen;
      for (int r : contour_rows(*image, figure, x)) seen += " " + std::to_string(r);
      EXPECT_TRUE(found) << "no contour at t = " << t << " for " << row[5] << " Hz (y " << y
                         << ", x " << x << ", rows" << seen << ")";
    } else if (row[3] == "1") {
      ++unvoiced;
      const auto& strip = figure.unvoiced_strip();
      EXPECT_FALSE(rows_of_colour(*image, x, strip.top, strip.bottom(), figure_unvoiced_colour).empty() &&
                   rows_of_colour(*image, x + 1, strip.top, strip.bottom(), figure_unvoiced_colour).empty())
          << "no unvoiced mark at t = " << t;
    }
  }
  EXPECT_GT(voiced, 60);
  EXPECT_GT(unvoiced, 10);
  // The silence from 0.55 to 0.75 s: not a contour pixel.
  for (int x = pixel_of(figure.x_of_time(0.55)); x <= pixel_of(figure.x_of_time(0.75)); ++x) {
    EXPECT_TRUE(contour_rows(*image, figure, x).empty()) << "contour in the silence at x " << x;
  }
  // The step: the low part stands lower than the high part.
  const auto low = contour_rows(*image, figure, pixel_of(figure.x_of_time(0.3)));
  const auto high = contour_rows(*image, figure, pixel_of(figure.x_of_time(1.0)));
  ASSERT_FALSE(low.empty());
  ASSERT_FALSE(high.empty());
  EXPECT_GT(low.front(), high.back());
}

TEST_F(PlotRun, SameFigureForEveryScreenAndThreadCount) {
  ASSERT_EQ(run({"--plot", "a.png", "--jobs", "1"}).status, 0);
  ASSERT_EQ(run({"--plot", "b.png", "--jobs", "3", "--pc98"}).status, 0);
  ASSERT_EQ(run({"--plot", "c.png", "--pages", "pages", "--draw-log", "draw.log"}).status, 0);
  const std::string a = read_file(dir_.file("a.png"));
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(read_file(dir_.file("b.png")), a);
  EXPECT_EQ(read_file(dir_.file("c.png")), a);
}

TEST_F(PlotRun, VectorFormatsOpen) {
  if (!program_installed("xmllint") || !program_installed("pdfinfo")) {
    GTEST_SKIP() << "xmllint or pdfinfo missing (Debian libxml2-utils, poppler-utils)";
  }
  ToolResult svg = run({"--plot", "rec.svg", "--plot-size", "800x300"});
  ToolResult pdf = run({"--plot", "rec.pdf", "--plot-scale", "semitones", "--from", "0.2", "--to", "1.2"});
  ASSERT_EQ(svg.status, 0) << svg.out << svg.err;
  ASSERT_EQ(pdf.status, 0) << pdf.out << pdf.err;
  const std::string folder = dir_.path().string();
  EXPECT_EQ(std::system(("xmllint --noout '" + folder + "/rec.svg'").c_str()), 0);
  const std::string text = read_file(dir_.file("rec.svg"));
  EXPECT_NE(text.find("width=\"800"), std::string::npos);
  EXPECT_NE(text.find("<path"), std::string::npos);
  EXPECT_EQ(std::system(("pdfinfo '" + folder + "/rec.pdf' | grep -q 'Page size: *960 x 480 pts'").c_str()), 0);
}

// The figure is written at the end only: a run that fails on the way leaves
// neither the figure nor its temporary file.
TEST_F(PlotRun, AFailedRunLeavesNoFigure) {
  ToolResult tool = run_tool({"--offscreen", "--plot", "rec.png", "rec.wav", "rec.cfg", "/dev/full"},
                             dir_.path().string());
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.out, "** Error to write /dev/full **");
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "rec.wav" || name == "rec.cfg") << name << " was left behind";
  }
}

// Where the figure goes when its name is not a plain file: through a FIFO,
// a pipe behind /dev/stdout or a device, never replacing them; into the file
// a link leads to, the link kept; and a figure too large for the memory the
// run may take is said to be so. Each row is a shell script run in the
// folder (VOC is the tool); the figure it leaves in got.png must be ref.png.
struct FigureTarget {
  const char* name;
  const char* script;
  int status;
  const char* out;     // the tool's standard output (in out.txt)
  const char* hint;    // a part of its standard error (in err.txt), or ""
  bool compare;        // got.png must be ref.png
  bool unsanitized;    // needs an address-space limit the sanitizers do not fit
};

void PrintTo(const FigureTarget& c, std::ostream* out) { *out << c.name; }

class PlotTarget : public PlotRun, public ::testing::WithParamInterface<FigureTarget> {};

TEST_P(PlotTarget, IsWrittenThroughOrReplacedAsItsKindAsks) {
#ifdef VOCALYSE_SANITIZED
  if (GetParam().unsanitized) {
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
  }
#endif
  ASSERT_EQ(run({"--plot", "ref.png"}).status, 0);
  const std::string script = std::string("VOC='") + VOCALYSE_EXE + "'; ARGS='--offscreen'; " +
                             GetParam().script + "; echo $? > status.txt";
  write_text(dir_.file("run.sh"), script);
  ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && /bin/sh run.sh").c_str()), 0);
  EXPECT_EQ(read_file(dir_.file("status.txt")), std::to_string(GetParam().status) + "\n");
  EXPECT_EQ(read_file(dir_.file("out.txt")), GetParam().out);
  EXPECT_NE(read_file(dir_.file("err.txt")).find(GetParam().hint), std::string::npos)
      << read_file(dir_.file("err.txt"));
  if (GetParam().compare) {
    EXPECT_EQ(read_file(dir_.file("got.png")), read_file(dir_.file("ref.png")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PlotTarget,
    ::testing::Values(
        FigureTarget{"Fifo",
                     "mkfifo f.png; cat f.png > got.png & "
                     "\"$VOC\" $ARGS --plot f.png rec.wav rec.cfg > out.txt 2> err.txt; s=$?; wait; "
                     "test -p f.png || s=99; (exit $s)",
                     0, "", "", true, false},
        FigureTarget{"LinkToStandardOutputOnAPipe",
                     "ln -s /dev/stdout s.png; "
                     "\"$VOC\" $ARGS --plot s.png rec.wav rec.cfg 2> err.txt | cat > got.png; "
                     "s=$?; : > out.txt; test -L s.png || s=99; (exit $s)",
                     0, "", "", true, false},
        FigureTarget{"Device",
                     "ln -s /dev/null n.png; "
                     "\"$VOC\" $ARGS --plot n.png rec.wav rec.cfg > out.txt 2> err.txt; s=$?; "
                     "test -c /dev/null -a -L n.png || s=99; (exit $s)",
                     0, "", "", false, false},
        FigureTarget{"LinkToARegularFile",
                     "mkdir d; echo old > d/t.png; ln -s d/t.png l.png; "
                     "\"$VOC\" $ARGS --plot l.png rec.wav rec.cfg > out.txt 2> err.txt; s=$?; "
                     "cp d/t.png got.png; test -L l.png || s=99; test \"$(ls -A d)\" = t.png || s=98; (exit $s)",
                     0, "", "", true, false},
        FigureTarget{"TooLargeForTheMemory",
                     "ulimit -v 700000; "
                     "\"$VOC\" $ARGS --plot-size 16384x16384 --plot m.png rec.wav rec.cfg > out.txt 2> err.txt; "
                     "s=$?; test -e m.png && s=99; (exit $s)",
                     1, "** Not enough memory for m.png **",
                     "Hint: the figure m.png of 16384x16384 pixels needs 1.1 GB of memory (4 bytes a pixel)",
                     false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlotRefusal {
  const char* name;
  std::vector<std::string> options;
  const char* message;
};

void PrintTo(const PlotRefusal& c, std::ostream* out) { *out << c.name; }

class PlotOptionRefusal : public ::testing::TestWithParam<PlotRefusal> {};

TEST_P(PlotOptionRefusal, NamesTheOption) {
  TempDir dir;
  std::vector<std::string> arguments = GetParam().options;
  arguments.push_back("rec.wav");
  ToolResult tool = run_tool(arguments, dir.path().string());
  EXPECT_EQ(tool.status, 1);
  EXPECT_EQ(tool.out, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PlotOptionRefusal,
    ::testing::Values(
        PlotRefusal{"UnknownExtension", {"--plot", "rec.jpg"}, "** Illegal value for --plot **"},
        PlotRefusal{"SizeWithoutHeight", {"--plot-size", "800"}, "** Illegal value for --plot-size **"},
        PlotRefusal{"SizeTooSmall", {"--plot-size", "100x100"}, "** Illegal value for --plot-size **"},
        PlotRefusal{"UnknownScale", {"--plot-scale", "log"}, "** Illegal value for --plot-scale **"},
        PlotRefusal{"NegativeStart", {"--from", "-1"}, "** Illegal value for --from **"},
        PlotRefusal{"EndBeforeStart", {"--from", "2", "--to", "1.5"}, "** Illegal value for --to **"},
        PlotRefusal{"EndNotANumber", {"--to", "1,5"}, "** Illegal value for --to **"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
