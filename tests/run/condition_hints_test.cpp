// What the condition-file reader says on standard error: for a refused value
// how its line was read and its range in the file's units at the recording's
// rate (and, for a file without its free first line, which text went to which
// value); for an accepted value, text after its number that changed it. A
// byte-order mark at the start is skipped.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "base/fault.h"
#include "run/conditions/condition_file.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// What one call of the reader gave, gathered so that refused and accepted files are checked by the
// same plain comparisons. A test that looks at the conditions should also check that the message
// is empty, since a refusal leaves them unread.
struct Reading {
  std::string message;  // the fault's message; empty when the file was accepted
  std::string hints;    // standard error, the file's path as %CFG%
  // Assigned when read_conditions returns; after a fault it still holds its default-constructed
  // value.
  AnalysisConditions conditions;
};

// Writes the text to a file of its own, reads it back at the given rate with a string stream
// standing in for standard error, and turns a Fault into data. An exception of another type is not
// caught here and fails the test that called.
Reading read_with_hints(const std::string& text, int32_t sample_rate) {
  TempDir dir;
  const std::string path = dir.file("vocset.cfg");
  write_text(path, text);
  std::ostringstream diagnostics;
  Reading reading;
  try {
    reading.conditions = read_conditions(path, sample_rate, &diagnostics);
  } catch (const Fault& fault) {
    reading.message = fault.message();
  }
  // Taken after the try block, so that what the reader wrote before it threw is kept.
  reading.hints = diagnostics.str();
  // The temporary path is swapped for a fixed mark so that the expected texts can be constants.
  // Each search starts again from the beginning; the loop ends because the mark does not contain
  // the path, so every pass leaves one occurrence fewer.
  for (size_t at; (at = reading.hints.find(path)) != std::string::npos;) {
    reading.hints.replace(at, path.size(), "%CFG%");
  }
  return reading;
}

constexpr const char* good_start = "label\nMin=120\nMax=400\nF=10\nW=30\n";

// ---------------------------------------------------------------- refused

struct RefusedHintCase {
  // Becomes the last part of the test's name, so it must be unique in its list and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string text;
  // Durations are checked in samples, so the same text can pass at one rate and be refused at
  // another: a window of 30 ms is 480 samples at 16000 Hz but 1440 at 48000 Hz, over the limit of
  // 1323.
  int32_t sample_rate;
  // The number after # is that of the value line, which falls behind the file's line number once a
  // comment line has been skipped.
  std::string message;
  std::string hint;  // the whole of standard error
};

// The instantiated cases run as Files/RefusedValueHint, apart from the plain tests below that
// carry the same suite name.
class RefusedValueHint : public ::testing::TestWithParam<RefusedHintCase> {};

TEST_P(RefusedValueHint, SaysHowTheLineWasReadAndWhatItsRangeIs) {
  Reading reading = read_with_hints(GetParam().text, GetParam().sample_rate);
  EXPECT_EQ(reading.message, GetParam().message);
  // Compared whole, with its one line end: a second hint or a stray word on standard error fails
  // the case.
  EXPECT_EQ(reading.hints, GetParam().hint + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedValueHint,
    ::testing::Values(
        RefusedHintCase{
            "WindowBeyondCapacityAt48000NamesTheRate",
            "/ durations in ms\nlabel\nMin=120\nMax=400\nF=10\nWindow Length = 30\n", 48000,
            "** Illegal file data #5 **",
            "Hint: %CFG% line 6, value line 5 (window length): \"Window Length = 30\" reads as 30 ms"
            " = 1440 samples at 48000 Hz; at most 1323 samples (27.5 ms); at 16000 Hz it is 480"
            " samples: --rate 16000 resamples the recording, and the method is most accurate at 16 kHz"},
        RefusedHintCase{
            "FrameBeyondCapacityAt44100", "label\nMin=120\nMax=400\nF=15\nW=30\n", 44100,
            "** Illegal file data #4 **",
            "Hint: %CFG% line 4, value line 4 (frame length): \"F=15\" reads as 15 ms = 662 samples"
            " at 44100 Hz; at most 661 samples (14.9 ms); at 16000 Hz it is 240 samples: --rate"
            " 16000 resamples the recording, and the method is most accurate at 16 kHz"},
        // Beyond capacity even at 16 kHz: no rate is named.
        RefusedHintCase{"WindowTooLongAtEveryRate", "label\nMin=120\nMax=400\nF=10\nW=100\n", 22050,
                        "** Illegal file data #5 **",
                        "Hint: %CFG% line 5, value line 5 (window length): \"W=100\" reads as 100 ms"
                        " = 2205 samples at 22050 Hz; at most 1323 samples (60 ms)"},
        RefusedHintCase{"WindowShorterThanTheFrame", "label\nMin=120\nMax=400\nF=25\nW=10.5\n", 22050,
                        "** Illegal file data #5 **",
                        "Hint: %CFG% line 5, value line 5 (window length): \"W=10.5\" reads as 10.5 ms"
                        " = 232 samples at 22050 Hz; not shorter than the frame, 551 samples (25 ms)"},
        RefusedHintCase{"FrameTooShortAt8000", "label\nMin=120\nMax=400\nF=1.18\nW=30\n", 8000,
                        "** Illegal file data #4 **",
                        "Hint: %CFG% line 4, value line 4 (frame length): \"F=1.18\" reads as 1.18 ms"
                        " = 9 samples at 8000 Hz; at least 10 samples (1.2 ms)"},
        RefusedHintCase{"FrameInSamples", "label\nMin=120\nMax=400\nFrame = 221 samples\nW=30\n", 22050,
                        "** Illegal file data #4 **",
                        "Hint: %CFG% line 4, value line 4 (frame length): \"Frame = 221 samples\" reads"
                        " as 221 ms = 4873 samples at 22050 Hz; at most 661 samples (29.9 ms);"
                        " durations are in milliseconds, not samples"},
        RefusedHintCase{"HeaderWithoutARate", "label\nMin=120\nMax=400\nF=10\nW=30\n", 0,
                        "** Illegal file data #4 **",
                        "Hint: %CFG% line 4, value line 4 (frame length): \"F=10\" reads as 10 ms; the"
                        " recording's header gives the sample rate 0 Hz, at which no duration has samples"},
        RefusedHintCase{"ValueWithoutEquals", "label\n120\nMax=400\nF=10\nW=30\n", 22050,
                        "** Illegal file data #2 **",
                        "Hint: %CFG% line 2, value line 2 (min. pitch): \"120\" has no '=' and reads as"
                        " 0 Hz; from 80 to 500 Hz"},
        RefusedHintCase{"MaxPitchNotAboveMin", "label\nMin=120\nMax=100\nF=10\nW=30\n", 22050,
                        "** Illegal file data #3 **",
                        "Hint: %CFG% line 3, value line 3 (max. pitch): \"Max=100\" reads as 100 Hz;"
                        " above the min. pitch, 120 Hz, and at most 500 Hz"},
        // A number too long for any range is shown as written.
        RefusedHintCase{"PixelsOfSeventyDigits",
                        std::string(good_start) + "P = " + std::string(70, '2') + "\n", 22050,
                        "** Illegal file data #6 **",
                        "Hint: %CFG% line 6, value line 6 (pixels per frame): \"P = " +
                            std::string(70, '2') + "\" reads as " + std::string(70, '2') +
                            "; from 1 to 10"},
        // The example file without its first line: every value one line early.
        RefusedHintCase{
            "FileWithoutItsFirstLine",
            "Min. Pitch = 120\nMax. Pitch = 400\n/ durations in ms\nFrame Length = 10\nWindow Length = 30\n",
            22050, "** Illegal file data #3 **",
            "Hint: %CFG% line 4, value line 3 (max. pitch): \"Frame Length = 10\" reads as 10 Hz; above"
            " the min. pitch, 400 Hz, and at most 500 Hz. Value line 1 is free text and is not read,"
            " but here it is \"Min. Pitch = 120\": if the file lacks its first line, every value is"
            " read one line early: the min. pitch from \"Max. Pitch = 400\", the max. pitch from"
            " \"Frame Length = 10\""},
        // A comment longer than a piece: its rest is a value line, and the
        // hint of a later line says so (before, only the rest's own did).
        RefusedHintCase{"LongCommentShiftsTheLinesAfterIt",
                        "label\n/" + std::string(78, 'c') + "=100\nMin=120\nMax=400\nF=10\nW=30\n", 22050,
                        "** Illegal file data #4 **",
                        "Hint: %CFG% line 4, value line 4 (frame length): \"Max=400\" reads as 400 ms = 8820"
                        " samples at 22050 Hz; at most 661 samples (29.9 ms). Line 2 of the file is longer"
                        " than 79 characters (a comment line too): its rest from character 80 on, \"=100\","
                        " was read as value line 2 (min. pitch), and each line after it one value line later;"
                        " break the long line, or start its rest with / too"},
        RefusedHintCase{"TooFewValueLines", "label\nMin=120\n/ c\nMax=400\n", 22050,
                        "** Not enough data in file **",
                        "Hint: %CFG% has 3 value lines; the first 5 are needed: free text (not read),"
                        " min. pitch, max. pitch, frame length, window length"}),
    [](const auto& info) { return std::string(info.param.name); });

// The rest of a line longer than a piece is read as the next value line.
TEST(RefusedValueHint, NamesWhereALongLineWasCut) {
  Reading reading = read_with_hints(std::string(79, 'x') + "\nMin=120\nMax=400\nF=10\nW=30\n", 22050);
  EXPECT_EQ(reading.message, "** Illegal file data #2 **");
  // Searching backwards from position 0 can match at the start alone, so this checks a prefix and
  // leaves the end of the hint open.
  EXPECT_EQ(reading.hints.rfind("Hint: %CFG% line 1 from character 80 on (lines are read 79 characters"
                                " at a time: the rest of line 1 was read as the next line, and each"
                                " line after it one value line later), value line 2 (min. pitch): \"\" is empty and reads as 0 Hz",
                                0),
            0u)
      << reading.hints;
}

// Calls the reader directly, because read_with_hints always puts a regular file at the path it
// reads. The hint must have been written by the time the Fault arrives, and it shows the real
// path, as no mark replaces it here.
TEST(RefusedValueHint, ADirectoryIsNamedAsOne) {
  TempDir dir;
  std::ostringstream diagnostics;
  EXPECT_THROW(read_conditions(dir.path().string(), 22050, &diagnostics), Fault);
  EXPECT_EQ(diagnostics.str(),
            "Hint: " + dir.path().string() + " is a directory; the condition file is the second argument\n");
}

// ---------------------------------------------------------------- accepted

struct TrailingCase {
  const char* name;
  std::string lines;  // value lines 6 on, after good_start
  std::string hint;   // the whole of standard error after the file's name and line; empty: none
};

// The files here are all accepted; what varies is whether the reader remarks on a number that came
// out other than it was written.
class TrailingText : public ::testing::TestWithParam<TrailingCase> {};

TEST_P(TrailingText, IsNamedOnlyWhereItChangesTheNumber) {
  Reading reading = read_with_hints(std::string(good_start) + GetParam().lines, 22050);
  EXPECT_EQ(reading.message, "");
  // An empty hint in the case means that standard error must stay empty, without even the "Hint:"
  // lead.
  EXPECT_EQ(reading.hints, GetParam().hint.empty() ? "" : "Hint: %CFG% " + GetParam().hint + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TrailingText,
    ::testing::Values(
        TrailingCase{"UnitsAndRemarksAreHarmless",
                     "Pixels = 3 px\nVoiced Thres = 0.8 ; the default\nAmpl. Thres = 100 (quiet room)\n"
                     "LPC Order = 12.0\n",
                     ""},
        TrailingCase{"DecimalComma", "P=2\nVoiced Thres = 0,8\n",
                     "line 7, value line 7 (voiced threshold): \"Voiced Thres = 0,8\" reads as 0: the"
                     " number ends at the ',' (the decimal point is '.': write 0.8)"},
        TrailingCase{"ThousandsSeparator", "P=2\nV=0.8\nAmpl. Thres = 1,000\n",
                     "line 8, value line 8 (amplitude threshold): \"Ampl. Thres = 1,000\" reads as 1:"
                     " the number ends at the ',' (write whole numbers without a separator)"},
        TrailingCase{"FractionOnAWholeLine", "P=2\nV=0.8\nA=0\nO=10.5\n",
                     "line 9, value line 9 (LPC order): \"O=10.5\" reads as 10: the fraction is not"
                     " read (this value is a whole number)"},
        TrailingCase{"ExponentOnAWholeLine", "P=2\nV=0.8\nA=1e3\n",
                     "line 8, value line 8 (amplitude threshold): \"A=1e3\" reads as 1: the exponent"
                     " is not read (this value is a whole number)"},
        TrailingCase{"Hexadecimal", "P=2\nV=0.8\nA=0x40\n",
                     "line 8, value line 8 (amplitude threshold): \"A=0x40\" reads as 0: hexadecimal"
                     " numbers are not read"},
        TrailingCase{"EmptyLineAsTheLpcOrder", "P=2\nV=0.8\nA=0\n\n",
                     "line 9, value line 9 (LPC order): \"\" is empty and reads as 0; every line that"
                     " does not start with / is a value line, an empty one too"},
        // 0 is the default of the amplitude threshold: reading 0 changes nothing.
        TrailingCase{"NoNumberWhereZeroIsTheDefault", "P=2\nV=0.8\nAmpl. Thres = none\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrailingText, ADurationInSecondsIsNamedWhereItPasses) {
  // 1 "s" at 22050 Hz is 1 ms, 22 samples: a frame that passes, and not the one meant.
  Reading reading = read_with_hints("label\nMin=120\nMax=400\nFrame = 1 s\nW=30\n", 22050);
  EXPECT_EQ(reading.message, "");
  // The conditions hold the frame in samples, not in the milliseconds of the file: 22.05 rounds to
  // 22, above the least frame of 10 samples.
  EXPECT_EQ(reading.conditions.frame_length, 22);
  EXPECT_EQ(reading.hints, "Hint: %CFG% line 4, value line 4 (frame length): \"Frame = 1 s\" reads as 1 ms:"
                           " durations are in milliseconds, not seconds\n");
}

// ---------------------------------------------------------------- byte-order mark

TEST(ByteOrderMark, IsSkippedSoThatACommentStaysAComment) {
  const std::string file = "/ conditions\nlabel\nMin=150\nMax=450\nF=10\nW=30\nP=5\n";
  Reading plain = read_with_hints(file, 22050);
  Reading marked = read_with_hints("\xEF\xBB\xBF" + file, 22050);
  EXPECT_EQ(marked.message, "");
  EXPECT_EQ(marked.hints, "");
  EXPECT_EQ(marked.conditions.min_pitch, 150);
  EXPECT_EQ(marked.conditions.max_pitch, plain.conditions.max_pitch);
  EXPECT_EQ(marked.conditions.pixels_per_frame, 5);
}

TEST(ByteOrderMark, BytesThatOnlyBeginOneAreKept) {
  // Two bytes of a mark, then a '/': the first line is a value line, not a comment.
  Reading reading = read_with_hints("\xEF\xBB/ x\nMin=150\nMax=450\nF=10\nW=30\n", 22050);
  EXPECT_EQ(reading.message, "");
  // The first line has to count as the free text for this to hold. Taken as a comment, it would
  // make "Min=150" the free text and 450 the min. pitch, and "F=10" would be refused as the max.
  // pitch.
  EXPECT_EQ(reading.conditions.min_pitch, 150);
  // A mark further on is text like any other.
  Reading later = read_with_hints("label\n\xEF\xBB\xBFMin=150\nMax=450\nF=10\nW=30\n", 22050);
  EXPECT_EQ(later.conditions.min_pitch, 150);
}

}  // namespace
}  // namespace vocalyse::testing
