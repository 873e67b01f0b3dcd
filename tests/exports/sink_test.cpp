// The CSV and PitchTier sinks on their own: the fields of every kind of
// frame, the files as they stand after a flush (what a failed run leaves),
// the tier's domain, and the faults of files that cannot be written.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

#include "export_files.h"
#include "run/outputs/outputs.h"
#include "base/fault.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Stands in for the settings a run hands its sinks: an empty file name, default conditions, and
// the rate and count the tests vary. Their quotient is the recording's length, so 22050 samples at
// 22050 Hz make 1 s.
RunSettings recording(int32_t sample_rate, int32_t sample_count) {
  return make_run_settings("", sample_rate, sample_count, AnalysisConditions{});
}

// A frame that was read but not analysed. The fields not set here keep FrameResult's defaults, and
// analysed() fills them in on top.
FrameResult frame(int32_t number, double time_s, int32_t amplitude) {
  FrameResult row;
  row.frame_number = number;
  row.time_s = time_s;
  row.amplitude = amplitude;
  return row;
}

// Takes the row by value and returns the changed copy, so calls nest around frame(). A pitch is
// set for unvoiced rows too: the sinks must go by the voiced flag, not by the pitch.
FrameResult analysed(FrameResult row, int32_t pitch, bool voiced, float c_max, float k1) {
  row.analysed = true;
  row.pitch_hz = pitch;
  row.voiced = voiced;
  row.c_max = c_max;
  row.k1 = k1;
  return row;
}

// The time of a frame when the sample rate is not positive. The CSV must leave its field empty and
// the PitchTier must drop the point, as neither can hold an infinite time.
constexpr double no_time = std::numeric_limits<double>::infinity();
// Has no line end: each expected file adds it. The order of the names fixes the order of the
// fields in every expected row below.
constexpr const char* heading = "frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1";

// ---------------------------------------------------------------------------
// One CSV row for each kind of frame.

struct CsvRowCase {
  // Becomes the last part of the test's name, so it must be unique in its list and hold only
  // letters, digits and underscores.
  const char* name;
  FrameResult row;
  const char* expected_line;
};
// GoogleTest finds this by the type's namespace and prints the case's name where a failure would
// otherwise show the struct's raw bytes.
void PrintTo(const CsvRowCase& c, std::ostream* out) { *out << c.name; }


class CsvRow : public ::testing::TestWithParam<CsvRowCase> {};

// The inner block destroys the sink before the file is read, so the comparison sees the file in
// its final state. Comparing the whole text also catches a missing line end or an extra row.
TEST_P(CsvRow, IsWrittenWithItsFields) {
  TempDir dir;
  const std::string path = dir.file("frames.csv");
  {
    auto sink = create_csv_sink(path, RunOptions{});
    sink->begin(recording(22050, 22050));
    sink->write_frame(GetParam().row);
    sink->finish();
  }
  EXPECT_EQ(read_file(path), std::string(heading) + "\n" + GetParam().expected_line + "\n");
}

// Times carry six decimals: 332 / 22050 = 0.0150567... is written as 0.015057. The estimates carry
// up to nine significant digits, enough to restore any float, so 0.9f appears as 0.899999976 while
// 0.25f, which is exact, stays short. Rows 2 and 3 both have 80 Hz, and only the voiced flag
// decides whether it is written.
INSTANTIATE_TEST_SUITE_P(
    Frames, CsvRow,
    ::testing::Values(
        CsvRowCase{"NotAnalysedLeavesVoicingPitchAndEstimatesEmpty",
                   frame(1, 111.0 / 22050, 123), "1,0.005034,123,0,,,,"},
        CsvRowCase{"UnvoicedHasNoPitch",
                   analysed(frame(2, 332.0 / 22050, 1000), 80, false, 0.25f, -0.5f),
                   "2,0.015057,1000,1,0,,0.25,-0.5"},
        CsvRowCase{"VoicedAtMinPitchIsToldApartFromUnvoiced",
                   analysed(frame(3, 553.0 / 22050, 900), 80, true, 0.9f, -0.75f),
                   "3,0.025079,900,1,1,80,0.899999976,-0.75"},
        CsvRowCase{"VoicedCarriesFullFloatPrecision",
                   analysed(frame(12, 2542.0 / 22050, 32768), 187, true, 0.612f, -0.9f),
                   "12,0.115283,32768,1,1,187,0.611999989,-0.899999976"},
        CsvRowCase{"TinyAndLargeValuesKeepTheirDigits",
                   analysed(frame(40000, 7200.5, 1), 500, true, 1.0e-7f, 123456.78f),
                   "40000,7200.500000,1,1,1,500,1.00000001e-07,123456.781"}),
    [](const auto& info) { return std::string(info.param.name); });

// The row keeps all eight fields, so the empty time still has its commas. The sink is still alive
// when the file is read: finish() alone must have brought everything out.
TEST(CsvSink, NoPositiveSampleRateLeavesTheTimeEmpty) {
  TempDir dir;
  const std::string path = dir.file("frames.csv");
  auto sink = create_csv_sink(path, RunOptions{});
  sink->begin(recording(0, 100));
  sink->write_frame(frame(1, no_time, 5));
  sink->finish();
  EXPECT_EQ(read_file(path), std::string(heading) + "\n1,,5,0,,,,\n");
}

// A program that sets a locale with a decimal comma must still get '.'.
// The locale is compiled into the test's folder when the system lacks one.
TEST(CsvSink, WritesDecimalPointsWhateverTheLocale) {
  TempDir dir;
  // A null locale only asks for the current one. The answer is copied because a later setlocale
  // call may overwrite the string it points to.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool comma_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  if (!comma_locale) {
    // The slash in the output path makes localedef write into the test's folder instead of the
    // system's locale archive, so no special rights are needed. LOCPATH then points setlocale
    // there, just for the one call.
    std::string command = "localedef -i de_DE -f UTF-8 '" + dir.file("de_DE.UTF-8") +
                          "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      ::setenv("LOCPATH", dir.path().c_str(), 1);
      comma_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
      ::unsetenv("LOCPATH");
    }
  }
  if (!comma_locale) GTEST_SKIP() << "no locale with a decimal comma can be set here";
  // Taken while the locale is in force, to prove that printf-style output really uses a comma.
  // Without that proof the test could pass under a locale that changes nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  const std::string path = dir.file("frames.csv");
  {
    auto sink = create_csv_sink(path, RunOptions{});
    sink->begin(recording(22050, 22050));
    sink->write_frame(analysed(frame(2, 332.0 / 22050, 1000), 187, true, 0.612f, -0.9f));
    sink->finish();
  }
  // Restored before the first assertion, because a failing ASSERT returns at once and would leave
  // the comma locale set for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_STREQ(probe, "0,5") << "the locale was set but has no decimal comma";
  EXPECT_EQ(read_file(path),
            std::string(heading) + "\n2,0.015057,1000,1,1,187,0.611999989,-0.899999976\n");
}

// ---------------------------------------------------------------------------
// The PitchTier.

class PitchTierSink : public ::testing::Test {
 protected:
  // A voiced frame every other frame, as the frame loop would pass them.
  void write_frames(FrameSink& sink, int first, int last) {
    for (int number = first; number <= last; ++number) {
      // The centre of the frame in seconds, with a step of 221 samples: frame 1 gives (442 - 331)
      // / 22050 = 111 / 22050, the time used in the CSV cases.
      double time_s = (number + 1) * 221.0 / 22050 - 331.0 / 22050;
      // Odd frames are voiced at 150 Hz plus their number, so each point's value tells which frame
      // it came from. Even frames carry 80 Hz but are unvoiced and must not appear in the tier.
      FrameResult row = number % 2 == 1
                            ? analysed(frame(number, time_s, 900), 150 + number, true, 0.9f, -0.8f)
                            : analysed(frame(number, time_s, 900), 80, false, 0.1f, -0.2f);
      sink.write_frame(row);
    }
  }
  PitchTierText tier() const { return parse_pitchtier(read_file(path_)); }

  // Must be declared before path_, whose initialiser calls it: members are initialised in the
  // order of their declaration.
  TempDir dir_;
  std::string path_ = dir_.file("pitch.PitchTier");
};

TEST_F(PitchTierSink, HoldsTheVoicedFramesInTimeOrder) {
  auto sink = create_pitchtier_sink(path_, RunOptions{});
  sink->begin(recording(22050, 22050));
  write_frames(*sink, 1, 9);
  sink->finish();
  PitchTierText written = tier();
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(written.xmin, 0.0);
  EXPECT_EQ(written.xmax, 1.0);
  ASSERT_EQ(written.points.size(), 5u);
  for (size_t i = 0; i < written.points.size(); ++i) {
    // Point i comes from frame 2i + 1, so i = 2 is frame 5 at 155 Hz. The expected time repeats
    // the expression in write_frames term by term, as the comparison is exact and a rearranged
    // formula could round differently.
    int number = static_cast<int>(2 * i + 1);
    // Times are written so that they read back exactly.
    EXPECT_EQ(written.points[i].time_s, (number + 1) * 221.0 / 22050 - 331.0 / 22050);
    EXPECT_EQ(written.points[i].value_hz, 150 + number);
  }
}

// What a failed run leaves: the driver flushes, and the process ends
// without finish().
TEST_F(PitchTierSink, IsWholeAfterEveryFlushWithoutFinish) {
  auto sink = create_pitchtier_sink(path_, RunOptions{});
  sink->begin(recording(22050, 22050));
  // Even before the first frame, a flush must leave a tier that parses, with no points.
  sink->flush();
  PitchTierText empty = tier();
  ASSERT_EQ(empty.error, "");
  EXPECT_EQ(empty.points.size(), 0u);

  write_frames(*sink, 1, 4);
  sink->flush();
  PitchTierText first_page = tier();
  ASSERT_EQ(first_page.error, "");
  EXPECT_EQ(first_page.points.size(), 2u);

  // The second flush must leave the points of both pages under one valid header: 30 odd frames
  // from 1 to 60, the last of them frame 59 at 209 Hz.
  write_frames(*sink, 5, 60);
  sink->flush();
  // Destroys the sink without finish(), which must not spoil what the flush left.
  sink.reset();
  PitchTierText second_page = tier();
  ASSERT_EQ(second_page.error, "");
  EXPECT_EQ(second_page.points.size(), 30u);
  EXPECT_EQ(second_page.points.back().value_hz, 150 + 59);
}

struct DomainCase {
  const char* name;
  int32_t sample_rate;
  int32_t sample_count;
  double last_time_s;  // of the one voiced frame
  // 1 where the frame has a usable time, 0 where the sample rate gives none.
  size_t points;
  double xmax;
};
void PrintTo(const DomainCase& c, std::ostream* out) { *out << c.name; }


class PitchTierDomain : public ::testing::TestWithParam<DomainCase> {};

// The end of the domain is the later of the recording's length and the last point: 4000 / 8000 =
// 0.5 s holds a point at 0.25 s, while one at 0.5125 s moves the end to 0.5125. Without a positive
// rate both the points and the length are dropped, leaving 0 to 0.
TEST_P(PitchTierDomain, CoversTheRecordingAndEveryPoint) {
  TempDir dir;
  const std::string path = dir.file("pitch.PitchTier");
  const DomainCase& c = GetParam();
  {
    auto sink = create_pitchtier_sink(path, RunOptions{});
    sink->begin(recording(c.sample_rate, c.sample_count));
    sink->write_frame(analysed(frame(1, c.last_time_s, 900), 200, true, 0.9f, -0.8f));
    sink->finish();
  }
  PitchTierText written = parse_pitchtier(read_file(path));
  ASSERT_EQ(written.error, "");
  EXPECT_EQ(written.xmin, 0.0);
  EXPECT_EQ(written.xmax, c.xmax);
  EXPECT_EQ(written.points.size(), c.points);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, PitchTierDomain,
    ::testing::Values(
        DomainCase{"PointInsideTheRecording", 8000, 4000, 0.25, 1, 0.5},
        // Frames after the last sample are zero-padded; their centre may lie
        // beyond the recording's end, and the domain grows to hold them.
        DomainCase{"PointBeyondTheEndExtendsXmax", 8000, 4000, 0.5125, 1, 0.5125},
        DomainCase{"EmptyRecordingStillHoldsItsPoint", 8000, 0, 0.01, 1, 0.01},
        DomainCase{"NoSampleRateMeansNoTimeAxis", 0, 4000, no_time, 0, 0.0},
        DomainCase{"NegativeSampleRateMeansNoTimeAxis", -8000, 4000, -0.25, 0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Praat opens every shape of file the sink leaves.

struct PraatCase {
  const char* name;
  int frames;        // voiced every other frame, see PitchTierSink
  bool finished;     // false: flushed and dropped, as after a fault
  double stretch;    // times multiplied by this: > 1 puts points beyond the end
  // Text, because it is compared with what praat_point_count returns.
  const char* expected_count;
};
void PrintTo(const PraatCase& c, std::ostream* out) { *out << c.name; }


class PraatOpens : public ::testing::TestWithParam<PraatCase> {};

TEST_P(PraatOpens, TheTierTheSinkLeaves) {
  if (!praat_installed()) {
    GTEST_SKIP() << "praat is not installed: the tier is checked by the test's own reader only";
  }
  TempDir dir;
  const std::string path = dir.file("pitch.PitchTier");
  const PraatCase& c = GetParam();
  {
    auto sink = create_pitchtier_sink(path, RunOptions{});
    // 4410 samples last 0.2 s. Unstretched, the last voiced frame, 19, lies at 4089 / 22050 =
    // 0.185 s, inside the recording; with a stretch of 3 the points from frame 9 on (0.256 s) lie
    // beyond it.
    sink->begin(recording(22050, 4410));
    for (int number = 1; number <= c.frames; ++number) {
      double time_s = c.stretch * ((number + 1) * 221.0 - 331.0) / 22050;
      sink->write_frame(
          analysed(frame(number, time_s, 900), number % 2 == 1 ? 200 : 80, number % 2 == 1, 0.9f, 0.1f));
    }
    // Flushed in every case, so the unfinished one leaves the state after a page, and the finished
    // ones show that finish() after a flush adds no point twice.
    sink->flush();
    if (c.finished) sink->finish();
  }
  // The test's own reader goes first, so a malformed tier is reported with its error before Praat
  // is started.
  ASSERT_EQ(parse_pitchtier(read_file(path)).error, "");
  EXPECT_EQ(praat_point_count(path, dir.path().string()), c.expected_count);
}

INSTANTIATE_TEST_SUITE_P(
    Tiers, PraatOpens,
    ::testing::Values(PraatCase{"Finished", 20, true, 1.0, "10"},
                      PraatCase{"LeftByAFault", 20, false, 1.0, "10"},
                      PraatCase{"WithoutPoints", 0, true, 1.0, "0"},
                      PraatCase{"WithPointsBeyondTheRecording", 20, true, 3.0, "10"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files that cannot be created or written end the run with their message.

struct SinkKind {
  const char* name;
  // Lets the same fault tests run on either sink; the caller owns the sink it returns.
  std::function<std::unique_ptr<FrameSink>(const std::string&)> create;
};
void PrintTo(const SinkKind& c, std::ostream* out) { *out << c.name; }


class SinkFaults : public ::testing::TestWithParam<SinkKind> {};

// The fault must come from creating the sink, before begin(), so a run with a bad output path
// stops before any frame is written.
TEST_P(SinkFaults, AFolderThatIsMissingCannotBeOpened) {
  TempDir dir;
  const std::string path = dir.file("missing/out.txt");
  try {
    GetParam().create(path);
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to open " + path + " **");
    EXPECT_EQ(fault.status(), 1);
  }
}

TEST_P(SinkFaults, AFullDeviceEndsTheRunAtTheFlush) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Outside the try block, because opening /dev/full succeeds: only writing to it fails, with the
  // error of a full disk.
  auto sink = GetParam().create("/dev/full");
  try {
    sink->begin(recording(22050, 22050));
    for (int number = 1; number <= 10; ++number) {
      sink->write_frame(analysed(frame(number, number * 0.01, 900), 200, true, 0.9f, -0.8f));
    }
    // Buffered rows reach the device here at the latest. The catch also covers begin() and
    // write_frame(), so a sink that writes earlier may report the same fault from there.
    sink->flush();
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to write /dev/full **");
    EXPECT_EQ(fault.status(), 1);
  }
  // Once reported, the file is dropped: the way out does not fail again.
  EXPECT_NO_THROW(sink->flush());
  // finish() must stay silent as well, or ending the run after the first fault would raise a
  // second one.
  EXPECT_NO_THROW(sink->finish());
}

INSTANTIATE_TEST_SUITE_P(Sinks, SinkFaults,
                         ::testing::Values(SinkKind{"Csv", [](const std::string& path) { return create_csv_sink(path, RunOptions{}); }},
                                           SinkKind{"PitchTier", [](const std::string& path) { return create_pitchtier_sink(path, RunOptions{}); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
