// A file written whole or not at all: written under a temporary name beside
// its target, then synced and renamed over the target in one step, so that
// whoever looks (a watcher of the folder, a run after a crash) finds either
// the file as it was before or the whole new one, never part of it.
//
// The temporary file is made new (O_CREAT | O_EXCL | O_NOFOLLOW) in the
// target's folder, so that no link is followed and nothing that stands there
// is written, replaced or removed, and the rename stays within one file
// system. Its name is hidden and names the target, the process and a number
// of the process (".x.png.4242-0.tmp"), cut so that it fits NAME_MAX
// whatever the target's name.
//
// Whether the target may be replaced at all is the guard's (file_guard.h:
// refusal_to_replace), which the caller asks first: the pages and the figure
// never replace a file of the run or a recording.
//
//   WholeFile file(path);
//   if (!file.is_open()) return file.error();
//   ... write through file.stream(), file.descriptor() or file.write() ...
//   if (!file.commit()) return file.error();
//
// A WholeFile that is not committed is abandoned when it is dropped: the
// temporary file is removed and the target stays as it was.
//
// Syncing before the rename makes the new file survive a crash of the
// machine too; it costs a few milliseconds a file, so writers of many files
// that a rerun makes again (the pages, a batch's outputs) leave it out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vocalyse {

class WholeFile {
 public:
  enum class Sync { before_rename, no };

  // Makes the temporary file beside target. When it cannot be made,
  // is_open() is false and error() says why. tag stands in the name in place
  // of the process id (empty: the process id), so that a writer of many
  // files (a batch) can tell its own temporary files from any other's.
  explicit WholeFile(std::string target, Sync sync = Sync::before_rename, std::string tag = {});
  ~WholeFile();
  WholeFile(WholeFile&& other) noexcept;
  WholeFile& operator=(WholeFile&& other) noexcept;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  bool is_open() const { return descriptor_ >= 0; }
  const std::string& target() const { return target_; }
  // The temporary file's name (for writers that take a file name).
  const std::string& temporary_name() const { return temporary_; }
  // Open for writing, until commit() or abandon() (-1 when not open).
  int descriptor() const { return descriptor_; }
  // A stdio stream on the descriptor, made at the first call; nullptr when
  // it cannot be made. commit() flushes and closes it.
  std::FILE* stream();
  // Writes all of data, through the stream once there is one; false, with
  // error(), when the write fails.
  bool write(const void* data, size_t length);

  // Flushes, syncs (unless made with Sync::no) and closes the file, then
  // renames it over the target.
  // False, with error(), when any step fails: the temporary file is then
  // removed and the target stays as it was.
  bool commit();
  // Closes and removes the temporary file; the target stays as it was.
  void abandon() noexcept;

  // For a caller that puts several files in place together: commit() without
  // the rename. The file is flushed, synced (unless made with Sync::no) and
  // closed under its temporary name; false, with error(), when a step fails
  // (the temporary file is then removed). The caller renames it, then says
  // so with placed(); until then dropping the object removes it.
  bool close_temporary();
  void placed() noexcept { temporary_.clear(); }

  // Why the last step failed (the system's words), or empty.
  const std::string& error() const { return error_; }

 private:
  void fail(int error_number);
  void close_quietly() noexcept;

  std::string target_;
  Sync sync_ = Sync::before_rename;
  std::string temporary_;
  int descriptor_ = -1;
  std::FILE* stream_ = nullptr;
  std::string error_;
};

// The name of temporary file number `number` of this process for target:
// in target's folder, "." + target's name + "." + tag + "-" + number +
// ".tmp", tag the process id when empty, target's name cut (at a character,
// not within one) so that the whole name fits NAME_MAX.
std::string whole_file_temporary_name(const std::string& target, unsigned long number,
                                      const std::string& tag = {});
// The next number of this process for whole_file_temporary_name (every
// number is given once).
unsigned long next_whole_file_number();

}  // namespace vocalyse
