// The names of the pages the screen saves at its key waits, made and
// recognised here alone: "<stem>-page-NNN.png", the number from 1 in three
// digits at least ("x-page-001.png", "x-page-1000.png").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vocalyse {

// The file name of page number page_number (from 1): "<stem>-page-NNN.png".
std::string page_file_name(const std::string& page_stem, int page_number);

// A name as page_file_name makes it, taken apart: its stem (with any
// folders before it: "a/x" for "a/x-page-002.png") and its page number.
struct PageName {
  std::string stem;
  int number = 0;
};
// None when the name is no page's: no "-page-" before ".png", digits other
// than page_file_name writes for their number (fewer than three, a zero
// in front of a fourth), or page 0.
std::optional<PageName> page_name_of(std::string_view file_name);

// The stem of the pages named after file_name: the name without its folders
// and its last extension ("corpus/a/x.wav" -> "x"; a name whose only dot is
// its first character keeps it), or "page" when nothing is left. A batch
// names a recording's pages after the path of its outputs.
std::string page_stem(std::string_view file_name);
// A single run's pages: its data file's, "stdin" for standard input ("-").
std::string data_page_stem(std::string_view data_file_name);

}  // namespace vocalyse
