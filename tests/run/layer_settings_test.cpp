// The records of the layers below the run, filled from its settings.
#include <gtest/gtest.h>

#include "run/frames/layer_settings.h"

namespace vocalyse::testing {
namespace {

// Every number here differs from the others, so a record that takes the wrong field fails its
// comparison.
RunSettings take_settings() {
  AnalysisConditions conditions;
  conditions.min_pitch = 95;
  conditions.max_pitch = 480;
  conditions.frame_length = 221;
  conditions.window_length = 662;
  conditions.pixels_per_frame = 3;
  conditions.lpc_order = 12;
  conditions.voiced_threshold = 0.55f;
  RunSettings run = make_run_settings("take.wav", 22050, 100000, conditions);
  // Set afterwards because make_run_settings is given no peak.
  run.peak_amplitude = 12345;
  return run;
}

TEST(EstimatorSizes, AreTheRunsRateAndConditions) {
  RunSettings run = take_settings();
  const EstimatorSizes sizes = estimator_sizes(run);
  EXPECT_EQ(sizes.sample_rate, 22050);
  EXPECT_EQ(sizes.min_pitch, 95);
  EXPECT_EQ(sizes.max_pitch, 480);
  EXPECT_EQ(sizes.window_length, 662);
  EXPECT_EQ(sizes.lpc_order, 12);
  // The condition's 0.55 has no effect while use_voiced_threshold is off; the limit is then 0.8.
  EXPECT_EQ(sizes.voicing_limit, 0.8);
  run.use_voiced_threshold = true;
  // 0.55f widened to double is not the double 0.55, so the exact comparison needs the cast from
  // float.
  EXPECT_EQ(estimator_sizes(run).voicing_limit, static_cast<double>(0.55f));
}

TEST(PageSettings, AreTheRunsNameRateFramesRangeAndPeak) {
  const PageSettings page = page_settings(take_settings());
  EXPECT_EQ(page.data_file_name, "take.wav");
  EXPECT_EQ(page.sample_rate, 22050);
  EXPECT_EQ(page.frame_length, 221);
  EXPECT_EQ(page.pixels_per_frame, 3);
  EXPECT_EQ(page.min_pitch, 95);
  EXPECT_EQ(page.max_pitch, 480);
  EXPECT_EQ(page.peak_amplitude, 12345);
}

TEST(Framing, IsTheRunsFramesWindowAndLead) {
  const Framing f = framing(take_settings());
  EXPECT_EQ(f.frame_length, 221);
  EXPECT_EQ(f.window_length, 662);
  // take_settings sets no lead, so make_run_settings supplies it; 1 agrees with (662 / 221) / 2 in
  // whole numbers, that is 2 / 2, as level_scan_test.cpp reckons it.
  EXPECT_EQ(f.lead_frames, 1);
}

}  // namespace
}  // namespace vocalyse::testing
