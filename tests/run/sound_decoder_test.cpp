// The sound decoder in-process: every format family against the 16-bit
// samples the conversion rule gives for what was written, the rounding and
// clipping at the edges, resampling (frequency, length, tail, second pass),
// and the files it refuses with their messages.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "run/read/resampler.h"
#include "run/read/sound_decoder.h"
#include "sound_files.h"
#include "test_support.h"

namespace vocalyse::testing {
namespace {

constexpr double pi = 3.14159265358979323846;

// The conversion rule written out plainly: scale, round half away, clip.
int16_t rule(double normalised) {
  // NaN has to leave first: std::clamp passes a NaN through, because its comparisons are all
  // false, and converting NaN to an integer is undefined.
  if (std::isnan(normalised)) return 0;
  // Rounding comes before clipping, so 1.0 becomes 32768 and is cut to 32767, while -1.0 gives
  // exactly -32768. std::round takes halves away from zero: 0.5 / 32768 gives 1 and -0.5 / 32768
  // gives -1.
  return static_cast<int16_t>(std::clamp(std::round(normalised * 32768.0), -32768.0, 32767.0));
}

// Reads everything in pieces of an odd size, so that pieces straddle the
// decoder's blocks.
std::vector<int16_t> decode_all(SoundDecoder& decoder, size_t piece = 777) {
  std::vector<int16_t> all;
  std::vector<int16_t> buffer(piece);
  // A count of zero is the end of the sound. A read may deliver less than a full piece, so only
  // the first got values are appended; the rest of the buffer is left from earlier reads. A failed
  // read leaves through an exception, and the samples gathered so far are lost to the caller.
  while (size_t got = decoder.read(buffer.data(), buffer.size())) {
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return all;
}

// ---------------------------------------------------------------- formats

enum class Writer {
  library,      // sf_open SFM_WRITE with the case's format
  words,        // the canonical 44-byte WAV of the 16-bit words
  list_chunk,   // the same with a LIST chunk between fmt and data
  extensible,   // the same with a 40-byte WAVE_FORMAT_EXTENSIBLE fmt chunk
};

// One row of the format table. The test derives both the file and the expected samples from it,
// then picks its checks from the last three fields: a bound on each sample's error, a bound on the
// overall error, and whether extra samples at the end are allowed.
struct FormatCase {
  const char* name;
  Writer writer;
  int format;          // libsndfile's format code (library writer)
  const char* extension;
  int bits;            // resolution of the written words; 0: floats
  int channels;
  int channel;         // ReaderOptions::channel
  int32_t rate_hz;
  const char* description;
  int max_error;       // 0: sample for sample; else the codec's largest error; -1: unbounded
  // Zero switches this check off.
  double min_snr_db;   // lossy codecs: signal to error ratio at least this
  bool whole_blocks;   // the codec pads the last block with silence
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

constexpr size_t format_frames = 20000;  // several decoder blocks and a part

// Two tones and a little noise per channel, in [-1, 1). Lossless cases start
// with the extremes: full scale negative, then the largest positive word.
std::vector<double> test_signal(const FormatCase& c) {
  // Samples are interleaved: channel ch of frame i sits at i * channels + ch, and the helpers
  // below index the same way.
  std::vector<double> signal(format_frames * static_cast<size_t>(c.channels));
  // The fixed seed gives the same noise in each run, so a failing sample can be found again.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> noise(-0.02, 0.02);
  for (size_t i = 0; i < format_frames; ++i) {
    const double t = static_cast<double>(i) / c.rate_hz;
    for (int ch = 0; ch < c.channels; ++ch) {
      // The first tone's frequency and the second tone's phase depend on the channel, so a swapped
      // channel or a wrong average changes the samples. The amplitudes add up to at most 0.45 +
      // 0.25 + 0.02 = 0.72, which leaves the lossy codecs room below full scale.
      signal[i * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] =
          0.45 * std::sin(2 * pi * (220.0 + 90.0 * ch) * t) + 0.25 * std::sin(2 * pi * 1375.0 * t + ch) +
          noise(rng);
    }
  }
  // Frames 0 and 1 are overwritten in all channels. The 1.0 is one step too high for integer
  // words, and quantise() lowers it to the largest level; in a float file it stays 1.0 and tests
  // the clipping to 32767.
  if (c.max_error == 0) {
    for (int ch = 0; ch < c.channels; ++ch) {
      signal[static_cast<size_t>(ch)] = -1.0;
      signal[static_cast<size_t>(c.channels) + static_cast<size_t>(ch)] = 1.0;
    }
  }
  return signal;
}

// The signal as the file holds it: words with bits of resolution (or
// floats), and the normalised values libsndfile reads back.
struct Written {
  std::vector<int32_t> words;
  std::vector<float> floats;
  std::vector<double> normalised;
};

// Yields what the file will hold, and beside it the same values as the decoder should see them.
// For 8 bits and x = 0.5, top is 128, level 64, word 64 * 2^24 = 1073741824, and the normalised
// value 2^30 / 2^31 = 0.5 again.
Written quantise(const FormatCase& c, const std::vector<double>& signal) {
  Written w;
  for (double x : signal) {
    if (c.bits == 0) {
      // The normalised value is taken from the stored float, not from x, since the file keeps only
      // single precision and the expected samples must start from that.
      w.floats.push_back(static_cast<float>(x));
      w.normalised.push_back(static_cast<double>(w.floats.back()));
      continue;
    }
    const double top = std::ldexp(1.0, c.bits - 1);
    // The upper limit is top - 1 because a signed word of this size has no +top: with 16 bits, 1.0
    // becomes 32767 and not 32768.
    const auto level = static_cast<int64_t>(std::clamp(std::floor(x * top), -top, top - 1));
    // The level moves to the upper bits of a 32-bit word and the lower bits stay zero. Multiplying
    // in 64 bits works for negative levels and for the factor 1 of 32-bit files, and the lowest
    // level gives -2^31, which still fits.
    const auto word = static_cast<int32_t>(level * (int64_t{1} << (32 - c.bits)));
    w.words.push_back(word);
    w.normalised.push_back(std::ldexp(static_cast<double>(word), -31));
  }
  return w;
}

// The library writer takes the full 32-bit words or the floats. The other writers put the same
// 16-bit samples behind differing headers, so for these the decoded samples must not depend on the
// header's layout.
void write_fixture(const std::string& path, const FormatCase& c, const Written& w) {
  if (c.writer == Writer::library) {
    write_library_file(path, c.format, c.channels, c.rate_hz, w.words, w.floats);
    return;
  }
  std::vector<int16_t> samples;
  // The upper half of the word is the whole sample here, since the cases with these writers have
  // 16 bits of resolution and quantise() leaves the lower half zero.
  for (int32_t word : w.words) samples.push_back(static_cast<int16_t>(word >> 16));
  WavLayout layout = layout_with(1, static_cast<int16_t>(c.channels), 16, static_cast<int16_t>(2 * c.channels));
  layout.sample_rate = c.rate_hz;
  layout.list_chunk_before_data = c.writer == Writer::list_chunk;
  layout.extensible_format = c.writer == Writer::extensible;
  write_wav(path, samples, layout);
}

// What the rule makes of the normalised values: the channel average in
// double, or the chosen channel.
std::vector<int16_t> expected_samples(const FormatCase& c, const std::vector<double>& normalised) {
  std::vector<int16_t> expected;
  const auto channels = static_cast<size_t>(c.channels);
  for (size_t i = 0; i < format_frames; ++i) {
    double value = 0.0;
    // Channels count from 1, and 0 asks for the average of all. For a mono file the average is the
    // sample itself.
    if (c.channel > 0) {
      value = normalised[i * channels + static_cast<size_t>(c.channel - 1)];
    } else {
      for (size_t ch = 0; ch < channels; ++ch) value += normalised[i * channels + ch];
      value /= static_cast<double>(channels);
    }
    expected.push_back(rule(value));
  }
  return expected;
}

class DecoderFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecoderFormats, GivesTheRulesSamplesAndTheSameOnASecondPass) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(std::string("in.") + c.extension);
  const Written written = quantise(c, test_signal(c));
  write_fixture(path, c, written);
  const std::vector<int16_t> expected = expected_samples(c, written.normalised);

  SoundDecoder decoder;
  std::ostringstream diagnostics;
  decoder.open(path, ReaderOptions{c.channel, 0}, &diagnostics);
  EXPECT_EQ(decoder.source().description, c.description);
  EXPECT_EQ(decoder.source().channels, c.channels);
  EXPECT_EQ(decoder.source().sample_rate_hz, c.rate_hz);
  EXPECT_EQ(decoder.sample_rate(), c.rate_hz);

  const std::vector<int16_t> decoded = decode_all(decoder);
  if (c.whole_blocks) {
    // Padded to whole codec blocks: never more than one block (at most
    // 2041 frames for libsndfile's largest IMA ADPCM block) beyond the end.
    ASSERT_GE(decoded.size(), expected.size());
    EXPECT_LT(decoded.size() - expected.size(), 2041u);
  } else {
    ASSERT_EQ(decoded.size(), expected.size());
  }
  int largest_error = 0;
  size_t first_mismatch = expected.size();
  double signal_energy = 0.0, error_energy = 0.0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int error = std::abs(int{decoded[i]} - int{expected[i]});
    if (error > 0 && first_mismatch == expected.size()) first_mismatch = i;
    largest_error = std::max(largest_error, error);
    signal_energy += double(expected[i]) * expected[i];
    error_energy += double(error) * error;
  }
  if (c.max_error >= 0) {
    EXPECT_LE(largest_error, c.max_error) << "first difference at sample " << first_mismatch << ": "
                                          << decoded[first_mismatch] << " for " << expected[first_mismatch];
  }
  if (c.min_snr_db > 0) {
    EXPECT_GE(10 * std::log10(signal_energy / std::max(error_energy, 1.0)), c.min_snr_db);
  }

  // The header's count is the count decoded, for the encodings whose header
  // knows it exactly; the lossy codecs and ADPCM leave it to a pass.
  if (c.min_snr_db > 0) {
    EXPECT_EQ(decoder.announced_samples(), -1);
  } else {
    EXPECT_EQ(decoder.announced_samples(), static_cast<int64_t>(decoded.size()));
  }

  decoder.rewind();
  EXPECT_EQ(decode_all(decoder, 4096), decoded);
  EXPECT_EQ(diagnostics.str(), "");
}

// Rows with an error bound of 0 must match sample for sample. IMA ADPCM, Vorbis and MP3 have no
// bound per sample and are judged by the signal to error ratio alone. Rows not written by the
// library give 0 as their format, which write_fixture() does not use. Each name becomes part of a
// test name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, DecoderFormats,
    ::testing::Values(
        FormatCase{"Wav8BitUnsigned", Writer::library, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "wav", 8, 1, 0, 16000,
                   "WAV, 8-bit unsigned PCM, 1 channel, 16000 Hz", 0, 0, false},
        FormatCase{"Wav16BitWords", Writer::words, 0, "wav", 16, 1, 0, 16000,
                   "WAV, 16-bit PCM, 1 channel, 16000 Hz", 0, 0, false},
        FormatCase{"Wav16BitListChunkBeforeData", Writer::list_chunk, 0, "wav", 16, 1, 0, 22050,
                   "WAV, 16-bit PCM, 1 channel, 22050 Hz", 0, 0, false},
        FormatCase{"Wav16BitExtensible", Writer::extensible, 0, "wav", 16, 1, 0, 16000,
                   "WAV (extensible), 16-bit PCM, 1 channel, 16000 Hz", 0, 0, false},
        FormatCase{"Wav24Bit", Writer::library, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", 24, 1, 0, 48000,
                   "WAV, 24-bit PCM, 1 channel, 48000 Hz", 0, 0, false},
        FormatCase{"Wav32Bit", Writer::library, SF_FORMAT_WAV | SF_FORMAT_PCM_32, "wav", 32, 1, 0, 48000,
                   "WAV, 32-bit PCM, 1 channel, 48000 Hz", 0, 0, false},
        FormatCase{"WavFloat", Writer::library, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "wav", 0, 1, 0, 44100,
                   "WAV, 32-bit float, 1 channel, 44100 Hz", 0, 0, false},
        FormatCase{"WavexStereo24BitAveraged", Writer::library, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, "wav", 24, 2, 0,
                   48000, "WAV (extensible), 24-bit PCM, 2 channels, 48000 Hz", 0, 0, false},
        FormatCase{"WavStereo16BitAveraged", Writer::library, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 16, 2, 0,
                   44100, "WAV, 16-bit PCM, 2 channels, 44100 Hz", 0, 0, false},
        FormatCase{"WavALaw", Writer::library, SF_FORMAT_WAV | SF_FORMAT_ALAW, "wav", 16, 1, 0, 8000,
                   "WAV, A-law, 1 channel, 8000 Hz", 512, 0, false},
        FormatCase{"WavMuLaw", Writer::library, SF_FORMAT_WAV | SF_FORMAT_ULAW, "wav", 16, 1, 0, 8000,
                   "WAV, mu-law, 1 channel, 8000 Hz", 512, 0, false},
        FormatCase{"WavImaAdpcm", Writer::library, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, "wav", 16, 1, 0, 16000,
                   "WAV, IMA ADPCM, 1 channel, 16000 Hz", -1, 25, true},
        FormatCase{"Aiff16Bit", Writer::library, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff", 16, 1, 0, 16000,
                   "AIFF, 16-bit PCM, 1 channel, 16000 Hz", 0, 0, false},
        FormatCase{"Flac16Bit", Writer::library, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac", 16, 1, 0, 16000,
                   "FLAC, 16-bit PCM, 1 channel, 16000 Hz", 0, 0, false},
        FormatCase{"FlacStereo24BitAveraged", Writer::library, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac", 24, 2, 0,
                   48000, "FLAC, 24-bit PCM, 2 channels, 48000 Hz", 0, 0, false},
        FormatCase{"FlacStereo24BitChannel2", Writer::library, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac", 24, 2, 2,
                   48000, "FLAC, 24-bit PCM, 2 channels, 48000 Hz", 0, 0, false},
        FormatCase{"OggVorbis", Writer::library, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg", 16, 1, 0, 16000,
                   "Ogg, Vorbis, 1 channel, 16000 Hz", -1, 25, false},
        FormatCase{"Mp3", Writer::library, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3", 16, 1, 0, 16000,
                   "MPEG-1/2 Audio, MPEG Layer III, 1 channel, 16000 Hz", -1, 25, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the rule at its edges

struct EdgeCase {
  const char* name;
  int format;
  int channels;
  int channel;
  std::vector<int32_t> words;  // interleaved, full-scale 32-bit (int formats)
  std::vector<float> floats;   // interleaved (float formats)
  std::vector<int16_t> expected;
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

class DecoderRounding : public ::testing::TestWithParam<EdgeCase> {};

// The whole vectors are compared, so a missing or an extra sample fails as well as a wrong one.
TEST_P(DecoderRounding, RoundHalfAwayFromZeroAndClip) {
  const EdgeCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("edges.wav");
  write_library_file(path, c.format, c.channels, 16000, c.words, c.floats);
  SoundDecoder decoder;
  decoder.open(path, ReaderOptions{c.channel, 0});
  EXPECT_EQ(decode_all(decoder), c.expected);
}

// A 24-bit sample v is v / 256 in 16-bit units; a 16-bit stereo pair averages
// to a half when its sum is odd.
constexpr int32_t w24(int32_t v) { return v * 256; }
// A step of the 16-bit result is 65536 in these units. w24(128) = 32768 is half of that and rounds
// to 1, while w24(127) = 32512 falls short and rounds to 0. Multiplying, unlike shifting, is plain
// for negative values too, and w16(-32768) is exactly -2^31.
constexpr int32_t w16(int32_t v) { return v * 65536; }
const float nan_value = std::numeric_limits<float>::quiet_NaN();
const float infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Edges, DecoderRounding,
    ::testing::Values(
        EdgeCase{"Wav24BitHalves", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 0,
                 {w24(128), w24(127), w24(129), w24(-128), w24(-127), w24(-129), w24(384), w24(-384),
                  w24(0x7FFFFF), w24(-0x800000)},
                 {},
                 {1, 0, 1, -1, 0, -1, 2, -2, 32767, -32768}},
        EdgeCase{"StereoAverageHalves", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 0,
                 {w16(1), w16(2), w16(-1), w16(-2), w16(3), w16(-4), w16(32767), w16(32767), w16(-32768),
                  w16(32767), w16(-32768), w16(-32768)},
                 {},
                 {2, -2, -1, 32767, -1, -32768}},
        EdgeCase{"StereoSecondChannel", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 2,
                 {w16(1), w16(-7), w16(32767), w16(-32768), w16(-5), w16(12345)},
                 {},
                 {-7, -32768, 12345}},
        EdgeCase{"FloatBeyondFullScale", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 0,
                 {},
                 {1.5F, -2.0F, 1.0F, -1.0F, 0.99999F, 32766.5F / 32768, -32767.5F / 32768, 0.5F / 32768,
                  -0.5F / 32768, 0.49999997F / 32768, -0.49999997F / 32768, 2.5F / 32768, -2.5F / 32768,
                  1.49F / 32768, infinity, -infinity, nan_value},
                 {32767, -32768, 32767, -32768, 32767, 32767, -32768, 1, -1, 0, 0, 3, -3, 1, 32767, -32768, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The conversion of many samples at once (the decoder's, eight at a time
// where the processor has the instructions) gives each sample's own
// conversion: at the halves and the ends of the range, beyond it, at the
// special values, and for any bit pattern, as doubles and as floats, with
// lengths that leave a remainder.
TEST(SoundDecoder, BlockConversionIsTheSampleConversion) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 1e300, -1e300, 5e-324, -5e-324,
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  // The range goes two steps past full scale on both sides, to 65540 / 2 = 32770. For odd k the
  // value is an exact tie, and its two neighbours must fall to different sides: k = 1 gives 1, the
  // next double below it gives 0.
  for (int k = -65540; k <= 65540; ++k) {
    const double half = k / 65536.0;  // k halves of a 16-bit step
    values.insert(values.end(), {half, std::nextafter(half, 2.0), std::nextafter(half, -2.0)});
  }
  std::mt19937_64 bits(3);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t word = bits();
    double value = 0;
    // Copying the bytes turns any 64 random bits into a double without breaking the aliasing
    // rules. This reaches NaNs with odd payloads, subnormals and huge values that a numeric
    // distribution would hardly produce.
    std::memcpy(&value, &word, sizeof value);
    values.push_back(value);
  }
  std::vector<float> floats;
  for (double v : values) floats.push_back(static_cast<float>(v));
  // With blocks of eight, the full list leaves a remainder of 1, 13 leaves 5, 7 never fills a
  // block, and 0 must write nothing at all.
  for (size_t length : {values.size(), size_t{13}, size_t{7}, size_t{0}}) {
    // The block has one element more than is converted. Its 99 must survive the call, and it is
    // removed before the comparison, which also compares sizes.
    std::vector<int16_t> each(length), block(length + 1, 99);
    for (size_t i = 0; i < length; ++i) each[i] = to_pcm16(values[i]);
    to_pcm16(values.data(), length, block.data());
    EXPECT_EQ(block[length], 99);  // nothing written beyond
    block.pop_back();
    EXPECT_TRUE(block == each) << length;
    // The reference is made again from the floats, because narrowing changes the values: the
    // doubles right beside a half become the half itself, so the result of the double pass does
    // not apply here.
    for (size_t i = 0; i < length; ++i) each[i] = to_pcm16(static_cast<double>(floats[i]));
    block.assign(length, 99);
    to_pcm16(floats.data(), length, block.data());
    EXPECT_TRUE(block == each) << "floats " << length;
  }
}

// A 16-bit word w is read as w / 32768 and scaled back without loss, so the output must equal the
// input bit for bit. Asking for 16000 explicitly must behave like 0: a rate equal to the file's
// own must not send the samples through a filter.
TEST(SoundDecoder, SixteenBitMonoAtItsOwnRateIsItsPcmWords) {
  TempDir dir;
  const std::string path = dir.file("speech.wav");
  const std::vector<int16_t> words = pulse_train(16000, 150.0, 1.3);
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(path, words, layout);
  for (int32_t rate_hz : {0, 16000}) {
    SoundDecoder decoder;
    decoder.open(path, ReaderOptions{0, rate_hz});
    EXPECT_EQ(decoder.sample_rate(), 16000);
    EXPECT_EQ(decode_all(decoder), words) << "rate " << rate_hz;
  }
}

// ---------------------------------------------------------------- resampling

struct RateCase {
  const char* name;
  int32_t input_hz;
  int32_t output_hz;
  // The tone has to stay below half of the lower of the two rates, or it could not survive the
  // conversion.
  double tone_hz;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class DecoderResampling : public ::testing::TestWithParam<RateCase> {};

// Zero crossings from negative to positive, each counted at its interpolated
// time: the tone's frequency from the first to the last crossing.
double measured_frequency(const std::vector<int16_t>& samples, size_t from, size_t to, double rate_hz) {
  double first = -1, last = -1;
  // Counting starts at -1 because n crossings enclose n - 1 periods: the first crossing only sets
  // the start.
  int cycles = -1;
  for (size_t i = from + 1; i < to; ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      // A straight line between the two samples gives the moment of zero. For -100 followed by 300
      // it is -100 / -400 = 0.25 of a sample after the first. The divisor cannot be zero, since
      // the first sample is negative and the second is not.
      const double at = static_cast<double>(i - 1) + samples[i - 1] / double(samples[i - 1] - samples[i]);
      if (first < 0) first = at;
      last = at;
      ++cycles;
    }
  }
  // With fewer than two crossings there is no period to measure, and the 0.0 fails the caller's
  // comparison instead of dividing by zero.
  return cycles > 0 ? cycles * rate_hz / (last - first) : 0.0;
}

TEST_P(DecoderResampling, KeepsTheToneAndTheLengthAndRepeatsExactly) {
  const RateCase& c = GetParam();
  const double seconds = 2.0;
  const auto input_frames = static_cast<size_t>(seconds * c.input_hz);
  std::vector<int16_t> tone(input_frames);
  for (size_t i = 0; i < input_frames; ++i) {
    tone[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * pi * c.tone_hz * static_cast<double>(i) / c.input_hz)));
  }
  TempDir dir;
  const std::string path = dir.file("tone.wav");
  WavLayout layout;
  layout.sample_rate = c.input_hz;
  write_wav(path, tone, layout);

  SoundDecoder decoder;
  decoder.open(path, ReaderOptions{0, c.output_hz});
  EXPECT_EQ(decoder.sample_rate(), c.output_hz);
  EXPECT_EQ(decoder.source().sample_rate_hz, c.input_hz);
  const std::vector<int16_t> out = decode_all(decoder);

  // The flushed tail is there: the length is the input's at the new rate,
  // and the one announced before the pass.
  const double expected_length = static_cast<double>(input_frames) * c.output_hz / c.input_hz;
  EXPECT_NEAR(static_cast<double>(out.size()), expected_length, 1.0);
  EXPECT_EQ(decoder.announced_samples(), static_cast<int64_t>(out.size()));

  // Away from the ends, the same tone at the same level.
  const size_t margin = static_cast<size_t>(c.output_hz / 10);
  ASSERT_GT(out.size(), 2 * margin);
  EXPECT_NEAR(measured_frequency(out, margin, out.size() - margin, c.output_hz), c.tone_hz, c.tone_hz * 1e-4);
  const auto peak = std::max_element(out.begin() + static_cast<std::ptrdiff_t>(margin),
                                     out.end() - static_cast<std::ptrdiff_t>(margin));
  EXPECT_NEAR(*peak, 16000, 16000 * 0.01);

  decoder.rewind();
  EXPECT_EQ(decode_all(decoder, 1000), out);
  // A rewind in mid-stream drops what the resampler's filter holds.
  std::vector<int16_t> part(out.size() / 3);
  decoder.rewind();
  ASSERT_EQ(decoder.read(part.data(), part.size()), part.size());
  decoder.rewind();
  EXPECT_EQ(decode_all(decoder), out);
  SoundDecoder fresh;
  fresh.open(path, ReaderOptions{0, c.output_hz});
  EXPECT_EQ(decode_all(fresh, 4096), out);
}

// The ratios differ in kind: 3 to 1 and 1 to 2 are simple, while 44100 to 16000 is 441 to 160 and
// 22050 to 16000 is 441 to 320. One row raises the rate, the others lower it.
INSTANTIATE_TEST_SUITE_P(
    Rates, DecoderResampling,
    ::testing::Values(RateCase{"From44100To16000", 44100, 16000, 1000.0},
                      RateCase{"From48000To16000", 48000, 16000, 440.0},
                      RateCase{"From22050To16000", 22050, 16000, 2500.0},
                      RateCase{"From8000To16000", 8000, 16000, 700.0}),
    [](const auto& info) { return std::string(info.param.name); });

// resampled_length against libsoxr's own stream: every pair of the usual
// rates (and two odd ones), up and down, over lengths around the blocks and
// the rounding's halves, fed in blocks and flushed as the decoder does.
TEST(ResampledLength, IsTheLengthOfTheStream) {
  const int32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 12345, 7999};
  const int64_t lengths[] = {0, 1, 2, 3, 7, 11, 80, 441, 1000, 4095, 4096, 4097, 16385, 44100, 100003};
  std::vector<double> input(100003);
  for (size_t i = 0; i < input.size(); ++i) input[i] = 0.5 * std::sin(0.01 * static_cast<double>(i));
  for (const int32_t from : rates) {
    for (const int32_t to : rates) {
      if (from == to || from > to * largest_rate_ratio || to > from * largest_rate_ratio) continue;
      for (const int64_t length : lengths) {
        MonoResampler resampler;
        std::string error;
        std::vector<double> out;
        ASSERT_TRUE(resampler.open(from, to, error)) << error;
        ASSERT_TRUE(resampler.push(std::span<const double>(input.data(), static_cast<size_t>(length)),
                                   out, error));
        ASSERT_TRUE(resampler.finish(out, error));
        EXPECT_EQ(resampled_length(length, from, to), static_cast<int64_t>(out.size()))
            << from << " Hz to " << to << " Hz, " << length << " samples";
      }
    }
  }
  // Ten minutes at 48 kHz, and the longest a run takes (2^31 - 1 samples
  // at 16 kHz out of 96 kHz), by the rule's arithmetic.
  EXPECT_EQ(resampled_length(28800000, 48000, 16000), 9600000);
  EXPECT_EQ(resampled_length(12884901882, 96000, 16000), 2147483647);
}

TEST(SoundDecoder, ResamplesAStereo24BitFlacToo) {
  // 48 kHz stereo 24-bit FLAC, the users' usual recording: left and right
  // carry the same tone, so their average is that tone.
  TempDir dir;
  const std::string path = dir.file("stereo.flac");
  std::vector<int32_t> words;
  for (int i = 0; i < 48000; ++i) {
    // The peak of 4000000 is a little under half of the 24-bit range. Times 256 it fills the upper
    // 24 bits of the word and still fits in 32, at about 1.02 * 10^9.
    const auto v = static_cast<int32_t>(std::lround(4000000.0 * std::sin(2 * pi * 300.0 * i / 48000.0)));
    words.insert(words.end(), {v * 256, v * 256});
  }
  write_library_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 48000, words);
  SoundDecoder decoder;
  decoder.open(path, ReaderOptions{0, 16000});
  const std::vector<int16_t> out = decode_all(decoder);
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 1.0);
  EXPECT_NEAR(measured_frequency(out, 1600, out.size() - 1600, 16000.0), 300.0, 0.03);
}

// The decoder against the conversion done plainly in one piece: the whole
// file read by libsndfile as normalised doubles, the channels averaged in
// double (or one taken), libsoxr (high quality, doubles in and out) given
// all of it in one call, each output sample rounded by to_pcm16. The
// decoder's blocks, its parts, its resampler's types and its chunks must
// not change a bit of that.
struct ChainCase {
  const char* name;
  int format;
  int channels;
  int channel;
  int32_t file_hz;
  int32_t rate_hz;
  size_t frames;
};

void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

// Kept apart from the decoder's own code on purpose of comparison: only to_pcm16() is shared with
// it. A failure to open or to create the resampler throws, which fails the test at once.
std::vector<int16_t> plain_chain(const std::string& path, const ChainCase& c) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  // Normalised reading makes integer files come out in [-1, 1), the scale to_pcm16() expects.
  sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  std::vector<double> interleaved(static_cast<size_t>(info.frames * info.channels));
  const sf_count_t got = sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);
  const auto channels = static_cast<size_t>(info.channels);
  // The length follows the frames actually read, not the count in the header, so no silent frames
  // are appended if the two differ.
  std::vector<double> mono(static_cast<size_t>(got));
  for (size_t i = 0; i < mono.size(); ++i) {
    if (c.channel > 0) {
      mono[i] = interleaved[i * channels + static_cast<size_t>(c.channel - 1)];
    } else {
      double sum = 0.0;
      for (size_t ch = 0; ch < channels; ++ch) sum += interleaved[i * channels + ch];
      mono[i] = sum / static_cast<double>(channels);
    }
  }
  std::vector<double> resampled = mono;
  // At equal rates libsoxr is left out altogether, and the averaged samples go straight to
  // rounding.
  if (c.rate_hz != c.file_hz) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t failure = nullptr;
    soxr_t resampler = soxr_create(c.file_hz, c.rate_hz, 1, &failure, &io, &quality, &runtime);
    if (failure != nullptr) throw std::runtime_error(failure);
    // The output needs about frames * rate_hz / file_hz places; the extra 1000 leave room for
    // rounding and the tail. Multiplying first keeps the integer division from turning a ratio
    // such as 16000 / 48000 into 0.
    resampled.assign(mono.size() * static_cast<size_t>(c.rate_hz) / static_cast<size_t>(c.file_hz) + 1000, 0.0);
    size_t used = 0, produced = 0, flushed = 0;
    // If the output space were too small, libsoxr would leave input unused; the later check of
    // used catches that.
    soxr_process(resampler, mono.data(), mono.size(), &used, resampled.data(), resampled.size(), &produced);
    // A null input tells libsoxr that the sound has ended, and it hands out what its filter still
    // holds. The tail is written right behind the samples produced so far, and without this call
    // the end of the sound would be missing.
    soxr_process(resampler, nullptr, 0, nullptr, resampled.data() + produced, resampled.size() - produced,
                 &flushed);
    soxr_delete(resampler);
    EXPECT_EQ(used, mono.size());
    resampled.resize(produced + flushed);
  }
  std::vector<int16_t> words;
  for (double x : resampled) words.push_back(to_pcm16(x));
  return words;
}

class DecoderChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(DecoderChain, GivesThePlainConversionsBits) {
  const ChainCase& c = GetParam();
  TempDir dir;
  // The name has no extension, so the format has to be recognised from the file's content.
  const std::string path = dir.file("rec");
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> noise(-0.03, 0.03);
  std::vector<int32_t> words;
  for (size_t i = 0; i < c.frames; ++i) {
    for (int ch = 0; ch < c.channels; ++ch) {
      const double t = static_cast<double>(i) / c.file_hz;
      // The 3 Hz factor makes the level swell and fade. The sum stays within 0.53, so scaling it
      // to the 32-bit range in the next line cannot overflow.
      const double x = 0.5 * std::sin(2 * pi * (150.0 + 60.0 * ch) * t) * std::sin(2 * pi * 3.0 * t) + noise(rng);
      words.push_back(static_cast<int32_t>(std::lround(x * 2147483647.0)));
    }
  }
  write_library_file(path, c.format, c.channels, c.file_hz, words);
  const std::vector<int16_t> expected = plain_chain(path, c);
  ASSERT_GT(expected.size(), 0u);
  // One thread decodes alone; with five, a long FLAC file is shared out in parts. The reference is
  // the same for both, so neither way may change a bit.
  for (int threads : {1, 5}) {
    SoundDecoder decoder;
    decoder.open(path, ReaderOptions{.channel = c.channel, .rate_hz = c.rate_hz, .threads = threads});
    const std::vector<int16_t> decoded = decode_all(decoder);
    ASSERT_EQ(decoded.size(), expected.size()) << threads;
    EXPECT_TRUE(decoded == expected) << threads;
    decoder.rewind();
    EXPECT_TRUE(decode_all(decoder, 4096) == expected) << threads;
  }
}

// The FLAC lengths lie just beyond or just short of multiples of 32768, the length of a part, so
// the last part is a short one or nearly full. The rows also cover the average, a chosen third
// channel, equal rates, and a rise from 8000 to 96000 Hz, which turns 30000 frames into about
// 360000 samples.
INSTANTIATE_TEST_SUITE_P(
    Files, DecoderChain,
    ::testing::Values(
        ChainCase{"Flac24StereoFrom48000To16000", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 0, 48000, 16000,
                  5 * 32768 + 999},
        ChainCase{"Flac16MonoFrom44100To16000", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 0, 44100, 16000,
                  4 * 32768 + 5},
        ChainCase{"Flac8ThreeChannelsTheThirdFrom16000To8000", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 3, 3, 16000,
                  8000, 3 * 32768 + 1},
        ChainCase{"Flac24StereoAtItsOwnRate", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 0, 48000, 48000,
                  3 * 32768 + 4095},
        ChainCase{"Wav24StereoFrom48000To22050", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 0, 48000, 22050, 100000},
        ChainCase{"Wav16MonoFrom8000To96000", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0, 8000, 96000, 30000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- refusals

enum class Fixture { text, empty, truncated_flac, missing, folder, stereo_wav };

struct RefusalCase {
  const char* name;
  Fixture fixture;
  ReaderOptions settings;
  std::string message;  // %s: the file's name
  std::string hint;     // in the one line on diagnostics; empty: nothing is written
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class DecoderRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Only the path is given, and what stands there afterwards is the case: a file, a folder, or
// nothing for missing, where the caller's fresh folder already ensures that the name is free.
void make_fixture(Fixture fixture, const std::string& path) {
  switch (fixture) {
    case Fixture::text:
      write_text(path, "Min. Pitch = 80\nMax. Pitch = 400\nthis is not a recording\n");
      break;
    case Fixture::empty:
      write_text(path, "");
      break;
    case Fixture::truncated_flac: {
      // Noise compresses badly, so that the data is many frames long; the cut
      // leaves the header whole and ends in the middle of a frame.
      std::mt19937 rng(3);
      std::uniform_int_distribution<int32_t> noise(-20000, 20000);
      std::vector<int32_t> words(100000);
      // The noise reaches 20000 * 65536, about 1.31 * 10^9, which fits in 32 bits. Without the
      // factor it would lie below the 16 bits that the file keeps.
      for (int32_t& w : words) w = noise(rng) * 65536;
      write_library_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, words);
      std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
      break;
    }
    case Fixture::missing:
      break;
    case Fixture::folder:
      std::filesystem::create_directory(path);
      break;
    case Fixture::stereo_wav:
      write_library_file(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000, std::vector<int32_t>(200, 0));
      break;
  }
}

// Opening and reading share one try block, because the faults come at different times: a bad
// option or an undecodable file is refused by open(), while a cut file opens normally and fails
// only when reading reaches the cut.
TEST_P(DecoderRefusals, WithItsMessageStatusAndHint) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("rec.flac");
  make_fixture(c.fixture, path);
  SoundDecoder decoder;
  std::ostringstream diagnostics;
  std::vector<int16_t> buffer(1000);
  try {
    decoder.open(path, c.settings, &diagnostics);
    while (decoder.read(buffer.data(), buffer.size()) > 0) {
    }
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    // The path goes to format_message() in each case; the messages about options contain no %s and
    // stay as they are.
    EXPECT_EQ(fault.message(), format_message(c.message.c_str(), path));
    EXPECT_EQ(fault.status(), 1);
  }
  const std::string hint = diagnostics.str();
  if (c.hint.empty()) {
    EXPECT_EQ(hint, "");
  } else {
    EXPECT_NE(hint.find(c.hint), std::string::npos) << hint;
    // Exactly one line end, and that as the last character, means that the hint is a single
    // complete line.
    EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 1) << hint;
    EXPECT_EQ(hint.back(), '\n');
  }
}

// The message tells apart a file that cannot be opened, one whose content is not understood, and
// one that breaks off. A missing file and a folder get no hint. The cut file is also read with
// resampling, which must not swallow the read error or change its message.
INSTANTIATE_TEST_SUITE_P(
    Files, DecoderRefusals,
    ::testing::Values(
        RefusalCase{"TextFile", Fixture::text, {}, "** Error to decode %s **", "libsndfile cannot decode "},
        RefusalCase{"EmptyFile", Fixture::empty, {}, "** Error to decode %s **", "libsndfile cannot decode "},
        RefusalCase{"TruncatedFlac", Fixture::truncated_flac, {}, "** Error to read %s **",
                    "libsndfile stopped reading "},
        RefusalCase{"TruncatedFlacResampled", Fixture::truncated_flac, {0, 8000}, "** Error to read %s **",
                    "libsndfile stopped reading "},
        RefusalCase{"MissingFile", Fixture::missing, {}, "** Error to open %s **", ""},
        RefusalCase{"Folder", Fixture::folder, {}, "** Error to open %s **", ""},
        RefusalCase{"Channel3OfStereo", Fixture::stereo_wav, {3, 0}, "** Illegal value for --channel **",
                    "has 2 channels: --channel takes 1 to 2, or 0 for their average"},
        RefusalCase{"NegativeChannel", Fixture::stereo_wav, {-1, 0}, "** Illegal value for --channel **",
                    "has 2 channels"},
        RefusalCase{"NegativeRate", Fixture::stereo_wav, {0, -16000}, "** Illegal value for --rate **",
                    "--rate takes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoundDecoder, TheDecodeHintCarriesTheLibrarysReason) {
  TempDir dir;
  const std::string path = dir.file("notes.txt");
  make_fixture(Fixture::text, path);
  SF_INFO info{};
  ASSERT_EQ(sf_open(path.c_str(), SFM_READ, &info), nullptr);
  // The reason must be copied now: with a null handle sf_strerror() reports the library's latest
  // failed open, and the decoder's own attempt below would replace it.
  const std::string reason = sf_strerror(nullptr);
  SoundDecoder decoder;
  std::ostringstream diagnostics;
  EXPECT_THROW(decoder.open(path, {}, &diagnostics), Fault);
  EXPECT_EQ(diagnostics.str(), "Hint: libsndfile cannot decode " + path + ": " + reason + "\n");
}

// The folder of descriptors is itself open while it is counted, so the result is one too high each
// time. That cancels out when two counts are compared, which is the only use made of it.
size_t open_descriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

TEST(SoundDecoder, LeavesNoDescriptorOpen) {
  TempDir dir;
  const std::string text = dir.file("notes.wav");
  const std::string flac = dir.file("cut.flac");
  const std::string stereo = dir.file("stereo.wav");
  make_fixture(Fixture::text, text);
  make_fixture(Fixture::truncated_flac, flac);
  make_fixture(Fixture::stereo_wav, stereo);
  // Counted after the fixtures are written, so that nothing left from their making is charged to
  // the decoder.
  const size_t before = open_descriptors();
  {
    SoundDecoder decoder;
    EXPECT_THROW(decoder.open(text, {}), Fault);
    // This refusal comes later than the one before: the file opens and decodes, and only then is
    // channel 3 found to be beyond its two. The same decoder must still be able to open other
    // files afterwards.
    EXPECT_THROW(decoder.open(stereo, {3, 0}), Fault);
    decoder.open(stereo, {0, 8000});
    decoder.rewind();
    decoder.open(flac, {});  // closes the stereo file first
    std::vector<int16_t> buffer(1000);
    EXPECT_THROW(while (decoder.read(buffer.data(), buffer.size()) > 0){}, Fault);
    // Rewinding after a read fault must not throw and must keep the file open, which the count in
    // the next line confirms.
    decoder.rewind();
    EXPECT_EQ(open_descriptors(), before + 2);  // the file and the library's duplicate
  }
  EXPECT_EQ(open_descriptors(), before);
}

// Alone and with the threads of the parts, which stop with the decoder.
TEST(SoundDecoder, ASignalEndsTheReadBetweenBlocks) {
  TempDir dir;
  const std::string path = dir.file("speech.flac");
  std::vector<int32_t> words;
  for (int16_t sample : pulse_train(16000, 120.0, 10.0)) words.push_back(int32_t{sample} * 65536);
  write_library_file(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16000, words);
  for (int threads : {1, 5}) {
    SoundDecoder decoder;
    decoder.open(path, ReaderOptions{.channel = 0, .rate_hz = 8000, .threads = threads});
    // One of the threads is the reader itself, so five leave four for the parts, and one leaves
    // none. This also proves that the recording is long enough to be shared out.
    EXPECT_EQ(decoder.part_threads(), threads == 1 ? 0 : 4);
    std::vector<int16_t> buffer(100);
    // The read before the signal makes sure that decoding is under way, with the part threads
    // running where there are any.
    ASSERT_EQ(decoder.read(buffer.data(), buffer.size()), buffer.size());
    simulate_interrupt(SIGINT);
    try {
      // Samples decoded before the signal may still be handed out, so the loop reads on until the
      // fault comes. Reaching the end of the file instead is the failure.
      while (decoder.read(buffer.data(), buffer.size()) > 0) {
      }
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      // 130 is the shell's convention for a program ended by SIGINT: 128 plus the signal's number
      // 2. The empty message means that nothing is to be reported to the user.
      EXPECT_EQ(fault.status(), 130);
      EXPECT_EQ(fault.message(), "");
    }
    // The interrupt outlives the decoder, so without this the next round and later tests would
    // fail at their first read.
    clear_interrupt();
  }
}

TEST(SoundDecoder, ASignalEndsTheReadOfWordsBetweenBlocks) {
  // A 16-bit mono file at its own rate is read as its words: a signal still
  // ends the read within a block.
  TempDir dir;
  const std::string path = dir.file("speech.wav");
  WavLayout layout;
  layout.sample_rate = 16000;
  write_wav(path, pulse_train(16000, 120.0, 10.0), layout);
  SoundDecoder decoder;
  decoder.open(path, ReaderOptions{});
  std::vector<int16_t> buffer(100);
  ASSERT_EQ(decoder.read(buffer.data(), buffer.size()), buffer.size());
  simulate_interrupt(SIGINT);
  size_t after = 0;
  try {
    while (const size_t got = decoder.read(buffer.data(), buffer.size())) after += got;
    ADD_FAILURE() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.status(), 130);
    EXPECT_LT(after, size_t{160000} - 100);
  }
  clear_interrupt();
}

// ---------------------------------------------------------------- parts

// With threads to spare, a long FLAC file is decoded in parts by other
// threads: the samples are those of one thread, on both passes, and a file
// that fails in the middle fails after the same samples with the same
// message and hint.
struct PartsCase {
  const char* name;
  int format;
  int channels;
  int channel;      // ReaderOptions::channel
  int32_t file_hz;
  int32_t rate_hz;  // ReaderOptions::rate_hz
  size_t frames;
  double kept;      // the share of the file's bytes left; 1: whole
  // States whether part threads are expected at all; the test compares it with the number the
  // decoder really started.
  bool in_parts;
};

void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class DecodedInParts : public ::testing::TestWithParam<PartsCase> {};

// All that a caller can observe of one decoding, kept even when it ends in a fault, so that two
// runs can be compared field by field.
struct Outcome {
  std::vector<int16_t> samples;
  std::string fault;  // empty: none
  std::string diagnostics;
};

Outcome decode_until_the_end(const std::string& path, const ReaderOptions& settings, bool twice,
                             size_t* threads_started = nullptr) {
  Outcome outcome;
  // Declared before the decoder, so it is destroyed after it: the decoder has been given a pointer
  // to this stream.
  std::ostringstream diagnostics;
  SoundDecoder decoder;
  try {
    decoder.open(path, settings, &diagnostics);
    // Asked right after open(), before any read, so the number is known even if reading fails
    // later.
    if (threads_started != nullptr) *threads_started = static_cast<size_t>(decoder.part_threads());
    std::vector<int16_t> buffer(777);
    while (size_t got = decoder.read(buffer.data(), buffer.size())) {
      outcome.samples.insert(outcome.samples.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // Reached only when the first pass ended without a fault. A second pass that differs is
    // recorded as a fault of its own, so the caller's comparison of faults reports it.
    if (twice) {
      decoder.rewind();
      if (decode_all(decoder, 4096) != outcome.samples) outcome.fault = "another second pass";
    }
  } catch (const Fault& fault) {
    outcome.fault = fault.message();
  }
  outcome.diagnostics = diagnostics.str();
  return outcome;
}

TEST_P(DecodedInParts, GiveTheSamplesOfOneThread) {
  const PartsCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("rec");
  // Tones and noise per channel, so that FLAC frames are of many sizes.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  std::vector<int32_t> words;
  std::vector<float> floats;
  for (size_t i = 0; i < c.frames; ++i) {
    for (int ch = 0; ch < c.channels; ++ch) {
      const double x = 0.4 * std::sin(2 * pi * (180.0 + 70.0 * ch) * static_cast<double>(i) / c.file_hz) +
                       noise(rng);
      if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
        floats.push_back(static_cast<float>(x));
      } else {
        words.push_back(static_cast<int32_t>(std::lround(x * 2147483647.0)));
      }
    }
  }
  write_library_file(path, c.format, c.channels, c.file_hz, words, floats);
  if (c.kept < 1.0) {
    std::filesystem::resize_file(
        path, static_cast<uintmax_t>(static_cast<double>(std::filesystem::file_size(path)) * c.kept));
  }
  // The run with one thread is the reference for all others. A second pass is asked for only with
  // a whole file, since a cut one never gets past its first.
  const Outcome alone = decode_until_the_end(path, ReaderOptions{.channel = c.channel, .rate_hz = c.rate_hz, .threads = 1}, c.kept == 1.0);
  ASSERT_GT(alone.samples.size(), 0u);
  // A cut file must fail and a whole one must not. Without this check, a cut that went unnoticed
  // in both ways of decoding would pass.
  EXPECT_EQ(alone.fault.empty(), c.kept == 1.0) << alone.fault;
  for (int threads : {2, 3, 5, 16}) {
    size_t started = 0;
    const Outcome shared =
        decode_until_the_end(path, ReaderOptions{.channel = c.channel, .rate_hz = c.rate_hz, .threads = threads}, c.kept == 1.0, &started);
    // The reader counts as one thread and at most four others are started: 2 threads give 1, 3
    // give 2, 5 give 4, and 16 still give 4.
    EXPECT_EQ(started, c.in_parts ? static_cast<size_t>(std::min(threads - 1, 4)) : 0u) << threads;
    EXPECT_EQ(shared.fault, alone.fault) << threads;
    EXPECT_EQ(shared.diagnostics, alone.diagnostics) << threads;
    ASSERT_EQ(shared.samples.size(), alone.samples.size()) << threads;
    EXPECT_TRUE(shared.samples == alone.samples) << threads;
  }
}

// The lengths in the table below are set around this value. If the decoder's own constant changes,
// this one has to follow, or the rows no longer test the borders between parts.
constexpr size_t part = 32768;  // DecodingParts::part_frames

// The border for sharing lies between 2 * part, decoded alone, and 2 * part + 1, decoded in parts.
// WAV and Vorbis are decoded alone however long they are. The cut files keep 0.55 and 0.3 of their
// bytes, so the break comes well after the first part and threads further on run into missing
// data.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodedInParts,
    ::testing::Values(
        PartsCase{"Flac16MonoPartsAndABit", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 0, 22050, 0,
                  3 * part + 1234, 1.0, true},
        PartsCase{"Flac24Stereo48kHzTo16kHz", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 0, 48000, 16000,
                  5 * part + 77, 1.0, true},
        PartsCase{"Flac8ThreeChannelsTheSecondExactlyFourParts", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 3,
                  2, 16000, 0, 4 * part, 1.0, true},
        PartsCase{"Flac24StereoFirstChannel", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 1, 44100, 0,
                  2 * part + 1, 1.0, true},
        PartsCase{"UncompressedWavIsDecodedAlone", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 0, 44100,
                  16000, 3 * part + 5, 1.0, false},
        PartsCase{"TwoPartsAreDecodedAlone", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 0, 16000, 0,
                  2 * part, 1.0, false},
        PartsCase{"VorbisIsDecodedAlone", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 0, 16000, 0,
                  4 * part, 1.0, false},
        PartsCase{"FlacCutInTheMiddle", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 0, 16000, 0, 8 * part,
                  0.55, true},
        PartsCase{"FlacCutInTheMiddleResampled", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 0, 48000, 16000,
                  8 * part, 0.3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The resampler's floats as read_resampled gives them, rounded by to_pcm16,
// are the samples read gives: for a FLAC decoded in parts (whose floats the
// parts' threads make) and for a WAV the calling thread decodes, in pieces
// that straddle the blocks.
TEST(SoundDecoder, TheResampledFloatsRoundToTheSamplesRead) {
  TempDir dir;
  std::vector<int32_t> words;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int32_t> noise(-40000000, 40000000);
  for (size_t i = 0; i < 300000; ++i) {
    const double x = 0.4 * std::sin(2 * pi * 190.0 * static_cast<double>(i) / 48000.0);
    words.push_back(static_cast<int32_t>(std::lround(x * 2147483647.0)) + noise(rng));
    words.push_back(words.back() / 2);
  }
  for (const auto& [name, format, threads] :
       {std::tuple{"rec.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 4},
        std::tuple{"rec.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1}}) {
    SCOPED_TRACE(name);
    write_library_file(dir.file(name), format, 2, 48000, words);
    const ReaderOptions settings{.rate_hz = 16000, .threads = threads};
    SoundDecoder reads;
    reads.open(dir.file(name), settings);
    const std::vector<int16_t> expected = decode_all(reads);
    SoundDecoder floats;
    floats.open(dir.file(name), settings);
    ASSERT_TRUE(floats.resamples_to_floats());
    EXPECT_EQ(floats.part_threads(), threads - 1);
    std::vector<float> piece(1111);
    std::vector<int16_t> rounded;
    while (size_t got = floats.read_resampled(piece.data(), piece.size())) {
      const size_t at = rounded.size();
      rounded.resize(at + got);
      to_pcm16(piece.data(), got, rounded.data() + at);
    }
    EXPECT_EQ(rounded, expected);
    EXPECT_EQ(floats.announced_samples(), static_cast<int64_t>(expected.size()));
  }
}

TEST(SoundDecoder, ListsTheExtensionsLibsndfileDecodes) {
  const std::vector<std::string> extensions = SoundDecoder::decodable_extensions();
  // Several names stand for one format, such as ogg and oga or aif and aiff, so a list with a
  // single extension per format would fail here.
  for (const char* expected : {"wav", "flac", "ogg", "oga", "aif", "aiff", "caf", "au", "w64", "rf64", "mp3"}) {
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), expected), extensions.end()) << expected;
  }
  EXPECT_EQ(std::find(extensions.begin(), extensions.end(), "raw"), extensions.end());
  EXPECT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
  // Finding equal neighbours proves that there are no duplicates only because the list is sorted,
  // as checked just before.
  EXPECT_EQ(std::adjacent_find(extensions.begin(), extensions.end()), extensions.end());
  for (const std::string& e : extensions) {
    EXPECT_FALSE(e.empty());
    // The cast matters: std::isupper() is undefined for negative values, which a plain char may
    // have.
    EXPECT_TRUE(std::none_of(e.begin(), e.end(), [](char ch) { return ch == '.' || std::isupper(static_cast<unsigned char>(ch)); })) << e;
  }
}

}  // namespace
}  // namespace vocalyse::testing
