// A tracked run needs no condition file: any recording, read through
// libsndfile, with the tracked defaults where none is named; a vocset.cfg
// that is then not read gets a hint, one that is named is read. Without
// --track the missing vocset.cfg keeps its message and gains a hint.
// --frame-ms and --window-ms stand over value lines 4 and 5 in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run/conditions/range_hints.h"
#include "run/frames/run_settings.h"
#include "sound_files.h"
#include "test_support.h"
#include "wav_file.h"

namespace vocalyse::testing {
namespace {

// The voiced pitches of a tracked CSV (pitch_hz of the rows voiced).
std::vector<double> voiced_pitches(const std::string& csv) {
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);
  std::vector<double> pitches;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    if (fields.size() > 5 && fields[4] == "1") pitches.push_back(std::stod(fields[5]));
  }
  return pitches;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A voice at pitch_hz for a second between short silences, at rate.
std::vector<int16_t> voice(int rate, double pitch_hz) {
  std::vector<int16_t> samples(static_cast<size_t>(rate / 5), 0);
  const std::vector<int16_t> voiced = pulse_train(rate, pitch_hz, 1.0, 9000.0);
  samples.insert(samples.end(), voiced.begin(), voiced.end());
  samples.resize(samples.size() + static_cast<size_t>(rate / 5), 0);
  return samples;
}

std::vector<int32_t> words_of(const std::vector<int16_t>& samples, int channels) {
  std::vector<int32_t> words;
  for (int16_t sample : samples) {
    for (int c = 0; c < channels; ++c) words.push_back(int32_t{sample} * 65536);
  }
  return words;
}

struct TrackedCase {
  const char* name;
  int rate;
  double pitch_hz;
  int format;      // a libsndfile format; 0: a canonical 16-bit WAV
  int channels;
  bool from_stdin;
  const char* extension;
};

class TrackedWithoutConditions : public ::testing::TestWithParam<TrackedCase> {};

// Status 0 with no condition file anywhere, and the voice's pitch, whatever
// the file; several channels get the hint that names --channel.
TEST_P(TrackedWithoutConditions, FindsTheVoiceInAnyRecording) {
  const TrackedCase& c = GetParam();
  TempDir dir;
  const std::string name = std::string("take.") + c.extension;
  const std::vector<int16_t> samples = voice(c.rate, c.pitch_hz);
  if (c.format == 0) {
    WavLayout layout;
    layout.sample_rate = c.rate;
    write_wav(dir.file(name), samples, layout);
  } else {
    write_library_file(dir.file(name), c.format, c.channels, c.rate, words_of(samples, c.channels));
  }
  ToolResult run;
  if (c.from_stdin) {
    ToolSetup setup;
    const std::string bytes = read_file(dir.file(name));
    setup.stdin_feed = StdinFeed{std::vector<uint8_t>(bytes.begin(), bytes.end())};
    run = run_tool({"--offscreen", "--track", "--csv", "take.csv", "-"}, dir.path().string(), setup);
  } else {
    run = run_tool({"--offscreen", "--track", "--csv", "take.csv", name}, dir.path().string());
  }
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  const std::vector<double> pitches = voiced_pitches(read_file(dir.file("take.csv")));
  ASSERT_GT(pitches.size(), 50u);
  EXPECT_NEAR(median(pitches), c.pitch_hz, 0.03 * c.pitch_hz);
  EXPECT_EQ(run.err.find("--channel N") != std::string::npos, c.channels > 1) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, TrackedWithoutConditions,
    ::testing::Values(
        TrackedCase{"canonical_wav", 16000, 140.0, 0, 1, false, "wav"},
        TrackedCase{"low_voice_near_55_hz", 16000, 58.0, 0, 1, false, "wav"},
        TrackedCase{"high_voice", 16000, 700.0, 0, 1, false, "wav"},
        TrackedCase{"telephone_8000_hz", 8000, 120.0, 0, 1, false, "wav"},
        TrackedCase{"flac_44100_hz", 44100, 200.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, false, "flac"},
        TrackedCase{"flac_48000_hz_stereo", 48000, 110.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, false,
                    "flac"},
        TrackedCase{"extensible_wav_24_bit", 48000, 160.0, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1, false,
                    "wav"},
        TrackedCase{"standard_input", 22050, 180.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, true, "flac"}),
    [](const auto& info) { return std::string(info.param.name); });

// A vocset.cfg in the folder: not read under --track (the rows are those of
// a folder without it, and a hint names it), read when named; without
// --track read as ever.
TEST(TrackedDefaults, AFolderFileIsReadOnlyWhenNamed) {
  TempDir bare;
  TempDir with_file;
  for (const TempDir* dir : {&bare, &with_file}) {
    WavLayout layout;
    layout.sample_rate = 16000;
    write_wav(dir->file("take.wav"), voice(16000, 150.0), layout);
  }
  // Frames of 5 ms: a file that is read shows in the row count.
  write_text(with_file.file("vocset.cfg"), condition_text(80, 400, 5, 30));
  const ToolResult alone =
      run_tool({"--offscreen", "--track", "--csv", "t.csv", "take.wav"}, bare.path().string());
  const ToolResult beside =
      run_tool({"--offscreen", "--track", "--csv", "t.csv", "take.wav"}, with_file.path().string());
  ASSERT_EQ(alone.status, 0) << alone.out;
  ASSERT_EQ(beside.status, 0) << beside.out;
  EXPECT_EQ(read_file(with_file.file("t.csv")), read_file(bare.file("t.csv")));
  EXPECT_EQ(alone.err.find("vocset.cfg"), std::string::npos) << alone.err;
  EXPECT_NE(beside.err.find("Hint: vocset.cfg here is not read"), std::string::npos) << beside.err;

  const std::string tracked_rows = read_file(bare.file("t.csv"));
  const ToolResult named = run_tool({"--offscreen", "--track", "--csv", "t.csv", "take.wav", "vocset.cfg"},
                                    with_file.path().string());
  ASSERT_EQ(named.status, 0) << named.out;
  EXPECT_EQ(named.err.find("not read"), std::string::npos);
  EXPECT_GT(read_file(with_file.file("t.csv")).size(), tracked_rows.size() * 3 / 2);
}

// Without --track and without vocset.cfg: the message byte for byte, status
// 1, and a hint on standard error that says how to go on.
TEST(TrackedDefaults, AMissingConditionFileKeepsItsMessageAndGainsAHint) {
  TempDir dir;
  write_wav(dir.file("take.wav"), voice(16000, 150.0), [] {
    WavLayout layout;
    layout.sample_rate = 16000;
    return layout;
  }());
  const ToolResult run = run_tool({"--offscreen", "take.wav"}, dir.path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "** Error to open configuration file:vocset.cfg **");
  EXPECT_NE(run.err.find("--track"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("examples/vocset.cfg"), std::string::npos) << run.err;
  // A file named that is not there keeps the message alone.
  const ToolResult named = run_tool({"--offscreen", "take.wav", "other.cfg"}, dir.path().string());
  EXPECT_EQ(named.out, "** Error to open configuration file:other.cfg **");
  EXPECT_EQ(named.err, "");
}

// The tracked defaults in the result header (a batch writes it), each value
// marked, and the summary's condition_file; --window-ms over the default.
TEST(TrackedDefaults, TheHeaderAndTheSummarySayWhichValuesAreDefaults) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("corpus"));
  write_library_file(dir.file("corpus/take.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000,
                     words_of(voice(48000, 120.0), 1));
  const ToolResult run = run_tool({"--batch", "out", "--track", "--window-ms", "50", "corpus"},
                                  dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string header = read_file(dir.file("out/take.txt"));
  EXPECT_NE(header.find("Sample Freq = 16000 Hz (tracked default) \r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("Frame Length= 160 (10.0 ms) (tracked default) \r\n"), std::string::npos);
  EXPECT_NE(header.find("WindowLength= 800 (50.0 ms) (--window-ms) \r\n"), std::string::npos);
  EXPECT_NE(header.find("LPC Order   = 10 (tracked default) \r\n"), std::string::npos);
  EXPECT_NE(header.find("Pitch Range = --auto-range from 40-1000 Hz"), std::string::npos);
  EXPECT_NE(header.find("    Conditions  = the tracked defaults"), std::string::npos);
  const std::string summary = read_file(dir.file("out/summary.csv"));
  EXPECT_NE(summary.find(",(tracked defaults),"), std::string::npos) << summary;
}

// The window follows the range chosen from the voice: two periods of its
// lowest pitch, at least 30 ms (40 ms, the first pass's, for a voice whose
// range reaches the lowest served).
TEST(TrackedDefaults, TheWindowServesTheRangesLowestPitch) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("corpus"));
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("corpus/high.wav"), voice(16000, 150.0), layout);
  write_wav(dir.file("corpus/low.wav"), voice(16000, 60.0), layout);
  const ToolResult run = run_tool({"--batch", "out", "--track", "corpus"}, dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(read_file(dir.file("out/high.txt")).find("WindowLength= 480 (30.0 ms) (tracked default)"),
            std::string::npos);
  const std::string low = read_file(dir.file("out/low.txt"));
  EXPECT_NE(low.find("Min. Pitch  =  50 Hz"), std::string::npos) << low;
  EXPECT_NE(low.find("WindowLength= 640 (40.0 ms) (tracked default)"), std::string::npos) << low;
}

// A voice beyond the range searched gets a hint that says how to reach it;
// one within it gets none.
RunSettings settings_at_16000(int min_hz, int max_hz, int window_length) {
  AnalysisConditions conditions;
  conditions.min_pitch = static_cast<int16_t>(min_hz);
  conditions.max_pitch = static_cast<int16_t>(max_hz);
  conditions.frame_length = 160;
  conditions.window_length = static_cast<int16_t>(window_length);
  return make_run_settings("take.wav", 16000, 16000, conditions);
}

// The hint of a run whose voiced pitches are these.
std::string crowding_hint(const RunSettings& settings, const std::vector<std::pair<double, int>>& pitches) {
  RangeCrowding crowding;
  crowding.begin(settings);
  for (const auto& [hz, count] : pitches) {
    for (int i = 0; i < count; ++i) {
      FrameResult row;
      row.analysed = true;
      row.voiced = true;
      row.pitch_hz = hz;
      crowding.write_frame(row);
    }
  }
  return crowding.hint();
}

TEST(RangeHints, SayWhenTheVoicedPitchesCrowdAnEnd) {
  const RunSettings named = settings_at_16000(80, 400, 480);
  const std::string low = crowding_hint(named, {{81.5, 10}, {150.0, 90}});
  EXPECT_NE(low.find("10 % of the voiced pitches lie at the lowest pitch searched (80 Hz)"),
            std::string::npos) << low;
  EXPECT_NE(low.find("down to 67 Hz with this window; --min-pitch 67"), std::string::npos) << low;
  const std::string high = crowding_hint(named, {{395.0, 8}, {150.0, 92}});
  EXPECT_NE(high.find("lie at the highest pitch searched (400 Hz)"), std::string::npos) << high;
  EXPECT_NE(high.find("--max-pitch 566"), std::string::npos) << high;
  // Within the range, a few at an end, or too few voiced frames: nothing.
  EXPECT_EQ(crowding_hint(named, {{85.0, 10}, {380.0, 10}, {150.0, 80}}), "");
  EXPECT_EQ(crowding_hint(named, {{81.0, 4}, {150.0, 96}}), "");
  EXPECT_EQ(crowding_hint(named, {{81.0, 10}}), "");
  // At the widest range served, what else to change.
  const std::string widest = crowding_hint(settings_at_16000(50, 1000, 640), {{51.0, 30}, {60.0, 70}});
  EXPECT_NE(widest.find("--window-ms 57 (now 40 ms) serves 36 Hz"), std::string::npos) << widest;
  const std::string top = crowding_hint(settings_at_16000(50, 1000, 640), {{990.0, 30}, {700.0, 70}});
  EXPECT_NE(top.find("1000 Hz is the highest the method serves"), std::string::npos) << top;
}

TEST(RangeHints, SayWhenTheAutomaticRangeReachesWhatIsServed) {
  const PitchLimits limits{50, 1000};
  EXPECT_NE(served_range_hint(51.0, 120.0, limits, 16000, 640).find("the voice lies at the lowest pitch "
                                                                    "served (50 Hz at 16000 Hz with a 40 ms"),
            std::string::npos);
  EXPECT_NE(served_range_hint(300.0, 990.0, {50, 640}, 8000, 320).find("--rate 16000 serves up to 1000 Hz"),
            std::string::npos);
  EXPECT_EQ(served_range_hint(62.0, 120.0, limits, 16000, 640), "");
  EXPECT_EQ(served_range_hint(NAN, NAN, limits, 16000, 640), "");
}

// Whole runs: a voice below the widest range served is not found, and the
// hint gives the window that finds it; voices within the range get no hint.
TEST(RangeHints, ComeOnlyForVoicesBeyondTheRange) {
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("mid.wav"), voice(16000, 150.0), layout);
  write_wav(dir.file("low.wav"), voice(16000, 62.0), layout);
  write_wav(dir.file("deep.wav"), voice(16000, 45.0), layout);
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  const std::string cwd = dir.path().string();
  auto tracked = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--offscreen", "--track", "--csv", "t.csv"});
    ToolResult run = run_tool(arguments, cwd);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.err;
  };
  EXPECT_EQ(tracked({"mid.wav", "c.cfg"}), "");
  EXPECT_EQ(tracked({"mid.wav"}), "");
  EXPECT_EQ(tracked({"low.wav"}), "");
  EXPECT_EQ(tracked({"--window-ms", "57", "deep.wav"}), "");
  EXPECT_NEAR(median(voiced_pitches(read_file(dir.file("t.csv")))), 45.0, 1.0);
}

// --frame-ms and --window-ms over a condition file's lines 4 and 5: the
// run is that of a file with those lines, but for the marks in the header;
// a window the rate cannot take is refused with a hint; --min-pitch takes
// decimals.
TEST(DurationOptions, OverTheConditionFilesLines) {
  TempDir dir;
  write_wav(dir.file("take.wav"), voice(22050, 150.0));
  write_text(dir.file("a.cfg"), condition_text(80, 400, 10, 30));
  write_text(dir.file("b.cfg"), condition_text(80, 400, 12.5, 45));
  const std::string cwd = dir.path().string();
  ASSERT_EQ(run_tool({"--offscreen", "--frame-ms", "12.5", "--window-ms", "45", "--csv", "a.csv",
                      "take.wav", "a.cfg", "a.txt"},
                     cwd)
                .status,
            0);
  ASSERT_EQ(run_tool({"--offscreen", "--csv", "b.csv", "take.wav", "b.cfg", "b.txt"}, cwd).status, 0);
  EXPECT_EQ(read_file(dir.file("a.csv")), read_file(dir.file("b.csv")));
  const std::string a = read_file(dir.file("a.txt"));
  EXPECT_NE(a.find("WindowLength= 992 (45.0 ms) (--window-ms) \r\n"), std::string::npos) << a;

  const ToolResult too_long =
      run_tool({"--offscreen", "--window-ms", "70", "take.wav", "a.cfg"}, cwd);
  EXPECT_EQ(too_long.status, 1);
  EXPECT_EQ(too_long.out, "** Illegal value for --window-ms **");
  EXPECT_NE(too_long.err.find("1323 samples"), std::string::npos) << too_long.err;

  ASSERT_EQ(run_tool({"--offscreen", "--min-pitch", "75.4", "--csv", "c.csv", "take.wav", "a.cfg"}, cwd)
                .status,
            0);
  ASSERT_EQ(run_tool({"--offscreen", "--min-pitch", "75", "--csv", "d.csv", "take.wav", "a.cfg"}, cwd)
                .status,
            0);
  EXPECT_EQ(read_file(dir.file("c.csv")), read_file(dir.file("d.csv")));
  EXPECT_EQ(run_tool({"--offscreen", "--min-pitch", "7x", "take.wav", "a.cfg"}, cwd).out,
            "** Illegal value for --min-pitch **");
}

}  // namespace
}  // namespace vocalyse::testing
