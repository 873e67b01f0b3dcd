// Whole runs of the built tool: the frames of a page are estimated on several
// threads, and what the run writes and draws is the same for every number of
// threads, also when it ends on an estimator fault. A recording whose
// recursion needs the fallback runs to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/pitch_estimator.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

using Samples = std::vector<int16_t>;

void append(Samples& to, const Samples& from) { to.insert(to.end(), from.begin(), from.end()); }

// Voiced segments at several pitches, pauses of silence and of noise.
Samples speech_like(int sample_rate, double seconds_of_silence_first) {
  Samples out(static_cast<size_t>(seconds_of_silence_first * sample_rate), 0);
  std::mt19937 rng(static_cast<unsigned>(sample_rate));
  std::uniform_int_distribution<int> noise(-800, 800);
  const double pitches[] = {110.0, 180.0, 240.0, 130.0, 300.0, 95.0};
  for (double pitch : pitches) {
    append(out, pulse_train(sample_rate, pitch, 0.6, 9000.0, pitch < 150 ? 600.0 : 900.0));
    Samples pause(static_cast<size_t>(sample_rate / 5));
    for (auto& v : pause) v = static_cast<int16_t>(noise(rng));
    append(out, pause);
    append(out, Samples(static_cast<size_t>(sample_rate / 10), 0));
  }
  return out;
}

struct RunCase {
  const char* name;
  int sample_rate;
  std::string conditions;
  double silence_first_s;
  std::string expected_out;  // the console text of the run
  int expected_status;
};

struct RunOutput {
  ToolResult tool;
  std::string result_file;
  std::string draw_log;
};

// Runs the tool in a folder of its own, on copies of the same recording and
// conditions under the same relative names (the result header names them).
RunOutput run_with_jobs(const TempDir& dir, int jobs) {
  std::filesystem::path folder = dir.path() / ("jobs" + std::to_string(jobs));
  std::filesystem::create_directories(folder);
  for (const char* name : {"voice.wav", "voice.cfg"}) {
    std::filesystem::copy_file(dir.path() / name, folder / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  RunOutput output;
  output.tool = run_tool({"--offscreen", "--jobs", std::to_string(jobs), "--draw-log", "draw.log",
                          "voice.wav", "voice.cfg", "result.txt"},
                         folder.string());
  output.result_file = read_file((folder / "result.txt").string());
  output.draw_log = read_file((folder / "draw.log").string());
  return output;
}

size_t count_lines(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class ParallelRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(ParallelRun, WritesAndDrawsTheSameForOneAndFourThreads) {
  const RunCase& c = GetParam();
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = c.sample_rate;
  write_wav(dir.file("voice.wav"), speech_like(c.sample_rate, c.silence_first_s), layout);
  write_text(dir.file("voice.cfg"), c.conditions);

  RunOutput one = run_with_jobs(dir, 1);
  RunOutput four = run_with_jobs(dir, 4);
  EXPECT_EQ(one.tool.out, c.expected_out);
  EXPECT_EQ(one.tool.status, c.expected_status);
  EXPECT_EQ(four.tool.out, one.tool.out);
  EXPECT_EQ(four.tool.status, one.tool.status);
  ASSERT_FALSE(one.result_file.empty());
  ASSERT_FALSE(one.draw_log.empty());
  EXPECT_TRUE(one.result_file == four.result_file) << "the result files differ";
  EXPECT_TRUE(one.draw_log == four.draw_log) << "the draw logs differ";
  // More than one page was drawn, so that the threads shared out several batches.
  EXPECT_GE(count_lines(one.draw_log, "getch"), c.expected_status == 0 ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, ParallelRun,
    ::testing::Values(
        RunCase{"At22050Hz", 22050, condition_text(80, 400, 10, 30, 2), 0.2, "", 0},
        RunCase{"At44100HzOrder14", 44100, condition_text(80, 500, 10, 30, 4, 0.8, 0, 14), 0.0, "", 0},
        RunCase{"At8000HzShortLags", 8000, condition_text(80, 500, 10, 30, 2, 0.8, 100, 14), 0.0, "", 0},
        // lag_max 125 is beyond the window of 100 samples: the first loud
        // frame, on the second page, ends the run.
        RunCase{"EndsOnAnEstimatorFault", 10000, condition_text(80, 500, 10, 10, 2), 4.0,
                "** Error!  ww[i] <= 0.0 **", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --track: every output, the pages' draw log included, is the same bytes for
// every number of threads, also when pages are shorter than the look-ahead
// and several are held ahead.
struct TrackedOutput {
  ToolResult tool;
  std::string files;  // the result file, CSV, PitchTier, figure and draw log
};

TrackedOutput run_tracked(const TempDir& dir, int jobs) {
  std::filesystem::path folder = dir.path() / ("tracked" + std::to_string(jobs));
  std::filesystem::create_directories(folder);
  for (const char* name : {"voice.wav", "voice.cfg"}) {
    std::filesystem::copy_file(dir.path() / name, folder / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  TrackedOutput output;
  output.tool = run_tool({"--offscreen", "--track", "--jobs", std::to_string(jobs), "--draw-log",
                          "draw.log", "--csv", "o.csv", "--pitchtier", "o.PitchTier", "--plot",
                          "f.svg", "voice.wav", "voice.cfg", "result.txt"},
                         folder.string());
  for (const char* name : {"result.txt", "o.csv", "o.PitchTier", "f.svg", "draw.log"}) {
    output.files += std::string(name) + ":\n" + read_file((folder / name).string());
  }
  return output;
}

// The frame numbers of a CSV's rows, in order.
std::vector<int> csv_frames(const std::string& csv) {
  std::vector<int> frames;
  for (size_t at = csv.find('\n'); at != std::string::npos && at + 1 < csv.size(); at = csv.find('\n', at + 1)) {
    frames.push_back(std::atoi(csv.c_str() + at + 1));
  }
  return frames;
}

TEST_P(ParallelRun, TrackedRunsWriteTheSameBytesForEveryThreadCount) {
  const RunCase& c = GetParam();
  for (bool short_pages : {false, true}) {
    std::string conditions = c.conditions;
    if (short_pages) {
      // 60 frames of 5 ms a page: the look-ahead of 100 frames spans two.
      for (auto [line, value] : {std::pair{"Pixels = ", "10"}, std::pair{"Frame Length = ", "5"}}) {
        const size_t at = conditions.find(line);
        ASSERT_NE(at, std::string::npos);
        const size_t first = at + std::string(line).size();
        conditions.replace(first, conditions.find('\n', first) - first, value);
      }
    }
    TempDir dir;
    WavLayout layout;
    layout.sample_rate = c.sample_rate;
    write_wav(dir.file("voice.wav"), speech_like(c.sample_rate, c.silence_first_s), layout);
    write_text(dir.file("voice.cfg"), conditions);
    const TrackedOutput one = run_tracked(dir, 1);
    EXPECT_EQ(one.tool.out, c.expected_out);
    EXPECT_EQ(one.tool.status, c.expected_status);
    if (c.expected_status == 0) {
      EXPECT_NE(one.files.find("frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1,"
                               "voicing_probability\n"),
                std::string::npos);
      EXPECT_NE(one.files.find("Vocalyse analysis result, tracked pitch \r\n"), std::string::npos);
    }
    for (int jobs : {3, 8}) {
      const TrackedOutput other = run_tracked(dir, jobs);
      EXPECT_EQ(other.tool.out, one.tool.out) << jobs << " jobs, short pages " << short_pages;
      EXPECT_EQ(other.tool.status, one.tool.status);
      EXPECT_TRUE(other.files == one.files) << jobs << " jobs, short pages " << short_pages << ": the outputs differ";
    }
    // Every frame has its row, in order: the pages read ahead for the
    // tracker's decisions never take the batch of a page still to be shown.
    const std::vector<int> frames = csv_frames(read_file((dir.path() / "tracked1" / "o.csv").string()));
    ASSERT_FALSE(frames.empty());
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i], static_cast<int>(i) + 1) << "short pages " << short_pages;
    }
    if (c.expected_status == 0) {
      EXPECT_GT(frames.size(), 500u);
    }
  }
}

TEST(ParallelRun, TheFaultingFramesRowIsNotWritten) {
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 10000;
  Samples samples(30000, 0);  // 300 silent frames of 100 samples: page 1
  append(samples, Samples(1000, 0));
  append(samples, pulse_train(10000, 150.0, 1.0));
  write_wav(dir.file("voice.wav"), samples, layout);
  write_text(dir.file("voice.cfg"), condition_text(80, 500, 10, 10, 2));
  RunOutput four = run_with_jobs(dir, 4);
  EXPECT_EQ(four.tool.out, "** Error!  ww[i] <= 0.0 **");
  EXPECT_EQ(four.tool.status, 1);
  // Rows 1 .. 310 are silent; row 311 is the first loud frame and faults.
  EXPECT_NE(four.result_file.find("\n 310 "), std::string::npos);
  EXPECT_EQ(four.result_file.find("\n 311 "), std::string::npos);
}

// A clean tone makes the single-precision recursion end with vvv <= 0 on
// some frames; the run analyses them at the last positive order and goes on.
TEST(FallbackRun, APureToneRunsToItsEnd) {
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 22050;
  Samples tone(22050 * 2);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(1000.0 * std::sin(2.0 * M_PI * 100.0 * static_cast<double>(i) / 22050.0)));
  }
  // The windows the run analyses end on frame boundaries: some need the fallback.
  PitchEstimator estimator(EstimatorSizes{.sample_rate = 22050,
                                          .min_pitch = 80,
                                          .max_pitch = 500,
                                          .window_length = 662,
                                          .lpc_order = 10});
  PitchDiagnostics inside;
  int fallbacks = 0;
  for (size_t end = 662; end <= tone.size(); end += 221) {
    estimator.estimate_pitch(std::span<const int16_t>(tone.data() + end - 662, 662), inside);
    fallbacks += inside.analysed_order < 10;
  }
  ASSERT_GT(fallbacks, 0);
  write_wav(dir.file("voice.wav"), tone, layout);
  write_text(dir.file("voice.cfg"), condition_text(80, 500, 10, 30, 2));
  RunOutput one = run_with_jobs(dir, 1);
  EXPECT_EQ(one.tool.out, "");
  EXPECT_EQ(one.tool.status, 0);
  // 44100 samples in frames of 221: every frame has its row.
  EXPECT_NE(one.result_file.find("\n 199 "), std::string::npos);
}

}  // namespace
}  // namespace vocalyse::testing
