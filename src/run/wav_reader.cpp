#include "run/wav_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "base/fault.h"
#include "base/interrupt.h"

namespace vocalyse {
namespace {

constexpr int header_bytes = 44;
// Bytes the peak scan reads at a time (even, so that words never straddle blocks).
constexpr size_t scan_block_bytes = 32768;

constexpr const char* too_short_message = "\n** Too short data for WAV file **\n";

int16_t little_endian_16(const unsigned char* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
}

int32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 |
                              static_cast<uint32_t>(bytes[3]) << 24);
}

// Skips count bytes one at a time, keeping them in kept; false when the file
// ends (or fails) first.
bool skip_bytes(std::FILE* file, unsigned char* kept, int count) {
  for (int i = 0; i < count; ++i) {
    int c = std::getc(file);
    if (c == EOF) return false;
    kept[i] = static_cast<unsigned char>(c);
  }
  return true;
}

// Reads one whole item of size bytes; false when it cannot be read whole.
bool read_item(std::FILE* file, unsigned char* item, size_t size) {
  return std::fread(item, size, 1, file) == 1;
}

bool tag_is(const unsigned char* bytes, const char* tag) {
  return std::equal(bytes, bytes + 4, reinterpret_cast<const unsigned char*>(tag));
}

// A chunk identifier as it can be shown on one line.
std::string shown_tag(const unsigned char* bytes) {
  std::string text = "\"";
  for (int i = 0; i < 4; ++i) {
    unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + "\"";
}

// A file name as a shell word: quoted unless it is plainly safe.
std::string shell_word(const std::string& name) {
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '/' || c == '+' || c == ',';
  });
  if (plain && name[0] != '-') return name;
  std::string quoted = "'";
  for (char c : name) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The name of the converted copy: the data file's name with "-pcm16" before
// its extension.
std::string converted_name(const std::string& name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    return name + "-pcm16.wav";
  }
  return name.substr(0, dot) + "-pcm16" + name.substr(dot);
}

// What the fixed offsets show when the file is not in the canonical 44-byte
// layout; empty when it is. head holds bytes 0 to 19, data_tag bytes 36 to 39.
std::string describe_layout(const unsigned char* head, const unsigned char* data_tag,
                            int16_t format_tag) {
  char text[160];
  if (!tag_is(head, "RIFF") || !tag_is(head + 8, "WAVE")) {
    std::snprintf(text, sizeof text, "does not start as a RIFF WAVE file (%s at byte 0, %s at byte 8)",
                  shown_tag(head).c_str(), shown_tag(head + 8).c_str());
    return text;
  }
  if (!tag_is(head + 12, "fmt ")) {
    std::snprintf(text, sizeof text, "has a %s chunk at byte 12 where the format chunk should be",
                  shown_tag(head + 12).c_str());
    return text;
  }
  int32_t format_size = little_endian_32(head + 16);
  if (format_size == 40 && format_tag == -2) {
    return "has a 40-byte extensible format chunk, read as format code -2";
  }
  if (format_size != 16) {
    std::snprintf(text, sizeof text, "has a format chunk of %ld bytes instead of 16",
                  static_cast<long>(format_size));
    return text;
  }
  if (!tag_is(data_tag, "data")) {
    std::snprintf(text, sizeof text,
                  "has a %s chunk at byte 36 where the data chunk should start, and its bytes "
                  "are read as samples",
                  shown_tag(data_tag).c_str());
    return text;
  }
  return {};
}

}  // namespace

WavReader::~WavReader() {
  close();
  close_spool();
}

void WavReader::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void WavReader::close_spool() {
  if (spool_ >= 0) ::close(spool_);
  spool_ = -1;
}

namespace {

// Opens the data file for reading; a FIFO waits here for its writer, and a
// signal ends the wait and the run.
int open_for_reading(const std::string& name) {
  for (;;) {
    check_interrupt();
    int descriptor = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) return descriptor;
    if (errno != EINTR) throw Fault(format_message("** Error to open %s **", name), 1);
  }
}

// The folder of the temporary files: $TMPDIR, else /tmp.
std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? std::string(folder) : std::string("/tmp");
}

}  // namespace

void WavReader::open(const std::string& data_file_name) {
  close();
  close_spool();
  data_file_name_ = data_file_name;
  // "-" is standard input, read from where it stands.
  const int descriptor = data_file_name == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                                               : open_for_reading(data_file_name);
  if (descriptor < 0) throw Fault(format_message("** Error to open %s **", data_file_name), 1);
  struct stat info {};
  const bool readable_twice = data_file_name != "-" && ::fstat(descriptor, &info) == 0 &&
                              (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ||
                               S_ISDIR(info.st_mode));
  file_ = ::fdopen(descriptor, "rb");
  if (file_ == nullptr) {
    ::close(descriptor);
    throw Fault(format_message("** Error to open %s **", data_file_name), 1);
  }
  // A pipe, a FIFO or a device cannot be opened and read a second time: the
  // pre-scan keeps what it reads in a temporary file, which the frames are
  // then read from.
  if (!readable_twice) open_spool();
}

void WavReader::open_spool() {
  const std::string folder = temporary_folder();
  std::string pattern = folder + "/vocalyse-data-XXXXXX";
  spool_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (spool_ < 0) {
    const std::string reason = std::strerror(errno);
    close();
    throw Fault(format_message("** Error to open %s **", data_file_name_), 1,
                "Hint: the data of " + data_file_name_ + " can be read once only and are kept in " +
                    folder + " while the run reads them, but no file can be made there (" + reason +
                    "): set TMPDIR to a folder that can be written");
  }
  // Nobody else needs the name: the file goes when its descriptor does.
  ::unlink(pattern.c_str());
  spool_folder_ = folder;
}

void WavReader::keep_in_spool(const unsigned char* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t written = ::write(spool_, bytes + done, count - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) {
      check_interrupt();
      continue;
    }
    const std::string reason = written < 0 ? std::strerror(errno) : "nothing written";
    check_interrupt();
    throw Fault(format_message("** Error to re-open %s **", data_file_name_), 1,
                "Hint: the data of " + data_file_name_ + " can be read once only and are kept in " +
                    spool_folder_ + " while the run reads them, but that file could not be written (" +
                    reason + "): set TMPDIR to a folder with room");
  }
}

void WavReader::adopt(std::FILE* file, const std::string& data_file_name) {
  close();
  close_spool();
  data_file_name_ = data_file_name;
  file_ = file;
}

void WavReader::fail_to_read() {
  // A read cut short by a signal is no failure of the file: the run ends
  // with the signal's status.
  check_interrupt();
  throw Fault(format_message("** Error to read %s **", data_file_name_), 1);
}

WavInfo WavReader::read_wav_header(const std::string& program_name, std::ostream* diagnostics) {
  unsigned char head[20];
  unsigned char data_tag[4];
  unsigned char item[4];
  WavInfo info;

  bool whole = file_ != nullptr && skip_bytes(file_, head, 20);
  if (whole && (whole = read_item(file_, item, 2))) info.format_tag = little_endian_16(item);
  if (whole && (whole = read_item(file_, item, 2))) info.channels = little_endian_16(item);
  if (whole && (whole = read_item(file_, item, 4))) info.sample_rate = little_endian_32(item);
  if (whole && (whole = read_item(file_, item, 4))) info.byte_rate = little_endian_32(item);
  if (whole && (whole = read_item(file_, item, 2))) info.block_align = little_endian_16(item);
  if (whole && (whole = read_item(file_, item, 2))) info.bits_per_sample = little_endian_16(item);
  if (whole) whole = skip_bytes(file_, data_tag, 4);
  if (whole && (whole = read_item(file_, item, 4))) info.data_size = little_endian_32(item);
  if (!whole && file_ != nullptr && std::ferror(file_)) {
    close();
    fail_to_read();
  }
  if (!whole) {
    close();
    throw Fault(too_short_message, 1);
  }

  std::string found = describe_layout(head, data_tag, info.format_tag);
  if (!found.empty()) {
    info.layout_hint = "Hint: " + data_file_name_ + " " + found +
                       ". The header is read at fixed offsets; to convert the file: sox " +
                       shell_word(data_file_name_) + " -b 16 -c 1 " +
                       shell_word(converted_name(data_file_name_));
    if (diagnostics != nullptr) *diagnostics << info.layout_hint << '\n' << std::flush;
  }

  if (info.channels > 1) {
    throw Fault(format_message("** %s does not support stereo data. **", program_name), 0);
  }
  if (info.format_tag != 1) {
    throw Fault(format_message("** %s does not support ADPCM data. **", program_name), 0);
  }
  if (info.bits_per_sample != 16) {
    throw Fault(format_message("** %s only supports 16-bit data. **", program_name), 0);
  }

  // The divisor is the 16-bit product channels x block_align. A header that
  // makes it 0 (channels or block_align 0) cannot give a sample count.
  const auto divisor = static_cast<int16_t>(info.channels * info.block_align);
  if (divisor == 0) {
    throw Fault(format_message("** Illegal WAV header in %s: channels x block_align is 0 **",
                               data_file_name_),
                1);
  }
  if (divisor == -1 && info.data_size == INT32_MIN) {
    info.sample_count = INT32_MAX;  // the one quotient beyond 32 bits
  } else {
    info.sample_count = info.data_size / divisor;
  }
  return info;
}

RecordingFormat WavReader::read_format(const std::string& program_name,
                                       std::ostream* diagnostics) {
  WavInfo wav = read_wav_header(program_name, diagnostics);
  return {wav.sample_rate, wav.sample_count};
}

void WavReader::scan_peak() {
  const std::string data_file_name = data_file_name_;
  int largest = 0;
  int smallest = 0;
  if (file_ != nullptr) {
    // Whole words through the stream, a block at a time; the read that meets
    // the end ends the scan, and an odd last byte never counts. A read that
    // fails ends the run: a peak of part of the data would be wrong.
    unsigned char block[scan_block_bytes];
    for (;;) {
      const size_t got = std::fread(block, 1, sizeof block, file_);
      if (spool_ >= 0) keep_in_spool(block, got);
      const size_t whole = got - got % 2;
      for (size_t i = 0; i < whole; i += 2) {
        int sample = little_endian_16(&block[i]);
        largest = std::max(largest, sample);
        smallest = std::min(smallest, sample);
      }
      if (got < sizeof block) {
        if (std::ferror(file_)) fail_to_read();
        break;
      }
      check_interrupt();
    }
  }
  close();
  if (spool_ >= 0) {
    // The kept copy holds the bytes after the header: the frames start at its
    // first byte.
    const int spool = spool_;
    spool_ = -1;
    if (::lseek(spool, 0, SEEK_SET) == 0) file_ = ::fdopen(spool, "rb");
    if (file_ == nullptr) {
      ::close(spool);
      throw Fault(format_message("** Error to re-open %s **", data_file_name), 1);
    }
  } else {
    file_ = std::fopen(data_file_name.c_str(), "rb");
    if (file_ == nullptr) throw Fault(format_message("** Error to re-open %s **", data_file_name), 1);
    unsigned char skipped[header_bytes];
    skip_bytes(file_, skipped, header_bytes);
  }

  peak_amplitude_ = std::max(largest, -smallest);
}

bool WavReader::reads_regular_file() const {
  struct stat info {};
  return file_ != nullptr && ::fstat(::fileno(file_), &info) == 0 && S_ISREG(info.st_mode);
}

void WavReader::read_frame(FrameBuffer& frame_buffer, int frame_length) {
  const int length = std::clamp(frame_length, 0, max_frame_length);
  if (file_ == nullptr) {
    // The end of the file was met by an earlier read of this frame step.
    std::fill_n(frame_buffer.begin(), length, int16_t{0});
    return;
  }
  const size_t n = std::fread(frame_bytes_.data(), 2, static_cast<size_t>(length), file_);
  for (size_t i = 0; i < n; ++i) frame_buffer[i] = little_endian_16(&frame_bytes_[2 * i]);
  if (n < static_cast<size_t>(length)) {
    // A read that fails, or is cut short by a signal, is no end of the data:
    // the run ends here.
    if (std::ferror(file_)) fail_to_read();
    std::fill(frame_buffer.begin() + static_cast<std::ptrdiff_t>(n), frame_buffer.begin() + length,
              int16_t{0});
    end_of_data_ = true;
  }
  if (std::feof(file_)) {
    close();
    end_of_data_ = true;
  }
}

}  // namespace vocalyse
