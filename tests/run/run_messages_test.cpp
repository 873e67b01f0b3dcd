// The whole run at the executable level: every fault of the files with its
// message, status and the files it leaves behind; outputs that would destroy
// an input; failed writes; the layout hint.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

// The files a case starts from: a good recording and good conditions.
constexpr const char* good_wav = "rec.wav";
// Both names are bare because the tool runs inside the test folder and its messages repeat a name
// as it was typed. The test itself reaches the files through dir.file().
constexpr const char* good_cfg = "good.cfg";

// Called before a case's setup, so that the setup can link to these files or put others beside
// them.
void write_good_files(const TempDir& dir) {
  write_wav(dir.file(good_wav), pulse_train(22050, 150.0, 0.2));
  write_text(dir.file(good_cfg), condition_text(80, 400, 10, 30));
}

// Messages are expected on standard output and hints on standard error. The status does not follow
// from there being a message: a format the tool does not support ends with 0, the other faults in
// the table with 1.
struct FaultCase {
  const char* name;
  // May be left empty, as {}; the test checks for that before the call, since calling an empty
  // std::function throws.
  std::function<void(const TempDir&)> setup;  // after the good files are written
  std::vector<std::string> arguments;
  std::string expected_out;                 // %EXE%: the program name
  int expected_status;
  // Without a value the file is not checked. That is for cases which name no result file, cannot
  // create it, or name an input or a device, which must still exist afterwards.
  std::optional<std::string> result_file;   // the result file's name: made by the run and removed again
  std::string err_mentions;                 // something standard error must say, or empty
};

class RunFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RunFault, WritesItsMessageAndLeavesTheInputsAlone) {
  TempDir dir;
  write_good_files(dir);
  if (GetParam().setup) GetParam().setup(dir);
  // Taken after the setup and before the run, so that only the tool can cause a difference.
  // Comparing the contents also catches a write that reached an input through a symbolic or hard
  // link.
  std::string wav_before = read_file(dir.file(good_wav));
  std::string cfg_before = read_file(dir.file(good_cfg));

  std::vector<std::string> arguments{"--offscreen"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  ToolResult result = run_tool(arguments, dir.path().string());

  std::string expected = GetParam().expected_out;
  // The path of the executable depends on the build, so the table writes %EXE% for it. 5 is the
  // length of that mark; only its first occurrence is replaced, and no message in the table has
  // two.
  if (auto at = expected.find("%EXE%"); at != std::string::npos) {
    expected.replace(at, 5, fs::absolute(VOCALYSE_EXE).string());
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, GetParam().expected_status);
  if (GetParam().result_file) {
    // Opened first, emptied only once the inputs are accepted: a run that
    // ends before that leaves no file of its own behind.
    EXPECT_FALSE(fs::exists(dir.file(*GetParam().result_file)));
  }
  if (!GetParam().err_mentions.empty()) {
    EXPECT_NE(result.err.find(GetParam().err_mentions), std::string::npos) << result.err;
  }
  EXPECT_EQ(read_file(dir.file(good_wav)), wav_before);
  EXPECT_EQ(read_file(dir.file(good_cfg)), cfg_before);
}

// Returns the writing as a function because the table is built before any case has its folder. The
// lambda copies the layout, but of the name only the pointer, so the name must outlive the call,
// as a string literal does.
auto write_wav_as(const char* name, WavLayout layout, double seconds = 0.1) {
  return [=](const TempDir& dir) { write_wav(dir.file(name), pulse_train(22050, 150.0, seconds), layout); };
}

// The text is taken as a std::string and copied into the lambda, since the parameter is gone by
// the time the case runs its setup.
auto write_cfg_as(const char* name, std::string text) {
  return [=](const TempDir& dir) { write_text(dir.file(name), text); };
}


INSTANTIATE_TEST_SUITE_P(
    Files, RunFault,
    ::testing::Values(
        FaultCase{"ResultFileCannotBeCreated", {}, {good_wav, good_cfg, "no/such/dir/out.txt"},
                  "** Error to open no/such/dir/out.txt **", 1, std::nullopt, ""},
        FaultCase{"FileOf43Bytes",
                  [](const TempDir& dir) {
                    // A plain WAV header takes 44 bytes, so 43 is the longest file that is still
                    // too short to hold one.
                    std::vector<uint8_t> bytes = wav_bytes({});
                    bytes.resize(43);
                    write_bytes(dir.file("short.wav"), bytes);
                  },
                  {"short.wav", good_cfg, "out.txt"}, "\n** Too short data for WAV file **\n", 1,
                  "out.txt", ""},
        FaultCase{"EmptyFile", [](const TempDir& dir) { write_bytes(dir.file("empty.wav"), {}); },
                  {"empty.wav", good_cfg, "out.txt"}, "\n** Too short data for WAV file **\n", 1,
                  "out.txt", ""},
        FaultCase{"Stereo", write_wav_as("st.wav", layout_with(1, 2, 16, 4)), {"st.wav", good_cfg, "out.txt"},
                  "** %EXE% does not support stereo data. **", 0, "out.txt", ""},
        FaultCase{"FormatCode3", write_wav_as("f3.wav", layout_with(3, 1, 16, 2)),
                  {"f3.wav", good_cfg, "out.txt"}, "** %EXE% does not support ADPCM data. **", 0,
                  "out.txt", ""},
        FaultCase{"Mono8Bit", write_wav_as("b8.wav", layout_with(1, 1, 8, 1)), {"b8.wav", good_cfg, "out.txt"},
                  "** %EXE% only supports 16-bit data. **", 0, "out.txt", ""},
        FaultCase{"ExtensibleHeaderWithItsHint",
                  write_wav_as("ext.wav",
                               [] {
                                 // An extensible header carries its own format code in place of 1,
                                 // which is why the expected message is the same as for format
                                 // code 3. The lambda is called on the spot because setting the
                                 // field takes a statement.
                                 WavLayout layout;
                                 layout.extensible_format = true;
                                 return layout;
                               }()),
                  {"ext.wav", good_cfg, "out.txt"}, "** %EXE% does not support ADPCM data. **", 0,
                  "out.txt", "sox ext.wav -b 16 -c 1 ext-pcm16.wav"},
        FaultCase{"BlockAlignZero", write_wav_as("zero.wav", layout_with(1, 1, 16, 0)),
                  {"zero.wav", good_cfg, "out.txt"},
                  "** Illegal WAV header in zero.wav: channels x block_align is 0 **", 1, "out.txt", ""},
        FaultCase{"DefaultConditionFileMissing", {}, {good_wav},
                  "** Error to open configuration file:vocset.cfg **", 1, std::nullopt, ""},
        FaultCase{"NamedConditionFileMissing", {}, {good_wav, "none.cfg", "out.txt"},
                  "** Error to open configuration file:none.cfg **", 1, "out.txt", ""},
        FaultCase{"ConditionFault", write_cfg_as("bad.cfg", condition_text(79, 400, 10, 30)),
                  {good_wav, "bad.cfg", "out.txt"}, "** Illegal file data #2 **", 1, "out.txt", ""},
        FaultCase{"ConditionFileTooShort", write_cfg_as("few.cfg", "l\nMin=120\n"),
                  {good_wav, "few.cfg", "out.txt"}, "** Not enough data in file **", 1, "out.txt", ""},
        FaultCase{"DefaultConditionFileIsRead", write_cfg_as("vocset.cfg", "l\nMin=120\nMax=90\n"),
                  {good_wav}, "** Illegal file data #3 **", 1, std::nullopt, ""},
        FaultCase{"ResultFileIsTheDataFile", {}, {good_wav, good_cfg, "./rec.wav"},
                  "** Error to open ./rec.wav **", 1, std::nullopt, ""},
        FaultCase{"ResultFileIsASymlinkToTheDataFile",
                  [](const TempDir& dir) { fs::create_symlink(good_wav, dir.file("link.txt")); },
                  {good_wav, good_cfg, "link.txt"}, "** Error to open link.txt **", 1, std::nullopt, ""},
        FaultCase{"ResultFileIsAHardLinkToTheDataFile",
                  [](const TempDir& dir) { fs::create_hard_link(dir.file(good_wav), dir.file("hard.txt")); },
                  {good_wav, good_cfg, "hard.txt"}, "** Error to open hard.txt **", 1, std::nullopt, ""},
        FaultCase{"ResultFileIsTheConditionFile",
                  [](const TempDir& dir) { fs::create_directory(dir.file("sub")); },
                  {good_wav, good_cfg, "sub/../good.cfg"}, "** Error to open sub/../good.cfg **", 1,
                  std::nullopt, ""},
        FaultCase{"DrawLogIsTheDataFile", {}, {"--draw-log", good_wav, good_wav, good_cfg},
                  "** Error to open rec.wav **", 1, std::nullopt, ""},
        FaultCase{"CsvIsTheConditionFile", {}, {"--csv", "./good.cfg", good_wav, good_cfg, "out.txt"},
                  "** Error to open ./good.cfg **", 1, std::nullopt, ""},
        FaultCase{"CsvIsTheResultFile", {}, {"--csv", "out.txt", good_wav, good_cfg, "./out.txt"},
                  "** Error to open out.txt **", 1, "out.txt", ""},
        FaultCase{"DrawLogIsTheResultFile", {}, {"--draw-log", "./out.txt", good_wav, good_cfg, "out.txt"},
                  "** Error to open ./out.txt **", 1, "out.txt", ""},
        FaultCase{"FailedWritesEndTheRun", {}, {good_wav, good_cfg, "/dev/full"},
                  "** Error to write /dev/full **", 1, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// RunFault checks that no new file is left behind; here a file that was there before must keep its
// text. Every output therefore has to be checked before the first one is emptied.
TEST(RunOutputs, RefusedOutputIsNeitherCreatedNorEmptied) {
  TempDir dir;
  write_good_files(dir);
  write_text(dir.file("keep.txt"), "earlier results\n");
  // The result file is refused because of the draw log: nothing is touched.
  ToolResult result = run_tool({"--offscreen", "--draw-log", "./rec.wav", good_wav, good_cfg, "keep.txt"},
                               dir.path().string());
  EXPECT_EQ(result.out, "** Error to open ./rec.wav **");
  EXPECT_EQ(read_file(dir.file("keep.txt")), "earlier results\n");
}

TEST(RunOutputs, AnOtherExistingResultFileIsEmptiedAndWritten) {
  TempDir dir;
  write_good_files(dir);
  // The old text must be longer than the new: 0.2 s give about 20 rows of 35 bytes, which with the
  // header stay well below 5000. Overwriting without emptying would leave some '~' at the end.
  write_text(dir.file("old.txt"), std::string(5000, '~'));
  ToolResult result = run_tool({"--offscreen", good_wav, good_cfg, "old.txt"}, dir.path().string());
  EXPECT_EQ(result.status, 0) << result.out;
  // rfind with position 0 can match only at the start of the text, so this checks how the file
  // begins.
  EXPECT_EQ(read_file(dir.file("old.txt")).rfind("Vocalyse analysis result \r\n", 0), 0u);
  EXPECT_EQ(read_file(dir.file("old.txt")).find('~'), std::string::npos);
}

TEST(RunOutputs, ListChunkRunsOnWithAHint) {
  TempDir dir;
  write_good_files(dir);
  WavLayout layout;
  layout.list_chunk_before_data = true;
  write_wav(dir.file("tagged.wav"), pulse_train(22050, 150.0, 0.2), layout);
  ToolResult result = run_tool({"--offscreen", "tagged.wav", good_cfg, "out.txt"}, dir.path().string());
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.status, 0);
  // Byte 36 is where the data chunk stands in a plain file: 12 bytes of RIFF header, then 8 + 16
  // of the format chunk. The hint names what was found there instead, and the run still ends with
  // status 0 and nothing on standard output.
  EXPECT_NE(result.err.find("\"LIST\" chunk at byte 36"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("sox tagged.wav -b 16 -c 1 tagged-pcm16.wav"), std::string::npos) << result.err;
}

// Options do not count here: the recording, the conditions and the result file are the three
// arguments, and neither "more.txt" nor "x" may cause a fault or a file.
TEST(RunOutputs, ArgumentsBeyondTheThirdAreIgnored) {
  TempDir dir;
  write_good_files(dir);
  ToolResult result = run_tool({"--offscreen", good_wav, good_cfg, "out.txt", "more.txt", "x"},
                               dir.path().string());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(fs::exists(dir.file("out.txt")));
  EXPECT_FALSE(fs::exists(dir.file("more.txt")));
}

TEST(RunOutputs, WithoutAThirdArgumentNoResultFileIsWritten) {
  TempDir dir;
  write_good_files(dir);
  ToolResult result = run_tool({"--offscreen", good_wav, good_cfg}, dir.path().string());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  // Counting all the entries of the folder, instead of looking for one name, also catches a result
  // or log written under a name the test does not know. The two are the recording and the
  // conditions.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names.size(), 2u);
}

}  // namespace
}  // namespace vocalyse::testing
