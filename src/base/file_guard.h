// The files a run must leave as they are.
//
// A file is known by its identity (device and inode), so that every spelling
// of it, links included, is the same file. The run guards the regular files it
// reads and writes while it runs: an output (a page included) that would land
// on one of them is refused. An existing file whose first bytes show a
// recording is never written over either.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vocalyse {

struct FileIdentity {
  bool exists = false;
  bool regular = false;  // a regular file (not a pipe, device or folder)
  dev_t device = 0;
  ino_t inode = 0;
  // Two identities of existing files are equal when they are the same file.
  bool operator==(const FileIdentity&) const = default;
};

// For sets of identities (of existing files).
struct FileIdentityHash {
  size_t operator()(const FileIdentity& identity) const noexcept;
};

// The file the name leads to, links followed; exists is false when none.
FileIdentity identify_file(const std::string& name);
FileIdentity identify_descriptor(int descriptor);
bool same_file(const FileIdentity& a, const FileIdentity& b);

// Registers a regular file with what it is to the run ("the data file") for
// as long as the guard lives. Anything but an existing regular file is not
// registered.
class FileGuard {
 public:
  FileGuard() = default;
  FileGuard(const FileIdentity& identity, std::string role);
  FileGuard(FileGuard&& other) noexcept : ticket_(other.ticket_) { other.ticket_ = 0; }
  FileGuard& operator=(FileGuard&& other) noexcept;
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  ~FileGuard() { release(); }

  void release() noexcept;

 private:
  long ticket_ = 0;
};

// What the guarded file of this identity is to the run, or empty when it is
// not guarded.
std::string guarded_role(const FileIdentity& identity);

// Why an output must not write over a file: the run guards it (one of its
// inputs or outputs), or the file holds a recording. Every output asks before
// it writes over a file that exists: the checked output file
// (output_file.h), the pages and the figure.
struct Refusal {
  std::string role;                 // the guarded file's role ("the data file"), or empty
  const char* recording = nullptr;  // the recording the file starts as ("a WAV file"), or nullptr
  explicit operator bool() const { return !role.empty() || recording != nullptr; }
  // Why, for a hint: "NAME is the data file" for a guarded file, else
  // "NAME holds a recording (it starts as a WAV file)".
  std::string reason(const std::string& name) const;
};

// The refusal of the file at name, links followed: both its role and the
// recording it holds; none when nothing is there.
Refusal refusal_to_replace(const std::string& name);
// Its two parts, for an output that takes its lock between them: the role of
// the file of this identity, and the recording that the open file holds.
Refusal guard_refusal(const FileIdentity& identity);
Refusal recording_refusal(int descriptor);

// The kind of recording that these first bytes of a file start ("a WAV
// file"), or nullptr when they start none: RIFF....WAVE, RIFX,
// FORM....AIFF or AIFC, fLaC, OggS, ID3, or an MPEG audio frame sync (0xFFE).
inline constexpr size_t recording_head_bytes = 12;
const char* recording_kind(const unsigned char* head, size_t length);

// The same for the first bytes of the open file, read through a descriptor
// of its own (the file may be open for writing only); nullptr when it holds
// no recording or cannot be read.
const char* recording_kind_of_descriptor(int descriptor);
const char* recording_kind_of_file(const std::string& name);
// The same, read through descriptor itself, which is open for reading.
const char* recording_kind_read(int descriptor);

}  // namespace vocalyse
