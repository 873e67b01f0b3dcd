// The figures of the test corpus (tests/figures: a male and a female
// synthetic voice, each with a word tier and a point tier of tones) with
// every panel, in PNG, SVG and PDF, compared by what the drawing recorded:
// the same structure in every format, the panels filled, every tier's
// labels in order, a pitch axis fitted to each voice under --track with
// every tick labelled, the reference line inside it; and the same bytes
// from run to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/figure_record.h"
#include "run/run_driver.h"
#include "run/run_options.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

std::string corpus(const std::string& name) {
  return std::string(VOCALYSE_SOURCE_DIR) + "/tests/figures/" + name;
}

struct Voice {
  std::string name;
};

class CorpusFigure : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { write_text(dir_.file("wide.cfg"), condition_text(80, 400, 10, 30)); }

  // The figure of the voice with every panel, and what the drawing recorded.
  FigureRecord draw(const std::string& file, bool track = true, std::vector<std::string> tiers = {}) {
    RunOptions options;
    options.data_file_name = corpus(GetParam() + ".wav");
    options.condition_file_name = dir_.file("wide.cfg");
    options.screen.mode = ScreenMode::offscreen;
    options.jobs = 2;
    options.track = track;
    options.intervals.textgrid_file = corpus(GetParam() + ".TextGrid");
    options.intervals.tiers = std::move(tiers);
    set_output_file(options, "--plot", dir_.file(file));
    options.plot.spectrogram = true;
    options.plot.pitch_panel = true;
    options.plot.intensity = true;
    options.plot.reference = FigureReference::median;
    options.plot.height = 720;
    std::vector<FigureRecord> records;
    options.plot.records = &records;
    run_recording(options);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? FigureRecord() : records.front();
  }

  TempDir dir_;
};

void expect_same_structure(const FigureRecord& a, const FigureRecord& b, const std::string& what) {
  ASSERT_EQ(a.panels.size(), b.panels.size()) << what;
  for (size_t i = 0; i < a.panels.size(); ++i) {
    EXPECT_EQ(a.panels[i].name, b.panels[i].name) << what;
    EXPECT_EQ(a.panels[i].area.top, b.panels[i].area.top) << what;
    EXPECT_EQ(a.panels[i].area.height, b.panels[i].area.height) << what;
    EXPECT_EQ(a.panels[i].marked_columns, b.panels[i].marked_columns) << what << " " << a.panels[i].name;
  }
  ASSERT_EQ(a.axes.size(), b.axes.size()) << what;
  for (size_t i = 0; i < a.axes.size(); ++i) {
    EXPECT_EQ(a.axes[i].title, b.axes[i].title) << what;
    ASSERT_EQ(a.axes[i].ticks.size(), b.axes[i].ticks.size()) << what << " " << a.axes[i].panel;
    for (size_t t = 0; t < a.axes[i].ticks.size(); ++t) {
      EXPECT_EQ(a.axes[i].ticks[t].label, b.axes[i].ticks[t].label) << what;
      EXPECT_EQ(a.axes[i].ticks[t].position, b.axes[i].ticks[t].position) << what;
    }
  }
  ASSERT_EQ(a.tiers.size(), b.tiers.size()) << what;
  for (size_t i = 0; i < a.tiers.size(); ++i) {
    EXPECT_EQ(a.tiers[i].labels, b.tiers[i].labels) << what;
    EXPECT_EQ(a.tiers[i].marks, b.tiers[i].marks) << what;
  }
  EXPECT_EQ(a.reference_label, b.reference_label) << what;
}

std::vector<std::string> label_texts(const FigureTierRecord& tier) {
  std::vector<std::string> texts;
  for (const auto& [x, text] : tier.labels) texts.push_back(text);
  return texts;
}

TEST_P(CorpusFigure, EveryPanelAndTierInEveryFormatAlike) {
  const FigureRecord png = draw("figure.png");
  const FigureRecord svg = draw("figure.svg");
  const FigureRecord pdf = draw("figure.pdf");
  expect_same_structure(png, svg, "png and svg");
  expect_same_structure(png, pdf, "png and pdf");

  // The panels from the top, each with its marks.
  std::vector<std::string> names;
  for (const FigurePanelRecord& panel : png.panels) names.push_back(panel.name);
  for (const char* name : {"waveform", "intensity", "spectrogram", "pitch"}) {
    const FigurePanelRecord* panel = png.panel(name);
    ASSERT_NE(panel, nullptr) << name;
    EXPECT_GT(panel->marked_columns, 100) << name;
  }
  EXPECT_LT(png.panel("waveform")->area.bottom(), png.panel("intensity")->area.top);
  EXPECT_LT(png.panel("intensity")->area.bottom(), png.panel("spectrogram")->area.top);
  EXPECT_LT(png.panel("spectrogram")->area.bottom(), png.panel("pitch")->area.top);

  // Both tiers, the words and the tones, in the file's order.
  ASSERT_EQ(png.tiers.size(), 2u);
  EXPECT_EQ(png.tiers[0].name, "words");
  EXPECT_FALSE(png.tiers[0].point_tier);
  EXPECT_EQ(label_texts(png.tiers[0]),
            (std::vector<std::string>{"we", "were", "away", "a", "year", "ago"}));
  EXPECT_EQ(png.tiers[1].name, "tones");
  EXPECT_TRUE(png.tiers[1].point_tier);
  EXPECT_EQ(png.tiers[1].marks, 3);
  EXPECT_EQ(label_texts(png.tiers[1]), (std::vector<std::string>{"H*", "H*", "L%"}));
  EXPECT_LT(png.tiers[0].band.bottom(), png.tiers[1].band.top + 1);

  // The pitch axis fits the voice (much narrower than 80-400 Hz), every
  // tick labelled, on the left of its panel and at the spectrogram's right.
  for (const auto& [panel, side] : {std::pair{"pitch", "left"}, std::pair{"spectrogram", "right"}}) {
    const FigureAxisRecord* axis = png.axis(panel, side);
    ASSERT_NE(axis, nullptr) << panel;
    ASSERT_GE(axis->ticks.size(), 3u) << panel;
    for (const FigureTickRecord& tick : axis->ticks) EXPECT_FALSE(tick.label.empty()) << tick.value;
    EXPECT_LT(axis->ticks.back().value - axis->ticks.front().value, 200) << panel;
  }
  const FigureAxisRecord* frequency = png.axis("spectrogram", "left");
  ASSERT_NE(frequency, nullptr);
  EXPECT_EQ(frequency->ticks.front().value, 0);
  EXPECT_LE(frequency->ticks.back().value, 5000);
  const FigureAxisRecord* intensity = png.axis("intensity", "left");
  ASSERT_NE(intensity, nullptr);
  EXPECT_EQ(intensity->ticks.back().value, 0);  // a voice below full scale

  // The median line inside the fitted axis.
  ASSERT_TRUE(png.reference_hz.has_value());
  const FigureAxisRecord* pitch = png.axis("pitch", "left");
  EXPECT_GT(*png.reference_hz, pitch->ticks.front().value - 20);
  EXPECT_LT(*png.reference_hz, pitch->ticks.back().value + 20);
  EXPECT_EQ(png.reference_label.rfind("median ", 0), 0u) << png.reference_label;
}

TEST_P(CorpusFigure, PngAndSvgRepeatTheirBytes) {
  for (const char* format : {"png", "svg"}) {
    draw(std::string("one.") + format);
    draw(std::string("two.") + format);
    EXPECT_TRUE(read_file(dir_.file(std::string("one.") + format)) ==
                read_file(dir_.file(std::string("two.") + format)))
        << format << " differs between two runs";
  }
}

TEST_P(CorpusFigure, TheTiersNamedInTheirOrder) {
  const FigureRecord record = draw("tiers.svg", true, {"tones", "words"});
  ASSERT_EQ(record.tiers.size(), 2u);
  EXPECT_EQ(record.tiers[0].name, "tones");
  EXPECT_EQ(record.tiers[1].name, "words");
  EXPECT_LT(record.tiers[0].band.top, record.tiers[1].band.top);
}

INSTANTIATE_TEST_SUITE_P(Voices, CorpusFigure, ::testing::Values("male", "female"),
                         [](const auto& info) { return info.param; });

// The two voices' fitted axes: the female one's higher than the male one's.
TEST(CorpusFigures, EachVoiceGetsItsOwnAxis) {
  TempDir dir;
  write_text(dir.file("wide.cfg"), condition_text(80, 400, 10, 30));
  std::vector<double> medians;
  std::vector<double> lowest;
  for (const char* voice : {"male", "female"}) {
    RunOptions options;
    options.data_file_name = corpus(std::string(voice) + ".wav");
    options.condition_file_name = dir.file("wide.cfg");
    options.screen.mode = ScreenMode::offscreen;
    options.track = true;
    set_output_file(options, "--plot", dir.file(std::string(voice) + ".png"));
    options.plot.reference = FigureReference::median;
    std::vector<FigureRecord> records;
    options.plot.records = &records;
    run_recording(options);
    ASSERT_EQ(records.size(), 1u);
    medians.push_back(records[0].reference_hz.value_or(0));
    lowest.push_back(records[0].axis("pitch", "left")->ticks.front().value);
  }
  EXPECT_LT(medians[0] * 1.5, medians[1]);
  EXPECT_LT(lowest[0], lowest[1]);
}

}  // namespace
}  // namespace vocalyse::testing
