// The parts of a batch on their own: the summary's figures and fields, the
// check of the condition file at no rate in particular, the progress line,
// the list of formats and the names of the recordings.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fault.h"
#include "run/outputs/outputs.h"
#include "run/batch/batch_inputs.h"
#include "run/batch/batch_progress.h"
#include "run/batch/batch_summary.h"
#include "run/conditions/condition_file.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// The parts of a frame's result that the cases vary; the rest of FrameResult keeps its defaults.
struct Row {
  bool analysed;
  bool voiced;
  int pitch;
};

struct FiguresCase {
  const char* name;
  std::vector<Row> rows;
  std::string fields;  // from duration_s on
};

class SummaryFigures : public ::testing::TestWithParam<FiguresCase> {};

// The duration comes from the settings, not from the frames: 24000 samples at 16000 Hz give
// 1.500000 in each case, even with no frames. The earlier frame at 333 Hz would shift the counts,
// the median and the extremes if the second begin left anything behind.
TEST_P(SummaryFigures, AreThoseOfTheVoicedFrames) {
  RunSettings settings;
  settings.sample_rate = 16000;
  settings.sample_count = 24000;
  RecordingFigures figures;
  // A recording before, to show that begin starts afresh.
  figures.begin(settings);
  FrameResult earlier;
  earlier.frame_number = 1;
  earlier.amplitude = 100;
  earlier.pitch_hz = 333;
  earlier.analysed = earlier.voiced = true;
  figures.write_frame(earlier);
  figures.begin(settings);
  for (const Row& row : GetParam().rows) {
    FrameResult result;
    result.analysed = row.analysed;
    result.voiced = row.voiced;
    result.pitch_hz = row.pitch;
    figures.write_frame(result);
  }
  std::string line;
  figures.append_fields(line);
  EXPECT_EQ(line, GetParam().fields);
}

// The fields after duration and rate are frames, analysed frames, voiced frames, median, mean,
// deviation, lowest and highest pitch, and deviation in semitones. Deviations divide by the count
// less one: for 400, 100 and 200 Hz the mean is 233.333, the squares sum to 46666.7, and the root
// of half of that is 152.753. One voiced frame therefore leaves both deviations empty, and none
// leaves all the pitch fields empty. The unvoiced 80 Hz frame counts as analysed but stays out of
// the pitch figures.
INSTANTIATE_TEST_SUITE_P(
    Batch, SummaryFigures,
    ::testing::Values(
        // Two octaves: -12, 0 and +12 semitones from the median.
        FiguresCase{"AnOddCount",
                    {{true, true, 400}, {false, false, 0}, {true, true, 100}, {true, false, 80}, {true, true, 200}},
                    ",1.500000,16000,5,4,3,200.0,233.333,152.753,100,400,12.0000"},
        FiguresCase{"AnEvenCountHasTheMeanOfTheMiddleTwo",
                    {{true, true, 130}, {true, true, 100}, {true, true, 120}, {true, true, 110}},
                    ",1.500000,16000,4,4,4,115.0,115.000,12.910,100,130,1.9551"},
        FiguresCase{"OneVoicedFrameHasNoDeviation", {{true, true, 150}, {true, false, 80}},
                    ",1.500000,16000,2,2,1,150.0,150.000,,150,150,"},
        FiguresCase{"NoVoicedFrameHasNoPitch", {{true, false, 80}, {false, false, 0}},
                    ",1.500000,16000,2,1,0,,,,,,"},
        FiguresCase{"NoFrames", {}, ",1.500000,16000,0,0,0,,,,,,"}),
    [](const auto& info) { return std::string(info.param.name); });

// A comma, a quote or a line break makes a field quoted, and inner quotes are doubled. The third
// argument of append_csv_field forces the quotes even where the text needs none. one_line_message
// drops line breaks at the ends and turns each inner one into a space, so a CR and LF pair gives
// two spaces.
TEST(SummaryFields, AreQuotedAsCsvQuotesThem) {
  const std::pair<std::string, std::string> plain_and_written[] = {
      {"corpus/a.wav", "corpus/a.wav"},
      {"a,b.wav", "\"a,b.wav\""},
      {"say \"hi\".wav", "\"say \"\"hi\"\".wav\""},
      {"two\nlines.wav", "\"two\nlines.wav\""},
  };
  for (const auto& [plain, written] : plain_and_written) {
    std::string line;
    append_csv_field(line, plain);
    EXPECT_EQ(line, written);
  }
  std::string message;
  append_csv_field(message, "** Error to open a.wav **", true);
  EXPECT_EQ(message, "\"** Error to open a.wav **\"");
  EXPECT_EQ(one_line_message("\n** Too short data for WAV file **\n"), "** Too short data for WAV file **");
  EXPECT_EQ(one_line_message("first\r\nsecond"), "first  second");
}

struct ConditionsCase {
  const char* name;
  std::string text;
  std::string fault;  // empty: some rate accepts the file
};

class ConditionsForSomeRate : public ::testing::TestWithParam<ConditionsCase> {};

// The string stays empty when nothing is thrown, so one comparison covers accepted and refused
// files alike. A refusal must also carry exit status 1.
TEST_P(ConditionsForSomeRate, RefusesOnlyWhatNoRateAccepts) {
  std::string fault;
  try {
    check_conditions_for_some_rate(GetParam().text);
  } catch (const Fault& refused) {
    fault = refused.message();
    EXPECT_EQ(refused.status(), 1);
  }
  EXPECT_EQ(fault, GetParam().fault);
}

// Conditions with the given first five value lines as written.
std::string lines(const char* frame_ms, const char* window_ms, const char* pitches = "80\nMax = 400") {
  // The default for pitches spans two lines of the file, and a case can replace both at once. The
  // number in a fault counts value lines and skips the comment: test is 1, Min 2, Max 3, Frame 4
  // and Window 5.
  return std::string("/ comment\ntest\nMin = ") + pitches + "\nFrame = " + frame_ms + "\nWindow = " +
         window_ms + "\n";
}

// Lengths are judged after rounding to samples. At 39750 Hz a 2 ms window is 79.5 samples and
// rounds to 80; at 8008 Hz 10 ms is 80.08 and 9.99 ms is just under 80, so both become 80. A 5 ms
// window stays below a 10 ms frame at any usable rate. The frame of 1e39 is past the largest
// float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Batch, ConditionsForSomeRate,
    ::testing::Values(
        ConditionsCase{"TheUsualOnes", condition_text(80, 400, 10, 30), ""},
        // A 2 ms window is 44 samples at 22050 Hz: refused there, accepted
        // from 39750 Hz on.
        ConditionsCase{"LengthsThatOnlyHighRatesAccept", lines("0.5", "2"), ""},
        // At 8008 Hz both are 80 samples.
        ConditionsCase{"AWindowShorterThanTheFrameThatRoundsToIt", lines("10", "9.99"), ""},
        ConditionsCase{"AWindowHalfTheFrame", lines("10", "5"), "** Illegal file data #5 **"},
        ConditionsCase{"AFrameAndWindowWithNoCommonRate", lines("5", "1000"), "** Illegal file data #5 **"},
        ConditionsCase{"AFrameOfNoLength", lines("0", "30"), "** Illegal file data #4 **"},
        ConditionsCase{"ANegativeFrame", lines("-10", "30"), "** Illegal file data #4 **"},
        ConditionsCase{"AFrameBeyondSinglePrecision", lines("1e39", "30"), "** Illegal file data #4 **"},
        ConditionsCase{"APitchRangeUpsideDown", lines("10", "30", "300\nMax = 200"), "** Illegal file data #3 **"},
        ConditionsCase{"TooFewLines", "test\nMin = 80\nMax = 400\nFrame = 10\n", "** Not enough data in file **"},
        ConditionsCase{"AnEmptyFile", "", "** Not enough data in file **"},
        // Checked at a rate that accepts lines 4 and 5.
        ConditionsCase{"TooManyPixels", condition_text(80, 400, 0.5, 2, 11), "** Illegal file data #6 **"},
        ConditionsCase{"TooHighAnOrder", condition_text(80, 400, 10, 30, 2, 0.8, 0, 15),
                       "** Illegal file data #9 **"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same text gives different lengths at each rate, with halves rounded up: at 22050 Hz 10 ms is
// 220.5 samples, taken as 221, and 30 ms is 661.5, taken as 662.
TEST(ConditionsForSomeRate, AreConvertedAtEachRecordingsRate) {
  const std::string text = condition_text(80, 400, 10, 30);
  EXPECT_EQ(read_conditions_text(text, 8000).frame_length, 80);
  EXPECT_EQ(read_conditions_text(text, 22050).frame_length, 221);
  EXPECT_EQ(read_conditions_text(text, 22050).window_length, 662);
}

struct ProgressCase {
  const char* name;
  size_t finished;
  size_t failed;
  size_t total;
  int elapsed_s;
  std::string text;
};

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

// The elapsed time is passed in, so the text does not depend on a clock.
TEST_P(ProgressLine, CountsAndEstimatesTheTimeLeft) {
  const ProgressCase& c = GetParam();
  EXPECT_EQ(BatchProgress::line_text(c.finished, c.failed, c.total, std::chrono::seconds(c.elapsed_s)),
            c.text);
}

// The time left is the mean time per finished recording times the number still to do. After 37 in
// 37 s, 303 remain at 1 s each, which is 5:03; after 1 in 2 s, 4999 remain, which is 9998 s or
// 2:46:38. With none finished there is no mean to use, and at the end nothing is left, so both
// lines omit the estimate.
INSTANTIATE_TEST_SUITE_P(
    Batch, ProgressLine,
    ::testing::Values(ProgressCase{"BeforeTheFirstRecording", 0, 0, 340, 3, "0/340 recordings, 0 failed"},
                      ProgressCase{"OnTheWay", 37, 1, 340, 37, "37/340 recordings, 1 failed, 5:03 left"},
                      ProgressCase{"HoursLeft", 1, 0, 5000, 2, "1/5000 recordings, 0 failed, 2:46:38 left"},
                      ProgressCase{"AtTheEnd", 340, 2, 340, 60, "340/340 recordings, 2 failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Joins the names in the order given, so that a comparison shows wrong order and duplicates as
// well as missing formats.
std::string names_of(const std::vector<const OutputKind*>& formats) {
  std::string names;
  for (const OutputKind* format : formats) names += std::string(format->format) + ";";
  return names;
}

TEST(BatchFormats, AreTakenInTheTablesOrderOnce) {
  EXPECT_EQ(names_of(default_batch_formats()), "txt;csv;");
  EXPECT_EQ(names_of(parse_batch_formats("pages,csv,pages")), "csv;pages;");
  EXPECT_EQ(names_of(parse_batch_formats("pitchtier")), "pitchtier;");
  EXPECT_EQ(names_of(parse_batch_formats("pdf,png,txt")), "txt;png;pdf;");
  // An empty list, an empty item, a trailing comma, the wrong case and an unknown name are each
  // refused with a Fault instead of being skipped.
  for (const char* illegal : {"", ",", "csv,", "TXT", "jpg"}) {
    EXPECT_THROW(parse_batch_formats(illegal), Fault) << illegal;
  }
  EXPECT_EQ(batch_format_names(), "txt,csv,pitchtier,intervals,pages,png,svg,pdf,html");
  // With true, the names are those of the default formats checked above.
  EXPECT_EQ(batch_format_names(true), "txt,csv");
}

// The first file of each, as the batch's refusals name it.
TEST(BatchFormats, NameTheirFilesAfterTheStem) {
  std::string names;
  for (const OutputKind* format : parse_batch_formats("txt,csv,pitchtier,pages,png,svg,pdf")) {
    names += batch_file_name(*format, "a/x") + ";";
  }
  // The stem keeps its folder. Pages are numbered from 001 in three digits, and the extension can
  // differ from the format's name, as with PitchTier.
  EXPECT_EQ(names, "a/x.txt;a/x.csv;a/x.PitchTier;a/x-page-001.png;a/x.png;a/x.svg;a/x.pdf;");
}

TEST(BatchInputs, NamesAndOrder) {
  RunOptions options;
  // The extension matches in any case but must be the whole ending, and a name that is nothing but
  // .wav does not count as a recording.
  for (const char* name : {"x.wav", "x.WAV", "x.Wav", "a.b.wav"}) EXPECT_TRUE(is_recording_name(name, options)) << name;
  for (const char* name : {"x.wav.txt", "xwav", ".wav", "x.wave"}) EXPECT_FALSE(is_recording_name(name, options)) << name;
  EXPECT_EQ(without_extension("a/x.wav"), "a/x");
  // A dot in a folder's name starts no extension, nor does one that begins the file name, as in
  // the next check.
  EXPECT_EQ(without_extension("a.b/x"), "a.b/x");
  EXPECT_EQ(without_extension("a/.wav"), "a/.wav");
  EXPECT_EQ(join_path("out/", "x.txt"), "out/x.txt");
  EXPECT_EQ(join_path("out", "a/x.txt"), "out/a/x.txt");

  TempDir dir;
  // The files are empty, so they can be found by their names alone. The names are created out of
  // order to make the sorting visible.
  for (const char* name : {"b/z.wav", "b/a.wav", "B.wav", "b-c.wav", "b.wav"}) {
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    write_text(dir.file(name), "");
  }
  const std::string folder = dir.path().string() + "/";
  // b/z.wav is reached twice, through the folder and as an argument of its own. The two have
  // different relative paths, b/z.wav and z.wav, and both stay in the list.
  std::vector<BatchRecording> found = find_recordings({folder, dir.file("b/z.wav")}, options);
  std::vector<std::string> relative;
  for (const BatchRecording& recording : found) relative.push_back(recording.relative_path);
  // Byte order: '-' < '.' < '/'; the file argument by its file name.
  EXPECT_EQ(relative, (std::vector<std::string>{"B.wav", "b-c.wav", "b.wav", "b/a.wav", "b/z.wav", "z.wav"}));
  // The relative path decides the order and the output's name, while data_file_name keeps the path
  // under which the file can be opened.
  EXPECT_EQ(found[3].data_file_name, folder + "b/a.wav");
  EXPECT_EQ(found[5].data_file_name, dir.file("b/z.wav"));
}

}  // namespace
}  // namespace vocalyse::testing
