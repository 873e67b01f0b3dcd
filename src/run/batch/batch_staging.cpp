#include "run/batch/batch_staging.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/fault.h"
#include "run/batch/batch_inputs.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Staging::Staging(std::string out_folder, const std::string& first_output)
    : out_folder_(std::move(out_folder)), first_output_(first_output) {
  std::error_code failed;
  fs::create_directories(out_folder_, failed);
  // Recordings of one folder run side by side: another may have made the
  // folder between this one's look and its mkdir, which the library reports
  // as a failure.
  std::error_code ignored;
  if (failed && !fs::is_directory(out_folder_, ignored)) {
    throw open_error(first_output_,
                     "Hint: the folder " + out_folder_ + " cannot be made: " + failed.message());
  }
}

Staging::~Staging() {
  // The files not moved into place are removed as they are dropped.
  if (moved_) return;
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

std::string Staging::file(const std::string& file_name) {
  const std::string final_name = join_path(out_folder_, file_name);
  WholeFile file(final_name, WholeFile::Sync::no);
  if (!file.is_open()) throw Fault(format_message("** Error to open %s **", final_name), 1);
  std::string temporary = file.temporary_name();
  files_.push_back({std::move(file), temporary});
  return temporary;
}

const std::string& Staging::folder() {
  if (folder_.empty()) {
    std::string pattern = join_path(out_folder_, ".vocalyse-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw open_error(first_output_);
    }
    folder_ = std::move(pattern);
  }
  return folder_;
}

std::vector<std::string> Staging::move_into_place() {
  for (StagedFile& staged : files_) {
    // The run has closed the file under its temporary name: what it wrote
    // is synced and put in place.
    if (!staged.file.commit()) {
      throw Fault(format_message("** Error to write %s **", staged.file.target()), 1);
    }
  }
  auto move = [](const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      throw write_error(to);
    }
  };
  std::vector<std::string> names;
  if (!folder_.empty()) {
    // The names first: the folder is not read while its files leave it.
    std::error_code failed;
    for (fs::directory_iterator entry(folder_, failed), end; !failed && entry != end;
         entry.increment(failed)) {
      names.push_back(entry->path().filename().string());
    }
    if (failed) throw write_error(first_output_);
    for (const std::string& name : names) move(join_path(folder_, name), join_path(out_folder_, name));
    std::error_code ignored;
    fs::remove(folder_, ignored);
  }
  moved_ = true;
  return names;
}

std::string Staging::shown_outside(std::string text) const {
  for (const StagedFile& staged : files_) replace_all(text, staged.temporary, staged.file.target());
  if (!folder_.empty()) replace_all(text, folder_ + "/", join_path(out_folder_, ""));
  return text;
}

}  // namespace vocalyse
