// The writer of whole files: the target is either as it was or the whole new
// file, the temporary file is made new beside it under a name that fits
// whatever the target's name, and nothing that stands in its way is touched.
// The guard that the pages and the figure ask before they replace a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>

#include "base/file_guard.h"
#include "base/whole_file.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The three ways of writing: the stream (PNG through stdio), write() and the
// descriptor (cairo's stream callbacks).
TEST(WholeFile, ReplacesTheTargetOnlyAtCommit) {
  TempDir dir;
  const std::string path = dir.file("figure.png");
  write_text(path, "earlier");
  WholeFile file(path);
  ASSERT_TRUE(file.is_open()) << file.error();
  EXPECT_EQ(fs::path(file.temporary_name()).parent_path(), dir.path());
  ASSERT_NE(file.stream(), nullptr);
  ASSERT_EQ(std::fputs("new ", file.stream()), 1);
  ASSERT_TRUE(file.write("whole", 5));
  EXPECT_EQ(read_file(path), "earlier");
  ASSERT_TRUE(file.commit()) << file.error();
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(read_file(path), "new whole");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"figure.png"});

  WholeFile raw(path);
  ASSERT_TRUE(raw.is_open());
  ASSERT_EQ(::write(raw.descriptor(), "raw", 3), 3);
  ASSERT_TRUE(raw.commit());
  EXPECT_EQ(read_file(path), "raw");
}

TEST(WholeFile, NotCommittedLeavesTheTargetAsItWasAndNoTemporaryFile) {
  TempDir dir;
  write_text(dir.file("page.png"), "earlier");
  {
    WholeFile replaced(dir.file("page.png"));
    WholeFile made(dir.file("new.png"));
    ASSERT_TRUE(replaced.write("half", 4));
    ASSERT_TRUE(made.write("half", 4));
    WholeFile moved = std::move(made);
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"page.png"});
  EXPECT_EQ(read_file(dir.file("page.png")), "earlier");
}

TEST(WholeFile, SaysWhyWhenTheFileCannotBeMadeOrPutInPlace) {
  TempDir dir;
  WholeFile missing(dir.file("no-folder/page.png"));
  EXPECT_FALSE(missing.is_open());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(missing.commit());

  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(dir.path() / "taken" / "inside");
  WholeFile blocked(dir.file("taken"));
  ASSERT_TRUE(blocked.write("x", 1));
  EXPECT_FALSE(blocked.commit());
  EXPECT_FALSE(blocked.error().empty());
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken" / "inside"));
}

// Links and files at the names the writer would take first (a crashed run of
// the same process number, or a trap) are passed over, neither followed nor
// replaced nor removed.
TEST(WholeFile, PassesOverWhateverStandsAtItsTemporaryNames) {
  TempDir dir;
  const std::string path = dir.file("page.png");
  write_text(dir.file("recording.wav"), "RIFF....WAVE");
  std::set<std::string> planted;
  for (unsigned long number = 0; number < 10; ++number) {
    const std::string name = whole_file_temporary_name(path, number);
    if (number % 2 == 0) {
      fs::create_symlink("recording.wav", name);
    } else {
      write_text(name, "left behind");
    }
    planted.insert(fs::path(name).filename().string());
  }
  WholeFile file(path);
  ASSERT_TRUE(file.is_open()) << file.error();
  EXPECT_EQ(planted.count(fs::path(file.temporary_name()).filename().string()), 0u);
  ASSERT_TRUE(file.write("page", 4));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(path), "page");
  EXPECT_EQ(read_file(dir.file("recording.wav")), "RIFF....WAVE");
  std::set<std::string> expected = planted;
  expected.insert({"page.png", "recording.wav"});
  EXPECT_EQ(names_in(dir.path()), expected);
}

// The temporary name keeps the target's folder, starts with '.', and fits
// NAME_MAX for the longest names, cut between characters.
TEST(WholeFile, TemporaryNameFitsWhateverTheTargetsName) {
  TempDir dir;
  std::string accented;
  while (accented.size() + 2 <= NAME_MAX) accented += "\xc3\xa9";  // 'é', two bytes
  const std::string names[] = {
      "x.png",
      std::string(245, 's') + ".PitchTier",
      std::string(NAME_MAX, 'n'),
      accented,
  };
  for (const std::string& name : names) {
    const std::string path = dir.file(name);
    const std::string temporary = whole_file_temporary_name(path, 123456789);
    const std::string leaf = fs::path(temporary).filename().string();
    EXPECT_EQ(fs::path(temporary).parent_path(), dir.path()) << name;
    EXPECT_EQ(leaf[0], '.') << name;
    EXPECT_LE(leaf.size(), size_t{NAME_MAX}) << name;
    EXPECT_EQ(leaf.compare(1, 5, name, 0, 5), 0) << leaf;
    WholeFile file(path);
    ASSERT_TRUE(file.is_open()) << name.size() << ": " << file.error();
    ASSERT_TRUE(file.write("ok", 2));
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(read_file(path), "ok") << name.size();
  }
  // 'é' cut whole: the name before the process number is a run of them.
  const std::string leaf = fs::path(whole_file_temporary_name(dir.file(accented), 0)).filename().string();
  const std::string kept = leaf.substr(1, leaf.find('.', 1) - 1);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(accented.compare(0, kept.size(), kept), 0);
  EXPECT_EQ(whole_file_temporary_name("x.png", 7).find('/'), std::string::npos);
}

TEST(Refusal, NamesTheRoleFirstThenTheRecording) {
  TempDir dir;
  const std::string data = dir.file("data.png");
  write_text(data, std::string("RIFF\x24\x08\x01\x01WAVEfmt ", 16));
  write_text(dir.file("plain.png"), "text");
  EXPECT_FALSE(refusal_to_replace(dir.file("plain.png")));
  EXPECT_FALSE(refusal_to_replace(dir.file("missing.png")));

  Refusal recording = refusal_to_replace(data);
  EXPECT_TRUE(recording);
  EXPECT_EQ(recording.reason(data), data + " holds a recording (it starts as a WAV file)");
  FileGuard guard(identify_file(data), "the data file");
  Refusal both = refusal_to_replace(data);
  EXPECT_EQ(both.role, "the data file");
  EXPECT_STREQ(both.recording, "a WAV file");
  EXPECT_EQ(both.reason(data), data + " is the data file");
}

}  // namespace
}  // namespace vocalyse::testing
