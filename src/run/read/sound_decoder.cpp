#include "run/read/sound_decoder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "run/read/data_copy.h"
#include "run/read/ogg_vorbis_check.h"
#include "run/read/recording.h"
#include "run/read/decoding_parts.h"
#include "run/read/resampler.h"

namespace vocalyse {
namespace {

// Interleaved input samples read per block; a block holds up to
// block_frames_max frames, fewer when the file has more than four channels.
constexpr size_t block_samples = 16384;
constexpr size_t block_frames_max = 4096;
// Resampled samples produced per resampler call.
constexpr size_t resampled_capacity = 4096;
// Threads that decode parts of a file at once (decoding_parts.h): beyond
// four, the calling thread's own work (resampling, rounding) is the slower.
constexpr int most_part_workers = 4;

// One line: the library's reasons end in a full stop and may hold line ends.
std::string one_line(const char* text) {
  std::string line = text != nullptr ? text : "";
  std::replace(line.begin(), line.end(), '\n', ' ');
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void hint(std::ostream* diagnostics, const std::string& text) {
  if (diagnostics != nullptr) *diagnostics << "Hint: " << text << '\n' << std::flush;
}

std::string library_format_name(int format) {
  SF_FORMAT_INFO info{};
  info.format = format;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) {
    char text[32];
    std::snprintf(text, sizeof text, "format 0x%06X", static_cast<unsigned>(format));
    return text;
  }
  return info.name;
}

std::string container_name(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  switch (major) {
    case SF_FORMAT_WAVEX: return "WAV (extensible)";
    case SF_FORMAT_NIST: return "NIST Sphere";
    case SF_FORMAT_OGG: return "Ogg";
    default: break;
  }
  // The library's names carry their origin in brackets: "AIFF (Apple/SGI)".
  std::string name = library_format_name(major);
  const size_t bracket = name.find(" (");
  return bracket == std::string::npos ? name : name.substr(0, bracket);
}

std::string encoding_name(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  switch (subtype) {
    case SF_FORMAT_PCM_S8: return "8-bit PCM";
    case SF_FORMAT_PCM_U8: return "8-bit unsigned PCM";
    case SF_FORMAT_PCM_16: return "16-bit PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "mu-law";
    case SF_FORMAT_ALAW: return "A-law";
    default: return library_format_name(subtype);
  }
}

std::string describe(const SF_INFO& info) {
  return container_name(info.format) + ", " + encoding_name(info.format) + ", " +
         std::to_string(info.channels) + (info.channels == 1 ? " channel, " : " channels, ") +
         std::to_string(info.samplerate) + " Hz";
}

bool library_has_encoding(int subtype) {
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &info, sizeof info) == 0 && info.format == subtype) {
      return true;
    }
  }
  return false;
}

// libsndfile keeps the reason of an open that failed in one variable of the
// process (sf_strerror(NULL) reads it), since no handle is left to hold it:
// another thread's open may set it meanwhile, and a batch's recordings open
// in parallel. Every open of the process goes through open_sound_file, which
// holds this lock from the open until the reason is copied.
std::mutex library_open_lock;

// The file on descriptor, or nullptr with the library's reason in *reason.
SNDFILE* open_sound_file(int descriptor, SF_INFO& info, std::string& reason) {
  std::lock_guard lock(library_open_lock);
  SNDFILE* file = sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE);
  if (file == nullptr) reason = one_line(sf_strerror(nullptr));
  return file;
}

#if defined(__SSE2__)
// Two samples as to_pcm16 makes them, as doubles: scaled, clipped (NaN to 0)
// and rounded half away from zero, by the same steps. minpd gives its second
// operand when either is NaN, so NaN leaves the clipping at 32767, and the
// ordered mask then makes it 0. Within the range, the truncation and the
// fraction it leaves are exact, as in to_pcm16.
inline __m128d rounded_pair(__m128d normalised) {
  const __m128d scaled = _mm_mul_pd(normalised, _mm_set1_pd(32768.0));
  __m128d clipped = _mm_max_pd(_mm_min_pd(scaled, _mm_set1_pd(32767.0)), _mm_set1_pd(-32768.0));
  clipped = _mm_and_pd(clipped, _mm_cmpord_pd(scaled, scaled));
  const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(clipped));
  const __m128d fraction = _mm_sub_pd(clipped, whole);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d up = _mm_and_pd(_mm_cmpge_pd(fraction, _mm_set1_pd(0.5)), one);
  const __m128d down = _mm_and_pd(_mm_cmple_pd(fraction, _mm_set1_pd(-0.5)), one);
  return _mm_sub_pd(_mm_add_pd(whole, up), down);
}

// Eight rounded samples (whole numbers in -32768..32767) as 16-bit words.
inline void store_words(__m128d a, __m128d b, __m128d c, __m128d d, int16_t* out) {
  const __m128i low = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
  const __m128i high = _mm_unpacklo_epi64(_mm_cvttpd_epi32(c), _mm_cvttpd_epi32(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(low, high));
}
#endif

}  // namespace

// As std::round would, without its library call per sample.
int16_t to_pcm16(double normalised) {
  const double scaled = normalised * 32768.0;
  // NaN fails both comparisons.
  if (!(scaled > -32768.0)) return std::isnan(scaled) ? int16_t{0} : int16_t{-32768};
  if (!(scaled < 32767.0)) return 32767;
  // Within the range the truncation is exact, and so is the fraction it
  // leaves (both have the same sign and the fraction is below 1).
  const int whole = static_cast<int>(scaled);
  const double fraction = scaled - whole;
  return static_cast<int16_t>(whole + (fraction >= 0.5 ? 1 : 0) - (fraction <= -0.5 ? 1 : 0));
}

void to_pcm16(const double* normalised, size_t count, int16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    const double* in = normalised + i;
    store_words(rounded_pair(_mm_loadu_pd(in)), rounded_pair(_mm_loadu_pd(in + 2)),
                rounded_pair(_mm_loadu_pd(in + 4)), rounded_pair(_mm_loadu_pd(in + 6)), out + i);
  }
#endif
  for (; i < count; ++i) out[i] = to_pcm16(normalised[i]);
}

void to_pcm16(const float* normalised, size_t count, int16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= count; i += 8) {
    const __m128 low = _mm_loadu_ps(normalised + i);
    const __m128 high = _mm_loadu_ps(normalised + i + 4);
    store_words(rounded_pair(_mm_cvtps_pd(low)), rounded_pair(_mm_cvtps_pd(_mm_movehl_ps(low, low))),
                rounded_pair(_mm_cvtps_pd(high)), rounded_pair(_mm_cvtps_pd(_mm_movehl_ps(high, high))),
                out + i);
  }
#endif
  for (; i < count; ++i) out[i] = to_pcm16(static_cast<double>(normalised[i]));
}

struct SoundDecoder::State {
  ~State() { close_file(); }

  void close_file() {
    // The parts' threads read the descriptor: they go first.
    parts.reset();
    if (file != nullptr) sf_close(file);
    file = nullptr;
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
  }

  // Opens file_name through a descriptor of its own, so that a file that
  // cannot be opened at all is told apart from one the library cannot decode.
  // "-" is standard input, read from where it stands; a FIFO waits in the
  // open for its writer, and a signal ends the wait and the run.
  SF_INFO open_file() {
    close_file();
    if (settings.source_descriptor >= 0) {
      copied = true;
      descriptor = ::fcntl(settings.source_descriptor, F_DUPFD_CLOEXEC, 3);
      if (descriptor < 0 || ::lseek(descriptor, 0, SEEK_SET) != 0) {
        close_file();
        throw reopen_error(file_name);
      }
      return attach();
    }
    for (;;) {
      check_interrupt();
      descriptor = file_name == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                                    : ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor >= 0 || errno != EINTR) break;
    }
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
      close_file();
      throw open_error(file_name);
    }
    if (file_name == "-" || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
      copied = true;
      const int read_once = descriptor;
      descriptor = -1;
      descriptor = keep_data_copy(read_once, file_name);
    }
    return attach();
  }

  // Starts libsndfile on a duplicate of the descriptor, which stands at the
  // file's start (libsndfile takes its offset for the start of the file).
  // The duplicate is the library's to close, also when the open fails: some
  // versions close a descriptor they were told to leave open when the open
  // fails, and a second close could hit a descriptor opened meanwhile.
  SF_INFO attach() {
    SF_INFO info{};
    const int handed = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (handed < 0) {
      close_file();
      throw open_error(file_name);
    }
    std::string reason;
    // An Ogg Vorbis file whose headers are broken is refused here, in
    // libsndfile's words, before libsndfile loses memory on it.
    if (check_ogg_vorbis_headers(descriptor) == OggVorbisHeaders::broken) {
      ::close(handed);
      reason = one_line(sf_error_number(SF_ERR_MALFORMED_FILE));
    } else {
      file = open_sound_file(handed, info, reason);
    }
    if (file == nullptr) {
      close_file();
      hint(diagnostics, "libsndfile cannot decode " + printable(file_name) + ": " + reason);
      throw Fault(format_message("** Error to decode %s **", file_name), 1);
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    return info;
  }

  // Starts the threads that decode parts of the file, with settings.threads
  // above 1 and a file that decodes exactly in parts (a long FLAC); the
  // calling thread keeps one of the threads for its own work.
  void start_parts(const SF_INFO& info) {
    parts.reset();
    const int workers = std::min(settings.threads - 1, most_part_workers);
    if (workers >= 1 && DecodingParts::suits(info)) {
      parts = DecodingParts::start(descriptor, info, settings.channel, block_frames, workers,
                                   resample_floats);
    }
    part_workers = parts ? workers : 0;
  }

  [[noreturn]] void fail_to_read() {
    hint(diagnostics, "libsndfile stopped reading " + printable(file_name) + ": " +
                          one_line(sf_strerror(file)));
    throw read_error(file_name);
  }

  // Decodes the first frames of the file and drops them: where the parts
  // ended before the file did, the decoder goes on from the first frame they
  // did not deliver, decoding from the file's start as a single decoding
  // does.
  void skip_frames(int64_t count) {
    while (count > 0) {
      check_interrupt();
      const auto wanted = static_cast<sf_count_t>(std::min<int64_t>(count, static_cast<int64_t>(block_frames)));
      const sf_count_t got = sf_readf_double(file, interleaved.data(), wanted);
      if (got < 0 || (got < wanted && sf_error(file) != SF_ERR_NO_ERROR)) fail_to_read();
      if (got == 0) break;
      count -= got;
    }
  }

  // Makes the next block of mono samples ready in block (the next part, or
  // a block of the file read into mono); the number of frames, 0 at the end.
  size_t read_block() {
    check_interrupt();
    block_floats = nullptr;
    if (parts) {
      size_t frames = 0;
      if (parts->next(block, block_floats, frames)) return frames;
      if (parts->ended()) return 0;
      const int64_t delivered = parts->delivered();
      parts.reset();
      skip_frames(delivered);
    }
    const auto wanted = static_cast<sf_count_t>(block_frames);
    const sf_count_t got = sf_readf_double(file, interleaved.data(), wanted);
    if (got < 0 || (got < wanted && sf_error(file) != SF_ERR_NO_ERROR)) fail_to_read();
    const auto frames = static_cast<size_t>(got);
    mix_to_mono(interleaved.data(), frames, source.channels, settings.channel, mono.data());
    block = mono.data();
    return frames;
  }

  // Makes the next samples ready in pending; false at the end.
  bool refill() {
    if (!resampler) {
      pending_length = read_block();
      pending = block;
      pending_position = 0;
      return pending_length > 0;
    }
    void* out = resample_floats ? static_cast<void*>(resampled_floats.data()) : resampled.data();
    const size_t produced = resample(out, resampled_capacity);
    if (produced == 0) return false;
    if (resample_floats) {
      pending = nullptr;
      pending_floats = resampled_floats.data();
    } else {
      pending = resampled.data();
    }
    pending_length = produced;
    pending_position = 0;
    return true;
  }

  // Runs the resampler until it puts samples in out (room for capacity, of
  // the resampler's type), reading blocks as it needs them; how many, 0 at
  // the end.
  size_t resample(void* out, size_t capacity) {
    while (!flushed) {
      size_t used = 0;
      size_t produced = 0;
      soxr_error_t failure = nullptr;
      if (mono_position == mono_length && !input_ended) {
        mono_length = read_block();
        mono_position = 0;
        input_ended = mono_length == 0;
        if (resample_floats && block_floats == nullptr) {
          if (float_block.size() < mono_length) float_block.resize(mono_length);
          for (size_t i = 0; i < mono_length; ++i) float_block[i] = static_cast<float>(block[i]);
          block_floats = float_block.data();
        }
      }
      if (!input_ended) {
        const void* in = resample_floats ? static_cast<const void*>(block_floats + mono_position)
                                         : static_cast<const void*>(block + mono_position);
        failure = soxr_process(resampler.get(), in, mono_length - mono_position, &used, out,
                               capacity, &produced);
        mono_position += used;
      } else {
        // No input: the resampler delivers what its filter still holds.
        failure = soxr_process(resampler.get(), nullptr, 0, nullptr, out, capacity, &produced);
        flushed = produced == 0;
      }
      if (failure != nullptr) {
        hint(diagnostics, "the resampler stopped on " + printable(file_name) + ": " + failure);
        throw read_error(file_name);
      }
      if (produced > 0) return produced;
    }
    return 0;
  }

  // A 16-bit PCM mono file at its own rate: its words are the samples as
  // they are (a word w read as w / 32768 and scaled back by to_pcm16 is w),
  // read by libsndfile without the doubles.
  void take_words_as_they_are(const SF_INFO& info) {
    words = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && info.channels == 1 &&
            !resampler && !parts;
  }

  // read() for words: libsndfile's 16-bit reads straight into out.
  size_t read_words(int16_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      // A signal is looked for once a block, as the blocks of doubles do.
      if (words_since_check >= block_frames) {
        check_interrupt();
        words_since_check = 0;
      }
      const auto wanted = static_cast<sf_count_t>(std::min(count - done, block_frames));
      const sf_count_t got = sf_readf_short(file, out + done, wanted);
      if (got < 0 || (got < wanted && sf_error(file) != SF_ERR_NO_ERROR)) fail_to_read();
      if (got == 0) break;
      done += static_cast<size_t>(got);
      words_since_check += static_cast<size_t>(got);
    }
    return done;
  }

  void restart_stream() {
    pending = nullptr;
    pending_floats = nullptr;
    block_floats = nullptr;
    pending_length = pending_position = 0;
    mono_length = mono_position = 0;
    input_ended = flushed = false;
  }

  // The frame count of the header, when the encoding makes it exact: the
  // data length of an uncompressed encoding, FLAC's stream header (0 there
  // means the encoder did not know it).
  static bool exact_frame_count(const SF_INFO& info) {
    if (info.frames < 0 || info.frames == SF_COUNT_MAX) return false;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return info.frames > 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
      case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW:
      case SF_FORMAT_ALAW:
        return true;
      default:
        return false;
    }
  }

  std::string file_name;
  ReaderOptions settings;
  std::ostream* diagnostics = nullptr;
  SourceInfo source;
  int32_t output_rate_hz = 0;

  int descriptor = -1;
  bool copied = false;  // the decoder reads a copy of the data (a pipe's, standard input's)
  int64_t announced = -1;  // announced_samples()
  SNDFILE* file = nullptr;
  Resampler resampler;
  bool resample_floats = false;  // the resampler takes and gives floats
  std::unique_ptr<DecodingParts> parts;
  int part_workers = 0;  // the threads started for this pass

  size_t block_frames = 0;
  std::vector<double> interleaved;
  std::vector<double> mono;
  std::vector<double> resampled;
  // With a resampler of floats: the block as floats, and its output.
  std::vector<float> float_block;
  std::vector<float> resampled_floats;

  // The mono samples of the last block: in mono or in a part; a part made
  // for a resampler of floats comes as floats alone (block_floats, with
  // block null), the floats of any other block are made here.
  const double* block = nullptr;
  const float* block_floats = nullptr;
  // The samples ready for read: in block (no resampling) or in resampled,
  // or in resampled_floats (pending is null then).
  const double* pending = nullptr;
  const float* pending_floats = nullptr;
  size_t pending_length = 0;
  size_t pending_position = 0;
  // The resampler's input not yet taken from block.
  size_t mono_length = 0;
  size_t mono_position = 0;
  bool input_ended = false;
  bool flushed = false;
  bool words = false;  // take_words_as_they_are
  size_t words_since_check = 0;
};

SoundDecoder::SoundDecoder() = default;
SoundDecoder::~SoundDecoder() = default;
SoundDecoder::SoundDecoder(SoundDecoder&&) noexcept = default;
SoundDecoder& SoundDecoder::operator=(SoundDecoder&&) noexcept = default;

void SoundDecoder::open(const std::string& file_name, const ReaderOptions& settings,
                        std::ostream* diagnostics) {
  close();
  auto state = std::make_unique<State>();
  state->file_name = file_name;
  state->settings = settings;
  state->diagnostics = diagnostics;

  const SF_INFO info = state->open_file();
  state->source.sample_rate_hz = info.samplerate;
  state->source.channels = info.channels;
  state->source.frames = info.frames >= 0 && info.frames != SF_COUNT_MAX ? info.frames : -1;
  state->source.description = describe(info);

  if (settings.channel < 0 || settings.channel > info.channels) {
    hint(diagnostics, printable(file_name) + " has " + std::to_string(info.channels) +
                          (info.channels == 1 ? " channel" : " channels") + ": --channel takes 1 to " +
                          std::to_string(info.channels) + ", or 0 for their average");
    throw illegal_value("--channel");
  }
  if (settings.hint_averaged_channels && settings.channel == 0 && info.channels > 1) {
    hint(diagnostics, printable(file_name) + " has " + std::to_string(info.channels) +
                          " channels: their average is analysed; --channel N takes channel N alone"
                          " (1 to " + std::to_string(info.channels) + ")");
  }
  if (settings.rate_hz < 0) {
    hint(diagnostics, "--rate takes a rate in Hz, or 0 for the file's own rate");
    throw illegal_value("--rate");
  }

  state->output_rate_hz = settings.rate_hz == 0 ? info.samplerate : settings.rate_hz;
  if (state->output_rate_hz != info.samplerate) {
    const int64_t from = info.samplerate;
    const int64_t to = state->output_rate_hz;
    if (from <= 0 || to > from * largest_rate_ratio || from > to * largest_rate_ratio) {
      const int64_t highest = from * largest_rate_ratio;
      const int64_t lowest = (from + largest_rate_ratio - 1) / largest_rate_ratio;
      std::string text = printable(file_name) + " is at " + std::to_string(from) +
                         " Hz: --rate takes " + std::to_string(lowest) + " to " +
                         std::to_string(highest) + " Hz for it (the resampler goes " +
                         std::to_string(largest_rate_ratio) + " times up or down at most)";
      if (from < lowest_rate_hz) text += "; a rate below 8000 Hz most likely comes from a broken header";
      hint(diagnostics, text);
      throw Fault("** Illegal value for --rate **", 1);
    }
    std::string error;
    MadeResampler made = make_resampler(info.samplerate, state->output_rate_hz, error);
    state->resampler = std::move(made.resampler);
    state->resample_floats = made.floats;
    if (!state->resampler) {
      hint(diagnostics, "the resampler cannot take " + std::to_string(info.samplerate) + " Hz to " +
                            std::to_string(state->output_rate_hz) + " Hz: " + error);
      throw illegal_value("--rate");
    }
    if (state->resample_floats) {
      state->resampled_floats.resize(resampled_capacity);
    } else {
      state->resampled.resize(resampled_capacity);
    }
  }

  const auto channels = static_cast<size_t>(info.channels);
  state->block_frames = std::clamp(block_samples / channels, size_t{1}, block_frames_max);
  state->interleaved.resize(state->block_frames * channels);
  state->mono.resize(state->block_frames);
  if (state->resample_floats) state->float_block.resize(state->block_frames);
  if (!state->copied && State::exact_frame_count(info)) {
    state->announced = state->output_rate_hz == info.samplerate
                           ? info.frames
                           : resampled_length(info.frames, info.samplerate, state->output_rate_hz);
  }
  state->start_parts(info);
  state->take_words_as_they_are(info);
  state_ = std::move(state);
}

bool SoundDecoder::is_open() const { return state_ != nullptr; }

void SoundDecoder::close() { state_.reset(); }

int32_t SoundDecoder::sample_rate() const { return state_ ? state_->output_rate_hz : 0; }

int SoundDecoder::part_threads() const { return state_ ? state_->part_workers : 0; }

bool SoundDecoder::reads_words() const { return state_ && state_->words; }

int64_t SoundDecoder::announced_samples() const { return state_ ? state_->announced : -1; }

void SoundDecoder::set_diagnostics(std::ostream* diagnostics) {
  if (state_) state_->diagnostics = diagnostics;
}

const SourceInfo& SoundDecoder::source() const {
  static const SourceInfo none;
  return state_ ? state_->source : none;
}

size_t SoundDecoder::read(int16_t* out, size_t count) {
  if (!state_) return 0;
  State& s = *state_;
  if (s.words) return s.read_words(out, count);
  size_t done = 0;
  while (done < count) {
    if (s.pending_position == s.pending_length) {
      if (!s.refill()) break;
      continue;
    }
    const size_t n = std::min(count - done, s.pending_length - s.pending_position);
    if (s.pending != nullptr) {
      to_pcm16(s.pending + s.pending_position, n, out + done);
    } else {
      to_pcm16(s.pending_floats + s.pending_position, n, out + done);
    }
    s.pending_position += n;
    done += n;
  }
  return done;
}

bool SoundDecoder::resamples_to_floats() const { return state_ && state_->resample_floats; }

size_t SoundDecoder::read_resampled(float* out, size_t count) {
  if (!state_ || !state_->resample_floats || count == 0) return 0;
  return state_->resample(out, count);
}

void SoundDecoder::rewind() {
  if (!state_) return;
  State& s = *state_;
  const auto refuse = [&s] { throw reopen_error(s.file_name); };
  try {
    // A fresh decoder on the same descriptor rather than a seek: a seek to 0
    // does not restore every codec's state (MP3 gives other first samples),
    // a fresh start does, and the descriptor still reaches the file that was
    // opened even if its name has gone since.
    sf_close(s.file);
    s.file = nullptr;
    if (::lseek(s.descriptor, 0, SEEK_SET) != 0) refuse();
    const SF_INFO info = s.attach();
    if (info.channels != s.source.channels || info.samplerate != s.source.sample_rate_hz) refuse();
    s.start_parts(info);
    s.take_words_as_they_are(info);
    if (s.resampler && soxr_clear(s.resampler.get()) != nullptr) {
      std::string error;
      MadeResampler made = make_resampler(s.source.sample_rate_hz, s.output_rate_hz, error);
      if (!made.resampler || made.floats != s.resample_floats) refuse();
      s.resampler = std::move(made.resampler);
    }
  } catch (...) {
    close();
    throw;
  }
  s.restart_stream();
}

std::vector<std::string> SoundDecoder::decodable_extensions() {
  std::vector<std::string> extensions;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0) continue;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    // Headerless files say nothing about how to read them.
    if (major == SF_FORMAT_RAW) continue;
    if (info.extension != nullptr && info.extension[0] != '\0') {
      std::string extension = info.extension;
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      extensions.push_back(extension);
    }
    switch (major) {
      case SF_FORMAT_AIFF:
        extensions.insert(extensions.end(), {"aif", "aifc", "aiff"});
        break;
      case SF_FORMAT_AU:
        extensions.emplace_back("snd");
        break;
      case SF_FORMAT_OGG:
        extensions.insert(extensions.end(), {"oga", "ogg"});
        if (library_has_encoding(SF_FORMAT_OPUS)) extensions.emplace_back("opus");
        break;
      case SF_FORMAT_MPEG:
        extensions.insert(extensions.end(), {"mp1", "mp2", "mp3"});
        break;
      default:
        break;
    }
  }
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  return extensions;
}

}  // namespace vocalyse
