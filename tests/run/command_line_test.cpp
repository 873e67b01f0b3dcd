// The command line at the executable level: the usage text, the options and
// their faults, byte for byte with their statuses; and every option of the
// table as the parser takes it and --help lists it.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "base/fault.h"
#include "cli/command_line.h"
#include "cli/command_options.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

struct CommandCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expected_out;
  int expected_status;
  std::string err_mentions = {};  // what standard error must say (a hint)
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
  EXPECT_NE(result.err.find(GetParam().err_mentions), std::string::npos) << result.err;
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
        CommandCase{"VersionText", {"--version"}, "vocalyse " VOCALYSE_PROJECT_VERSION "\n", 0},
        CommandCase{"ShortVersion", {"-V"}, "vocalyse " VOCALYSE_PROJECT_VERSION "\n", 0},
        CommandCase{"ShortVersionAfterDoubleDashIsAFile", {"--", "-V"}, "** Error to open -V **", 1},
        CommandCase{"OtherSingleDashArgumentsAreFiles", {"--offscreen", "-x.wav"},
                    "** Error to open -x.wav **", 1},
        CommandCase{"VoicedThresholdOptionTakesNoValue", {"--use-voiced-threshold=1", "a.wav"},
                    "** Illegal value for --use-voiced-threshold **", 1},
        CommandCase{"TrackedPitchHasNoVoicedThreshold", {"--track", "--use-voiced-threshold", "a.wav"},
                    "** Option --use-voiced-threshold cannot be used with --track **", 1},
        CommandCase{"IntervalsNeedATextGrid",
                    {"--offscreen", "--intervals", "i.csv", VOCALYSE_SOURCE_DIR "/examples/speech.wav",
                     VOCALYSE_SOURCE_DIR "/examples/vocset.cfg"},
                    "** Option --intervals needs --textgrid FILE **", 1},
        // Before, each of these was passed over without a word, a missing
        // TextGrid included.
        CommandCase{"TextGridWithoutAnOutputThatReadsIt",
                    {"--offscreen", "--textgrid", "none.TextGrid", VOCALYSE_SOURCE_DIR "/examples/speech.wav",
                     VOCALYSE_SOURCE_DIR "/examples/vocset.cfg"},
                    "** Option --textgrid needs --intervals FILE, --plot FILE or --html FILE **", 1, "Hint: --intervals"},
        CommandCase{"TierWithoutAnOutputThatReadsIt", {"--tier", "words", "a.wav"},
                    "** Option --tier needs --intervals FILE, --plot FILE or --html FILE **", 1},
        CommandCase{"TierWithoutATextGrid", {"--tier", "words", "--plot", "f.png", "a.wav"},
                    "** Option --tier needs --textgrid FILE **", 1},
        // Before: a file named "-".
        CommandCase{"IntervalsToDash", {"--textgrid", "g.TextGrid", "--intervals", "-", "a.wav"},
                    "** Illegal value for --intervals **", 1, "/dev/stdout for standard output"},
        // Before: the message without a hint.
        CommandCase{"MinPitchNotANumber", {"--min-pitch", "nan", "a.wav"}, "** Illegal value for --min-pitch **", 1,
                    "Hint: --min-pitch takes hertz from 0.5 to 1000, rounded to whole Hz (e.g. --min-pitch 75), not nan"},
        CommandCase{"MaxPitchZero", {"--max-pitch", "0", "a.wav"}, "** Illegal value for --max-pitch **", 1,
                    "Hint: --max-pitch takes hertz from 0.5 to 1000"},
        CommandCase{"TwoOutputsInOneDevice",
                    {"--offscreen", "--csv", "/dev/null", "--pitchtier", "/dev/null",
                     VOCALYSE_SOURCE_DIR "/examples/speech.wav", VOCALYSE_SOURCE_DIR "/examples/vocset.cfg"},
                    "** Error to open /dev/null **", 1, "Hint: /dev/null is also the file of --csv"}),
    [](const auto& info) { return std::string(info.param.name); });

// The options in --help's list of options, as "--name" or "-x".
std::set<std::string> listed_options(const std::string& help) {
  const size_t start = help.find("\nOptions");
  const size_t end = help.find("\n\n", start);
  const std::string list = help.substr(start, end - start);
  std::set<std::string> names;
  // At the start of a line or after ", ": the descriptions name options too.
  static const std::regex option("(?:\\n  |, )(--?[a-zA-Z][a-z0-9-]*)");
  for (std::sregex_iterator it(list.begin(), list.end(), option), stop; it != stop; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

TEST(CommandLine, HelpListsExactlyTheOptionsOfTheTable) {
  ToolResult result = run_tool({"--help"});
  EXPECT_EQ(result.status, 0);
  std::set<std::string> table;
  for (const CommandOption& option : command_options()) {
    table.insert(std::string(option.name));
    if (!option.short_name.empty()) table.insert(std::string(option.short_name));
    // Its lead names its value: "--pages DIR".
    if (!option.value.empty()) {
      const std::string lead = std::string(option.name) + " " + std::string(option.value);
      EXPECT_NE(result.out.find(lead), std::string::npos) << lead;
    }
  }
  EXPECT_EQ(listed_options(result.out), table);
  EXPECT_NE(result.out.find("man vocalyse"), std::string::npos);
  EXPECT_EQ(run_tool({"-h"}).out, result.out);
  EXPECT_EQ(run_tool({"a.wav", "-h"}).out, result.out) << "-h anywhere, as --help";
}

// A value that every option of the table takes, by the name --help gives it;
// an option whose value means something else names its own.
std::string sample_value(const CommandOption& option) {
  static const std::map<std::string, std::string, std::less<>> by_option = {
      {"--plot-scale", "semitones"}, {"--min-pitch", "75.5"}, {"--max-pitch", "600"},
      {"--plot-dpi", "300"}, {"--plot-spectrogram-range", "60"}, {"--plot-reference", "median"}};
  static const std::map<std::string, std::string, std::less<>> by_value = {
      {"DIR", "pages"}, {"FILE", "out.png"}, {"N", "2"}, {"HZ", "16000"}, {"OUTDIR", "out"},
      {"LIST", "txt,csv"}, {"S", "1.5"}, {"WxH", "800x300"}, {"NAME", "words"},
      {"LO-HI", "75-300"}, {"TEXT", "Speaker A"}, {"ST", "4"}, {"MS", "12.5"}};
  if (auto it = by_option.find(option.name); it != by_option.end()) return it->second;
  auto it = by_value.find(option.value);
  EXPECT_NE(it, by_value.end()) << "no sample value for " << option.name;
  return it == by_value.end() ? "" : it->second;
}

// The fault's message of a command line, or "" when it is taken.
std::string parse_fault(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "vocalyse");
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    parse_command_line(static_cast<int>(argv.size()), argv.data());
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.status(), 1);
    return fault.message();
  }
  return "";
}

// Every option takes its value (or refuses one), and the batch refuses the
// options of a single run and needs --batch for its own, as the table says.
TEST(CommandLine, EveryOptionOfTheTableIsTakenWhereItBelongs) {
  for (const CommandOption& option : command_options()) {
    const std::string name(option.name);
    SCOPED_TRACE(name);
    std::vector<std::string> given = {name};
    if (option.value.empty()) {
      EXPECT_EQ(parse_fault({name + "=1", "a.wav"}), "** Illegal value for " + name + " **");
    } else {
      given.push_back(sample_value(option));
      EXPECT_EQ(parse_fault({"a.wav", name}), "** Option " + name + " needs a value **");
    }
    std::vector<std::string> single = given;
    // The TextGrid's options need an output that reads it.
    static const std::map<std::string, std::vector<std::string>, std::less<>> partners = {
        {"--textgrid", {"--plot", "f.png"}}, {"--tier", {"--textgrid", "g.TextGrid", "--plot", "f.png"}}};
    if (auto partner = partners.find(name); partner != partners.end()) {
      single.insert(single.end(), partner->second.begin(), partner->second.end());
    }
    single.push_back("a.wav");
    std::vector<std::string> batch = {"--batch", "elsewhere"};
    batch.insert(batch.end(), given.begin(), given.end());
    batch.push_back("a.wav");
    const bool batch_only = option.scope == OptionScope::batch && name != "--batch";
    EXPECT_EQ(parse_fault(single), batch_only ? "** Option " + name + " needs --batch **" : "");
    EXPECT_EQ(parse_fault(batch), option.scope == OptionScope::run
                                      ? "** Option " + name + " cannot be used with --batch **"
                                      : "");
  }
}

}  // namespace
}  // namespace vocalyse::testing
