/*
 * Builds the file names of pages and takes them apart again, with both directions sharing the same
 * mark and ending. The parser proves a number's spelling by building the name anew and comparing
 * lengths, so a change to the number format in page_file_name also changes what page_name_of
 * accepts.
 */
#include "display/page_names.h"

#include <cstdio>

namespace vocalyse {
namespace {

constexpr std::string_view page_mark = "-page-";
constexpr std::string_view page_end = ".png";
// No page number is larger (a recording of days at a frame a pixel).
constexpr int largest_page_number = 100000;

}  // namespace

std::string page_file_name(const std::string& page_stem, int page_number) {
  // Room for any int: a sign, ten digits and the closing null.
  char number[16];
  std::snprintf(number, sizeof number, "%03d", page_number);
  return page_stem + std::string(page_mark) + number + std::string(page_end);
}

std::optional<PageName> page_name_of(std::string_view file_name) {
  if (!file_name.ends_with(page_end)) return std::nullopt;
  // The last mark counts, since a stem may contain one itself: "a-page-b-page-002.png" has the
  // stem "a-page-b".
  const size_t mark = file_name.rfind(page_mark);
  if (mark == std::string_view::npos) return std::nullopt;
  const size_t digits_start = mark + page_mark.size();
  const size_t digits_end = file_name.size() - page_end.size();
  if (digits_end < digits_start + 3) return std::nullopt;  // three digits at least
  const std::string_view digits = file_name.substr(digits_start, digits_end - digits_start);
  int number = 0;
  for (char digit : digits) {
    // Testing the bound before adding a digit keeps number at 1000009 or less, so it cannot
    // overflow however many digits follow.
    if (digit < '0' || digit > '9' || number > largest_page_number) return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  // Only the digits page_file_name writes for the number.
  if (number == 0 || page_file_name("", number).size() !=
                         page_mark.size() + digits.size() + page_end.size()) {
    return std::nullopt;
  }
  return PageName{std::string(file_name.substr(0, mark)), number};
}

std::string page_stem(std::string_view file_name) {
  std::string_view stem = file_name;
  // Folders go first, so that a dot in a folder's name is not taken for the extension's: "a.b/x"
  // gives "x".
  if (const size_t slash = stem.find_last_of('/'); slash != std::string_view::npos) {
    stem.remove_prefix(slash + 1);
  }
  if (const size_t dot = stem.find_last_of('.'); dot != std::string_view::npos && dot > 0) {
    stem = stem.substr(0, dot);
  }
  return stem.empty() ? std::string("page") : std::string(stem);
}

std::string data_page_stem(std::string_view data_file_name) {
  return data_file_name == "-" ? std::string("stdin") : page_stem(data_file_name);
}

}  // namespace vocalyse
