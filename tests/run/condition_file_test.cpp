// The condition-file reader in-process: accepted files with every field they
// give, refused files with their message and status, and the conversions.
#include <gtest/gtest.h>

#include <string>

#include "run/conditions/condition_file.h"
#include "base/fault.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// The value lines 1 to 5 of a valid file at any rate; tests append the rest.
constexpr const char* required_lines =
    "label\n"
    "Min. Pitch = 120\n"
    "Max. Pitch = 400\n"
    "Frame Length = 10\n"
    "Window Length = 30\n";

std::string line_of(char fill, size_t length) { return std::string(length, fill); }

AnalysisConditions conditions_of(int min_pitch, int max_pitch, int frame_length,
                                 int window_length, int pixels = 2, float voiced = 0.8f,
                                 int amplitude = 0, int order = 10) {
  AnalysisConditions c;
  c.min_pitch = static_cast<int16_t>(min_pitch);
  c.max_pitch = static_cast<int16_t>(max_pitch);
  c.frame_length = static_cast<int16_t>(frame_length);
  c.window_length = static_cast<int16_t>(window_length);
  c.pixels_per_frame = static_cast<int16_t>(pixels);
  c.voiced_threshold = voiced;
  c.amplitude_threshold = static_cast<int16_t>(amplitude);
  c.lpc_order = static_cast<int16_t>(order);
  return c;
}

// Sends the text through a real file, so that opening, line splitting and the end-of-file rules
// are tested along with the parsing. A Fault from the reader is not caught here: the refusal tests
// depend on it reaching them, and in the acceptance tests it fails the case.
AnalysisConditions read_text(const std::string& text, int32_t sample_rate) {
  TempDir dir;
  std::string path = dir.file("vocset.cfg");
  write_text(path, text);
  return read_conditions(path, sample_rate);
}

// ---------------------------------------------------------------- accepted

struct AcceptedCase {
  // Becomes part of the test's name through the generator at the end of the instantiation, so it
  // must be unique in its list and hold only letters, digits and underscores.
  const char* name;
  std::string text;
  // Needed because the same duration gives different lengths: 30 ms is 240 samples at 8000 Hz but
  // 662 at 22050 Hz.
  int32_t sample_rate;
  AnalysisConditions expected;
};

class AcceptedConditionFile : public ::testing::TestWithParam<AcceptedCase> {};

// Compares field by field, so a failure names the field that went wrong. A field added to the
// conditions needs its own line here, or the cases will pass without looking at it.
TEST_P(AcceptedConditionFile, GivesEveryField) {
  AnalysisConditions got = read_text(GetParam().text, GetParam().sample_rate);
  const AnalysisConditions& want = GetParam().expected;
  EXPECT_EQ(got.min_pitch, want.min_pitch);
  EXPECT_EQ(got.max_pitch, want.max_pitch);
  EXPECT_EQ(got.frame_length, want.frame_length);
  EXPECT_EQ(got.window_length, want.window_length);
  EXPECT_EQ(got.pixels_per_frame, want.pixels_per_frame);
  // Exact equality is meant: the expected value is a float such as 0.8f, and the reader must
  // arrive at that same float. Negative zero equals zero in this comparison, so the case with V=-0
  // shows that the value is accepted but does not pin its sign.
  EXPECT_EQ(got.voiced_threshold, want.voiced_threshold);
  EXPECT_EQ(got.amplitude_threshold, want.amplitude_threshold);
  EXPECT_EQ(got.lpc_order, want.lpc_order);
}

INSTANTIATE_TEST_SUITE_P(
    Files, AcceptedConditionFile,
    ::testing::Values(
        AcceptedCase{"ExampleFileAt22050",
                     "/ conditions for the read-speech recordings\n"
                     "female speaker, read text\n"
                     "Min. Pitch = 120\n"
                     "Max. Pitch = 400\n"
                     "/ durations in milliseconds\n"
                     "Frame Length = 10\n"
                     "Window Length = 30\n"
                     "Pixels = 2\n"
                     "Voiced Thres = 0.8\n",
                     22050, conditions_of(120, 400, 221, 662)},
        AcceptedCase{"AllNineValueLines", condition_text(80, 500, 10, 30, 10, 1.5, 300, 14), 8000,
                     conditions_of(80, 500, 80, 240, 10, 1.5f, 300, 14)},
        AcceptedCase{"FiveValueLinesTakeEveryDefault", required_lines, 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"SixthLineThenOnlyCommentsTakesDefaultsForTheRest",
                     std::string(required_lines) + "Pixels = 5\n/ a\n/ b\n", 22050,
                     conditions_of(120, 400, 221, 662, 5)},
        AcceptedCase{"CommentsBeforeBetweenAndAfterAreSkipped",
                     "/ one\n/ two\nlabel\n/ x\nMin=120\n/y\nMax=400\nF=10\n/\nW=30\nP=3\n/ end\n",
                     22050, conditions_of(120, 400, 221, 662, 3)},
        AcceptedCase{"BlankThenSlashIsValueLineOne",
                     " / not a comment\nMin=120\nMax=400\nF=10\nW=30\n", 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"EmptyLineIsValueLineOne", "\nMin=120\nMax=400\nF=10\nW=30\n", 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"CarriageReturnsAreDropped",
                     "label\r\nMin = 120\r\nMax = 400\r\nF = 10\r\nW = 30\r\nP = 4\r\nV = 0.5\r\n",
                     22050, conditions_of(120, 400, 221, 662, 4, 0.5f)},
        AcceptedCase{"CtrlZEndsTheFile",
                     std::string(required_lines) + "P = 3\x1A" "V = 9\nA = -5\nbad\n", 22050,
                     conditions_of(120, 400, 221, 662, 3)},
        AcceptedCase{"LastLineWithoutLineEnd", std::string(required_lines) + "P = 7", 22050,
                     conditions_of(120, 400, 221, 662, 7)},
        AcceptedCase{"NothingAfterValueLineNineIsRead",
                     condition_text(120, 400, 10, 30) + "Min = 9999\n\x01\x02 junk\n", 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"IntegerWithFractionAndRemark",
                     "l\nMin = 120.7\nMax = 400 Hz\nF=10\nW=30\nP = +3 px\n", 22050,
                     conditions_of(120, 400, 221, 662, 3)},
        AcceptedCase{"ValueTextWithoutDigitsGivesZeroThreshold",
                     std::string(required_lines) + "P=2\nV=0.8\nAmpl. Thres = none\n", 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"ValueLineWithoutEqualsIsAnEmptyValue",
                     std::string(required_lines) + "P=2\nV=0.8\n\n", 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"OnlyTheFirstEqualsCounts", "l\nMin = 120 = 300\nMax = 400 =\nF=10\nW=30\n",
                     22050, conditions_of(120, 400, 221, 662)},
        AcceptedCase{"LongValueTextIsReadWhole",
                     "l\nMin =                         120\nMax = 400\n"
                     "F =                            1.0e+1 (frame)\nW=30\n",
                     22050, conditions_of(120, 400, 221, 662)},
        AcceptedCase{"PitchPair80And500", "l\nMin=80\nMax=500\nF=10\nW=30\n", 22050,
                     conditions_of(80, 500, 221, 662)},
        AcceptedCase{"FrameOf14_99msAt44100Is661", "l\nMin=120\nMax=400\nF=14.99\nW=30\n", 44100,
                     conditions_of(120, 400, 661, 1323)},
        AcceptedCase{"FrameOfNineAndAHalfSamplesRoundsUpTo10",
                     "l\nMin=120\nMax=400\nF=1.1875\nW=10\n", 8000,
                     conditions_of(120, 400, 10, 80)},
        AcceptedCase{"ExponentsAndSigns", "l\nMin=120\nMax=400\nF=+0.01e3\nW=3E1\nP=2\nV=15e-1\n",
                     22050, conditions_of(120, 400, 221, 662, 2, 1.5f)},
        AcceptedCase{"AnEWithoutDigitsEndsTheNumber", "l\nMin=120\nMax=400\nF=10e\nW=30.e+\n",
                     22050, conditions_of(120, 400, 221, 662)},
        AcceptedCase{"WindowAsLongAsTheFrame", "l\nMin=120\nMax=400\nF=10\nW=10\n", 8000,
                     conditions_of(120, 400, 80, 80)},
        AcceptedCase{"LowestLimitsOfTheOptionalLines",
                     std::string(required_lines) + "P=1\nV=0\nA=0\nO=0\n", 22050,
                     conditions_of(120, 400, 221, 662, 1, 0.0f, 0, 0)},
        AcceptedCase{"HighestAmplitudeThreshold", std::string(required_lines) + "P=1\nV=-0\nA=32767\n",
                     22050, conditions_of(120, 400, 221, 662, 1, -0.0f, 32767)},
        AcceptedCase{"LongCommentGoesOnAsValueLineOne",
                     "/" + line_of('c', 99) + "\nMin=120\nMax=400\nF=10\nW=30\n", 22050,
                     conditions_of(120, 400, 221, 662)},
        AcceptedCase{"LineOf78CharactersIsOneLine",
                     line_of('x', 78) + "\nMin=120\nMax=400\nF=10\nW=30\n", 22050,
                     conditions_of(120, 400, 221, 662)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- refused

struct RefusedCase {
  // Serves as the test's name under the same rules as in the accepted cases.
  const char* name;
  std::string text;
  int32_t sample_rate;
  // The whole message, stars included. The number after # counts value lines from 1, the label
  // being the first, and leaves comment lines out; it is not the line's position in the file.
  std::string message;
};

class RefusedConditionFile : public ::testing::TestWithParam<RefusedCase> {};

// A refusal is a thrown Fault, so a normal return has to be turned into a failure by hand; without
// the FAIL line a wrongly accepted file would pass unnoticed. An exception of another type is not
// caught here and fails the case through the test framework.
TEST_P(RefusedConditionFile, EndsTheRunWithItsMessage) {
  try {
    read_text(GetParam().text, GetParam().sample_rate);
    FAIL() << "accepted";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), GetParam().message);
    EXPECT_EQ(fault.status(), 1);
  }
}

// Gives a nine-line file that is valid at 22050 Hz except for the one value line replaced, so a
// refusal can be blamed on that line. The replacement is the whole line, not just the number,
// which lets a case drop the equals sign or leave the line empty. For example, with_line(6, "P=0")
// keeps the other eight lines and must be refused as #6. At another sample rate the untouched
// frame and window lines convert differently and must still be in range if they are not the
// target.
std::string with_line(int value_line, const std::string& value) {
  const char* lines[] = {"label", "Min=120", "Max=400", "F=10", "W=30", "P=2", "V=0.8", "A=0", "O=10"};
  std::string text = "/ test\n";
  for (int i = 1; i <= 9; ++i) {
    text += i == value_line ? value : lines[i - 1];
    text += '\n';
  }
  return text;
}

// Several values are chosen to look valid if they were narrowed before the range check. 65616 is
// 65536 + 80 and would become a pitch of 80 in 16 bits; 4294967376 and -4294967216 do the same in
// 32 bits. A 3000 ms frame at 22050 Hz is 66150 samples, which would wrap to an acceptable 614.
// Others sit one step past a limit: 15 ms at 44100 Hz rounds to 662 where 661 is accepted. Lines
// are checked in order, so a bad minimum pitch is reported even in a file that is also too short.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedConditionFile,
    ::testing::Values(
        RefusedCase{"EmptyFile", "", 22050, "** Not enough data in file **"},
        RefusedCase{"OnlyComments", "/ a\n/ b\n/ c\n", 22050, "** Not enough data in file **"},
        RefusedCase{"FourValueLines", "l\nMin=120\nMax=400\nF=10\n", 22050,
                    "** Not enough data in file **"},
        RefusedCase{"CtrlZBeforeTheWindow", "l\nMin=120\nMax=400\nF=10\n\x1AW=30\n", 22050,
                    "** Not enough data in file **"},
        RefusedCase{"BadMinPitchInAFileOfThreeValueLines", "l\nMin=79\nMax=400\n", 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"MinPitch501", with_line(2, "Min=501"), 22050, "** Illegal file data #2 **"},
        RefusedCase{"MinPitchWithoutDigits", with_line(2, "Min=low"), 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"MinPitchWithoutEquals", with_line(2, "120"), 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"MinPitchTwoToThe16Plus80", with_line(2, "Min=65616"), 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"MinPitchTwoToThe32Plus80", with_line(2, "Min=4294967376"), 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"MinPitchOfThirtyDigits", with_line(2, "Min=100000000000000000000000000120"),
                    22050, "** Illegal file data #2 **"},
        RefusedCase{"NegativeMinPitchBeyond32Bits", with_line(2, "Min=-4294967216"), 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"LineOf79CharactersLeavesAnEmptyValueLine",
                    line_of('x', 79) + "\nMin=120\nMax=400\nF=10\nW=30\n", 22050,
                    "** Illegal file data #2 **"},
        RefusedCase{"MaxPitchEqualToMin", with_line(3, "Max=120"), 22050,
                    "** Illegal file data #3 **"},
        RefusedCase{"MaxPitchBelowMin", with_line(3, "Max=100"), 22050, "** Illegal file data #3 **"},
        RefusedCase{"SecondEqualsStartsNoNumber", with_line(3, "Max==400"), 22050,
                    "** Illegal file data #3 **"},
        RefusedCase{"MaxPitch501", with_line(3, "Max=501"), 22050, "** Illegal file data #3 **"},
        RefusedCase{"FrameOf15msAt44100Is662", with_line(4, "F=15"), 44100,
                    "** Illegal file data #4 **"},
        RefusedCase{"FrameOf1_18msAt8000Is9", with_line(4, "F=1.18"), 8000,
                    "** Illegal file data #4 **"},
        RefusedCase{"NegativeFrame", with_line(4, "F=-10"), 22050, "** Illegal file data #4 **"},
        RefusedCase{"FrameTooLargeForSinglePrecision", with_line(4, "F=1e39"), 22050,
                    "** Illegal file data #4 **"},
        RefusedCase{"FrameBeyondDoublePrecision", with_line(4, "F=1e400"), 22050,
                    "** Illegal file data #4 **"},
        RefusedCase{"FrameBeyond16BitSamples", with_line(4, "F=3000"), 22050,
                    "** Illegal file data #4 **"},
        RefusedCase{"InfinityIsNoNumber", with_line(4, "F=inf"), 22050, "** Illegal file data #4 **"},
        RefusedCase{"NanIsNoNumber", with_line(4, "F=nan"), 22050, "** Illegal file data #4 **"},
        RefusedCase{"HexadecimalReadsAsZero", with_line(4, "F=0x10"), 22050,
                    "** Illegal file data #4 **"},
        RefusedCase{"SampleRateZero", with_line(4, "F=10"), 0, "** Illegal file data #4 **"},
        RefusedCase{"NegativeSampleRate", with_line(4, "F=10"), -22050, "** Illegal file data #4 **"},
        RefusedCase{"WindowOf30msAt48000", with_line(5, "W=30"), 48000, "** Illegal file data #5 **"},
        RefusedCase{"WindowOf80SamplesLessOne", with_line(5, "W=9.9"), 8000,
                    "** Illegal file data #5 **"},
        RefusedCase{"WindowBeyond16BitSamples", with_line(5, "W=3000"), 22050,
                    "** Illegal file data #5 **"},
        RefusedCase{"WindowTooLargeForSinglePrecision", with_line(5, "W=1e39"), 22050,
                    "** Illegal file data #5 **"},
        RefusedCase{"WindowShorterThanTheFrame", "l\nMin=120\nMax=400\nF=25\nW=10.5\n", 22050,
                    "** Illegal file data #5 **"},
        RefusedCase{"PixelsZero", with_line(6, "P=0"), 22050, "** Illegal file data #6 **"},
        RefusedCase{"PixelsEleven", with_line(6, "P=11"), 22050, "** Illegal file data #6 **"},
        RefusedCase{"EmptyLineAsPixels", with_line(6, ""), 22050, "** Illegal file data #6 **"},
        RefusedCase{"VoicedThreshold1_51", with_line(7, "V=1.51"), 22050,
                    "** Illegal file data #7 **"},
        RefusedCase{"VoicedThresholdBelowZero", with_line(7, "V=-0.01"), 22050,
                    "** Illegal file data #7 **"},
        RefusedCase{"VoicedThresholdTooLargeForSinglePrecision", with_line(7, "V=1e39"), 22050,
                    "** Illegal file data #7 **"},
        RefusedCase{"AmplitudeThresholdMinusOne", with_line(8, "A=-1"), 22050,
                    "** Illegal file data #8 **"},
        RefusedCase{"AmplitudeThresholdBeyond16Bits", with_line(8, "A=32768"), 22050,
                    "** Illegal file data #8 **"},
        RefusedCase{"LpcOrder15", with_line(9, "O=15"), 22050, "** Illegal file data #9 **"},
        RefusedCase{"LpcOrderMinusOne", with_line(9, "O=-1"), 22050, "** Illegal file data #9 **"},
        RefusedCase{"FirstBadLineIsTheOneReported", "l\nMin=120\nMax=90\nF=999\nW=9999\n", 22050,
                    "** Illegal file data #3 **"}),
    [](const auto& info) { return std::string(info.param.name); });

// The name follows the colon without a space, and it contains blanks itself, so the message must
// carry it whole and unquoted.
TEST(ConditionFile, MissingFileIsNamedInTheMessage) {
  TempDir dir;
  std::string name = dir.file("no such conditions.cfg");
  try {
    read_conditions(name, 22050);
    FAIL() << "accepted";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to open configuration file:" + name + " **");
    EXPECT_EQ(fault.status(), 1);
  }
}

TEST(ConditionFile, NameLongerThan79CharactersIsOpened) {
  TempDir dir;
  std::string path = dir.file(line_of('n', 120) + ".cfg");
  write_text(path, required_lines);
  EXPECT_EQ(read_conditions(path, 22050).window_length, 662);
}

// Keeps a failed read apart from an empty file: if the failure counted as the end of the file, the
// message would be the one for not enough data.
TEST(ConditionFile, DirectoryIsAReadError) {
  TempDir dir;
  try {
    read_conditions(dir.path().string(), 22050);
    FAIL() << "accepted";
  } catch (const Fault& fault) {
    // Opening a folder works on this system; its first read fails, which is
    // no end of the file.
    EXPECT_EQ(fault.message(), "** Error to read " + dir.path().string() + " **");
    EXPECT_EQ(fault.status(), 1);
  }
}

// ---------------------------------------------------------------- conversions

struct ConversionCase {
  const char* name;
  const char* line;
  // What the integer reading gives for the line. It stops at the first character that is no digit,
  // so an exponent is not applied: +7e2x is 7 here but 700 as a real number.
  int64_t integer;
  double real;
};

class ValueConversion : public ::testing::TestWithParam<ConversionCase> {};

// Both conversions get the same complete line and find the value after the equals sign themselves.
// The reals are compared exactly, which works because values such as -42.5 and 0.5 have an exact
// binary form.
TEST_P(ValueConversion, ReadsTheNumberAsWritten) {
  EXPECT_EQ(parse_int_value(GetParam().line), GetParam().integer);
  EXPECT_EQ(parse_real_value(GetParam().line), GetParam().real);
}

// Text without a usable number gives zero rather than a fault, so refusing it is left to the range
// of the value line: zero is refused as a minimum pitch but accepted as an amplitude threshold.
// Words such as inf and the hexadecimal prefix are not understood; 0x1A stops after its first
// digit and reads as 0. An exponent without digits is dropped and the number before it kept, so
// 2e+ is 2.
INSTANTIATE_TEST_SUITE_P(
    Texts, ValueConversion,
    ::testing::Values(ConversionCase{"Plain", "a = 120\n", 120, 120.0},
                      ConversionCase{"LeadingTabsAndSign", "a =\t\t-42.5\n", -42, -42.5},
                      ConversionCase{"PlusSign", "a=+7e2x\n", 7, 700.0},
                      ConversionCase{"FractionOnly", "a=.5\n", 0, 0.5},
                      ConversionCase{"PointOnly", "a=.\n", 0, 0.0},
                      ConversionCase{"SignOnly", "a=-\n", 0, 0.0},
                      ConversionCase{"NoEquals", "120\n", 0, 0.0},
                      ConversionCase{"EqualsAtTheEnd", "a=", 0, 0.0},
                      ConversionCase{"ExponentWithoutDigits", "a=2e+\n", 2, 2.0},
                      ConversionCase{"Infinity", "a=inf\n", 0, 0.0},
                      ConversionCase{"Hexadecimal", "a=0x1A\n", 0, 0.0},
                      ConversionCase{"DecimalComma", "a=1,5\n", 1, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// The bounds are plus and minus 2 to the 32nd, so the result must stay outside every 32-bit range;
// the exact value it stops at is left open. A wrapped result could land between 80 and 500 and
// pass for a pitch.
TEST(ValueConversion, HugeIntegersSaturateInsteadOfWrapping) {
  EXPECT_GT(parse_int_value("a=99999999999999999999999999999999\n"), 4294967296LL);
  EXPECT_LT(parse_int_value("a=-99999999999999999999999999999999\n"), -4294967296LL);
}

}  // namespace
}  // namespace vocalyse::testing
