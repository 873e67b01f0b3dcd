// A write that fails ends the run like every other fault: one message naming
// the file, status 1. /dev/full accepts the open and fails every write.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

struct OutputCase {
  const char* name;
  std::vector<std::string> options;  // the output given as /dev/full
  bool positional;                   // the result file, argument 3
};

class FullDisk : public ::testing::TestWithParam<OutputCase> {};

TEST_P(FullDisk, EndsTheRunWithTheWriteMessageAndStatusOne) {
  TempDir dir;
  write_wav(dir.file("voice.wav"), pulse_train(22050, 180.0, 2.0));
  write_text(dir.file("voice.cfg"), condition_text(80, 400, 10, 30));
  std::vector<std::string> arguments{"--offscreen"};
  arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
  arguments.insert(arguments.end(), {"voice.wav", "voice.cfg"});
  if (GetParam().positional) arguments.emplace_back("/dev/full");

  ToolResult run = run_tool(arguments, dir.path().string());
  EXPECT_EQ(run.out, "** Error to write /dev/full **");
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryOutput, FullDisk,
    ::testing::Values(OutputCase{"ResultFile", {}, true},
                      OutputCase{"Csv", {"--csv", "/dev/full"}, false},
                      OutputCase{"PitchTier", {"--pitchtier", "/dev/full"}, false},
                      OutputCase{"DrawLog", {"--draw-log", "/dev/full"}, false},
                      OutputCase{"ResultFileWithGoodCsv", {"--csv", "good.csv"}, true}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(FullDisk, AFailedResultFileLeavesTheOtherOutputsWithWholeLines) {
  TempDir dir;
  write_wav(dir.file("voice.wav"), pulse_train(22050, 180.0, 2.0));
  write_text(dir.file("voice.cfg"), condition_text(80, 400, 10, 30));
  ToolResult run = run_tool({"--offscreen", "--csv", "voice.csv", "voice.wav", "voice.cfg",
                             "/dev/full"},
                            dir.path().string());
  ASSERT_EQ(run.status, 1);
  std::string csv = read_file(dir.file("voice.csv"));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n');
}

// A file-size limit stops a write in the middle of a line: the run ends with
// the write message, and the file still ends on a whole line.
TEST(FileSizeLimit, EndsTheRunAndLeavesWholeLines) {
  TempDir dir;
  write_wav(dir.file("voice.wav"), pulse_train(22050, 180.0, 20.0));
  write_text(dir.file("voice.cfg"), condition_text(80, 400, 10, 30));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 9000;  // bytes: inside the first page's rows
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ToolResult run = run_tool({"--offscreen", "--csv", "voice.csv", "voice.wav", "voice.cfg", "out.txt"},
                            dir.path().string());
  ::setrlimit(RLIMIT_FSIZE, &saved);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("** Error to write ", 0), 0u) << run.out;
  std::string result = read_file(dir.file("out.txt"));
  ASSERT_GE(result.size(), 2u);
  EXPECT_EQ(result.substr(result.size() - 2), "\r\n");
  EXPECT_EQ(result.rfind("Vocalyse analysis result \r\n", 0), 0u);
  std::string csv = read_file(dir.file("voice.csv"));
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n');
}

}  // namespace
}  // namespace vocalyse::testing
