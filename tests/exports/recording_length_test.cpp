// The PitchTier's domain is the recording as read, not as its header claims:
// a streamed WAV's header may claim far more samples than follow, and bytes
// after the data chunk (a LIST chunk of tags) are read as samples, with a
// hint that says how many.
#include <gtest/gtest.h>

#include <filesystem>

#include "export_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

constexpr int rate = 22050;

struct LengthCase {
  const char* name;
  int samples;                   // after byte 44, as data
  int64_t claimed_bytes;         // the header's data size; -1: the true one
  std::vector<uint8_t> after;    // bytes after the samples
  int64_t read_samples;          // what the frames read (10 ms frames, 30 ms window: 1 lead frame)
  int64_t beyond_bytes;          // bytes beyond the data chunk read as samples; 0: no hint
};

std::vector<uint8_t> list_chunk() {
  const std::string chunk("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf58.76.100\0", 34);
  return {chunk.begin(), chunk.end()};
}

// The case's recording as rec.wav, with its conditions as rec.cfg.
void write_case(TempDir& dir, const LengthCase& c) {
  WavLayout layout;
  layout.data_size = c.claimed_bytes;
  layout.trailing_bytes = c.after;
  write_wav(dir.file("rec.wav"), pulse_train(rate, 150.0, c.samples / static_cast<double>(rate)), layout);
  write_text(dir.file("rec.cfg"), condition_text(80, 400, 10, 30));
}

class RecordingLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(RecordingLength, IsWhatWasRead) {
  const LengthCase& c = GetParam();
  TempDir dir;
  write_case(dir, c);
  ToolResult run = run_tool({"--offscreen", "--pitchtier", "rec.PitchTier", "rec.wav", "rec.cfg"},
                            dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  PitchTierText tier = parse_pitchtier(read_file(dir.file("rec.PitchTier")));
  ASSERT_EQ(tier.error, "");
  ASSERT_FALSE(tier.points.empty());
  EXPECT_EQ(tier.xmax, std::max(static_cast<double>(c.read_samples) / rate, tier.points.back().time_s));

  const std::string exe = std::filesystem::absolute(VOCALYSE_EXE).string();
  const std::string hint =
      c.beyond_bytes == 0
          ? ""
          : "Hint: rec.wav: its header gives " + std::to_string(2 * c.samples) + " bytes of data, and " +
                std::to_string(c.beyond_bytes) +
                " bytes after them, beyond the data chunk, were read as samples (the last frames); "
                "--convert reads the data chunk only: " +
                exe + " --convert rec.wav\n";
  EXPECT_EQ(run.err, hint);
}

// A batch's PitchTier is the single run's, the domain included: every sink
// of a run hears that the recording has been read.
TEST_P(RecordingLength, IsTheSameInABatch) {
  const LengthCase& c = GetParam();
  TempDir dir;
  write_case(dir, c);
  ToolResult single = run_tool({"--offscreen", "--pitchtier", "rec.PitchTier", "rec.wav", "rec.cfg"},
                               dir.path().string());
  ASSERT_EQ(single.status, 0) << single.out << single.err;
  ToolResult batch = run_tool(
      {"--batch", "out", "--conditions", "rec.cfg", "--formats", "txt,pitchtier", "rec.wav"},
      dir.path().string());
  ASSERT_EQ(batch.status, 0) << batch.out << batch.err;
  EXPECT_EQ(read_file(dir.file("out/rec.PitchTier")), read_file(dir.file("rec.PitchTier")));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RecordingLength,
    ::testing::Values(
        LengthCase{"HonestHeader", 2205, -1, {}, 2205, 0},
        LengthCase{"StreamedHeaderClaimsTwoGigabytes", 2205, 0x7FFFFFFF, {}, 2205, 0},
        LengthCase{"HeaderClaimsTwiceWhatFollows", rate, 4 * rate, {}, rate, 0},
        // The frames read on to the end of the page: the whole chunk is read.
        LengthCase{"ListChunkAfterTheData", 2205, 2 * 2205, list_chunk(), 2205 + 17, 34},
        // The first page, 300 frames and the lead frame, ends inside what follows the data.
        LengthCase{"LongChunkAfterTheData", 2210, 2 * 2210, std::vector<uint8_t>(200000, 0x11),
                   301 * 221, 2 * (301 * 221 - 2210)},
        // The pad byte after an odd-sized chunk is no sample.
        LengthCase{"PadByteAfterTheData", 2205, 2 * 2205, {0x00}, 2205, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
