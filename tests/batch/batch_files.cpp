/*
 * Reads a folder tree into a map sorted by relative path and supplies the batches' condition text.
 */
#include "batch_files.h"

namespace vocalyse::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> read_tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  // The iterator would throw for an absent root; it counts as empty.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(root).generic_string()] = read_file(entry.path().string());
  }
  return files;
}

std::string batch_conditions() { return condition_text(80, 400, 10, 30, 10); }

}  // namespace vocalyse::testing
