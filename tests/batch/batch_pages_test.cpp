// A batch's pages (--formats html): each recording's page, the index of the
// corpus linking them, a recording that would write the index refused
// before anything is written; --corrected takes the corrected CSV beside a
// recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "csv_text.h"
#include "test_support.h"
#include "wav_file.h"

namespace vocalyse::testing {
namespace {

namespace fs = std::filesystem;

// Writes 0.8 s of pulses at 16000 Hz, which is 12800 samples. The parent folder is made first so
// that a name may contain subfolders.
void write_recording(const TempDir& dir, const std::string& name, double pitch_hz) {
  fs::create_directories(fs::path(dir.file(name)).parent_path());
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file(name), pulse_train(16000, pitch_hz, 0.8), layout);
}

// One batch covers a recording in a subfolder, one at the top and one that cannot be read. The
// unreadable one turns the exit status to 1, yet the other pages and the index must still be
// written.
TEST(BatchPages, EachRecordingHasItsPageAndTheIndexLinksThem) {
  TempDir dir;
  write_recording(dir, "corpus/a/low.wav", 120.0);
  write_recording(dir, "corpus/high.wav", 230.0);
  write_text(dir.file("corpus/broken.wav"), "not a recording");
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  const ToolResult result = run_tool(
      {"--batch", "out", "--conditions", "c.cfg", "--formats", "csv,html", "corpus"}, dir.path());
  EXPECT_EQ(result.status, 1) << "the broken recording fails";
  for (const char* page : {"out/a/low.html", "out/high.html"}) {
    const std::string text = read_file(dir.file(page));
    EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u) << page;
    // The page carries the recording's own CSV rows.
    std::string csv = read_file(dir.file(std::string(page).replace(std::string(page).size() - 4, 4, "csv")));
    // The CSV's name comes from swapping the last four characters, so out/a/low.html becomes
    // out/a/low.csv. The whole file is searched for as one string, so the page has to hold it byte
    // for byte.
    EXPECT_NE(text.find(csv), std::string::npos) << page;
  }
  const std::string index = read_file(dir.file("out/index.html"));
  // The link is relative to the index's own folder, while its text is the recording's path as the
  // batch found it.
  EXPECT_NE(index.find("<a href=\"a/low.html\">corpus/a/low.wav</a>"), std::string::npos) << index;
  EXPECT_NE(index.find("<a href=\"high.html\">corpus/high.wav</a>"), std::string::npos);
  // A failed recording keeps its row in the index but has no link, as it has no page.
  EXPECT_NE(index.find("<td>corpus/broken.wav</td><td class=\"failed\">failed</td>"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir.file("out/broken.html")));
}

TEST(BatchPages, ARecordingThatWouldWriteTheIndexIsRefusedFirst) {
  TempDir dir;
  write_recording(dir, "corpus/index.wav", 120.0);
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  const ToolResult result =
      run_tool({"--batch", "out", "--conditions", "c.cfg", "--formats", "html", "corpus"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "** Recording corpus/index.wav would write out/index.html, the index of the batch **");
  // The output folder itself must be absent, which shows that the clash is found before anything
  // is created.
  EXPECT_FALSE(fs::exists(dir.file("out")));
}

TEST(BatchPages, CorrectedTakesTheCorrectedCsvBesideARecording) {
  TempDir dir;
  write_recording(dir, "corpus/a.wav", 120.0);
  write_recording(dir, "corpus/b.wav", 230.0);
  write_text(dir.file("c.cfg"), condition_text(80, 400, 10, 30));
  const std::vector<std::string> batch = {"--batch", "out", "--conditions", "c.cfg", "--formats", "csv", "corpus"};
  // The first run supplies the CSV that is edited below, so the test cannot go on if it fails.
  ASSERT_EQ(run_tool(batch, dir.path()).status, 0);
  // a's frames all unvoiced in its corrected CSV; b has none.
  std::vector<std::vector<std::string>> rows = parse_csv_records(read_file(dir.file("out/a.csv")));
  std::string corrected;
  // Row 0 is the heading and gains the column name; the other rows gain a 1 there. Column 4 is the
  // voiced flag and column 5 is emptied with it. The fields are joined again without quotes, which
  // works as long as none holds a comma or a quote.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0 && rows[i][4] == "1") {
      rows[i][4] = "0";
      rows[i][5].clear();
    }
    for (size_t f = 0; f < rows[i].size(); ++f) corrected += (f ? "," : "") + rows[i][f];
    corrected += i == 0 ? ",corrected\n" : ",1\n";
  }
  write_text(dir.file("corpus/a.corrected.csv"), corrected);
  // Read before the second run, which writes to the same folder.
  const std::string b_before = read_file(dir.file("out/b.csv"));
  std::vector<std::string> with = batch;
  // Position 2 is just after the folder name, so --batch keeps its argument.
  with.insert(with.begin() + 2, "--corrected");
  const ToolResult result = run_tool(with, dir.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const CsvText a = parse_csv(read_file(dir.file("out/a.csv")));
  for (const auto& row : a.rows) EXPECT_NE(row[4], "1") << "frame " << row[0];
  EXPECT_EQ(read_file(dir.file("out/b.csv")), b_before);
  const std::vector<std::vector<std::string>> summary = parse_csv_records(read_file(dir.file("out/summary.csv")));
  // Row 1 is a.wav. Field 7 is the voiced count: name, status and message come first, then
  // duration, rate, frames and analysed frames.
  EXPECT_EQ(summary[1][7], "0") << "a's summary counts no voiced frame";
}

}  // namespace
}  // namespace vocalyse::testing
