// Runs that meet the limits of the machine end like any other run: when the
// system refuses some of the estimate threads asked for, the run goes on with
// those it has, to the same result.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "long_support.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

TEST(ResourceLimits, TooManyJobsForTheAddressSpaceStillGiveTheSameResult) {
#ifdef VOCALYSE_SANITIZED
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
  TempDir dir;
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(dir.file("voice.wav"), pulse_train(16000, 180.0, 8.0), layout);
  write_text(dir.file("voice.cfg"), condition_text(80, 400, 10, 30));
  MeasuredRun one = run_measured(VOCALYSE_EXE,
      {"--offscreen", "--jobs", "1", "voice.wav", "voice.cfg", "one.txt"}, dir.path().string());
  ASSERT_EQ(one.status, 0) << one.out;

  // 256 MiB of address space holds a few dozen thread stacks, not 1024.
  std::string script = std::string("ulimit -v 262144; exec '") + VOCALYSE_EXE +
                       "' --offscreen --jobs 1024 voice.wav voice.cfg many.txt";
  MeasuredRun many = run_measured("/bin/sh", {"-c", script}, dir.path().string(),
                                  [start = std::chrono::steady_clock::now()] {
                                    return std::chrono::steady_clock::now() - start >
                                           std::chrono::seconds(60);
                                  },
                                  SIGKILL);
  ASSERT_EQ(many.status, 0) << "status " << many.status << ": " << many.out;

  auto rows = [](const std::string& text) { return text.substr(text.find("Analysis condition")); };
  EXPECT_EQ(rows(read_file(dir.file("many.txt"))), rows(read_file(dir.file("one.txt"))));
}

}  // namespace
}  // namespace vocalyse::testing
