/*
 * Builds the sorted work list of a batch from its arguments. Each argument is looked at with links
 * followed: a folder is searched with a stack of relative paths, and anything else becomes one
 * entry as it stands. Problems met inside a folder become entries that carry a message instead of
 * ending the search, and the list is sorted once at the end. The small path helpers here also
 * serve the naming of outputs.
 */
#include "run/batch/batch_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/sound_decoder.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view wav_extensions[] = {".wav"};

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string not_read(const std::string& why) { return "** Not read: " + why + " **"; }

std::string lower_extension(std::string_view name) {
  const size_t dot = name.find_last_of('.');
  std::string extension(dot == std::string_view::npos ? std::string_view() : name.substr(dot));
  for (char& c : extension) c = lower(c);
  return extension;
}

const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

// The file at name, links followed, as stat gives it: its mode and its
// identity, or the error.
struct Looked {
  std::error_code error;
  mode_t mode = 0;
  FileIdentity identity;
};

// On failure the mode stays 0 and the identity keeps its defaults, so callers test error before
// they trust the mode.
Looked look_at(const std::string& name) {
  Looked looked;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    looked.error = std::error_code(errno, std::generic_category());
    return looked;
  }
  looked.mode = info.st_mode;
  looked.identity = {true, S_ISREG(info.st_mode), info.st_dev, info.st_ino};
  return looked;
}

// Appends the recordings below folder (as typed) to found: a folder at a
// time, so that one that cannot be listed is one entry and the search goes
// on.
void search_folder(const std::string& folder, const RunOptions& options,
                   std::vector<BatchRecording>& found, SearchNotes* notes) {
  // A copy with conversion on, used only to ask whether a file passed over now would count with
  // --convert.
  RunOptions converting = options;
  converting.reader.convert = true;
  std::vector<std::string> pending{""};  // relative paths of the folders still to list
  size_t seen = 0;
  while (!pending.empty()) {
    // Taken out by value before the pop: the loop below pushes subfolders onto the same vector,
    // which would invalidate a reference into it.
    const std::string relative_folder = std::move(pending.back());
    pending.pop_back();
    const std::string listed = relative_folder.empty() ? folder : join_path(folder, relative_folder);
    std::error_code failed;
    // With the error code given, a folder that cannot be opened skips the loop and is reported
    // after it, as is a listing that breaks off midway.
    fs::directory_iterator entry(listed, failed);
    for (const fs::directory_iterator end; !failed && entry != end; entry.increment(failed)) {
      // The count runs on across folders, so many small folders are interrupted as readily as one
      // large one.
      if (++seen % 1024 == 0) check_interrupt();
      const std::string name = entry->path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      std::string relative = relative_folder.empty() ? name : relative_folder + "/" + name;
      const bool recording_name = is_recording_name(name, options);
      // Moves relative away, after joining it, so an entry must not use it again after this call.
      auto add_not_read = [&](const std::string& why) {
        std::string data_file_name = join_path(folder, relative);
        found.push_back({std::move(data_file_name), std::move(relative), not_read(why)});
      };
      // Links followed: a link to a file counts as the file.
      const Looked looked = look_at(entry->path().string());
      if (looked.error) {
        // A name that leads nowhere matters only if it looks like a recording. Other errors are
        // reported for any name, since the entry might have been a folder full of recordings.
        if (looked.error == std::errc::no_such_file_or_directory) {
          if (recording_name) add_not_read("a link to nothing");
        } else {
          add_not_read("the entry cannot be looked at (" + looked.error.message() + ")");
        }
        continue;
      }
      if (S_ISDIR(looked.mode)) {
        // Links to folders are not followed, so that no loop can arise.
        std::error_code ignored;
        // The mode came through the link, so a link to a folder looks like a folder here; only the
        // entry itself tells them apart.
        if (!entry->is_symlink(ignored)) pending.push_back(std::move(relative));
        continue;
      }
      if (S_ISREG(looked.mode)) {
        if (recording_name) {
          // Braced initializers are evaluated left to right, so the join reads relative before it
          // is moved.
          found.push_back({join_path(folder, relative), std::move(relative), {}, looked.identity});
        } else if (notes != nullptr && !options.reader.convert && is_recording_name(name, converting)) {
          ++notes->convertible;
          const std::string extension = lower_extension(name);
          auto& known = notes->convertible_extensions;
          if (std::find(known.begin(), known.end(), extension) == known.end()) known.push_back(extension);
        }
        continue;
      }
      if (recording_name) add_not_read(std::string(special_kind(looked.mode)) + ", not a regular file");
    }
    if (failed) {
      // The folder itself is the entry; its recordings listed before the
      // failure stay in the batch.
      found.push_back({listed, relative_folder,
                       not_read("the folder cannot be listed (" + failed.message() + ")")});
    }
  }
}

}  // namespace

// The views point into the strings of dotted, which is built once, before them, and never changes;
// the span returned therefore stays valid between calls.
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
    // Requires at least one character before the extension, so ".wav" alone is no recording, and
    // keeps the subtraction below from wrapping around.
    if (file_name.size() <= extension.size()) continue;
    std::string_view tail = file_name.substr(file_name.size() - extension.size());
    // Only the file name's side is lowered; the extensions must be lower case already. "x.WAV" has
    // the tail ".WAV", which matches ".wav".
    if (std::equal(tail.begin(), tail.end(), extension.begin(),
                   [](char a, char b) { return lower(a) == b; })) {
      return true;
    }
  }
  return false;
}

std::vector<BatchRecording> find_recordings(const std::vector<std::string>& arguments,
                                            const RunOptions& options, SearchNotes* notes) {
  std::vector<BatchRecording> found;
  for (const std::string& argument : arguments) {
    const Looked looked = look_at(argument);
    if (!looked.error && S_ISDIR(looked.mode)) {
      search_folder(argument, options, found, notes);
    } else {
      // Trailing slashes go first, so "a/x.wav/" yields "x.wav" rather than an empty name; "/"
      // alone is kept whole.
      std::string_view name = argument;
      while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
      if (auto slash = name.find_last_of('/'); slash != std::string_view::npos && name.size() > 1) {
        name.remove_prefix(slash + 1);
      }
      found.push_back({argument, std::string(name), {}, looked.identity});
    }
  }
  // Covers searches too short to reach the check made every 1024 entries.
  check_interrupt();
  // Compares whole paths byte by byte, not folder by folder: "a-b.wav" comes before "a/x.wav"
  // because '-' sorts below '/'.
  std::stable_sort(found.begin(), found.end(), [](const BatchRecording& a, const BatchRecording& b) {
    return a.relative_path < b.relative_path;
  });
  return found;
}

// The dot must lie beyond the first character of the last component: "a.b/x" comes back whole,
// since its only dot belongs to the folder.
std::string without_extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || dot <= name_start) return std::string(path);
  return std::string(path.substr(0, dot));
}

// An empty folder adds no slash, so the name stays relative; an empty name gives the folder with
// its closing slash.
std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace vocalyse
