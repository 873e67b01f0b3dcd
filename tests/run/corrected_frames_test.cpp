// --pitch-from: the frames' pitch and voicing from a corrected CSV. The
// corrections reach every output; a CSV that does not fit the run is refused
// before any output is touched, with the reason in a hint; the CSV cannot be
// an output of the run that reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csv_text.h"
#include "test_support.h"
#include "wav_file.h"

namespace vocalyse::testing {
namespace {

// Each test first lets the tool analyse a synthetic recording and write its own CSV, then edits
// that table and hands it to a second run through --pitch-from. The constructor does the first
// run, so the recording, the settings and the table exist before a test body starts. The tests
// then compare the second run's files, status and messages with what the edit should cause. The
// folder is declared before the paths because members are initialised in that order and the paths
// are built from it.
struct Scene {
  TempDir dir;
  std::string wav = dir.file("rec.wav");
  std::string cfg = dir.file("c.cfg");
  std::string csv = dir.file("rec.csv");  // the run's own table

  explicit Scene(bool track) {
    // 0.8 s at 150 Hz, then 0.6 s at 240 Hz: the two pitches lie on either side of the 200 Hz by
    // which the octave correction picks its frames.
    std::vector<int16_t> samples = pulse_train(16000, 150.0, 0.8);
    const std::vector<int16_t> high = pulse_train(16000, 240.0, 0.6, 7000.0);
    samples.insert(samples.end(), high.begin(), high.end());
    WavLayout layout;
    layout.sample_rate = 16000;
    write_wav(wav, samples, layout);
    write_text(cfg, condition_text(80, 400, 10, 30));
    std::vector<std::string> args = {"--offscreen", "--csv", csv, wav, cfg};
    if (track) args.insert(args.begin(), "--track");
    // ASSERT_EQ cannot be used in a constructor, since it returns from the function. A failed
    // first run is therefore reported here, but the test body still goes on.
    EXPECT_EQ(run_tool(args, dir.path()).status, 0);
  }
};

// The CSV's lines with edit applied to every record but the heading, and a
// `corrected` column.
std::string corrected_of(const std::string& csv, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::vector<std::string>> records = parse_csv_records(csv);
  std::string text;
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<std::string>& r = records[i];
    if (i > 0) edit(r);
    r.push_back(i == 0 ? "corrected" : "0");
    // Fields are joined without quoting, which is enough only while no field holds a comma or a
    // quote.
    for (size_t f = 0; f < r.size(); ++f) text += (f ? "," : "") + r[f];
    text += "\n";
  }
  return text;
}

TEST(PitchFrom, CorrectionsReachTheOutputs) {
  for (const bool track : {false, true}) {
    Scene scene(track);
    const std::string original = read_file(scene.csv);
    // Every voiced frame of the higher stretch an octave down, the first
    // voiced frame unvoiced.
    bool first = true;
    // Field 4 is the voicing flag and field 5 the pitch; an unvoiced frame has an empty pitch.
    const std::string corrected = corrected_of(original, [&](std::vector<std::string>& r) {
      if (r[4] != "1") return;
      if (first) {
        r[4] = "0";
        r[5].clear();
        first = false;
      } else if (std::stod(r[5]) > 200) {
        char text[32];
        // The tables are compared as text, so the pitch is printed as the run prints it: whole
        // numbers without --track, three decimals with it. A tracked 240.500 becomes 120.250.
        std::snprintf(text, sizeof text, track ? "%.3f" : "%.0f", std::stod(r[5]) / 2);
        r[5] = text;
      }
    });
    write_text(scene.dir.file("rec.corrected.csv"), corrected);
    std::vector<std::string> args = {"--offscreen", "--pitch-from", "rec.corrected.csv", "--csv", "again.csv",
                                     scene.wav, scene.cfg, "again.txt"};
    if (track) args.insert(args.begin(), "--track");
    const ToolResult result = run_tool(args, scene.dir.path());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    // The run's table is the corrected one without its last column.
    std::string expected;
    for (const std::vector<std::string>& r : parse_csv_records(corrected)) {
      // Writing f + 1 < r.size() rather than subtracting from the unsigned size keeps an empty
      // record from wrapping around.
      for (size_t f = 0; f + 1 < r.size(); ++f) expected += (f ? "," : "") + r[f];
      expected += "\n";
    }
    EXPECT_EQ(read_file(scene.dir.file("again.csv")), expected) << (track ? "tracked" : "method");
  }
}

struct RefusalCase {
  const char* name;
  bool track_of_csv;
  bool track_of_run;
  std::function<std::string(const std::string&)> make;  // from the run's own CSV
  const char* hint;
};

// Found by googletest through the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class PitchFromRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Needs text that ends in a newline. The search starts at size - 2 to step over that newline:
// "h\na\nb\n" has 6 characters, the newline found is at 3, and erasing from 4 leaves "h\na\n".
// Once only the heading is left, npos + 1 wraps to 0 and the whole text goes.
std::string drop_last_rows(const std::string& csv, size_t rows) {
  std::string text = csv;
  for (size_t i = 0; i < rows; ++i) text.erase(text.rfind('\n', text.size() - 2) + 1);
  return text;
}

TEST_P(PitchFromRefusal, LeavesEveryOutputAsItWas) {
  const RefusalCase& c = GetParam();
  Scene scene(c.track_of_csv);
  write_text(scene.dir.file("rec.corrected.csv"), c.make(read_file(scene.csv)));
  write_text(scene.dir.file("out.txt"), "earlier\n");
  // The CSV output is aimed at the file that already holds "earlier", so a run that opened it for
  // writing before refusing would show.
  std::vector<std::string> args = {"--offscreen", "--pitch-from", "rec.corrected.csv", "--csv", "out.txt",
                                   scene.wav, scene.cfg};
  if (c.track_of_run) args.insert(args.begin(), "--track");
  const ToolResult result = run_tool(args, scene.dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "** Error to read rec.corrected.csv **");
  // The message on standard output is the same for all the cases; only the hint tells which check
  // refused the CSV.
  EXPECT_NE(result.err.find(c.hint), std::string::npos) << result.err;
  EXPECT_EQ(read_file(scene.dir.file("out.txt")), "earlier\n");
}

// The first two cases hand the table back unedited, so the --track mismatch is the only thing
// wrong with it. The others keep the mode and edit the text.
INSTANTIATE_TEST_SUITE_P(
    Files, PitchFromRefusal,
    ::testing::Values(
        RefusalCase{"TrackedTableForAMethodRun", true, false, [](const std::string& csv) { return csv; },
                    "is the table of a run with --track; run with --track"},
        RefusalCase{"MethodTableForATrackedRun", false, true, [](const std::string& csv) { return csv; },
                    "is the table of a run without --track; run without --track"},
        RefusalCase{"AnotherHeading", false, false,
                    [](const std::string& csv) { return "time,pitch\n" + csv.substr(csv.find('\n') + 1); },
                    "does not begin with the frame table's heading"},
        RefusalCase{"FewerFrames", false, false,
                    [](const std::string& csv) { return drop_last_rows(csv, 20); }, "has "},
        RefusalCase{"AnotherStep", false, false,
                    [](const std::string& csv) {
                      std::string text = csv;
                      const size_t second = text.find('\n') + 1;
                      // Searching from the second line leaves the heading alone. The nine
                      // characters replaced are the comma, "0." and six decimals, as many as are
                      // put in, so the fields after it stay intact.
                      text.replace(text.find(",0.", second), 9, ",0.012000");
                      return text;
                    },
                    "another frame step or window"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PitchFrom, TheCsvOfAnotherRecordingEndsTheRunAtItsFirstOtherFrame) {
  Scene scene(false);
  std::string csv = read_file(scene.csv);
  // The amplitude of frame 40 is not this recording's.
  std::vector<std::vector<std::string>> records = parse_csv_records(csv);
  // Record 0 is the heading, so index 40 is the 40th frame. A change of 1 leaves the heading, the
  // frame count and the times fitting the run; only the comparison of the amplitudes can notice
  // it.
  records[40][2] = std::to_string(std::stoi(records[40][2]) + 1);
  std::string text;
  for (const auto& r : records) {
    for (size_t f = 0; f < r.size(); ++f) text += (f ? "," : "") + r[f];
    text += "\n";
  }
  write_text(scene.dir.file("other.csv"), text);
  const ToolResult result =
      run_tool({"--offscreen", "--pitch-from", "other.csv", scene.wav, scene.cfg}, scene.dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "** Error to read other.csv **");
  EXPECT_NE(result.err.find("the CSV of another recording"), std::string::npos) << result.err;
}

TEST(PitchFrom, TheCsvCannotBeAnOutputOfItsRun) {
  Scene scene(false);
  // Taken before the run, to prove afterwards that the refusal came before the file was opened for
  // writing.
  const std::string before = read_file(scene.csv);
  const ToolResult result =
      run_tool({"--offscreen", "--pitch-from", scene.csv, "--csv", scene.csv, scene.wav, scene.cfg},
               scene.dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the corrected CSV of --pitch-from"), std::string::npos) << result.err;
  EXPECT_EQ(read_file(scene.csv), before);
}

}  // namespace
}  // namespace vocalyse::testing
