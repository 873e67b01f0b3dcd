#include "run/batch/batch_staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "base/fault.h"
#include "base/printable.h"
#include "base/file_guard.h"
#include "run/batch/batch_inputs.h"

namespace vocalyse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view tag_start = "vocalyse-batch-";
constexpr std::string_view lock_end = ".lock";
constexpr std::string_view temporary_end = ".tmp";
// Names already taken beside a file, passed over when one is kept aside.
constexpr int aside_attempts = 100;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string reason_of(int error_number) { return std::generic_category().message(error_number); }

Fault write_fault(const std::string& name, const std::string& reason) {
  return Fault(format_message("** Error to write %s **", name), 1,
               "Hint: " + name + " cannot be put in place: " + reason +
                   "; the recording's other files stay as they were");
}

// Digits only, at least one.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id of the batch whose temporary file this is
// (".NAME.vocalyse-batch-PID-N.tmp", or a temporary name of that name that a
// writer of whole files made for it, ".NAME.vocalyse-batch-PID-N.tmp.PID-M.tmp"),
// or empty.
std::string file_batch(std::string_view name) {
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(temporary_end)) return {};
  const std::string mark = "." + std::string(tag_start);
  for (size_t at = name.find(mark); at != std::string_view::npos; at = name.find(mark, at + 1)) {
    std::string_view rest = name.substr(at + mark.size());
    const size_t dash = rest.find('-');
    const size_t end = rest.find(temporary_end);
    if (dash == std::string_view::npos || end == std::string_view::npos || end < dash) continue;
    const std::string_view pid = rest.substr(0, dash);
    if (all_digits(pid) && all_digits(rest.substr(dash + 1, end - dash - 1))) return std::string(pid);
  }
  return {};
}

// The process id of the batch whose pages' folder this is
// (".vocalyse-batch-PID-XXXXXX"), or empty.
std::string folder_batch(std::string_view name) {
  const std::string start = "." + std::string(tag_start);
  if (!name.starts_with(start)) return {};
  name.remove_prefix(start.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || name.size() - dash - 1 != 6) return {};
  return all_digits(name.substr(0, dash)) ? std::string(name.substr(0, dash)) : std::string();
}

// The process id of the batch whose lock this is (".vocalyse-batch-PID.lock"),
// or empty.
std::string lock_batch(std::string_view name) {
  const std::string start = "." + std::string(tag_start);
  if (!name.starts_with(start) || !name.ends_with(lock_end)) return {};
  name = name.substr(start.size(), name.size() - start.size() - lock_end.size());
  return all_digits(name) ? std::string(name) : std::string();
}

// The names in folder but "." and ".."; false when it cannot be read.
bool list_folder(const std::string& folder, std::vector<std::string>& names) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return false;
  bool failed = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return !failed;
}

}  // namespace

std::string batch_tag() { return std::string(tag_start) + std::to_string(::getpid()); }

Staging::Staging(std::string out_folder, const std::string& first_output, std::string tag,
                 std::string out_dir)
    : out_folder_(std::move(out_folder)), first_output_(first_output), tag_(std::move(tag)),
      out_dir_(std::move(out_dir)) {}

void Staging::enter_folders() {
  if (!std::string_view(out_folder_).starts_with(out_dir_)) {
    make_folder();
    return;
  }
  folder_made_ = true;
  std::string_view below = out_folder_;
  below.remove_prefix(out_dir_.size());
  std::string folder = out_dir_;
  while (!below.empty()) {
    const size_t start = below.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    below.remove_prefix(start);
    const std::string_view part = below.substr(0, below.find('/'));
    below.remove_prefix(part.size());
    folder = join_path(folder, part);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
      // Recordings of one folder run side by side: another may make it
      // between this look and the mkdir.
      if (errno != ENOENT || (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) ||
          ::lstat(folder.c_str(), &info) != 0) {
        throw open_error(first_output_, "Hint: the folder " + printable(folder) +
                                            " cannot be made: " + std::strerror(errno));
      }
    }
    if (S_ISLNK(info.st_mode)) {
      throw open_error(first_output_,
                       "Hint: " + printable(folder) +
                           " is a link: a batch makes and enters the folders inside OUTDIR without "
                           "following a link (OUTDIR itself may be one); remove it or name another "
                           "folder");
    }
    if (!S_ISDIR(info.st_mode)) {
      throw open_error(first_output_, "Hint: the folder " + printable(folder) +
                                          " cannot be made: " + std::strerror(ENOTDIR));
    }
  }
}

void Staging::make_folder() {
  folder_made_ = true;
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

OutputTarget Staging::file(const std::string& file_name) {
  if (!folder_made_ && !out_dir_.empty()) enter_folders();
  const std::string final_name = join_path(out_folder_, file_name);
  WholeFile file(final_name, WholeFile::Sync::no, tag_);
  // The folder is made when the first file cannot be: it is there already
  // for every recording but the first of each folder.
  if (!file.is_open() && !folder_made_) {
    make_folder();
    file = WholeFile(final_name, WholeFile::Sync::no, tag_);
  }
  if (!file.is_open()) throw Fault(format_message("** Error to open %s **", final_name), 1);
  std::string temporary = file.temporary_name();
  const int descriptor = file.descriptor();
  files_.push_back({std::move(file), temporary});
  return OutputTarget(std::move(temporary), final_name, descriptor);
}

const std::string& Staging::folder() {
  if (!folder_made_ && !out_dir_.empty()) enter_folders();
  if (folder_.empty()) {
    const std::string pattern = join_path(out_folder_, "." + tag_ + "-XXXXXX");
    std::string made = pattern;
    bool failed = ::mkdtemp(made.data()) == nullptr;
    if (failed && !folder_made_) {
      make_folder();
      made = pattern;
      failed = ::mkdtemp(made.data()) == nullptr;
    }
    if (failed) throw open_error(first_output_);
    folder_ = std::move(made);
  }
  return folder_;
}

namespace {

// One file on its way into place.
struct Move {
  Move(std::string from_name, std::string to_name)
      : from(std::move(from_name)), to(std::move(to_name)) {}
  std::string from;
  std::string to;
  std::string aside;  // the earlier file at `to`, kept here until all are in place
  bool linked = false;  // aside is a second link of the earlier file, which stays at `to`
  // The earlier file and the new one changed places: aside is `from`.
  bool exchanged = false;
  bool done = false;
  // Something other than a folder stands at `to`, as the folder lists it (a
  // link included, whatever it leads to): it is kept aside while the files
  // move. A folder is not: the rename over it fails, which says why.
  bool there = false;
};

// Looks at the file at move.to, once, and refuses it when a single run would
// refuse to write over it: a FIFO, a device or a socket, one that another
// process holds locked, one that holds a recording, one this process guards.
// The lock taken here is kept (in locks) while the files move.
void refuse_to_replace(Move& move, std::vector<int>& locks) {
  const std::string& target = move.to;
  struct stat named {};
  if (::lstat(target.c_str(), &named) != 0) return;  // nothing there, or the rename will say why
  move.there = !S_ISDIR(named.st_mode);
  // A link stands for the file it leads to, which a reader of the name gets.
  if (S_ISLNK(named.st_mode) && ::stat(target.c_str(), &named) != 0) return;
  // A FIFO, a device or a socket (or a link to one) is never replaced by a
  // file: whoever reads it would wait for nothing.
  if (!S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    const char* kind = S_ISFIFO(named.st_mode)   ? "a FIFO"
                       : S_ISSOCK(named.st_mode) ? "a socket"
                                                 : "a device";
    throw open_error(target, "Hint: " + printable(target) + " is " + kind +
                                 ", not a regular file: a batch puts its outputs in place whole "
                                 "and never replaces one; remove it or name another folder");
  }
  if (!S_ISREG(named.st_mode)) return;
  const int descriptor = ::open(target.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return;  // nothing there to keep, or a rename will say why
  // The file opened is the one checked and locked, whatever took the name
  // since it was looked at.
  const FileIdentity identity = identify_descriptor(descriptor);
  if (!identity.regular) {
    ::close(descriptor);
    return;
  }
  locks.push_back(descriptor);
  auto refuse = [&](const std::string& hint) {
    return Fault(format_message("** Error to open %s **", target), 1, "Hint: " + hint);
  };
  Refusal refusal = guard_refusal(identity);
  if (!refusal.role.empty()) throw refuse(refusal.reason(target) + ": name another output file");
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    throw refuse("another run is writing " + target +
                 " (the file is locked): let it end or name another output file");
  }
  refusal.recording = recording_kind_read(descriptor);
  if (refusal.recording != nullptr) {
    throw refuse(refusal.reason(target) + " and is never written over: name another output file");
  }
}

// Keeps the earlier file at move.to aside under a new name of the batch's
// scheme: a second link when the file system makes one (the file stays at
// its name meanwhile), else the file renamed there. A file that has gone
// since it was looked at leaves nothing to keep.
bool keep_aside(Move& move, const std::string& tag) {
  if (!move.there) return true;
  for (int attempt = 0; attempt < aside_attempts; ++attempt) {
    std::string aside = whole_file_temporary_name(move.to, next_whole_file_number(), tag);
    if (::link(move.to.c_str(), aside.c_str()) == 0) {
      move.aside = std::move(aside);
      move.linked = true;
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return true;
    // No second link here: the file itself moves aside, never over another.
    if (::renameat2(AT_FDCWD, move.to.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      move.aside = std::move(aside);
      return true;
    }
    if (errno == ENOENT) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Puts the new file at move.to. An earlier file there changes places with
// it in one step, and waits under the new file's temporary name until all
// are in place; where the file system cannot exchange two names, it is kept
// aside first and the new file renamed over it. False, errno set, when the
// file cannot be put in place.
bool put_in_place(Move& move, const std::string& tag) {
  if (move.there &&
      ::renameat2(AT_FDCWD, move.from.c_str(), AT_FDCWD, move.to.c_str(), RENAME_EXCHANGE) == 0) {
    move.aside = move.from;
    move.exchanged = true;
    move.done = true;
    return true;
  }
  if (!keep_aside(move, tag) || std::rename(move.from.c_str(), move.to.c_str()) != 0) return false;
  move.done = true;
  return true;
}

// Puts back what the moves done so far replaced.
void roll_back(std::vector<Move>& moves) {
  for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
    if (move->done) {
      if (move->exchanged) {
        // The new file goes back to its temporary name, which the staging
        // then removes, and the earlier one to its own.
        ::renameat2(AT_FDCWD, move->to.c_str(), AT_FDCWD, move->from.c_str(), RENAME_EXCHANGE);
      } else if (!move->aside.empty()) {
        std::rename(move->aside.c_str(), move->to.c_str());
      } else {
        // The file this recording added goes back to its temporary name,
        // which the staging then removes.
        std::rename(move->to.c_str(), move->from.c_str());
      }
    } else if (!move->aside.empty()) {
      if (move->linked) {
        ::unlink(move->aside.c_str());
      } else {
        std::rename(move->aside.c_str(), move->to.c_str());
      }
    }
    move->aside.clear();
  }
}

}  // namespace

std::vector<std::string> Staging::move_into_place() {
  for (StagedFile& staged : files_) {
    // The run has closed the file under its temporary name.
    if (!staged.file.close_temporary()) {
      throw Fault(format_message("** Error to write %s **", staged.file.target()), 1);
    }
  }
  std::vector<Move> moves;
  for (const StagedFile& staged : files_) moves.emplace_back(staged.temporary, staged.file.target());
  std::vector<std::string> names;
  if (!folder_.empty()) {
    // The names first: the folder is not read while its files leave it.
    if (!list_folder(folder_, names)) throw write_error(first_output_);
    for (const std::string& name : names) {
      moves.emplace_back(join_path(folder_, name), join_path(out_folder_, name));
    }
  }

  std::vector<int> locks;
  struct Unlock {
    std::vector<int>& locks;
    ~Unlock() {
      for (int descriptor : locks) ::close(descriptor);
    }
  } unlock{locks};
  for (Move& move : moves) refuse_to_replace(move, locks);

  for (Move& move : moves) {
    if (!put_in_place(move, tag_)) {
      const int error = errno;
      roll_back(moves);
      throw write_fault(move.to, reason_of(error));
    }
  }
  for (const Move& move : moves) {
    if (!move.aside.empty()) ::unlink(move.aside.c_str());
  }
  for (StagedFile& staged : files_) staged.file.placed();
  if (!folder_.empty()) ::rmdir(folder_.c_str());
  moved_ = true;
  return names;
}

std::string Staging::shown_outside(std::string text) const {
  for (const StagedFile& staged : files_) replace_all(text, staged.temporary, staged.file.target());
  if (!folder_.empty()) replace_all(text, folder_ + "/", join_path(out_folder_, ""));
  return text;
}

BatchLock::BatchLock(const std::string& out_dir, const std::string& tag)
    : name_(join_path(out_dir, "." + tag + std::string(lock_end))) {
  constexpr int flags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  descriptor_ = ::open(name_.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (descriptor_ < 0 && errno == EEXIST) {
    descriptor_ = ::open(name_.c_str(), flags);
    found_earlier_ = descriptor_ >= 0;
  }
  if (descriptor_ < 0) return;
  // Waits only while another batch that is starting in the same folder
  // looks at a lock of this name left by a dead batch of the same number.
  while (::flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

BatchLock::~BatchLock() {
  if (descriptor_ < 0) return;
  ::unlink(name_.c_str());
  ::close(descriptor_);
}

size_t remove_leftovers(const std::string& out_dir, const std::string& own_tag,
                        bool own_lock_found) {
  const std::string own = own_tag.substr(tag_start.size());
  // The dead batches, their locks held here while their files go.
  std::map<std::string, int> dead;
  std::error_code failed;
  for (fs::directory_iterator entry(out_dir, failed), end; !failed && entry != end;
       entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    const std::string pid = lock_batch(name);
    if (pid.empty()) continue;
    if (pid == own) {
      if (own_lock_found) dead.emplace(pid, -1);
      continue;
    }
    const int descriptor =
        ::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) continue;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
      dead.emplace(pid, descriptor);
    } else {
      ::close(descriptor);  // its batch is running
    }
  }
  if (dead.empty()) return 0;

  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  fs::recursive_directory_iterator entries(out_dir, fs::directory_options::skip_permission_denied,
                                           failed);
  for (auto entry = fs::begin(entries); !failed && entry != fs::end(entries); entry.increment(failed)) {
    const std::string name = entry->path().filename().string();
    if (name.empty() || name[0] != '.') continue;
    std::error_code ignored;
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      const std::string pid = folder_batch(name);
      if (!pid.empty() && dead.count(pid) != 0) {
        folders.push_back(entry->path());
        entry.disable_recursion_pending();
      }
      continue;
    }
    const std::string pid = file_batch(name);
    if (!pid.empty() && dead.count(pid) != 0) files.push_back(entry->path());
  }
  size_t removed = 0;
  for (const fs::path& file : files) {
    if (::unlink(file.c_str()) == 0) ++removed;
  }
  for (const fs::path& folder : folders) {
    std::error_code ignored;
    for (fs::directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored)) {
      if (::unlink(entry->path().c_str()) == 0) ++removed;
    }
    fs::remove_all(folder, ignored);
  }
  for (const auto& [pid, descriptor] : dead) {
    if (descriptor < 0) continue;
    ::unlink(join_path(out_dir, "." + std::string(tag_start) + pid + std::string(lock_end)).c_str());
    ::close(descriptor);
  }
  return removed;
}

}  // namespace vocalyse
