// The batch's names, messages and limits: names shown through the printable
// rule and kept as bytes in the summary, hints that speak of the batch, the
// condition file read no further than a run reads it, the decoder's reasons
// the same on every --jobs, resampling ratios refused before any decoding,
// a recording that shrinks while it is read, and Ogg Vorbis files whose
// headers are broken refused before the library loses memory on them. Each
// row starts from a folder of files and checks the status, the summary and
// the streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "batch_files.h"
#include "run/batch/batch_summary.h"
#include "run/outputs/outputs.h"
#include "run/read/wav_reader.h"
#include "run/run_driver.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

void write_recording(const std::string& path, int rate = 16000, double seconds = 0.5) {
  fs::create_directories(fs::path(path).parent_path());
  WavLayout layout;
  layout.sample_rate = rate;
  write_wav(path, pulse_train(rate, 200.0, seconds), layout);
}

// A WAV whose header says 1 Hz: 16000 samples of silence.
void write_one_hertz(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  WavLayout layout;
  layout.sample_rate = 1;
  write_wav(path, std::vector<int16_t>(16000, 0), layout);
}

// What "OggS" and noise after it give: a file libsndfile takes for Ogg and
// cannot decode.
void write_broken_ogg(const std::string& path, unsigned seed) {
  std::vector<uint8_t> bytes{'O', 'g', 'g', 'S'};
  for (unsigned i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>((i * 2654435761u + seed * 40503u) >> 13));
  write_bytes(path, bytes);
}

bool has_control_character(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\n' && (byte < 0x20 || byte == 0x7F)) return true;
  }
  return false;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

struct LimitCase {
  const char* name;
  std::function<void(const TempDir&)> setup;  // after cond.cfg
  std::vector<std::string> arguments;          // after --batch out --conditions cond.cfg
  int status;
  // The summary's records (heading first), the batch's run, the folder.
  std::function<void(const std::vector<std::vector<std::string>>&, const ToolResult&, const TempDir&)> check;
};

class BatchLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BatchLimit, IsKeptAndSaid) {
  TempDir dir;
  write_text(dir.file("cond.cfg"), batch_conditions());
  GetParam().setup(dir);
  std::vector<std::string> arguments{"--batch", "out", "--conditions", "cond.cfg"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  ToolResult run = run_tool(arguments, dir.path().string());
  EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
  std::vector<std::vector<std::string>> summary;
  if (fs::exists(dir.file("out/summary.csv"))) summary = parse_csv_records(read_file(dir.file("out/summary.csv")));
  GetParam().check(summary, run, dir);
}

const std::string escape_name = "corpus/a\x1b[31m\x07" "b.wav";
const std::string newline_name = "corpus/n\nl.wav";
const std::string latin1_name = "corpus/caf\xe9.wav";  // not UTF-8
const std::string bad_name = "corpus/bad\x1b" "z.wav";

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchLimit,
    ::testing::Values(
        // Names with control characters and bytes that are no UTF-8: every
        // line printed shows them as '?', the summary keeps their bytes.
        LimitCase{"NamesPrintedAsTheSingleRunShowsThem",
                  [](const TempDir& dir) {
                    for (const std::string& name : {escape_name, newline_name, latin1_name}) {
                      write_recording(dir.file(name));
                    }
                    write_bytes(dir.file(bad_name), {'R', 'I', 'F', 'F'});
                  },
                  {"corpus"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir& dir) {
                    EXPECT_FALSE(has_control_character(run.err)) << run.err;
                    EXPECT_FALSE(has_control_character(run.out));
                    EXPECT_NE(run.err.find("vocalyse: corpus/bad?z.wav: ** Too short data for WAV file **\n"),
                              std::string::npos)
                        << run.err;
                    std::set<std::string> files;
                    for (size_t i = 1; i < summary.size(); ++i) {
                      files.insert(summary[i][0]);
                      EXPECT_TRUE(fs::exists(dir.file(summary[i][0]))) << summary[i][0];
                    }
                    EXPECT_EQ(files, (std::set<std::string>{escape_name, newline_name, latin1_name, bad_name}));
                    // Python's csv module with the names' bytes kept as
                    // surrogates (pandas: encoding_errors='surrogateescape')
                    // finds every file.
                    if (std::system("python3 -c pass >/dev/null 2>&1") == 0) {
                      const std::string script =
                          "import csv,os,sys\n"
                          "rows=list(csv.DictReader(open('out/summary.csv',encoding='utf-8',"
                          "errors='surrogateescape',newline='')))\n"
                          "sys.exit(0 if len(rows)==4 and all(os.path.exists(os.fsencode(r['file'])) "
                          "for r in rows) else 1)\n";
                      write_text(dir.file("find.py"), script);
                      const std::string command = "cd '" + dir.path().string() + "' && python3 find.py";
                      EXPECT_EQ(std::system(command.c_str()), 0);
                    }
                  }},
        // Every argument of a batch is a recording: no hint of arguments
        // ignored; the ways out name the options to add to the batch.
        LimitCase{"HintsSpeakOfTheBatch",
                  [](const TempDir& dir) {
                    write_recording(dir.file("corpus/a.wav"));
                    write_recording(dir.file("corpus/b.wav"));
                    write_recording(dir.file("corpus/c.wav"));
                    WavLayout stereo = layout_with(1, 2, 16, 4);
                    stereo.sample_rate = 44100;
                    write_wav(dir.file("corpus/s.wav"), pulse_train(44100, 150.0, 0.3), stereo);
                  },
                  {"corpus/a.wav", "corpus/b.wav", "corpus/c.wav", "corpus/s.wav"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir&) {
                    EXPECT_EQ(summary.size(), 5u);
                    EXPECT_EQ(run.err.find("ignored"), std::string::npos) << run.err;
                    EXPECT_EQ(run.err.find("vocalyse --convert"), std::string::npos) << run.err;
                    EXPECT_EQ(lines_with(run.err, "add --convert to the batch's command").size(), 1u) << run.err;
                    EXPECT_EQ(lines_with(run.err, "add --rate 16000 to the batch's command").size(), 1u) << run.err;
                  }},
        // A recording as the condition file: read as far as a run reads it,
        // refused with the run's message and hint.
        LimitCase{"ConditionFileThatIsARecording",
                  [](const TempDir& dir) {
                    write_recording(dir.file("corpus/a.wav"), 16000, 30.0);
                  },
                  {"--conditions", "corpus/a.wav", "corpus/a.wav"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir& dir) {
                    EXPECT_TRUE(summary.empty());
                    ToolResult single = run_tool({"--offscreen", "corpus/a.wav", "corpus/a.wav", "s.txt"},
                                                 dir.path().string());
                    EXPECT_EQ(run.out, single.out);
                    EXPECT_EQ(run.err, single.err);
                    EXPECT_NE(run.err, "");
                  }},
        LimitCase{"ConditionFileWithoutEnd",
                  [](const TempDir& dir) { write_recording(dir.file("corpus/a.wav")); },
                  {"--conditions", "/dev/zero", "corpus/a.wav"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir& dir) {
                    EXPECT_TRUE(summary.empty());
                    ToolResult single = run_tool({"--offscreen", "corpus/a.wav", "/dev/zero", "s.txt"},
                                                 dir.path().string());
                    EXPECT_EQ(run.out, single.out);
                    EXPECT_EQ(run.err, single.err);
                  }},
        // Failing opens on many threads: each gets its own file's reason.
        LimitCase{"DecoderReasonsOnEveryJobCount",
                  [](const TempDir& dir) {
                    fs::create_directories(dir.file("corpus"));
                    for (unsigned i = 0; i < 64; ++i) {
                      write_broken_ogg(dir.file("corpus/b" + std::to_string(i) + ".wav"), i);
                    }
                  },
                  {"--convert", "--jobs", "16", "corpus"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir& dir) {
                    ASSERT_EQ(summary.size(), 65u);
                    const std::vector<std::string> hints = lines_with(run.err, "libsndfile cannot decode");
                    ASSERT_EQ(hints.size(), 64u) << run.err;
                    ToolResult single = run_tool({"--offscreen", "--convert", "corpus/b0.wav", "cond.cfg", "s.txt"},
                                                 dir.path().string());
                    const std::string reason = single.err.substr(single.err.find(": ", 30));
                    EXPECT_EQ(reason.find("No Error"), std::string::npos) << single.err;
                    for (const std::string& hint : hints) EXPECT_EQ(hint.substr(hint.find(": ", 30)) + "\n", reason);
                  }},
        // Ogg Vorbis files cut within their headers (libsndfile 1.2 lost the
        // Vorbis setup of each, about 6 KB a file): refused in libsndfile's
        // words before it sees them, so that the sanitizer build's leak
        // check at the batch's exit finds nothing; a whole one is read.
        LimitCase{"OggVorbisWithBrokenHeadersLosesNothing",
                  [](const TempDir& dir) {
                    // The decoder's fuzz seed: a settings byte, then the file.
                    const std::string seed = read_file(source_dir() + "/fuzz/corpus/sound_decoder/ogg-vorbis");
                    fs::create_directories(dir.file("corpus"));
                    write_text(dir.file("corpus/whole.ogg"), seed.substr(1));
                    for (unsigned i = 0; i < 24; ++i) {
                      write_text(dir.file("corpus/cut" + std::to_string(i) + ".ogg"), seed.substr(1, 60 + 40 * i));
                    }
                  },
                  {"--convert", "--jobs", "4", "corpus"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir&) {
                    ASSERT_EQ(summary.size(), 26u);
                    size_t failed = 0;
                    for (size_t i = 1; i < summary.size(); ++i) {
                      const bool whole = summary[i][0] == "corpus/whole.ogg";
                      EXPECT_EQ(summary[i][1], whole ? "ok" : "failed") << summary[i][0];
                      if (!whole) {
                        EXPECT_EQ(summary[i][2], "** Error to decode " + summary[i][0] + " **");
                        ++failed;
                      }
                    }
                    EXPECT_EQ(failed, 24u);
                    EXPECT_EQ(lines_with(run.err, ": Supported file format but file is malformed.").size(), 24u)
                        << run.err;
                    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
                  }},
        // A header's 1 Hz taken to 16000 Hz: refused at once, with a hint.
        LimitCase{"ResamplingRatioBeyondAnyRecordings",
                  [](const TempDir& dir) {
                    write_one_hertz(dir.file("corpus/one.wav"));
                    write_recording(dir.file("corpus/a.wav"));
                  },
                  {"--rate", "16000", "corpus"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir&) {
                    ASSERT_EQ(summary.size(), 3u);
                    EXPECT_EQ(summary[1][0], "corpus/a.wav");
                    EXPECT_EQ(summary[1][1], "ok");
                    EXPECT_EQ(summary[2][0], "corpus/one.wav");
                    EXPECT_EQ(summary[2][2], "** Illegal value for --rate **");
                    EXPECT_NE(run.err.find("Hint: corpus/one.wav is at 1 Hz: --rate takes 1 to 12 Hz for it"),
                              std::string::npos)
                        << run.err;
                  }},
        // Conditions the target rate refuses are refused before the decoding.
        LimitCase{"ConditionsAtTheTargetRateFirst",
                  [](const TempDir& dir) {
                    write_recording(dir.file("corpus/a.wav"), 16000, 0.5);
                  },
                  {"--rate", "96000", "corpus"},
                  1,
                  [](const auto& summary, const ToolResult&, const TempDir&) {
                    ASSERT_EQ(summary.size(), 2u);
                    EXPECT_EQ(summary[1][1], "failed");
                    EXPECT_EQ(summary[1][2].rfind("** Illegal file data #", 0), 0u) << summary[1][2];
                  }},
        // A FIFO at an output's name is never replaced: that recording
        // fails, the others are written.
        LimitCase{"FifoAtAnOutputIsNotReplaced",
                  [](const TempDir& dir) {
                    write_recording(dir.file("corpus/a.wav"));
                    write_recording(dir.file("corpus/b.wav"));
                    fs::create_directories(dir.file("out"));
                    ASSERT_EQ(::mkfifo(dir.file("out/a.txt").c_str(), 0644), 0);
                  },
                  {"corpus"},
                  1,
                  [](const auto& summary, const ToolResult& run, const TempDir& dir) {
                    ASSERT_EQ(summary.size(), 3u);
                    EXPECT_EQ(summary[1][1], "failed");
                    EXPECT_EQ(summary[1][2], "** Error to open out/a.txt **");
                    EXPECT_NE(run.err.find("Hint: out/a.txt is a FIFO, not a regular file"), std::string::npos)
                        << run.err;
                    EXPECT_TRUE(fs::is_fifo(dir.file("out/a.txt")));
                    EXPECT_FALSE(fs::exists(dir.file("out/a.csv")));
                    EXPECT_EQ(summary[2][1], "ok");
                    EXPECT_TRUE(fs::is_regular_file(dir.file("out/b.txt")));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Truncates the data file once the run has scanned it for the peak: the
// frames then meet the end of a shorter file.
class Shrinker : public FrameSink {
 public:
  explicit Shrinker(std::string path, off_t size) : path_(std::move(path)), size_(size) {}
  void begin(const RunSettings&) override { ASSERT_EQ(::truncate(path_.c_str(), size_), 0); }
  void write_frame(const FrameResult&) override {}
  void flush() override {}
  void finish() override {}

 private:
  std::string path_;
  off_t size_;
};

TEST(RecordingThatShrinks, SaysWhatWasReadAndLastsThat) {
  TempDir dir;
  write_text(dir.file("cond.cfg"), batch_conditions());
  // 4 s at 16000 Hz, cut to 1 s of samples after the header.
  const off_t kept_samples = 16000;
  for (bool convert : {false, true}) {
    SCOPED_TRACE(convert ? "--convert" : "the WAV reader");
    write_recording(dir.file("a.wav"), 16000, 4.0);
    std::ostringstream diagnostics;
    RecordingFigures figures;
    Shrinker shrinker(dir.file("a.wav"), 44 + 2 * kept_samples);
    RunOptions options;
    options.data_file_name = dir.file("a.wav");
    options.condition_file_name = dir.file("cond.cfg");
    options.screen.mode = ScreenMode::offscreen;
    options.reader.convert = convert;
    options.diagnostics = &diagnostics;
    options.observers = {&shrinker, &figures};
    run_recording(options);
    std::string line;
    figures.append_fields(line);
    if (convert) {
      // The decoder keeps the samples of its one pass: the frames never read
      // the file again, so its shrinking changes nothing.
      EXPECT_EQ(diagnostics.str().find(" shrank while it was read"), std::string::npos)
          << diagnostics.str();
      EXPECT_EQ(line.rfind(",4.000000,16000,", 0), 0u) << line;
      continue;
    }
    EXPECT_NE(diagnostics.str().find(" shrank while it was read: 16000 samples were read of the 64000 "),
              std::string::npos)
        << diagnostics.str();
    EXPECT_EQ(line.rfind(",1.000000,16000,", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace vocalyse::testing
