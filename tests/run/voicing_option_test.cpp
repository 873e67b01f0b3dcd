// --use-voiced-threshold: without it the voicing limit is 0.8 whatever the
// condition file says; with it the file's Voiced Thres decides, and the
// CSV's voiced column and the pages follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

// A pulse train buried deeper and deeper in noise: the frames' voicing
// scores spread from clearly voiced to clearly not.
std::vector<int16_t> voicing_sweep() {
  std::vector<int16_t> samples = pulse_train(22050, 160.0, 3.0, 6000.0);
  uint32_t state = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    state = state * 1664525u + 1013904223u;  // a fixed noise, the same on every machine
    const double noise = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 2.0;
    const double level = 12000.0 * static_cast<double>(i) / static_cast<double>(samples.size());
    const double mixed = samples[i] * (1.0 - static_cast<double>(i) / samples.size()) + noise * level;
    samples[i] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, mixed)));
  }
  return samples;
}

struct VoicingRun {
  std::string voiced_column;  // one character per analysed frame
  std::string draw_log;
  std::string err;
  int voiced = 0;
};

class VoicedThreshold : public ::testing::Test {
 protected:
  void SetUp() override { write_wav(dir_.file("sweep.wav"), voicing_sweep()); }

  VoicingRun run(double threshold, bool use_threshold) {
    write_text(dir_.file("sweep.cfg"), condition_text(80, 400, 10, 30, 2, threshold, 100));
    std::vector<std::string> arguments{"--offscreen", "--csv", "sweep.csv", "--draw-log", "draw.log"};
    if (use_threshold) arguments.push_back("--use-voiced-threshold");
    arguments.insert(arguments.end(), {"sweep.wav", "sweep.cfg"});
    ToolResult tool = run_tool(arguments, dir_.path().string());
    EXPECT_EQ(tool.status, 0) << tool.out << tool.err;
    VoicingRun result;
    result.draw_log = read_file(dir_.file("draw.log"));
    result.err = tool.err;
    const CsvText csv = parse_csv(read_file(dir_.file("sweep.csv")));
    EXPECT_EQ(csv.error, "");
    for (const std::vector<std::string>& fields : csv.rows) {
      // frame,time_s,amplitude,analysed,voiced,...
      if (fields.size() > 4 && !fields[4].empty()) {
        result.voiced_column += fields[4];
        result.voiced += fields[4] == "1";
      }
    }
    return result;
  }

  TempDir dir_;
};

TEST_F(VoicedThreshold, WithoutTheOptionTheFileValueChangesNothing) {
  const VoicingRun fixed = run(0.8, false);
  ASSERT_GT(fixed.voiced, 0);
  ASSERT_LT(fixed.voiced, static_cast<int>(fixed.voiced_column.size())) << "some frames unvoiced";
  for (double threshold : {0.3, 1.2}) {
    const VoicingRun other = run(threshold, false);
    EXPECT_EQ(other.voiced_column, fixed.voiced_column) << threshold;
    EXPECT_EQ(other.draw_log, fixed.draw_log) << threshold;
  }
}

// A value that changes nothing is named, with the way to make it count.
TEST_F(VoicedThreshold, AValueThatChangesNothingGetsAHint) {
  const std::string hint = "Hint: sweep.cfg gives Voiced Thres 0.3, but the voicing decision compares "
                           "with 0.8 unless --use-voiced-threshold is given\n";
  EXPECT_EQ(run(0.3, false).err, hint);
  EXPECT_EQ(run(0.3, true).err, "");
  EXPECT_EQ(run(0.8, false).err, "");
}

TEST_F(VoicedThreshold, WithTheOptionTheFileValueDecides) {
  const VoicingRun fixed = run(0.8, false);
  const VoicingRun low = run(0.3, true);
  const VoicingRun high = run(1.2, true);
  EXPECT_EQ(low.voiced_column.size(), fixed.voiced_column.size()) << "the same frames are analysed";
  EXPECT_GT(low.voiced, fixed.voiced);
  EXPECT_LT(high.voiced, fixed.voiced);
  // The pages follow the decision: voiced frames are joined on the contour.
  EXPECT_NE(low.draw_log, fixed.draw_log);
  EXPECT_NE(high.draw_log, fixed.draw_log);
}

}  // namespace
}  // namespace vocalyse::testing
