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

}  // namespace
}  // namespace vocalyse
