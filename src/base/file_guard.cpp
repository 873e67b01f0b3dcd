/*
 * Finds out whether an output would land on a file that must stay as it is, by two separate tests:
 * a live FileGuard registered the same device and inode, or the file's first bytes start a
 * recording. Guards and lookups share one process-wide registry under its mutex; a guard keeps
 * only a ticket, with which release() takes its entry out again. The recording tests differ in how
 * they reach the file, but all read its head with read_head and judge it in recording_kind.
 */
#include "base/file_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vocalyse {
namespace {

FileIdentity identity_of(const struct stat& info) {
  return {true, S_ISREG(info.st_mode), info.st_dev, info.st_ino};
}

// Entries are told apart by ticket, not by identity: two guards may register the same file, and
// releasing one must leave the other's entry.
struct GuardedEntry {
  long ticket;
  FileIdentity identity;
  std::string role;
};

// The guarded files of the process: a handful at most (the inputs and the
// outputs of one run).
struct GuardRegistry {
  std::mutex mutex;
  std::vector<GuardedEntry> entries;
  // Raised before use, so the first ticket is 1 and 0 stays free to mean a guard that holds
  // nothing.
  long last_ticket = 0;
};

GuardRegistry& registry() {
  static GuardRegistry instance;
  return instance;
}

// Checks no bounds: the caller first makes sure that the head is as long as the tag.
bool tag_is(const unsigned char* bytes, const char* tag) {
  return std::memcmp(bytes, tag, std::strlen(tag)) == 0;
}

// Reads up to recording_head_bytes from the start of the file.
size_t read_head(int descriptor, unsigned char* head) {
  size_t got = 0;
  while (got < recording_head_bytes) {
    // pread takes its own offset, so the descriptor's file position does not move; a short read
    // goes on from got.
    ssize_t n = ::pread(descriptor, head + got, recording_head_bytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

FileIdentity identify_file(const std::string& name) {
  struct stat info {};
  if (name.empty() || ::stat(name.c_str(), &info) != 0) return {};
  return identity_of(info);
}

FileIdentity identify_descriptor(int descriptor) {
  struct stat info {};
  if (descriptor < 0 || ::fstat(descriptor, &info) != 0) return {};
  return identity_of(info);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  // Without the exists checks two missing files would match, both having device 0 and inode 0.
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

size_t FileIdentityHash::operator()(const FileIdentity& identity) const noexcept {
  // Inode 10 on device 3 gives 313 to hash; large values wrap, which is harmless in unsigned
  // arithmetic.
  return std::hash<unsigned long long>()(static_cast<unsigned long long>(identity.inode) * 31u +
                                         static_cast<unsigned long long>(identity.device));
}

FileGuard::FileGuard(const FileIdentity& identity, std::string role) {
  if (!identity.exists || !identity.regular) return;
  GuardRegistry& guarded = registry();
  std::lock_guard lock(guarded.mutex);
  ticket_ = ++guarded.last_ticket;
  guarded.entries.push_back({ticket_, identity, std::move(role)});
}

FileGuard& FileGuard::operator=(FileGuard&& other) noexcept {
  if (this != &other) {
    // Drops this guard's own entry before its ticket is overwritten; otherwise nothing could
    // remove that entry any more.
    release();
    ticket_ = other.ticket_;
    other.ticket_ = 0;
  }
  return *this;
}

void FileGuard::release() noexcept {
  if (ticket_ == 0) return;
  GuardRegistry& guarded = registry();
  std::lock_guard lock(guarded.mutex);
  std::erase_if(guarded.entries, [&](const GuardedEntry& entry) { return entry.ticket == ticket_; });
  ticket_ = 0;
}

std::string guarded_role(const FileIdentity& identity) {
  GuardRegistry& guarded = registry();
  std::lock_guard lock(guarded.mutex);
  // Entries stay in the order registered, so a file guarded twice answers with its earliest role
  // still held.
  for (const GuardedEntry& entry : guarded.entries) {
    if (same_file(entry.identity, identity)) return entry.role;
  }
  return {};
}

std::string Refusal::reason(const std::string& name) const {
  if (!role.empty()) return name + " is " + role;
  if (recording != nullptr) return name + " holds a recording (it starts as " + recording + ")";
  return {};
}

Refusal refusal_to_replace(const std::string& name) {
  Refusal refusal = guard_refusal(identify_file(name));
  refusal.recording = recording_kind_of_file(name);
  return refusal;
}

Refusal guard_refusal(const FileIdentity& identity) { return {guarded_role(identity), nullptr}; }

Refusal recording_refusal(int descriptor) { return {{}, recording_kind_of_descriptor(descriptor)}; }

const char* recording_kind(const unsigned char* head, size_t length) {
  // The length is tested first, so bytes that were never read are not compared. RIFF also holds
  // other kinds of content, hence the second tag at byte 8.
  if (length >= 12 && tag_is(head, "RIFF") && tag_is(head + 8, "WAVE")) return "a WAV file";
  if (length >= 4 && tag_is(head, "RIFX")) return "a RIFX WAV file";
  if (length >= 12 && tag_is(head, "FORM") && (tag_is(head + 8, "AIFF") || tag_is(head + 8, "AIFC"))) {
    return "an AIFF file";
  }
  if (length >= 4 && tag_is(head, "fLaC")) return "a FLAC file";
  if (length >= 4 && tag_is(head, "OggS")) return "an Ogg file";
  if (length >= 3 && tag_is(head, "ID3")) return "an MP3 file (ID3 tag)";
  // Eleven set bits: FF FB passes, as FB & E0 is E0, while FF D8 leaves C0 and does not.
  if (length >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return "an MPEG audio file";
  return nullptr;
}

const char* recording_kind_of_descriptor(int descriptor) {
  // The output may be open for writing only: its start is read through a
  // descriptor of its own on the same file.
  int reader = ::open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(),
                      O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (reader < 0) return nullptr;
  unsigned char head[recording_head_bytes];
  size_t got = read_head(reader, head);
  ::close(reader);
  return recording_kind(head, got);
}

const char* recording_kind_read(int descriptor) {
  unsigned char head[recording_head_bytes];
  return recording_kind(head, read_head(descriptor, head));
}

const char* recording_kind_of_file(const std::string& name) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a pipe.
  int reader = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (reader < 0) return nullptr;
  struct stat info {};
  const char* kind = nullptr;
  // Asked of the open descriptor, so the file checked is the one read, even if the name changes
  // meanwhile.
  if (::fstat(reader, &info) == 0 && S_ISREG(info.st_mode)) {
    unsigned char head[recording_head_bytes];
    kind = recording_kind(head, read_head(reader, head));
  }
  ::close(reader);
  return kind;
}

}  // namespace vocalyse
