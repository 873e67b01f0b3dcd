// Interval statistics fed by a whole run: the frames of a recording reach
// the intervals that hold their times.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "run/batch/batch_summary.h"
#include "run/intervals/interval_statistics.h"
#include "run/read/textgrid.h"
#include "run/run_driver.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Fields of a CSV line, without quotes (the lines here have none).
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream split(line);
  for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

TEST(IntervalRun, EachIntervalGetsTheFramesOfItsTime) {
  TempDir dir;
  // 0.5 s at 120 Hz, 0.5 s at 200 Hz, 0.25 s of silence.
  std::vector<int16_t> samples = pulse_train(16000, 120.0, 0.5);
  const std::vector<int16_t> higher = pulse_train(16000, 200.0, 0.5);
  samples.insert(samples.end(), higher.begin(), higher.end());
  samples.resize(samples.size() + 4000, 0);
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("take.wav"), samples, layout);
  write_text(dir.file("vocset.cfg"), condition_text(80, 500, 10, 40));
  const TextGrid grid = parse_textgrid(
      "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n1.25\n<exists>\n2\n"
      "\"IntervalTier\"\n\"words\"\n0\n1.25\n3\n0\n0.5\n\"low\"\n0.5\n1\n\"high\"\n1\n1.25\n\"\"\n"
      "\"IntervalTier\"\n\"all\"\n0\n1.25\n1\n0\n1.25\n\"take\"\n",
      "take.TextGrid");
  std::vector<TextGridTier> tiers;
  for (const TextGridTier* tier : select_interval_tiers(grid, "take.TextGrid")) {
    tiers.push_back(*tier);
  }
  IntervalStatistics statistics(std::move(tiers));
  RecordingFigures summary;

  RunOptions options;
  options.data_file_name = dir.file("take.wav");
  options.condition_file_name = dir.file("vocset.cfg");
  options.screen.mode = ScreenMode::offscreen;
  options.jobs = 1;
  options.observers = {&statistics, &summary};
  run_recording(options);

  std::string text;
  statistics.append_lines(text);
  std::vector<std::string> lines;
  std::stringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << text;  // the unlabelled silence left out

  const auto low = fields_of(lines[0]);
  const auto high = fields_of(lines[1]);
  ASSERT_EQ(low.size(), 14u);
  EXPECT_EQ(low[2], "low");
  EXPECT_EQ(high[2], "high");
  // Frame n's window is centred on n x 10 ms: frames 1 to 49 in the first
  // half second, 50 to 99 in the next.
  EXPECT_EQ(low[5], "49");
  EXPECT_EQ(high[5], "50");
  EXPECT_NEAR(std::stod(low[7]), 120.0, 2.0);
  EXPECT_NEAR(std::stod(high[7]), 200.0, 3.0);
  // A steady voice: no slope to speak of.
  EXPECT_NEAR(std::stod(low[13]), 0.0, 2.0);

  // The tier over the whole recording has the summary's figures.
  std::string fields;
  summary.append_fields(fields);
  const auto whole = fields_of(lines[2]);
  const auto summary_fields = fields_of(fields);  // "", duration, rate, frames, analysed, voiced, ...
  EXPECT_EQ(whole[5], summary_fields[3]);
  EXPECT_EQ(whole[6], summary_fields[5]);
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(whole[7 + k], summary_fields[6 + k]) << k;
}

// --intervals and --plot draw on one reading of the TextGrid: one that can
// be read only once (a pipe, as `--textgrid <(...)` gives it) serves both.
TEST(IntervalRun, TheIntervalsAndTheFigureShareOneReadingOfTheTextGrid) {
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("take.wav"), pulse_train(16000, 150.0, 1.0), layout);
  write_text(dir.file("vocset.cfg"), condition_text(80, 500, 10, 40));
  const std::string text =
      "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n1\n<exists>\n1\n"
      "\"IntervalTier\"\n\"words\"\n0\n1\n2\n0\n0.5\n\"one\"\n0.5\n1\n\"two\"\n";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::write(pipe_ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(pipe_ends[1]);

  RunOptions options;
  options.data_file_name = dir.file("take.wav");
  options.condition_file_name = dir.file("vocset.cfg");
  options.screen.mode = ScreenMode::offscreen;
  options.jobs = 1;
  options.intervals.textgrid_file = "/dev/fd/" + std::to_string(pipe_ends[0]);
  set_output_file(options, "--intervals", dir.file("take.intervals.csv"));
  set_output_file(options, "--plot", dir.file("take.png"));
  EXPECT_NO_THROW(run_recording(options));
  ::close(pipe_ends[0]);
  const std::string intervals = read_file(dir.file("take.intervals.csv"));
  EXPECT_NE(intervals.find("\nwords,1,one,"), std::string::npos) << intervals;
  EXPECT_NE(intervals.find("\nwords,2,two,"), std::string::npos) << intervals;
  EXPECT_GT(read_file(dir.file("take.png")).size(), 1000u);
}

}  // namespace
// --intervals with several --tier: the interval tiers' rows in the order
// named, the point tier passed over with a note on standard error, and the
// figure of the same run drawing both.
TEST(IntervalRun, SeveralTiersGiveTheirRowsAndAPointTierIsPassedOver) {
  TempDir dir;
  write_text(dir.file("wide.cfg"), condition_text(80, 400, 10, 30));
  const std::string corpus = source_dir() + "/tests/figures/";
  const ToolResult tool = run_tool({"--offscreen", corpus + "male.wav", "wide.cfg", "--textgrid",
                                    corpus + "male.TextGrid", "--tier", "tones", "--tier", "words",
                                    "--intervals", "iv.csv", "--plot", "fig.svg"},
                                   dir.path().string());
  ASSERT_EQ(tool.status, 0) << tool.out << tool.err;
  EXPECT_NE(tool.err.find("passes over " + corpus + "male.TextGrid's point tier \"tones\""),
            std::string::npos)
      << tool.err;
  std::stringstream lines(read_file(dir.file("iv.csv")));
  std::string line;
  std::getline(lines, line);  // the heading
  std::vector<std::string> labels;
  while (std::getline(lines, line)) {
    const auto fields = fields_of(line);
    ASSERT_GE(fields.size(), 3u);
    EXPECT_EQ(fields[0], "words");
    labels.push_back(fields[2]);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"we", "were", "away", "a", "year", "ago"}));
  const std::string svg = read_file(dir.file("fig.svg"));
  EXPECT_NE(svg.find("<svg"), std::string::npos);
}

}  // namespace vocalyse::testing
