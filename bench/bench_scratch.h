// The scratch folder of a benchmark program: its recordings are written
// there, and it is removed when the program ends.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vocalyse::bench {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The program's folder, named by prefix and the process, made on the first
// call (a program names one prefix).
inline const std::filesystem::path& scratch_folder(const std::string& prefix) {
  static const ScratchFolder folder(prefix);
  return folder.path();
}

}  // namespace vocalyse::bench
