// The result file in-process: header lines and rows byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

#include "base/fault.h"
#include "run/outputs/outputs.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Each expected text is looked up as one unbroken piece of the header, so a case may give only the
// lines it is about, as Rate100000 does with the sample frequency.
struct DurationCase {
  const char* name;
  int32_t sample_rate;
  int frame_length;
  int window_length;
  std::string expected_lines;  // lines 5 to 9 of the header
};

class HeaderDurations : public ::testing::TestWithParam<DurationCase> {};

// No frame is written between begin and finish, so the file shows what the sink makes of the
// settings alone.
TEST_P(HeaderDurations, ShowTheSampleCountsInMilliseconds) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  AnalysisConditions conditions;
  conditions.min_pitch = 80;
  conditions.max_pitch = 400;
  conditions.frame_length = static_cast<int16_t>(GetParam().frame_length);
  conditions.window_length = static_cast<int16_t>(GetParam().window_length);
  {
    // The inner scope destroys the sink before the file is read back.
    auto writer = create_result_sink(path, RunOptions{});
    writer->begin(make_run_settings("in.wav", GetParam().sample_rate, 0, conditions));
    writer->finish();
  }
  std::string text = read_file(path);
  EXPECT_NE(text.find(GetParam().expected_lines), std::string::npos) << text;
  // The default voiced threshold 0.8 is a blank and 0.80.
  EXPECT_NE(text.find("\r\n    Voiced Thres=  0.80 \r\n"), std::string::npos);
}

// The milliseconds are samples * 1000 / rate to one decimal: 221 at 22050 Hz is 10.02 and shows as
// 10.0, 10 at 44100 Hz is 0.227 and shows as a padded 0.2. The frame length is padded to three
// digits, but the window length is not: 80 and 1323 both follow a single blank.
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

// Fields not set here keep the defaults of FrameResult.
FrameResult row_of(int frame, int amplitude, int pitch, float c_max, float k1) {
  FrameResult row;
  row.frame_number = frame;
  row.amplitude = amplitude;
  row.pitch_hz = pitch;
  row.c_max = c_max;
  row.k1 = k1;
  return row;
}

class Rows : public ::testing::TestWithParam<RowCase> {};

// Without a call to begin there is no header, so the whole file must equal the one row.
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

// A value wider than its column pushes the rest of the row to the right and is not cut: frame
// 12345 takes five places instead of four, and 100.000 seven instead of six.
INSTANTIATE_TEST_SUITE_P(
    Frames, Rows,
    ::testing::Values(RowCase{"NotAnalysed", row_of(1, 123, 0, 0.0f, 0.0f), "   1    123    0   0.000   0.000 \r\n"},
                      RowCase{"Analysed", row_of(12, 1000, 187, 0.612f, -0.9f), "  12   1000  187   0.612  -0.900 \r\n"},
                      RowCase{"FullScale", row_of(3, 32768, 120, 0.25f, 0.5f), "   3  32768  120   0.250   0.500 \r\n"},
                      RowCase{"WideFrameNumber", row_of(12345, 7, 0, 0.0f, 0.0f), "12345      7    0   0.000   0.000 \r\n"},
                      RowCase{"WideCMax", row_of(2, 7, 80, 100.0f, 0.0f), "   2      7   80  100.000   0.000 \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows are composed without printf: every float prints as "%6.3f" would
// print it, halfway cases, signed zeros, the widest values and the ones that
// are no number included, and every integer as "%4d", "%5d" and "%3d".
TEST(Rows, AreWhatPrintfWrites) {
  const float f_max = std::numeric_limits<float>::max();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f,    -0.0f,   0.0625f, 0.1875f, -0.0625f, 1.0005f, 0.0005f,
                               -0.0004f, 0.9995f, 99.9995f, 999.9995f, 1234567.0f, 1e20f,
                               f_max,   -f_max,  tiny,    -tiny,   nan,      -nan,    inf,
                               -inf};
  // The halfway points between two thousandths that a float holds exactly
  // are the odd sixteenths; then floats of every exponent.
  for (int i = -2001; i <= 2001; ++i) values.push_back(static_cast<float>(i) / 16.0f);
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits taken as a float reach all exponents, both signs and NaNs; the same bits scaled
    // by 2^-31 and lowered by 1 give a value from -1 to 1, so 0x40000000 becomes -0.5.
    uint32_t bits = rng();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    values.push_back(static_cast<float>(std::ldexp(static_cast<double>(bits), -31)) - 1.0f);
  }
  // The smallest int is written as a subtraction because 2147483648 alone does not fit an int.
  const int32_t integers[] = {0, 7, -1, 999, 1000, 32768, 99999, 123456, -2147483647 - 1, 2147483647};
  auto writer = create_result_sink("/dev/null", RunOptions{});
  std::vector<char> text(writer->composed_capacity());
  // The longest row has three integers of 11 characters, two floats of 44 (-f_max has 39 digits
  // before the point), 8 blanks between columns and 3 characters at the end: 132 in all.
  char expected[256];
  // Neighbouring values share a row, so all but the first and last are tried in both float
  // columns. The divisors 3 and 7 make the integer columns change at different paces: i = 21 picks
  // 7, 123456 and 999.
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const int32_t integer = integers[i % std::size(integers)];
    const FrameResult row = row_of(integer, integers[(i / 3) % std::size(integers)],
                                   integers[(i / 7) % std::size(integers)], values[i], values[i + 1]);
    // The pitch is taken from whole_pitch_hz(), so a change of value on its way into pitch_hz does
    // not count as a difference in formatting.
    std::snprintf(expected, sizeof expected, "%4d  %5d  %3d  %6.3f  %6.3f \r\n", row.frame_number,
                  row.amplitude, row.whole_pitch_hz(), static_cast<double>(row.c_max),
                  static_cast<double>(row.k1));
    const size_t length = writer->compose(row, text.data());
    ASSERT_LE(length, text.size());
    ASSERT_EQ(std::string(text.data(), length), expected) << "c_max " << values[i] << ", k1 " << values[i + 1];
  }
}

// On Linux /dev/full can be opened but refuses every write with a full-device error. The row may
// wait in a buffer, so the fault is expected from flush; one thrown earlier, by write_frame, would
// be outside the try and fail the test.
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
