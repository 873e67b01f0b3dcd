#include "run/read/decoded_samples.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/data_copy.h"

namespace vocalyse {

// The capacity is at least one sample: with none, keep could never copy a sample and would loop
// for ever.
DecodedSamples::DecodedSamples(std::string data_file_name, size_t memory_samples)
    : data_file_name_(std::move(data_file_name)),
      capacity_(std::max(memory_samples, size_t{1})),
      // Left uninitialised: the pages a short recording does not reach are
      // never touched.
      block_(new int16_t[capacity_]) {}

DecodedSamples::~DecodedSamples() {
  wait_for_writer();
  close_file();
}

// Joins the thread writing the block before, if any; false when that write
// failed.
bool DecodedSamples::wait_for_writer() {
  if (writer_.joinable()) writer_.join();
  return !write_failed_;
}

void DecodedSamples::close_file() {
  if (file_ >= 0) ::close(file_);
  file_ = -1;
}

void DecodedSamples::discard() {
  wait_for_writer();
  close_file();
  block_.reset();
  writing_.reset();
  length_ = position_ = 0;
  dropped_ = true;
}

bool DecodedSamples::keep(const int16_t* samples, size_t count) {
  if (dropped_ || reading_) return false;
  while (count > 0) {
    if (length_ == capacity_ && !hand_on_block()) return false;
    const size_t n = std::min(count, capacity_ - length_);
    std::copy_n(samples, n, block_.get() + length_);
    length_ += n;
    samples += n;
    count -= n;
  }
  return true;
}

// Writes count samples at the end of the temporary file; false when they
// cannot be (a full disk, a file-size limit (SIGXFSZ is ignored), an I/O
// error).
bool DecodedSamples::write_all(const int16_t* samples, size_t count) {
  const char* bytes = reinterpret_cast<const char*>(samples);
  const size_t total = count * sizeof(int16_t);
  for (size_t done = 0; done < total;) {
    const ssize_t written = ::write(file_, bytes + done, total - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      // The writing thread leaves the signals to the decoding one, which
      // looks for them between its blocks.
    } else {
      return false;
    }
  }
  return true;
}

// Makes the temporary file at the first block; false (everything dropped)
// when it cannot be made.
bool DecodedSamples::write_block() {
  if (file_ < 0) {
    try {
      DataCopyFile made = make_data_copy_file(data_file_name_);
      file_ = made.descriptor;
      folder_ = made.folder;
    } catch (const Fault&) {
      discard();
      return false;
    }
  }
  if (!wait_for_writer() || !write_all(block_.get(), length_)) {
    discard();
    return false;
  }
  length_ = 0;
  return true;
}

// The full block goes to a thread that writes it while the next one is
// filled in the other buffer (once the write before has ended); false
// (everything dropped) when the file cannot be made or a write failed.
bool DecodedSamples::hand_on_block() {
  if (file_ < 0) return write_block();
  if (!wait_for_writer()) {
    discard();
    return false;
  }
  if (!writing_) writing_.reset(new int16_t[capacity_]);
  std::swap(block_, writing_);
  const size_t length = length_;
  length_ = 0;
  try {
    InterruptsBlocked blocked;  // the signals stay with the decoding thread
    writer_ = std::thread([this, length] { write_failed_ = !write_all(writing_.get(), length); });
  } catch (const std::system_error&) {
    // No thread: this one writes it.
    if (!write_all(writing_.get(), length)) {
      discard();
      return false;
    }
  }
  return true;
}

bool DecodedSamples::start_reading() {
  if (dropped_) return false;
  reading_ = true;
  position_ = 0;
  if (file_ < 0) return true;  // all of them in memory
  if (!wait_for_writer()) {
    discard();
    return false;
  }
  writing_.reset();
  if (length_ > 0 && !write_block()) return false;
  if (::lseek(file_, 0, SEEK_SET) != 0) {
    discard();
    return false;
  }
  length_ = 0;
  return true;
}

void DecodedSamples::read_again() {
  if (dropped_ || !reading_) return;
  position_ = 0;
  if (file_ < 0) return;  // all of them in the block
  length_ = 0;
  if (::lseek(file_, 0, SEEK_SET) != 0) throw read_fault();
}

// A read of the temporary file that failed, errno still telling why.
Fault DecodedSamples::read_fault() const {
  const std::string reason = std::strerror(errno);
  return Fault(format_message("** Error to read %s **", data_file_name_), 1,
               "Hint: the samples decoded from " + data_file_name_ + " are kept in " + folder_ +
                   " while the run reads them, but that file could not be read (" + reason + ")");
}

// The next block from the temporary file; false at its end.
bool DecodedSamples::fill_block() {
  check_interrupt();
  char* bytes = reinterpret_cast<char*>(block_.get());
  const size_t total = capacity_ * sizeof(int16_t);
  size_t got = 0;
  while (got < total) {
    const ssize_t n = ::read(file_, bytes + got, total - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      check_interrupt();
    } else {
      throw read_fault();
    }
  }
  length_ = got / sizeof(int16_t);
  position_ = 0;
  return length_ > 0;
}

size_t DecodedSamples::read(int16_t* out, size_t count) {
  if (dropped_ || !reading_) return 0;
  size_t done = 0;
  while (done < count) {
    if (position_ == length_ && (file_ < 0 || !fill_block())) break;
    const size_t n = std::min(count - done, length_ - position_);
    std::copy_n(block_.get() + position_, n, out + done);
    position_ += n;
    done += n;
  }
  return done;
}

}  // namespace vocalyse
