// A job of a batch in process, from a plan made by hand: the line of a
// recording that ran, failed, was not read or was kept; its files put in
// place with nothing left beside them, an earlier run's extra pages gone;
// the TextGrid beside it and the lines of the corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch_files.h"
#include "run/batch/batch_job.h"
#include "run/batch/batch_state.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

// The times fit the recording of the fixture: the interval without text covers its 0.2 s of
// silence and "one" covers the 0.5 s of pulses, so xmax is the recording's full 0.7 s.
constexpr char textgrid_text[] =
    "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n\nxmin = 0\nxmax = 0.7\n"
    "tiers? <exists>\nsize = 1\nitem []:\n    item [1]:\n        class = \"IntervalTier\"\n"
    "        name = \"words\"\n        xmin = 0\n        xmax = 0.7\n"
    "        intervals: size = 2\n        intervals [1]:\n            xmin = 0\n"
    "            xmax = 0.2\n            text = \"\"\n        intervals [2]:\n"
    "            xmin = 0.2\n            xmax = 0.7\n            text = \"one\"\n";

// Each test gets its own tree: the recording in c/, the results in out/ and the conditions file
// beside them. A test calls plan() before run(), because plan() also sets the formats in options_,
// which run() hands to the job.
class BatchJobRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("c"));
    fs::create_directories(dir_.file("out"));
    write_text(dir_.file("wide.cfg"), batch_conditions());
    // 3200 zeros are 0.2 s at 16000 Hz; with 0.5 s of pulses after them the recording lasts 0.7 s,
    // the 0.700000 that the summary line is checked for.
    std::vector<int16_t> samples(3200, 0);
    const std::vector<int16_t> tone = pulse_train(16000, 200.0, 0.5);
    samples.insert(samples.end(), tone.begin(), tone.end());
    WavLayout layout;
    layout.sample_rate = 16000;
    write_wav(dir_.file("c/x.wav"), samples, layout);
    options_.out_dir = dir_.file("out");
    options_.condition_file_name = dir_.file("wide.cfg");
    options_.inputs = {dir_.file("c")};
  }

  // The plan of the batch over c/ with these formats.
  BatchPlan plan(const char* formats) {
    options_.formats = parse_batch_formats(formats);
    return plan_batch(options_);
  }

  // Runs job 0 alone, the one recording in c/. With the default resume there is no earlier line to
  // keep, so the job does its work. The figures are dropped; tests look at the outcome and at
  // out/.
  JobOutcome run(const BatchPlan& plan, const BatchResume& resume = {}) {
    RecordingFigures figures;
    return BatchJobs(options_, plan, resume, "vocalyse-batch-test").run(0, figures);
  }

  // Names only, for comparison with a whole list, so a leftover temporary file or a stale page
  // fails a test just as a missing result does.
  std::vector<std::string> out_files() const {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : read_tree(dir_.file("out"))) names.push_back(name);
    return names;
  }

  TempDir dir_;
  BatchOptions options_;
};

TEST_F(BatchJobRun, PutsItsFilesInPlaceAndGivesItsLine) {
  // An earlier run's pages beyond this run's last one go.
  for (const char* page : {"x-page-002.png", "x-page-003.png"}) write_text(dir_.file("out/") + page, "");
  const BatchPlan planned = plan("txt,csv,pages");
  const JobOutcome outcome = run(planned);
  EXPECT_FALSE(outcome.failed);
  // The empty field after ok is the message, and 70 is the number of frames: 0.7 s in steps of 10
  // ms.
  EXPECT_TRUE(outcome.line.starts_with(dir_.file("c/x.wav") + ",ok,,0.700000,16000,70,"))
      << outcome.line;
  EXPECT_TRUE(outcome.line.ends_with("\n"));
  EXPECT_EQ(outcome.report, "");
  EXPECT_EQ(out_files(), (std::vector<std::string>{"x-page-001.png", "x-page-002.png", "x.csv", "x.txt"}))
      << "a 70-frame recording at 60 frames a page has two pages";
  // The result file is the single run's, named by its final name.
  EXPECT_NE(read_file(dir_.file("out/x.txt")).find(dir_.file("out/x.txt")), std::string::npos);
}

TEST_F(BatchJobRun, TakesTheTextGridBesideTheRecordingAndHandsBackItsLines) {
  // One plan serves both runs. It is made before the TextGrid exists, so the second run passes
  // only if the job looks for the file when it runs.
  const BatchPlan planned = plan("txt,intervals");
  const JobOutcome without = run(planned);
  const std::string no_textgrid = "no TextGrid " + dir_.file("c/x.TextGrid") + ": no intervals";
  EXPECT_TRUE(without.line.starts_with(dir_.file("c/x.wav") + ",ok,\"" + no_textgrid + "\","))
      << without.line;
  EXPECT_EQ(without.report, "vocalyse: " + dir_.file("c/x.wav") + ": " + no_textgrid + "\n");
  // The corpus table keeps its entry, an empty string, even when the recording has no lines for
  // it.
  EXPECT_EQ(without.corpus_lines, std::vector<std::string>{""});
  EXPECT_EQ(out_files(), std::vector<std::string>{"x.txt"});

  write_text(dir_.file("c/x.TextGrid"), textgrid_text);
  const JobOutcome with = run(planned);
  EXPECT_TRUE(with.line.starts_with(dir_.file("c/x.wav") + ",ok,,")) << with.line;
  ASSERT_EQ(with.corpus_lines.size(), 1u);
  // The first line is already interval 2: interval 1 has no text and gives no line.
  EXPECT_TRUE(with.corpus_lines[0].starts_with(dir_.file("c/x.wav") + ",words,2,one,"))
      << with.corpus_lines[0];
  // The table's lines are the recording's file's, after the file field.
  const std::string own = read_file(dir_.file("out/x.intervals.csv"));
  // Dropping the path and its comma leaves text from "words,2,one," on, which must stand unchanged
  // in the recording's own file.
  EXPECT_NE(own.find(with.corpus_lines[0].substr(dir_.file("c/x.wav").size() + 1)), std::string::npos);
}

TEST_F(BatchJobRun, FailsWithTheRunsMessageAndLeavesNothing) {
  // Four bytes still make a file that the plan takes up, so the failure comes from the job's run.
  write_text(dir_.file("c/x.wav"), "RIFF");
  const JobOutcome outcome = run(plan("txt,csv,pages"));
  EXPECT_TRUE(outcome.failed);
  const std::string start = dir_.file("c/x.wav") + ",failed,\"** ";
  EXPECT_TRUE(outcome.line.starts_with(start)) << outcome.line;
  // A failed line keeps its columns: one comma for each figure, with nothing after it.
  EXPECT_TRUE(outcome.line.ends_with(" **\"" + std::string(summary_figure_fields, ',') + "\n"))
      << outcome.line;
  // After the hints of the run, if any.
  EXPECT_NE(outcome.report.find("vocalyse: " + dir_.file("c/x.wav") + ": ** "), std::string::npos)
      << outcome.report;
  EXPECT_EQ(out_files(), std::vector<std::string>{});
}

TEST_F(BatchJobRun, OfARecordingNotReadOrKeptRunsNothing) {
  BatchPlan planned = plan("txt");
  planned.provenance = true;
  BatchJob& job = planned.jobs[0];
  // No run would give the final x, so finding it in the line shows that the earlier text was
  // carried over and not worked out again.
  const std::string kept_rest = ",," + std::string(summary_figure_fields - 1, ',') + "x";
  // The empty result is written now and the inputs are dated back, so it is newer than both. Its
  // emptiness also serves as the mark that neither run below wrote to it.
  write_text(dir_.file("out/x.txt"), "");
  set_modified(dir_.file("c/x.wav"), -100);
  set_modified(dir_.file("wide.cfg"), -100);
  // The line was made from these inputs.
  const ConditionSource& conditions = planned.conditions[job.conditions];
  // Keeping needs both parts under the recording's name: an earlier line with status ok, and a
  // fingerprint equal to that of the present recording, conditions and TextGrid.
  const BatchResume resume(
      {{job.recording.data_file_name, EarlierLine{"ok", kept_rest}}},
      {{job.recording.data_file_name, recording_fingerprint(job.recording.data_file_name, conditions.name,
                                                            conditions.text, job.textgrid)}});
  EXPECT_EQ(run(planned, resume).line, dir_.file("c/x.wav") + ",kept," + kept_rest + "\n");

  // job refers into planned, so these changes reach the next run. The resume has no entry for
  // f.wav, so nothing can be kept for it.
  job.recording.data_file_name = dir_.file("c/f.wav");
  job.recording.not_read = "** Not read: a FIFO, not a regular file **";
  job.outputs.clear();
  const JobOutcome outcome = run(planned, resume);
  EXPECT_TRUE(outcome.failed);
  // With provenance on, more fields follow the figures even on failure: three empty ones, the
  // conditions file, then three empty ones. The quotes hold the message, which has a comma, in one
  // field.
  EXPECT_EQ(outcome.line, dir_.file("c/f.wav") + ",failed,\"" + job.recording.not_read + "\"" +
                              std::string(summary_figure_fields, ',') + ",,,," +
                              dir_.file("wide.cfg") + ",,,\n");
  EXPECT_EQ(outcome.report, "vocalyse: " + dir_.file("c/f.wav") + ": " + job.recording.not_read + "\n");
  EXPECT_EQ(read_file(dir_.file("out/x.txt")), "");
}

}  // namespace
}  // namespace vocalyse::testing
