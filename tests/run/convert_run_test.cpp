// Whole runs through the libsndfile reader: every layout and encoding gives
// the outputs of the canonical 16-bit mono WAV that holds the samples the
// conversion rule makes of it (the result header's file name aside), --rate
// finds the pitch at the new rate, and files that cannot be decoded end the
// run with a message and status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sound_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// The conversion rule: scale by 32768, round half away from zero, clip.
int16_t rule(double normalised) {
  return static_cast<int16_t>(std::clamp(std::round(normalised * 32768.0), -32768.0, 32767.0));
}

// The lines of a result file without its "File:" line, which names the data
// file as typed.
std::string without_file_line(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string kept;
  while (std::getline(lines, line)) {
    if (line.rfind("File: ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// The recording of the tests: a voice-like pulse train with a pitch step,
// 1.5 s at 22050 Hz, in 16-bit words.
std::vector<int16_t> voice() {
  std::vector<int16_t> low = pulse_train(22050, 130.0, 0.75, 9000.0);
  std::vector<int16_t> high = pulse_train(22050, 210.0, 0.75, 9000.0, 900.0);
  low.insert(low.end(), high.begin(), high.end());
  return low;
}

// A file of the case's format and the 16-bit samples the reader must make of it.
struct Fixture {
  std::vector<int16_t> expected;
};

using MakeFile = Fixture (*)(const std::string& path, const std::vector<int16_t>& words);

Fixture library_words(const std::string& path, const std::vector<int16_t>& words, int format) {
  std::vector<int32_t> stored(words.size());
  for (size_t i = 0; i < words.size(); ++i) stored[i] = int32_t{words[i]} * 65536;
  write_library_file(path, format, 1, 22050, stored);
  return {words};
}

// 24-bit words with a fraction of a 16-bit step below each sample: the
// rounding to nearest, halves away from zero, decides the result.
Fixture pcm24(const std::string& path, const std::vector<int16_t>& words, int format) {
  std::vector<int32_t> stored(words.size());
  Fixture fixture;
  for (size_t i = 0; i < words.size(); ++i) {
    const int32_t word24 = int32_t{words[i]} * 256 + static_cast<int32_t>(i % 256) - 128;
    stored[i] = word24 * 256;
    fixture.expected.push_back(rule(word24 / 8388608.0));
  }
  write_library_file(path, format, 1, 22050, stored);
  return fixture;
}

struct ConvertCase {
  const char* name;
  MakeFile make;
  const char* extension;
  std::vector<std::string> options;
};

void PrintTo(const ConvertCase& c, std::ostream* out) { *out << c.name; }

const ConvertCase convert_cases[] = {
    {"CanonicalWav",
     [](const std::string& path, const std::vector<int16_t>& words) {
       write_wav(path, words);
       return Fixture{words};
     },
     "wav", {"--convert"}},
    {"ListChunkBeforeTheData",
     [](const std::string& path, const std::vector<int16_t>& words) {
       WavLayout layout;
       layout.list_chunk_before_data = true;
       write_wav(path, words, layout);
       return Fixture{words};
     },
     "wav", {"--convert"}},
    {"ExtensibleFormatChunk",
     [](const std::string& path, const std::vector<int16_t>& words) {
       WavLayout layout;
       layout.extensible_format = true;
       write_wav(path, words, layout);
       return Fixture{words};
     },
     "wav", {"--convert"}},
    {"Pcm24",
     [](const std::string& path, const std::vector<int16_t>& words) {
       return pcm24(path, words, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
     },
     "wav", {"--convert"}},
    {"IeeeFloat",
     [](const std::string& path, const std::vector<int16_t>& words) {
       std::vector<float> stored(words.size());
       Fixture fixture;
       for (size_t i = 0; i < words.size(); ++i) {
         stored[i] = static_cast<float>((words[i] + 0.25 * static_cast<double>(i % 5)) / 32768.0);
         fixture.expected.push_back(rule(static_cast<double>(stored[i])));
       }
       write_library_file(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 22050, {}, stored);
       return fixture;
     },
     "wav", {"--convert"}},
    {"Pcm8",
     [](const std::string& path, const std::vector<int16_t>& words) {
       std::vector<int32_t> stored(words.size());
       Fixture fixture;
       for (size_t i = 0; i < words.size(); ++i) {
         const int32_t word8 = words[i] / 256;
         stored[i] = word8 * 16777216;
         fixture.expected.push_back(static_cast<int16_t>(word8 * 256));
       }
       write_library_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 22050, stored);
       return fixture;
     },
     "wav", {"--convert"}},
    {"StereoAveraged",
     [](const std::string& path, const std::vector<int16_t>& words) {
       std::vector<int32_t> stored;
       Fixture fixture;
       for (size_t i = 0; i < words.size(); ++i) {
         const int32_t left = words[i];
         const int32_t right = (i % 7 == 0) ? -words[i] : words[i] / 2 + 1;
         stored.push_back(left * 65536);
         stored.push_back(right * 65536);
         fixture.expected.push_back(rule((left + right) / 65536.0));
       }
       write_library_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, stored);
       return fixture;
     },
     "wav", {"--convert"}},
    {"StereoSecondChannel",
     [](const std::string& path, const std::vector<int16_t>& words) {
       std::vector<int32_t> stored;
       for (int16_t word : words) {
         stored.push_back(int32_t{word} / 3 * 65536);
         stored.push_back(int32_t{word} * 65536);
       }
       write_library_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, stored);
       return Fixture{words};
     },
     "wav", {"--channel", "2"}},
    {"Flac24",
     [](const std::string& path, const std::vector<int16_t>& words) {
       return pcm24(path, words, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
     },
     "flac", {"--convert"}},
    {"Aiff16",
     [](const std::string& path, const std::vector<int16_t>& words) {
       return library_words(path, words, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
     },
     "aiff", {"--convert"}},
};

class ConvertedRecording : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertedRecording, GivesTheOutputsOfItsCanonicalConversion) {
  const ConvertCase& c = GetParam();
  TempDir dir;
  write_text(dir.file("vocset.cfg"), condition_text(80, 400, 10, 30));
  const Fixture fixture = c.make(dir.file(std::string("in.") + c.extension), voice());
  write_wav(dir.file("canonical.wav"), fixture.expected);

  auto run = [&](const std::string& data_file, std::vector<std::string> options,
                 const std::string& stem) {
    options.insert(options.begin(), "--offscreen");
    for (const char* extra : {"--csv", "--pitchtier"}) {
      options.push_back(extra);
      options.push_back(stem + (std::string(extra) == "--csv" ? ".csv" : ".PitchTier"));
    }
    options.insert(options.end(), {data_file, "vocset.cfg", stem + ".txt"});
    return run_tool(options, dir.path().string());
  };
  ToolResult canonical = run("canonical.wav", {}, "plain");
  ASSERT_EQ(canonical.status, 0) << canonical.out;
  const std::string plain_result = read_file(dir.file("plain.txt"));
  // Analysed as it is decoded, by a thread of its own or by the reading
  // thread, and decoded whole first (a run that draws its pages).
  const std::vector<std::vector<std::string>> ways = {
      {"--jobs", "4"}, {"--jobs", "1"}, {"--draw-log", "converted.log"}};
  for (const std::vector<std::string>& way : ways) {
    SCOPED_TRACE(way[0] + " " + way[1]);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), way.begin(), way.end());
    ToolResult converted = run(std::string("in.") + c.extension, options, "converted");
    ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
    EXPECT_EQ(converted.out, canonical.out);

    std::string converted_result = read_file(dir.file("converted.txt"));
    // The result file names itself; name it alike before comparing.
    const std::string own_name = "Result File: converted.txt";
    converted_result.replace(converted_result.find(own_name), own_name.size(),
                             "Result File: plain.txt");
    EXPECT_EQ(without_file_line(converted_result), without_file_line(plain_result));
    EXPECT_NE(converted_result.find("File: in." + std::string(c.extension) + " \r\n"),
              std::string::npos);
    EXPECT_EQ(read_file(dir.file("converted.csv")), read_file(dir.file("plain.csv")));
    EXPECT_EQ(read_file(dir.file("converted.PitchTier")), read_file(dir.file("plain.PitchTier")));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertedRecording, ::testing::ValuesIn(convert_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The median pitch of the voiced rows of a CSV.
double median_voiced_pitch(const std::string& csv) {
  std::vector<int> pitches;
  for (const std::vector<std::string>& fields : parse_csv(csv).rows) {
    if (fields.size() >= 6 && fields[4] == "1") pitches.push_back(std::stoi(fields[5]));
  }
  if (pitches.empty()) return 0.0;
  std::nth_element(pitches.begin(), pitches.begin() + static_cast<long>(pitches.size() / 2),
                   pitches.end());
  return pitches[pitches.size() / 2];
}

struct RateCase {
  const char* name;
  int32_t recorded_hz;
  int channels;
  double pitch_hz;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class Resampled : public ::testing::TestWithParam<RateCase> {};

// A 48 kHz stereo 24-bit recording, the usual recorder's file, analysed at
// 16 kHz: the header says 16000 Hz and the pulse train's pitch is found
// within the method's resolution there (one lag: about 1.3 % at 200 Hz).
TEST_P(Resampled, FindsThePitchAtTheNewRate) {
  const RateCase& c = GetParam();
  TempDir dir;
  write_text(dir.file("vocset.cfg"), condition_text(80, 400, 10, 30));
  std::vector<int16_t> words = pulse_train(c.recorded_hz, c.pitch_hz, 1.0, 9000.0);
  std::vector<int32_t> stored;
  for (int16_t word : words) {
    for (int ch = 0; ch < c.channels; ++ch) stored.push_back(int32_t{word} * 65536);
  }
  write_library_file(dir.file("rec.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, c.channels,
                     c.recorded_hz, stored);
  ToolResult run = run_tool({"--offscreen", "--rate", "16000", "--csv", "rec.csv", "rec.wav",
                             "vocset.cfg", "rec.txt"},
                            dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(read_file(dir.file("rec.txt")).find("Sample Freq = 16000 Hz"), std::string::npos);
  EXPECT_NEAR(median_voiced_pitch(read_file(dir.file("rec.csv"))), c.pitch_hz,
              c.pitch_hz * 0.015 + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Resampled,
    ::testing::Values(RateCase{"Stereo48kHz_200Hz", 48000, 2, 200.0},
                      RateCase{"Mono44kHz_120Hz", 44100, 1, 120.0},
                      RateCase{"Mono8kHz_150Hz_Upsampled", 8000, 1, 150.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording from a pipe is read once and kept in a temporary file, since it
// is decoded twice: the same outputs as from the file itself.
TEST(ConvertedRecording, FromAPipeGivesTheOutputsOfTheFile) {
  TempDir dir;
  write_text(dir.file("vocset.cfg"), condition_text(80, 400, 10, 30));
  std::vector<int32_t> stored;
  for (int16_t word : voice()) stored.push_back(int32_t{word} * 65536);
  write_library_file(dir.file("rec.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, stored);
  ToolResult file = run_tool({"--offscreen", "--rate", "16000", "--csv", "file.csv", "rec.flac",
                              "vocset.cfg"},
                             dir.path().string());
  ToolSetup setup;
  const std::string flac = read_file(dir.file("rec.flac"));
  setup.stdin_feed = StdinFeed{std::vector<uint8_t>(flac.begin(), flac.end())};
  ToolResult piped = run_tool({"--offscreen", "--rate", "16000", "--csv", "pipe.csv", "-", "vocset.cfg"},
                              dir.path().string(), setup);
  ASSERT_EQ(file.status, 0) << file.out << file.err;
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_EQ(read_file(dir.file("pipe.csv")), read_file(dir.file("file.csv")));
}

// The samples decoded for the format are kept for the frames, beyond about
// half a minute in a temporary file. Where that file cannot be made or
// written, the frames decode the recording again: the same outputs, no
// message, status 0.
struct KeepingCase {
  const char* name;
  bool missing_temporary_folder;
  long long file_size_limit;  // bytes; -1: none
};

void PrintTo(const KeepingCase& c, std::ostream* out) { *out << c.name; }

class KeptForTheFrames : public ::testing::TestWithParam<KeepingCase> {};

TEST_P(KeptForTheFrames, GiveTheOutputsOfTheRecordingWhereverTheyAreKept) {
  const KeepingCase& c = GetParam();
  TempDir dir;
  write_text(dir.file("vocset.cfg"), condition_text(80, 400, 10, 30));
  // 36 s of 48 kHz stereo 24-bit: 576 000 samples at 16 kHz.
  std::vector<int16_t> mono = pulse_train(48000, 150.0, 36.0, 9000.0);
  std::vector<int32_t> stored;
  stored.reserve(2 * mono.size());
  for (size_t i = 0; i < mono.size(); ++i) {
    stored.push_back(int32_t{mono[i]} * 65536 + static_cast<int32_t>(i % 251) * 256);
    stored.push_back(int32_t{mono[i >= 30 ? i - 30 : 0]} * 49152);
  }
  write_library_file(dir.file("rec.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 48000, stored);
  std::filesystem::create_directory(dir.file("tmp"));
  // The outputs of one run, under the same names for both.
  auto run = [&](const ToolSetup& setup, std::vector<std::string>& outputs) {
    // The figure reads the peak: the samples are decoded whole and kept
    // before the frames.
    ToolResult result = run_tool({"--offscreen", "--rate", "16000", "--csv", "o.csv", "--pitchtier",
                                  "o.PitchTier", "--plot", "o.png", "rec.flac", "vocset.cfg", "o.txt"},
                                 dir.path().string(), setup);
    outputs = {read_file(dir.file("o.csv")), read_file(dir.file("o.PitchTier")),
               read_file(dir.file("o.txt"))};
    return result;
  };
  ToolSetup kept;
  kept.environment = {"TMPDIR=" + dir.file("tmp")};
  ToolSetup refused;
  refused.environment = {"TMPDIR=" + dir.file(c.missing_temporary_folder ? "missing" : "tmp")};
  refused.file_size_limit = c.file_size_limit;
  std::vector<std::string> kept_outputs;
  std::vector<std::string> refused_outputs;
  const ToolResult first = run(kept, kept_outputs);
  const ToolResult second = run(refused, refused_outputs);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(refused_outputs, kept_outputs);
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp")));
}

INSTANTIATE_TEST_SUITE_P(
    Where, KeptForTheFrames,
    // The limit lets the outputs (about 200 KB each) be written, not the
    // 1 MiB blocks of the kept samples.
    ::testing::Values(KeepingCase{"NoTemporaryFolder", true, -1},
                      KeepingCase{"FileSizeLimit", false, 400000}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::vector<std::string> options;
  const char* data_file;
  std::string message;
  bool explained;  // the library's reason, or the file's channels, on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class ConvertRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Files the library cannot take, and option values out of range: one message,
// status 1, the reason on standard error, and the result file of an earlier
// run left as it was.
TEST_P(ConvertRefusal, EndsTheRunWithOneMessage) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  write_text(dir.file("vocset.cfg"), condition_text(80, 400, 10, 30));
  write_text(dir.file("text.wav"), "frame,time_s\n1,0.015\n");
  std::vector<int32_t> stored;
  for (int16_t word : voice()) stored.push_back(int32_t{word} * 65536);
  write_library_file(dir.file("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, stored);
  std::string flac = read_file(dir.file("whole.flac"));
  write_text(dir.file("cut.flac"), flac.substr(0, flac.size() / 3));
  write_library_file(dir.file("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050,
                     std::vector<int32_t>(2000, 0));
  write_text(dir.file("earlier.txt"), "an earlier result\r\n");

  std::vector<std::string> arguments = {"--offscreen"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  arguments.insert(arguments.end(), {c.data_file, "vocset.cfg", "earlier.txt"});
  ToolResult run = run_tool(arguments, dir.path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, c.message);
  if (c.explained) {
    EXPECT_NE(run.err, "");
  }
  EXPECT_EQ(read_file(dir.file("earlier.txt")), "an earlier result\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ConvertRefusal,
    ::testing::Values(
        RefusalCase{"TextFile", {"--convert"}, "text.wav", "** Error to decode text.wav **", true},
        // Drawn pages wait for the whole decoding, which meets the cut
        // before any output (a run analysed as it decodes keeps its rows:
        // DecodingFaultInMidRun).
        RefusalCase{"TruncatedFlacDrawn", {"--convert", "--draw-log", "draw.log"}, "cut.flac",
                    "** Error to read cut.flac **", true},
        RefusalCase{"MissingFile", {"--convert"}, "none.flac", "** Error to open none.flac **", false},
        RefusalCase{"ChannelBeyondTheFile", {"--channel", "3"}, "stereo.wav",
                    "** Illegal value for --channel **", true},
        RefusalCase{"RateBelowTheRange", {"--rate", "7999"}, "stereo.wav",
                    "** Illegal value for --rate **", false},
        RefusalCase{"RateAboveTheRange", {"--rate", "96001"}, "stereo.wav",
                    "** Illegal value for --rate **", false},
        RefusalCase{"ChannelZero", {"--channel", "0"}, "stereo.wav",
                    "** Illegal value for --channel **", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A FLAC that fails after rows were written, analysed as it is decoded: a
// cut file (the library loses sync) and one whose header announces more
// than it holds. The rows of the frames read whole before the fault are
// kept, exactly the first rows of the whole recording's run; then the read
// fault, status 1, with its reason on standard error.
struct MidRunCase {
  const char* name;
  const char* jobs;
  bool cut;            // else: the header's count raised
  const char* reason;  // in the hint
};

void PrintTo(const MidRunCase& c, std::ostream* out) { *out << c.name; }

class DecodingFaultInMidRun : public ::testing::TestWithParam<MidRunCase> {};

TEST_P(DecodingFaultInMidRun, KeepsTheRowsBeforeIt) {
  const MidRunCase& c = GetParam();
  TempDir dir;
  write_text(dir.file("vocset.cfg"), condition_text(80, 400, 10, 30));
  std::vector<int32_t> stored;
  for (int i = 0; i < 3; ++i) {
    for (int16_t word : voice()) stored.push_back(int32_t{word} * 65536);
  }
  write_library_file(dir.file("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 22050, stored);
  std::string flac = read_file(dir.file("whole.flac"));
  if (c.cut) {
    flac.resize(flac.size() / 2);
  } else {
    // The stream header's 36-bit sample count ends at byte 25.
    uint64_t field = 0;
    for (int i = 18; i < 26; ++i) field = field << 8 | static_cast<uint8_t>(flac[static_cast<size_t>(i)]);
    field += 20000;
    for (int i = 25; i >= 18; --i, field >>= 8) flac[static_cast<size_t>(i)] = static_cast<char>(field & 0xff);
  }
  write_text(dir.file("bad.flac"), flac);
  auto run = [&](const std::string& data_file, const std::string& stem) {
    return run_tool({"--offscreen", "--rate", "16000", "--jobs", c.jobs, "--csv", stem + ".csv",
                     data_file, "vocset.cfg", stem + ".txt"},
                    dir.path().string());
  };
  const ToolResult whole = run("whole.flac", "whole");
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const ToolResult bad = run("bad.flac", "bad");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "** Error to read bad.flac **");
  EXPECT_NE(bad.err.find(c.reason), std::string::npos) << bad.err;

  const std::string csv = read_file(dir.file("bad.csv"));
  const std::string whole_csv = read_file(dir.file("whole.csv"));
  EXPECT_GT(std::count(csv.begin(), csv.end(), '\n'), 100);
  EXPECT_LT(csv.size(), whole_csv.size());
  EXPECT_EQ(whole_csv.compare(0, csv.size(), csv), 0);
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n');
  std::string result = without_file_line(read_file(dir.file("bad.txt")));
  const std::string own_name = "Result File: bad.txt";
  result.replace(result.find(own_name), own_name.size(), "Result File: whole.txt");
  const std::string whole_result = without_file_line(read_file(dir.file("whole.txt")));
  EXPECT_LT(result.size(), whole_result.size());
  EXPECT_EQ(whole_result.compare(0, result.size(), result), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DecodingFaultInMidRun,
    ::testing::Values(MidRunCase{"CutOnItsOwnThread", "4", true, "libsndfile stopped reading bad.flac"},
                      MidRunCase{"CutInTheReadingThread", "1", true, "libsndfile stopped reading bad.flac"},
                      MidRunCase{"CountTooLargeOnItsOwnThread", "4", false,
                                 "samples its header announces: the file is cut short or its header is wrong"},
                      MidRunCase{"CountTooLargeInTheReadingThread", "1", false,
                                 "samples its header announces: the file is cut short or its header is wrong"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
