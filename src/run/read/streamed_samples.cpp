#include "run/read/streamed_samples.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"

namespace vocalyse {
namespace {

// Samples decoded into the ring at once.
constexpr size_t block_samples = 16384;
// Each side is woken when this many samples are there for it (or the
// decoding has ended), not for every block: a wake costs a system call.
constexpr size_t wake_samples = size_t{1} << 15;
// The reader makes its reads known to the decoder this many samples at a
// time (well under the ring's room for a block, ring_samples - block_samples).
constexpr size_t publish_samples = 4096;
// How long the reader waits for samples before it looks for a signal again.
constexpr auto signal_look = std::chrono::milliseconds(20);

}  // namespace

StreamedSamples::StreamedSamples(SoundDecoder decoder, std::string data_file_name, bool own_thread)
    : decoder_(std::move(decoder)),
      data_file_name_(std::move(data_file_name)),
      announced_(decoder_.announced_samples()) {
  if (decoder_.resamples_to_floats()) {
    floats_.reset(new float[ring_samples]);
  } else {
    words_.reset(new int16_t[ring_samples]);
  }
  decoder_.set_diagnostics(&hints_);
  if (!own_thread) return;
  try {
    // The signals stay with the reader's thread, whose waits they end.
    InterruptsBlocked blocked;
    thread_ = std::thread([this] { decode_all(); });
  } catch (const std::system_error&) {
    // No thread to be had: the reader decodes as it reads.
  }
}

StreamedSamples::~StreamedSamples() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StreamedSamples::decode_all() {
  while (decode_block()) {
  }
}

bool StreamedSamples::decode_block() {
  try {
    int64_t written = 0;
    int64_t taken = 0;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) break;
        decoder_waits_.store(true);
        if (written_.load() - taken_.load() <= static_cast<int64_t>(ring_samples - block_samples)) break;
        changed_.wait(lock);
      }
      decoder_waits_.store(false);
      if (stopping_ || ended_) return false;
      written = written_.load();
      taken = taken_.load();
    }
    if (written == announced_) {
      // The file must end here: a header that counted too few shows now.
      int16_t word = 0;
      float sample = 0.0f;
      if ((floats_ ? decoder_.read_resampled(&sample, 1) : decoder_.read(&word, 1)) > 0) {
        throw count_fault(written + 1, true);
      }
      finish(nullptr);
      return false;
    }
    const size_t at = static_cast<size_t>(written % static_cast<int64_t>(ring_samples));
    const size_t room = ring_samples - static_cast<size_t>(written - taken);
    const size_t length = std::min({room, ring_samples - at, block_samples,
                                    static_cast<size_t>(announced_ - written)});
    // The reader takes only samples before written_: this part of the ring
    // is the decoder's alone until it is published below.
    const size_t got = floats_ ? decoder_.read_resampled(floats_.get() + at, length)
                               : decoder_.read(words_.get() + at, length);
    if (got == 0) throw count_fault(written, false);
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      written_.store(written_.load() + static_cast<int64_t>(got));
      if (reader_waits_for_ >= 0 && written_.load() >= reader_waits_for_) {
        reader_waits_for_ = -1;
        wake = true;
      }
    }
    if (wake) changed_.notify_all();
    return true;
  } catch (...) {
    finish(std::current_exception());
    return false;
  }
}

void StreamedSamples::finish(std::exception_ptr fault) {
  // The decoder's hints belong to its fault: the run writes them with it.
  const std::string hints = hints_.str();
  if (fault && !hints.empty()) {
    try {
      std::rethrow_exception(fault);
    } catch (const Fault& raised) {
      std::string hint = hints.substr(0, hints.find_last_not_of('\n') + 1);
      if (!raised.hint().empty()) hint += "\n" + raised.hint();
      fault = std::make_exception_ptr(Fault(raised.message(), raised.status(), hint));
    } catch (...) {
    }
  }
  // The decoder's buffers, its resampler and its threads go now.
  decoder_.close();
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    fault_ = fault;
  }
  changed_.notify_all();
}

Fault StreamedSamples::count_fault(int64_t decoded, bool more) const {
  const std::string name = printable(data_file_name_);
  const std::string announced = std::to_string(announced_);
  std::string hint = "Hint: " + name;
  if (more) {
    hint += " holds more than the " + announced + " samples its header announces: its header is wrong";
  } else {
    hint += " ends after " + std::to_string(decoded) + " of the " + announced +
            " samples its header announces: the file is cut short or its header is wrong";
  }
  hint += "; the rows of the frames before are written; given on standard input (- < " + name +
          ") it is decoded whole before the analysis";
  return read_error(data_file_name_, hint);
}

size_t StreamedSamples::read(int16_t* out, size_t count) {
  const int64_t taken = read_;
  const int64_t left = announced_ - taken;
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), left));
  // The read that reaches the announced end waits for the decoder's verdict
  // on the file's end.
  const bool to_end = static_cast<int64_t>(wanted) == left;
  // Samples already in the ring are taken without the mutex.
  if (to_end || written_.load(std::memory_order_acquire) - taken < static_cast<int64_t>(wanted)) {
    wait_for(wanted, to_end);
  }
  // Samples before written_ stay as they are until taken.
  size_t done = 0;
  while (done < wanted) {
    const size_t at = static_cast<size_t>((taken + static_cast<int64_t>(done)) %
                                          static_cast<int64_t>(ring_samples));
    const size_t length = std::min(wanted - done, ring_samples - at);
    if (floats_) {
      to_pcm16(floats_.get() + at, length, out + done);
    } else {
      std::copy_n(words_.get() + at, length, out + done);
    }
    done += length;
  }
  read_ = taken + static_cast<int64_t>(wanted);
  if (read_ - taken_.load(std::memory_order_relaxed) >= static_cast<int64_t>(publish_samples)) {
    publish_taken();
  }
  return wanted;
}

void StreamedSamples::publish_taken() {
  taken_.store(read_);
  // A decoder that waits for room (or is about to) is woken once there is
  // a batch of it; under the mutex, so that it is either waiting already or
  // still to look at taken_.
  if (decoder_waits_.load() &&
      written_.load() - read_ <= static_cast<int64_t>(ring_samples - wake_samples)) {
    {
      std::lock_guard guard(mutex_);
    }
    changed_.notify_all();
  }
}

void StreamedSamples::wait_for(size_t wanted, bool to_end) {
  // The decoder may be waiting for the room of the samples read.
  publish_taken();
  const int64_t taken = read_;
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool ready = written_.load() - taken >= static_cast<int64_t>(wanted);
    if (ready && (!to_end || ended_)) {
      if (to_end && fault_) std::rethrow_exception(fault_);
      break;
    }
    if (ended_) std::rethrow_exception(fault_);
    if (thread_.joinable()) {
      // Woken once a batch is there, not at every block the decoder adds.
      reader_waits_for_ =
          std::min(announced_, taken + static_cast<int64_t>(std::max(wanted, wake_samples)));
      changed_.wait_for(lock, signal_look);
      reader_waits_for_ = -1;
      lock.unlock();
      check_interrupt();
    } else {
      // The ring is all but empty here, so the decoder never waits for room.
      lock.unlock();
      check_interrupt();
      decode_block();
    }
    lock.lock();
  }
}

}  // namespace vocalyse
