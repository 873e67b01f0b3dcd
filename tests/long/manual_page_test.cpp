// The manual page and --help describe the same command: the same options and
// the same exit statuses; the manual's and the README's tables of the
// condition file are those of the reader's table; the page renders without
// warnings where groff is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_options.h"
#include "run/conditions/condition_table.h"
#include "run/conditions/tracked_defaults.h"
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

// One section of the page, from its .SH line to the next.
std::string manual_section(const std::string& page, const std::string& title) {
  const size_t start = page.find(".SH " + title + "\n");
  EXPECT_NE(start, std::string::npos) << title;
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("\n.SH ", start + 1) - start);
}

// The options of the table by name ("--pages", "-h").
std::set<std::string> table_option_names(bool (*wanted)(const CommandOption&)) {
  std::set<std::string> names;
  for (const CommandOption& option : command_options()) {
    if (!wanted(option)) continue;
    names.insert(std::string(option.name));
    if (!option.short_name.empty()) names.insert(std::string(option.short_name));
  }
  return names;
}

bool every_option(const CommandOption&) { return true; }

// The section OPTIONS describes every option of the table and no other,
// each in an entry whose tag (".B --offscreen", ".BI --pages \" DIR\"")
// names a value exactly when the option takes one.
TEST(ManualPage, DescribesExactlyTheOptionsOfTheTable) {
  std::istringstream section(manual_section(manual_page_text(), "OPTIONS"));
  std::set<std::string> described;
  bool tag_next = false;
  static const std::regex name("(^|[ \"])(--?[a-zA-Z][a-z0-9-]*)");
  for (std::string line; std::getline(section, line);) {
    if (line == ".TP" || line == ".TQ") {
      tag_next = true;
      continue;
    }
    if (!tag_next) continue;
    tag_next = false;
    const bool with_value = line.rfind(".BI ", 0) == 0;
    for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
      const std::string option = (*it)[2].str();
      described.insert(option);
      if (const CommandOption* known = find_command_option(option)) {
        EXPECT_EQ(with_value, !known->value.empty()) << line;
      }
    }
  }
  EXPECT_EQ(described, table_option_names(every_option));
}

// The section BATCH names the options that a batch refuses (those of a
// single run) and those that need --batch.
TEST(ManualPage, NamesTheOptionsABatchRefusesAndThoseThatNeedIt) {
  const std::string section = manual_section(manual_page_text(), "BATCH");
  const size_t start = section.find("the options\n");
  const size_t refused_end = section.find("are refused", start);
  const size_t needing_end = section.find("without it", refused_end);
  ASSERT_NE(needing_end, std::string::npos);
  const std::set<std::string> refused = option_names(section.substr(start, refused_end - start));
  const std::set<std::string> needing =
      option_names(section.substr(refused_end, needing_end - refused_end));
  auto prefixed = [](const std::set<std::string>& names) {
    std::set<std::string> with_dashes;
    for (const std::string& name : names) with_dashes.insert("--" + name);
    return with_dashes;
  };
  EXPECT_EQ(prefixed(refused), table_option_names([](const CommandOption& option) {
              return option.scope == OptionScope::run;
            }));
  std::set<std::string> batch_only = table_option_names([](const CommandOption& option) {
    return option.scope == OptionScope::batch;
  });
  batch_only.erase("--batch");
  // The message quoted between them names --batch itself.
  std::set<std::string> named = prefixed(needing);
  named.erase("--batch");
  EXPECT_EQ(named, batch_only);
}

// The README's table of options lists every option of the table and no
// other.
TEST(Readme, ListsExactlyTheOptionsOfTheTable) {
  std::istringstream readme(read_file(source_dir() + "/README.md"));
  std::set<std::string> listed;
  bool in_table = false;
  static const std::regex name("`(--?[a-zA-Z][a-z0-9-]*)");
  for (std::string line; std::getline(readme, line);) {
    if (line == "| option | meaning |") {
      in_table = true;
    } else if (in_table && line.rfind('|', 0) == 0) {
      const std::string first = line.substr(0, line.find(" | "));
      for (std::sregex_iterator it(first.begin(), first.end(), name), end; it != end; ++it) {
        listed.insert((*it)[1].str());
      }
    } else if (in_table) {
      break;
    }
  }
  EXPECT_EQ(listed, table_option_names(every_option));
}

TEST(ManualPage, NamesTheVersionOfTheProject) {
  EXPECT_NE(manual_page_text().find("\"vocalyse " VOCALYSE_PROJECT_VERSION "\""), std::string::npos);
}

// The statuses that the paragraph "Exit status:" of --help names ("16-bit"
// is no status).
std::set<std::string> help_statuses() {
  const std::string help = help_output();
  const size_t start = help.find("Exit status:");
  EXPECT_NE(start, std::string::npos);
  if (start == std::string::npos) return {};
  const std::string paragraph = help.substr(start, help.find("\n\n", start) - start);
  std::set<std::string> statuses;
  static const std::regex number("\\b([0-9]+)\\b(?!-bit)");
  for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), number), end; it != end; ++it) {
    statuses.insert((*it)[1].str());
  }
  return statuses;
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
  EXPECT_EQ(tagged, help_statuses());
  for (const char* status : {"0", "1", "255", "130", "143"}) {
    EXPECT_TRUE(tagged.count(status)) << "exit status " << status;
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

// The range and the default of a value line as both documents write them:
// "80 to 500", "above line 2, to 500", "80 to 1323 samples, not shorter than
// line 4", "-" for the free text; "required" or the default's value.
std::string documented_range(const ConditionLine& line) {
  std::string to = condition_number(line.lowest) + " to " + condition_number(line.highest);
  const std::string bound = std::to_string(line.bound_line);
  switch (line.kind) {
    case ValueKind::text:
      return "-";
    case ValueKind::duration:
      return to + " samples" + (line.bound_line > 0 ? ", not shorter than line " + bound : "");
    case ValueKind::whole:
    case ValueKind::real:
      break;
  }
  if (line.bound_line > 0) return "above line " + bound + ", to " + condition_number(line.highest);
  return to;
}

std::string documented_default(const ConditionLine& line) {
  return line.required ? "required" : condition_number(condition_default(line));
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a row "a|b|c" (a leading and a trailing '|' dropped), trimmed.
std::vector<std::string> cells(std::string row) {
  if (!row.empty() && row.front() == '|') row.erase(0, 1);
  if (!row.empty() && row.back() == '|') row.pop_back();
  std::vector<std::string> found;
  std::istringstream parts(row);
  for (std::string cell; std::getline(parts, cell, '|');) found.push_back(trimmed(cell));
  return found;
}

// Every row of a document's table holds the table's line: its number, its
// name and unit at the start of the value's text, its range and its
// default; the rows are the table's lines in its order.
void expect_condition_rows(const std::vector<std::vector<std::string>>& rows, const char* document) {
  ASSERT_EQ(rows.size(), std::size(condition_lines)) << document;
  for (size_t i = 0; i < rows.size(); ++i) {
    const ConditionLine& line = condition_lines[i];
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), 4u) << document << " row " << i + 1;
    EXPECT_EQ(row[0], std::to_string(line.value_line)) << document;
    std::string start(line.name);
    if (!line.unit.empty()) start += ", " + std::string(line.unit);
    EXPECT_EQ(row[1].substr(0, start.size()), start) << document << " line " << line.value_line;
    EXPECT_EQ(row[2], documented_range(line)) << document << " line " << line.value_line;
    EXPECT_EQ(row[3], documented_default(line)) << document << " line " << line.value_line;
  }
}

TEST(ManualPage, TableOfTheConditionFileIsTheReadersTable) {
  const std::string page = manual_page_text();
  const size_t section = page.find(".SH CONDITION FILE");
  ASSERT_NE(section, std::string::npos);
  const size_t start = page.find(".TS", section);
  const size_t end = page.find(".TE", start);
  ASSERT_NE(end, std::string::npos);
  // A cell may be a text block (T{ on the row, its lines, T} before the rest
  // of the row); its requests are dropped.
  std::istringstream source(page.substr(start, end - start));
  std::vector<std::vector<std::string>> rows;
  std::string row;
  bool in_block = false;
  for (std::string line; std::getline(source, line);) {
    if (in_block) {
      if (line.rfind("T}", 0) == 0) {
        in_block = false;
        row += line.substr(2);
      } else if (line.rfind('.', 0) != 0) {
        row += (row.back() == '|' ? "" : " ") + line;
      }
    } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, "T{") == 0) {
      in_block = true;
      row = line.substr(0, line.size() - 2);
    } else {
      row = line;
    }
    if (in_block || row.find('|') == std::string::npos || row.find("tab(") != std::string::npos ||
        row.rfind("Line|", 0) == 0) {
      continue;
    }
    rows.push_back(cells(row));
  }
  expect_condition_rows(rows, "vocalyse.1");
}

TEST(Readme, TableOfTheConditionFileIsTheReadersTable) {
  std::istringstream readme(read_file(source_dir() + "/README.md"));
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| value line | value | range | default |") {
      in_table = true;
    } else if (in_table && line.rfind("|---", 0) == 0) {
      continue;
    } else if (in_table && line.rfind('|', 0) == 0) {
      rows.push_back(cells(line));
    } else if (in_table) {
      break;
    }
  }
  expect_condition_rows(rows, "README.md");
}

// The sentences of the manual that sum the table up: which lines are whole
// numbers, which may be left out, before which one the file may not end.
TEST(ManualPage, SaysWhichConditionLinesAreWholeOptionalAndNeeded) {
  auto listed = [](const std::vector<int>& numbers) {
    std::string text;
    for (size_t i = 0; i < numbers.size(); ++i) {
      if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
      text += std::to_string(numbers[i]);
    }
    return text;
  };
  std::vector<int> whole;
  std::vector<int> real;
  int first_optional = 0;
  int last_required = 0;
  for (const ConditionLine& line : condition_lines) {
    if (line.kind == ValueKind::whole) whole.push_back(line.value_line);
    if (line.kind == ValueKind::real || line.kind == ValueKind::duration) {
      real.push_back(line.value_line);
    }
    if (line.required) last_required = line.value_line;
    if (!line.required && first_optional == 0) first_optional = line.value_line;
  }
  const int last = condition_lines[std::size(condition_lines) - 1].value_line;
  // The page's text as one line of words.
  std::string prose = manual_page_text();
  std::replace(prose.begin(), prose.end(), '\n', ' ');
  for (const std::string& sentence :
       {"Lines " + listed(whole) + " are integers, lines " + listed(real) + " real numbers.",
        "Lines " + std::to_string(first_optional) + " to " + std::to_string(last) +
            " may be left out from any point on; lines after line " + std::to_string(last) +
            " are not read.",
        "a file that ends before value line " + std::to_string(last_required) + " gives"}) {
    EXPECT_NE(prose.find(sentence), std::string::npos) << sentence;
  }
}

// The tracked defaults stand in one table: the README's rows, the manual
// page's entries and --help's lines are its rows, in its order.
TEST(TrackedDefaultsTable, IsTheOneOfTheReadmeTheManualAndHelp) {
  std::vector<std::string> readme_rows;
  std::istringstream readme(read_file(source_dir() + "/README.md"));
  bool in_table = false;
  for (std::string line; std::getline(readme, line);) {
    if (line == "| value | tracked default | why |") {
      in_table = true;
    } else if (in_table && line.rfind("|---", 0) == 0) {
      continue;
    } else if (in_table && line.rfind('|', 0) == 0) {
      readme_rows.push_back(line);
    } else if (in_table) {
      break;
    }
  }
  const std::string page = manual_section(manual_page_text(), "TRACKED DEFAULTS");
  const std::string help = help_output();
  const std::span<const TrackedDefault> rows = tracked_default_table();
  ASSERT_EQ(readme_rows.size(), rows.size());
  size_t in_page = 0;
  size_t in_help = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const TrackedDefault& row = rows[i];
    EXPECT_EQ(readme_rows[i], "| " + std::string(row.what) + " | " + std::string(row.value) + " | " +
                                  std::string(row.why) + " |");
    const std::string entry = ".B " + std::string(row.what) + "\n" + std::string(row.value) + " (" +
                              std::string(row.why) + ").";
    const size_t at = page.find(entry);
    EXPECT_NE(at, std::string::npos) << entry;
    EXPECT_GE(at, in_page) << "in the table's order: " << row.what;
    in_page = at;
    const size_t listed = help.find("\n  " + std::string(row.what) + ": ");
    EXPECT_NE(listed, std::string::npos) << row.what;
    EXPECT_GE(listed, in_help) << row.what;
    in_help = listed;
  }
  EXPECT_EQ(tracked_defaults_text("  ", 80).find(std::string(rows[0].value).substr(0, 20)),
            std::string("  rate: ").size());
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
