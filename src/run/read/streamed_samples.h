// The samples of a decoder handed to the frames while the decoder goes on:
// a run that needs only the sample count before its first frame (the header
// announces it: SoundDecoder::announced_samples) analyses the recording while
// it is decoded, instead of after a whole pass.
//
// One thread decodes into a ring of ring_samples and the reader takes them
// out in order; the decoder waits while the ring is full, the reader
// while it is empty. Without a thread to spare (one job), the reader decodes
// a block itself whenever the ring runs dry: the same samples in the same
// order. Memory is the ring and the decoder's buffers, whatever the
// recording's length.
//
// Faults: whatever the decoder throws (a read error in mid-file, a signal)
// reaches the reader as that Fault, after every sample decoded before it, so
// that the frames read whole before it count; the hints the decoder gives
// meanwhile travel in the Fault instead of being written from the decoding
// thread. A file that holds fewer or more samples than its header announced
// is the fault "** Error to read %s **", status 1, with a hint saying so, at
// the point where it shows: the first sample missing, or the last one
// announced (the reader waits there for the decoder to find the file's end).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/fault.h"

#include "run/read/sound_decoder.h"

namespace vocalyse {

class StreamedSamples {
 public:
  // 256 Ki samples, 512 KiB: 16 s at 16 kHz, far more than the frames of the
  // pages read ahead take at once.
  static constexpr size_t ring_samples = size_t{1} << 18;

  // Takes the open decoder, which announces its samples (announced_samples()
  // >= 0). With own_thread, a thread starts decoding at once. data_file_name
  // names the recording in the faults and hints.
  StreamedSamples(SoundDecoder decoder, std::string data_file_name, bool own_thread);
  // Stops the decoding thread (between two blocks) and waits for it.
  ~StreamedSamples();
  StreamedSamples(const StreamedSamples&) = delete;
  StreamedSamples& operator=(const StreamedSamples&) = delete;

  int64_t announced() const { return announced_; }

  // Fills up to count samples with the next ones, waiting for the decoder;
  // returns how many, fewer than count only at the announced end (0 after
  // it). Throws the decoder's fault, or the fault of a count that differs
  // from the one announced, where it shows. Looks for a signal while it
  // waits (check_interrupt), in the calling thread.
  size_t read(int16_t* out, size_t count);

 private:
  // Decodes the next block into the ring; false when the decoding has ended
  // (the file's end, or a fault kept for the reader).
  bool decode_block();
  // Waits until the ring holds wanted samples, and with to_end until the
  // decoding has ended; throws the decoder's fault where it shows.
  void wait_for(size_t wanted, bool to_end);
  // Makes the samples read known to the decoder as taken, and wakes it when
  // it waits for the room they leave.
  void publish_taken();
  void decode_all();
  void finish(std::exception_ptr fault);
  Fault count_fault(int64_t decoded, bool more) const;

  SoundDecoder decoder_;
  std::string data_file_name_;
  std::ostringstream hints_;  // the decoder's, while it decodes here
  const int64_t announced_;
  // The ring: the resampler's floats, rounded as they are taken (so that
  // the decoding thread does no more than decode and resample), or the
  // decoder's samples.
  std::unique_ptr<float[]> floats_;
  std::unique_ptr<int16_t[]> words_;

  std::mutex mutex_;
  std::condition_variable changed_;  // samples written or taken, or the end
  // Samples the decoder has put in the ring (changed under mutex_) and the
  // reader has taken out: a read that finds its samples there takes them
  // without the mutex.
  // The reader tells the decoder what it has taken a batch at a time
  // (publish_samples), far less than the ring, so that its reads rarely
  // touch what the decoder reads.
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> taken_{0};
  int64_t read_ = 0;  // samples the reader has taken out, its own count
  bool ended_ = false;   // the decoding is over: written_ is final
  // The reader waits until written_ comes to this (-1: it does not wait);
  // the decoder waits for room.
  int64_t reader_waits_for_ = -1;
  // The decoder is about to wait for room, or waits: set before it looks
  // at taken_, so that a reader that takes samples either is seen or sees it.
  std::atomic<bool> decoder_waits_{false};
  bool stopping_ = false;
  std::exception_ptr fault_;  // why it ended early, or the count's fault
  std::thread thread_;
};

}  // namespace vocalyse
