// A run on samples in memory with its rows kept in columns: the same rows as
// the run on a WAV file holding those samples, the same values as its CSV;
// a thread's own interrupt source ends its run and no other; the samples
// read reach the outputs as the last page but one is shown, however far the
// pages are read ahead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "base/fault.h"
#include "display/contour_page.h"
#include "base/interrupt.h"
#include "run/conditions/condition_file.h"
#include "run/outputs/column_sink.h"
#include "run/read/memory_reader.h"
#include "run/run_driver.h"
#include "run/tracked_frames.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

// Voiced stretches at two pitches, silence, and a loud last sample (at
// 22050 Hz a last frame cut short; at 16000 Hz it fills the last frame).
std::vector<int16_t> speech_like(int rate) {
  std::vector<int16_t> samples = pulse_train(rate, 140.0, 0.6);
  samples.insert(samples.end(), static_cast<size_t>(rate / 5), int16_t{0});
  std::vector<int16_t> high = pulse_train(rate, 260.0, 0.5, 12000.0);
  if (rate == 16000) high.pop_back();
  samples.insert(samples.end(), high.begin(), high.end());
  samples.push_back(31000);
  return samples;
}

struct Columns {
  FrameColumns columns;
  std::string hints;
};

// The run of options with a ColumnSink among its observers: on the data
// file, on recording, or on the recordings open gives.
Columns run_into_columns(RunOptions options, Recording* recording = nullptr,
                         const RecordingOpener* open = nullptr) {
  Columns kept;
  ColumnSink sink(kept.columns);
  std::ostringstream hints;
  options.screen.mode = ScreenMode::offscreen;
  options.diagnostics = &hints;
  options.observers.push_back(&sink);
  if (recording != nullptr) {
    run_recording(options, *recording);
  } else if (open != nullptr) {
    run_recording(options, *open);
  } else {
    run_recording(options);
  }
  kept.hints = hints.str();
  return kept;
}

std::string field(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The CSV's line of row i of the columns, written from the columns alone.
std::string csv_line(const FrameColumns& c, size_t i, bool tracked) {
  const auto empty_or = [](float value) {
    return std::isnan(value) ? std::string() : field("%.9g", static_cast<double>(value));
  };
  std::string line = std::to_string(c.frame[i]) + "," + field("%.6f", c.time_s[i]) + "," +
                     std::to_string(c.amplitude[i]) + "," + (c.analysed[i] ? "1" : "0") + ",";
  if (c.analysed[i]) line += c.voiced[i] ? "1" : "0";
  line += ",";
  if (!std::isnan(c.pitch_hz[i])) {
    line += tracked ? field("%.3f", c.pitch_hz[i]) : std::to_string(static_cast<int>(c.pitch_hz[i]));
  }
  line += "," + empty_or(c.c_max[i]) + "," + empty_or(c.k1[i]);
  if (tracked) {
    line += ",";
    if (!std::isnan(c.voicing_probability[i])) line += field("%.4f", c.voicing_probability[i]);
  }
  return line;
}

struct MemoryCase {
  const char* name;
  int rate;
  int amplitude_threshold;
  bool use_voiced_threshold;
  bool track;
  bool auto_range;  // on samples: two passes, each over a reader of its own
};

class MemoryRun : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryRun, GivesTheRowsOfTheWavFileAndItsCsv) {
  const MemoryCase& param = GetParam();
  TempDir dir;
  const std::vector<int16_t> samples = speech_like(param.rate);
  write_wav(dir.file("rec.wav"), samples, [&] {
    WavLayout layout;
    layout.sample_rate = param.rate;
    return layout;
  }());
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30, 2, 0.5, param.amplitude_threshold));

  RunOptions options;
  options.data_file_name = dir.file("rec.wav");
  options.condition_file_name = dir.file("c.cfg");
  options.use_voiced_threshold = param.use_voiced_threshold;
  options.track = param.track;
  options.pitch_range.automatic = param.auto_range;
  options.jobs = 2;
  set_output_file(options, "--csv", dir.file("rec.csv"));
  const Columns from_file = run_into_columns(options);

  options.output_files.clear();
  MemoryReader reader(samples, param.rate);
  const RecordingOpener open = [&] { return std::make_unique<MemoryReader>(samples, param.rate); };
  const Columns from_memory = param.auto_range ? run_into_columns(options, nullptr, &open)
                                               : run_into_columns(options, &reader);

  const FrameColumns& c = from_memory.columns;
  ASSERT_TRUE(c.begun);
  EXPECT_EQ(c.settings.sample_count, static_cast<int32_t>(samples.size()));
  EXPECT_EQ(c.settings.peak_amplitude, 31000);
  EXPECT_EQ(from_memory.hints, from_file.hints);
  // Bit for bit, NaN included.
  auto same_bits = [](const auto& a, const auto& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
  };
  const FrameColumns& f = from_file.columns;
  EXPECT_TRUE(same_bits(c.frame, f.frame) && same_bits(c.time_s, f.time_s) &&
              same_bits(c.amplitude, f.amplitude) && same_bits(c.analysed, f.analysed) &&
              same_bits(c.voiced, f.voiced) && same_bits(c.pitch_hz, f.pitch_hz) &&
              same_bits(c.c_max, f.c_max) && same_bits(c.k1, f.k1) &&
              same_bits(c.voicing_probability, f.voicing_probability));
  EXPECT_EQ(c.voicing_probability.size(), param.track ? c.frame.size() : 0u);
  EXPECT_EQ(c.settings.pitch_range_source, f.settings.pitch_range_source);
  if (param.auto_range) {
    EXPECT_NE(c.settings.conditions.max_pitch, 400);
  }

  std::istringstream csv(read_file(dir.file("rec.csv")));
  std::string line;
  std::getline(csv, line);  // the heading
  size_t row = 0;
  bool voiced = false;
  bool unanalysed = false;
  bool fractional = false;  // a pitch with decimals: the tracker's
  for (; std::getline(csv, line); ++row) {
    ASSERT_LT(row, c.frame.size());
    ASSERT_EQ(csv_line(c, row, param.track), line) << "row " << row;
    voiced = voiced || c.voiced[row];
    unanalysed = unanalysed || !c.analysed[row];
    fractional = fractional || (c.voiced[row] && c.pitch_hz[row] != std::floor(c.pitch_hz[row]));
  }
  EXPECT_EQ(fractional, param.track);
  EXPECT_EQ(row, c.frame.size());
  EXPECT_TRUE(voiced);
  EXPECT_TRUE(unanalysed);  // the silence at least
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryRun,
                         ::testing::Values(MemoryCase{"rate22050", 22050, 0, false, false, false},
                                           MemoryCase{"rate16000_quiet_frames", 16000, 200, true, false, false},
                                           MemoryCase{"tracked", 16000, 200, false, true, false},
                                           MemoryCase{"auto_range", 16000, 0, false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A probe of the tracked run sees every frame pushed once, in order, and a
// look-ahead it tunes (none, or the whole recording) is held by the run: every
// row comes, as many as the run's own.
class CountingProbe : public TrackProbe {
 public:
  explicit CountingProbe(int look_ahead) : look_ahead_(look_ahead) {}
  void tune(TrackSettings& settings) override {
    if (look_ahead_ >= 0) settings.look_ahead_frames = look_ahead_;
  }
  void pushed(int64_t frame, const PitchCandidates&, const PitchTracker&) override {
    in_order = in_order && frame == pushed_frames;
    ++pushed_frames;
  }
  int64_t pushed_frames = 0;
  bool in_order = true;

 private:
  int look_ahead_;
};

TEST(MemoryRun, ATrackProbeSeesEveryFrameAndTunesTheLookAhead) {
  TempDir dir;
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  const std::vector<int16_t> samples = speech_like(16000);
  RunOptions options;
  options.condition_file_name = dir.file("c.cfg");
  options.track = true;
  options.jobs = 2;
  size_t rows = 0;
  for (int look_ahead : {-1, 0, 5000}) {
    CountingProbe probe(look_ahead);
    options.track_probe = &probe;
    MemoryReader reader(samples, 16000);
    const Columns run = run_into_columns(options, &reader);
    if (look_ahead < 0) rows = run.columns.frame.size();
    EXPECT_GT(rows, size_t{100});
    EXPECT_EQ(run.columns.frame.size(), rows) << look_ahead;
    EXPECT_EQ(probe.pushed_frames, static_cast<int64_t>(rows)) << look_ahead;
    EXPECT_TRUE(probe.in_order) << look_ahead;
  }
}

TEST(MemoryRun, EndsWithTheFaultOfItsThreadsOwnInterruptSource) {
  TempDir dir;
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  const std::vector<int16_t> samples = pulse_train(16000, 150.0, 20.0);
  RunOptions options;
  options.condition_file_name = dir.file("c.cfg");
  options.jobs = 1;

  // Asked by check_interrupt in this thread: the tenth question ends the run.
  struct Counter {
    int asked = 0;
  } counter;
  auto ask = [](void* context) {
    if (++static_cast<Counter*>(context)->asked == 10) throw Fault("stopped", 7);
  };
  FrameColumns other_rows;
  {
    ThreadInterruptSource source(ask, &counter);
    // A run on another thread meanwhile never asks this source.
    std::thread other([&] {
      MemoryReader reader(samples, 16000);
      other_rows = run_into_columns(options, &reader).columns;
    });
    other.join();
    EXPECT_EQ(counter.asked, 0);
    MemoryReader reader(samples, 16000);
    try {
      run_into_columns(options, &reader);
      ADD_FAILURE() << "the run went on";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message(), "stopped");
      EXPECT_EQ(fault.status(), 7);
    }
  }
  EXPECT_FALSE(interrupt_requested());
  EXPECT_GT(other_rows.frame.size(), 1000u);
  // Gone with its object: check_interrupt asks nothing more.
  check_interrupt();
  EXPECT_EQ(counter.asked, 10);
}

// Counts the rows written before the samples read came, and keeps their
// count.
class SamplesReadWatch final : public FrameSink {
 public:
  void begin(const RunSettings&) override {}
  void write_frame(const FrameResult&) override { ++rows; }
  void recording_read(int64_t read) override {
    ++calls;
    rows_before = rows;
    samples = read;
  }
  void flush() override {}
  void finish() override {}

  int64_t rows = 0;
  int64_t rows_before = -1;
  int64_t samples = -1;
  int calls = 0;
};

class SamplesRead : public ::testing::TestWithParam<int> {};

TEST_P(SamplesRead, ComeAsTheLastPageButOneIsShown) {
  const int pages = GetParam();
  TempDir dir;
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30, 2));
  const int frame_length = 160;  // 10 ms at 16000 Hz
  const int64_t per_page = frames_per_page(2);
  // The last page half full.
  std::vector<int16_t> samples = pulse_train(16000, 150.0, 1.0);
  samples.resize(static_cast<size_t>((pages * per_page - per_page / 2) * frame_length), int16_t{500});
  RunOptions options;
  options.condition_file_name = dir.file("c.cfg");
  options.screen.mode = ScreenMode::offscreen;
  SamplesReadWatch watch;
  options.observers.push_back(&watch);
  for (int jobs : {1, 3}) {
    watch = SamplesReadWatch{};
    options.jobs = jobs;
    MemoryReader reader(samples, 16000);
    run_recording(options, reader);
    EXPECT_EQ(watch.calls, 1) << jobs;
    EXPECT_EQ(watch.samples, static_cast<int64_t>(samples.size())) << jobs;
    EXPECT_EQ(watch.rows_before, std::max(0, pages - 2) * per_page) << jobs;
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, SamplesRead, ::testing::Values(1, 2, 3, 6));

TEST(ConditionValueLines, AreTheLinesTheReaderTakes) {
  // A byte-order mark, CR LF, comments, a line longer than a piece, Ctrl-Z.
  const std::string long_line = "x = " + std::string(100, '7');
  const std::string text = "\xEF\xBB\xBF" "free\r\n/ comment\r\nmin = 90\r\n" + long_line +
                           "\n/ another\nlast\x1A" "after the end\n";
  const std::vector<std::string> lines = condition_value_lines(text);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "free");
  EXPECT_EQ(lines[1], "min = 90");
  EXPECT_EQ(lines[2] + lines[3], long_line);
  EXPECT_EQ(lines[4], "last");
}

}  // namespace
}  // namespace vocalyse::testing
