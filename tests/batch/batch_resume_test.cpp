// --resume in process: the earlier summary's lines as they are read, and
// which recording keeps its line, from its inputs' fingerprint and the
// files' times beside the status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch_files.h"
#include "run/batch/batch_resume.h"
#include "run/batch/batch_state.h"
#include "run/batch/batch_summary.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

TEST(EarlierLines, AreReadUnderTheirOwnHeadingUpToAMalformedRecord) {
  const std::string heading = "file,status,message,a\n";
  const std::string text = heading +
                           "x.wav,ok,,1\n"
                           "\"a,\"\"b\"\".wav\",kept,,2\n"
                           "y.wav,failed,\"** No, not read **\",\n"
                           "short,ok\n"
                           "z.wav,ok,,3\n";
  const auto lines = read_earlier_lines(text, heading);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.at("x.wav").status, "ok");
  EXPECT_EQ(lines.at("x.wav").rest, ",1");
  EXPECT_EQ(lines.at("a,\"b\".wav").status, "kept");
  EXPECT_EQ(lines.at("y.wav").rest, "\"** No, not read **\",");
  // Another heading (another version's columns): nothing.
  EXPECT_TRUE(read_earlier_lines(text, "file,status,message,a,b\n").empty());
  // A last line cut short: the lines before it.
  EXPECT_EQ(read_earlier_lines(heading + "x.wav,ok,,1\nw.wav,ok,", heading).size(), 1u);
}

struct ResumeCase {
  const char* name;
  const char* status;          // of the earlier line
  int outputs_s;               // the outputs' times, seconds from now
  int conditions_s = -100;     // the condition file's
  const char* missing = "";    // an output not there ("x.csv"), or a folder in its place ("/x.csv")
  bool kept;
  // What the state file says of the line: "same" (the inputs' fingerprint
  // now), "other" (another), "none" (no state file), "batch" (a state file of
  // another batch fingerprint), "journal" (the line and the fingerprint in
  // the journal of a batch that was killed, the summary's line failed).
  const char* state = "same";
};

class ResumeKeeps : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeKeeps, TheLinesOfRecordingsWhoseOutputsAreNewer) {
  const ResumeCase& test = GetParam();
  TempDir dir;
  fs::create_directories(dir.file("c"));
  write_text(dir.file("wide.cfg"), batch_conditions());
  write_text(dir.file("c/x.wav"), "");
  BatchOptions options;
  options.out_dir = dir.file("out");
  options.condition_file_name = dir.file("wide.cfg");
  options.inputs = {dir.file("c")};
  const BatchPlan plan = plan_batch(options);
  ASSERT_EQ(plan.jobs.size(), 1u);
  const BatchJob& job = plan.jobs[0];

  fs::create_directories(options.out_dir);
  for (const JobOutput& output : job.outputs) {
    if (output.file_name == std::string_view(test.missing)) continue;
    if ("/" + output.file_name == std::string_view(test.missing)) {
      fs::create_directory(output.path);
    } else {
      write_text(output.path, "");
    }
    set_modified(output.path, test.outputs_s);
  }
  set_modified(dir.file("c/x.wav"), -100);
  set_modified(dir.file("wide.cfg"), test.conditions_s);

  const std::string state = test.state;
  const std::string line_text =
      job.recording.data_file_name + "," + test.status + "," + std::string(summary_figure_fields, ',') + "\n";
  const std::string summary_line =
      state == "journal" ? job.recording.data_file_name + ",failed," + std::string(summary_figure_fields, ',') + "\n"
                         : line_text;
  write_text(plan.summary_path, plan.summary_heading + summary_line);
  const ConditionSource& conditions = plan.conditions[job.conditions];
  const std::string fingerprint =
      recording_fingerprint(job.recording.data_file_name, conditions.name, conditions.text, job.textgrid);
  const std::string tag = "vocalyse-batch-1";
  if (state == "journal") {
    write_batch_state(options.out_dir, "B", {}, tag);
    BatchJournal journal;
    journal.open(options.out_dir, "B", false, tag);
    journal.append(fingerprint, line_text);
  } else if (state != "none") {
    write_batch_state(options.out_dir, state == "batch" ? "A" : "B",
                      {{job.recording.data_file_name, state == "other" ? "another" : fingerprint}}, tag);
  }
  const BatchResume resume = BatchResume::read(plan, options.out_dir, "B");
  const EarlierLine* line = resume.line_to_keep(job, conditions.name, fingerprint);
  EXPECT_EQ(line != nullptr, test.kept);
  if (line != nullptr) {
    EXPECT_EQ(line->rest, std::string(summary_figure_fields, ','));
  }
  EXPECT_EQ(BatchResume().line_to_keep(job, plan.conditions[0].name, fingerprint), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Batch, ResumeKeeps,
    ::testing::Values(ResumeCase{"OkAndNewer", "ok", -10, -100, "", true},
                      ResumeCase{"KeptAgain", "kept", -10, -100, "", true},
                      ResumeCase{"Failed", "failed", -10, -100, "", false},
                      ResumeCase{"Interrupted", "interrupted", -10, -100, "", false},
                      ResumeCase{"OlderThanTheRecording", "ok", -200, -300, "", false},
                      ResumeCase{"OlderThanTheConditionFile", "ok", -10, -5, "", false},
                      ResumeCase{"AnOutputMissing", "ok", -10, -100, "x.csv", false},
                      ResumeCase{"AFolderInAnOutputsPlace", "ok", -10, -100, "/x.txt", false},
                      // Before, each of these was kept: the times alone decided.
                      ResumeCase{"InputsOfAnotherFingerprint", "ok", -10, -100, "", false, "other"},
                      ResumeCase{"NoFingerprintKept", "ok", -10, -100, "", false, "none"},
                      ResumeCase{"AnotherBatchsFingerprint", "ok", -10, -100, "", false, "batch"},
                      // Kept from the journal of a batch that was killed.
                      ResumeCase{"TheJournalsLine", "ok", -10, -100, "", true, "journal"}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
