// The shown form of a name: control characters as '?', everything else as it is.
#include <gtest/gtest.h>

#include <string>

#include "base/printable.h"

namespace vocalyse {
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

}  // namespace
}  // namespace vocalyse
