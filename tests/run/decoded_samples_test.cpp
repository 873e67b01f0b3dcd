// The store of decoded samples: what is kept is read back exactly, in memory
// or through the temporary file, whatever the pieces; a temporary file that
// cannot be made or written drops the store instead of ending the run; a
// signal ends the reads between blocks.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/decoded_samples.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// TMPDIR set for the life of the object, then restored.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(const std::string& folder) {
    const char* saved = std::getenv("TMPDIR");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolder() {
    if (had_) {
      ::setenv("TMPDIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  bool had_ = false;
  std::string saved_;
};

// Every 16-bit value can occur, the extremes included.
std::vector<int16_t> samples(size_t count) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> word(-32768, 32767);
  std::vector<int16_t> made(count);
  for (size_t i = 0; i < count; ++i) made[i] = static_cast<int16_t>(word(rng));
  if (count > 1) {
    made[0] = -32768;
    made[count - 1] = 32767;
  }
  return made;
}

bool keep_in_pieces(DecodedSamples& store, const std::vector<int16_t>& all, size_t piece) {
  for (size_t done = 0; done < all.size(); done += piece) {
    if (!store.keep(all.data() + done, std::min(piece, all.size() - done))) return false;
  }
  return true;
}

std::vector<int16_t> read_in_pieces(DecodedSamples& store, size_t piece) {
  std::vector<int16_t> all;
  std::vector<int16_t> buffer(piece);
  while (size_t got = store.read(buffer.data(), buffer.size())) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return all;
}

struct StoreCase {
  const char* name;
  size_t count;
  size_t keep_piece;
  size_t read_piece;
  bool in_file;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class KeptSamples : public ::testing::TestWithParam<StoreCase> {};

constexpr size_t memory = 1000;

TEST_P(KeptSamples, AreReadBackExactlyAndLeaveNothingBehind) {
  const StoreCase& c = GetParam();
  TempDir folder;
  TemporaryFolder tmpdir(folder.path().string());
  const std::vector<int16_t> all = samples(c.count);
  DecodedSamples store("rec.flac", memory);
  ASSERT_TRUE(keep_in_pieces(store, all, c.keep_piece));
  ASSERT_TRUE(store.start_reading());
  EXPECT_EQ(store.in_file(), c.in_file);
  // The file is unlinked as soon as it is made.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  EXPECT_EQ(read_in_pieces(store, c.read_piece), all);
  int16_t one = 0;
  EXPECT_EQ(store.read(&one, 1), 0u) << "the end stays the end";
  // A second pass (the tracked pre-scan, then the frames) reads them all
  // again, also after a pass stopped half-way.
  store.read_again();
  EXPECT_EQ(read_in_pieces(store, c.read_piece), all);
  store.read_again();
  std::vector<int16_t> half(c.count / 2);
  EXPECT_EQ(store.read(half.data(), half.size()), half.size());
  store.read_again();
  EXPECT_EQ(read_in_pieces(store, c.read_piece), all);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KeptSamples,
    ::testing::Values(StoreCase{"Nothing", 0, 64, 64, false},
                      StoreCase{"One", 1, 1, 7, false},
                      StoreCase{"ExactlyTheMemory", memory, 333, 661, false},
                      StoreCase{"OneBeyondTheMemory", memory + 1, 1000, 1000, true},
                      StoreCase{"SeveralBlocksInOddPieces", 7 * memory + 13, 777, 661, true},
                      StoreCase{"PiecesLargerThanTheMemory", 5 * memory, 2500, 4096, true}),
    [](const auto& info) { return std::string(info.param.name); });

// No room for the temporary file: the samples beyond the memory cannot be
// kept, the store says so and drops them all; within the memory no file is
// needed at all.
struct NoRoomCase {
  const char* name;
  bool missing_folder;       // TMPDIR names no folder
  long long file_size_limit;  // bytes; -1: none
  size_t count;
  bool kept;
};

void PrintTo(const NoRoomCase& c, std::ostream* out) { *out << c.name; }

class NoRoom : public ::testing::TestWithParam<NoRoomCase> {};

TEST_P(NoRoom, DropsTheSamplesInsteadOfEndingTheRun) {
  const NoRoomCase& c = GetParam();
  TempDir folder;
  TemporaryFolder tmpdir(c.missing_folder ? folder.file("missing") : folder.path().string());
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  if (c.file_size_limit >= 0) {
    struct rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(c.file_size_limit);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  const std::vector<int16_t> all = samples(c.count);
  DecodedSamples store("rec.flac", memory);
  const bool kept = keep_in_pieces(store, all, 300) && store.start_reading();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  EXPECT_EQ(kept, c.kept);
  EXPECT_EQ(store.holds_samples(), c.kept);
  const std::vector<int16_t> read = read_in_pieces(store, 512);
  if (c.kept) {
    EXPECT_EQ(read, all);
  } else {
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(store.keep(all.data(), 1)) << "nothing more is kept";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRoom,
    ::testing::Values(NoRoomCase{"MissingFolderWithinTheMemory", true, -1, memory, true},
                      NoRoomCase{"MissingFolderBeyondTheMemory", true, -1, memory + 1, false},
                      // The first block goes in whole, the second only in part.
                      NoRoomCase{"FileSizeLimitInABlock", false, 3000, 4 * memory, false},
                      // The last block, written when the reads start, is the one refused.
                      NoRoomCase{"FileSizeLimitAtTheLastBlock", false, 2 * memory, memory + 10, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeptSamplesFromTheFile, ASignalEndsTheReadsBetweenBlocks) {
  TempDir folder;
  TemporaryFolder tmpdir(folder.path().string());
  const std::vector<int16_t> all = samples(5 * memory);
  DecodedSamples store("rec.flac", memory);
  ASSERT_TRUE(keep_in_pieces(store, all, 500));
  ASSERT_TRUE(store.start_reading());
  std::vector<int16_t> buffer(100);
  ASSERT_EQ(store.read(buffer.data(), buffer.size()), buffer.size());
  simulate_interrupt(SIGTERM);
  try {
    while (store.read(buffer.data(), buffer.size()) > 0) {
    }
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.status(), 143);
    EXPECT_EQ(fault.message(), "");
  }
  clear_interrupt();
}

}  // namespace
}  // namespace vocalyse::testing
