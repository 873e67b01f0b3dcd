// Rows composed ahead (ComposedRows): the sinks write the same bytes from
// the texts composed on other threads, in any order, as from the rows
// themselves, and a sink that composes nothing still gets every row in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "run/outputs/composed_rows.h"
#include "run/outputs/outputs.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Keeps the frame numbers of the rows it is handed.
class RowLog : public FrameSink {
 public:
  void begin(const RunSettings&) override {}
  void write_frame(const FrameResult& row) override { frames.push_back(row.frame_number); }
  void flush() override {}
  void finish() override {}
  std::vector<int32_t> frames;
};

// Frames of every kind: not analysed, unvoiced, voiced, a time that is no
// number, one that goes back (the tier skips it), tracked values.
std::vector<FrameResult> rows(bool tracked) {
  std::vector<FrameResult> out;
  for (int32_t n = 1; n <= 40; ++n) {
    FrameResult row;
    row.frame_number = n;
    row.time_s = (n * 221 + 110) / 22050.0;
    row.amplitude = n * 811 % 32769;
    if (tracked) row.pitch_decimals = 3;
    if (n % 5 != 0) {
      row.analysed = true;
      row.voiced = n % 3 != 0;
      row.pitch_hz = !row.voiced ? 80.0 : tracked ? 80.25 + n * 7.001 : 80 + n * 7;
      row.voicing_probability = n / 41.0;
      row.c_max = 1.0f / static_cast<float>(n);
      row.k1 = -0.9f + 0.04f * static_cast<float>(n);
    }
    if (n == 17) row.time_s = std::numeric_limits<double>::quiet_NaN();
    if (n == 23) row.time_s = out.back().time_s;
    out.push_back(row);
  }
  return out;
}

struct Outputs {
  std::vector<std::unique_ptr<FrameSink>> owned;
  RowLog log;
  std::vector<FrameSink*> sinks;
  std::vector<std::string> paths;

  Outputs(const TempDir& dir, const std::string& side, const RunSettings& settings) {
    for (const char* name : {"out.txt", "o.csv", "o.PitchTier"}) paths.push_back(dir.file(side + name));
    owned.push_back(create_result_sink(OutputTarget(paths[0], "out.txt"), RunOptions{}));
    owned.push_back(create_csv_sink(paths[1], RunOptions{}));
    owned.push_back(create_pitchtier_sink(paths[2], RunOptions{}));
    // The log between two sinks that compose.
    sinks = {owned[0].get(), owned[1].get(), &log, owned[2].get()};
    for (FrameSink* sink : sinks) sink->begin(settings);
  }
  std::string files() {
    for (FrameSink* sink : sinks) sink->finish();
    std::string text;
    for (const std::string& path : paths) text += read_file(path);
    return text;
  }
};

TEST(ComposedRows, WriteWhatTheRowsWrite) {
  for (bool tracked : {false, true}) {
    TempDir dir;
    RunSettings settings = make_run_settings("in.wav", 22050, 22050 * 2, AnalysisConditions{});
    if (tracked) settings.rows = RowLayout{"tracked pitch", true, true};
    const std::vector<FrameResult> frames = rows(tracked);

    Outputs direct(dir, "direct-", settings);
    for (const FrameResult& row : frames) {
      for (FrameSink* sink : direct.sinks) sink->write_frame(row);
    }

    // Three pages of 16 slots: each page's rows composed by four threads at
    // once, the later slots first, then written in order.
    Outputs ahead(dir, "ahead-", settings);
    constexpr int page = 16;
    ComposedRows composed(ahead.sinks, 2 * page);
    ASSERT_TRUE(composed.composes());
    for (size_t first = 0; first < frames.size(); first += page) {
      const size_t count = std::min<size_t>(page, frames.size() - first);
      const int base = static_cast<int>(first / page % 2) * page;
      std::vector<std::thread> threads;
      for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
          for (size_t m = count; m-- > 0;) {
            if (m % 4 == t) composed.compose(base + static_cast<int>(m), frames[first + m]);
          }
        });
      }
      for (std::thread& thread : threads) thread.join();
      for (size_t m = 0; m < count; ++m) composed.write(base + static_cast<int>(m), frames[first + m]);
    }
    EXPECT_EQ(ahead.files(), direct.files()) << "tracked " << tracked;
    EXPECT_EQ(ahead.log.frames, direct.log.frames);
    EXPECT_EQ(ahead.log.frames.size(), frames.size());
  }
}

TEST(ComposedRows, NothingToComposeWithoutSinksThatCompose) {
  RowLog log;
  std::vector<FrameSink*> sinks = {&log};
  EXPECT_FALSE(ComposedRows(sinks, 8).composes());
}

}  // namespace
}  // namespace vocalyse::testing
