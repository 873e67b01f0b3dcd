// The checked output file: every output of a run writes through it.
//
// open() opens the file for writing and creates it when it is missing, but
// empties nothing: the run opens its outputs before it reads its inputs, and
// a run that ends before it has accepted them leaves every output as it was.
// start() empties a regular file once the run writes it; an output that this
// open() created and that was never started is removed when it is dropped.
// create() is open() and start() at once. adopt() takes a file that the
// caller has just made and holds open (a batch's staged file).
//
// open() refuses, with "** Error to open %s **" (status 1) and a hint that
// says why:
// - a regular file that the run guards (one of its inputs, or another of its
//   outputs);
// - a regular file that another process holds locked: another run writes it;
// - an existing regular file whose first bytes show a recording.
// A regular output is locked (flock, exclusive, without waiting) while it is
// open. Pipes, FIFOs and devices are opened as they are and never emptied;
// pipes and FIFOs are written a line at a time.
//
// print() and write() add text; flush() at the end of every page and on
// every way out; close() at the end. Any failure throws "** Error to write
// %s **", status 1, once, and cuts the file back to its last line end, so that
// it never ends in half a line. A write cut short by a signal, or one to a
// pipe that has lost its reader, ends the run with the signal's status
// instead (the interrupt Fault of base/interrupt.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "base/descriptor_stream.h"
#include "base/file_guard.h"

namespace vocalyse {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Opens the file without emptying it (see above). A FIFO waits here for its
  // reader; a signal ends the wait and the run.
  void open(const std::string& file_name);
  // Empties a regular file; from here on the file is the run's. The first
  // write starts a file that was not started.
  void start();
  void create(const std::string& file_name);
  // Writes through descriptor, a new empty regular file that the caller made
  // (O_CREAT | O_EXCL) under file_name and keeps open until after close():
  // no other file of the run can be it, so it is neither looked at, locked,
  // guarded nor emptied, and close() leaves the descriptor to its owner.
  // Nobody reads it before the caller puts it in place: its buffer holds
  // more than a page's lines.
  void adopt(int descriptor, const std::string& file_name);
  bool is_open() const { return file_ != nullptr; }
  const std::string& name() const { return name_; }
  // True when the file can be written again from its start: not a pipe, a
  // FIFO or a terminal.
  bool can_rewrite_start() const;

  // printf into the file; every failure throws "** Error to write %s **"
  // and leaves the file ending on a whole line.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(const char* text);
  void write(const char* text, size_t length);
  // Writes text over the start of the file, then goes back to its end.
  void rewrite_start(const char* text, size_t length);
  void flush();
  // Flushes and closes; a failure throws like a write.
  void close();

 private:
  [[noreturn]] void fail();
  void refuse_regular(int descriptor, off_t size);
  void remove_if_unstarted() noexcept;
  void stop_waiting_on_pipe() noexcept;

  void make_stream(int descriptor, DescriptorOwner owner, size_t buffer_bytes);

  std::FILE* file_ = nullptr;
  int descriptor_ = -1;  // the stream's
  bool adopted_ = false;  // the descriptor is the caller's (adopt())
  // The stream's buffer: the stream is always closed before it goes.
  std::unique_ptr<char[]> buffer_;
  size_t buffer_bytes_ = 0;
  std::string name_;
  FileIdentity identity_;
  FileGuard guard_;
  bool pipe_ = false;     // a FIFO or a socket
  bool created_ = false;  // made by open()
  bool started_ = false;
};

// True when the name leads to a FIFO or a socket (links followed), which
// open() would have to wait on and which cannot be written twice.
bool names_a_pipe(const std::string& name);

}  // namespace vocalyse
