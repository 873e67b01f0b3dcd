// A batch against what stands in its folders: each row starts from a folder
// of files, runs one batch, and checks the exit status, what it printed, the
// summary line by line and every file (its bytes, its links, its folders)
// before and after: what the batch adds is exactly the outputs of the
// recordings that succeeded (the bytes a clean batch of them writes) and the
// summary, and nothing else is added, changed or left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below root, hidden ones included, links not followed: a
// regular file as "file:" and its bytes, a link as "link:" and its target,
// "folder", or another kind's name.
using Tree = std::map<std::string, std::string>;

// Unlike read_tree this also records folders, links and special files, so a stray empty folder or
// a replaced link shows up when two trees are compared. The iterator does not go down through
// links to folders, so a link that loops cannot trap it. Mode bits and times are not recorded.
// root must exist, or the iterator throws.
Tree snapshot(const fs::path& root) {
  Tree tree;
  for (auto entry = fs::recursive_directory_iterator(root); entry != fs::end(entry); ++entry) {
    const std::string name = entry->path().lexically_relative(root).generic_string();
    // symlink_status describes the entry itself. status() would describe what a link leads to, and
    // the link test below would never hold.
    const fs::file_status status = entry->symlink_status();
    if (fs::is_symlink(status)) {
      tree[name] = "link:" + fs::read_symlink(entry->path()).string();
    } else if (fs::is_regular_file(status)) {
      tree[name] = "file:" + read_file(entry->path().string());
    } else if (fs::is_directory(status)) {
      tree[name] = "folder";
    } else {
      // A FIFO is only named, not opened: opening one for reading blocks until somebody writes to
      // it.
      tree[name] = "special";
    }
  }
  return tree;
}

// Writes 0.2 s of silence (3200 samples at 16000 Hz) followed by a pulse train at pitch_hz. name
// is relative to dir, and the folders above it are made as needed. A sample rate given in layout
// is overridden, because the samples are built for 16000 Hz.
void write_recording(const TempDir& dir, const std::string& name, double pitch_hz,
                     const WavLayout& layout = {}) {
  fs::create_directories(fs::path(dir.file(name)).parent_path());
  WavLayout at_rate = layout;
  at_rate.sample_rate = 16000;
  std::vector<int16_t> samples(3200, 0);
  std::vector<int16_t> tone = pulse_train(16000, pitch_hz, 0.5);
  samples.insert(samples.end(), tone.begin(), tone.end());
  write_wav(dir.file(name), samples, at_rate);
}

// The tool, run in cwd with standard input closed; with drop_dac without the
// capabilities that let root read any folder (so that a folder's mode bits
// hold for it too); with while_stopped, stopped before it starts until that
// has run with its process id.
ToolResult run_batch_tool(const std::vector<std::string>& arguments, const std::string& cwd,
                          bool drop_dac, const std::function<void(pid_t)>& while_stopped) {
  // The output goes to files in a folder apart from the one under test, so it never appears in a
  // snapshot, and there is no pipe that could fill up and stall the tool while this process waits
  // for it.
  TempDir capture;
  const std::string out_name = capture.file("stdout");
  const std::string err_name = capture.file("stderr");
  // Made absolute before the child changes folder, where a relative path would no longer lead to
  // the tool.
  std::string exe = fs::absolute(VOCALYSE_EXE).string();
  std::vector<std::string> words{exe};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // argv points into the strings of words, so words must not change from here until the exec.
  // execv needs the null pointer at the end.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves with _exit, which runs no exit handlers and flushes no buffers copied from
    // the test process. The status tells which step failed: 126 the change of folder, 125 the
    // capabilities, 127 the exec. The rows expect 0 or 1, so each of these fails a row.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::dup2(::open("/dev/null", O_RDONLY), 0);
    ::dup2(::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    if (drop_dac) {
      // Version 3 of the interface takes two data blocks of 32 capabilities each. The two dropped
      // here are numbers 1 and 2, so both have their bits in data[0] (masks 2 and 4). The 0 means
      // the calling process.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2]{};
      ::syscall(SYS_capget, &header, data);
      for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // Root gets the bounding set back at exec: the capability leaves it too.
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
        // The effective set must stay within the permitted one, or capset refuses, so the bit
        // leaves them together.
        data[0].effective &= ~(1u << capability);
        data[0].permitted &= ~(1u << capability);
        data[0].inheritable &= ~(1u << capability);
      }
      // Giving up capabilities needs no privilege, so an ordinary user gets past this as well.
      if (::syscall(SYS_capset, &header, data) != 0) ::_exit(125);
    }
    // The child stops itself once its own setup is done. exec keeps the process id, so the id the
    // parent sees now is the one the tool will run with, and files can be named after it before
    // the tool starts.
    if (while_stopped) ::raise(SIGSTOP);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int wait_status = 0;
  // WUNTRACED makes the first waitpid return when the child stops rather than when it ends, so the
  // callback runs at a moment when the tool has surely not begun. The SIGCONT after it is needed,
  // or the last waitpid would wait forever.
  if (while_stopped) {
    ::waitpid(pid, &wait_status, WUNTRACED);
    while_stopped(pid);
    ::kill(pid, SIGCONT);
  }
  ::waitpid(pid, &wait_status, 0);
  ToolResult result;
  // A death by signal becomes 128 plus the signal's number, as in a shell: an abort (6) gives 134,
  // which no row expects.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  // Read only after the child has ended, when both files are complete.
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  return result;
}

// One expected line of the summary. With status "ok" or "kept" the message is not used, since the
// rest of the line comes from the clean batch. With another status it is put between quotes as it
// stands, so a quote inside it must already be doubled here, as CSV wants it.
struct Line {
  std::string file;
  std::string status;
  std::string message;
};

// One row of the table. The rows fill these fields by position and stop after the last one they
// need, the defaults serving for the rest. A field moved or put in between shifts the values of
// existing rows; a new one belongs at the end.
struct FolderCase {
  const char* name = "";
  // Writes the folder (cond.cfg is there already).
  std::function<void(const TempDir&)> setup = nullptr;
  // After "--batch out --conditions cond.cfg".
  std::vector<std::string> arguments = {};
  // The exit status: 0 when each recording is ok or kept, 1 in the rows where one fails or none is
  // run.
  int status = 0;
  // Compared with the whole of standard output, so an empty text means that nothing may be printed
  // there.
  std::string out = {};
  // The summary's lines after its heading; none: no summary is written (the
  // one there, if any, stays).
  std::vector<Line> lines = {};
  // The recordings (below corpus/) whose outputs the batch puts in place,
  // as a clean batch of them with these arguments writes them.
  std::vector<std::string> succeeding = {};
  // Lines standard error must hold, in this order (the last one its end).
  std::vector<std::string> err_lines = {};
  // Changes the tree the batch should leave beyond the outputs and summary.
  std::function<void(Tree&)> expect = nullptr;
  // Needed by a row that takes a folder's permissions away, since root could list that folder all
  // the same.
  bool drop_dac = false;
  // Gets the folder and the tool's process id before the starting snapshot is taken, so whatever
  // it makes counts as having been there and must stay.
  std::function<void(const TempDir&, pid_t)> while_stopped = nullptr;
  // Holds a lock on this file of the folder while the batch runs.
  std::string locked = {};
};

// The fixture holds no state: the test body makes a new folder for each row.
class BatchFolder : public ::testing::TestWithParam<FolderCase> {};

// The summary's first line with its 14 columns. Failed lines fill the first three and leave the
// other eleven empty.
constexpr const char* heading =
    "file,status,message,duration_s,sample_rate,frames,analysed,voiced,pitch_median_hz,"
    "pitch_mean_hz,pitch_sd_hz,pitch_min_hz,pitch_max_hz,pitch_sd_semitones\n";

// What a clean batch writes for these recordings (copied from dir with
// their names) with these options: its files below out/, and its summary
// lines by file.
void clean_batch(const TempDir& dir, const std::vector<std::string>& recordings,
                 const std::vector<std::string>& options, Tree& files,
                 std::map<std::string, std::string>& lines) {
  if (recordings.empty()) return;
  TempDir clean;
  fs::copy_file(dir.file("cond.cfg"), clean.file("cond.cfg"));
  for (const std::string& recording : recordings) {
    fs::create_directories(fs::path(clean.file("corpus/" + recording)).parent_path());
    fs::copy_file(dir.file("corpus/" + recording), clean.file("corpus/" + recording));
    // Its TextGrid, and the condition files of its folders.
    fs::path textgrid = fs::path("corpus/" + recording).replace_extension(".TextGrid");
    if (fs::is_regular_file(fs::symlink_status(dir.file(textgrid.string())))) {
      fs::copy_file(dir.file(textgrid.string()), clean.file(textgrid.string()));
    }
    for (fs::path folder = fs::path("corpus/" + recording).parent_path(); !folder.empty() && folder != "corpus";
         folder = folder.parent_path()) {
      const std::string conditions = (folder / "cond.cfg").string();
      if (fs::is_regular_file(fs::symlink_status(dir.file(conditions))) && !fs::exists(clean.file(conditions))) {
        fs::copy_file(dir.file(conditions), clean.file(conditions));
      }
    }
  }
  std::vector<std::string> arguments{"--batch", "out", "--conditions", "cond.cfg"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back("corpus");
  ToolResult run = run_tool(arguments, clean.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const auto& [name, bytes] : snapshot(clean.file("out"))) {
    if (name != "summary.csv") files["out/" + name] = bytes;
  }
  const std::string summary = read_file(clean.file("out/summary.csv"));
  size_t at = summary.find('\n') + 1;
  while (at < summary.size()) {
    const size_t end = summary.find('\n', at);
    const std::string line = summary.substr(at, end - at);
    lines[line.substr(0, line.find(','))] = line.substr(line.find(',', line.find(',') + 1) + 1);
    at = end + 1;
  }
}

// Only the options of the arguments: what a clean batch takes.
std::vector<std::string> options_of(const std::vector<std::string>& arguments) {
  std::vector<std::string> options;
  for (size_t i = 0; i < arguments.size(); ++i) {
    // Only what bears on the outputs is carried over. --resume and the folder's name are dropped:
    // the clean batch starts from nothing and adds "corpus" itself.
    if (arguments[i] == "--formats") {
      options.push_back(arguments[i]);
      // Takes the value along with its option and steps over it, so --formats must be followed by
      // one.
      options.push_back(arguments[++i]);
    } else if (arguments[i] == "--convert") {
      options.push_back(arguments[i]);
    }
  }
  return options;
}

TEST_P(BatchFolder, LeavesEveryFileAsItShould) {
  const FolderCase& row = GetParam();
  TempDir dir;
  write_text(dir.file("cond.cfg"), batch_conditions());
  row.setup(dir);
  Tree expected_outputs;
  std::map<std::string, std::string> expected_rest;
  clean_batch(dir, row.succeeding, options_of(row.arguments), expected_outputs, expected_rest);

  int lock = -1;
  if (!row.locked.empty()) {
    lock = ::open(dir.file(row.locked).c_str(), O_RDONLY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  }
  Tree before;
  std::function<void(pid_t)> while_stopped;
  if (row.while_stopped) {
    while_stopped = [&](pid_t pid) {
      row.while_stopped(dir, pid);
      before = snapshot(dir.path());
    };
  } else {
    before = snapshot(dir.path());
  }
  std::vector<std::string> arguments{"--batch", "out", "--conditions", "cond.cfg"};
  arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
  ToolResult run = run_batch_tool(arguments, dir.path().string(), row.drop_dac, while_stopped);
  if (lock >= 0) ::close(lock);
  // A folder the test made unreadable is read again.
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.symlink_status().type() == fs::file_type::directory) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
  }

  EXPECT_EQ(run.status, row.status) << run.out << run.err;
  EXPECT_EQ(run.out, row.out);
  size_t at = 0;
  for (const std::string& line : row.err_lines) {
    const size_t found = run.err.find(line + "\n", at);
    EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << run.err;
    if (found != std::string::npos) at = found + line.size() + 1;
  }
  if (!row.err_lines.empty()) {
    EXPECT_EQ(at, run.err.size()) << run.err;
  }

  Tree expected = before;
  if (row.expect) row.expect(expected);
  for (const auto& [name, bytes] : expected_outputs) {
    expected[name] = bytes;
    for (fs::path folder = fs::path(name).parent_path(); !folder.empty(); folder = folder.parent_path()) {
      expected[folder.generic_string()] = "folder";
    }
  }
  if (!row.lines.empty()) {
    std::string summary = heading;
    for (const Line& line : row.lines) {
      summary += line.file + "," + line.status + ",";
      if (line.status == "ok" || line.status == "kept") {
        ASSERT_TRUE(expected_rest.count(line.file)) << line.file;
        summary += expected_rest[line.file];
      } else {
        if (!line.message.empty()) summary += "\"" + line.message + "\"";
        summary += ",,,,,,,,,,,";
      }
      summary += "\n";
    }
    expected["out"] = "folder";
    expected["out/summary.csv"] = "file:" + summary;
  }
  const Tree after = snapshot(dir.path());
  // The fingerprints of --resume come with every summary.
  if (!row.lines.empty()) {
    ASSERT_TRUE(after.count("out/.vocalyse-state")) << "no state file";
    EXPECT_TRUE(after.at("out/.vocalyse-state").starts_with("file:vocalyse batch state 1\n"));
    expected["out/.vocalyse-state"] = after.at("out/.vocalyse-state");
  }
  for (const auto& [name, what] : after) {
    if (!expected.count(name)) {
      ADD_FAILURE() << name << " was added or left";
    } else if (expected[name] != what) {
      ADD_FAILURE() << name << " differs:\n" << what.substr(0, 400) << "\ninstead of:\n"
                    << expected[name].substr(0, 400);
    }
  }
  for (const auto& [name, what] : expected) {
    EXPECT_TRUE(after.count(name)) << name << " is missing";
  }
}

// The pitches differ, so the outputs of one recording cannot pass for those of the other.
void two_recordings(const TempDir& dir) {
  write_recording(dir, "corpus/s1.wav", 150.0);
  write_recording(dir, "corpus/s2.wav", 220.0);
}

const std::string victim = "file:precious\n";

// A TextGrid of one labelled interval "a" over the first seconds.
std::string textgrid_for_recording(double seconds) {
  const std::string end = std::to_string(seconds);
  return "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n" + end +
         "\n<exists>\n1\n\"IntervalTier\"\n\"words\"\n0\n" + end + "\n1\n0\n" + end + "\n\"a\"\n";
}

// A folder's condition file that is no regular file is refused, and the
// batch writes nothing (before: passed over, and the outer conditions
// used, /dev/zero and a FIFO included).
FolderCase folder_conditions_that_are_none(const char* name, std::function<void(const std::string&)> make,
                                           const std::string& what) {
  return FolderCase{name,
                    [make](const TempDir& dir) {
                      two_recordings(dir);
                      write_recording(dir, "corpus/a/s3.wav", 180.0);
                      make(dir.file("corpus/a/cond.cfg"));
                    },
                    {"corpus"}, 1, "** Error to open configuration file:corpus/a/cond.cfg **", {}, {},
                    {"Hint: corpus/a/cond.cfg is " + what +
                     "; the condition file of its folder must be a regular file (remove it, and the folder "
                     "takes the conditions of the folder above)"}};
}

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchFolder,
    ::testing::Values(
        // Links at every temporary name the batch could take first: each
        // is passed over, the victim stays as it was, the links too.
        FolderCase{"LinksAtTheTemporaryNames",
                   [](const TempDir& dir) {
                     write_recording(dir, "corpus/s1.wav", 150.0);
                     write_text(dir.file("victim.txt"), "precious\n");
                     fs::create_directories(dir.file("out"));
                   },
                   {"corpus"}, 0, "", {{"corpus/s1.wav", "ok", ""}}, {"s1.wav"}, {}, nullptr, false,
                   [](const TempDir& dir, pid_t pid) {
                     for (const char* name : {"s1.txt", "s1.csv"}) {
                       for (int number = 0; number < 8; ++number) {
                         fs::create_symlink(dir.file("victim.txt"),
                                            dir.file("out/." + std::string(name) + ".vocalyse-batch-" +
                                                     std::to_string(pid) + "-" + std::to_string(number) +
                                                     ".tmp"));
                       }
                     }
                   }},
        folder_conditions_that_are_none(
            "AFolderConditionFileThatLinksNowhere", [](const std::string& name) { fs::create_symlink("missing.cfg", name); },
            "a link that leads to no file"),
        folder_conditions_that_are_none(
            "AFolderConditionFileThatIsAFifo",
            [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); }, "a FIFO"),
        folder_conditions_that_are_none(
            "AFolderConditionFileThatIsAFolder", [](const std::string& name) { fs::create_directories(name); },
            "a folder"),
        folder_conditions_that_are_none(
            "AFolderConditionFileThatIsTheZeroDevice",
            [](const std::string& name) { fs::create_symlink("/dev/zero", name); },
            "no regular file (a device or a socket)"),
        // The pages of a recording whose name leaves no room for theirs:
        // the recording fails (before: its line said ok, without pages).
        FolderCase{"PagesThatCannotBeSavedFailTheRecording",
                   [](const TempDir& dir) {
                     write_recording(dir, "corpus/" + std::string(245, 's') + ".wav", 150.0);
                     write_recording(dir, "corpus/s1.wav", 150.0);
                   },
                   {"--formats", "txt,pages", "corpus"}, 1, "",
                   {{"corpus/s1.wav", "ok", ""}, {"corpus/" + std::string(245, 's') + ".wav", "failed",
                     "** Error to write out/" + std::string(245, 's') + "-page-001.png **"}},
                   {"s1.wav"}},
        // The batch's own files are put in place whole: a link at their
        // names is replaced and what it led to stays (before: written
        // through); a FIFO there is refused (before: the batch blocked for
        // ever).
        FolderCase{"LinksAtTheCorpusFiles",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     write_text(dir.file("corpus/s1.TextGrid"), textgrid_for_recording(0.7));
                     write_text(dir.file("victim.txt"), "precious\n");
                     fs::create_directories(dir.file("out"));
                     fs::create_symlink("../victim.txt", dir.file("out/summary.csv"));
                     fs::create_symlink("../victim.txt", dir.file("out/intervals.csv"));
                   },
                   {"--formats", "txt,intervals", "corpus"}, 0, "",
                   {{"corpus/s1.wav", "ok", ""}, {"corpus/s2.wav", "ok", "no TextGrid corpus/s2.TextGrid: no intervals"}},
                   {"s1.wav", "s2.wav"}, {},
                   [](Tree& tree) { tree.erase("out/intervals.csv"); }},
        FolderCase{"AFifoAtTheSummary",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     fs::create_directories(dir.file("out"));
                     ASSERT_EQ(::mkfifo(dir.file("out/summary.csv").c_str(), 0644), 0);
                   },
                   {"corpus"}, 1, "** Error to open out/summary.csv **", {}, {},
                   {"Hint: out/summary.csv is a FIFO, not a regular file: a batch puts its own files in place "
                    "whole and never writes into one; remove it or name another folder"}},
        // A link planted at a folder inside OUTDIR is never entered (before:
        // the folder's outputs went where it led, replacing files there).
        FolderCase{"ALinkAtAFolderInsideOutdir",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     write_recording(dir, "corpus/a/s3.wav", 180.0);
                     fs::create_directories(dir.file("elsewhere"));
                     write_text(dir.file("elsewhere/s3.txt"), "precious\n");
                     fs::create_directories(dir.file("out"));
                     fs::create_symlink("../elsewhere", dir.file("out/a"));
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/a/s3.wav", "failed", "** Error to open out/a/s3.txt **"},
                    {"corpus/s1.wav", "ok", ""},
                    {"corpus/s2.wav", "ok", ""}},
                   {"s1.wav", "s2.wav"},
                   {"Hint: out/a is a link: a batch makes and enters the folders inside OUTDIR without following "
                    "a link (OUTDIR itself may be one); remove it or name another folder",
                    "vocalyse: corpus/a/s3.wav: ** Error to open out/a/s3.txt **"}},
        // Inputs that changed where their times do not show it: s2 replaced
        // by another take with an older time (mv), s3's TextGrid relabelled
        // and given its old time. Each is analysed again (before: kept with
        // the old figures); s1 is kept, and the table of the corpus keeps its
        // rows (before: its heading only).
        FolderCase{"ResumedWhenTheInputsChangedUnseenByTheirTimes",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     write_recording(dir, "corpus/s3.wav", 180.0);
                     for (const char* name : {"s1", "s3"}) {
                       write_text(dir.file("corpus/" + std::string(name) + ".TextGrid"), textgrid_for_recording(0.7));
                     }
                     for (const char* name : {"cond.cfg", "corpus/s1.wav", "corpus/s2.wav", "corpus/s3.wav",
                                              "corpus/s1.TextGrid", "corpus/s3.TextGrid"}) {
                       set_modified(dir.file(name), -100);
                     }
                     ASSERT_EQ(run_tool({"--batch", "out", "--conditions", "cond.cfg", "--formats", "txt,intervals",
                                         "corpus"},
                                        dir.path().string()).status, 0);
                     write_recording(dir, "corpus/other.wav", 260.0);
                     set_modified(dir.file("corpus/other.wav"), -200);
                     fs::rename(dir.file("corpus/other.wav"), dir.file("corpus/s2.wav"));
                     std::string grid = read_file(dir.file("corpus/s3.TextGrid"));
                     grid.replace(grid.find("\"a\""), 3, "\"b\"");
                     write_text(dir.file("corpus/s3.TextGrid"), grid);
                     set_modified(dir.file("corpus/s3.TextGrid"), -100);
                   },
                   {"--resume", "--formats", "txt,intervals", "corpus"}, 0, "",
                   {{"corpus/s1.wav", "kept", ""},
                    {"corpus/s2.wav", "ok", "no TextGrid corpus/s2.TextGrid: no intervals"},
                    {"corpus/s3.wav", "ok", ""}},
                   {"s1.wav", "s2.wav", "s3.wav"}},
        FolderCase{"TheLongestName",
                   [](const TempDir& dir) { write_recording(dir, "corpus/" + std::string(245, 's') + ".wav", 150.0); },
                   {"--formats", "txt,csv,pitchtier,png", "corpus"}, 0, "",
                   {{"corpus/" + std::string(245, 's') + ".wav", "ok", ""}}, {std::string(245, 's') + ".wav"}},
        FolderCase{"APageAndAFigureOfTwoRecordings",
                   [](const TempDir& dir) {
                     write_recording(dir, "corpus/x.wav", 150.0);
                     write_recording(dir, "corpus/x-page-002.wav", 220.0);
                   },
                   {"--formats", "pages,png", "corpus"}, 1,
                   "** Recordings corpus/x-page-002.wav and corpus/x.wav would both write out/x-page-002.png **"},
        FolderCase{"AnOutputASingleRunIsWriting",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     fs::create_directories(dir.file("out"));
                     write_text(dir.file("out/s1.txt"), "being written\n");
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/s1.wav", "failed", "** Error to open out/s1.txt **"}, {"corpus/s2.wav", "ok", ""}},
                   {"s2.wav"},
                   {"Hint: another run is writing out/s1.txt (the file is locked): let it end or name another "
                    "output file",
                    "vocalyse: corpus/s1.wav: ** Error to open out/s1.txt **"},
                   nullptr, false, nullptr, "out/s1.txt"},
        FolderCase{"AnOutputThatHoldsARecording",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     fs::create_directories(dir.file("out"));
                     fs::copy_file(dir.file("corpus/s1.wav"), dir.file("out/s1.txt"));
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/s1.wav", "failed", "** Error to open out/s1.txt **"}, {"corpus/s2.wav", "ok", ""}},
                   {"s2.wav"},
                   {"Hint: out/s1.txt holds a recording (it starts as a WAV file) and is never written over: "
                    "name another output file",
                    "vocalyse: corpus/s1.wav: ** Error to open out/s1.txt **"}},
        // The result would go in place first: it comes back as it was.
        FolderCase{"AFolderWhereAnOutputGoes",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     fs::create_directories(dir.file("out/s1.csv"));
                     write_text(dir.file("out/s1.txt"), "earlier\n");
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/s1.wav", "failed", "** Error to write out/s1.csv **"}, {"corpus/s2.wav", "ok", ""}},
                   {"s2.wav"},
                   {"Hint: out/s1.csv cannot be put in place: Is a directory; the recording's other files stay "
                    "as they were",
                    "vocalyse: corpus/s1.wav: ** Error to write out/s1.csv **"}},
        // Each final name is looked at once: a FIFO is refused, links (to
        // a file, to nothing) are replaced and what they lead to stays, a
        // file where a folder must go is said.
        FolderCase{"WhatStandsWhereTheOutputsGo",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     write_recording(dir, "corpus/a/s3.wav", 180.0);
                     write_text(dir.file("victim.txt"), "precious\n");
                     fs::create_directories(dir.file("out"));
                     ASSERT_EQ(::mkfifo(dir.file("out/s1.txt").c_str(), 0644), 0);
                     fs::create_symlink("../victim.txt", dir.file("out/s2.txt"));
                     fs::create_symlink("missing", dir.file("out/s2.csv"));
                     write_text(dir.file("out/a"), "not a folder\n");
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/a/s3.wav", "failed", "** Error to open out/a/s3.txt **"},
                    {"corpus/s1.wav", "failed", "** Error to open out/s1.txt **"},
                    {"corpus/s2.wav", "ok", ""}},
                   {"s2.wav"},
                   {"Hint: the folder out/a cannot be made: Not a directory",
                    "vocalyse: corpus/a/s3.wav: ** Error to open out/a/s3.txt **",
                    "Hint: out/s1.txt is a FIFO, not a regular file: a batch puts its outputs in place whole "
                    "and never replaces one; remove it or name another folder",
                    "vocalyse: corpus/s1.wav: ** Error to open out/s1.txt **"}},
        // A dead batch's files go; a running batch's and a single run's stay.
        FolderCase{"WhatADeadBatchLeft",
                   [](const TempDir& dir) {
                     write_recording(dir, "corpus/s1.wav", 150.0);
                     fs::create_directories(dir.file("out/a/.vocalyse-batch-999999-Ab12Cd"));
                     write_text(dir.file("out/.vocalyse-batch-999999.lock"), "");
                     write_text(dir.file("out/.s1.txt.vocalyse-batch-999999-0.tmp"), "half");
                     // The figure's own temporary file of its staged name.
                     write_text(dir.file("out/..s1.png.vocalyse-batch-999999-1.tmp.999999-4.tmp"), "half");
                     write_text(dir.file("out/a/.vocalyse-batch-999999-Ab12Cd/y-page-001.png"), "page");
                     write_text(dir.file("out/a/.vocalyse-batch-999999-Ab12Cd/y-page-002.png"), "page");
                     write_text(dir.file("out/.vocalyse-batch-888888.lock"), "");
                     write_text(dir.file("out/.s2.txt.vocalyse-batch-888888-0.tmp"), "running");
                     write_text(dir.file("out/.s1.png.4242-0.tmp"), "a single run's");
                   },
                   {"corpus"}, 0, "", {{"corpus/s1.wav", "ok", ""}}, {"s1.wav"},
                   {"vocalyse: removed 4 temporary files that a batch no longer running left in out"},
                   [](Tree& tree) {
                     tree.erase("out/.vocalyse-batch-999999.lock");
                     tree.erase("out/.s1.txt.vocalyse-batch-999999-0.tmp");
                     tree.erase("out/..s1.png.vocalyse-batch-999999-1.tmp.999999-4.tmp");
                     tree.erase("out/a/.vocalyse-batch-999999-Ab12Cd");
                     tree.erase("out/a/.vocalyse-batch-999999-Ab12Cd/y-page-001.png");
                     tree.erase("out/a/.vocalyse-batch-999999-Ab12Cd/y-page-002.png");
                   },
                   false, nullptr, "out/.vocalyse-batch-888888.lock"},
        FolderCase{"AFolderThatCannotBeListedAndALinkThatLoops",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     write_recording(dir, "corpus/b/hidden.wav", 150.0);
                     fs::permissions(dir.file("corpus/b"), fs::perms::none);
                     fs::create_symlink("c", dir.file("corpus/c"));
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/b", "failed", "** Not read: the folder cannot be listed (Permission denied) **"},
                    {"corpus/c", "failed",
                     "** Not read: the entry cannot be looked at (Too many levels of symbolic links) **"},
                    {"corpus/s1.wav", "ok", ""},
                    {"corpus/s2.wav", "ok", ""}},
                   {"s1.wav", "s2.wav"},
                   {"vocalyse: corpus/b: ** Not read: the folder cannot be listed (Permission denied) **",
                    "vocalyse: corpus/c: ** Not read: the entry cannot be looked at (Too many levels of symbolic "
                    "links) **"},
                   nullptr, true},
        FolderCase{"EntriesNamedLikeRecordingsThatAreNoFiles",
                   [](const TempDir& dir) {
                     write_recording(dir, "corpus/s1.wav", 150.0);
                     ASSERT_EQ(::mkfifo(dir.file("corpus/fifo.wav").c_str(), 0644), 0);
                     fs::create_symlink("missing.wav", dir.file("corpus/gone.wav"));
                     fs::create_symlink("/dev/null", dir.file("corpus/null.wav"));
                     fs::create_symlink("missing", dir.file("corpus/gone"));  // no recording's name
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/fifo.wav", "failed", "** Not read: a FIFO, not a regular file **"},
                    {"corpus/gone.wav", "failed", "** Not read: a link to nothing **"},
                    {"corpus/null.wav", "failed", "** Not read: a character device, not a regular file **"},
                    {"corpus/s1.wav", "ok", ""}},
                   {"s1.wav"}},
        FolderCase{"AMistypedFolder",
                   [](const TempDir& dir) {
                     write_recording(dir, "corpus/s1.wav", 150.0);
                     fs::create_directories(dir.file("out"));
                     write_text(dir.file("out/summary.csv"), "an earlier summary\n");
                   },
                   {"corpuss"}, 1, "** No recordings found **", {}, {},
                   {"Hint: corpuss is neither a recording nor a folder: it is not there"}},
        FolderCase{"AFolderOfFilesThatConvertReads",
                   [](const TempDir& dir) {
                     fs::create_directories(dir.file("corpus"));
                     write_text(dir.file("corpus/a.flac"), "fLaC");
                     write_text(dir.file("corpus/b.FLAC"), "fLaC");
                     write_text(dir.file("corpus/c.ogg"), "OggS");
                     write_text(dir.file("corpus/notes.txt"), "notes\n");
                   },
                   {"corpus"}, 1, "** No recordings found **", {}, {},
                   {"Hint: 3 files are of a kind (.flac, .ogg) that --convert reads: add --convert to the batch"}},
        FolderCase{"AListChunkBeforeTheData",
                   [](const TempDir& dir) {
                     WavLayout listed;
                     listed.list_chunk_before_data = true;
                     write_recording(dir, "corpus/ffmpeg.wav", 150.0, listed);
                     write_recording(dir, "corpus/s1.wav", 150.0);
                   },
                   {"corpus"}, 1, "",
                   {{"corpus/ffmpeg.wav", "failed",
                     "** Not the canonical 44-byte WAV layout: a \"\"LIST\"\" chunk at byte 36 where the data "
                     "chunk should be; without --convert a batch reads only that layout, --convert reads this "
                     "file **"},
                    {"corpus/s1.wav", "ok", ""}},
                   {"s1.wav"},
                   {"vocalyse: corpus/ffmpeg.wav: ** Not the canonical 44-byte WAV layout: a \"LIST\" chunk at "
                    "byte 36 where the data chunk should be; without --convert a batch reads only that layout, "
                    "--convert reads this file **",
                    "vocalyse: 1 recording failed for a WAV layout other than the canonical 44-byte one; "
                    "--convert reads it"}},
        FolderCase{"AListChunkBeforeTheDataWithConvert",
                   [](const TempDir& dir) {
                     WavLayout listed;
                     listed.list_chunk_before_data = true;
                     write_recording(dir, "corpus/ffmpeg.wav", 150.0, listed);
                   },
                   {"--convert", "corpus"}, 0, "", {{"corpus/ffmpeg.wav", "ok", ""}}, {"ffmpeg.wav"}},
        // s1 is kept; s2 changed since, s3 failed before, s4 lost an
        // output: those are analysed again.
        FolderCase{"Resumed",
                   [](const TempDir& dir) {
                     two_recordings(dir);
                     write_recording(dir, "corpus/s4.wav", 180.0);
                     write_bytes(dir.file("corpus/s3.wav"), {'R', 'I', 'F', 'F'});
                     // The inputs' times before the batch: a recording's time is part
                     // of its fingerprint.
                     for (const char* name : {"cond.cfg", "corpus/s1.wav", "corpus/s2.wav", "corpus/s3.wav",
                                              "corpus/s4.wav"}) {
                       set_modified(dir.file(name), -100);
                     }
                     ASSERT_EQ(run_tool({"--batch", "out", "--conditions", "cond.cfg", "corpus"},
                                        dir.path().string()).status, 1);
                     write_recording(dir, "corpus/s2.wav", 250.0);
                     set_modified(dir.file("corpus/s2.wav"), 100);
                     write_recording(dir, "corpus/s3.wav", 120.0);
                     set_modified(dir.file("corpus/s3.wav"), -100);
                     fs::remove(dir.file("out/s4.csv"));
                   },
                   {"--resume", "corpus"}, 0, "",
                   {{"corpus/s1.wav", "kept", ""},
                    {"corpus/s2.wav", "ok", ""},
                    {"corpus/s3.wav", "ok", ""},
                    {"corpus/s4.wav", "ok", ""}},
                   {"s1.wav", "s2.wav", "s3.wav", "s4.wav"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
