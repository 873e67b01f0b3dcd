// The manual page and --help describe the same command: the same options and
// the same exit statuses; the page renders without warnings where groff is
// installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

std::string manual_page_path() { return source_dir() + "/docs/vocalyse.1"; }

// The page with roff's escaped minus signs as plain ones.
std::string manual_page_text() {
  std::string page = read_file(manual_page_path());
  std::string plain;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;
    plain += page[i];
  }
  return plain;
}

std::set<std::string> option_names(const std::string& text) {
  std::set<std::string> names;
  static const std::regex option("--([a-z][a-z0-9-]*)");
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

std::string help_output() {
  ToolResult run = run_tool({"--help"});
  EXPECT_EQ(run.status, 0);
  return run.out;
}

TEST(ManualPage, NamesExactlyTheOptionsOfHelp) {
  EXPECT_EQ(option_names(manual_page_text()), option_names(help_output()));
}

TEST(ManualPage, ListsEveryExitStatusThatHelpNames) {
  std::string page = manual_page_text();
  size_t section = page.find(".SH EXIT STATUS");
  ASSERT_NE(section, std::string::npos);
  std::string statuses = page.substr(section, page.find(".SH", section + 1) - section);
  // The tags of the section's entries: ".B 0", ".BR 130 \" or \" 143".
  std::set<std::string> tagged;
  std::istringstream lines(statuses);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".B ", 0) != 0 && line.rfind(".BR ", 0) != 0) continue;
    static const std::regex number("\\b[0-9]+\\b");
    for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it) {
      tagged.insert(it->str());
    }
  }
  for (const char* status : {"0", "1", "255", "130", "143"}) {
    EXPECT_TRUE(tagged.count(status)) << "exit status " << status;
    EXPECT_NE(help_output().find(status), std::string::npos) << "exit status " << status;
  }
}

TEST(ManualPage, HasTheSynopsisOfTheUsageLine) {
  std::string help = help_output();
  ASSERT_NE(help.find("[options] data_file [condition_file] [out_file]"), std::string::npos);
  std::string page = manual_page_text();
  for (const char* word : {".I data_file", ".RI [ condition_file ]", ".RI [ out_file ]"}) {
    EXPECT_NE(page.find(word), std::string::npos) << word;
  }
}

TEST(ManualPage, RendersWithoutWarnings) {
  if (std::system("command -v groff > /dev/null 2>&1") != 0) GTEST_SKIP() << "groff is missing";
  TempDir dir;
  std::string command = "groff -man -t -Tutf8 -ww -z " + manual_page_path() + " 2> " +
                        dir.file("warnings");
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir.file("warnings")), "");
}

}  // namespace
}  // namespace vocalyse::testing
