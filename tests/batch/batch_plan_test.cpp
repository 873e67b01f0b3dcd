// The plan of a batch from a table of folders, in process: which recordings
// it finds, the condition file each one reads, every output's path, the
// TextGrid and the tables of the corpus; and every refusal beside the
// folders that give it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fault.h"
#include "batch_files.h"
#include "run/batch/batch_plan.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

struct PlanCase {
  const char* name;
  // Files below the folder D: a name ending in .cfg holds conditions, the
  // others are empty (the plan reads no recording).
  std::vector<std::string> files;
  std::vector<std::string> inputs;  // below D
  const char* formats = "txt,csv";
  const char* out_dir = "out";      // below D
  // Per job: "recording < condition file: outputs | TextGrid", D and O for
  // the folder and the output folder; or the fault's message.
  std::vector<std::string> jobs;
  std::string fault = {};
  bool provenance = false;
};

std::string shown(std::string text, const std::string& dir, const std::string& out_dir) {
  for (const auto& [long_name, short_name] : {std::pair{out_dir, std::string("O")}, {dir, "D"}}) {
    for (size_t at; (at = text.find(long_name)) != std::string::npos;) {
      text.replace(at, long_name.size(), short_name);
    }
  }
  return text;
}

class BatchPlanOfFolders : public ::testing::TestWithParam<PlanCase> {};

TEST_P(BatchPlanOfFolders, NamesEveryJobOnceOrRefuses) {
  const PlanCase& test = GetParam();
  TempDir dir;
  for (const std::string& name : test.files) {
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    write_text(dir.file(name), name.ends_with(".cfg") ? batch_conditions() : "");
  }
  BatchOptions options;
  options.out_dir = dir.file(test.out_dir);
  options.condition_file_name = dir.file("wide.cfg");
  options.formats = parse_batch_formats(test.formats);
  for (const std::string& input : test.inputs) options.inputs.push_back(dir.file(input));
  const std::string root = dir.path().string();
  if (!test.fault.empty()) {
    try {
      plan_batch(options);
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      EXPECT_EQ(shown(fault.message(), root, options.out_dir), test.fault);
      EXPECT_EQ(fault.status(), 1);
    }
    EXPECT_FALSE(fs::exists(options.out_dir));
    return;
  }
  const BatchPlan plan = plan_batch(options);
  std::vector<std::string> jobs;
  for (const BatchJob& job : plan.jobs) {
    std::string text = job.recording.data_file_name + " < " + plan.conditions[job.conditions].name + ":";
    for (const JobOutput& output : job.outputs) {
      EXPECT_EQ(output.path, job.folder + "/" + output.file_name);
      text += " " + output.path;
    }
    if (!job.textgrid.empty()) text += " | " + job.textgrid;
    jobs.push_back(shown(text, root, options.out_dir));
  }
  EXPECT_EQ(jobs, test.jobs);
  EXPECT_EQ(plan.provenance, test.provenance);
  EXPECT_EQ(plan.summary_path, options.out_dir + "/summary.csv");
  EXPECT_FALSE(fs::exists(options.out_dir));
}

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchPlanOfFolders,
    ::testing::Values(
        // Sorted by the path below the argument; a file argument by its name.
        PlanCase{"FolderAndFile",
                 {"wide.cfg", "c/b.wav", "c/a/x.wav", "c/notes.txt", "c/.hidden.wav", "y.wav"},
                 {"y.wav", "c"},
                 "txt,csv",
                 "out",
                 {"D/c/a/x.wav < D/wide.cfg: O/a/x.txt O/a/x.csv",
                  "D/c/b.wav < D/wide.cfg: O/b.txt O/b.csv",
                  "D/y.wav < D/wide.cfg: O/y.txt O/y.csv"}},
        // The nearest folder's own file, within the folder argument.
        PlanCase{"ConditionsPerFolder",
                 {"wide.cfg", "c/a/wide.cfg", "c/a/x.wav", "c/a/b/y.wav", "c/z.wav"},
                 {"c"},
                 "txt",
                 "out",
                 {"D/c/a/b/y.wav < D/c/a/wide.cfg: O/a/b/y.txt",
                  "D/c/a/x.wav < D/c/a/wide.cfg: O/a/x.txt",
                  "D/c/z.wav < D/wide.cfg: O/z.txt"},
                 "",
                 true},
        PlanCase{"PagesFiguresAndIntervals",
                 {"wide.cfg", "c/a/x.y.wav"},
                 {"c"},
                 "pages,intervals,png,pdf",
                 "out",
                 {"D/c/a/x.y.wav < D/wide.cfg: O/a/x.y.intervals.csv O/a/x.y-page-001.png "
                  "O/a/x.y.png O/a/x.y.pdf | D/c/a/x.y.TextGrid"}},
        PlanCase{"TwoRecordingsOneOutput",
                 {"wide.cfg", "c/x.wav", "d/x.wav"},
                 {"c", "d"},
                 "csv",
                 "out",
                 {},
                 "** Recordings D/c/x.wav and D/d/x.wav would both write O/x.csv **"},
        // x-page-002.png: the figure of one, a page of the other.
        PlanCase{"AFigureNamedLikeAPage",
                 {"wide.cfg", "c/x.wav", "c/x-page-002.wav"},
                 {"c"},
                 "pages,png",
                 "out",
                 {},
                 "** Recordings D/c/x-page-002.wav and D/c/x.wav would both write O/x-page-002.png **"},
        PlanCase{"APageNumberWrittenOtherwise",
                 {"wide.cfg", "c/x.wav", "c/x-page-0002.wav"},
                 {"c"},
                 "pages,png",
                 "out",
                 {"D/c/x-page-0002.wav < D/wide.cfg: O/x-page-0002-page-001.png O/x-page-0002.png",
                  "D/c/x.wav < D/wide.cfg: O/x-page-001.png O/x.png"}},
        PlanCase{"TheSummary",
                 {"wide.cfg", "c/summary.wav"},
                 {"c"},
                 "txt,csv",
                 "out",
                 {},
                 "** Recording D/c/summary.wav would write O/summary.csv, the summary of the batch **"},
        PlanCase{"AFolderNamedLikeTheSummary",
                 {"wide.cfg", "c/summary.csv/x.wav"},
                 {"c"},
                 "txt",
                 "out",
                 {},
                 "** Recording D/c/summary.csv/x.wav would write O/summary.csv, the summary of the batch **"},
        PlanCase{"NoRecordings",
                 {"wide.cfg", "c/notes.txt"},
                 {"c"},
                 "txt",
                 "out",
                 {},
                 "** No recordings found **"}),
    [](const ::testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// An existing output that is an input under another name is refused
// (a link to the recording's condition file where its result file goes).
TEST(BatchPlan, RefusesAnOutputThatIsAnInput) {
  TempDir dir;
  fs::create_directories(dir.file("c"));
  write_text(dir.file("wide.cfg"), batch_conditions());
  write_text(dir.file("c/x.wav"), "");
  fs::create_symlink(dir.file("wide.cfg"), dir.file("c/x.txt"));
  BatchOptions options;
  options.out_dir = dir.file("c");
  options.condition_file_name = dir.file("wide.cfg");
  options.inputs = {dir.file("c")};
  try {
    plan_batch(options);
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to open " + dir.file("c/x.txt") + " **");
  }
}

}  // namespace
}  // namespace vocalyse::testing
