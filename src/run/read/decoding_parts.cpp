#include "run/read/decoding_parts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "base/interrupt.h"

namespace vocalyse {

void mix_to_mono(const double* in, size_t frames, int channel_count, int channel, double* mono) {
  const auto channels = static_cast<size_t>(channel_count);
  if (channel > 0) {
    const auto taken = static_cast<size_t>(channel - 1);
    for (size_t i = 0; i < frames; ++i) mono[i] = in[i * channels + taken];
  } else if (channels == 1) {
    std::copy_n(in, frames, mono);
  } else if (channels == 2) {
    // The common case, written out so that the compiler can vectorise it;
    // the same sum and division as below.
    for (size_t i = 0; i < frames; ++i) mono[i] = (in[2 * i] + in[2 * i + 1]) / 2.0;
  } else {
    const auto divisor = static_cast<double>(channels);
    for (size_t i = 0; i < frames; ++i) {
      double sum = 0.0;
      for (size_t c = 0; c < channels; ++c) sum += in[i * channels + c];
      mono[i] = sum / divisor;
    }
  }
}

namespace {

// A worker's own view of the shared descriptor for libsndfile's virtual
// I/O: positioned reads at an offset of its own, so that the workers and the
// decoder's own handle never move each other's file position.
struct PositionedFile {
  int descriptor = -1;
  sf_count_t length = 0;
  sf_count_t offset = 0;
};

sf_count_t file_length(void* user) { return static_cast<PositionedFile*>(user)->length; }

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
  auto& file = *static_cast<PositionedFile*>(user);
  const sf_count_t base = whence == SEEK_CUR ? file.offset : whence == SEEK_END ? file.length : 0;
  file.offset = base + offset;
  return file.offset;
}

sf_count_t file_read(void* to, sf_count_t count, void* user) {
  auto& file = *static_cast<PositionedFile*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(file.descriptor, static_cast<char*>(to) + done,
                                static_cast<size_t>(count - done), file.offset + done);
    if (got > 0) {
      done += got;
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  file.offset += done;
  return done;
}

sf_count_t file_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t file_tell(void* user) { return static_cast<PositionedFile*>(user)->offset; }

// FLAC only: lossless, its frames decoded independently, and libFLAC seeks to
// the sample. Uncompressed files would decode exactly in parts too, but
// libsndfile reads them about as fast as the calling thread resamples and
// rounds, and the parts gain nothing there.
bool exact_encoding(int format) {
  if ((format & SF_FORMAT_TYPEMASK) != SF_FORMAT_FLAC) return false;
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
      return true;
    default:
      return false;
  }
}

// SampleSource of open_word_source.
class WordSource : public SampleSource {
 public:
  ~WordSource() override {
    if (file_ != nullptr) sf_close(file_);
  }

  bool open(int descriptor, int32_t sample_rate, int64_t frames) {
    source_.descriptor = descriptor;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return false;
    source_.length = status.st_size;
    SF_VIRTUAL_IO io{file_length, file_seek, file_read, file_write, file_tell};
    SF_INFO info{};
    file_ = sf_open_virtual(&io, SFM_READ, &info, &source_);
    return file_ != nullptr && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 &&
           info.channels == 1 && info.samplerate == sample_rate && info.frames == frames &&
           info.seekable != 0;
  }

  size_t read(int64_t first, int16_t* out, size_t count) override {
    if (first != position_) {
      if (sf_seek(file_, first, SEEK_SET) != first) return 0;
      position_ = first;
    }
    size_t done = 0;
    while (done < count) {
      const sf_count_t got = sf_readf_short(file_, out + done, static_cast<sf_count_t>(count - done));
      if (got <= 0 || sf_error(file_) != SF_ERR_NO_ERROR) break;
      done += static_cast<size_t>(got);
    }
    position_ += static_cast<int64_t>(done);
    return done;
  }

 private:
  PositionedFile source_;
  SNDFILE* file_ = nullptr;
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<SampleSource> open_word_source(int descriptor, int32_t sample_rate, int64_t frames) {
  auto source = std::make_unique<WordSource>();
  if (!source->open(descriptor, sample_rate, frames)) return nullptr;
  return source;
}

bool DecodingParts::suits(const SF_INFO& info) {
  return info.seekable != 0 && info.frames > 2 * part_frames && info.frames != SF_COUNT_MAX &&
         info.channels > 0 && exact_encoding(info.format);
}

DecodingParts::DecodingParts(int descriptor, const SF_INFO& info, int channel, size_t block_frames,
                             int workers, bool floats)
    : descriptor_(descriptor),
      info_(info),
      channel_(channel),
      block_frames_(std::max(block_frames, size_t{1})),
      workers_(workers),
      floats_(floats),
      part_count_((info.frames + part_frames - 1) / part_frames),
      slots_(static_cast<size_t>(slots_a_worker * workers)) {
  for (size_t s = 0; s < slots_.size(); ++s) {
    // As floats, a part is mixed block by block through the worker's own
    // doubles: the slot holds the floats alone.
    if (floats_) {
      slots_[s].floats.resize(static_cast<size_t>(part_frames));
    } else {
      slots_[s].mono.resize(static_cast<size_t>(part_frames));
    }
    slots_[s].part = static_cast<int64_t>(s);
  }
}

std::unique_ptr<DecodingParts> DecodingParts::start(int descriptor, const SF_INFO& info, int channel,
                                                    size_t block_frames, int workers, bool floats) {
  if (workers < 1) return nullptr;
  try {
    std::unique_ptr<DecodingParts> parts(
        new DecodingParts(descriptor, info, channel, block_frames, workers, floats));
    // The signals stay with the calling thread, whose reads they interrupt.
    InterruptsBlocked blocked;
    for (int w = 0; w < workers; ++w) parts->threads_.emplace_back(&DecodingParts::work, parts.get(), w);
    return parts;
  } catch (const std::exception&) {
    // No memory or no thread for the parts: the decoder decodes alone.
    return nullptr;
  }
}

DecodingParts::~DecodingParts() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  free_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DecodingParts::work(int worker) {
  PositionedFile source;
  source.descriptor = descriptor_;
  struct stat status {};
  if (::fstat(descriptor_, &status) == 0) source.length = status.st_size;
  SF_VIRTUAL_IO io{file_length, file_seek, file_read, file_write, file_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &source);
  // The same file as the decoder's, or no part of it is used.
  const bool usable = file != nullptr && info.format == info_.format &&
                      info.channels == info_.channels && info.samplerate == info_.samplerate &&
                      info.frames == info_.frames;
  if (file != nullptr) sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  std::vector<double> interleaved;
  std::vector<double> mixed;  // a block's mono doubles, with floats_
  if (usable) {
    interleaved.resize(block_frames_ * static_cast<size_t>(info_.channels));
    if (floats_) mixed.resize(block_frames_);
  }

  sf_count_t position = 0;
  const auto slot_count = static_cast<int64_t>(slots_.size());
  for (int64_t part = worker; part < part_count_; part += workers_) {
    Slot& slot = slots_[static_cast<size_t>(part % slot_count)];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      free_.wait(lock, [&] { return stopping_ || (slot.part == part && !slot.ready); });
      if (stopping_) break;
    }
    const sf_count_t first = part * part_frames;
    const sf_count_t wanted = std::min(part_frames, info_.frames - first);
    sf_count_t frames = 0;
    bool exact = usable;
    bool more = false;
    if (exact && position != first) {
      exact = sf_seek(file, first, SEEK_SET) == first;
      position = first;
    }
    while (exact && frames < wanted) {
      const sf_count_t asked = std::min(static_cast<sf_count_t>(block_frames_), wanted - frames);
      const sf_count_t got = sf_readf_double(file, interleaved.data(), asked);
      if (got != asked || sf_error(file) != SF_ERR_NO_ERROR) {
        exact = false;
        break;
      }
      double* mono = floats_ ? mixed.data() : slot.mono.data() + frames;
      mix_to_mono(interleaved.data(), static_cast<size_t>(got), info_.channels, channel_, mono);
      if (floats_) {
        float* to = slot.floats.data() + frames;
        for (sf_count_t i = 0; i < got; ++i) to[i] = static_cast<float>(mono[i]);
      }
      frames += got;
      position += got;
    }
    // Frames beyond the header's count are left to the decoder.
    if (exact && part == part_count_ - 1) more = sf_readf_double(file, interleaved.data(), 1) > 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.frames = static_cast<size_t>(frames);
      slot.exact = exact;
      slot.more = more;
      slot.ready = true;
    }
    ready_.notify_all();
    // The parts end at this one: the later ones are never taken.
    if (!exact) break;
  }
  if (file != nullptr) sf_close(file);
}

bool DecodingParts::next(const double*& mono, const float*& mono_floats, size_t& frames) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ != nullptr) {
    // The previous part has been used: its slot takes the part a round of
    // the slots on.
    taken_->part += static_cast<int64_t>(slots_.size());
    taken_->ready = false;
    const bool more = taken_->more;
    taken_ = nullptr;
    free_.notify_all();
    if (more) stopped_ = true;  // ended_ stays false: the decoder reads on
  }
  if (stopped_) return false;
  if (next_part_ == part_count_) {
    stopped_ = true;
    ended_ = true;
    return false;
  }
  Slot& slot = slots_[static_cast<size_t>(next_part_ % static_cast<int64_t>(slots_.size()))];
  const int64_t part = next_part_;
  ready_.wait(lock, [&] { return slot.ready && slot.part == part; });
  if (!slot.exact) {
    stopped_ = true;
    return false;
  }
  taken_ = &slot;
  ++next_part_;
  mono = floats_ ? nullptr : slot.mono.data();
  mono_floats = floats_ ? slot.floats.data() : nullptr;
  frames = slot.frames;
  delivered_ += static_cast<int64_t>(frames);
  return true;
}

}  // namespace vocalyse
