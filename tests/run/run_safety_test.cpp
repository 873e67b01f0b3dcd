// What a run leaves of the user's files, at the executable level: every run
// that fails or is stopped leaves its inputs and every earlier output as they
// were (or whole lines once it has written them), refuses outputs that would
// destroy something, and ends with its message and status. Each case starts
// from a folder of files, runs the tool once, and checks every file of the
// folder afterwards: the ones the case names as it says, all others byte for
// byte as they were, and no file more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/fault.h"
#include "display/png_io.h"
#include "run/read/recording.h"
#include "run/run_driver.h"
#include "run/read/wav_reader.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the files

constexpr const char* earlier_text = "earlier results\r\n";

// Pulse train at 22050 Hz and 150 Hz, wrapped as a WAV with the default layout. The tests rely on
// two things: the same seconds give the same samples, since plain_rows() and the scenes build
// rec.wav separately, and the samples start at byte 44, where RunReadFault cuts the header off.
std::vector<uint8_t> recording_bytes(double seconds) {
  return wav_bytes(pulse_train(22050, 150.0, seconds));
}

// A TextGrid of one tier, one labelled interval over the recording.
std::string textgrid_for(double seconds) {
  // std::to_string prints six decimals, so 0.2 becomes "0.200000". The same text ends the file,
  // the tier and the interval, so the three times cannot differ by rounding.
  const std::string end = std::to_string(seconds);
  // The short text form, values without their names: the time range of the file, the tier count 1,
  // the tier's class, name and range, the interval count 1, then the interval from 0 to the end
  // with the label "a".
  return "File type = \"ooTextFile\"\nObject class = \"TextGrid\"\n0\n" + end +
         "\n<exists>\n1\n\"IntervalTier\"\n\"words\"\n0\n" + end + "\n1\n0\n" + end + "\n\"a\"\n";
}
// Fits the scene's rec.wav of 0.2 s. A case with a longer recording needs its own textgrid_for(),
// as the 300 s case does.
const std::string textgrid_text = textgrid_for(0.2);

// The folder of one case. The tool's temporary files go to its tmp folder,
// which must be empty again after the run.
struct Scene {
  // Declared first and so destroyed last: the threads and descriptors below work on files in this
  // folder and are finished with before it goes.
  TempDir dir;
  std::vector<int> held;             // descriptors held open (locks) during the run
  std::vector<std::thread> helpers;  // readers and writers of FIFOs
  // Atomic because the helper threads poll it while the test thread sets it.
  std::atomic<bool> tool_ended{false};

  // Every case starts with these two inputs; a setup step that writes the same name replaces them,
  // as recording("rec.wav", 5.0) does. A temporary file left in tmp shows up in the snapshot after
  // the run as a new file and fails the case.
  Scene() {
    fs::create_directory(dir.path() / "tmp");
    write_bytes(file("rec.wav"), recording_bytes(0.2));
    write_text(file("good.cfg"), condition_text(80, 400, 10, 30));
  }
  // The flag must be set before the joins. A fifo_writer whose FIFO the tool never opened polls
  // until it sees the flag, so joining first would hang the test, also when a setup step has
  // failed and no tool was run.
  ~Scene() {
    tool_ended = true;
    for (auto& helper : helpers) helper.join();
    // Closing the descriptor also gives up the lock that locked() took on it.
    for (int descriptor : held) ::close(descriptor);
  }
  std::string file(const std::string& name) const { return dir.file(name); }
};

using Setup = std::function<void(Scene&)>;

// Runs the steps in the order given, and the order matters: locked() and fifo_writer() need the
// file that an earlier step makes, and a file in a folder needs folder() first. A failed ASSERT
// leaves just its own step, so the later ones still run; the test body checks for the failure
// afterwards.
Setup all(std::vector<Setup> steps) {
  return [=](Scene& scene) {
    for (const Setup& step : steps) step(scene);
  };
}

// Like the other steps, this returns a closure holding copies of its arguments, because it runs
// long after the table entry that made it is gone. It writes nothing until the case runs.
Setup text(std::string name, std::string content) {
  return [=](Scene& scene) { write_text(scene.file(name), content); };
}

// For content that is no text, such as the first bytes of a FLAC or MP3 file with zeros among
// them.
Setup bytes(std::string name, std::vector<uint8_t> content) {
  return [=](Scene& scene) { write_bytes(scene.file(name), content); };
}

// The old text is one line ending in CR LF. It is no whole result file (one line, where the check
// asks for at least fifteen) and no CSV (no commas), so an untouched file cannot pass for one that
// the run has rewritten.
Setup earlier(std::vector<std::string> names) {
  return [=](Scene& scene) {
    for (const std::string& name : names) write_text(scene.file(name), earlier_text);
  };
}

// The recording is made when the case runs, not when the table is built: the
// table is built in every process of the suite, before its first test.
Setup recording(std::string name, double seconds) {
  // Called with "rec.wav" it replaces the scene's 0.2 s recording; such a case must then expect
  // result_rows, since plain_rows stands for the 0.2 s one.
  return [=](Scene& scene) { write_bytes(scene.file(name), recording_bytes(seconds)); };
}

// The samples are the same 0.1 s in each such case; just the layout differs, so a refusal comes
// from the header and not from the sound.
Setup recording_as(std::string name, WavLayout layout) {
  return [=](Scene& scene) { write_wav(scene.file(name), pulse_train(22050, 150.0, 0.1), layout); };
}

// Makes missing parents too and accepts a folder that already exists. Folders have no entry in a
// snapshot, only the files in them do.
Setup folder(std::string name) {
  return [=](Scene& scene) { fs::create_directories(scene.file(name)); };
}

// The target is stored as written and resolved from the folder of the link: "../rec.wav" in p/
// means the rec.wav of the scene.
Setup link(std::string name, std::string target) {
  return [=](Scene& scene) { fs::create_symlink(target, scene.file(name)); };
}

// ASSERT needs a function returning void, which these closures are. On failure it ends this step,
// and the test body stops before the tool is run.
Setup fifo(std::string name) {
  return [=](Scene& scene) { ASSERT_EQ(::mkfifo(scene.file(name).c_str(), 0600), 0); };
}

// Another run writing the file: it exists and another process holds its lock.
Setup locked(std::string name) {
  // A flock lock belongs to the open file description, so the lock held here also conflicts with
  // one that the tool asks for through its own open of the file.
  return [=](Scene& scene) {
    // Without O_CREAT: the file has to exist, so an earlier() step comes first.
    int descriptor = ::open(scene.file(name).c_str(), O_RDWR);
    ASSERT_GE(descriptor, 0) << name;
    // LOCK_NB makes a lock that is already taken fail the step at once instead of blocking the
    // test.
    ASSERT_EQ(::flock(descriptor, LOCK_EX | LOCK_NB), 0);
    scene.held.push_back(descriptor);
  };
}

// A reader of the FIFO that opens it and then never reads: the pipe fills.
Setup stalled_reader(std::string name) {
  // A FIFO opened for reading with O_NONBLOCK succeeds without a writer. The tool's open for
  // writing then finds a reader and returns, and its writes go through until the pipe is full and
  // the next one blocks. Keeping the descriptor in held also prevents a broken pipe, which would
  // end the run in another way.
  return [=](Scene& scene) {
    int descriptor = ::open(scene.file(name).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(descriptor, 0);
    scene.held.push_back(descriptor);
  };
}

// A writer of the FIFO: once the tool opens it, a recording of these
// seconds, then its end.
Setup fifo_writer(std::string name, double seconds) {
  return [=](Scene& scene) {
    // The recording is made here, before the thread starts, so the thread has it ready when the
    // tool opens the FIFO. The reference to the scene stays valid because the destructor of Scene
    // joins the thread.
    scene.helpers.emplace_back([&scene, path = scene.file(name), content = recording_bytes(seconds)] {
      int descriptor = -1;
      while (descriptor < 0 && !scene.tool_ended) {
        // Opening a FIFO for writing with O_NONBLOCK fails as long as nobody has it open for
        // reading. Trying again each millisecond, rather than blocking in open, lets the thread
        // notice that the tool has ended. The flag is taken off after the open, so that a full
        // pipe makes write wait instead of fail.
        descriptor = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (descriptor < 0) std::this_thread::sleep_for(1ms);
      }
      // The tool ended without ever opening the FIFO, so there is nobody to write to.
      if (descriptor < 0) return;
      ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
      size_t done = 0;
      while (done < content.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from where the last one
        // stopped. An error ends it, and the close that follows gives the reader its end of file.
        ssize_t n = ::write(descriptor, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(descriptor);
    });
  };
}

// ---------------------------------------------------------------- what is left

constexpr const char* result_heading = "Frame  Ampl Pitch  C_MAX      k1";
// Eight names and so seven commas; check_left() counts seven on every line, this one included.
constexpr const char* csv_heading = "frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1";

// A separator at the very end adds no empty piece: "a\nb\n" and "a\nb" both give two lines.
// Callers that care whether the last line is whole must therefore look at the end of the text
// themselves. Empty lines in the middle are kept, and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t next = text.find(end, at);
    if (next == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, next - at));
    at = next + end.size();
  }
  return lines;
}

// The rows of a whole result file (its fourteen header lines, the heading,
// then rows numbered from 1, every line ending in CR LF), or why it is not one.
std::optional<std::vector<std::string>> result_rows(const std::string& text, std::string& why) {
  // The size is tested first because size() - 2 would wrap around for a shorter text. The line end
  // is tested on the text since split_lines() hides a missing one.
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") {
    why = "does not end in CR LF";
    return std::nullopt;
  }
  std::vector<std::string> lines = split_lines(text, "\r\n");
  if (lines.size() < 15 || lines[0] != "Vocalyse analysis result " || lines[14] != result_heading) {
    why = "has no whole header";
    return std::nullopt;
  }
  // Frame, amplitude, pitch, two numbers with three decimals, and the blank that ends a row, as in
  // "   1    300    0   0.000   0.000 ". Static, so that the expression is compiled once for all
  // calls. A row cut short or with other text mixed in does not match.
  static const std::regex row(R"( *(\d+) +\d+ +\d+ +-?\d+\.\d{3} +-?\d+\.\d{3} )");
  std::vector<std::string> rows(lines.begin() + 15, lines.end());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::smatch match;
    // Row i must carry the number i + 1, so a lost, repeated or misplaced row fails even if its
    // form is right. The number is converted only after the match has shown that it is there.
    if (!std::regex_match(rows[i], match, row) || std::stoul(match[1]) != i + 1) {
      why = "has a line that is no row: \"" + rows[i] + "\"";
      return std::nullopt;
    }
  }
  return rows;
}

// The rows of the plain run of the scene's first recording, rec.wav 0.2 s.
const std::vector<std::string>& plain_rows() {
  // The tool is run at the first call and the rows are kept for the rest of the process. It runs
  // in a folder of its own, so the scene of the calling case gains no file from it.
  static const std::vector<std::string> rows = [] {
    TempDir dir;
    write_bytes(dir.file("rec.wav"), recording_bytes(0.2));
    write_text(dir.file("good.cfg"), condition_text(80, 400, 10, 30));
    ToolResult run = run_tool({"--offscreen", "rec.wav", "good.cfg", "out.txt"}, dir.path().string());
    std::string why;
    auto parsed = result_rows(read_file(dir.file("out.txt")), why);
    // A failed run or an unreadable result gives an empty list. check_left() asserts that the list
    // is not empty, so a broken plain run cannot make a case pass by comparing nothing with
    // nothing.
    return run.status == 0 && parsed ? *parsed : std::vector<std::string>{};
  }();
  return rows;
}

// The kinds differ in how exactly the content is known. Before a run has touched a file, or after
// it has finished, the bytes or rows are fixed. A run stopped by a signal may have got to any row,
// so result_rows, csv_rows and whole_lines test the form and leave the number of rows open.
enum class Left {
  as_before,    // byte for byte what the case started with
  nothing,      // no such file: never made, or made and removed again
  result_rows,  // a whole result file: the header, then whole rows
  plain_rows,   // a whole result file with the rows of the plain run of rec.wav
  csv_rows,     // the CSV heading, then whole lines of eight fields
  whole_lines,  // something, ending in a line end
  png_page,     // a page image of the screen's size
};

// The file is named by its path from the scene's folder, in the spelling snapshot() uses:
// "p/rec-page-001.png", without a leading "./".
struct Expect {
  std::string file;
  Left left;
  // Looked for after the check of the kind, and skipped for Left::nothing, where there is no
  // content to search. Empty means no such test.
  std::string mentions = {};  // a text the file holds
};

// Every file under the folder, by its path from there: the bytes of a
// regular file, the target of a link, "fifo" for a FIFO.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    // Links are tested first because is_regular_file() follows them: a link to rec.wav would
    // otherwise be listed as a copy of the recording, and replacing the link by a real file of the
    // same bytes would go unnoticed.
    if (entry.is_symlink()) {
      files[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_fifo()) {
      // A FIFO is noted and not opened, since reading it would wait for a writer.
      files[name] = "fifo";
    } else if (entry.is_regular_file()) {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

// Compares one named file in the two snapshots. It returns void because the ASSERT macros leave
// the function with a plain return; a failed one skips the rest for this file, and the caller goes
// on to the next.
void check_left(const fs::path& root, const Expect& expect,
                const std::map<std::string, std::string>& before,
                const std::map<std::string, std::string>& after) {
  // Adds the file's name to each failure below, whose messages do not name it.
  SCOPED_TRACE(expect.file);
  auto was = before.find(expect.file);
  auto is = after.find(expect.file);
  // Handled before the switch because the other kinds need the file to exist. A file the case
  // never had passes as well, so a case may name outputs that the run does not get to make.
  if (expect.left == Left::nothing) {
    EXPECT_EQ(is, after.end()) << "the file is there";
    return;
  }
  ASSERT_NE(is, after.end()) << "the file is not there";
  const std::string& content = is->second;
  std::string why;
  switch (expect.left) {
    case Left::as_before:
      // A case that says as_before for a file it did not create is a mistake in the table, and is
      // reported here instead of reading past the end of the map.
      ASSERT_NE(was, before.end());
      EXPECT_EQ(content, was->second) << "the file changed";
      break;
    case Left::result_rows:
      EXPECT_TRUE(result_rows(content, why)) << why;
      break;
    case Left::plain_rows: {
      auto rows = result_rows(content, why);
      ASSERT_TRUE(rows) << why;
      // Empty means that the plain run itself failed; see plain_rows().
      ASSERT_FALSE(plain_rows().empty());
      EXPECT_EQ(*rows, plain_rows());
      break;
    }
    case Left::csv_rows: {
      ASSERT_FALSE(content.empty());
      // Tested on the text, since split_lines() would return a last line without its end like any
      // other.
      EXPECT_EQ(content.back(), '\n');
      std::vector<std::string> lines = split_lines(content, "\n");
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], csv_heading);
      // Seven commas make eight fields. A line cut in the middle has fewer, and two lines run
      // together have more.
      for (const std::string& line : lines) EXPECT_EQ(std::count(line.begin(), line.end(), ','), 7) << line;
      break;
    }
    case Left::whole_lines:
      ASSERT_FALSE(content.empty());
      EXPECT_EQ(content.back(), '\n');
      break;
    case Left::png_page: {
      std::string error;
      // Decoded from the file on disk, so the scene's folder must still stand. Loading it shows
      // that the image is whole, and the size that it is a screen page, 640 by 480.
      std::optional<Framebuffer> page = load_png((root / expect.file).string(), &error);
      ASSERT_TRUE(page) << error;
      EXPECT_EQ(page->width(), 640);
      EXPECT_EQ(page->height(), 480);
      break;
    }
    case Left::nothing:
      break;
  }
  if (!expect.mentions.empty()) {
    EXPECT_NE(content.find(expect.mentions), std::string::npos) << "no \"" << expect.mentions << "\"";
  }
}

// ---------------------------------------------------------------- the table

struct SafetyCase {
  // Also becomes the name of the test, so it must be unique within its table and made of letters
  // and digits.
  const char* name;
  // Empty when the case needs nothing beyond the two files; the test body tests for that, since
  // calling an empty std::function throws.
  Setup setup;                            // after rec.wav (0.2 s) and good.cfg are written
  std::vector<std::string> arguments;     // after --offscreen
  // A function and not a ToolSetup, so that the recordings piped into the tool are made when the
  // case runs and not kept in the table.
  std::function<ToolSetup()> tool;        // stdin, stdout, limits, a signal; none: plain
  std::string out;                        // standard output; %EXE%: the program's path
  // The exit status. Cases stopped by a signal expect 128 plus its number: 129 for SIGHUP (1), 130
  // for SIGINT (2), 141 for SIGPIPE (13), 143 for SIGTERM (15).
  int status;
  // A file not listed here must exist afterwards with the same bytes, and a new one must be
  // listed, so a forgotten entry fails the case instead of hiding a change.
  std::vector<Expect> outputs;            // every other file must be as it was
  std::vector<std::string> err_mentions = {};  // what standard error must say
  // For cases where the CSV goes to standard output, so that its rows follow the fixed start.
  bool out_is_prefix = false;             // out is only how standard output starts
};

// Found by GoogleTest through the namespace of the type. Without it a failure would print the
// bytes of the struct instead of the name of the case.
void PrintTo(const SafetyCase& c, std::ostream* out) { *out << c.name; }

class SafeRun : public ::testing::TestWithParam<SafetyCase> {};

// The body follows one path for each case: build the scene, take a snapshot, run the tool once,
// check output and status, take a second snapshot and compare. The checks after the run do not
// stop at the first failure, so one run reports everything that went wrong.
TEST_P(SafeRun, LeavesEveryFileAsItShould) {
  const SafetyCase& c = GetParam();
  Scene scene;
  if (c.setup) c.setup(scene);
  // A failed ASSERT in a setup step returns from that closure and not from here. Without this line
  // the tool would run on a half-built scene.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // Taken after the setup, so links, FIFOs and earlier outputs count as files that were there
  // before.
  const auto before = snapshot(scene.dir.path());

  std::vector<std::string> arguments{"--offscreen"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  ToolSetup tool = c.tool ? c.tool() : ToolSetup{};
  bool tmpdir_given = false;
  // A case that gives its own TMPDIR keeps it; otherwise temporary files go into the scene, where
  // the second snapshot sees what is left of them.
  for (const std::string& word : tool.environment) tmpdir_given |= word.rfind("TMPDIR=", 0) == 0;
  if (!tmpdir_given) tool.environment.push_back("TMPDIR=" + scene.file("tmp"));
  ToolResult result = run_tool(arguments, scene.dir.path().string(), tool);
  // Set as soon as the tool is gone, so that a FIFO writer that never found its reader stops
  // polling during the checks.
  scene.tool_ended = true;

  std::string expected = c.out;
  // The tool's refusals name the program by its path, which depends on the build folder. Five is
  // the length of "%EXE%", and one occurrence is replaced.
  if (auto at = expected.find("%EXE%"); at != std::string::npos) {
    expected.replace(at, 5, fs::absolute(VOCALYSE_EXE).string());
  }
  if (c.out_is_prefix) {
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
  } else {
    EXPECT_EQ(result.out, expected);
  }
  EXPECT_EQ(result.status, c.status) << result.err;
  for (const std::string& mention : c.err_mentions) {
    EXPECT_NE(result.err.find(mention), std::string::npos) << "no \"" << mention << "\" in: " << result.err;
  }

  const auto after = snapshot(scene.dir.path());
  for (const Expect& expect : c.outputs) check_left(scene.dir.path(), expect, before, after);
  auto named = [&](const std::string& file) {
    return std::any_of(c.outputs.begin(), c.outputs.end(), [&](const Expect& e) { return e.file == file; });
  };
  // First direction: files from before the run that the case does not name must still exist with
  // the same content. This covers the inputs without any case having to list them.
  for (const auto& [file, content] : before) {
    if (named(file)) continue;
    auto now = after.find(file);
    if (now == after.end()) {
      ADD_FAILURE() << file << " is gone";
    } else {
      EXPECT_EQ(now->second, content) << file << " changed";
    }
  }
  for (const auto& [file, content] : after) {
    // Second direction: files from the second snapshot that are neither named nor known from the
    // first. Files that were there before are passed over, as the loop above has already compared
    // them.
    if (!named(file) && before.find(file) == before.end()) ADD_FAILURE() << file << " is new";
  }
}

// The first 3000 bytes of a 15 s recording: the whole header, which announces 661500 bytes of
// samples, and 2956 bytes of them. A tool that reads this from a pipe held open has to wait for
// more.
std::vector<uint8_t> header_only_bytes() {
  std::vector<uint8_t> content = recording_bytes(15.0);
  content.resize(3000);
  return content;
}

// The second argument says what happens to the pipe once the content is written. close gives an
// ordinary end of file; the cases use hold and repeat for input that does not end by itself, and
// signal for input that goes on after the signal.
ToolSetup piped_stdin(std::vector<uint8_t> content, StdinFeed::After after) {
  ToolSetup tool;
  tool.stdin_feed = StdinFeed{std::move(content), after};
  return tool;
}

// Adds a signal to any setup. The condition gets the process id of the tool, so it can look at its
// state and files under /proc and let the signal arrive at a chosen moment instead of after a
// fixed time.
ToolSetup signalled(ToolSetup tool, int signal_number, std::function<bool(pid_t)> when) {
  tool.signal = signal_number;
  tool.signal_when = std::move(when);
  return tool;
}

// A signal_when that answers true while the tool's file (in its folder)
// ends in the middle of a line: the moment a signal used to leave it so.
std::function<bool(pid_t)> once_ending_in_half_a_line(std::string name) {
  return [=](pid_t pid) {
    // /proc/PID/cwd leads to the folder the tool runs in, so the plain name is enough. Opening at
    // the end makes tellg() the size.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cwd/" + name, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
    // No file yet, or an empty one: no line has been begun.
    if (size <= 0) return false;
    file.seekg(size - 1);
    // Looks at the last byte alone. A file ending in "   7   10" answers true, one ending in CR LF
    // false.
    return file.get() != '\n';
  };
}

// A signal_when that answers true once the tool's file (in its folder) holds
// more than this many bytes.
std::function<bool(pid_t)> once_larger_than(std::string name, std::streamoff bytes) {
  return [=](pid_t pid) {
    // False as long as the file cannot be opened, so the condition may be asked before the tool
    // has made it.
    std::ifstream file("/proc/" + std::to_string(pid) + "/cwd/" + name, std::ios::binary | std::ios::ate);
    return file && static_cast<std::streamoff>(file.tellg()) > bytes;
  };
}

// A signal_when that answers true once a file whose name starts so stands in
// the tool's folder (a temporary file the tool writes).
std::function<bool(pid_t)> once_a_file_starts(std::string prefix) {
  return [=](pid_t pid) {
    std::error_code error;
    // With the error code a folder that cannot be listed, for instance because the process has
    // just ended, gives an empty loop and the answer false instead of an exception.
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/cwd", error)) {
      if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    }
    return false;
  };
}

std::vector<uint8_t> text_bytes(const std::string& content) { return {content.begin(), content.end()}; }

// What the tool prints when it refuses bad_cfg, shared by the cases that use that file.
const std::string illegal_2 = "** Illegal file data #2 **";
// Differs from good.cfg in one value, a minimum pitch of 79 instead of 80, so the refusal can come
// from nothing else in it.
const std::string bad_cfg = condition_text(79, 400, 10, 30);

// Faults in the inputs, each run with outputs that existed before, with new ones, or with both:
// old ones keep their bytes and new ones are gone. Unsupported formats end with status 0, broken
// or missing inputs with 1. The short file has 43 bytes, one less than a 44-byte header. In the
// wildcard case the first three names are taken as recording, condition file and result file, so
// the refusal names c.wav and d.wav is the one argument too many. The last two cases show that a
// run that succeeds does write.
INSTANTIATE_TEST_SUITE_P(
    LostData, SafeRun,
    ::testing::Values(
        SafetyCase{"BadConditionFileLeavesEarlierResultsAsTheyWere",
                   all({earlier({"good.txt", "good.csv", "good.PitchTier"}), text("bad.cfg", bad_cfg)}),
                   {"--csv", "good.csv", "--pitchtier", "good.PitchTier", "rec.wav", "bad.cfg", "good.txt"},
                   {}, illegal_2, 1,
                   {{"good.txt", Left::as_before}, {"good.csv", Left::as_before},
                    {"good.PitchTier", Left::as_before}}},
        SafetyCase{"BadConditionFileRemovesTheOutputsItMade", text("bad.cfg", bad_cfg),
                   {"--csv", "new.csv", "--pitchtier", "new.PitchTier", "rec.wav", "bad.cfg", "new.txt"},
                   {}, illegal_2, 1,
                   {{"new.txt", Left::nothing}, {"new.csv", Left::nothing}, {"new.PitchTier", Left::nothing}}},
        SafetyCase{"MissingConditionFileLeavesEarlierResults", earlier({"good.txt", "good.csv"}),
                   {"--csv", "good.csv", "rec.wav", "none.cfg", "good.txt"}, {},
                   "** Error to open configuration file:none.cfg **", 1,
                   {{"good.txt", Left::as_before}, {"good.csv", Left::as_before}}},
        SafetyCase{"TooShortRecordingLeavesEarlierResults",
                   all({earlier({"good.txt"}), bytes("short.wav", std::vector<uint8_t>(43, 'R'))}),
                   {"short.wav", "good.cfg", "good.txt"}, {}, "\n** Too short data for WAV file **\n", 1,
                   {{"good.txt", Left::as_before}}},
        SafetyCase{"StereoRefusalLeavesEarlierResults",
                   all({earlier({"good.txt", "good.PitchTier"}), recording_as("st.wav", layout_with(1, 2, 16, 4))}),
                   {"--pitchtier", "good.PitchTier", "st.wav", "good.cfg", "good.txt"}, {},
                   "** %EXE% does not support stereo data. **", 0,
                   {{"good.txt", Left::as_before}, {"good.PitchTier", Left::as_before}}},
        SafetyCase{"AdpcmRefusalRemovesTheOutputsItMade", recording_as("f3.wav", layout_with(3, 1, 16, 2)),
                   {"--csv", "new.csv", "f3.wav", "good.cfg", "new.txt"}, {},
                   "** %EXE% does not support ADPCM data. **", 0,
                   {{"new.txt", Left::nothing}, {"new.csv", Left::nothing}}},
        SafetyCase{"EightBitRefusalKeepsTheOldAndRemovesTheNew",
                   all({earlier({"good.txt"}), recording_as("b8.wav", layout_with(1, 1, 8, 1))}),
                   {"--csv", "new.csv", "b8.wav", "good.cfg", "good.txt"}, {},
                   "** %EXE% only supports 16-bit data. **", 0,
                   {{"good.txt", Left::as_before}, {"new.csv", Left::nothing}}},
        SafetyCase{"IllegalHeaderLeavesEarlierResults",
                   all({earlier({"good.txt"}), recording_as("zero.wav", layout_with(1, 1, 16, 0))}),
                   {"zero.wav", "good.cfg", "good.txt"}, {},
                   "** Illegal WAV header in zero.wav: channels x block_align is 0 **", 1,
                   {{"good.txt", Left::as_before}}},
        SafetyCase{"WildcardOfRecordingsTouchesNoneOfThem",
                   all({recording("a.wav", 0.1), recording("b.wav", 0.1), recording("c.wav", 0.1),
                        recording("d.wav", 0.1)}),
                   {"--pages", "p", "a.wav", "b.wav", "c.wav", "d.wav"}, {}, "** Error to open c.wav **", 1,
                   {{"p", Left::nothing}},
                   {"c.wav holds a recording (it starts as a WAV file)", "1 argument after",
                    "--batch OUTDIR"}},
        SafetyCase{"SuccessfulRunRewritesEarlierResults", earlier({"good.txt", "good.csv"}),
                   {"--csv", "good.csv", "rec.wav", "good.cfg", "good.txt"}, {}, "", 0,
                   {{"good.txt", Left::plain_rows}, {"good.csv", Left::csv_rows}}},
        SafetyCase{"DevicesAreWrittenWithoutBeingEmptied", {},
                   {"--csv", "/dev/stdout", "rec.wav", "good.cfg", "/dev/null"}, {},
                   std::string(csv_heading) + "\n1,", 0, {}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording is recognised by its first bytes and not by its name, so the files here bear the
// names of ordinary outputs. The AIFF text is written as two literals because a hexadecimal escape
// takes in all hex digits after it: the A of AIFF would become part of \x04. When one output is
// refused, the new result file beside it is not left behind. The last case has three arguments in
// use and two left over, which cost a hint and not the run.
INSTANTIATE_TEST_SUITE_P(
    RecordingsAsOutputs, SafeRun,
    ::testing::Values(
        SafetyCase{"ResultFileHoldingAWavIsNeverOverwritten", recording("old.wav", 0.1),
                   {"rec.wav", "good.cfg", "old.wav"}, {}, "** Error to open old.wav **", 1,
                   {{"old.wav", Left::as_before}},
                   {"old.wav holds a recording (it starts as a WAV file)", "name another output file"}},
        SafetyCase{"CsvHoldingFlacIsNeverOverwritten", bytes("song.csv", {'f', 'L', 'a', 'C', 0, 0, 0, 0x22}),
                   {"--csv", "song.csv", "rec.wav", "good.cfg", "new.txt"}, {}, "** Error to open song.csv **", 1,
                   {{"song.csv", Left::as_before}, {"new.txt", Left::nothing}}, {"a FLAC file"}},
        SafetyCase{"PitchTierHoldingAiffIsNeverOverwritten", text("take.PitchTier", "FORM\x01\x02\x03\x04" "AIFFCOMM"),
                   {"--pitchtier", "take.PitchTier", "rec.wav", "good.cfg"}, {},
                   "** Error to open take.PitchTier **", 1, {{"take.PitchTier", Left::as_before}},
                   {"an AIFF file"}},
        SafetyCase{"DrawLogHoldingAnMp3IsNeverOverwritten",
                   bytes("draw.log", {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}),
                   {"--draw-log", "draw.log", "rec.wav", "good.cfg", "new.txt"}, {},
                   "** Error to open draw.log **", 1,
                   {{"draw.log", Left::as_before}, {"new.txt", Left::nothing}}, {"an MP3 file"}},
        SafetyCase{"ArgumentsBeyondTheThirdAreIgnoredWithAHint", {},
                   {"rec.wav", "good.cfg", "out.txt", "more.txt", "x"}, {}, "", 0,
                   {{"out.txt", Left::plain_rows}}, {"2 arguments after", "--batch OUTDIR"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The TextGrid is an input like the recording and the condition file: no
// output, by any name of it, replaces it (before, each of these replaced the
// TextGrid with the output, status 0).
Setup textgrid_file() { return text("t.TextGrid", textgrid_text); }

// Builds a case in which one output is the TextGrid by some name. The list of outputs is the same
// for all of them: naming one that a case does not ask for is harmless, as it is absent either
// way. The link that a case makes is not listed, so the body of the test requires it unchanged.
SafetyCase textgrid_refusal(const char* name, Setup setup, std::vector<std::string> arguments,
                            std::string refused) {
  std::vector<std::string> full = {"--textgrid", "t.TextGrid"};
  full.insert(full.end(), arguments.begin(), arguments.end());
  // The TextGrid is written first, since the setups make links to it. all() calls each step, and
  // calling an empty Setup would throw, so a case without one gets a step that does nothing.
  return SafetyCase{name, all({textgrid_file(), setup ? setup : Setup([](Scene&) {})}), full, {},
                    "** Error to open " + refused + " **", 1,
                    {{"t.TextGrid", Left::as_before}, {"i.csv", Left::nothing}, {"fig.png", Left::nothing},
                     {"out.txt", Left::nothing}},
                    {"is the TextGrid"}};
}

// The cases vary the output option and the way the name leads to the file: the same name, a "./"
// before it, a hard link and a symbolic link. The last two can be recognised by the file they
// reach and not by comparing names. The message repeats the name as the user gave it.
INSTANTIATE_TEST_SUITE_P(
    TextGridAsOutput, SafeRun,
    ::testing::Values(
        textgrid_refusal("IntervalsOverTheTextGrid", {},
                         {"--intervals", "./t.TextGrid", "rec.wav", "good.cfg", "out.txt"}, "./t.TextGrid"),
        textgrid_refusal("CsvOverTheTextGrid", {},
                         {"--intervals", "i.csv", "--csv", "t.TextGrid", "rec.wav", "good.cfg", "out.txt"},
                         "t.TextGrid"),
        textgrid_refusal("ResultFileOverTheTextGrid", {},
                         {"--intervals", "i.csv", "rec.wav", "good.cfg", "t.TextGrid"}, "t.TextGrid"),
        textgrid_refusal("DrawLogOverTheTextGrid", {},
                         {"--plot", "fig.png", "--draw-log", "t.TextGrid", "rec.wav", "good.cfg", "out.txt"},
                         "t.TextGrid"),
        textgrid_refusal("PitchTierThroughAHardLinkToTheTextGrid",
                         [](Scene& scene) { fs::create_hard_link(scene.file("t.TextGrid"), scene.file("hard.PitchTier")); },
                         {"--intervals", "i.csv", "--pitchtier", "hard.PitchTier", "rec.wav", "good.cfg", "out.txt"},
                         "hard.PitchTier"),
        textgrid_refusal("FigureThroughASymlinkToTheTextGrid", link("link.png", "t.TextGrid"),
                         {"--plot", "link.png", "rec.wav", "good.cfg", "out.txt"}, "link.png")),
    [](const auto& info) { return std::string(info.param.name); });

// A page is saved after its frames are analysed, so a refused page ends a run that has already
// written rows. The 0.2 s recording fits on one page, which is why out.txt holds all the plain
// rows in some of these cases. The 5 s recording gives two pages. A link p/rec-page-001.png to
// "../rec.wav" makes the page the recording itself. In "rec.wav/p" the parent is a regular file,
// so that folder cannot be made.
INSTANTIATE_TEST_SUITE_P(
    Pages, SafeRun,
    ::testing::Values(
        SafetyCase{"PageThatWouldBeTheConditionFileEndsTheRun",
                   all({folder("p"), text("p/rec-page-001.png", condition_text(80, 400, 10, 30))}),
                   {"--pages", "p", "rec.wav", "p/rec-page-001.png", "out.txt"}, {},
                   "** Error to open p/rec-page-001.png **", 1,
                   {{"p/rec-page-001.png", Left::as_before}, {"out.txt", Left::plain_rows}},
                   {"p/rec-page-001.png is the condition file"}},
        SafetyCase{"PageThatIsALinkToTheRecordingEndsTheRun",
                   all({folder("p"), link("p/rec-page-001.png", "../rec.wav")}),
                   {"--pages", "p", "rec.wav", "good.cfg", "out.txt"}, {},
                   "** Error to open p/rec-page-001.png **", 1,
                   {{"p/rec-page-001.png", Left::as_before}, {"out.txt", Left::plain_rows}},
                   {"is the data file"}},
        SafetyCase{"PageThatWouldBeTheResultFileEndsTheRun", {},
                   {"--pages", ".", "rec.wav", "good.cfg", "rec-page-001.png"}, {},
                   "** Error to open ./rec-page-001.png **", 1, {{"rec-page-001.png", Left::plain_rows}},
                   {"is an output of this run"}},
        SafetyCase{"PageOverARecordingEndsTheRun", all({folder("p"), recording("p/rec-page-001.png", 0.1)}),
                   {"--pages", "p", "rec.wav", "good.cfg"}, {}, "** Error to open p/rec-page-001.png **", 1,
                   {{"p/rec-page-001.png", Left::as_before}}, {"holds a recording"}},
        // The pages' temporary files are made new under names of the run's
        // own: what stands beside a page (here a link to the recording) is
        // neither followed nor replaced, and no temporary file is left.
        SafetyCase{"LinkBesideAPageIsNotFollowed",
                   all({recording("rec.wav", 5.0), folder("p"), link("p/rec-page-001.png.part", "../rec.wav")}),
                   {"--pages", "p", "rec.wav", "good.cfg", "out.txt"}, {}, "", 0,
                   {{"p/rec-page-001.png.part", Left::as_before}, {"p/rec-page-001.png", Left::png_page},
                    {"p/rec-page-002.png", Left::png_page}, {"out.txt", Left::result_rows}}},
        // A page that cannot be saved ends the run (before: a warning, and
        // status 0 for a run without its pages).
        SafetyCase{"PagesFolderThatCannotBeMadeEndsTheRun", {},
                   {"--pages", "rec.wav/p", "rec.wav", "good.cfg", "out.txt"}, {},
                   "** Error to write rec.wav/p/rec-page-001.png **", 1,
                   {{"out.txt", Left::result_rows}}, {"the page rec.wav/p/rec-page-001.png could not be saved"}},
        SafetyCase{"PageThatIsTheTextGridEndsTheRun",
                   all({text("t.TextGrid", textgrid_text), folder("p"), link("p/rec-page-001.png", "../t.TextGrid")}),
                   {"--pages", "p", "--textgrid", "t.TextGrid", "--intervals", "i.csv", "rec.wav", "good.cfg", "out.txt"},
                   {}, "** Error to open p/rec-page-001.png **", 1,
                   {{"out.txt", Left::result_rows}, {"i.csv", Left::whole_lines, "tier,index"}},
                   {"is the TextGrid"}}),
    [](const auto& info) { return std::string(info.param.name); });

// /dev/full accepts being opened and fails each write for lack of space. That failure comes before
// good.txt is changed, so the earlier results survive. In the second case the failure comes in the
// middle of the run, when rows are already written, so the outputs stay but must end in whole
// lines.
INSTANTIATE_TEST_SUITE_P(
    DrawLog, SafeRun,
    ::testing::Values(
        SafetyCase{"DrawLogOnAFullDeviceLeavesTheOtherOutputsAsTheyWere", earlier({"good.txt"}),
                   {"--draw-log", "/dev/full", "--csv", "new.csv", "rec.wav", "good.cfg", "good.txt"}, {},
                   "** Error to write /dev/full **", 1,
                   {{"good.txt", Left::as_before}, {"new.csv", Left::nothing}}},
        SafetyCase{"DrawLogPastTheFileSizeLimitKeepsWholeLines", recording("rec.wav", 5.0),
                   {"--draw-log", "draw.log", "--csv", "out.csv", "rec.wav", "good.cfg", "out.txt"},
                   [] {
                     // The limit is in bytes. The log of a 5 s recording grows beyond 20000, and
                     // the message shows that it is the draw log that meets the limit.
                     ToolSetup tool;
                     tool.file_size_limit = 20000;
                     return tool;
                   },
                   "** Error to write draw.log **", 1,
                   {{"draw.log", Left::whole_lines, "initgraph 9\n"}, {"out.txt", Left::result_rows},
                    {"out.csv", Left::csv_rows}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The three kinds of output that are opened for the whole run. locked() stands after earlier()
// because it opens a file that exists. The lock is held by the test process until the scene is
// destroyed, so the tool meets it at whatever moment it asks. A new result file beside the refused
// output is not left behind.
INSTANTIATE_TEST_SUITE_P(
    Locks, SafeRun,
    ::testing::Values(
        SafetyCase{"ResultFileThatAnotherRunWritesIsRefused", all({earlier({"good.txt"}), locked("good.txt")}),
                   {"rec.wav", "good.cfg", "good.txt"}, {}, "** Error to open good.txt **", 1,
                   {{"good.txt", Left::as_before}}, {"another run is writing good.txt"}},
        SafetyCase{"CsvThatAnotherRunWritesIsRefused", all({earlier({"good.csv"}), locked("good.csv")}),
                   {"--csv", "good.csv", "rec.wav", "good.cfg", "new.txt"}, {}, "** Error to open good.csv **", 1,
                   {{"good.csv", Left::as_before}, {"new.txt", Left::nothing}},
                   {"another run is writing good.csv"}},
        SafetyCase{"DrawLogThatAnotherRunWritesIsRefused", all({earlier({"draw.log"}), locked("draw.log")}),
                   {"--draw-log", "draw.log", "rec.wav", "good.cfg", "new.txt"}, {},
                   "** Error to open draw.log **", 1,
                   {{"draw.log", Left::as_before}, {"new.txt", Left::nothing}},
                   {"another run is writing draw.log"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With descriptors 0 to 2 closed, the next files opened get those numbers, as the lowest free one
// is handed out. An output file could then be the standard error that a hint is printed to.
ToolSetup closed_streams() {
  ToolSetup tool;
  tool.close_standard_streams = true;
  return tool;
}

// The strict check of the result file does the work in the first case: a hint that landed among
// the rows would be a line that is no row. In the second nothing can be printed, and the status
// alone tells of the failure.
INSTANTIATE_TEST_SUITE_P(
    ClosedStreams, SafeRun,
    ::testing::Values(
        SafetyCase{"HintWithTheStandardStreamsClosedStaysOutOfTheResultFile",
                   recording_as("tagged.wav",
                                [] {
                                  // A LIST chunk in front of the samples gives the run something
                                  // to hint at, while the recording itself can be analysed.
                                  WavLayout layout;
                                  layout.list_chunk_before_data = true;
                                  return layout;
                                }()),
                   {"--csv", "out.csv", "tagged.wav", "good.cfg", "out.txt"}, closed_streams, "", 0,
                   {{"out.txt", Left::result_rows}, {"out.csv", Left::csv_rows}}},
        SafetyCase{"FaultWithTheStandardStreamsClosedLeavesEarlierResults",
                   all({earlier({"good.txt"}), text("bad.cfg", bad_cfg)}), {"rec.wav", "bad.cfg", "good.txt"},
                   closed_streams, "", 1, {{"good.txt", Left::as_before}}}),
    [](const auto& info) { return std::string(info.param.name); });

// On Linux a folder can be opened for reading, and the first read then fails. That is why the
// message is "Error to read" and not "Error to open".
INSTANTIATE_TEST_SUITE_P(
    ReadFailures, SafeRun,
    ::testing::Values(
        SafetyCase{"DataFileThatIsAFolderIsAReadError", all({earlier({"good.txt"}), folder("sub.wav")}),
                   {"sub.wav", "good.cfg", "good.txt"}, {}, "** Error to read sub.wav **", 1,
                   {{"good.txt", Left::as_before}}},
        SafetyCase{"ConditionFileThatIsAFolderIsAReadError", all({earlier({"good.txt"}), folder("sub")}),
                   {"rec.wav", "sub", "good.txt"}, {}, "** Error to read sub **", 1,
                   {{"good.txt", Left::as_before}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same 0.2 s recording through a pipe or a FIFO must give the rows of the plain run; just the
// "File:" line differs, and the mentions check it. A page of "-" is named after stdin. /dev/zero
// never ends, but its header has format 0 and is refused before the samples matter. The FIFO for
// the PitchTier has no reader, so a run that opened it for writing would block; the refusal has to
// come first.
INSTANTIATE_TEST_SUITE_P(
    Pipes, SafeRun,
    ::testing::Values(
        SafetyCase{"RecordingPipedIntoDevStdinIsReadWhole", {},
                   {"--csv", "out.csv", "/dev/stdin", "good.cfg", "out.txt"},
                   [] { return piped_stdin(recording_bytes(0.2), StdinFeed::After::close); }, "", 0,
                   {{"out.txt", Left::plain_rows, "File: /dev/stdin \r\n"}, {"out.csv", Left::csv_rows}}},
        SafetyCase{"RecordingPipedAsDashIsReadWhole", {}, {"--pages", "p", "-", "good.cfg", "out.txt"},
                   [] { return piped_stdin(recording_bytes(0.2), StdinFeed::After::close); }, "", 0,
                   {{"out.txt", Left::plain_rows, "File: - \r\n"}, {"p/stdin-page-001.png", Left::png_page}}},
        SafetyCase{"RecordingFromAFifoIsReadWhole",
                   all({fifo("live.wav"), fifo_writer("live.wav", 0.2)}),
                   {"live.wav", "good.cfg", "out.txt"}, {}, "", 0,
                   {{"out.txt", Left::plain_rows, "File: live.wav \r\n"}}},
        SafetyCase{"RecordingFromTheZeroDeviceIsRefusedAtItsHeader", {},
                   {"/dev/zero", "good.cfg", "new.txt"}, {}, "** %EXE% does not support ADPCM data. **", 0,
                   {{"new.txt", Left::nothing}}},
        SafetyCase{"CtrlCWhileThePipedRecordingIsKeptEndsTheRun", earlier({"good.txt"}),
                   {"--csv", "new.csv", "-", "good.cfg", "good.txt"},
                   [] {
                     // The header promises more than the 3000 bytes sent and the pipe stays open,
                     // so the tool blocks in read. The signal is sent then, before any output may
                     // be touched.
                     return signalled(piped_stdin(header_only_bytes(), StdinFeed::After::hold), SIGINT,
                                      once_waiting_in(SYS_read));
                   },
                   "", 130, {{"good.txt", Left::as_before}, {"new.csv", Left::nothing}}},
        SafetyCase{"NoFolderForTheKeptRecordingIsNamed", earlier({"good.txt"}), {"-", "good.cfg", "good.txt"},
                   [] {
                     // A recording from a pipe is first kept in a temporary file. The TMPDIR given
                     // here names a folder that does not exist, and the test body leaves it as it
                     // is because the case has set one.
                     ToolSetup tool = piped_stdin(recording_bytes(0.2), StdinFeed::After::close);
                     tool.environment.push_back("TMPDIR=/no/such/folder");
                     return tool;
                   },
                   "** Error to open - **", 1, {{"good.txt", Left::as_before}},
                   {"/no/such/folder", "set TMPDIR"}},
        SafetyCase{"PitchTierToAFifoIsRefusedBeforeItIsOpened", all({earlier({"good.txt"}), fifo("tier")}),
                   {"--pitchtier", "tier", "rec.wav", "good.cfg", "good.txt"}, {}, "** Error to open tier **", 1,
                   {{"good.txt", Left::as_before}}, {"name a regular file"}},
        SafetyCase{"PitchTierToAPipeIsRefused", earlier({"good.txt"}),
                   {"--pitchtier", "/dev/stdout", "rec.wav", "good.cfg", "good.txt"},
                   [] {
                     // The setting makes standard output a pipe that the test reads, so
                     // /dev/stdout is no regular file in this case.
                     ToolSetup tool;
                     tool.stdout_lines = 10;
                     return tool;
                   },
                   "** Error to open /dev/stdout **", 1, {{"good.txt", Left::as_before}},
                   {"name a regular file"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case picks a state of the run and sends the signal when the tool is seen in it: blocked in
// a system call, a file in the middle of a line, a file past a size, or a temporary file standing
// in the folder. A run stopped before it writes must leave earlier results alone; one stopped
// while writing must leave whole lines. SYS_openat stands for a FIFO whose other end nobody has
// opened.
INSTANTIATE_TEST_SUITE_P(
    Signals, SafeRun,
    ::testing::Values(
        SafetyCase{"BrokenPipeEndsTheRunWithWholeRows", recording("long.wav", 15.0),
                   {"--csv", "/dev/stdout", "long.wav", "good.cfg", "out.txt"},
                   [] {
                     // The reader goes away after one line while the tool has the rows of 15 s to
                     // write, so a later write breaks the pipe. How much arrives before that is
                     // not fixed, hence the check of just the start.
                     ToolSetup tool;
                     tool.stdout_lines = 1;
                     return tool;
                   },
                   std::string(csv_heading) + "\n", 141, {{"out.txt", Left::result_rows}}, {}, true},
        // Long and on one thread, so that the signal meets the run while it
        // writes even on a loaded machine.
        SafetyCase{"HangupWhileARowIsHalfWrittenKeepsWholeRows", recording("long.wav", 900.0),
                   {"--jobs", "1", "--csv", "out.csv", "long.wav", "good.cfg", "out.txt"},
                   [] { return signalled({}, SIGHUP, once_ending_in_half_a_line("out.txt")); }, "", 129,
                   {{"out.txt", Left::result_rows}, {"out.csv", Left::csv_rows}}},
        SafetyCase{"CtrlCWhileWritingTheResultToAFullFifoKeepsWholeLines",
                   all({recording("long.wav", 30.0), fifo("out.fifo"), stalled_reader("out.fifo")}),
                   {"--csv", "out.csv", "long.wav", "good.cfg", "out.fifo"},
                   [] { return signalled({}, SIGINT, once_waiting_in(SYS_write)); }, "", 130,
                   {{"out.csv", Left::csv_rows}}},
        SafetyCase{"TermWhileWaitingForAFifoReaderLeavesEarlierResults",
                   all({earlier({"good.txt"}), fifo("csv.fifo")}),
                   {"--csv", "csv.fifo", "rec.wav", "good.cfg", "good.txt"},
                   [] { return signalled({}, SIGTERM, once_waiting_in(SYS_openat)); }, "", 143,
                   {{"good.txt", Left::as_before}}},
        SafetyCase{"CtrlCWhileWaitingForTheWriterOfAFifoRecordingLeavesEarlierResults",
                   all({earlier({"good.txt"}), fifo("live.wav")}), {"live.wav", "good.cfg", "good.txt"},
                   [] { return signalled({}, SIGINT, once_waiting_in(SYS_openat)); }, "", 130,
                   {{"good.txt", Left::as_before}}},
        SafetyCase{"CtrlCWhileReadingConditionsFromAPipeLeavesEarlierResults", earlier({"good.txt"}),
                   {"rec.wav", "/dev/stdin", "good.txt"},
                   [] {
                     // One comment line and then silence: no condition has been given yet, and the
                     // open pipe keeps the tool waiting in read.
                     return signalled(piped_stdin(text_bytes("/ conditions to come\n"), StdinFeed::After::hold),
                                      SIGINT, once_waiting_in(SYS_read));
                   },
                   "", 130, {{"good.txt", Left::as_before}}},
        // The table's heading is written as the run begins: a run ended
        // early leaves it (before: an empty file).
        SafetyCase{"CtrlCLeavesTheIntervalsFileWithItsHeading",
                   all({recording("long.wav", 300.0), text("t.TextGrid", textgrid_for(300.0))}),
                   {"--jobs", "1", "--textgrid", "t.TextGrid", "--intervals", "i.csv", "long.wav", "good.cfg", "out.txt"},
                   [] { return signalled({}, SIGINT, once_larger_than("out.txt", 20000)); }, "", 130,
                   {{"out.txt", Left::result_rows},
                    {"i.csv", Left::whole_lines, "tier,index,label,start_s,end_s,frames,voiced,"}}},
        // Resampled as it is analysed (its header gives its length): a
        // signal ends the run with whole rows, the decoding on its own
        // thread or in the reading thread.
        SafetyCase{"CtrlCWhileTheRecordingIsDecodedBesideTheFramesKeepsWholeRows",
                   recording("long.wav", 300.0),
                   {"--jobs", "4", "--rate", "16000", "--csv", "out.csv", "long.wav", "good.cfg", "out.txt"},
                   [] { return signalled({}, SIGINT, once_larger_than("out.txt", 20000)); }, "", 130,
                   {{"out.txt", Left::result_rows}, {"out.csv", Left::csv_rows}}},
        SafetyCase{"CtrlCWhileOneJobDecodesAsItReadsKeepsWholeRows", recording("long.wav", 300.0),
                   {"--jobs", "1", "--rate", "16000", "--csv", "out.csv", "long.wav", "good.cfg", "out.txt"},
                   [] { return signalled({}, SIGINT, once_larger_than("out.txt", 20000)); }, "", 130,
                   {{"out.txt", Left::result_rows}, {"out.csv", Left::csv_rows}}},
        // A signal while the figure is drawn ends the run, and the figure
        // stays as it was (before: the figure was written, status 0).
        SafetyCase{"CtrlCWhileTheFigureIsDrawnLeavesTheEarlierFigure", earlier({"fig.png"}),
                   {"--plot", "fig.png", "--plot-size", "8000x6000", "rec.wav", "good.cfg", "out.txt"},
                   [] { return signalled({}, SIGINT, once_a_file_starts(".fig.png.")); }, "", 130,
                   {{"fig.png", Left::as_before}, {"out.txt", Left::result_rows}}},
        SafetyCase{"HangupUnderNohupIsIgnored", {}, {"-", "good.cfg", "out.txt"},
                   [] {
                     // The signal falls between two parts of one recording: 3000 bytes go first,
                     // the tool waits for more and gets SIGHUP, and the rest follows. SIGHUP was
                     // ignored when the tool was started and has to stay so; the plain rows at the
                     // end show that nothing was lost or read twice.
                     std::vector<uint8_t> content = recording_bytes(0.2);
                     ToolSetup tool = piped_stdin({content.begin(), content.begin() + 3000},
                                                  StdinFeed::After::signal);
                     tool.stdin_feed->rest.assign(content.begin() + 3000, content.end());
                     tool.hangup_ignored = true;
                     return signalled(tool, SIGHUP, once_waiting_in(SYS_read));
                   },
                   "", 0, {{"out.txt", Left::plain_rows}}},
        SafetyCase{"TermEndsAnEndlessConditionStream", {}, {"rec.wav", "/dev/stdin", "new.txt"},
                   [] {
                     // The feed repeats a comment line without end, so the tool never reaches the
                     // end of its conditions. More than 1 << 20, or 1048576, bytes read show that
                     // it is working through the stream and not waiting at its start.
                     return signalled(piped_stdin(text_bytes("/\n"), StdinFeed::After::repeat), SIGTERM,
                                      once_read_more_than(1 << 20));
                   },
                   "", 143, {{"new.txt", Left::nothing}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two runs on one result file: the second is refused while the first writes
// it, and the first still writes it whole (before, the second emptied it
// under the first, which went on writing at its offset: a file of NULs).
TEST(TwoRuns, TheSecondIsRefusedAndTheFirstWritesItsFileWhole) {
  // No SafetyCase, since the table runs the tool once for each case and this needs two runs that
  // overlap.
  Scene scene;
  recording("long.wav", 15.0)(scene);
  fifo("csv.fifo")(scene);
  // The first run's CSV goes to a FIFO that is not read yet: the run holds
  // the result file while it waits.
  int fifo_reader = ::open(scene.file("csv.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  // O_NONBLOCK lets the open above succeed although there is no writer yet. The first run then
  // finds a reader for its CSV and does not wait in open.
  ASSERT_GE(fifo_reader, 0);
  ToolResult first;
  // run_tool() returns when the tool has ended, so the first run needs a thread. The thread writes
  // first, which may be read only after the join.
  std::thread first_run([&] {
    first = run_tool({"--offscreen", "--csv", "csv.fifo", "long.wav", "good.cfg", "out.txt"},
                     scene.dir.path().string());
  });
  // A limit for the wait below: if the first run never starts writing, the test goes on and fails
  // in its checks instead of hanging.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto has_begun = [&] {
    // The error code covers the time before the file exists.
    std::error_code error;
    const auto size = fs::file_size(scene.file("out.txt"), error);
    // The header and the heading take fewer than 1000 bytes, so rows are already in the file and
    // the first run is in the middle of its work.
    return !error && size >= 1000;
  };
  while (!has_begun() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  // Has to run before the FIFO is drained: until then the first run cannot get rid of its CSV and
  // so cannot finish and give up the result file.
  ToolResult second = run_tool({"--offscreen", "rec.wav", "good.cfg", "out.txt"}, scene.dir.path().string());
  // Now the CSV is read to its end, and the first run can finish.
  ::fcntl(fifo_reader, F_SETFL, ::fcntl(fifo_reader, F_GETFL) & ~O_NONBLOCK);
  char buffer[65536];
  // Reads until the first run closes the FIFO and read returns 0. O_NONBLOCK was taken off just
  // before, because an empty pipe would otherwise end the loop with an error while the run still
  // had rows to write.
  while (::read(fifo_reader, buffer, sizeof buffer) > 0) {
  }
  first_run.join();
  ::close(fifo_reader);

  EXPECT_EQ(second.out, "** Error to open out.txt **");
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another run is writing out.txt"), std::string::npos) << second.err;
  EXPECT_EQ(first.status, 0) << first.out;
  const std::string result = read_file(scene.file("out.txt"));
  EXPECT_EQ(result.find('\0'), std::string::npos);
  std::string why;
  auto rows = result_rows(result, why);
  ASSERT_TRUE(rows) << why;
  // 15 s are 330750 samples: 1496 whole frames of 221 and 134 samples more. With one lead frame
  // row r reads frame r + 1, so row 1496 reads the incomplete frame 1497 and is the last.
  EXPECT_EQ(rows->size(), 1496u);
}

// ---------------------------------------------------------------- reads that fail

// The recording of a run whose reads fail: in the first pass (the header and
// the pre-scan) or, after the pre-scan has re-opened the file, in the frames.
class FailingRecording : public Recording {
 public:
  // With first given, the reader takes the failing stream from the very first byte, header
  // included. Otherwise it opens the real file and goes through the first pass undisturbed. The
  // path is handed over with the stream because the message of the fault must name the recording.
  FailingRecording(const std::string& path, std::optional<FailingSource> first,
                   std::optional<FailingSource> frames)
      : path_(path), first_(std::move(first)), frames_(std::move(frames)) {
    if (first_) {
      reader_.adopt(open_failing_stream(*first_), path);
    } else {
      reader_.open(path);
    }
  }
  RecordingFormat read_format(const std::string& program_name, std::ostream* diagnostics) override {
    return reader_.read_format(program_name, diagnostics);
  }
  void scan_peak() override {
    reader_.scan_peak();
    // Exchanges the stream after the scan and before the first frame. The new stream has to begin
    // with the samples: the reader has taken the header already and would read it as sound.
    if (frames_) reader_.adopt(open_failing_stream(*frames_), path_);
  }
  int peak_amplitude() const override { return reader_.peak_amplitude(); }
  void read_frame(FrameBuffer& frame, int frame_length) override { reader_.read_frame(frame, frame_length); }
  bool end_of_data() const override { return reader_.end_of_data(); }
  // Answers as for the file on disk, also while a failing stream is being read, so that the run
  // treats the recording as a regular file.
  bool reads_regular_file() const override { return true; }

 private:
  std::string path_;
  std::optional<FailingSource> first_;
  std::optional<FailingSource> frames_;
  WavReader reader_;
};

// One read fault and what it leaves. The rows expected follow from fail_at, the frame length and
// the single lead frame.
struct ReadFaultCase {
  const char* name;
  bool in_first_pass;  // else in the frames
  // The two kinds count from different places: from the start of the file in the first pass, and
  // from the first sample, 44 bytes later, in the frames.
  size_t fail_at;      // byte of the first pass, or of the data the frames read
  int rows;            // rows left in the result file and the CSV; -1: the files as they were
};
void PrintTo(const ReadFaultCase& c, std::ostream* out) { *out << c.name; }

class RunReadFault : public ::testing::TestWithParam<ReadFaultCase> {};

// 10 ms frames of 221 samples at 22050 Hz, windows of 662 (one lead frame):
// row r is frame r + 1 of the data.
constexpr size_t frame_bytes = 2 * 221;

// Calls run_recording() in this process instead of the executable, because the recording with the
// failing stream has to be passed in. The fault then arrives as an exception, whose message and
// status are checked directly.
TEST_P(RunReadFault, EndsTheRunWithWholeRowsOfTheFramesReadBeforeIt) {
  const ReadFaultCase& c = GetParam();
  Scene scene;
  const std::vector<uint8_t> data = recording_bytes(5.0);  // 499 frames, two pages
  write_bytes(scene.file("voice.wav"), data);
  // Both outputs exist beforehand, so the cases that fail in the first pass can show that neither
  // was emptied.
  earlier({"out.txt", "out.csv"})(scene);
  const auto before = snapshot(scene.dir.path());

  FailingSource source;
  source.fail_at = c.fail_at;
  if (c.in_first_pass) {
    source.bytes = data;
  } else {
    // Leaves out the 44 bytes of the header; see scan_peak() above.
    source.bytes.assign(data.begin() + 44, data.end());
  }
  // Exactly one of the two streams is given, so the other stage reads the real file and the fault
  // can come from one place.
  FailingRecording recording(scene.file("voice.wav"),
                             c.in_first_pass ? std::optional(source) : std::nullopt,
                             c.in_first_pass ? std::nullopt : std::optional(source));
  RunOptions options;
  options.data_file_name = scene.file("voice.wav");
  options.condition_file_name = scene.file("good.cfg");
  set_output_file(options, "", scene.file("out.txt"));
  set_output_file(options, "--csv", scene.file("out.csv"));
  options.screen.mode = ScreenMode::offscreen;
  options.jobs = 2;
  std::ostringstream diagnostics;
  // Collects the hints of the run, which would otherwise need a stream of the process.
  options.diagnostics = &diagnostics;
  try {
    run_recording(options, recording);
    // FAIL() returns from the test and throws nothing, so the handler below does not take it for
    // the expected fault.
    FAIL() << "the run ended normally";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to read " + scene.file("voice.wav") + " **");
    EXPECT_EQ(fault.status(), 1);
  }

  const auto after = snapshot(scene.dir.path());
  if (c.rows < 0) {
    // Compares the whole folder: no file changed, none gone and none added.
    EXPECT_EQ(after, before);
    return;
  }
  std::string why;
  auto rows = result_rows(after.at("out.txt"), why);
  ASSERT_TRUE(rows) << why;
  EXPECT_EQ(rows->size(), static_cast<size_t>(c.rows));
  check_left(scene.dir.path(), {"out.csv", Left::csv_rows}, before, after);
  // One line more than there are rows, for the heading. The two outputs must agree on the last
  // row, although either could have been written further than the other.
  EXPECT_EQ(split_lines(after.at("out.csv"), "\n").size(), static_cast<size_t>(c.rows) + 1);
  EXPECT_EQ(after.at("voice.wav"), before.at("voice.wav"));
  EXPECT_EQ(after.at("good.cfg"), before.at("good.cfg"));
}

// Byte 30 lies in the 44-byte header, and 44 + 20000 among the samples that the pre-scan reads. In
// the frames, 101 * 442 + 7 = 44649 falls into frame 102: frames 1 to 101 are whole, row r needs
// frame r + 1, so row 100 is the last. In the same way 350 * 442 + 7 = 154707 leaves 349 rows, the
// last of them on the second page. Byte 10 is in frame 1, so no row can be made and the files hold
// their headings alone.
INSTANTIATE_TEST_SUITE_P(
    Recordings, RunReadFault,
    ::testing::Values(
        ReadFaultCase{"InTheHeaderLeavesEarlierResults", true, 30, -1},
        ReadFaultCase{"InThePreScanLeavesEarlierResults", true, 44 + 20000, -1},
        ReadFaultCase{"InTheFirstFrameWritesNoRow", false, 10, 0},
        ReadFaultCase{"OnTheFirstPageKeepsTheRowsBeforeIt", false, 101 * frame_bytes + 7, 100},
        ReadFaultCase{"OnTheSecondPageKeepsTheFirstPageAndTheRowsBeforeIt", false, 350 * frame_bytes + 7, 349}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
