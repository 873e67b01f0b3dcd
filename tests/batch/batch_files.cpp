/*
 * Turns a folder into a map that tests can compare, and prepares batch inputs: condition text and
 * shifted file times.
 */
#include "batch_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <gtest/gtest.h>

namespace vocalyse::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // The iterator would throw on a missing root.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Follows links, so a link to a file counts with that file's bytes.
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(root).generic_string()] = read_file(entry.path().string());
  }
  return files;
}

std::string batch_conditions() { return condition_text(80, 400, 10, 30, 10); }

void set_modified(const std::string& name, int seconds_from_now) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds_from_now;
  times[1] = times[0];
  // A failure here returns only from this function; the calling test runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0) << name;
}

}  // namespace vocalyse::testing
