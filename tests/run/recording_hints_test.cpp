// The commands the hints suggest work for every file name: each name word,
// given to a real shell, names exactly the file; the converted copy is
// written beside the recording, or here when the recording is a device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "run/read/recording_hints.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

struct NameCase {
  const char* name;
  std::string file;  // the file's name in a fresh folder
  std::string word;  // as the hints write it
};

class ShellArgument : public ::testing::TestWithParam<NameCase> {};

// The shell expands the word to the one file, as a program would get it.
TEST_P(ShellArgument, NamesTheFileInAShell) {
  const NameCase& c = GetParam();
  EXPECT_EQ(shell_argument(c.file), c.word);
  TempDir dir;
  write_text(dir.file(c.file), "x");
  write_text(dir.file("word"), "for f in " + shell_argument(c.file) + "; do printf '%s|' \"$f\"; done");
  const std::string command = "cd '" + dir.path().string() + "' && sh ./word > out";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string expected = (c.file[0] == '-' ? "./" : "") + c.file + "|";
  EXPECT_EQ(read_file(dir.file("out")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ShellArgument,
    ::testing::Values(NameCase{"Plain", "take_1.wav", "take_1.wav"},
                      NameCase{"LeadingDash", "-x.wav", "./-x.wav"},
                      NameCase{"TwoLeadingDashes", "--pages", "./--pages"},
                      NameCase{"BlankAndQuote", "my take's.wav", "'my take'\\''s.wav'"},
                      NameCase{"ShellCharacters", "$HOME*[a]`x`;&.wav", "'$HOME*[a]`x`;&.wav'"},
                      NameCase{"Tilde", "~take.wav", "'~take.wav'"},
                      NameCase{"Backslash", "a\\b.wav", "'a\\b.wav'"},
                      NameCase{"Utf8", "Aufnahme \xC3\xA4.wav", "'Aufnahme \xC3\xA4.wav'"},
                      // A control character is shown as '?', which the shell matches with it.
                      NameCase{"Newline", "take\none.wav", "take?one.wav"},
                      NameCase{"DashBlankAndEscape", "-a b\x1b.wav", "./'-a b'?.wav"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConvertedCopy, IsWrittenBesideTheRecordingNamedAfterIt) {
  TempDir dir;
  for (const char* name : {"take.mp3", "take", ".hidden", "a.b.wav", "line\nend.wav"}) {
    write_text(dir.file(name), "x");
  }
  EXPECT_EQ(converted_copy_name(dir.file("take.mp3")), dir.file("take-pcm16.wav"));
  EXPECT_EQ(converted_copy_name(dir.file("take")), dir.file("take-pcm16.wav"));
  EXPECT_EQ(converted_copy_name(dir.file(".hidden")), dir.file(".hidden-pcm16.wav"));
  EXPECT_EQ(converted_copy_name(dir.file("a.b.wav")), dir.file("a.b-pcm16.wav"));
  EXPECT_EQ(converted_copy_name(dir.file("line\nend.wav")), dir.file("line_end-pcm16.wav"));
}

TEST(ConvertedCopy, OfADeviceIsWrittenHere) {
  EXPECT_EQ(converted_copy_name("/dev/zero"), "zero-pcm16.wav");
  EXPECT_EQ(converted_copy_name("/dev/stdin"), "stdin-pcm16.wav");
}

// The advice to resample a recording below 16000 Hz holds for the method's
// frames alone: a tracked run does better at 8000 Hz as it is.
struct LowRateCase {
  const char* name;
  int32_t rate;
  bool tracked;
  bool advised;
};

class LowRateHint : public ::testing::TestWithParam<LowRateCase> {};

TEST_P(LowRateHint, AdvisesResamplingOnlyWhereItHelps) {
  const LowRateCase& c = GetParam();
  const std::string hint = low_rate_hint("take.wav", c.rate, c.tracked);
  EXPECT_EQ(hint.find("--rate 16000") != std::string::npos, c.advised) << hint;
  EXPECT_EQ(hint.empty(), !c.advised) << hint;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LowRateHint,
    ::testing::Values(LowRateCase{"At8000", 8000, false, true},
                      LowRateCase{"At11025", 11025, false, true},
                      LowRateCase{"At8000Tracked", 8000, true, false},
                      LowRateCase{"At16000", 16000, false, false},
                      LowRateCase{"At48000Tracked", 48000, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
