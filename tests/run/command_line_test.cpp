// The command line at the executable level: the usage text, the options and
// their faults, byte for byte with their statuses.
#include <gtest/gtest.h>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expected_out;
  int expected_status;
};

class CommandLineMessages : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineMessages, WritesItsMessageAndStatus) {
  TempDir dir;
  ToolResult result = run_tool(GetParam().arguments, dir.path().string());
  std::string exe = std::filesystem::absolute(VOCALYSE_EXE).string();
  std::string expected = GetParam().expected_out;
  if (auto at = expected.find("%EXE%"); at != std::string::npos) expected.replace(at, 5, exe);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, GetParam().expected_status);
  // Nothing was created by a refused command line.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CommandLineMessages,
    ::testing::Values(
        CommandCase{"NoArguments", {}, "\nUsage: %EXE% data_file [condition_file] [out_file]", 0},
        CommandCase{"OptionsButNoDataFile", {"--offscreen"}, "\nUsage: %EXE% data_file [condition_file] [out_file]", 0},
        CommandCase{"UnknownOption", {"--bogus", "a.wav"}, "** Unknown option --bogus **", 1},
        CommandCase{"UnknownOptionWithValue", {"--colour=red", "a.wav"}, "** Unknown option --colour=red **", 1},
        CommandCase{"PagesWithoutValue", {"a.wav", "--pages"}, "** Option --pages needs a value **", 1},
        CommandCase{"JobsZero", {"--jobs", "0", "a.wav"}, "** Illegal value for --jobs **", 1},
        CommandCase{"JobsNotANumber", {"--jobs", "x", "a.wav"}, "** Illegal value for --jobs **", 1},
        CommandCase{"JobsNegative", {"--jobs=-2", "a.wav"}, "** Illegal value for --jobs **", 1},
        CommandCase{"MissingDataFile", {"--offscreen", "missing.wav"}, "** Error to open missing.wav **", 1},
        CommandCase{"DoubleDashMakesPositional", {"--", "--pages"}, "** Error to open --pages **", 1},
        CommandCase{"VersionText", {"--version"}, "vocalyse " "1.0.0" "\n", 0},
        CommandCase{"ShortVersion", {"-V"}, "vocalyse " "1.0.0" "\n", 0},
        CommandCase{"ShortVersionAfterDoubleDashIsAFile", {"--", "-V"}, "** Error to open -V **", 1},
        CommandCase{"OtherSingleDashArgumentsAreFiles", {"--offscreen", "-x.wav"},
                    "** Error to open -x.wav **", 1},
        CommandCase{"VoicedThresholdOptionTakesNoValue", {"--use-voiced-threshold=1", "a.wav"},
                    "** Illegal value for --use-voiced-threshold **", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpNamesEveryOption) {
  ToolResult result = run_tool({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* option : {"--offscreen", "--window", "--pc98", "--pages", "--draw-log", "--jobs",
                             "--use-voiced-threshold", "--csv", "--pitchtier", "--help", "-h",
                             "--version", "-V", "man vocalyse"}) {
    EXPECT_NE(result.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(run_tool({"-h"}).out, result.out);
  EXPECT_EQ(run_tool({"a.wav", "-h"}).out, result.out) << "-h anywhere, as --help";
}

}  // namespace
}  // namespace vocalyse::testing
