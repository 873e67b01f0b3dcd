// What the batch tests read back: a folder's files, the summary's fields,
// and a run of the tool that the test can stop with a signal.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace vocalyse::testing {

// Every regular file below root, hidden ones included, by its path relative
// to root ("a/x.txt"), with its bytes.
std::map<std::string, std::string> read_tree(const std::filesystem::path& root);

// A CSV text split into records and fields, quotes undone ("" inside a
// quoted field is one "). Every record must end in LF.
std::vector<std::vector<std::string>> parse_csv_records(const std::string& text);

// A condition file for the batch tests: 80 to 400 Hz, frames of 10 ms, a
// window of 30 ms, 10 pixels a frame (60 frames to a page).
std::string batch_conditions();

// The tool started in folder cwd without waiting for it; its standard output
// and error go to files in a scratch folder of its own.
class StartedTool {
 public:
  StartedTool(const std::vector<std::string>& arguments, const std::string& cwd);
  ~StartedTool();
  pid_t pid() const { return pid_; }
  // Waits for the end: the status (128 + the signal for a killed process)
  // and the standard streams.
  ToolResult wait();

 private:
  TempDir capture_;
  pid_t pid_ = -1;
  bool waited_ = false;
};

}  // namespace vocalyse::testing
