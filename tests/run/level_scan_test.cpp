// The pre-scan's level of a recording: the frames framed as the run frames
// them, each window counted once whatever pieces the scan hands over, the
// windows' levels summed a batch at a time; against the levels of the
// windows one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "analysis/lpc_analysis.h"
#include "analysis/pitch_candidates.h"
#include "run/tracked_frames.h"

namespace vocalyse {
namespace {

// The window of frame n (from 1) ends n + lead frames in, zeros before the
// start; the frame the end cuts short is padded with zeros. (The recordings
// here hold more than the lead.)
RecordingLevel level_one_by_one(const std::vector<int16_t>& x, int frame, int window, int lead) {
  std::vector<float> weights(static_cast<size_t>(window));
  build_analysis_window(window, weights.data());
  const int64_t read = (static_cast<int64_t>(x.size()) + frame - 1) / frame;
  std::vector<int16_t> padded(static_cast<size_t>(window + read * frame), 0);
  std::copy(x.begin(), x.end(), padded.begin() + window);
  LevelHistogram histogram;
  for (int64_t n = 1; n + lead <= read; ++n) {
    const size_t end = static_cast<size_t>(window + (n + lead) * frame);
    histogram.add(frame_level_db(std::span<const int16_t>(padded.data() + end - static_cast<size_t>(window),
                                                          static_cast<size_t>(window)),
                                 weights));
  }
  return histogram.level();
}

// The samples of x read at any place; the recording as its header would
// announce it, or cut `short_by` samples short of that.
class MemorySource : public SampleSource {
 public:
  MemorySource(const std::vector<int16_t>& x, size_t short_by) : x_(x), end_(x.size() - short_by) {}
  size_t read(int64_t first, int16_t* out, size_t count) override {
    const size_t from = std::min(static_cast<size_t>(first), end_);
    const size_t n = std::min(count, end_ - from);
    std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(from), n, out);
    return n;
  }

 private:
  const std::vector<int16_t>& x_;
  size_t end_;
};

std::vector<std::unique_ptr<SampleSource>> memory_sources(const std::vector<int16_t>& x, int count,
                                                          size_t short_by = 0) {
  std::vector<std::unique_ptr<SampleSource>> sources;
  for (int i = 0; i < count; ++i) sources.push_back(std::make_unique<MemorySource>(x, short_by));
  return sources;
}

struct ScanCase {
  const char* name;
  int frame, window;
  int frames;  // of the recording, the last one partly
};

class LevelScanFrames : public ::testing::TestWithParam<ScanCase> {};

TEST_P(LevelScanFrames, EqualTheWindowsOneByOne) {
  const ScanCase& c = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(c.frame * 1000 + c.frames));
  // Loud and quiet stretches, so that the quantiles move with every window.
  std::vector<int16_t> x(static_cast<size_t>(c.frames * c.frame - c.frame / 3));
  for (size_t i = 0; i < x.size(); ++i) {
    const int loudness = (i / static_cast<size_t>(c.frame)) % 3 == 0 ? 20000 : 300;
    x[i] = static_cast<int16_t>(std::uniform_int_distribution<int>(-loudness, loudness)(rng));
  }
  RunSettings settings;
  settings.conditions.frame_length = static_cast<int16_t>(c.frame);
  settings.conditions.window_length = static_cast<int16_t>(c.window);
  settings.lead_frames = (c.window / c.frame) / 2;
  const RecordingLevel expected = level_one_by_one(x, c.frame, c.window, settings.lead_frames);
  // Parts counted on threads of their own add up to the same counts.
  for (int threads : {1, 4}) {
    for (size_t piece : {size_t{1}, size_t{97}, size_t{4096}, x.size()}) {
      LevelScan scan(framing(settings), threads);
      for (size_t at = 0; at < x.size(); at += piece) {
        scan.scanned(std::span<const int16_t>(x.data() + at, std::min(piece, x.size() - at)));
      }
      const RecordingLevel level = scan.finish();
      EXPECT_EQ(std::memcmp(&level, &expected, sizeof level), 0)
          << threads << " threads, pieces of " << piece << ": level " << level.level_db << " ("
          << expected.level_db << "), floor " << level.floor_db << " (" << expected.floor_db << ")";
    }
  }
  // Read in parts at any place, by several threads at once: the same level,
  // and the peak of every sample.
  int peak = 0;
  for (const int16_t v : x) peak = std::max(peak, std::abs(static_cast<int>(v)));
  for (int threads : {2, 5}) {
    const std::vector<std::unique_ptr<SampleSource>> sources = memory_sources(x, threads);
    const std::optional<ScannedLevel> scanned =
        scan_level_in_parts(framing(settings), static_cast<int64_t>(x.size()), sources);
    ASSERT_TRUE(scanned.has_value()) << threads << " threads";
    EXPECT_EQ(std::memcmp(&scanned->level, &expected, sizeof expected), 0)
        << threads << " threads: level " << scanned->level.level_db << " (" << expected.level_db
        << "), floor " << scanned->level.floor_db << " (" << expected.floor_db << ")";
    EXPECT_EQ(scanned->peak_amplitude, peak) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, LevelScanFrames,
    ::testing::Values(ScanCase{"LeadAndOne", 160, 480, 2}, ScanCase{"OneBatch", 160, 480, 9},
                      ScanCase{"BatchAndOne", 160, 480, 10}, ScanCase{"SeveralBatches", 221, 662, 100},
                      ScanCase{"WindowOfOneFrame", 441, 441, 17}, ScanCase{"LongestWindow", 441, 1323, 40},
                      ScanCase{"PartAndOne", 160, 480, LevelScan::part_frames + 1},
                      ScanCase{"SeveralParts", 221, 662, 3 * LevelScan::part_frames + 5},
                      ScanCase{"PartsOfLongestWindow", 80, 1323, 2 * LevelScan::part_frames}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording that holds fewer samples than its header says, or more: no
// level from the parts (the run then reads it in order and meets the
// difference where it shows).
TEST(LevelScanInParts, RefusesACountThatIsNotTheRecordings) {
  const std::vector<int16_t> x(100000, int16_t{1000});
  RunSettings settings;
  settings.conditions.frame_length = 221;
  settings.conditions.window_length = 662;
  settings.lead_frames = 1;
  const auto cut = memory_sources(x, 3, 5000);
  EXPECT_FALSE(scan_level_in_parts(framing(settings), static_cast<int64_t>(x.size()), cut).has_value());
  const auto longer = memory_sources(x, 3);
  EXPECT_FALSE(scan_level_in_parts(framing(settings), static_cast<int64_t>(x.size()) - 1, longer).has_value());
  EXPECT_TRUE(scan_level_in_parts(framing(settings), static_cast<int64_t>(x.size()), longer).has_value());
}

}  // namespace
}  // namespace vocalyse
