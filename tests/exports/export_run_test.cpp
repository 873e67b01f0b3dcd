// --csv and --pitchtier on whole runs of the tool: a synthetic recording of
// silence, a pulse train and silence again, over several pages.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "export_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

constexpr int sample_rate = 22050;
constexpr double tone_pitch_hz = 200.0;
constexpr double silence_s = 0.25;
constexpr double tone_s = 1.0;
constexpr int min_pitch = 80;
constexpr int amplitude_threshold = 50;

std::vector<int16_t> silence_tone_silence() {
  auto silence = std::vector<int16_t>(static_cast<size_t>(silence_s * sample_rate), 0);
  std::vector<int16_t> samples = silence;
  std::vector<int16_t> tone = pulse_train(sample_rate, tone_pitch_hz, tone_s);
  samples.insert(samples.end(), tone.begin(), tone.end());
  samples.insert(samples.end(), silence.begin(), silence.end());
  samples.resize(samples.size() + 71, 0);  // an incomplete last frame
  return samples;
}

struct RunFiles {
  ToolResult tool;
  std::string csv;
  std::string pitchtier;
  std::string result;
};

class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    samples_ = silence_tone_silence();
    WavLayout layout;
    layout.sample_rate = sample_rate;
    write_wav(dir_.file("speech.wav"), samples_, layout);
    // 10 pixels per frame: 60 frames to a page, three pages.
    write_text(dir_.file("speech.cfg"),
               condition_text(min_pitch, 500, 10.0, 30.0, 10, 0.8, amplitude_threshold));
  }

  RunFiles run(std::vector<std::string> options, const std::string& result_name = "speech.txt") {
    std::vector<std::string> arguments = {"--offscreen", "--csv", "speech.csv", "--pitchtier",
                                          "speech.PitchTier"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {"speech.wav", "speech.cfg", result_name});
    RunFiles files;
    files.tool = run_tool(arguments, dir_.path().string());
    files.csv = read_file(dir_.file("speech.csv"));
    files.pitchtier = read_file(dir_.file("speech.PitchTier"));
    // A result file outside the folder is a device: it is not read back.
    if (result_name.find('/') == std::string::npos) files.result = read_file(dir_.file(result_name));
    return files;
  }

  TempDir dir_;
  std::vector<int16_t> samples_;
};

constexpr const char* heading = "frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1";

// The CSV's estimate as the result file writes it.
std::string as_result_column(const std::string& csv_value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(std::strtof(csv_value.c_str(), nullptr)));
  return text;
}

TEST_F(ExportRun, CsvHoldsTheResultFileRowsWithTheirTimes) {
  RunFiles files = run({});
  ASSERT_EQ(files.tool.status, 0) << files.tool.out;
  ResultText result = parse_result_file(files.result);
  ASSERT_EQ(result.error, "");
  CsvText csv = parse_csv(files.csv);
  ASSERT_EQ(csv.error, "");
  EXPECT_EQ(csv.heading, heading);
  ASSERT_EQ(csv.rows.size(), result.rows.size());
  ASSERT_GT(csv.rows.size(), 120u) << "the run should span three pages";

  ASSERT_EQ(result.frame_length, 221);
  ASSERT_EQ(result.window_length, 662);
  ASSERT_EQ(csv.rows.size(), 149u);
  // The time of a row is the centre of its window of 662 samples, one lead
  // frame of 221 before it: (221 (frame + 1) - 331) / 22050 s, written to the
  // microsecond. The first rows, the edges of the pages (60 frames each) and
  // the last row, as the CSV must write them:
  const std::map<int, std::string> times = {
      {1, "0.005034"},   {2, "0.015057"},   {3, "0.025079"},   {30, "0.295692"},
      {59, "0.586349"},  {60, "0.596372"},  {61, "0.606395"},  {62, "0.616417"},
      {100, "0.997279"}, {120, "1.197732"}, {121, "1.207755"}, {149, "1.488390"}};
  double previous_time = 0.0;
  for (size_t i = 0; i < csv.rows.size(); ++i) {
    const std::vector<std::string>& fields = csv.rows[i];
    const ResultRow& row = result.rows[i];
    SCOPED_TRACE("frame " + std::to_string(row.frame));
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[0], std::to_string(row.frame));
    if (auto time = times.find(row.frame); time != times.end()) {
      EXPECT_EQ(fields[1], time->second);
    }
    // Between the rows of the table: frames 221 samples apart, 10.0227 ms,
    // which six decimals round to one of two steps.
    ASSERT_EQ(fields[1].size(), 8u) << fields[1];
    const double time_s = std::strtod(fields[1].c_str(), nullptr);
    if (i > 0) {
      const long step_us = std::lround((time_s - previous_time) * 1e6);
      EXPECT_TRUE(step_us == 10022 || step_us == 10023) << fields[1] << " after " << previous_time;
    }
    previous_time = time_s;
    EXPECT_EQ(fields[2], std::to_string(row.amplitude));
    const bool was_analysed = row.amplitude > amplitude_threshold;
    EXPECT_EQ(fields[3], was_analysed ? "1" : "0");
    if (!was_analysed) {
      EXPECT_EQ(row.pitch, 0);
      for (size_t f = 4; f < 8; ++f) EXPECT_EQ(fields[f], "") << "field " << f;
      continue;
    }
    ASSERT_TRUE(fields[4] == "0" || fields[4] == "1") << fields[4];
    if (fields[4] == "1") {
      EXPECT_EQ(fields[5], std::to_string(row.pitch));
    } else {
      EXPECT_EQ(fields[5], "");
      EXPECT_EQ(row.pitch, min_pitch);
    }
    EXPECT_EQ(as_result_column(fields[6]), row.c_max);
    EXPECT_EQ(as_result_column(fields[7]), row.k1);
  }
}

TEST_F(ExportRun, PitchTierHoldsTheVoicedFramesOfTheCsv) {
  RunFiles files = run({});
  ASSERT_EQ(files.tool.status, 0) << files.tool.out;
  CsvText csv = parse_csv(files.csv);
  ASSERT_EQ(csv.error, "");
  PitchTierText tier = parse_pitchtier(files.pitchtier);
  ASSERT_EQ(tier.error, "");
  EXPECT_EQ(tier.xmin, 0.0);
  EXPECT_EQ(tier.xmax, static_cast<double>(samples_.size()) / sample_rate);

  size_t next = 0;
  for (const std::vector<std::string>& fields : csv.rows) {
    if (fields[4] != "1") continue;
    ASSERT_LT(next, tier.points.size()) << "frame " << fields[0] << " is missing";
    EXPECT_NEAR(tier.points[next].time_s, std::strtod(fields[1].c_str(), nullptr), 5.1e-7);
    EXPECT_EQ(tier.points[next].value_hz, std::strtod(fields[5].c_str(), nullptr));
    ++next;
  }
  EXPECT_EQ(next, tier.points.size());
  for (size_t i = 1; i < tier.points.size(); ++i) {
    EXPECT_LT(tier.points[i - 1].time_s, tier.points[i].time_s);
  }
  if (!tier.points.empty()) {
    EXPECT_LE(tier.points.back().time_s, tier.xmax);
  }

  if (!praat_installed()) {
    std::printf("[ SKIPPED  ] praat is not installed: the tier was not opened in Praat\n");
    return;
  }
  EXPECT_EQ(praat_point_count(dir_.file("speech.PitchTier"), dir_.path().string()),
            std::to_string(tier.points.size()));
}

TEST_F(ExportRun, PulseTrainIsVoicedNearItsPitch) {
  RunFiles files = run({});
  ASSERT_EQ(files.tool.status, 0) << files.tool.out;
  CsvText csv = parse_csv(files.csv);
  ASSERT_EQ(csv.error, "");
  int inside = 0;
  int voiced = 0;
  for (const std::vector<std::string>& fields : csv.rows) {
    double time_s = std::strtod(fields[1].c_str(), nullptr);
    // Frames whose window of 30 ms lies wholly inside the tone.
    bool in_tone = time_s > silence_s + 0.02 && time_s < silence_s + tone_s - 0.02;
    if (!in_tone) {
      // Only frames that reach into the tone are loud enough to be analysed.
      if (fields[3] == "1") {
        EXPECT_TRUE(time_s > silence_s - 0.02 && time_s < silence_s + tone_s + 0.02) << time_s;
      }
      continue;
    }
    ++inside;
    EXPECT_EQ(fields[3], "1") << "frame " << fields[0] << " of the tone was not analysed";
    if (fields[4] != "1") continue;
    ++voiced;
    EXPECT_NEAR(std::strtod(fields[5].c_str(), nullptr), tone_pitch_hz, 10.0) << "frame " << fields[0];
  }
  ASSERT_GT(inside, 80);
  EXPECT_GE(voiced, inside * 9 / 10);
}

TEST_F(ExportRun, ExportsAreTheSameInEveryScreenModeAndThreadCount) {
  RunFiles plain = run({"--jobs", "1"});
  ASSERT_EQ(plain.tool.status, 0) << plain.tool.out;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--pc98", "--jobs", "3"},
        std::vector<std::string>{"--pages", "pages", "--draw-log", "draw.log"}}) {
    RunFiles other = run(options);
    SCOPED_TRACE(options[0]);
    ASSERT_EQ(other.tool.status, 0) << other.tool.out;
    EXPECT_EQ(other.csv, plain.csv);
    EXPECT_EQ(other.pitchtier, plain.pitchtier);
  }
}

// The result file fills a full device at the end of the first page: the run
// ends there, and both exports hold whole lines of the frames before.
TEST_F(ExportRun, AFaultLeavesWholeLinesInBoth) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  RunFiles complete = run({});
  ASSERT_EQ(complete.tool.status, 0) << complete.tool.out;
  RunFiles failed = run({}, "/dev/full");
  EXPECT_EQ(failed.tool.out, "** Error to write /dev/full **");
  EXPECT_EQ(failed.tool.status, 1);

  CsvText csv = parse_csv(failed.csv);
  ASSERT_EQ(csv.error, "");
  EXPECT_EQ(csv.heading, heading);
  CsvText all = parse_csv(complete.csv);
  ASSERT_LT(csv.rows.size(), all.rows.size());
  EXPECT_EQ(complete.csv.substr(0, failed.csv.size()), failed.csv) << "not a prefix of the full table";

  PitchTierText tier = parse_pitchtier(failed.pitchtier);
  ASSERT_EQ(tier.error, "");
  size_t voiced = 0;
  for (const auto& fields : csv.rows) voiced += fields[4] == "1" ? 1 : 0;
  EXPECT_EQ(tier.points.size(), voiced);
}

// At 10000 Hz a window of 100 samples is shorter than the longest pitch lag
// of 80 Hz: the estimator refuses the first loud frame, here the first frame
// of the tone after a second of silence, on the second page. The exports hold
// the rows before it, like the result file, and no row of it.
TEST(ExportFault, AnEstimatorFaultLeavesTheRowsBeforeTheFrame) {
  TempDir dir;
  constexpr int rate = 10000;
  std::vector<int16_t> samples(rate, 0);
  std::vector<int16_t> tone = pulse_train(rate, tone_pitch_hz, 0.5);
  samples.insert(samples.end(), tone.begin(), tone.end());
  WavLayout layout;
  layout.sample_rate = rate;
  write_wav(dir.file("tone.wav"), samples, layout);
  write_text(dir.file("tone.cfg"), condition_text(80, 400, 10.0, 10.0, 10));
  ToolResult tool = run_tool({"--offscreen", "--csv", "tone.csv", "--pitchtier", "tone.PitchTier",
                              "tone.wav", "tone.cfg", "tone.txt"},
                             dir.path().string());
  EXPECT_EQ(tool.out, "** Error!  ww[i] <= 0.0 **");
  EXPECT_EQ(tool.status, 1);

  ResultText result = parse_result_file(read_file(dir.file("tone.txt")));
  ASSERT_EQ(result.error, "");
  CsvText csv = parse_csv(read_file(dir.file("tone.csv")));
  ASSERT_EQ(csv.error, "");
  ASSERT_EQ(csv.rows.size(), 100u);
  ASSERT_EQ(result.rows.size(), csv.rows.size());
  EXPECT_EQ(csv.rows.back()[0], "100");
  PitchTierText tier = parse_pitchtier(read_file(dir.file("tone.PitchTier")));
  ASSERT_EQ(tier.error, "");
  EXPECT_EQ(tier.points.size(), 0u);
  EXPECT_EQ(tier.xmax, 1.5);
}

}  // namespace
}  // namespace vocalyse::testing
