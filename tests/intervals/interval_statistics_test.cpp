// Pitch per interval: frames fed by time against figures worked out by hand,
// and against the batch summary's figures for the same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "run/frames/run_settings.h"
#include "run/batch/batch_summary.h"
#include "run/intervals/interval_statistics.h"

namespace vocalyse::testing {
namespace {

TextGridTier tier(const std::string& name,
                  std::vector<std::tuple<double, double, std::string>> intervals) {
  TextGridTier result;
  result.name = name;
  for (auto& [start, end, label] : intervals) {
    TextGridInterval interval;
    interval.start_s = start;
    interval.end_s = end;
    interval.label = label;
    result.intervals.push_back(interval);
  }
  if (!result.intervals.empty()) {
    result.start_s = result.intervals.front().start_s;
    result.end_s = result.intervals.back().end_s;
  }
  return result;
}

struct Frame {
  double time_s;
  bool voiced;
  double pitch_hz;
  int pitch_decimals = 0;  // the tracker's pitches have 3
};

std::string lines_of(IntervalStatistics& statistics, const std::vector<Frame>& frames) {
  statistics.begin(RunSettings{});
  for (const Frame& frame : frames) statistics.add_frame(frame.time_s, frame.voiced, frame.pitch_hz, frame.pitch_decimals);
  statistics.finish();
  std::string text;
  statistics.append_lines(text);
  return text;
}

// A frame on a boundary belongs to the interval it starts; the tier's last
// interval holds a frame at its end; frames in a gap or beyond count nowhere.
const std::vector<Frame> boundary_frames = {
    {0.05, true, 100}, {0.1, true, 200}, {0.15, false, 0}, {0.2, true, 100},
    {0.25, false, 0},  {0.3, true, 200}, {0.4, true, 400},  {0.45, true, 300},
};

TEST(IntervalLines, FiguresAsWorkedOutByHand) {
  std::vector<TextGridTier> tiers;
  tiers.push_back(tier("words", {{0.0, 0.1, "a"}, {0.1, 0.2, ""}, {0.2, 0.4, "b, \"c\""}}));
  tiers.push_back(tier("gaps", {{0.0, 0.12, "x"}, {0.22, 0.35, "y"}}));
  IntervalStatistics statistics(std::move(tiers));
  // "b": 100, 200, 400 Hz at 0.2, 0.3, 0.4 s: semitones -12, 0, +12 from the
  // median, 120 semitones a second; sd sqrt((133.33^2 + 33.33^2 + 166.67^2) / 2).
  // "x": 100 and 200 Hz 0.05 s apart; "y": the frames at 0.25 and 0.3 s.
  EXPECT_EQ(lines_of(statistics, boundary_frames),
            "words,1,a,0.000000,0.100000,1,1,100.0,100.000,,100,100,,\n"
            "words,3,\"b, \"\"c\"\"\",0.200000,0.400000,4,3,200.0,233.333,152.753,100,400,12.0000,"
            "120.0000\n"
            "gaps,1,x,0.000000,0.120000,2,2,150.0,150.000,70.711,100,200,8.4853,240.0000\n"
            "gaps,2,y,0.220000,0.350000,2,1,200.0,200.000,,200,200,,\n");
  // Each tier's figures, the unlabelled interval's too.
  EXPECT_EQ(statistics.figures(0, 1).frames, 2);
  EXPECT_EQ(statistics.figures(0, 1).voiced, 1);
  EXPECT_EQ(statistics.figures(0, 1).pitch->median_hz, 200.0);
}

TEST(IntervalLines, EmptyLabelsWhenAskedAndAFileColumn) {
  std::vector<TextGridTier> tiers;
  tiers.push_back(tier("words", {{0.0, 0.1, "a"}, {0.1, 0.2, " "}, {0.5, 0.6, ""}}));
  IntervalStatistics statistics(std::move(tiers), IntervalOptions{.empty_labels = true});
  lines_of(statistics, boundary_frames);
  std::string text;
  const std::string file = "speaker 1/take,2.wav";
  statistics.append_lines(text, &file);
  EXPECT_EQ(text,
            "\"speaker 1/take,2.wav\",words,1,a,0.000000,0.100000,1,1,100.0,100.000,,100,100,,\n"
            "\"speaker 1/take,2.wav\",words,2, ,0.100000,0.200000,2,1,200.0,200.000,,200,200,,\n"
            "\"speaker 1/take,2.wav\",words,3,,0.500000,0.600000,0,0,,,,,,,\n");
}

TEST(IntervalLines, ARunAgainStartsAfresh) {
  std::vector<TextGridTier> tiers;
  tiers.push_back(tier("words", {{0.0, 0.2, "a"}, {0.2, 0.5, "b"}}));
  IntervalStatistics statistics(std::move(tiers));
  const std::string first = lines_of(statistics, boundary_frames);
  EXPECT_EQ(lines_of(statistics, boundary_frames), first);
}

TEST(IntervalLines, PitchesWithDecimals) {
  std::vector<TextGridTier> tiers;
  tiers.push_back(tier("words", {{0.0, 1.0, "a"}}));
  IntervalStatistics statistics(std::move(tiers));
  // The median from bins of 0.1 Hz (100.0 and 100.1); mean, lowest and
  // highest exact.
  EXPECT_EQ(lines_of(statistics, {{0.1, true, 100.04, 3}, {0.2, true, 100.06, 3}}),
            "words,1,a,0.000000,1.000000,2,2,100.050,100.050,0.071,100.040,100.060,0.0122,0.0346\n");
}

// The rows' own pitch and decimals: a tracked run's rows give the table
// their decimal pitches, not those rounded to whole Hz.
TEST(IntervalLines, RowsGiveTheirPitchWithItsDecimals) {
  std::vector<TextGridTier> tiers;
  tiers.push_back(tier("words", {{0.0, 1.0, "a"}}));
  IntervalStatistics statistics(std::move(tiers));
  statistics.begin(RunSettings{});
  for (double pitch : {100.04, 100.06}) {
    FrameResult row;
    row.time_s = pitch < 100.05 ? 0.1 : 0.2;
    row.analysed = row.voiced = true;
    row.pitch_hz = pitch;
    row.pitch_decimals = 3;
    statistics.write_frame(row);
  }
  statistics.finish();
  std::string text;
  statistics.append_lines(text);
  EXPECT_EQ(text, "words,1,a,0.000000,1.000000,2,2,100.050,100.050,0.071,100.040,100.060,0.0122,0.0346\n");
}

TEST(IntervalLines, AFallingLineHasANegativeSlope) {
  std::vector<TextGridTier> tiers;
  tiers.push_back(tier("words", {{0.0, 1.0, "a"}, {1.0, 2.0, "b"}}));
  IntervalStatistics statistics(std::move(tiers));
  // An octave down over 0.5 s; then one voiced frame, and two at one time.
  const std::string text = lines_of(
      statistics, {{0.25, true, 200}, {0.5, true, 141}, {0.75, true, 100}, {1.5, true, 120},
                   {1.5, true, 130}});
  EXPECT_NE(text.find(",-24.0"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("\nwords,2")), "\nwords,2,b,1.000000,2.000000,2,2,125.0,125.000,7.071,120,130,0.9799,\n");
}

// One interval over a whole run gives the summary's figures, bit for bit.
TEST(IntervalLines, AWholeRecordingGivesTheSummarysFigures) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pitch(55, 990);
  std::bernoulli_distribution voiced(0.6);
  for (int frames : {1, 2, 3, 1000, 1001}) {
    std::vector<TextGridTier> tiers;
    tiers.push_back(tier("all", {{0.0, frames * 0.01 + 1.0, "all"}}));
    IntervalStatistics statistics(std::move(tiers));
    RecordingFigures summary;
    RunSettings settings;
    settings.sample_rate = 16000;
    settings.sample_count = frames * 160;
    summary.begin(settings);
    statistics.begin(settings);
    for (int n = 1; n <= frames; ++n) {
      FrameResult row;
      row.frame_number = n;
      row.time_s = n * 0.01;
      row.analysed = true;
      row.voiced = frames < 4 || voiced(random);
      row.pitch_hz = row.voiced ? pitch(random) : 55;
      summary.write_frame(row);
      statistics.write_frame(row);
    }
    statistics.finish();
    std::string summary_line, interval_line;
    summary.append_fields(summary_line);
    statistics.append_lines(interval_line);
    // Summary: ,duration,rate,frames,analysed,voiced, then the six figures.
    size_t at = 0;
    for (int field = 0; field < 5; ++field) at = summary_line.find(',', at + 1);
    // Intervals: tier,index,label,start,end,frames,voiced, the six, the slope.
    size_t from = 0;
    for (int field = 0; field < 7; ++field) from = interval_line.find(',', from + 1);
    const size_t slope = interval_line.rfind(',');
    EXPECT_EQ(interval_line.substr(from, slope - from), summary_line.substr(at)) << frames;
  }
}

}  // namespace
}  // namespace vocalyse::testing
