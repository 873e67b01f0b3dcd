#include "run/batch/batch_inputs.h"

#include "run/read/sound_decoder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fault.h"
#include "base/interrupt.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view wav_extensions[] = {".wav"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

[[noreturn]] void refuse_folder(const std::string& name) {
  throw open_error(name);
}

// Appends the recordings below folder (as typed) to found.
void search_folder(const std::string& folder, const RunOptions& options,
                   std::vector<BatchRecording>& found) {
  const fs::path root(folder);
  try {
    fs::recursive_directory_iterator entries(root);
    size_t seen = 0;
    for (auto entry = fs::begin(entries); entry != fs::end(entries); ++entry) {
      if (++seen % 1024 == 0) check_interrupt();
      if (hidden(entry->path())) {
        if (entry->is_directory()) entry.disable_recursion_pending();
        continue;
      }
      // Links to files count as the files; links to folders are not
      // followed (the iterator's default), so that a loop cannot arise.
      if (!entry->is_regular_file()) continue;
      if (!is_recording_name(entry->path().filename().string(), options)) continue;
      // The iterator names every entry as the folder as typed, a '/' unless
      // the folder ends in one, then the path below it.
      std::string relative = entry->path().string().substr(folder.size());
      if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
      found.push_back({join_path(folder, relative), std::move(relative)});
    }
  } catch (const fs::filesystem_error& failure) {
    refuse_folder(failure.path1().empty() ? folder : failure.path1().string());
  }
}

}  // namespace

std::span<const std::string_view> recording_extensions(const RunOptions& options) {
  if (!options.reader.convert) return wav_extensions;
  // Through libsndfile: every extension it decodes here, as ".ext".
  static const std::vector<std::string> dotted = [] {
    std::vector<std::string> names;
    for (const std::string& extension : SoundDecoder::decodable_extensions()) {
      names.push_back("." + extension);
    }
    return names;
  }();
  static const std::vector<std::string_view> views(dotted.begin(), dotted.end());
  return views;
}

bool is_recording_name(std::string_view file_name, const RunOptions& options) {
  for (std::string_view extension : recording_extensions(options)) {
    if (file_name.size() <= extension.size()) continue;
    std::string_view tail = file_name.substr(file_name.size() - extension.size());
    if (std::equal(tail.begin(), tail.end(), extension.begin(),
                   [](char a, char b) { return lower(a) == b; })) {
      return true;
    }
  }
  return false;
}

std::vector<BatchRecording> find_recordings(const std::vector<std::string>& arguments,
                                            const RunOptions& options) {
  std::vector<BatchRecording> found;
  for (const std::string& argument : arguments) {
    std::error_code ignored;
    if (fs::is_directory(argument, ignored)) {
      search_folder(argument, options, found);
    } else {
      std::string_view name = argument;
      while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
      if (auto slash = name.find_last_of('/'); slash != std::string_view::npos && name.size() > 1) {
        name.remove_prefix(slash + 1);
      }
      found.push_back({argument, std::string(name)});
    }
  }
  check_interrupt();
  std::stable_sort(found.begin(), found.end(), [](const BatchRecording& a, const BatchRecording& b) {
    return a.relative_path < b.relative_path;
  });
  return found;
}

std::string without_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace vocalyse
