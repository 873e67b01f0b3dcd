// Parts of a recording decoded by several threads at once and delivered in
// order, for the sound decoder (sound_decoder.h), which resamples and rounds
// them in the calling thread as it would the blocks it decodes itself.
//
// The file is cut into parts of part_frames frames; worker w of W decodes
// parts w, w + W, w + 2W, ..., each through its own libsndfile handle on the
// same descriptor (positioned reads only), seeking to the part's first frame,
// and averages the channels (or takes one) with mix_to_mono, as the decoder
// does. Four slots per worker hold the parts decoded and not yet taken (a
// worker held up by the machine's load does not stop the others at once),
// so memory is 4W parts of doubles (or of floats, when asked for) whatever
// the recording's length.
//
// Exactness: a part gives the doubles a decoding from the file's start gives
// for the same frames only where the seek lands on exactly that frame and the
// decoding from there does not depend on what came before. That holds for
// FLAC (lossless, frames decoded independently, libFLAC seeks to the sample),
// the one format decoded in parts; it does not for MP3, Vorbis, Opus or
// ADPCM (a decoder's state carries over, a seek is approximate). A part that cannot be decoded whole (a failed seek,
// a read error, fewer frames than the header says) ends the parts there,
// unused, and so do frames beyond the header's count: the decoder then
// decodes the rest itself from that frame on, so that errors are met, and
// said, exactly where and as a single decoding meets them.
#pragma once

#include <sndfile.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "run/read/recording.h"

namespace vocalyse {

// Frames of the interleaved input in mono: channel (from 1) alone, or with
// channel 0 the average of all channels, summed in order and divided in
// double.
void mix_to_mono(const double* interleaved, size_t frames, int channels, int channel, double* mono);

// The 16-bit words of a mono PCM file on descriptor, read at any place
// through a libsndfile handle of its own (positioned reads only, so that it
// moves no other handle's position): a file of sample_rate and exactly frames
// frames, or null when the file opens otherwise.
std::unique_ptr<SampleSource> open_word_source(int descriptor, int32_t sample_rate, int64_t frames);

class DecodingParts {
 public:
  // A multiple of 4096, the usual FLAC block, so that seeks land on a
  // block's first sample and decode nothing twice.
  static constexpr sf_count_t part_frames = 32768;
  static constexpr int slots_a_worker = 4;

  // True when the file, opened with this info, decodes exactly in parts and
  // is long enough for them to pay: FLAC of 8 to 24 bits, a known frame
  // count of more than two parts, seekable.
  static bool suits(const SF_INFO& info);

  // Starts workers threads (at least 1) on descriptor, a regular file the
  // decoder holds open while this object lives; block_frames: frames per
  // read into each worker's buffer. Null when a thread cannot be started.
  // With floats, each part comes as floats too (every double converted),
  // for a resampler that takes floats.
  static std::unique_ptr<DecodingParts> start(int descriptor, const SF_INFO& info, int channel,
                                              size_t block_frames, int workers, bool floats = false);

  ~DecodingParts();
  DecodingParts(const DecodingParts&) = delete;
  DecodingParts& operator=(const DecodingParts&) = delete;

  // The mono doubles of the next part, valid until the next call; false when
  // the parts end: ended() tells whether they covered the whole file. With
  // floats asked for at the start, the part comes as floats in mono_floats
  // alone (mono null); else mono_floats is null.
  bool next(const double*& mono, const float*& mono_floats, size_t& frames);
  // True when every frame of the file came through the parts.
  bool ended() const { return ended_; }
  // Frames delivered by next so far: where the decoder goes on by itself
  // when the parts end before the file does.
  int64_t delivered() const { return delivered_; }

 private:
  struct Slot {
    std::vector<double> mono;
    std::vector<float> floats;  // with floats_
    int64_t part = 0;  // the part this slot is for next
    size_t frames = 0;
    bool ready = false;
    bool exact = false;    // decoded whole: every frame the header counts
    bool more = false;     // the last part, and the file goes on after it
  };

  DecodingParts(int descriptor, const SF_INFO& info, int channel, size_t block_frames, int workers,
                bool floats);
  void work(int worker);

  int descriptor_;
  SF_INFO info_;
  int channel_;
  size_t block_frames_;
  int workers_;
  bool floats_;
  int64_t part_count_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable free_;   // a slot was handed back
  std::condition_variable ready_;  // a slot was filled
  bool stopping_ = false;

  // The consumer's side.
  int64_t next_part_ = 0;
  Slot* taken_ = nullptr;
  bool stopped_ = false;
  bool ended_ = false;
  int64_t delivered_ = 0;
};

}  // namespace vocalyse
