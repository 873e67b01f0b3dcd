// Recordings in any format libsndfile reads, as 16-bit mono samples at the
// analysis rate.
//
// The conversion gives the same samples on every run and machine with the same
// libraries: the file is read as doubles normalised to [-1, 1), the channels
// are averaged in double (or one is taken), libsoxr resamples when another
// rate is asked for (high quality, one thread), and each sample is scaled by
// 32768, rounded to nearest with halves away from zero and clipped to
// -32768..32767, without dither. A 16-bit mono file at its own rate comes out
// as its PCM words unchanged.
//
// The file is decoded in fixed blocks into buffers allocated once by open, so
// memory does not grow with the recording's length. With threads to spare,
// parts of a FLAC file are decoded at once by other threads
// (decoding_parts.h), exactly as the calling thread would decode them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "run/read/recording.h"

namespace vocalyse {

// The recording as the file holds it.
struct SourceInfo {
  int32_t sample_rate_hz = 0;
  int channels = 0;
  // Frames per channel as the file states it; -1 when the file does not say.
  int64_t frames = -1;
  // One line, e.g. "FLAC, 24-bit PCM, 2 channels, 48000 Hz".
  std::string description;
};

// One sample normalised to [-1, 1) as the decoder delivers it: scaled by
// 32768, rounded to nearest with halves away from zero, clipped to
// -32768..32767; NaN gives 0.
int16_t to_pcm16(double normalised);
// The same for count samples at once, exactly as to_pcm16 does each (a float
// is taken as the double it converts to exactly).
void to_pcm16(const double* normalised, size_t count, int16_t* out);
void to_pcm16(const float* normalised, size_t count, int16_t* out);

class SoundDecoder {
 public:
  SoundDecoder();
  ~SoundDecoder();
  SoundDecoder(SoundDecoder&&) noexcept;
  SoundDecoder& operator=(SoundDecoder&&) noexcept;
  SoundDecoder(const SoundDecoder&) = delete;
  SoundDecoder& operator=(const SoundDecoder&) = delete;

  // Opens the file and prepares the conversion; an open decoder is closed
  // first. "-" is standard input; a pipe, a FIFO, a device or standard input
  // is read once to its end into a temporary file ($TMPDIR, else /tmp,
  // unlinked at once), which the passes then decode. Of the settings, the
  // channel and the rate count (the decoder always converts). Faults (status
  // 1), each explained by one line on diagnostics when it is given (standard
  // error):
  //   "** Error to open %s **"       the file is missing, unreadable or a folder;
  //   "** Error to decode %s **"     libsndfile does not take it (its reason);
  //   "** Illegal value for --channel **"  the channel is negative or beyond
  //                                  the file's channels (how many it has);
  //   "** Illegal value for --rate **"     the rate is negative or the
  //                                  resampler refuses it.
  void open(const std::string& file_name, const ReaderOptions& settings,
            std::ostream* diagnostics = nullptr);
  bool is_open() const;
  void close();

  // The rate of the samples read delivers.
  int32_t sample_rate() const;
  const SourceInfo& source() const;
  // The threads that decode parts of the file for this pass; 0 when the
  // calling thread decodes alone.
  int part_threads() const;
  // True when read delivers the file's own 16-bit words as they are (a
  // 16-bit mono file at its own rate): decoding them again costs what
  // reading a copy of them would.
  bool reads_words() const;
  // The samples a whole pass delivers, known from the header without
  // decoding: the file's frame count (resampled by libsoxr's own length
  // rule, resampled_length) for a file opened by its name whose count is
  // exact, FLAC's stream header or an uncompressed encoding's data length.
  // -1 otherwise (MP3, Vorbis, Opus, ADPCM, a FLAC that does not say, a
  // pipe or standard input), when only a pass counts them.
  int64_t announced_samples() const;
  // Where the hints of the reads go from now on (nullptr: nowhere).
  void set_diagnostics(std::ostream* diagnostics);

  // Fills up to count samples; returns how many, 0 only at the end (or when
  // nothing is open). Looks for a signal between blocks (check_interrupt).
  // A file that fails in mid-read (cut short, corrupt): "** Error to read %s **",
  // status 1, with the library's reason on diagnostics.
  size_t read(int16_t* out, size_t count);

  // True when the resampler takes and gives floats (resampler.h).
  bool resamples_to_floats() const;
  // With resamples_to_floats: up to count of the resampler's samples as it
  // gives them, before the rounding read applies (to_pcm16 of each is the
  // sample read gives); how many, 0 only at the end. A pass reads through
  // read or through this, not both. Faults as for read.
  size_t read_resampled(float* out, size_t count);

  // Back to the first sample: the next pass delivers exactly the same samples
  // (the file is decoded afresh from its start). "** Error to re-open %s **",
  // status 1, when the file cannot be read from its start again (a pipe) or
  // no longer has the same channels and rate; the decoder is closed then.
  void rewind();

  // File name extensions (lower case, no dot) libsndfile decodes here, from
  // its own format list and the usual aliases ("aif", "ogg", "mp3", ...),
  // sorted, each once.
  static std::vector<std::string> decodable_extensions();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vocalyse
