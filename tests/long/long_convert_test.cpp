// An hour of FLAC through the libsndfile reader: decoded once in blocks, its
// samples kept in a temporary file beyond one block in memory, so that the
// hour needs no more memory than a minute.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "long_support.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Copies a WAV into a FLAC file of the same samples, a block at a time.
void write_flac_copy(const std::string& wav_path, const std::string& flac_path) {
  SF_INFO in_info{};
  SNDFILE* in = sf_open(wav_path.c_str(), SFM_READ, &in_info);
  ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
  SF_INFO out_info{};
  out_info.samplerate = in_info.samplerate;
  out_info.channels = 1;
  out_info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(flac_path.c_str(), SFM_WRITE, &out_info);
  ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
  std::vector<short> block(65536);
  while (sf_count_t got = sf_read_short(in, block.data(), static_cast<sf_count_t>(block.size()))) {
    ASSERT_EQ(sf_write_short(out, block.data(), got), got);
  }
  sf_close(in);
  sf_close(out);
}

TEST(LongRecording, AnHourOfFlacResampledNeedsNoMoreMemoryThanAMinute) {
  TempDir dir;
  write_text(dir.file("long.cfg"), condition_text(80, 400, 10, 30));
  write_long_recording(dir.file("short.wav"), 8000, 60.0);
  write_long_recording(dir.file("long.wav"), 8000, 60.0 * VOCALYSE_LONG_MINUTES);
  write_flac_copy(dir.file("short.wav"), dir.file("short.flac"));
  write_flac_copy(dir.file("long.wav"), dir.file("long.flac"));

  MeasuredRun short_run = run_measured(
      VOCALYSE_EXE, {"--offscreen", "--rate", "16000", "short.flac", "long.cfg", "short.txt"},
      dir.path().string());
  MeasuredRun long_run = run_measured(
      VOCALYSE_EXE, {"--offscreen", "--rate", "16000", "long.flac", "long.cfg", "long.txt"},
      dir.path().string());
  ASSERT_EQ(short_run.status, 0) << short_run.out;
  ASSERT_EQ(long_run.status, 0) << long_run.out;
  // Every frame of the hour has its row: 100 frames a second at 16000 Hz.
  const std::string result = read_file(dir.file("long.txt"));
  const std::string last_row = std::to_string(60 * VOCALYSE_LONG_MINUTES * 100) + "  ";
  EXPECT_NE(result.find("\r\n" + last_row), std::string::npos);
  EXPECT_LT(long_run.peak_kib, short_run.peak_kib + 4096)
      << "1 min: " << short_run.peak_kib << " KiB, " << VOCALYSE_LONG_MINUTES
      << " min: " << long_run.peak_kib << " KiB";
  std::printf("FLAC peak memory: 1 min %ld KiB (%.2f s), %d min %ld KiB (%.2f s)\n",
              short_run.peak_kib, short_run.seconds, VOCALYSE_LONG_MINUTES, long_run.peak_kib,
              long_run.seconds);
}

}  // namespace
}  // namespace vocalyse::testing
