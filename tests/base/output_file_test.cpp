// The checked output file in-process: opened without being emptied, emptied
// when the run starts writing, removed when the run made it and never wrote
// it; refused when another run holds it, when the run already writes or
// reads it, or when it holds a recording. The signatures of recordings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/fault.h"
#include "base/file_guard.h"
#include "base/output_file.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(OutputFile, IsEmptiedOnlyWhenTheRunStartsWritingIt) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  write_text(path, "earlier results\n");
  OutputFile file;
  file.open(path);
  EXPECT_EQ(read_file(path), "earlier results\n");
  file.start();
  EXPECT_EQ(read_file(path), "");
  file.write("new\n");
  file.close();
  EXPECT_EQ(read_file(path), "new\n");
}

TEST(OutputFile, NeverStartedIsRemovedWhenTheRunMadeItAndKeptOtherwise) {
  TempDir dir;
  write_text(dir.file("old.txt"), "earlier results\n");
  {
    OutputFile made;
    made.open(dir.file("new.txt"));
    OutputFile existing;
    existing.open(dir.file("old.txt"));
    EXPECT_TRUE(fs::exists(dir.file("new.txt")));
  }
  EXPECT_FALSE(fs::exists(dir.file("new.txt")));
  EXPECT_EQ(read_file(dir.file("old.txt")), "earlier results\n");
  {
    // Once written it is the run's: a fault later leaves what was written.
    OutputFile started;
    started.open(dir.file("begun.txt"));
    started.write("header\n");
  }
  EXPECT_EQ(read_file(dir.file("begun.txt")), "header\n");
}

// The start rewritten in the middle of the file (a PitchTier's header at a
// flush) leaves what came before and after it, by name and through an
// adopted descriptor alike.
class RewrittenStart : public ::testing::TestWithParam<bool> {};

TEST_P(RewrittenStart, KeepsTheRestAndGoesOnAtTheEnd) {
  const bool adopted = GetParam();
  TempDir dir;
  const std::string path = dir.file("tier.txt");
  int descriptor = -1;
  OutputFile file;
  if (adopted) {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(descriptor, 0);
    file.adopt(descriptor, path);
  } else {
    file.open(path);
  }
  ASSERT_TRUE(file.can_rewrite_start());
  file.write("count = 0\n");
  file.write("a\n");
  file.flush();
  file.rewrite_start("count = 1\n", 10);
  file.write("b\n");
  file.rewrite_start("count = 2\n", 10);
  file.close();
  EXPECT_EQ(read_file(path), "count = 2\na\nb\n");
  if (adopted) {
    // The descriptor stays the caller's, neither locked nor guarded.
    EXPECT_GE(::fcntl(descriptor, F_GETFD), 0);
    const int other = ::open(path.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_EQ(guarded_role(identify_descriptor(descriptor)), "");
    ::close(descriptor);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, RewrittenStart, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Adopted" : "OpenedByName"; });

// Why open() refuses the file, as its hint says; the file stays as it was.
struct RefusalCase {
  const char* name;
  std::string content;                          // of the existing file
  std::function<std::shared_ptr<void>(const std::string&)> hold;  // what else holds it during the open
  std::string hint;                             // the part of the hint that says why
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class OutputRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OutputRefusal, LeavesTheFileAndSaysWhy) {
  TempDir dir;
  const std::string path = dir.file("taken.txt");
  write_text(path, GetParam().content);
  std::shared_ptr<void> held = GetParam().hold ? GetParam().hold(path) : nullptr;
  try {
    OutputFile file;
    file.open(path);
    FAIL() << "opened";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to open " + path + " **");
    EXPECT_EQ(fault.status(), 1);
    EXPECT_EQ(fault.hint().rfind("Hint: ", 0), 0u) << fault.hint();
    EXPECT_NE(fault.hint().find(GetParam().hint), std::string::npos) << fault.hint();
  }
  held.reset();
  EXPECT_EQ(read_file(path), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputRefusal,
    ::testing::Values(
        RefusalCase{"LockedByAnotherRun", "rows\n",
                    [](const std::string& path) -> std::shared_ptr<void> {
                      int descriptor = ::open(path.c_str(), O_RDONLY);
                      ::flock(descriptor, LOCK_EX);
                      return {nullptr, [descriptor](void*) { ::close(descriptor); }};
                    },
                    "another run is writing"},
        RefusalCase{"AlreadyAnOutputOfThisRun", "rows\n",
                    [](const std::string& path) -> std::shared_ptr<void> {
                      auto first = std::make_shared<OutputFile>();
                      first->open(path);
                      return first;
                    },
                    "is an output of this run"},
        RefusalCase{"TheDataFileOfThisRun", "RIFF",
                    [](const std::string& path) -> std::shared_ptr<void> {
                      return std::make_shared<FileGuard>(identify_file(path), "the data file");
                    },
                    "is the data file"},
        RefusalCase{"HoldingARecording", std::string("RIFF\x24\x08\x01\x01WAVEfmt ", 16), {},
                    "holds a recording (it starts as a WAV file) and is never written over"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFile, DevicesAreNeitherLockedNorEmptied) {
  OutputFile first;
  first.open("/dev/null");
  OutputFile second;
  EXPECT_NO_THROW(second.open("/dev/null"));
  first.write("row\n");
  EXPECT_NO_THROW(first.close());
  EXPECT_TRUE(fs::exists("/dev/null"));
}

struct SignatureCase {
  const char* name;
  std::string head;
  const char* kind;  // nullptr: no recording
};
void PrintTo(const SignatureCase& c, std::ostream* out) { *out << c.name; }

class RecordingSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(RecordingSignature, IsKnownByItsFirstBytes) {
  const std::string& head = GetParam().head;
  const char* kind = recording_kind(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  if (GetParam().kind == nullptr) {
    EXPECT_EQ(kind, nullptr) << kind;
  } else {
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind, GetParam().kind);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RecordingSignature,
    ::testing::Values(
        SignatureCase{"RiffWave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "a WAV file"},
        SignatureCase{"Rifx", "RIFX\x00\x00\x00\x10WAVE"s, "a RIFX WAV file"},
        SignatureCase{"FormAiff", "FORM\x00\x00\x00\x10" "AIFF"s, "an AIFF file"},
        SignatureCase{"FormAifc", "FORM\x00\x00\x00\x10" "AIFC"s, "an AIFF file"},
        SignatureCase{"Flac", "fLaC\x00\x00\x00\x22"s, "a FLAC file"},
        SignatureCase{"Ogg", "OggS\x00\x02"s, "an Ogg file"},
        SignatureCase{"Id3Tag", "ID3\x04\x00"s, "an MP3 file (ID3 tag)"},
        SignatureCase{"MpegFrameSync", "\xFF\xFB\x90\x64"s, "an MPEG audio file"},
        SignatureCase{"RiffOfAnotherKind", "RIFF\x10\x00\x00\x00" "AVI LIST"s, nullptr},
        SignatureCase{"FormOfAnotherKind", "FORM\x00\x00\x00\x10" "ILBM"s, nullptr},
        SignatureCase{"TruncatedRiff", "RIFF\x10\x00"s, nullptr},
        SignatureCase{"Jpeg", "\xFF\xD8\xFF\xE0"s, nullptr},
        SignatureCase{"ResultFile", "Vocalyse analysis result \r\n"s, nullptr},
        SignatureCase{"Empty", ""s, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalyse::testing
