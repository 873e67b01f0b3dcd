// File names with control characters: every place that shows a name (the
// console message, the result header, the draw log and the page title) shows
// them as '?', so that a line end in a name never splits a line.
#include <gtest/gtest.h>

#include "base/printable.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

TEST(Printable, ShowsControlCharactersAsQuestionMarks) {
  EXPECT_EQ(printable(std::string("a\nb\rc\td\x1b[2Je\x7f" "f\0g", 16)), "a?b?c?d?[2Je?f?g");
  // Everything else, UTF-8 and quotes included, stays byte for byte.
  const std::string plain = "Aufnahme \xC3\xA4 'x' \"y\" 100%.wav";
  EXPECT_EQ(printable(plain), plain);
}

// Names drawn by cairo: valid UTF-8 without control characters, each byte
// that does not begin a well-formed character replaced on its own.
struct Utf8Case {
  const char* name;
  std::string text;
  std::string shown;
};
void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class PrintableUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(PrintableUtf8, KeepsWellFormedCharactersAndReplacesTheRest) {
  EXPECT_EQ(printable_utf8(GetParam().text), GetParam().shown);
}

const std::string fffd = "\xef\xbf\xbd";

INSTANTIATE_TEST_SUITE_P(
    Names, PrintableUtf8,
    ::testing::Values(
        Utf8Case{"AsciiAndUtf8StayByteForByte", "take \xc3\xa4 \xe2\x80\x93 \xf0\x9f\x8e\xb5.wav",
                 "take \xc3\xa4 \xe2\x80\x93 \xf0\x9f\x8e\xb5.wav"},
        Utf8Case{"ControlCharacters", std::string("a\nb\0c\x7f" "d", 7),
                 "a" + fffd + "b" + fffd + "c" + fffd + "d"},
        Utf8Case{"C1ControlAsTwoBytes", "\xc2\x85", fffd + fffd},
        Utf8Case{"StrayBytes", "\xff\xfex\x80", fffd + fffd + "x" + fffd},
        Utf8Case{"Overlong", "\xc0\xaf\xe0\x80\xaf", fffd + fffd + fffd + fffd + fffd},
        Utf8Case{"Surrogate", "\xed\xa0\x80", fffd + fffd + fffd},
        Utf8Case{"BeyondU10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},
        Utf8Case{"CutAtTheEnd", "ab\xe2\x80", "ab" + fffd + fffd}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShownNames, ALineEndInANameStaysOnItsLine) {
  TempDir dir;
  const std::string data = "take\none.wav";
  const std::string result = "out\r.txt";
  write_wav(dir.file(data), pulse_train(22050, 150.0, 0.2));
  write_text(dir.file("good.cfg"), condition_text(80, 400, 10, 30));
  ToolResult run = run_tool({"--offscreen", "--draw-log", "draw.log", data, "good.cfg", result},
                            dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const std::string header = read_file(dir.file(result));
  EXPECT_NE(header.find("\r\nFile: take?one.wav \r\nResult File: out?.txt \r\n"), std::string::npos)
      << header;
  // The title is drawn with '?', and the draw log shows what was drawn.
  const std::string log = read_file(dir.file("draw.log"));
  EXPECT_NE(log.find("\nouttextxy 242 0 take?one.wav\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("take\none"), std::string::npos);
}

TEST(ShownNames, AMessageIsOneLine) {
  TempDir dir;
  ToolResult run = run_tool({"--offscreen", "no\nsuch\x1b.wav"}, dir.path().string());
  EXPECT_EQ(run.out, "** Error to open no?such?.wav **");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace vocalyse::testing
