/*
 * Builds the text of hints about a recording: what its bytes or header show it to be, and which
 * commands would read or convert it. The functions only return strings, and printing is left to
 * the caller. File names pass through shell_argument wherever they become part of a command, and
 * ways_out combines that with the name of the converted copy and the suggested options. Only the
 * choice of the copy's folder looks at the file system; the descriptions work on values and bytes
 * already read.
 */
#include "run/read/recording_hints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/printable.h"

namespace vocalyse {
namespace {

// Above this rate a 30 ms window may be longer than the window can be.
constexpr int32_t largest_rate_for_30ms_windows = 22050;

// A list of what may stay bare, so a character not named here, such as a space, '~', '$' or a byte
// of UTF-8, merely costs a pair of quotes.
bool is_plain_for_the_shell(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '/' || c == '+' || c == ',' || c == ':' || c == '@' ||
         c == '%' || c == '=';
}

// Nothing is special to the shell inside single quotes except the closing quote itself. That one
// ends the quoted run, adds an escaped quote and opens a new run: it's becomes 'it'\''s'.
std::string quoted_for_the_shell(const std::string& text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_plain_for_the_shell)) return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The count is tested before the comparison, so a short file is never read past its end: "AIFF" at
// 8 needs 12 bytes.
bool starts_with(const unsigned char* bytes, size_t count, const char* tag, size_t at = 0) {
  const size_t length = std::strlen(tag);
  return count >= at + length && std::memcmp(bytes + at, tag, length) == 0;
}

std::string channels_text(int channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "2 channels (stereo)";
  return std::to_string(channels) + " channels";
}

std::string codec_text(int format_tag, int bits_per_sample) {
  const std::string bits = std::to_string(bits_per_sample) + "-bit ";
  switch (format_tag & 0xFFFF) {
    case 0x0001: return bits + "PCM";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return bits + "IEEE float";
    case 0x0006: return "A-law";
    case 0x0007: return "mu-law";
    case 0x0011: return "IMA ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0050: return "MPEG audio";
    case 0x0055: return "MP3";
    default: return "format code " + std::to_string(format_tag & 0xFFFF);
  }
}

}  // namespace

// The name is cut at control characters and each piece quoted by itself, because a '?' inside
// quotes would lose its meaning as a pattern. For example, a b, a tab, then c gives 'a b'?c.
std::string shell_argument(const std::string& name) {
  if (name.empty()) return "''";
  std::string word = name[0] == '-' ? "./" : "";
  std::string segment;
  for (char c : name) {
    if (is_control_character(c)) {
      if (!segment.empty()) word += quoted_for_the_shell(segment);
      segment.clear();
      word += '?';
    } else {
      segment += c;
    }
  }
  if (!segment.empty()) word += quoted_for_the_shell(segment);
  return word;
}

std::string converted_copy_name(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  std::string stem = slash == std::string::npos ? name : name.substr(slash + 1);
  // A dot in first place is no extension: ".wav" keeps its whole name, while "a.b.wav" loses only
  // its last part and gives "a.b".
  if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0) {
    stem.resize(dot);
  }
  // Reached when the name is empty or ends in '/'.
  if (stem.empty()) stem = "recording";
  // The copy does not exist yet, so a '?' in its name would have no file to match; '_' gives a
  // name that can be created.
  for (char& c : stem) {
    if (is_control_character(c)) c = '_';
  }
  // Beside the recording when it is a file in a folder that can be written;
  // a device (/dev/stdin, /dev/zero) or a pipe gets its copy here.
  struct stat info {};
  const bool beside = ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                      ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
  return (beside ? folder : std::string()) + stem + "-pcm16.wav";
}

std::string suggested_command(const std::string& program_name, const std::string& option,
                              const std::string& data_file_name, bool in_batch) {
  if (in_batch) return "add " + option + " to the batch's command";
  return shell_argument(program_name) + " " + option + " " + shell_argument(data_file_name);
}

// Each line ends in a newline here, unlike the text of low_rate_hint. The rate test is strict, so
// 22050 Hz gets no rate line, nor does an unknown rate of 0.
std::string ways_out(const std::string& program_name, const std::string& data_file_name,
                     int channels, int32_t sample_rate, bool in_batch) {
  const std::string data = shell_argument(data_file_name);
  std::string text = "Hint: read it through libsndfile";
  if (channels > 1) text += ", its channels averaged to mono";
  text += ": " + suggested_command(program_name, "--convert", data_file_name, in_batch) + "\n";
  text += "Hint: or convert it first: sox " + data + " -b 16 -c 1 " +
          shell_argument(converted_copy_name(data_file_name)) + "\n";
  if (sample_rate > largest_rate_for_30ms_windows) {
    text += "Hint: at " + std::to_string(sample_rate) + " Hz, better still: " +
            suggested_command(program_name, "--rate 16000", data_file_name, in_batch) +
            " (sox: -r 16000); the method is most accurate at 16 kHz, and above 22050 Hz a 30 ms "
            "window may exceed the 1323-sample capacity\n";
  }
  return text;
}

std::string low_rate_hint(const std::string& data_file_name, int32_t sample_rate, bool tracked) {
  // An unknown rate (0 or less) gets no advice either.
  if (tracked || sample_rate <= 0 || sample_rate >= 16000) return {};
  std::string text = "Hint: " + printable(data_file_name) + " is at " + std::to_string(sample_rate) +
                     " Hz: --rate 16000 resamples it before the analysis, where the method is "
                     "most accurate";
  // scripts/measure-low-rate, espeak-ng en+m3 (male), 80-500 Hz, 10/30 ms:
  // the frames whose voicing differs from Praat's on the 22050 Hz original.
  if (sample_rate == 8000) {
    // The percentages were measured at this exact rate, so neighbouring rates such as 8001 Hz get
    // the advice without figures.
    text += " (on a male voice at 8000 Hz the voicing differed from Praat's in 32 % of the "
            "frames, after --rate 16000 in 12 %)";
  } else if (sample_rate == 11025) {
    text += " (on a male voice at 11025 Hz the voicing differed from Praat's in 18 % of the "
            "frames, after --rate 16000 in 14 %)";
  }
  return text;
}

// Bytes from 0x80 up pass without a check that they form valid UTF-8. An empty input is not text.
bool looks_like_text(const unsigned char* bytes, size_t count) {
  if (count == 0) return false;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char c = bytes[i];
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == '\f';
    if (c < 0x20 && !blank) return false;
    if (c == 0x7F) return false;
  }
  return true;
}

// The signatures are tried before the text test, since several of them are printable letters that
// would pass as text. A "FORM" file of another kind falls through to the later tests. The sync
// needs eleven set bits: FF FB has layer bits 01 and is reported as MP3, FF F1 has 00 and is
// reported as AAC.
std::string describe_content(const unsigned char* bytes, size_t count) {
  if (starts_with(bytes, count, "ID3")) return "an MP3 file (it starts with an ID3 tag)";
  if (count >= 2 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0) {
    // An MPEG audio frame's sync: its layer bits 00 are AAC in ADTS.
    return (bytes[1] & 0x06) == 0 ? "AAC audio (it starts with an ADTS frame sync)"
                                  : "an MP3 file (it starts with an MPEG audio frame sync)";
  }
  if (starts_with(bytes, count, "fLaC")) return "a FLAC file (it starts with \"fLaC\")";
  if (starts_with(bytes, count, "OggS")) return "an Ogg file (Vorbis, Opus or FLAC)";
  if (starts_with(bytes, count, "RF64") || starts_with(bytes, count, "BW64")) {
    return "an RF64 WAVE file (the WAV layout for more than 4 GB)";
  }
  if (starts_with(bytes, count, "RIFX")) return "a big-endian RIFX file";
  if (starts_with(bytes, count, "FORM") && (starts_with(bytes, count, "AIFF", 8) ||
                                            starts_with(bytes, count, "AIFC", 8))) {
    return "an AIFF file";
  }
  if (starts_with(bytes, count, ".snd")) return "a Sun/NeXT audio file (.au)";
  if (starts_with(bytes, count, "caff")) return "a Core Audio file (.caf)";
  if (starts_with(bytes, count, "ftyp", 4)) return "an MP4 or M4A file";
  if (looks_like_text(bytes, count)) return "text";
  return {};
}

std::string describe_format(int format_tag, int channels, int32_t sample_rate, int bits_per_sample,
                            int sub_format) {
  std::string codec;
  // The mask keeps the 16 bits of the code, so a tag held as -2 still compares equal to 0xFFFE.
  // With sub_format 1, 24 bits, 2 channels and 48000 Hz the result is "WAVE_FORMAT_EXTENSIBLE
  // 24-bit PCM, 2 channels (stereo), 48000 Hz".
  if ((format_tag & 0xFFFF) == 0xFFFE) {
    codec = "WAVE_FORMAT_EXTENSIBLE";
    if (sub_format >= 0) codec += " " + codec_text(sub_format, bits_per_sample);
  } else {
    codec = codec_text(format_tag, bits_per_sample);
  }
  return codec + ", " + channels_text(channels) + ", " + std::to_string(sample_rate) + " Hz";
}

}  // namespace vocalyse
