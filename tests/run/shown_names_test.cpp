// File names with control characters: every place that shows a name (the
// console message, the result header, the draw log and the page title) shows
// them as '?', so that a line end in a name never splits a line.
#include <gtest/gtest.h>

#include "test_support.h"

namespace vocalyse::testing {
namespace {

TEST(ShownNames, ALineEndInANameStaysOnItsLine) {
  TempDir dir;
  const std::string data = "take\none.wav";
  const std::string result = "out\r.txt";
  write_wav(dir.file(data), pulse_train(22050, 150.0, 0.2));
  write_text(dir.file("good.cfg"), condition_text(80, 400, 10, 30));
  ToolResult run = run_tool({"--offscreen", "--draw-log", "draw.log", data, "good.cfg", result},
                            dir.path().string());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const std::string header = read_file(dir.file(result));
  EXPECT_NE(header.find("\r\nFile: take?one.wav \r\nResult File: out?.txt \r\n"), std::string::npos)
      << header;
  // The title is drawn with '?', and the draw log shows what was drawn.
  const std::string log = read_file(dir.file("draw.log"));
  EXPECT_NE(log.find("\nouttextxy 242 0 take?one.wav\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("take\none"), std::string::npos);
}

TEST(ShownNames, AMessageIsOneLine) {
  TempDir dir;
  ToolResult run = run_tool({"--offscreen", "no\nsuch\x1b.wav"}, dir.path().string());
  EXPECT_EQ(run.out, "** Error to open no?such?.wav **");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace vocalyse::testing
