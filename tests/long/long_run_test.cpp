// Long and large work: an hour-long recording runs to its last frame in
// memory that does not grow with its length, every sample rate from 8 kHz to
// 96 kHz runs where its conditions are valid, and a stopped run keeps whole
// rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "long_support.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {


struct Row {
  int frame = 0;
  int amplitude = 0;
  int pitch = 0;
  double c_max = 0.0;
  double k1 = 0.0;
};

struct ResultFile {
  bool header_complete = false;
  bool rows_whole = true;  // every row parses and ends with " \r\n"
  std::vector<Row> rows;
};

constexpr const char* column_heading = "\r\nFrame  Ampl Pitch  C_MAX      k1\r\n";

ResultFile parse_result_file(const std::string& text) {
  ResultFile result;
  size_t at = text.find(column_heading);
  if (at == std::string::npos) return result;
  result.header_complete = true;
  at += std::string(column_heading).size();
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos || end == at || text[end - 1] != ' ') {
      result.rows_whole = false;
      break;
    }
    std::string line = text.substr(at, end - at);
    Row row;
    int used = 0;
    if (std::sscanf(line.c_str(), "%d %d %d %lf %lf %n", &row.frame, &row.amplitude, &row.pitch,
                    &row.c_max, &row.k1, &used) != 5 ||
        static_cast<size_t>(used) != line.size()) {
      result.rows_whole = false;
      break;
    }
    result.rows.push_back(row);
    at = end + 2;
  }
  return result;
}

bool numbered_from_one(const std::vector<Row>& rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].frame != static_cast<int>(i) + 1) return false;
  }
  return true;
}

TEST(LongRecording, RunsToItsLastFrameWithMemoryThatDoesNotGrowWithItsLength) {
  TempDir dir;
  // 8000 Hz, frames of 80 samples, window of 240 (lead_frames 1): the data
  // ends on a frame boundary, so the last row is the all-zero frame after it
  // and there are exactly as many rows as whole frames.
  write_text(dir.file("long.cfg"), condition_text(80, 400, 10, 30));
  write_long_recording(dir.file("short.wav"), 8000, 60.0);
  write_long_recording(dir.file("long.wav"), 8000, 60.0 * VOCALYSE_LONG_MINUTES);

  MeasuredRun short_run = run_measured(VOCALYSE_EXE,
      {"--offscreen", "short.wav", "long.cfg", "short.txt"}, dir.path().string());
  MeasuredRun long_run = run_measured(VOCALYSE_EXE,
      {"--offscreen", "long.wav", "long.cfg", "long.txt"}, dir.path().string());
  ASSERT_EQ(short_run.status, 0) << short_run.out;
  ASSERT_EQ(long_run.status, 0) << long_run.out;
  EXPECT_EQ(long_run.out, "");

  ResultFile result = parse_result_file(read_file(dir.file("long.txt")));
  ASSERT_TRUE(result.header_complete);
  EXPECT_TRUE(result.rows_whole);
  const int frames = 60 * VOCALYSE_LONG_MINUTES * 100;
  ASSERT_EQ(result.rows.size(), static_cast<size_t>(frames));
  EXPECT_TRUE(numbered_from_one(result.rows));
  EXPECT_GT(result.rows.back().frame, 32767);
  EXPECT_EQ(result.rows.back().amplitude, 0);
  // The voiced stretches are analysed to the very end of the recording.
  long analysed_late = std::count_if(result.rows.end() - 1000, result.rows.end(),
                                     [](const Row& row) { return row.pitch > 0; });
  EXPECT_GT(analysed_late, 500);

  // Fixed buffers: the hour needs no more memory than the minute (a few MiB
  // of slack for the C library and the allocator).
  EXPECT_LT(long_run.peak_kib, short_run.peak_kib + 4096)
      << "1 min: " << short_run.peak_kib << " KiB, " << VOCALYSE_LONG_MINUTES
      << " min: " << long_run.peak_kib << " KiB";
  std::printf("peak memory: 1 min %ld KiB (%.2f s), %d min %ld KiB (%.2f s)\n",
              short_run.peak_kib, short_run.seconds, VOCALYSE_LONG_MINUTES, long_run.peak_kib,
              long_run.seconds);
}

TEST(LongRecording, StoppedBySigtermKeepsTheHeaderAndWholeRowsOnly) {
  TempDir dir;
  write_text(dir.file("long.cfg"), condition_text(80, 400, 10, 30));
  write_long_recording(dir.file("long.wav"), 8000, 60.0 * VOCALYSE_LONG_MINUTES);
  MeasuredRun run = run_measured(VOCALYSE_EXE,
      {"--offscreen", "--jobs", "1", "--csv", "long.csv", "long.wav", "long.cfg", "long.txt"},
      dir.path().string(),
      [&] {
        // Stopped in the middle of the pages, once some have been written.
        std::error_code error;
        auto size = std::filesystem::file_size(dir.file("long.txt"), error);
        return !error && size > 100000;
      },
      SIGTERM);
  ASSERT_EQ(run.status, 143) << "the run was not stopped in time: " << run.seconds << " s";

  ResultFile result = parse_result_file(read_file(dir.file("long.txt")));
  ASSERT_TRUE(result.header_complete);
  EXPECT_TRUE(result.rows_whole);
  EXPECT_TRUE(numbered_from_one(result.rows));
  EXPECT_GT(result.rows.size(), 1000u);
  EXPECT_LT(result.rows.size(), static_cast<size_t>(60 * VOCALYSE_LONG_MINUTES * 100));
  std::string csv = read_file(dir.file("long.csv"));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n');
  EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')),
            result.rows.size() + 1);
}

// One sample rate with conditions that are valid at it.
struct RateCase {
  int32_t sample_rate;
  double frame_ms;
  double window_ms;
  int min_pitch;
};

void PrintTo(const RateCase& c, std::ostream* out) {
  *out << c.sample_rate << " Hz, frame " << c.frame_ms << " ms, window " << c.window_ms
       << " ms, min. pitch " << c.min_pitch;
}

std::string rate_name(const ::testing::TestParamInfo<RateCase>& info) {
  return "At" + std::to_string(info.param.sample_rate) + "HzDownTo" +
         std::to_string(info.param.min_pitch) + "Hz";
}

class SampleRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SampleRate, RunsToTheEndAndFindsTheVoicePitch) {
  const RateCase& c = GetParam();
  TempDir dir;
  const double pitch_hz = 200.0;
  WavLayout layout;
  layout.sample_rate = c.sample_rate;
  write_wav(dir.file("voice.wav"), pulse_train(c.sample_rate, pitch_hz, 3.0), layout);
  write_text(dir.file("voice.cfg"), condition_text(c.min_pitch, 400, c.frame_ms, c.window_ms));
  ToolResult run = run_tool({"--offscreen", "voice.wav", "voice.cfg", "voice.txt"},
                            dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out;

  ResultFile result = parse_result_file(read_file(dir.file("voice.txt")));
  ASSERT_TRUE(result.rows_whole);
  const auto frame_length =
      static_cast<int>(std::trunc(c.sample_rate * c.frame_ms / 1000.0 + 0.5));
  const int whole_frames = 3 * c.sample_rate / frame_length;
  EXPECT_NEAR(static_cast<double>(result.rows.size()), whole_frames, 3.0);

  // The steady middle of the sound: most estimates within 5 % of its pitch.
  std::vector<int> pitches;
  for (size_t i = result.rows.size() / 4; i < 3 * result.rows.size() / 4; ++i) {
    pitches.push_back(result.rows[i].pitch);
  }
  ASSERT_FALSE(pitches.empty());
  long close = std::count_if(pitches.begin(), pitches.end(), [&](int pitch) {
    return std::abs(pitch - pitch_hz) <= 0.05 * pitch_hz;
  });
  EXPECT_GE(close, static_cast<long>(pitches.size() * 9 / 10));
}

INSTANTIATE_TEST_SUITE_P(From8To96kHz, SampleRate,
                         ::testing::Values(RateCase{8000, 10, 30, 80},
                                           RateCase{11025, 10, 30, 80},
                                           RateCase{16000, 10, 30, 80},
                                           RateCase{22050, 10, 30, 80},
                                           RateCase{32000, 10, 30, 80},
                                           RateCase{44100, 10, 30, 80},
                                           RateCase{48000, 10, 27, 80},
                                           RateCase{96000, 5, 13, 160},
                                           // lags up to 1200: beyond 661
                                           RateCase{96000, 5, 13, 80}),
                         rate_name);

}  // namespace
}  // namespace vocalyse::testing
