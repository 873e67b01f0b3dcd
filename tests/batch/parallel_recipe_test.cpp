// The README's recipe for many machines, GNU parallel over a list of
// recordings with one single run each, run here on this machine alone (the
// login ":" of a host file): its outputs are the batch's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "batch_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

// Another program named parallel exists, so it is the version text that decides, not the name. The
// status of the pipeline is that of grep: 0 where a line starts with GNU parallel, and not 0 when
// the command is missing and prints nothing.
bool gnu_parallel_installed() {
  return std::system("parallel --version 2> /dev/null | grep -q '^GNU parallel'") == 0;
}

TEST(ManyMachines, GnuParallelRecipeWritesWhatTheBatchWrites) {
  if (!gnu_parallel_installed()) GTEST_SKIP() << "GNU parallel is missing (Debian package parallel)";
  TempDir dir;
  fs::create_directories(dir.file("corpus"));
  const int rates[] = {8000, 16000, 22050, 44100};
  // Four recordings that differ in rate, pitch (110 to 230 Hz) and length (0.6 to 1.2 s), so
  // outputs exchanged between recordings show as a difference.
  for (int i = 0; i < 4; ++i) {
    WavLayout layout;
    layout.sample_rate = rates[i];
    write_wav(dir.file("corpus/rec" + std::to_string(i) + ".wav"),
              pulse_train(rates[i], 110.0 + 40.0 * i, 0.6 + 0.2 * i), layout);
  }
  write_text(dir.file("vocset.cfg"), batch_conditions());
  write_text(dir.file("hosts.txt"), ":\n");

  ToolResult batch = run_tool({"--batch", "out", "corpus"}, dir.path().string());
  ASSERT_EQ(batch.status, 0) << batch.out << batch.err;
  std::map<std::string, std::string> from_batch = read_tree(dir.file("out"));
  // The summary and the state file belong to the batch as a whole and single runs don't write
  // them; without them two files for each of the four recordings remain.
  ASSERT_EQ(from_batch.erase("summary.csv"), 1u);
  ASSERT_EQ(from_batch.erase(".vocalyse-state"), 1u);
  ASSERT_EQ(from_batch.size(), 8u);
  // The recipe writes to the same folder, so the batch's files must go first or they would pass
  // for the recipe's.
  fs::remove_all(dir.file("out"));

  const std::string recipe =
      "cd '" + dir.path().string() + "' && mkdir -p out && "
      "find corpus -iname '*.wav' | sort > list.txt && "
      "parallel --will-cite --slf hosts.txt --workdir . --joblog jobs.tsv '" +
      fs::absolute(VOCALYSE_EXE).string() +
      "' --offscreen --jobs 1 --csv out/{/.}.csv {} vocset.cfg out/{/.}.txt :::: list.txt";
  ASSERT_EQ(std::system(recipe.c_str()), 0) << recipe;
  std::map<std::string, std::string> from_parallel = read_tree(dir.file("out"));
  EXPECT_EQ(from_parallel.size(), from_batch.size());
  // The count is asserted first because operator[] would add an empty entry for a missing name.
  for (const auto& [name, bytes] : from_batch) {
    ASSERT_TRUE(from_parallel.count(name)) << name;
    EXPECT_TRUE(from_parallel[name] == bytes) << name << " differs";
  }
}

}  // namespace
}  // namespace vocalyse::testing
