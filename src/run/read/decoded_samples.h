// The 16-bit samples a decoding pass makes, kept so that the frames read
// them instead of decoding the recording a second time.
//
// The first memory_samples of them stay in memory (a short recording never
// touches the disk); beyond that they go to a temporary file in $TMPDIR,
// else /tmp, unlinked at once (data_copy.h), and the memory becomes that
// file's block buffer, for the writes and then for the reads. A full block is
// written by a thread of its own while the next one is filled in a second
// buffer, so that the decoding does not wait for the writes. Memory is
// memory_samples words whatever the recording's length (twice that while a
// long recording is being kept).
//
// Keeping is an optimisation and never a condition of the run: when no
// temporary file can be made or written (no room, a file-size limit, a
// folder that cannot be written), keep and start_reading say so, what was
// kept is dropped, and the caller decodes the recording again as it would
// without this store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/fault.h"

namespace vocalyse {

class DecodedSamples {
 public:
  // 512 Ki samples, 1 MiB: about 33 s at 16 kHz, 11 s at 48 kHz.
  static constexpr size_t default_memory_samples = size_t{1} << 19;

  // data_file_name names the recording in the faults and hints.
  explicit DecodedSamples(std::string data_file_name,
                          size_t memory_samples = default_memory_samples);
  ~DecodedSamples();
  DecodedSamples(const DecodedSamples&) = delete;
  DecodedSamples& operator=(const DecodedSamples&) = delete;

  // Keeps count more samples after those kept. False when they cannot be
  // kept: everything is dropped then, and every later call is false too.
  // A signal during a write ends the run (check_interrupt).
  bool keep(const int16_t* samples, size_t count);
  // Drops everything kept and keeps nothing more (the caller will decode
  // again).
  void discard();
  // Ends the keeping; the reads start at the first sample kept. False when
  // the last samples cannot be written or the file cannot be read from its
  // start (everything dropped, as for keep).
  bool start_reading();
  // Once reading: the next read starts again at the first sample kept (a
  // second pass over the kept samples). A temporary file that cannot be read
  // from its start: the read fault below.
  void read_again();

  // The samples kept in memory before the temporary file is made.
  size_t memory_samples() const { return capacity_; }
  // True while the samples kept so far are all there.
  bool holds_samples() const { return !dropped_; }
  // True once the samples went to the temporary file.
  bool in_file() const { return file_ >= 0; }

  // Fills up to count samples with the next ones kept; returns how many, 0
  // at the end (or when nothing is kept). Looks for a signal between
  // blocks. A read of the temporary file that fails: "** Error to read %s **"
  // (the data file), status 1, with a hint naming the file's folder.
  size_t read(int16_t* out, size_t count);

 private:
  bool write_block();
  bool hand_on_block();
  bool write_all(const int16_t* samples, size_t count);
  bool wait_for_writer();
  Fault read_fault() const;
  bool fill_block();
  void close_file();

  std::string data_file_name_;
  std::string folder_;  // of the temporary file, for the hint
  size_t capacity_;
  std::unique_ptr<int16_t[]> block_;
  size_t length_ = 0;    // samples in block_
  size_t position_ = 0;  // the next one read
  int file_ = -1;
  // The block being written by writer_, and whether that write failed
  // (read once writer_ is joined).
  std::unique_ptr<int16_t[]> writing_;
  std::thread writer_;
  bool write_failed_ = false;
  bool dropped_ = false;
  bool reading_ = false;
};

}  // namespace vocalyse
