// The result file in-process: header lines and rows byte for byte.
#include <gtest/gtest.h>

#include "base/fault.h"
#include "run/outputs/outputs.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

struct DurationCase {
  const char* name;
  int32_t sample_rate;
  int frame_length;
  int window_length;
  std::string expected_lines;  // lines 5 to 9 of the header
};

class HeaderDurations : public ::testing::TestWithParam<DurationCase> {};

TEST_P(HeaderDurations, ShowTheSampleCountsInMilliseconds) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  AnalysisConditions conditions;
  conditions.min_pitch = 80;
  conditions.max_pitch = 400;
  conditions.frame_length = static_cast<int16_t>(GetParam().frame_length);
  conditions.window_length = static_cast<int16_t>(GetParam().window_length);
  {
    auto writer = create_result_sink(path, RunOptions{});
    writer->begin(make_run_settings("in.wav", GetParam().sample_rate, 0, conditions));
    writer->finish();
  }
  std::string text = read_file(path);
  EXPECT_NE(text.find(GetParam().expected_lines), std::string::npos) << text;
  // The default voiced threshold 0.8 is a blank and 0.80.
  EXPECT_NE(text.find("\r\n    Voiced Thres=  0.80 \r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, HeaderDurations,
    ::testing::Values(
        DurationCase{"Rate22050", 22050, 221, 662,
                     "    Sample Freq = 22050 Hz \r\n    Min. Pitch  =  80 Hz \r\n"
                     "    Max. Pitch  = 400 Hz \r\n    Frame Length= 221 (10.0 ms) \r\n"
                     "    WindowLength= 662 (30.0 ms) \r\n"},
        DurationCase{"Rate8000", 8000, 80, 240,
                     "    Sample Freq =  8000 Hz \r\n    Min. Pitch  =  80 Hz \r\n"
                     "    Max. Pitch  = 400 Hz \r\n    Frame Length=  80 (10.0 ms) \r\n"
                     "    WindowLength= 240 (30.0 ms) \r\n"},
        DurationCase{"Rate44100ShortestFrame", 44100, 10, 80,
                     "    Frame Length=  10 ( 0.2 ms) \r\n    WindowLength= 80 ( 1.8 ms) \r\n"},
        DurationCase{"Rate44100LongestFrameAndWindow", 44100, 661, 1323,
                     "    Frame Length= 661 (15.0 ms) \r\n    WindowLength= 1323 (30.0 ms) \r\n"},
        DurationCase{"Rate100000", 100000, 661, 1323,
                     "    Sample Freq = 100000 Hz \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RowCase {
  const char* name;
  FrameResult row;
  std::string expected;
};

FrameResult row_of(int frame, int amplitude, int pitch, float c_max, float k1) {
  FrameResult row;
  row.frame_number = frame;
  row.amplitude = amplitude;
  row.pitch = pitch;
  row.c_max = c_max;
  row.k1 = k1;
  return row;
}

class Rows : public ::testing::TestWithParam<RowCase> {};

TEST_P(Rows, AreWrittenInTheirColumns) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  {
    auto writer = create_result_sink(path, RunOptions{});
    writer->write_frame(GetParam().row);
    writer->finish();
  }
  EXPECT_EQ(read_file(path), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Rows,
    ::testing::Values(RowCase{"NotAnalysed", row_of(1, 123, 0, 0.0f, 0.0f), "   1    123    0   0.000   0.000 \r\n"},
                      RowCase{"Analysed", row_of(12, 1000, 187, 0.612f, -0.9f), "  12   1000  187   0.612  -0.900 \r\n"},
                      RowCase{"FullScale", row_of(3, 32768, 120, 0.25f, 0.5f), "   3  32768  120   0.250   0.500 \r\n"},
                      RowCase{"WideFrameNumber", row_of(12345, 7, 0, 0.0f, 0.0f), "12345      7    0   0.000   0.000 \r\n"},
                      RowCase{"WideCMax", row_of(2, 7, 80, 100.0f, 0.0f), "   2      7   80  100.000   0.000 \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResultWriterFaults, FailedWriteNamesTheFile) {
  auto writer = create_result_sink("/dev/full", RunOptions{});
  writer->write_frame(row_of(1, 1, 0, 0.0f, 0.0f));
  try {
    writer->flush();
    FAIL() << "the write did not fail";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to write /dev/full **");
    EXPECT_EQ(fault.status(), 1);
  }
}

}  // namespace
}  // namespace vocalyse::testing
