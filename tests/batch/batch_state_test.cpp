// What --resume keeps of earlier batches, on its own: the fingerprints of a
// recording's inputs, the state file and the journal that hold them, and the
// corpus files written whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/fault.h"
#include "run/batch/batch_state.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

// Sets the file's modification time to that of another.
void same_time_as(const std::string& name, const std::string& model) {
  struct stat info {};
  ASSERT_EQ(::stat(model.c_str(), &info), 0);
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// Each input of a recording changes its fingerprint: its bytes (even at the
// same size and time, as a copy by cp -p of another take), the condition
// file's name or text, the TextGrid's bytes or its absence.
TEST(RecordingFingerprint, ChangesWithEveryInput) {
  TempDir dir;
  write_text(dir.file("a.wav"), "RIFF first take");
  write_text(dir.file("b.wav"), "RIFF other take");
  write_text(dir.file("a.TextGrid"), "grid");
  same_time_as(dir.file("b.wav"), dir.file("a.wav"));
  const std::string base = recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=80", dir.file("a.TextGrid"));
  EXPECT_EQ(recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=80", dir.file("a.TextGrid")), base);
  EXPECT_EQ(base.find_first_of("\t\n"), std::string::npos);
  fs::rename(dir.file("b.wav"), dir.file("a.wav"));
  const std::string replaced = recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=80", dir.file("a.TextGrid"));
  EXPECT_NE(replaced, base) << "a file of the same size and time with other bytes";
  EXPECT_NE(recording_fingerprint(dir.file("a.wav"), "d.cfg", "min=80", dir.file("a.TextGrid")), replaced);
  EXPECT_NE(recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=90", dir.file("a.TextGrid")), replaced);
  write_text(dir.file("a.TextGrid"), "grod");
  EXPECT_NE(recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=80", dir.file("a.TextGrid")), replaced);
  fs::remove(dir.file("a.TextGrid"));
  EXPECT_NE(recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=80", dir.file("a.TextGrid")), replaced);
  EXPECT_NE(recording_fingerprint(dir.file("a.wav"), "c.cfg", "min=80", ""), replaced);
}

TEST(BatchFingerprint, ChangesWithTheOptionsThatChangeResults) {
  RunOptions run;
  const std::string base = batch_fingerprint(run, "file,status\n", "1.0");
  EXPECT_EQ(batch_fingerprint(run, "file,status\n", "1.0"), base);
  EXPECT_NE(batch_fingerprint(run, "file,status,extra\n", "1.0"), base);
  EXPECT_NE(batch_fingerprint(run, "file,status\n", "1.1"), base);
  for (const auto& change : std::vector<std::function<void(RunOptions&)>>{
           [](RunOptions& o) { o.track = true; }, [](RunOptions& o) { o.pitch_range.min_hz = 75; },
           [](RunOptions& o) { o.pitch_range.automatic = true; }, [](RunOptions& o) { o.reader.rate_hz = 16000; },
           [](RunOptions& o) { o.reader.convert = true; }, [](RunOptions& o) { o.use_voiced_threshold = true; },
           [](RunOptions& o) { o.intervals.tiers = {"words"}; }, [](RunOptions& o) { o.plot.width = 900; },
           [](RunOptions& o) { o.frame_ms = 5.0; }, [](RunOptions& o) { o.plot.spectrogram = true; }}) {
    RunOptions changed;
    change(changed);
    EXPECT_NE(batch_fingerprint(changed, "file,status\n", "1.0"), base);
  }
}

// The journal keeps every whole record of a batch that was killed; one cut
// short by the kill is passed over; the state file's records come first
// and the journal's replace them; another batch's files give nothing.
TEST(BatchState, TheJournalOfAKilledBatchIsReadAfterTheState) {
  TempDir dir;
  const std::string tag = "vocalyse-batch-1";
  write_batch_state(dir.path().string(), "F", {{"a.wav", "fa"}, {"\"b,c.wav\"", "fb"}}, tag);
  {
    BatchJournal journal;
    journal.open(dir.path().string(), "F", false, tag);
    journal.append("fb2", "\"b,c.wav\",ok,,1\n");
    journal.append("fd", "d.wav,failed,\"** x **\",,\n");
  }
  // A record cut short, as a kill leaves it.
  {
    std::FILE* file = std::fopen(dir.file(".vocalyse-journal").c_str(), "ab");
    std::fputs("fe\t40\te.wav,ok,,", file);
    std::fclose(file);
  }
  auto records = read_batch_state(dir.path().string(), "F");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records["a.wav"].fingerprint, "fa");
  EXPECT_EQ(records["a.wav"].line, "");
  EXPECT_EQ(records["\"b,c.wav\""].fingerprint, "fb2");
  EXPECT_EQ(records["\"b,c.wav\""].line, "\"b,c.wav\",ok,,1\n");
  EXPECT_EQ(records["d.wav"].line, "d.wav,failed,\"** x **\",,\n");

  bool other = false;
  EXPECT_TRUE(read_batch_state(dir.path().string(), "G", &other).empty());
  EXPECT_TRUE(other);

  // A resumed batch appends to the journal of its own fingerprint; another
  // batch starts it anew.
  {
    BatchJournal journal;
    journal.open(dir.path().string(), "F", true, tag);
    journal.append("fa2", "a.wav,ok,,2\n");
  }
  records = read_batch_state(dir.path().string(), "F");
  EXPECT_EQ(records["a.wav"].fingerprint, "fa2");
  EXPECT_EQ(records["d.wav"].fingerprint, "fd");
  {
    BatchJournal journal;
    journal.open(dir.path().string(), "F", false, tag);
    journal.remove();
  }
  EXPECT_FALSE(fs::exists(dir.file(".vocalyse-journal")));
  EXPECT_EQ(read_batch_state(dir.path().string(), "F").size(), 2u) << "the state file stays";
}

// A corpus file is replaced whole: a link there is replaced and what it led
// to stays; a FIFO or a folder is refused before anything is written; a
// write that fails leaves the earlier file.
TEST(CorpusFile, IsReplacedWholeNeverThroughALinkOrIntoAFifo) {
  TempDir dir;
  const std::string tag = "vocalyse-batch-1";
  write_text(dir.file("victim"), "precious\n");
  fs::create_symlink("victim", dir.file("summary.csv"));
  write_corpus_file(dir.file("summary.csv"), "file,status\n", tag);
  EXPECT_FALSE(fs::is_symlink(dir.file("summary.csv")));
  EXPECT_EQ(read_file(dir.file("summary.csv")), "file,status\n");
  EXPECT_EQ(read_file(dir.file("victim")), "precious\n");

  ASSERT_EQ(::mkfifo(dir.file("batch.txt").c_str(), 0644), 0);
  fs::create_directory(dir.file("intervals.csv"));
  for (const char* name : {"batch.txt", "intervals.csv"}) {
    try {
      write_corpus_file(dir.file(name), "text\n", tag);
      ADD_FAILURE() << name << " was written";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message(), "** Error to open " + dir.file(name) + " **");
      EXPECT_NE(fault.hint().find("never writes into one"), std::string::npos) << fault.hint();
    }
  }
  EXPECT_EQ(fs::status(dir.file("batch.txt")).type(), fs::file_type::fifo);

  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = 100;
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  EXPECT_THROW(write_corpus_file(dir.file("summary.csv"), std::string(1000, 'x'), tag), Fault);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(read_file(dir.file("summary.csv")), "file,status\n");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u) << "no temporary file is left";
}

}  // namespace
}  // namespace vocalyse::testing
