// A tracked run gives the same CSV whichever reader brings it the samples:
// the canonical WAV reader, libsndfile (--convert, --channel, --rate at the
// file's own rate), standard input, the memory reader of the Python module
// and a batch with and without --convert. The recording has quiet stretches
// of amplitude 1 between its voiced ones, where a tracked run that misjudged
// the recording's level would voice the silence. Resampled from 48 kHz to
// the file's 16 kHz, the voicing stays that of the 16 kHz file.
#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "csv_text.h"
#include "run/read/memory_reader.h"
#include "run/run_driver.h"
#include "sound_files.h"
#include "test_support.h"
#include "wav_file.h"

namespace vocalyse::testing {
namespace {

constexpr int rate = 16000;

// Two voiced stretches at two pitches, each between stretches of +-1 noise
// (about 70 dB below the voice), 3 s in all.
std::vector<int16_t> voice_in_silence() {
  std::vector<int16_t> samples;
  uint32_t state = 12345;
  const auto quiet = [&](double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
      state = state * 1664525u + 1013904223u;
      samples.push_back(static_cast<int16_t>(static_cast<int>(state >> 30) - 1));
    }
  };
  const auto voiced = [&](double pitch_hz, double seconds) {
    const std::vector<int16_t> voice = pulse_train(rate, pitch_hz, seconds, 9000.0);
    samples.insert(samples.end(), voice.begin(), voice.end());
  };
  quiet(0.6);
  voiced(140.0, 0.7);
  quiet(0.5);
  voiced(230.0, 0.6);
  quiet(0.6);
  return samples;
}

std::string condition_file(const TempDir& dir) {
  const std::string path = dir.file("c.cfg");
  write_text(path, condition_text(80, 400, 10, 30));
  return path;
}

struct PathCase {
  const char* name;
  std::vector<std::string> options;  // before the data file
  const char* data_file;             // in the case's folder; "-" reads rec.wav on standard input
  bool batch;
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class TrackedReaderPath : public ::testing::TestWithParam<PathCase> {};

// The CSV of the tracked run of rec.wav through the canonical reader.
std::string canonical_csv(const TempDir& dir) {
  const std::string csv = dir.file("canonical.csv");
  const ToolResult result = run_tool(
      {"--offscreen", "--track", "--csv", csv, dir.file("rec.wav"), condition_file(dir)}, dir.path());
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  return read_file(csv);
}

TEST_P(TrackedReaderPath, GivesTheCanonicalReadersCsv) {
  const PathCase& c = GetParam();
  TempDir dir;
  const std::vector<int16_t> samples = voice_in_silence();
  WavLayout layout;
  layout.sample_rate = rate;
  write_wav(dir.file("rec.wav"), samples, layout);
  // Channel 1 holds the recording, channel 2 something else.
  std::vector<int32_t> interleaved;
  for (size_t i = 0; i < samples.size(); ++i) {
    interleaved.push_back(int32_t{samples[i]} * 65536);
    interleaved.push_back(static_cast<int32_t>((i * 7919) % 20000) * 65536 - 10000 * 65536);
  }
  write_library_file(dir.file("stereo.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, interleaved);
  const std::string expected = canonical_csv(dir);
  ASSERT_NE(expected.find(",1,"), std::string::npos) << "some frames are voiced";

  std::vector<std::string> arguments = c.options;
  std::string csv = dir.file("path.csv");
  if (c.batch) {
    arguments.insert(arguments.end(), {"--batch", dir.file("out"), "--conditions", condition_file(dir),
                                       "--formats", "csv", dir.file(c.data_file)});
    csv = dir.file("out/rec.csv");
  } else {
    const std::string data = std::string(c.data_file) == "-" ? "-" : dir.file(c.data_file);
    arguments.insert(arguments.end(), {"--offscreen", "--track", "--csv", csv, data, condition_file(dir)});
  }
  ToolSetup setup;
  if (std::string(c.data_file) == "-") setup.stdin_feed = StdinFeed{wav_bytes(samples, layout)};
  const ToolResult result = run_tool(arguments, dir.path(), setup);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(read_file(csv), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, TrackedReaderPath,
    ::testing::Values(
        PathCase{"Convert", {"--convert"}, "rec.wav", false},
        PathCase{"RateOfTheFileItself", {"--rate", "16000"}, "rec.wav", false},
        PathCase{"ChannelOneOfTheMonoFile", {"--channel", "1"}, "rec.wav", false},
        PathCase{"ChannelOneOfAStereoFile", {"--channel", "1"}, "stereo.wav", false},
        PathCase{"StandardInput", {}, "-", false},
        PathCase{"BatchOfTheCanonicalReader", {"--track"}, "rec.wav", true},
        PathCase{"BatchThroughLibsndfile", {"--track", "--convert"}, "rec.wav", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackedReaderPath, TheMemoryReaderGivesTheCanonicalReadersCsv) {
  TempDir dir;
  const std::vector<int16_t> samples = voice_in_silence();
  WavLayout layout;
  layout.sample_rate = rate;
  write_wav(dir.file("rec.wav"), samples, layout);
  const std::string expected = canonical_csv(dir);

  RunOptions options;
  options.data_file_name = "<samples>";
  options.condition_file_name = condition_file(dir);
  options.track = true;
  options.screen.mode = ScreenMode::offscreen;
  std::ostringstream hints;
  options.diagnostics = &hints;
  set_output_file(options, "--csv", dir.file("memory.csv"));
  MemoryReader reader(samples, rate);
  run_recording(options, reader);
  EXPECT_EQ(read_file(dir.file("memory.csv")), expected);
}

// The voiced column of a tracked CSV.
std::vector<std::string> voicing_of(const std::string& csv_text) {
  const CsvText csv = parse_csv(csv_text);
  std::vector<std::string> voiced;
  for (const auto& row : csv.rows) voiced.push_back(row.at(4));
  return voiced;
}

TEST(TrackedReaderPath, ResampledFrom48kHzKeepsTheVoicingOfThe16kHzFile) {
  TempDir dir;
  const std::vector<int16_t> samples = voice_in_silence();
  WavLayout layout;
  layout.sample_rate = rate;
  write_wav(dir.file("rec.wav"), samples, layout);
  const std::vector<std::string> expected = voicing_of(canonical_csv(dir));

  // The 48 kHz copy, made by libsoxr at its default quality.
  std::vector<float> in(samples.begin(), samples.end());
  std::vector<float> out(in.size() * 3 + 64);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  ASSERT_EQ(soxr_oneshot(rate, 3 * rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                         &done, &io, nullptr, nullptr),
            nullptr);
  std::vector<int16_t> high(done);
  for (size_t i = 0; i < done; ++i) {
    high[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, out[i]))));
  }
  WavLayout high_layout;
  high_layout.sample_rate = 3 * rate;
  write_wav(dir.file("rec48.wav"), high, high_layout);

  const ToolResult result = run_tool({"--offscreen", "--track", "--rate", "16000", "--csv",
                                      dir.file("rec48.csv"), dir.file("rec48.wav"), condition_file(dir)},
                                     dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<std::string> resampled = voicing_of(read_file(dir.file("rec48.csv")));
  ASSERT_EQ(resampled.size(), expected.size());
  size_t same = 0;
  for (size_t i = 0; i < expected.size(); ++i) same += resampled[i] == expected[i];
  EXPECT_GE(same * 100, expected.size() * 99) << same << " of " << expected.size() << " frames agree";
}

}  // namespace
}  // namespace vocalyse::testing
