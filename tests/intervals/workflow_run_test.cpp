// The options of the phonetician's workflow through the tool: the pitch
// range of the command line, the automatic range, the batch's folder
// condition files and TextGrids.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/fault.h"
#include "run/conditions/pitch_options.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// The result file's lines from "Sample Freq" on: what two runs of one
// recording share whatever their file names.
std::string from_conditions(const std::string& result) {
  return result.substr(result.find("    Sample Freq"));
}

// The value of a header line "    Min. Pitch  = 134 Hz".
int header_value(const std::string& result, const std::string& key) {
  const size_t at = result.find(key);
  return at == std::string::npos ? -1 : std::stoi(result.substr(result.find('=', at) + 1));
}

std::string short_grid(double end_s, const std::string& intervals, int count) {
  return "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n" + std::to_string(end_s) +
         "\n<exists>\n1\n\"IntervalTier\"\n\"words\"\n0\n" + std::to_string(end_s) + "\n" +
         std::to_string(count) + "\n" + intervals;
}

struct RangeCase {
  int min_hz;
  int max_hz;
  bool accepted;
};

class PitchOptions : public ::testing::TestWithParam<RangeCase> {};

// At 16 kHz with a 40 ms window and LPC order 10: 50 to 1000 Hz; the file's
// own 80 to 500 stands below.
TEST_P(PitchOptions, TakeWhatTheRateAndWindowServe) {
  const RangeCase& c = GetParam();
  AnalysisConditions conditions;
  conditions.min_pitch = 80;
  conditions.max_pitch = 500;
  conditions.window_length = 640;
  conditions.lpc_order = 10;
  PitchRangeOptions options;
  options.min_hz = c.min_hz;
  options.max_hz = c.max_hz;
  if (!c.accepted) {
    EXPECT_THROW(apply_pitch_options(options, conditions, 16000), Fault);
    return;
  }
  EXPECT_FALSE(apply_pitch_options(options, conditions, 16000).empty());
  EXPECT_EQ(conditions.min_pitch, c.min_hz > 0 ? c.min_hz : 80);
  EXPECT_EQ(conditions.max_pitch, c.max_hz > 0 ? c.max_hz : 500);
}

INSTANTIATE_TEST_SUITE_P(Ranges, PitchOptions,
                         ::testing::Values(RangeCase{50, 800, true}, RangeCase{75, 600, true},
                                           RangeCase{0, 1000, true}, RangeCase{60, 0, true},
                                           RangeCase{49, 0, false}, RangeCase{0, 1001, false},
                                           RangeCase{600, 0, false},  // above the file's 500
                                           RangeCase{300, 300, false}));

TEST(PitchOptions, RefusalNamesTheServedRange) {
  TempDir dir;
  write_wav(dir.file("a.wav"), pulse_train(16000, 150.0, 0.5), WavLayout{});
  write_text(dir.file("c.cfg"), condition_text(80, 500, 10, 30));
  const ToolResult result = run_tool({"--offscreen", "--min-pitch", "55", dir.file("a.wav"),
                                      dir.file("c.cfg"), dir.file("o.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "** Illegal value for --min-pitch **");
  EXPECT_NE(result.err.find("serves 67 to 1000 Hz"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("o.txt")));
}

class AutoRange : public ::testing::TestWithParam<double> {};

// A voice of any of three ranges gets a range that holds it, narrower than
// the widest, and the header says where it came from.
TEST_P(AutoRange, LandsAroundTheVoice) {
  const double pitch = GetParam();
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("a.wav"), pulse_train(16000, pitch, 1.0), layout);
  write_text(dir.file("c.cfg"), condition_text(80, 500, 10, 40));
  const ToolResult result = run_tool({"--offscreen", "--auto-range", dir.file("a.wav"),
                                      dir.file("c.cfg"), dir.file("o.txt")});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string text = read_file(dir.file("o.txt"));
  const int low = header_value(text, "Min. Pitch");
  const int high = header_value(text, "Max. Pitch");
  EXPECT_LT(low, pitch);
  EXPECT_GT(high, pitch);
  EXPECT_GE(low, static_cast<int>(0.7 * pitch));
  EXPECT_LE(high, static_cast<int>(1.6 * pitch) + 1);
  EXPECT_NE(text.find("Pitch Range = --auto-range from 50-1000 Hz"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Voices, AutoRange, ::testing::Values(95.0, 180.0, 320.0));

// Two speaker folders with their own condition files: each recording's
// result is its single run's with that file; the summary names the file;
// a recording with a TextGrid gets its intervals, one without says so.
TEST(BatchWorkflow, FolderConditionsAndTextGrids) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir.path() / "corpus" / "m");
  fs::create_directories(dir.path() / "corpus" / "f" / "deeper");
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("corpus/m/a.wav"), pulse_train(16000, 110.0, 1.0), layout);
  write_wav(dir.file("corpus/f/deeper/b.wav"), pulse_train(16000, 230.0, 1.0), layout);
  write_text(dir.file("corpus/m/vocset.cfg"), condition_text(80, 250, 10, 40));
  write_text(dir.file("corpus/f/vocset.cfg"), condition_text(150, 500, 10, 40));
  write_text(dir.file("corpus/m/a.TextGrid"),
             short_grid(1.0, "0\n0.5\n\"one\"\n0.5\n1\n\"two, too\"\n", 2));
  const ToolResult batch = run_tool({"--batch", dir.file("out"), "--formats", "txt,intervals",
                                     dir.file("corpus")});
  ASSERT_EQ(batch.status, 0) << batch.out << batch.err;

  for (const auto& [wav, cfg, txt] :
       {std::tuple{"corpus/m/a.wav", "corpus/m/vocset.cfg", "out/m/a.txt"},
        std::tuple{"corpus/f/deeper/b.wav", "corpus/f/vocset.cfg", "out/f/deeper/b.txt"}}) {
    const ToolResult single =
        run_tool({"--offscreen", dir.file(wav), dir.file(cfg), dir.file("single.txt")});
    ASSERT_EQ(single.status, 0);
    EXPECT_EQ(from_conditions(read_file(dir.file(txt))),
              from_conditions(read_file(dir.file("single.txt"))))
        << wav;
  }
  const std::string summary = read_file(dir.file("out/summary.csv"));
  EXPECT_NE(summary.find(",condition_file,min_pitch_hz,max_pitch_hz,pitch_range\n"),
            std::string::npos);
  EXPECT_NE(summary.find(dir.file("corpus/m/vocset.cfg") + ",80,250,condition file\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("ok,\"no TextGrid " + dir.file("corpus/f/deeper/b.TextGrid")),
            std::string::npos)
      << summary;
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/f/deeper/b.intervals.csv")));

  const std::string own = read_file(dir.file("out/m/a.intervals.csv"));
  const std::string corpus = read_file(dir.file("out/intervals.csv"));
  std::istringstream lines(own);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(corpus.substr(0, corpus.find('\n')), "file," + line);
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_NE(corpus.find(dir.file("corpus/m/a.wav") + "," + line + "\n"), std::string::npos);
  }
  EXPECT_EQ(count, 2);
  EXPECT_NE(own.find("\"two, too\""), std::string::npos);
  const std::string provenance = read_file(dir.file("out/batch.txt"));
  EXPECT_NE(provenance.find("command: "), std::string::npos);
  EXPECT_NE(provenance.find("\nend: 2"), std::string::npos);
}

}  // namespace
}  // namespace vocalyse::testing
