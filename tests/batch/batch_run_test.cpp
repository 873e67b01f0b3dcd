// --batch at the executable level: every output of a recording is the one
// its single run writes, the summary accounts for every recording in order,
// failures let the batch go on, refusals come before anything is written,
// earlier outputs survive a failed recording, and a signal leaves whole lines.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "batch_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* heading =
    "file,status,message,duration_s,sample_rate,frames,analysed,voiced,pitch_median_hz,"
    "pitch_mean_hz,pitch_sd_hz,pitch_min_hz,pitch_max_hz,pitch_sd_semitones";

void write_recording(const TempDir& dir, const std::string& name, int rate, double pitch_hz,
                     double seconds) {
  fs::create_directories(fs::path(dir.file(name)).parent_path());
  WavLayout layout;
  layout.sample_rate = rate;
  std::vector<int16_t> samples(static_cast<size_t>(rate / 5), 0);  // 0.2 s of silence first
  std::vector<int16_t> tone = pulse_train(rate, pitch_hz, seconds);
  samples.insert(samples.end(), tone.begin(), tone.end());
  write_wav(dir.file(name), samples, layout);
}

std::vector<std::vector<std::string>> summary_of(const TempDir& dir, const std::string& out = "out") {
  return parse_csv_records(read_file(dir.file(out + "/summary.csv")));
}

std::string joined(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : ",") + field;
  return line;
}

// What the single run prints on one line, as the summary gives it.
std::string one_line(std::string message) {
  while (!message.empty() && message.front() == '\n') message.erase(0, 1);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

// A folder of recordings at three rates, in sub-folders, with names whose
// byte order differs from their order by any other rule, two files that
// fail, and files that are not recordings.
class MixedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    write_recording(dir_, "corpus/Z.wav", 22050, 150.0, 1.1);
    write_recording(dir_, "corpus/a.wav", 16000, 220.0, 0.9);
    write_recording(dir_, "corpus/a-b.wav", 8000, 120.0, 0.8);
    write_recording(dir_, "corpus/a/x.WAV", 22050, 300.0, 1.0);
    write_recording(dir_, "corpus/a/deep/y.wav", 16000, 180.0, 0.7);
    write_bytes(dir_.file("corpus/a/short.wav"), {'R', 'I', 'F', 'F'});
    write_wav(dir_.file("corpus/a/stereo.wav"), pulse_train(22050, 150.0, 0.3), layout_with(1, 2, 16, 4));
    write_text(dir_.file("corpus/a/notes.txt"), "not a recording\n");
    write_recording(dir_, "corpus/.hidden.wav", 22050, 150.0, 0.3);
    write_recording(dir_, "corpus/.cache/z.wav", 22050, 150.0, 0.3);
    write_text(dir_.file("cond.cfg"), batch_conditions());
  }

  ToolResult batch(const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"--batch", "out", "--conditions", "cond.cfg"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("corpus");
    return run_tool(arguments, dir_.path().string());
  }

  TempDir dir_;
};

const std::vector<std::string> sorted_recordings = {
    "corpus/Z.wav",          "corpus/a-b.wav",     "corpus/a.wav",   "corpus/a/deep/y.wav",
    "corpus/a/short.wav",    "corpus/a/stereo.wav", "corpus/a/x.WAV"};

TEST_F(MixedFolder, EveryOutputIsTheSingleRunsByteForByte) {
  // A PDF names the moment it was written, unless this fixes it.
  ::setenv("SOURCE_DATE_EPOCH", "1766000000", 1);
  ToolResult run = batch({"--formats", "txt,csv,pitchtier,pages,png,svg,pdf"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  std::map<std::string, std::string> from_batch = read_tree(dir_.file("out"));
  from_batch.erase("summary.csv");
  from_batch.erase(".vocalyse-state");
  fs::remove_all(dir_.file("out"));

  // The same names written by one run per recording.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"corpus/Z.wav", "Z"}, {"corpus/a-b.wav", "a-b"}, {"corpus/a.wav", "a"},
      {"corpus/a/deep/y.wav", "a/deep/y"}, {"corpus/a/x.WAV", "a/x"}};
  for (const auto& [data_file, stem] : good) {
    const std::string folder = fs::path("out/" + stem).parent_path().string();
    fs::create_directories(dir_.file(folder));
    ToolResult single = run_tool({"--offscreen", "--csv", "out/" + stem + ".csv", "--pitchtier",
                                  "out/" + stem + ".PitchTier", "--pages", folder, "--plot",
                                  "out/" + stem + ".png", data_file, "cond.cfg", "out/" + stem + ".txt"},
                                 dir_.path().string());
    ASSERT_EQ(single.status, 0) << data_file << ": " << single.out;
    // One figure a run: the SVG and the PDF by runs of their own.
    for (const char* extension : {".svg", ".pdf"}) {
      ToolResult figure = run_tool({"--offscreen", "--plot", "out/" + stem + extension, data_file, "cond.cfg"},
                                   dir_.path().string());
      ASSERT_EQ(figure.status, 0) << data_file << ": " << figure.out;
    }
  }
  ::unsetenv("SOURCE_DATE_EPOCH");
  std::map<std::string, std::string> from_single_runs = read_tree(dir_.file("out"));
  ASSERT_EQ(from_batch.size(), from_single_runs.size());
  for (const auto& [name, bytes] : from_single_runs) {
    ASSERT_TRUE(from_batch.count(name)) << name << " is missing from the batch";
    EXPECT_TRUE(from_batch[name] == bytes) << name << " differs";
  }
  // Two pages each (60 frames a page), and the header names the file the
  // batch read and the result file by its final name.
  EXPECT_TRUE(from_batch.count("a/x-page-002.png"));
  EXPECT_TRUE(from_batch.count("a/x.png") && from_batch.count("a/x.svg") && from_batch.count("a/x.pdf"));
  EXPECT_NE(from_batch["a/x.txt"].find("File: corpus/a/x.WAV \r\nResult File: out/a/x.txt \r\n"),
            std::string::npos);
}

TEST_F(MixedFolder, SummaryHasALineForEveryRecordingInByteOrder) {
  ToolResult run = batch({});
  ASSERT_EQ(run.status, 1) << run.out << run.err;
  auto summary = summary_of(dir_);
  ASSERT_EQ(summary.size(), sorted_recordings.size() + 1);
  EXPECT_EQ(joined(summary[0]), heading);
  for (size_t i = 0; i < sorted_recordings.size(); ++i) {
    const std::vector<std::string>& line = summary[i + 1];
    ASSERT_EQ(line.size(), 14u) << joined(line);
    EXPECT_EQ(line[0], sorted_recordings[i]);
    const bool fails = line[0] == "corpus/a/short.wav" || line[0] == "corpus/a/stereo.wav";
    EXPECT_EQ(line[1], fails ? "failed" : "ok") << line[0];
    if (fails) {
      // The message of the single run; no figures.
      ToolResult single = run_tool({"--offscreen", line[0], "cond.cfg"}, dir_.path().string());
      EXPECT_EQ(line[2], one_line(single.out));
      for (size_t f = 3; f < line.size(); ++f) EXPECT_EQ(line[f], "") << line[0] << " field " << f;
      EXPECT_NE(run.err.find("vocalyse: " + line[0] + ": " + line[2] + "\n"), std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(line[2], "");
      EXPECT_NE(line[8], "") << line[0] << " has voiced frames";
    }
  }
  // The default formats, nothing left under a temporary name.
  std::map<std::string, std::string> files = read_tree(dir_.file("out"));
  EXPECT_TRUE(files.count("a/deep/y.txt") && files.count("a/deep/y.csv"));
  for (const auto& [name, bytes] : files) {
    if (name == ".vocalyse-state") continue;  // the fingerprints of --resume
    EXPECT_EQ(name.find("/."), std::string::npos) << name;
    EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(name.find("PitchTier"), std::string::npos) << name;
  }
  // The CSV's rows are the summary's frames.
  const std::string csv = read_file(dir_.file("out/Z.csv"));
  EXPECT_EQ(std::to_string(std::count(csv.begin(), csv.end(), '\n') - 1), summary[1][5]);
}

TEST(Batch, OutputsAndSummaryAreTheSameForEveryJobCount) {
  TempDir dir;
  for (int i = 0; i < 9; ++i) {
    write_recording(dir, "corpus/r" + std::to_string(i) + ".wav", i % 2 ? 16000 : 22050,
                    100.0 + 25.0 * i, 0.3 + 0.1 * i);
  }
  write_bytes(dir.file("corpus/r4.wav"), {'R', 'I', 'F', 'F', 0, 0});
  write_text(dir.file("vocset.cfg"), batch_conditions());
  std::map<std::string, std::string> first;
  for (const char* jobs : {"1", "3", "16"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    fs::remove_all(dir.file("out"));
    ToolResult run = run_tool({"--batch", "out", "--jobs", jobs, "--formats", "txt,csv,pitchtier", "corpus"},
                              dir.path().string());
    EXPECT_EQ(run.status, 1);
    // Not a terminal: the failure's hints and line, and no progress line.
    EXPECT_TRUE(run.err.ends_with("\nvocalyse: corpus/r4.wav: ** Too short data for WAV file **\n"))
        << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    std::map<std::string, std::string> files = read_tree(dir.file("out"));
    EXPECT_EQ(files.size(), 8u * 3u + 2u);  // and the summary, the state of --resume
    if (first.empty()) {
      first = files;
    } else {
      EXPECT_TRUE(files == first);
    }
  }
}

struct FailureCase {
  const char* name;
  // Writes corpus/bad.wav, or leaves it out for a missing file.
  std::function<void(const TempDir&)> write_bad;
  std::string conditions;
};

class RecordingThatFails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RecordingThatFails, GetsTheMessageOfItsSingleRunAndTheBatchGoesOn) {
  TempDir dir;
  write_recording(dir, "corpus/good.wav", 16000, 200.0, 0.5);
  GetParam().write_bad(dir);
  write_text(dir.file("cond.cfg"), GetParam().conditions);
  ToolResult run = run_tool({"--batch", "out", "--conditions", "cond.cfg", "corpus/good.wav", "corpus/bad.wav"},
                            dir.path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  ToolResult single = run_tool({"--offscreen", "corpus/bad.wav", "cond.cfg", "single.txt"}, dir.path().string());
  const std::string message = one_line(single.out);
  ASSERT_NE(message, "");
  auto summary = summary_of(dir);
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(joined(summary[1]), "corpus/bad.wav,failed," + message + ",,,,,,,,,,,");
  EXPECT_EQ(summary[2][0], "corpus/good.wav");
  EXPECT_EQ(summary[2][1], "ok");
  // Written as one quoted field.
  EXPECT_NE(read_file(dir.file("out/summary.csv")).find(",failed,\"" + message + "\","), std::string::npos);
  // The single run's hints, then the line that names the recording.
  EXPECT_TRUE(run.err.ends_with("vocalyse: corpus/bad.wav: " + message + "\n")) << run.err;
  // The ways out name the option to add to the batch's command, where the
  // single run names its own command.
  const std::string batch_hints =
      std::regex_replace(single.err, std::regex("[^ ]+ --convert corpus/bad\\.wav"),
                         "add --convert to the batch's command");
  EXPECT_EQ(run.err, batch_hints + "vocalyse: corpus/bad.wav: " + message + "\n");
  EXPECT_TRUE(fs::exists(dir.file("out/good.txt")));
  EXPECT_FALSE(fs::exists(dir.file("out/bad.txt")));
}

void write_bad(const TempDir& dir, const WavLayout& layout) {
  write_wav(dir.file("corpus/bad.wav"), pulse_train(16000, 150.0, 0.2), layout);
}

WavLayout at_rate(int rate) {
  WavLayout layout;
  layout.sample_rate = rate;
  return layout;
}

INSTANTIATE_TEST_SUITE_P(
    Batch, RecordingThatFails,
    ::testing::Values(
        FailureCase{"ShorterThanItsHeader",
                    [](const TempDir& dir) { write_bytes(dir.file("corpus/bad.wav"), {'R', 'I', 'F', 'F'}); },
                    batch_conditions()},
        // The single run ends these three with status 0.
        FailureCase{"Stereo", [](const TempDir& dir) { write_bad(dir, layout_with(1, 2, 16, 4)); },
                    batch_conditions()},
        FailureCase{"NotPcm", [](const TempDir& dir) { write_bad(dir, layout_with(2, 1, 16)); },
                    batch_conditions()},
        FailureCase{"EightBit", [](const TempDir& dir) { write_bad(dir, layout_with(1, 1, 8, 1)); },
                    batch_conditions()},
        FailureCase{"Missing", [](const TempDir&) {}, batch_conditions()},
        // 1 ms frames are 16 samples at 16000 Hz but 8 at 8000 Hz.
        FailureCase{"ConditionsRefusedAtItsRate", [](const TempDir& dir) { write_bad(dir, at_rate(8000)); },
                    condition_text(80, 400, 1.0, 30.0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // after corpus/x.wav and cond.cfg
  std::vector<std::string> arguments;
  std::string expected_out;
};

class BatchRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BatchRefusal, WritesNothing) {
  TempDir dir;
  write_recording(dir, "corpus/x.wav", 16000, 200.0, 0.3);
  write_text(dir.file("cond.cfg"), batch_conditions());
  if (GetParam().setup) GetParam().setup(dir);
  const std::map<std::string, std::string> before = read_tree(dir.path());
  const bool had_out = fs::exists(dir.file("out"));
  ToolResult run = run_tool(GetParam().arguments, dir.path().string());
  EXPECT_EQ(run.out, GetParam().expected_out);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(read_tree(dir.path()) == before) << "a refused batch changed the folder";
  EXPECT_EQ(fs::exists(dir.file("out")), had_out);
}

void write_conditions(const TempDir& dir, const std::string& text) { write_text(dir.file("cond.cfg"), text); }

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchRefusal,
    ::testing::Values(
        RefusalCase{"TwoRecordingsWithOneStem",
                    [](const TempDir& dir) { write_recording(dir, "corpus/x.WAV", 16000, 200.0, 0.3); },
                    {"--batch", "out", "--conditions", "cond.cfg", "corpus"},
                    "** Recordings corpus/x.WAV and corpus/x.wav would both write out/x.txt **"},
        RefusalCase{"AFileAndAFolderWithOneStem",
                    [](const TempDir& dir) { write_recording(dir, "other/x.wav", 16000, 200.0, 0.3); },
                    {"--batch", "out", "--conditions", "cond.cfg", "--formats", "pages", "other/x.wav", "corpus"},
                    "** Recordings other/x.wav and corpus/x.wav would both write out/x-page-001.png **"},
        RefusalCase{"ARecordingThatWouldWriteTheSummary",
                    [](const TempDir& dir) { write_recording(dir, "summary.wav", 16000, 200.0, 0.3); },
                    {"--batch", "out", "--conditions", "cond.cfg", "corpus", "summary.wav"},
                    "** Recording summary.wav would write out/summary.csv, the summary of the batch **"},
        RefusalCase{"AnOutputThatIsTheConditionFile",
                    [](const TempDir& dir) {
                      fs::create_directories(dir.file("out"));
                      write_text(dir.file("out/x.txt"), batch_conditions());
                    },
                    {"--batch", "out", "--conditions", "out/x.txt", "corpus"},
                    "** Error to open out/x.txt **"},
        RefusalCase{"AnUnknownFormat", nullptr,
                    {"--batch", "out", "--formats", "txt,wav", "corpus"},
                    "** Illegal value for --formats **"},
        RefusalCase{"AnEmptyFormat", nullptr, {"--batch", "out", "--formats=txt,", "corpus"},
                    "** Illegal value for --formats **"},
        RefusalCase{"APitchRangeNoRateAccepts",
                    [](const TempDir& dir) { write_conditions(dir, condition_text(300, 200, 10, 30)); },
                    {"--batch", "out", "--conditions", "cond.cfg", "corpus"}, "** Illegal file data #3 **"},
        RefusalCase{"AFrameAndWindowNoRateAccepts",
                    // 10 samples of frame need 2000 Hz; 1323 of window allow 1323 Hz.
                    [](const TempDir& dir) { write_conditions(dir, condition_text(80, 400, 5, 1000)); },
                    {"--batch", "out", "--conditions", "cond.cfg", "corpus"}, "** Illegal file data #5 **"},
        RefusalCase{"AMissingConditionFile", nullptr,
                    {"--batch", "out", "--conditions", "missing.cfg", "corpus"},
                    "** Error to open configuration file:missing.cfg **"},
        RefusalCase{"TheDefaultConditionFileMissing", nullptr, {"--batch", "out", "corpus"},
                    "** Error to open configuration file:vocset.cfg **"},
        RefusalCase{"AnOutputOfOneRun", nullptr,
                    {"--batch", "out", "--conditions", "cond.cfg", "--csv", "x.csv", "corpus"},
                    "** Option --csv cannot be used with --batch **"},
        RefusalCase{"PagesOfOneRun", nullptr, {"--pages", "p", "--batch", "out", "corpus"},
                    "** Option --pages cannot be used with --batch **"},
        RefusalCase{"AWindow", nullptr, {"--batch", "out", "--window", "corpus"},
                    "** Option --window cannot be used with --batch **"},
        RefusalCase{"ConditionsWithoutBatch", nullptr, {"--conditions", "cond.cfg", "corpus/x.wav"},
                    "** Option --conditions needs --batch **"},
        RefusalCase{"FormatsWithoutBatch", nullptr, {"--formats", "csv", "corpus/x.wav"},
                    "** Option --formats needs --batch **"},
        RefusalCase{"BatchWithoutItsFolder", nullptr, {"corpus", "--batch"},
                    "** Option --batch needs a value **"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Batch, EarlierOutputsAreReplacedOnlyByARunThatSucceeds) {
  TempDir dir;
  write_recording(dir, "corpus/good.wav", 22050, 200.0, 1.0);  // two pages
  write_recording(dir, "corpus/bad.wav", 22050, 200.0, 1.0);
  write_text(dir.file("cond.cfg"), batch_conditions());
  const std::vector<std::string> arguments = {"--batch", "out", "--conditions", "cond.cfg", "--formats",
                                              "txt,pages", "corpus"};
  ASSERT_EQ(run_tool(arguments, dir.path().string()).status, 0);
  const std::string bad_result = read_file(dir.file("out/bad.txt"));
  ASSERT_TRUE(fs::exists(dir.file("out/bad-page-002.png")));
  // Old outputs: a stale result, and pages beyond the recording's last one.
  write_text(dir.file("out/good.txt"), "old\n");
  write_text(dir.file("out/good-page-003.png"), "old\n");
  write_text(dir.file("out/good-page-004.png"), "old\n");
  write_bytes(dir.file("corpus/bad.wav"), {'R', 'I', 'F', 'F'});

  ToolResult run = run_tool(arguments, dir.path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(dir.file("out/good.txt")).rfind("Vocalyse analysis result", 0), 0u);
  EXPECT_TRUE(fs::exists(dir.file("out/good-page-002.png")));
  EXPECT_FALSE(fs::exists(dir.file("out/good-page-003.png")));
  EXPECT_FALSE(fs::exists(dir.file("out/good-page-004.png")));
  EXPECT_EQ(read_file(dir.file("out/bad.txt")), bad_result);
  EXPECT_TRUE(fs::exists(dir.file("out/bad-page-002.png")));
  for (const auto& entry : fs::directory_iterator(dir.file("out"))) {
    if (entry.path().filename() == ".vocalyse-state") continue;
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

// Every file is staged under a temporary name beside its final one, which
// must fit the folder's limit however long the recording's name is.
TEST(Batch, WritesTheOutputsOfTheLongestNames) {
  TempDir dir;
  const std::string stem(245, 's');
  write_recording(dir, "corpus/" + stem + ".wav", 22050, 200.0, 0.5);
  write_text(dir.file("cond.cfg"), batch_conditions());
  ToolResult run = run_tool({"--batch", "out", "--conditions", "cond.cfg", "--formats",
                             "txt,csv,pitchtier,png,svg", "corpus"},
                            dir.path().string());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  std::set<std::string> names;
  for (const auto& [name, bytes] : read_tree(dir.file("out"))) names.insert(name);
  std::set<std::string> expected = {"summary.csv", ".vocalyse-state"};
  for (const char* suffix : {".txt", ".csv", ".PitchTier", ".png", ".svg"}) expected.insert(stem + suffix);
  EXPECT_EQ(names, expected);
}

// Waits until the journal of the running batch into out holds more than
// this many records (batch_state.h).
void wait_for_journal_records(const TempDir& dir, long records) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::string journal = read_file(dir.file("out/.vocalyse-journal"));
    // Two tabs a record: after its fingerprint and after its length.
    if (std::count(journal.begin(), journal.end(), '\t') / 2 > records) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

struct SignalCase {
  const char* name;
  int signal_number;
  int status;
};

class BatchStopped : public ::testing::TestWithParam<SignalCase> {};

TEST_P(BatchStopped, GivesEveryRecordingALineThoseNotFinishedInterrupted) {
  TempDir dir;
  write_text(dir.file("cond.cfg"), batch_conditions());
  constexpr int recordings = 300;
  for (int i = 0; i < recordings; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "corpus/r%03d.wav", i);
    write_recording(dir, name, 22050, 150.0, 1.0);
  }
  StartedTool tool({"--batch", "out", "--conditions", "cond.cfg", "--jobs", "2", "corpus"},
                   dir.path().string());
  // Stopped once a few lines are finished (the journal's two lines, then
  // one record a line; the summary is put in place whole at the end).
  wait_for_journal_records(dir, 3);
  ::kill(tool.pid(), GetParam().signal_number);
  ToolResult run = tool.wait();
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.out, "");

  // Every recording in order, each finished or with the status interrupted
  // and no figures.
  auto summary = summary_of(dir);
  ASSERT_EQ(summary.size(), static_cast<size_t>(recordings) + 1);
  std::set<std::string> listed;
  size_t interrupted = 0;
  for (size_t i = 1; i < summary.size(); ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", static_cast<int>(i - 1));
    const std::string name = "corpus/r" + std::string(number) + ".wav";
    EXPECT_EQ(summary[i][0], name);
    if (summary[i][1] == "interrupted") {
      ++interrupted;
      EXPECT_EQ(joined(summary[i]), name + ",interrupted,,,,,,,,,,,,");
    } else {
      // A recording after an interrupted one may have finished on the other
      // job before the signal came: it keeps its line and its files.
      EXPECT_EQ(summary[i][1], "ok") << name;
      listed.insert(fs::path(summary[i][0]).stem().string());
    }
  }
  EXPECT_GE(listed.size(), 3u);  // the three lines seen before the signal
  EXPECT_GT(interrupted, 0u) << "the batch ran to its end";
  // Every result in place has its line, and nothing is left half written.
  std::set<std::string> results;
  for (const auto& entry : fs::directory_iterator(dir.file("out"))) {
    const std::string name = entry.path().filename().string();
    if (name == ".vocalyse-state") continue;  // the fingerprints of --resume
    EXPECT_NE(name[0], '.') << name;
    if (entry.path().extension() == ".txt") results.insert(entry.path().stem().string());
  }
  EXPECT_EQ(results, listed);
}

INSTANTIATE_TEST_SUITE_P(Batch, BatchStopped,
                         ::testing::Values(SignalCase{"ByCtrlC", SIGINT, 130},
                                           SignalCase{"BySigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// The recordings whose lines the journal of the batch into out holds.
std::set<std::string> journal_files(const TempDir& dir) {
  const std::string journal = read_file(dir.file("out/.vocalyse-journal"));
  static const std::regex record("\t(corpus/r[0-9]+\\.wav),");
  std::set<std::string> files;
  for (std::sregex_iterator it(journal.begin(), journal.end(), record), end; it != end; ++it) {
    files.insert((*it)[1].str());
  }
  return files;
}

// A --resume that is stopped, or killed, leaves the earlier summary as it
// was, and the next --resume keeps every line it finished, from its
// journal (before, a --resume stopped after 75 of 300 lines left those 75,
// and the next one analysed the 225 others again).
TEST(Batch, AResumeStoppedOrKilledLosesNoLine) {
  TempDir dir;
  write_text(dir.file("cond.cfg"), batch_conditions());
  constexpr int recordings = 120;
  for (int i = 0; i < recordings; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "corpus/r%03d.wav", i);
    write_recording(dir, name, 22050, 150.0, 1.0);
  }
  const std::vector<std::string> batch = {"--batch", "out", "--conditions", "cond.cfg", "--jobs", "2", "corpus"};
  ASSERT_EQ(run_tool(batch, dir.path().string()).status, 0);
  const std::string summary = read_file(dir.file("out/summary.csv"));
  // Every recording touched since: each is analysed again.
  for (const auto& entry : fs::directory_iterator(dir.file("corpus"))) set_modified(entry.path().string(), -50);
  std::vector<std::string> resumed = batch;
  resumed.insert(resumed.begin() + 2, "--resume");
  size_t finished = 0;
  for (const int signal_number : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal_number);
    StartedTool tool(resumed, dir.path().string());
    wait_for_journal_records(dir, static_cast<long>(finished) + 3);
    ::kill(tool.pid(), signal_number);
    const ToolResult run = tool.wait();
    EXPECT_EQ(run.status, 128 + signal_number);
    EXPECT_EQ(read_file(dir.file("out/summary.csv")), summary) << "the earlier summary stays as it was";
    finished = journal_files(dir).size();
  }
  const std::set<std::string> journaled = journal_files(dir);
  ASSERT_LT(journaled.size(), static_cast<size_t>(recordings)) << "the batches ran to their end";
  const ToolResult run = run_tool(resumed, dir.path().string());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto lines = summary_of(dir);
  ASSERT_EQ(lines.size(), static_cast<size_t>(recordings) + 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i][1], journaled.count(lines[i][0]) ? "kept" : "ok") << joined(lines[i]);
  }
  EXPECT_FALSE(fs::exists(dir.file("out/.vocalyse-journal"))) << "the journal goes once the summary is in place";
  EXPECT_TRUE(fs::exists(dir.file("out/.vocalyse-state")));
}

// OUTDIR itself may be a link (a scratch disk): the batch writes where it
// leads, its folders inside included, and the link stays.
TEST(Batch, AnOutdirThatIsALinkIsWrittenThrough) {
  TempDir dir;
  write_text(dir.file("cond.cfg"), batch_conditions());
  write_recording(dir, "corpus/a/x.wav", 22050, 150.0, 0.5);
  fs::create_directories(dir.file("scratch"));
  fs::create_symlink("scratch", dir.file("out"));
  const ToolResult run = run_tool({"--batch", "out", "--conditions", "cond.cfg", "corpus"}, dir.path().string());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::is_symlink(dir.file("out")));
  EXPECT_TRUE(fs::is_regular_file(dir.file("scratch/summary.csv")));
  EXPECT_TRUE(fs::is_regular_file(dir.file("scratch/a/x.txt")));
  EXPECT_TRUE(fs::is_regular_file(dir.file("scratch/.vocalyse-state")));
}

TEST(Batch, OnATerminalRewritesOneProgressLine) {
  TempDir dir;
  for (const char* name : {"corpus/a.wav", "corpus/b.wav"}) write_recording(dir, name, 16000, 200.0, 0.4);
  write_bytes(dir.file("corpus/bad.wav"), {'R', 'I', 'F', 'F'});
  write_text(dir.file("vocset.cfg"), batch_conditions());
  int terminal = -1;
  int side = -1;
  ASSERT_EQ(::openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);

  // Standard error is the terminal; the tool must not hold its other end.
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
  ProcessSetup setup;
  setup.cwd = dir.path().string();
  setup.err.descriptor = side;
  Process tool(tool_path(), {"--batch", "out", "--jobs", "1", "corpus"}, setup);
  ::close(side);
  std::string shown;
  char block[4096];
  for (ssize_t got; (got = ::read(terminal, block, sizeof block)) > 0;) shown.append(block, static_cast<size_t>(got));
  ::close(terminal);
  EXPECT_EQ(tool.wait().status, 1);

  // The terminal turns each LF into CR LF.
  EXPECT_EQ(shown.rfind("\r\x1b[K0/3 recordings, 0 failed", 0), 0u) << shown;
  // The progress line is cleared before the failure's hints and line.
  EXPECT_NE(shown.find("\r\x1b[KHint: corpus/bad.wav"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\nvocalyse: corpus/bad.wav: ** Too short data for WAV file **\r\n"),
            std::string::npos) << shown;
  const std::string last = "\r\x1b[K3/3 recordings, 1 failed\r\n";
  ASSERT_GE(shown.size(), last.size());
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last) << shown;
}

TEST(Batch, WithoutRecordingsWritesTheUsage) {
  TempDir dir;
  ToolResult run = run_tool({"--batch", "out"}, dir.path().string());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("\nUsage: ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

TEST(Batch, AnEmptyFolderIsABatchThatFoundNoRecording) {
  TempDir dir;
  fs::create_directories(dir.file("corpus/empty"));
  write_text(dir.file("vocset.cfg"), batch_conditions());
  ToolResult run = run_tool({"--batch", "out", "corpus"}, dir.path().string());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "** No recordings found **");
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

}  // namespace
}  // namespace vocalyse::testing
