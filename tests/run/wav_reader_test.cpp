// The WAV reader in-process: the header at its fixed offsets, the peak
// pre-scan, the frame reads at the end of the data and the analysis window
// after the first and later frame steps.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "base/fault.h"
#include "base/interrupt.h"
#include "test_support.h"
#include "run/read/wav_reader.h"

namespace vocalyse::testing {
namespace {

// The outcome of one header read, to be compared as a whole: the text and the exit status of the
// fault that ended it.
struct Refusal {
  std::string message;
  int status;
};

// The fault read_wav_header ends the run with, or status -1 when it passes.
Refusal header_refusal(const std::vector<uint8_t>& bytes, std::string* hint = nullptr) {
  TempDir dir;
  std::string path = dir.file("in.wav");
  write_bytes(path, bytes);
  WavReader reader;
  reader.open(path);
  std::ostringstream diagnostics;
  // The preset stands when nothing is thrown. No expected fault here has status -1, so an accepted
  // header cannot be mistaken for a refusal.
  Refusal refusal{"", -1};
  try {
    reader.read_wav_header("prog", &diagnostics);
  } catch (const Fault& fault) {
    refusal = {fault.message(), fault.status()};
    // The temporary folder's name changes from run to run, so the path in the message becomes
    // %DATA% and the expected texts can be constants. A message without the path is left as it is.
    if (auto at = refusal.message.find(path); at != std::string::npos) {
      refusal.message.replace(at, path.size(), "%DATA%");
    }
  }
  // Filled after the try block, so the hint lines come back for an accepted header as well as for
  // a refused one.
  if (hint != nullptr) *hint = diagnostics.str();
  return refusal;
}

// Samples numbered from 1: sample i of the data holds i (mod 30000).
std::vector<int16_t> counting_samples(int count) {
  std::vector<int16_t> samples(static_cast<size_t>(count));
  // Index 0 holds 1, index 29999 holds 30000 and index 30000 holds 1 again. No sample is 0, so a
  // zero in a frame must come from filling and not from the data, and 30000 still fits in 16 bits.
  for (int i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(i % 30000 + 1);
  return samples;
}

// ---------------------------------------------------------------- header

class ShortHeader : public ::testing::TestWithParam<int> {};

TEST_P(ShortHeader, IsTooShortAndClosesTheFile) {
  std::vector<uint8_t> bytes = wav_bytes({});
  // Cuts a valid file inside its 44 header bytes, so the length is the one thing wrong with it.
  bytes.resize(static_cast<size_t>(GetParam()));
  TempDir dir;
  std::string path = dir.file("short.wav");
  write_bytes(path, bytes);
  WavReader reader;
  reader.open(path);
  try {
    reader.read_wav_header("prog");
    // FAIL returns from the test body, so the check after the try block is reached only by way of
    // the fault.
    FAIL() << "accepted";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "\n** Too short data for WAV file **\n");
    EXPECT_EQ(fault.status(), 1);
  }
  // The reader is still alive here, so the refusal itself must have closed the file; the
  // destructor has had no part in it.
  EXPECT_FALSE(reader.is_open());
}

// Ends inside every part: the skipped bytes, each field, the data tag, the size.
INSTANTIATE_TEST_SUITE_P(Bytes, ShortHeader,
                         ::testing::Values(0, 1, 19, 20, 21, 23, 27, 31, 35, 36, 39, 40, 43),
                         [](const auto& info) { return "FileOf" + std::to_string(info.param) + "Bytes"; });

struct HeaderCase {
  const char* name;
  WavLayout layout;
  std::string message;  // empty: accepted
  // An accepted case needs -1 here beside its empty message, the values header_refusal gives back
  // when nothing is thrown.
  int status;
};

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderCheck, RefusesInOrder) {
  Refusal refusal = header_refusal(wav_bytes(counting_samples(10), GetParam().layout));
  EXPECT_EQ(refusal.message, GetParam().message);
  EXPECT_EQ(refusal.status, GetParam().status);
}


// Several cases break more than one rule, which fixes the order of the checks: channels, then
// format code, then bits. Format 3 with 2 channels and 8 bits gets the stereo message, and format
// 2 with 4 bits gets the ADPCM one. In the last case -32768 x 2 is -65536, whose low 16 bits are
// 0, so the product counts as zero although neither factor is.
INSTANTIATE_TEST_SUITE_P(
    Formats, HeaderCheck,
    ::testing::Values(
        HeaderCase{"Mono16BitPcmPasses", layout_with(1, 1, 16), "", -1},
        HeaderCase{"StereoPcm", layout_with(1, 2, 16, 4), "** prog does not support stereo data. **", 0},
        HeaderCase{"StereoWinsOverEverythingElse", layout_with(3, 2, 8, 2),
                   "** prog does not support stereo data. **", 0},
        HeaderCase{"FloatFormatCode3", layout_with(3, 1, 16), "** prog does not support ADPCM data. **", 0},
        HeaderCase{"AdpcmWithFourBits", layout_with(2, 1, 4), "** prog does not support ADPCM data. **", 0},
        HeaderCase{"Mono8Bit", layout_with(1, 1, 8, 1), "** prog only supports 16-bit data. **", 0},
        HeaderCase{"Mono24Bit", layout_with(1, 1, 24, 3), "** prog only supports 16-bit data. **", 0},
        HeaderCase{"ExtensibleFormatReadsAsCodeMinus2",
                   [] {
                     // The extensible format code is 0xFFFE, which is -2 as a signed 16-bit
                     // number. As it is not 1, the file is refused by its format although its
                     // samples are 16-bit mono PCM.
                     WavLayout layout;
                     layout.extensible_format = true;
                     return layout;
                   }(),
                   "** prog does not support ADPCM data. **", 0},
        HeaderCase{"ChannelsZero", layout_with(1, 0, 16),
                   "** Illegal WAV header in %DATA%: channels x block_align is 0 **", 1},
        HeaderCase{"BlockAlignZero", layout_with(1, 1, 16, 0),
                   "** Illegal WAV header in %DATA%: channels x block_align is 0 **", 1},
        HeaderCase{"ProductZeroIn16Bits", layout_with(1, -32768, 16, 2),
                   "** Illegal WAV header in %DATA%: channels x block_align is 0 **", 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
  const char* name;
  int16_t channels;
  int16_t block_align;
  // Wider than the 32-bit header field, so that a case can give sizes such as 0xFFFFFF00 without a
  // sign change on the way in.
  int64_t data_size;
  int32_t sample_count;
};

class SampleCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(SampleCount, DividesBySixteenBitProduct) {
  WavLayout layout;
  layout.channels = GetParam().channels;
  layout.block_align = GetParam().block_align;
  layout.data_size = GetParam().data_size;
  TempDir dir;
  std::string path = dir.file("count.wav");
  // The file holds 4 samples whatever size the header declares, so the expected counts can come
  // only from the header fields and not from the length of the file.
  write_wav(path, counting_samples(4), layout);
  WavReader reader;
  reader.open(path);
  EXPECT_EQ(reader.read_wav_header("prog").sample_count, GetParam().sample_count);
}

// The size is taken as a signed 32-bit number and the quotient is cut toward zero: 1001 / 2 gives
// 500, and 0xFFFFFF00 is -256, which gives -128. 0x80000000 over -1 would be 2147483648, one more
// than the type holds, and INT32_MAX is expected instead. A product of 0 does not occur here,
// because HeaderCheck has it refused before any division.
INSTANTIATE_TEST_SUITE_P(
    Headers, SampleCount,
    ::testing::Values(CountCase{"DataSize0", 1, 2, 0, 0}, CountCase{"DataSize1", 1, 2, 1, 0},
                      CountCase{"DataSize1001", 1, 2, 1001, 500},
                      CountCase{"BlockAlign4", 1, 4, 1000, 250},
                      CountCase{"NegativeChannels", -1, 2, 1000, -500},
                      CountCase{"NegativeDataSize", 1, 2, 0xFFFFFF00, -128},
                      CountCase{"LargestNegativeOverMinusOne", 1, -1, 0x80000000, INT32_MAX},
                      CountCase{"ProductWrapsIn16Bits", 1, -32768, 65536, -2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- hints

// The hint lines read_wav_header writes for a data file in.wav of these
// bytes, its folder as %DIR%; the file is refused or accepted as it may.
std::string header_hint(const std::vector<uint8_t>& bytes) {
  TempDir dir;
  write_bytes(dir.file("in.wav"), bytes);
  WavReader reader;
  reader.open(dir.file("in.wav"));
  std::ostringstream diagnostics;
  try {
    reader.read_wav_header("prog", &diagnostics);
  } catch (const Fault&) {
  }
  std::string hint = diagnostics.str();
  // Replaces each occurrence, since the sox line names the folder twice. The search starts over
  // after each replacement and ends when the folder's path is gone from the text.
  for (size_t at; (at = hint.find(dir.path().string())) != std::string::npos;) {
    hint.replace(at, dir.path().string().size(), "%DIR%");
  }
  return hint;
}

// A layout that sets no rate gets 22050 Hz, the figure quoted in the expected hint lines, and that
// rate is just low enough to draw no line about --rate.
std::vector<uint8_t> wav_of(WavLayout layout) { return wav_bytes(counting_samples(8), layout); }

// A file of other bytes: these first, then zeros.
std::vector<uint8_t> file_starting(const std::string& start) {
  std::vector<uint8_t> bytes(start.begin(), start.end());
  // 200 bytes are well over the 44 of a header, so the file is judged by its first bytes and not
  // reported as cut short. The zeros also supply the four bytes at byte 8 that the OtherBytes case
  // expects to see quoted.
  bytes.resize(200, 0);
  return bytes;
}

// A file's bytes and the hint they should draw. first_line leaves out the opening "Hint: " and the
// path, which the test puts in front.
struct HintCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string first_line;  // the line that says what the file is; empty: no hint at all
  bool ways_out;           // --convert and sox follow
};

class RecordingHint : public ::testing::TestWithParam<HintCase> {};

TEST_P(RecordingHint, SaysWhatTheFileIsAndHowToGoOn) {
  const std::string hint = header_hint(GetParam().bytes);
  // A canonical file must leave the stream wholly empty, so the test ends here before it looks for
  // lines.
  if (GetParam().first_line.empty()) {
    EXPECT_EQ(hint, "");
    return;
  }
  std::istringstream lines(hint);
  std::vector<std::string> said;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 can match at the very start only, which makes it a test for a prefix.
    EXPECT_EQ(line.rfind("Hint: ", 0), 0u) << line;
    said.push_back(line);
  }
  // Stops the test before said[0] is read from an empty vector.
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], "Hint: %DIR%/in.wav " + GetParam().first_line);
  if (GetParam().ways_out) {
    // --convert first, the sox command second; a copy beside the recording.
    ASSERT_GE(said.size(), 2u) << hint;
    EXPECT_EQ(said[1].rfind("Hint: read it through libsndfile", 0), 0u) << hint;
    EXPECT_NE(said[1].find(": prog --convert %DIR%/in.wav"), std::string::npos) << hint;
    // A lower bound, so that more lines may follow; it also guards said[2] on the next line.
    ASSERT_GE(said.size(), 3u) << hint;
    EXPECT_EQ(said[2], "Hint: or convert it first: sox %DIR%/in.wav -b 16 -c 1 %DIR%/in-pcm16.wav");
  } else {
    // Text, a file cut short and an empty file get the one line that says what they are, and no
    // command to convert them.
    EXPECT_EQ(said.size(), 1u) << hint;
  }
}

WavLayout extensible() {
  WavLayout layout;
  layout.extensible_format = true;
  return layout;
}

// Such a file passes the header check and is read all the same, so its hint is a warning that
// comes with an accepted header. QuotesNamesTheShellWouldSplit finds the same hint in the returned
// WavInfo.
WavLayout list_before_data() {
  WavLayout layout;
  layout.list_chunk_before_data = true;
  return layout;
}

// The shared end of the lines for WAV files refused by format, channels or bits. The cases wrap it
// in std::string because two character pointers cannot be joined with a plus sign.
constexpr const char* refused = "; only 16-bit mono linear PCM with the canonical 44-byte header is read";

// The hint is more exact than the fault that goes with it. For format code 3 the fault speaks of
// ADPCM, while the hint says IEEE float; codes 6 and 7 are named A-law and mu-law.
INSTANTIATE_TEST_SUITE_P(
    Files, RecordingHint,
    ::testing::Values(
        HintCase{"CanonicalHeaderHasNone", wav_of({}), "", false},
        HintCase{"ListChunkBeforeTheData", wav_of(list_before_data()),
                 "has a \"LIST\" chunk at byte 36 where the data chunk should start, and its bytes "
                 "are read as samples; the header is read at fixed offsets",
                 true},
        HintCase{"ExtensibleFormatChunk", wav_of(extensible()),
                 "is WAVE_FORMAT_EXTENSIBLE 16-bit PCM, mono, 22050 Hz: its 40-byte extensible "
                 "format chunk reads as format code -2" + std::string(refused),
                 true},
        HintCase{"Stereo", wav_of(layout_with(1, 2, 16, 4)),
                 "is 16-bit PCM, 2 channels (stereo), 22050 Hz" + std::string(refused), true},
        HintCase{"SixChannels", wav_of(layout_with(1, 6, 16, 12)),
                 "is 16-bit PCM, 6 channels, 22050 Hz" + std::string(refused), true},
        HintCase{"Pcm24Bit", wav_of(layout_with(1, 1, 24, 3)),
                 "is 24-bit PCM, mono, 22050 Hz" + std::string(refused), true},
        HintCase{"Pcm32Bit", wav_of(layout_with(1, 1, 32, 4)),
                 "is 32-bit PCM, mono, 22050 Hz" + std::string(refused), true},
        HintCase{"IeeeFloat", wav_of(layout_with(3, 1, 32, 4)),
                 "is 32-bit IEEE float, mono, 22050 Hz" + std::string(refused), true},
        HintCase{"ALaw", wav_of(layout_with(6, 1, 8, 1)), "is A-law, mono, 22050 Hz" + std::string(refused),
                 true},
        HintCase{"MuLaw", wav_of(layout_with(7, 1, 8, 1)), "is mu-law, mono, 22050 Hz" + std::string(refused),
                 true},
        HintCase{"Mp3WithAnId3Tag", file_starting("ID3\x04"),
                 "is an MP3 file (it starts with an ID3 tag), not a WAV file", true},
        HintCase{"Mp3FrameSync", file_starting("\xFF\xFB\x90\x64"),
                 "is an MP3 file (it starts with an MPEG audio frame sync), not a WAV file", true},
        HintCase{"Flac", file_starting("fLaC"), "is a FLAC file (it starts with \"fLaC\"), not a WAV file",
                 true},
        HintCase{"Ogg", file_starting("OggS"), "is an Ogg file (Vorbis, Opus or FLAC), not a WAV file", true},
        HintCase{"OtherBytes", file_starting("FORM"),
                 "does not start as a RIFF WAVE file (\"FORM\" at byte 0, \"\\x00\\x00\\x00\\x00\" at byte 8)",
                 true},
        HintCase{"ConditionFileGivenFirst",
                 [] {
                   // Made by the same helper that writes the condition files of the runs, so this
                   // is what the reader meets when the two file names are given in the wrong
                   // order.
                   const std::string text = condition_text(80, 400, 10, 30);
                   return std::vector<uint8_t>(text.begin(), text.end());
                 }(),
                 "is text, not a recording; it reads like a condition file: the recording comes "
                 "first, then the condition file",
                 false},
        HintCase{"OtherText",
                 [] {
                   // Long enough to pass as a whole header, and with no numbers in it that could
                   // be taken for a condition file.
                   const std::string text(300, 'x');
                   return std::vector<uint8_t>(text.begin(), text.end());
                 }(),
                 "is text, not a recording", false},
        HintCase{"CutShort", [] {
                   std::vector<uint8_t> bytes = wav_of({});
                   // The start is still a proper WAV header, so the length decides the hint and
                   // not the kind of file.
                   bytes.resize(30);
                   return bytes;
                 }(),
                 "has 30 bytes, fewer than a WAV header's 44: the file is cut short", false},
        HintCase{"Empty", {}, "is empty", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Above 22050 Hz a third line names --rate 16000 with its reason.
TEST(RecordingHint, NamesTheRateAbove22050Hz) {
  // 22050 and 22051 stand on either side of the limit. At 48000 Hz a 30 ms window is 1440 samples,
  // more than the 1323 there is room for.
  for (int32_t rate : {22050, 22051, 48000}) {
    // Two channels, so that the file is refused and has hints at each of the rates; the line about
    // the rate comes on top of those.
    WavLayout layout = layout_with(1, 2, 16, 4);
    layout.sample_rate = rate;
    const std::string hint = header_hint(wav_of(layout));
    const std::string line = "Hint: at " + std::to_string(rate) +
                             " Hz, better still: prog --rate 16000 %DIR%/in.wav (sox: -r 16000); the "
                             "method is most accurate at 16 kHz, and above 22050 Hz a 30 ms window may "
                             "exceed the 1323-sample capacity\n";
    // Compares two truth values, so the line must be there above the limit and must be missing at
    // it.
    EXPECT_EQ(hint.find(line) != std::string::npos, rate > 22050) << hint;
  }
}

TEST(RecordingHint, ADirectoryIsNamedAsOne) {
  TempDir dir;
  WavReader reader;
  reader.open(dir.path().string());
  std::ostringstream diagnostics;
  // Opening the directory is let through without a fault. It is the header read that must throw,
  // and the hint must be on the stream by then.
  EXPECT_THROW(reader.read_wav_header("prog", &diagnostics), Fault);
  EXPECT_EQ(diagnostics.str(), "Hint: " + dir.path().string() +
                                   " is a directory, not a recording: name one of the WAV files in it\n");
}

TEST(RecordingHint, QuotesNamesTheShellWouldSplit) {
  TempDir dir;
  std::string path = dir.file("my take's.wav");
  write_wav(path, counting_samples(8), list_before_data());
  WavReader reader;
  reader.open(path);
  // Called without a stream for diagnostics: the hint of an accepted file is then taken from the
  // returned WavInfo.
  WavInfo info = reader.read_wav_header("prog");
  // A single quote cannot be escaped inside single quotes, so the shell form closes the quotes,
  // adds an escaped quote and opens them again. The closing quote is left off here because the two
  // names go on differently, with .wav and with -pcm16.wav.
  const std::string quoted = "'" + dir.path().string() + "/my take'\\''s";
  EXPECT_NE(info.layout_hint.find("prog --convert " + quoted + ".wav'\n"), std::string::npos) << info.layout_hint;
  EXPECT_NE(info.layout_hint.find("sox " + quoted + ".wav' -b 16 -c 1 " + quoted + "-pcm16.wav'\n"),
            std::string::npos)
      << info.layout_hint;
}

// ---------------------------------------------------------------- pre-scan

struct PeakCase {
  const char* name;
  std::vector<int16_t> samples;
  std::vector<uint8_t> trailing;
  // An int, because the magnitude of -32768 is 32768, one more than int16_t can hold.
  int peak;
  int scale;
};

class PeakScan : public ::testing::TestWithParam<PeakCase> {};

TEST_P(PeakScan, FindsTheLargestMagnitudeAndRewinds) {
  WavLayout layout;
  layout.trailing_bytes = GetParam().trailing;
  TempDir dir;
  std::string path = dir.file("peak.wav");
  write_wav(path, GetParam().samples, layout);
  WavReader reader;
  reader.open(path);
  reader.read_wav_header("prog");
  reader.scan_peak();
  EXPECT_EQ(reader.peak_amplitude(), GetParam().peak);
  // The next read starts with the first sample.
  FrameBuffer frame{};
  reader.read_frame(frame, 1);
  // For an empty recording the read finds nothing and the frame is filled with zeros, hence the 0.
  EXPECT_EQ(frame[0], GetParam().samples.empty() ? 0 : GetParam().samples[0]);
}

// The scan runs to the end of the file and not to the end of the data chunk. In the last case the
// bytes 0x00 0x80 after the data form the word -32768, whose magnitude 32768 beats the one sample,
// 5. A single byte left over, such as 0x7F, forms no word and is passed over.
INSTANTIATE_TEST_SUITE_P(
    Recordings, PeakScan,
    ::testing::Values(PeakCase{"From300Below", {-300, 0, 250, 17}, {}, 300, 6},
                      PeakCase{"FullScaleNegative", {1000, -32768, 5}, {}, 32768, 818},
                      PeakCase{"FullScalePositive", {32767, 3}, {}, 32767, 818},
                      PeakCase{"QuietRecordingHasScaleZero", {79, -79, 12}, {}, 79, 0},
                      PeakCase{"EightyGivesScaleTwo", {-80}, {}, 80, 2},
                      PeakCase{"NoSamplesAtAll", {}, {}, 0, 0},
                      PeakCase{"OddLastByteNeverCounts", {5, -4}, {0x7F}, 5, 0},
                      PeakCase{"ChunkAfterTheDataIsScanned", {5}, {'L', 'I', 0x00, 0x80}, 32768, 818}),
    [](const auto& info) { return std::string(info.param.name); });

// A long recording's peak read in parts side by side: the extreme anywhere
// (at a part's first or last word, in the last part) and an odd last byte
// give what one stream gives.
TEST(PeakScan, PartsSideBySideFindWhatOneStreamFinds) {
  TempDir dir;
  const std::string path = dir.file("long.wav");
  // 5 million samples, 10 MB: two parts and more.
  const int64_t count = 5'000'000;
  // The first and last samples, and the two on either side of the middle, where a word could be
  // lost or read twice if the file were split in halves.
  for (const int64_t at : {int64_t{0}, int64_t{2'499'999}, int64_t{2'500'000}, count - 1}) {
    for (const int16_t extreme : {int16_t{-32768}, int16_t{31000}}) {
      std::vector<int16_t> samples(static_cast<size_t>(count));
      // A background between -1000 and 1000, so the one extreme put in below decides the peak, and
      // a part that misses it gives a plainly wrong answer.
      for (int64_t i = 0; i < count; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(i % 2001 - 1000);
      samples[static_cast<size_t>(at)] = extreme;
      WavLayout layout;
      layout.trailing_bytes = {0x7F};
      write_wav(path, samples, layout);
      // One thread gives the plain single-stream scan, whose result the runs with more threads
      // must equal.
      for (const int threads : {1, 2, 8}) {
        WavReader reader;
        reader.set_scan_threads(threads);
        reader.open(path);
        reader.read_wav_header("prog");
        reader.scan_peak();
        EXPECT_EQ(reader.peak_amplitude(), extreme < 0 ? 32768 : 31000)
            << "extreme at " << at << ", " << threads << " threads";
        FrameBuffer frame{};
        // However many threads have read the file, the position must be back at the first sample
        // once the scan is over.
        reader.read_frame(frame, 2);
        EXPECT_EQ(frame[0], samples[0]);
        EXPECT_EQ(frame[1], samples[1]);
      }
    }
  }
}

TEST(PeakScan, FileGoneBeforeTheReopenEndsTheRun) {
  TempDir dir;
  std::string path = dir.file("gone.wav");
  write_wav(path, counting_samples(100));
  WavReader reader;
  reader.open(path);
  reader.read_wav_header("prog");
  // The header has been read by now, so the missing name is first noticed when scan_peak opens the
  // file again by its path.
  std::filesystem::remove(path);
  try {
    reader.scan_peak();
    FAIL() << "re-opened";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "** Error to re-open " + path + " **");
    EXPECT_EQ(fault.status(), 1);
  }
}

// Without the peak wanted the scan reads nothing, yet the frames start at the
// first sample, and a file that shrinks while its frames are read is said so
// as after a scan; with the peak the scan finds it.
TEST(PeakScan, LeftOutReadsTheSameFramesAndSaysTheSameShrink) {
  TempDir dir;
  const std::string path = dir.file("shrinks.wav");
  std::vector<int16_t> samples = counting_samples(1000);
  // Larger than the counting samples, which reach 1000, so it is the peak. It lies behind the
  // later cut at 600 samples, so a scan that finds it must have run before the cut.
  samples[700] = -20000;
  std::string hints[2];
  for (const bool peak : {true, false}) {
    // Written anew in each round, because the round before has cut the file short.
    write_wav(path, samples);
    WavReader reader;
    reader.set_scan_threads(4);
    reader.open(path);
    reader.read_format("prog", nullptr);
    // The choice is made after the format is read and before scan_peak, which is still called: it
    // is the step that sets the frames to start at the first sample.
    if (!peak) reader.leave_out_peak();
    reader.scan_peak();
    EXPECT_EQ(reader.peak_amplitude(), peak ? 20000 : 0);
    // Keeps the 44 header bytes and 600 of the 1000 samples, after the reader has taken note of
    // the full length.
    std::filesystem::resize_file(path, 44 + 2 * 600);
    std::vector<int16_t> read;
    FrameBuffer frame{};
    // The end shows when a read falls short, so after six full frames a seventh adds 100 zeros.
    // That is why the comparison below takes the first 600 values and not the whole vector.
    while (!reader.end_of_data()) {
      reader.read_frame(frame, 100);
      read.insert(read.end(), frame.begin(), frame.begin() + 100);
    }
    EXPECT_EQ(std::vector<int16_t>(read.begin(), read.begin() + 600),
              std::vector<int16_t>(samples.begin(), samples.begin() + 600));
    std::ostringstream said;
    reader.reading_ended(&said);
    // Slot 0 holds the text of the run with the peak and slot 1 that of the run without it, and
    // the two must be equal word for word.
    hints[peak ? 0 : 1] = said.str();
  }
  EXPECT_NE(hints[0].find("1000 were there when the run began"), std::string::npos) << hints[0];
  EXPECT_EQ(hints[1], hints[0]);
}

// ---------------------------------------------------------------- frame reads

// A reader positioned at the first sample of a recording of these bytes.
class FrameReads : public ::testing::Test {
 protected:
  // Takes the reader through the order a run needs, open, header, scan, so that the first
  // read_frame of a test delivers sample 1.
  void start(const std::vector<int16_t>& samples, const std::vector<uint8_t>& trailing = {}) {
    WavLayout layout;
    layout.trailing_bytes = trailing;
    path_ = dir_.file("frames.wav");
    write_wav(path_, samples, layout);
    reader_.open(path_);
    reader_.read_wav_header("prog");
    reader_.scan_peak();
  }
  TempDir dir_;
  std::string path_;
  WavReader reader_;
  FrameBuffer frame_{};
};

TEST_F(FrameReads, ShortReadZeroFillsAndClosesTheFile) {
  start(counting_samples(100));
  // A value that occurs neither in the data nor in the filling, so untouched places can be told
  // from zeros that were written.
  frame_.fill(-1);
  reader_.read_frame(frame_, 221);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(frame_[static_cast<size_t>(i)], i + 1) << i;
  for (int i = 100; i < 221; ++i) EXPECT_EQ(frame_[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(frame_[221], -1) << "nothing written beyond the frame";
  EXPECT_TRUE(reader_.end_of_data());
  EXPECT_FALSE(reader_.is_open());

  frame_.fill(-1);
  reader_.read_frame(frame_, 221);  // after the end: zeros without reading
  for (int i = 0; i < 221; ++i) EXPECT_EQ(frame_[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(frame_[221], -1);
}

TEST_F(FrameReads, ReadEndingExactlyAtTheEndLeavesTheDataOpen) {
  // 442 samples are exactly two frames of 221. The second read gets all it asks for and so cannot
  // know that nothing follows; the third one finds the end.
  start(counting_samples(442));
  reader_.read_frame(frame_, 221);
  reader_.read_frame(frame_, 221);
  EXPECT_FALSE(reader_.end_of_data());
  EXPECT_EQ(frame_[220], 442);
  reader_.read_frame(frame_, 221);
  EXPECT_TRUE(reader_.end_of_data());
  EXPECT_EQ(frame_[0], 0);
}

TEST_F(FrameReads, OddLastByteIsNoSample) {
  start(counting_samples(10), {0x55});
  // 11 samples are 22 bytes and 21 are there. The ten whole ones are delivered, the half one is
  // dropped, and its place is filled with 0.
  reader_.read_frame(frame_, 11);
  EXPECT_EQ(frame_[9], 10);
  EXPECT_EQ(frame_[10], 0);
  EXPECT_TRUE(reader_.end_of_data());
}

TEST_F(FrameReads, EmptyRecordingDeliversNothing) {
  start({});
  EXPECT_EQ(reader_.peak_amplitude(), 0);
  // Leaves something other than zero in the frame, so the zeros checked below must have been
  // written by the read.
  frame_.fill(9);
  reader_.read_frame(frame_, 50);
  EXPECT_TRUE(reader_.end_of_data());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(frame_[static_cast<size_t>(i)], 0);
}

TEST_F(FrameReads, ReadsLittleEndianWhateverTheMachine) {
  // 0x1234 lies in the file as the bytes 0x34 0x12 and shows a swapped order; -2 shows whether the
  // sign survives when two bytes are joined.
  start({static_cast<int16_t>(0x1234), -2});
  reader_.read_frame(frame_, 2);
  EXPECT_EQ(frame_[0], 0x1234);
  EXPECT_EQ(frame_[1], -2);
}

// ---------------------------------------------------------------- read failures

enum class ReadStep { header, pre_scan, frames };

struct ReadFailureCase {
  const char* name;
  ReadStep fails_in;
  // Counted from the start of the file, so the cases add the 44 header bytes to an offset in the
  // data.
  size_t fail_at;     // byte of the file whose read fails
  int error;          // errno of the failed read
  int signal_number;  // a signal that arrives during that read (0: none)
  // The word "read" stands for the message with the path in it, which is not known until the test
  // runs. A run cut short by a signal ends with an empty message.
  std::string message;
  int status;
};
// GoogleTest finds this by its name and argument type and prints the case name on a failure, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const ReadFailureCase& c, std::ostream* out) { *out << c.name; }

class ReadFailure : public ::testing::TestWithParam<ReadFailureCase> {
 protected:
  // Takes back the simulated signal, so that it does not carry over into the next test.
  void TearDown() override { clear_interrupt(); }
};

// A read that fails is never the end of the data: wherever it comes, the run
// ends with the read message (or the signal's status when one cut it short).
TEST_P(ReadFailure, EndsTheRunWhereItHappens) {
  const ReadFailureCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file("failing.wav");
  write_wav(path, counting_samples(1000));  // the re-open after the pre-scan reads this
  FailingSource source;
  source.bytes = wav_bytes(counting_samples(1000));
  source.fail_at = c.fail_at;
  source.error = c.error;
  // Runs during the failing read, so the signal is already noted when the reader sees the error
  // and has to choose between the read message and the signal's status.
  if (c.signal_number != 0) source.on_failure = [&] { simulate_interrupt(c.signal_number); };
  WavReader reader;
  reader.adopt(open_failing_stream(source), path);

  FrameBuffer frame{};
  int whole_frames = 0;
  ReadStep step = ReadStep::header;
  try {
    reader.read_wav_header("prog");
    step = ReadStep::pre_scan;
    // Left out for the failures in a frame: the scan would meet the failing byte first, and after
    // it the frames would come from the sound file on disk and not from this stream.
    if (c.fails_in != ReadStep::frames) reader.scan_peak();
    step = ReadStep::frames;
    // Has no exit of its own. The expected fault ends it, or else one of the assertions does, as
    // when the failed read is taken for the end of the data.
    for (;;) {
      reader.read_frame(frame, 100);
      ASSERT_FALSE(reader.end_of_data()) << "the failed read ended the data";
      // With samples numbered from 1, the last value of frame n is 100 x n, which shows that no
      // sample was skipped or repeated.
      ASSERT_EQ(frame[99], 100 * (whole_frames + 1));
      ++whole_frames;
    }
  } catch (const Fault& fault) {
    // The step is moved on just before each stage, so it tells which call threw.
    EXPECT_EQ(step, c.fails_in);
    EXPECT_EQ(fault.message(), c.message == "read" ? "** Error to read " + path + " **" : c.message);
    EXPECT_EQ(fault.status(), c.status);
  }
  if (c.fails_in == ReadStep::frames) {
    // A frame of 100 samples is 200 bytes. A failure at data byte 500 comes after 2 whole frames
    // and one at byte 900 after 4, and the frame that was begun is not counted.
    EXPECT_EQ(whole_frames, static_cast<int>((c.fail_at - 44) / 200));
  }
}

// The statuses for signals follow the shell's custom of 128 plus the signal number: 130 for
// SIGINT, which is 2, and 129 for SIGHUP, which is 1.
INSTANTIATE_TEST_SUITE_P(
    Streams, ReadFailure,
    ::testing::Values(
        ReadFailureCase{"InTheHeader", ReadStep::header, 20, EIO, 0, "read", 1},
        ReadFailureCase{"InThePreScan", ReadStep::pre_scan, 44 + 300, EIO, 0, "read", 1},
        ReadFailureCase{"InAFrame", ReadStep::frames, 44 + 2 * 250, EIO, 0, "read", 1},
        ReadFailureCase{"CutShortByCtrlCInThePreScan", ReadStep::pre_scan, 44 + 300, EINTR, SIGINT, "", 130},
        ReadFailureCase{"CutShortByHangupInAFrame", ReadStep::frames, 44 + 2 * 450, EINTR, SIGHUP, "", 129}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- data read once

// A data file that cannot be read twice (here a pipe) is kept in a temporary
// file by the pre-scan: the frames are those of the file, and nothing is left
// in the temporary folder.
TEST(DataReadOnce, IsKeptForTheFramesAndLeavesNothingBehind) {
  TempDir temporary;
  const char* saved = std::getenv("TMPDIR");
  // Copied at once, because the pointer from getenv may no longer hold after the setenv below.
  const std::string saved_value = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", temporary.path().c_str(), 1);

  const std::vector<uint8_t> bytes = wav_bytes(counting_samples(70000), [] {
    WavLayout layout;
    layout.trailing_bytes = {0x7F};  // an odd last byte is kept and never read as a sample
    return layout;
  }());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The 140000 data bytes are more than a pipe commonly holds, so writing them all before the
  // first read would block. The thread feeds the pipe while the reader empties it.
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      // A write to a pipe may take a part of the bytes, so the loop goes on from what has been
      // taken.
      ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(ends[1]);
  });
  WavReader reader;
  // Gives the read end of the pipe a path, so the reader opens it as it would any named file.
  reader.open("/dev/fd/" + std::to_string(ends[0]));
  EXPECT_FALSE(reader.reads_regular_file());
  EXPECT_EQ(reader.read_wav_header("prog").sample_count, 70000);
  reader.scan_peak();
  // The scan returns after it has read to the end of the pipe, which needs the writer to have
  // closed its end, so the join has little left to wait for.
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(reader.peak_amplitude(), 30000);
  // The answer has changed since the open: from here on the reader works on its kept copy and not
  // on the pipe.
  EXPECT_TRUE(reader.reads_regular_file());
  // Checked while the reader is still at work, so the copy must already be without a name in the
  // folder and not merely be removed at the end.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));

  FrameBuffer frame{};
  int read = 0;
  while (!reader.end_of_data()) {
    reader.read_frame(frame, 661);
    for (int i = 0; i < 661 && read + i < 70000; ++i) {
      ASSERT_EQ(frame[static_cast<size_t>(i)], (read + i) % 30000 + 1) << read + i;
    }
    read += 661;
  }
  // 70000 / 661 is a little under 106. The first 105 frames take 69405 samples and the last holds
  // 595, so index 595, checked next, is the first place behind the data.
  EXPECT_EQ(read, 106 * 661);  // 70000 samples: the last frame is partly zeros
  EXPECT_EQ(frame[(70000 - 105 * 661)], 0) << "the odd last byte is no sample";

  if (saved != nullptr) {
    ::setenv("TMPDIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// ---------------------------------------------------------------- the window

struct WindowCase {
  const char* name;
  int frame_length;
  int window_length;
  int row;                  // rows counted from 1
  int first_plotted_sample; // sample number (from 1) at the plotted frame's start; 0: zeros
  // Equal to the row plus the lead: row 5 with a lead of 1 ends with frame 6.
  int newest_frame;         // frame of the data (from 1) at the window's end
};

class WindowContents : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowContents, HoldsTheFramesOfTheRow) {
  const int f = GetParam().frame_length;
  const int w = GetParam().window_length;
  // Both divisions drop the remainder: 884 / 221 is 4 and gives a lead of 2, while 441 / 221 is 1
  // and gives 0.
  const int lead = (w / f) / 2;
  TempDir dir;
  std::string path = dir.file("window.wav");
  // 40 frames of at most 661 samples are 26440, below the 30000 where the numbering starts again,
  // so each value names one sample.
  write_wav(path, counting_samples(40 * f));
  WavReader reader;
  reader.open(path);
  reader.read_wav_header("prog");
  reader.scan_peak();
  FrameBuffer frame{};
  AnalysisWindow window;
  // The first push must put zeros over this where no data has come yet, while places behind the
  // window must keep it. Both are checked below.
  window.samples.fill(-7);
  for (int row = 1; row <= GetParam().row; ++row) {
    // The first row reads lead + 1 frames, which brings the plotted frame to its place with the
    // newer ones behind it; each later row moves on by one frame.
    for (int r = 0; r < (row == 1 ? lead + 1 : 1); ++r) {
      reader.read_frame(frame, f);
      push_frame(frame, f, window, w);
    }
  }
  // The newest frame ends the window and is still in frame_buffer.
  const int newest_start = (GetParam().newest_frame - 1) * f + 1;
  for (int j = 0; j < f; ++j) {
    EXPECT_EQ(window.samples[static_cast<size_t>(w - f + j)], newest_start + j) << j;
    EXPECT_EQ(frame[static_cast<size_t>(j)], newest_start + j) << j;
  }
  // Everything before the newest frame follows on sample by sample (or is
  // zero before the first sample of the data).
  for (int i = 0; i < w; ++i) {
    // For frame 160 and window 400 with frame 2 newest, newest_start is 161 and the window begins
    // at 161 - 240 = -79. Indexes 0 to 79 are therefore zeros, and index 80 holds sample 1.
    int expected = newest_start - (w - f) + i;
    EXPECT_EQ(window.samples[static_cast<size_t>(i)], expected > 0 ? expected : 0) << i;
  }
  // The largest window fills the array, so there is no place behind it to look at.
  if (w < max_window_length) {
    EXPECT_EQ(window.samples[static_cast<size_t>(w)], -7) << "nothing beyond the window";
  }
  std::span<const int16_t> plotted = plotted_frame(window.samples, lead, f);
  ASSERT_EQ(plotted.size(), static_cast<size_t>(f));
  // Compares addresses: the plotted frame is a view into the window and not a copy, so it follows
  // whatever is pushed later.
  EXPECT_EQ(plotted.data(), window.samples.data() + lead * f);
  EXPECT_EQ(plotted[0], GetParam().first_plotted_sample);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WindowContents,
    ::testing::Values(
        // N 3, lead 1: zeros, frame 1, frame 2; plotted frame r, amplitude frame r + 1.
        WindowCase{"Frame221Window663FirstRow", 221, 663, 1, 1, 2},
        WindowCase{"Frame221Window663Row5", 221, 663, 5, 4 * 221 + 1, 6},
        // N 4, lead 2: zeros, frames 1 to 3; plotted frame 2, never frame 1.
        WindowCase{"Frame221Window884FirstRow", 221, 884, 1, 221 + 1, 3},
        WindowCase{"Frame221Window884Row2", 221, 884, 2, 2 * 221 + 1, 4},
        // W not a multiple: 80 zeros, frame 1, frame 2; plotted = second half of
        // frame 1 and first half of frame 2.
        WindowCase{"Frame160Window400FirstRow", 160, 400, 1, 81, 2},
        // lead 0: the plotted frame starts the window.
        WindowCase{"Frame221Window441FirstRow", 221, 441, 1, 0, 1},
        WindowCase{"Frame221Window441Row3", 221, 441, 3, 221 + 2, 3},
        WindowCase{"LargestFrameAndWindow", 661, 1323, 4, 4 * 661, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PushFrame, FrameLongerThanTheWindowStaysInsideIt) {
  FrameBuffer frame{};
  for (int i = 0; i < max_frame_length; ++i) frame[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  AnalysisWindow window;
  window.samples.fill(-7);
  // Three pushes, so the first one and the later ones are both tried. The last 100 of the 600
  // samples fit, numbers 501 to 600, and each push must leave the same result.
  for (int push = 0; push < 3; ++push) push_frame(frame, 600, window, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(window.samples[static_cast<size_t>(i)], 501 + i) << i;
  for (int i = 100; i < max_window_length; ++i) {
    ASSERT_EQ(window.samples[static_cast<size_t>(i)], -7) << i;
  }
  // The view has the length of the frame even where the window is shorter, so it reaches into the
  // array behind the window's 100 samples.
  EXPECT_EQ(plotted_frame(window.samples, 0, 600).size(), 600u);
}

}  // namespace
}  // namespace vocalyse::testing
