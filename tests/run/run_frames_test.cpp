// The frame and page loops at the executable level: which frame ends the
// run, how many pages are shown (key waits in the draw log) and which rows
// the result file gets; the result file byte for byte; long recordings.
// Runs stopped in the middle are in run_safety_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Everything after this line of a result file is rows.
constexpr const char* column_heading = "\r\nFrame  Ampl Pitch  C_MAX      k1\r\n";

struct Row {
  int frame = 0;
  int amplitude = 0;
  int pitch = 0;
};

std::vector<Row> rows_of(const std::string& result) {
  std::vector<Row> rows;
  size_t at = result.find(column_heading);
  if (at == std::string::npos) return rows;
  std::istringstream lines(result.substr(at + std::string(column_heading).size()));
  std::string line;
  while (std::getline(lines, line)) {
    Row row;
    if (std::sscanf(line.c_str(), "%d %d %d", &row.frame, &row.amplitude, &row.pitch) == 3) {
      rows.push_back(row);
    }
  }
  return rows;
}

int count_lines(const std::string& text, const std::string& line) {
  int count = 0;
  std::istringstream lines(text);
  std::string each;
  while (std::getline(lines, each)) count += each == line;
  return count;
}

// n frames of 221 samples, all of the value `level`, then `partial` samples.
std::vector<int16_t> level_frames(int frames, int partial, int16_t level = 1000, int frame_length = 221) {
  return std::vector<int16_t>(static_cast<size_t>(frames * frame_length + partial), level);
}

struct LoopCase {
  const char* name;
  int frames;         // frames of 221 samples of 1000 (made when the case runs)
  int partial;        // samples of 1000 after them
  int64_t data_size;  // -1: the real size
  double window_ms;   // at 22050 Hz with frames of 10 ms (221 samples)
  int pixels_per_frame;
  int rows;
  int key_waits;
  int last_amplitude;  // -1: no rows
};

class FrameLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(FrameLoop, EndsOnTheRightFrameAndPage) {
  TempDir dir;
  WavLayout layout;
  layout.data_size = GetParam().data_size;
  write_wav(dir.file("rec.wav"), level_frames(GetParam().frames, GetParam().partial), layout);
  // An amplitude threshold above every frame keeps the rows free of estimates.
  write_text(dir.file("c.cfg"),
             condition_text(80, 400, 10, GetParam().window_ms, GetParam().pixels_per_frame, 0.8, 32767));
  ToolResult result = run_tool({"--offscreen", "--draw-log", "draw.log", "rec.wav", "c.cfg", "out.txt"},
                               dir.path().string());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");

  std::vector<Row> rows = rows_of(read_file(dir.file("out.txt")));
  ASSERT_EQ(static_cast<int>(rows.size()), GetParam().rows);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].frame, static_cast<int>(i) + 1) << "frames are numbered over the whole run";
    EXPECT_EQ(rows[i].pitch, 0);
  }
  if (!rows.empty()) {
    EXPECT_EQ(rows.back().amplitude, GetParam().last_amplitude);
  }

  std::string log = read_file(dir.file("draw.log"));
  EXPECT_EQ(count_lines(log, "getch"), GetParam().key_waits);
  EXPECT_EQ(log.rfind("initgraph ", 0), 0u) << "the screen is started";
  EXPECT_EQ(count_lines(log, "closegraph"), 1);
  if (GetParam().key_waits == 0) {
    EXPECT_EQ(log, "initgraph 9\nclosegraph\n") << "started and closed again at once";
  }
}

// Frames of 10 ms are 221 samples at 22050 Hz. Windows: 30 ms = 662 samples
// (lead_frames 1), 40.0907 ms = 884 (lead_frames 2), 20 ms = 441 (lead_frames 0).
INSTANTIATE_TEST_SUITE_P(
    Recordings, FrameLoop,
    ::testing::Values(
        LoopCase{"DataSize0DrawsNoPage", 10, 0, 0, 30, 2, 0, 0, -1},
        LoopCase{"DataSize1DrawsNoPage", 10, 0, 1, 30, 2, 0, 0, -1},
        // 71 of 221 samples of 1000: rounded RMS 567.
        LoopCase{"IncompleteLastFrameIsReadOnTheLastRow", 299, 71, -1, 30, 2, 299, 1, 567},
        LoopCase{"IncompleteFrameEndsTheRunBeforeTheSecondPage", 300, 71, -1, 40.0907, 2,
                 299, 1, 567},
        LoopCase{"DataEndingOnAFrameBoundaryGivesAZeroRow", 300, 0, -1, 30, 2, 300, 1, 0},
        LoopCase{"WithoutLeadFramesTheFullPageEndsTheRun", 300, 0, -1, 20, 2, 300, 1, 1000},
        LoopCase{"PagesRunOutBeforeTheData", 1000, 0, 100 * 442, 30, 2, 300, 1, 1000},
        LoopCase{"DataShorterThanItsSize", 400, 0, 2000 * 442, 30, 2, 400, 2, 0},
        LoopCase{"DataEndsInTheSecondOfThreeLeadFrames", 1, 100, -1, 40.0907, 2, 1, 1, 0},
        LoopCase{"ManyPagesOfSixtyFrames", 1000, 10, -1, 30, 10, 1000, 17, 213}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultFile, ShortRunByteForByte) {
  TempDir dir;
  std::vector<int16_t> samples;
  samples.insert(samples.end(), 80, 100);
  samples.insert(samples.end(), 80, -300);
  for (int i = 0; i < 80; ++i) samples.push_back(i % 2 == 0 ? 1000 : -1000);
  samples.insert(samples.end(), 40, 2000);  // half a frame: rounded RMS 1414
  WavLayout layout;
  layout.sample_rate = 8000;
  write_wav(dir.file("rec.wav"), samples, layout);
  write_text(dir.file("c.cfg"), condition_text(100, 300, 10, 20, 5, 0.5, 30000, 12));
  ToolResult result = run_tool({"--offscreen", "rec.wav", "c.cfg", "out.txt"}, dir.path().string());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(read_file(dir.file("out.txt")),
            "Vocalyse analysis result \r\n"
            "\r\n"
            "File: rec.wav \r\n"
            "Result File: out.txt \r\n"
            "Analysis condition: \r\n"
            "    Sample Freq =  8000 Hz \r\n"
            "    Min. Pitch  = 100 Hz \r\n"
            "    Max. Pitch  = 300 Hz \r\n"
            "    Frame Length=  80 (10.0 ms) \r\n"
            "    WindowLength= 160 (20.0 ms) \r\n"
            "    Voiced Thres=  0.50 \r\n"
            "    Ampl. Thres = 30000 \r\n"
            "    LPC Order   = 12 \r\n"
            "\r\n"
            "Frame  Ampl Pitch  C_MAX      k1\r\n"
            "   1    300    0   0.000   0.000 \r\n"
            "   2   1000    0   0.000   0.000 \r\n"
            "   3   1414    0   0.000   0.000 \r\n");
}

TEST(ResultFile, EmptyRecordingLeavesTheHeaderAlone) {
  TempDir dir;
  write_wav(dir.file("rec.wav"), {});
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  ToolResult result = run_tool({"--offscreen", "rec.wav", "c.cfg", "out.txt"}, dir.path().string());
  ASSERT_EQ(result.status, 0) << result.out;
  std::string text = read_file(dir.file("out.txt"));
  EXPECT_EQ(text.size(), text.find(column_heading) + std::string(column_heading).size());
  EXPECT_NE(text.find("    Frame Length= 221 (10.0 ms) \r\n    WindowLength= 662 (30.0 ms) \r\n"),
            std::string::npos);
}

TEST(ResultFile, FullScaleFrameHasAmplitude32768) {
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 8000;
  // Full scale with a noise-like sign pattern: every pair of samples holds
  // one -32768 and one 32767, so every frame's rounded RMS is 32768.
  std::vector<int16_t> samples;
  uint32_t state = 12345;
  for (int pair = 0; pair < 120; ++pair) {
    state = state * 1103515245u + 12345u;
    bool negative_first = (state >> 16) & 1u;
    samples.push_back(negative_first ? int16_t{-32768} : int16_t{32767});
    samples.push_back(negative_first ? int16_t{32767} : int16_t{-32768});
  }
  write_wav(dir.file("rec.wav"), samples, layout);
  write_text(dir.file("c.cfg"), condition_text(100, 300, 10, 30, 2, 0.8, 32767));
  ToolResult result = run_tool({"--offscreen", "rec.wav", "c.cfg", "out.txt"}, dir.path().string());
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<Row> rows = rows_of(read_file(dir.file("out.txt")));
  // lead_frames 1: frames 1 and 2, then 3, then nothing.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].amplitude, 32768);
  EXPECT_EQ(rows[1].amplitude, 32768);
  EXPECT_EQ(rows[2].amplitude, 0);
  EXPECT_NE(read_file(dir.file("out.txt")).find("\r\n   1  32768  "), std::string::npos);
}

TEST(ResultFile, FrameAtTheThresholdIsNotAnalysed) {
  TempDir dir;
  std::vector<int16_t> samples = pulse_train(22050, 180.0, 0.5, 6000.0);
  // A slow rise, so that the frames have many different amplitudes.
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(samples[i] * static_cast<double>(i + 1) / samples.size());
  }
  write_wav(dir.file("rec.wav"), samples);
  auto run_with = [&](int threshold) {
    write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30, 2, 0.8, threshold));
    ToolResult result = run_tool({"--offscreen", "rec.wav", "c.cfg", "out.txt"}, dir.path().string());
    EXPECT_EQ(result.status, 0) << result.out;
    return rows_of(read_file(dir.file("out.txt")));
  };
  std::vector<Row> first = run_with(0);
  ASSERT_GT(first.size(), 20u);
  const int threshold = first[20].amplitude;
  ASSERT_GT(threshold, 0);
  bool met_equal = false;
  for (const Row& row : run_with(threshold)) {
    EXPECT_EQ(row.pitch != 0, row.amplitude > threshold) << "frame " << row.frame;
    met_equal |= row.amplitude == threshold;
  }
  EXPECT_TRUE(met_equal);
}

TEST(LongRecording, MoreThan32767FramesRunToTheirEnd) {
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 8000;
  // 33000 frames of 10 samples (1.25 ms), windows of 80 (lead_frames 4).
  write_wav(dir.file("long.wav"), std::vector<int16_t>(330000, 100), layout);
  write_text(dir.file("c.cfg"), condition_text(100, 300, 1.25, 10, 10, 0.8, 32767));
  ToolResult result = run_tool({"--offscreen", "--draw-log", "draw.log", "long.wav", "c.cfg", "out.txt"},
                               dir.path().string());
  ASSERT_EQ(result.status, 0) << result.out;
  std::vector<Row> rows = rows_of(read_file(dir.file("out.txt")));
  // The data ends on a frame boundary: row 33000 - 4 reads the last frame,
  // the next one finds nothing and ends the run on page 550 of 60 frames.
  ASSERT_EQ(rows.size(), 32997u);
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].frame, static_cast<int>(i) + 1);
  EXPECT_EQ(rows[32995].amplitude, 100);
  EXPECT_EQ(rows.back().amplitude, 0);
  EXPECT_EQ(count_lines(read_file(dir.file("draw.log")), "getch"), 550);
}

}  // namespace
}  // namespace vocalyse::testing
