#include "run/read/wav_reader.h"

#include "run/read/data_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "run/read/recording_hints.h"

namespace vocalyse {
namespace {

constexpr size_t header_bytes = 44;
// Bytes the peak scan reads at a time (even, so that words never straddle
// blocks), and the stream buffer of the frame reads: a system call brings in
// a few hundred frames rather than nine.
constexpr size_t scan_block_bytes = 256 * 1024;
constexpr size_t frame_stream_buffer_bytes = 256 * 1024;
// A regular file's peak is scanned in parts of at least this many bytes
// (about a minute and a half at 22050 Hz, a millisecond's reading), each on a
// thread of its own (ReaderOptions::threads at most): a shorter recording is
// scanned on the run's thread alone.
constexpr int64_t scan_part_bytes = 4 * 1024 * 1024;
// What each part's thread reads at a time (even).
constexpr int64_t part_block_bytes = 64 * 1024;

constexpr const char* too_short_message = "\n** Too short data for WAV file **\n";

int16_t little_endian_16(const unsigned char* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
}

int32_t little_endian_32(const unsigned char* bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 |
                              static_cast<uint32_t>(bytes[3]) << 24);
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

bool is_directory(std::FILE* file) {
  struct stat info {};
  return file != nullptr && ::fstat(::fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// True when the text holds a line with a number after an '=', as the value
// lines of a condition file have.
bool holds_a_value(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != '=') continue;
    size_t j = i + 1;
    while (j < count && (bytes[j] == ' ' || bytes[j] == '\t')) ++j;
    if (j < count && (bytes[j] == '+' || bytes[j] == '-' || bytes[j] == '.')) ++j;
    if (j < count && bytes[j] >= '0' && bytes[j] <= '9') return true;
  }
  return false;
}

// The hint for a file that is no RIFF WAVE file, or too short for the
// header: what its first bytes show, and the ways out where there are some.
// A text file is refused whatever its bytes (two printable characters as
// the channel count are more than one), so more of it may be read here.
std::string start_hint(std::FILE* file, const std::string& name, const std::string& program_name,
                       const unsigned char* header, size_t got, bool in_batch) {
  const std::string shown = printable(name);
  if (got < header_bytes && is_directory(file)) {
    return "Hint: " + shown + " is a directory, not a recording: name one of the WAV files in it\n";
  }
  if (got == 0) return "Hint: " + shown + " is empty\n";
  const std::string what = describe_content(header, got);
  if (what == "text") {
    unsigned char text[1024];
    std::copy_n(header, got, text);
    size_t count = got;
    if (got == header_bytes) count += std::fread(text + got, 1, sizeof text - got, file);
    if (!looks_like_text(text, count)) count = got;
    std::string line = "Hint: " + shown + " is text, not a recording";
    if (holds_a_value(text, count)) {
      line += "; it reads like a condition file: the recording comes first, then the condition "
              "file";
    }
    return line + "\n";
  }
  const bool riff = tag_is(header, "RIFF") && got >= 12 && tag_is(header + 8, "WAVE");
  if (got < header_bytes) {
    return "Hint: " + shown + " has " + std::to_string(got) + (got == 1 ? " byte" : " bytes") +
           ", fewer than a WAV header's 44" +
           (riff ? ": the file is cut short" : what.empty() ? "" : "; it starts as " + what) + "\n";
  }
  std::string line = "Hint: " + shown + " ";
  if (what.empty()) {
    line += "does not start as a RIFF WAVE file (" + shown_tag(header) + " at byte 0, " +
            shown_tag(header + 8) + " at byte 8)";
  } else {
    line += "is " + what + ", not a WAV file";
  }
  return line + "\n" + ways_out(program_name, name, 0, 0, in_batch);
}

// The hint for a RIFF WAVE file that is refused, or whose header does not
// stand at the canonical fixed offsets (a chunk before the data, another
// format chunk): what it is, then the ways out. Empty for a canonical 16-bit
// mono PCM file. The sub-format of an extensible format chunk (bytes 44 and
// 45) is read only here, where the file is refused.
std::string format_hint(std::FILE* file, const std::string& name, const std::string& program_name,
                        const unsigned char* header, const WavInfo& info, bool refused,
                        bool in_batch) {
  std::string what;
  std::string layout;
  const bool format_chunk_here = tag_is(header + 12, "fmt ");
  if (!format_chunk_here) {
    layout = "has a " + shown_tag(header + 12) +
             " chunk at byte 12 where the format chunk should be";
  } else {
    const int32_t format_size = little_endian_32(header + 16);
    int sub_format = -1;
    if (info.format_tag == -2 && format_size >= 40) {
      unsigned char code[2];
      if (std::fread(code, 1, 2, file) == 2) {
        sub_format = static_cast<uint16_t>(little_endian_16(code));
      }
    }
    if (refused || info.format_tag == -2) {
      what = "is " + describe_format(info.format_tag, info.channels, info.sample_rate,
                                     info.bits_per_sample, sub_format);
    }
    if (info.format_tag == -2) {
      layout = format_size == 40
                   ? "its 40-byte extensible format chunk reads as format code -2"
                   : "its format chunk of " + std::to_string(format_size) +
                         " bytes reads as format code -2";
    } else if (format_size != 16) {
      layout = "has a format chunk of " + std::to_string(format_size) + " bytes instead of 16";
    } else if (!tag_is(header + 36, "data")) {
      layout = "has a " + shown_tag(header + 36) +
               " chunk at byte 36 where the data chunk should start, and its bytes are read as "
               "samples";
    }
  }
  if (what.empty() && layout.empty()) return {};
  std::string line = "Hint: " + printable(name) + " " + what;
  if (!what.empty() && !layout.empty()) line += ": ";
  line += layout;
  if (refused) {
    line += "; only 16-bit mono linear PCM with the canonical 44-byte header is read";
  } else {
    line += "; the header is read at fixed offsets";
  }
  return line + "\n" +
         ways_out(program_name, name, format_chunk_here ? info.channels : 0,
                  format_chunk_here ? info.sample_rate : 0, in_batch);
}

// What stands where the canonical 44-byte layout has its chunks; empty when
// the file has that layout.
std::string other_layout(const unsigned char* header) {
  if (!tag_is(header, "RIFF") || !tag_is(header + 8, "WAVE")) {
    return "it does not start as a RIFF WAVE file (" + shown_tag(header) + " at byte 0, " +
           shown_tag(header + 8) + " at byte 8)";
  }
  if (!tag_is(header + 12, "fmt ")) {
    return "a " + shown_tag(header + 12) + " chunk at byte 12 where the format chunk should be";
  }
  if (const int32_t format_size = little_endian_32(header + 16); format_size != 16) {
    return "a format chunk of " + std::to_string(format_size) + " bytes instead of 16";
  }
  if (!tag_is(header + 36, "data")) {
    return "a " + shown_tag(header + 36) + " chunk at byte 36 where the data chunk should be";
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
    if (errno != EINTR) throw open_error(name);
  }
}

}  // namespace

void WavReader::open(const std::string& data_file_name) {
  close();
  close_spool();
  data_file_name_ = data_file_name;
  // "-" is standard input, read from where it stands.
  const int descriptor = data_file_name == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                                               : open_for_reading(data_file_name);
  if (descriptor < 0) throw open_error(data_file_name);
  struct stat info {};
  const bool looked_at = data_file_name != "-" && ::fstat(descriptor, &info) == 0;
  identity_ = looked_at ? FileIdentity{true, S_ISREG(info.st_mode), info.st_dev, info.st_ino}
                        : FileIdentity{};
  const bool readable_twice =
      looked_at && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISDIR(info.st_mode));
  file_ = ::fdopen(descriptor, "rb");
  if (file_ == nullptr) {
    ::close(descriptor);
    throw open_error(data_file_name);
  }
  // A buffer of its own spares the stream a look at the file for one.
  std::setvbuf(file_, head_buffer_.data(), _IOFBF, head_buffer_.size());
  // A pipe, a FIFO or a device cannot be opened and read a second time: the
  // pre-scan keeps what it reads in a temporary file, which the frames are
  // then read from.
  if (!readable_twice) open_spool();
}

void WavReader::open_spool() {
  DataCopyFile copy;
  try {
    copy = make_data_copy_file(data_file_name_);
  } catch (const Fault&) {
    close();
    throw;
  }
  spool_ = copy.descriptor;
  spool_folder_ = copy.folder;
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
    throw data_copy_write_fault(data_file_name_, spool_folder_, reason);
  }
}

void WavReader::adopt(std::FILE* file, const std::string& data_file_name) {
  close();
  close_spool();
  data_file_name_ = data_file_name;
  identity_ = {};
  file_ = file;
}

void WavReader::fail_to_read() {
  // A read cut short by a signal is no failure of the file: the run ends
  // with the signal's status.
  check_interrupt();
  throw read_error(data_file_name_);
}

WavInfo WavReader::read_wav_header(const std::string& program_name, std::ostream* diagnostics) {
  auto say = [&](const std::string& hint) {
    if (diagnostics != nullptr && !hint.empty()) *diagnostics << hint << std::flush;
  };
  unsigned char header[header_bytes];
  size_t got = 0;
  if (file_ != nullptr) {
    for (int c; got < header_bytes && (c = std::getc(file_)) != EOF; ++got) {
      header[got] = static_cast<unsigned char>(c);
    }
  }
  // A read that fails is no short file: the run ends with the read fault
  // (a directory says so first).
  if (got < header_bytes && file_ != nullptr && std::ferror(file_)) {
    say(start_hint(file_, data_file_name_, program_name, header, got, in_batch_));
    close();
    fail_to_read();
  }
  if (got < header_bytes) {
    say(start_hint(file_, data_file_name_, program_name, header, got, in_batch_));
    close();
    throw Fault(too_short_message, 1);
  }
  WavInfo info;
  info.format_tag = little_endian_16(header + 20);
  info.channels = little_endian_16(header + 22);
  info.sample_rate = little_endian_32(header + 24);
  info.byte_rate = little_endian_32(header + 28);
  info.block_align = little_endian_16(header + 32);
  info.bits_per_sample = little_endian_16(header + 34);
  info.data_size = little_endian_32(header + 40);

  // What the file is, when this reader cannot take it as it stands, goes to
  // diagnostics before any check can end the run, so that a refused file is
  // explained as well.
  const bool refused = info.channels > 1 || info.format_tag != 1 || info.bits_per_sample != 16;
  const std::string layout = canonical_layout_only_ ? other_layout(header) : std::string();
  info.layout_hint = tag_is(header, "RIFF") && tag_is(header + 8, "WAVE")
                         ? format_hint(file_, data_file_name_, program_name, header, info,
                                       refused || !layout.empty(), in_batch_)
                         : start_hint(file_, data_file_name_, program_name, header, got,
                                      in_batch_);
  say(info.layout_hint);
  layout_is_canonical_ = info.layout_hint.empty();
  data_size_ = info.data_size;
  program_name_ = program_name;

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
  if (!layout.empty()) {
    const bool riff = tag_is(header, "RIFF") && tag_is(header + 8, "WAVE");
    throw Fault(std::string(other_layout_message_start) + ": " + layout +
                    "; without --convert a batch reads only that layout" +
                    (riff ? ", --convert reads this file **" : " **"),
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
  header_samples_ = wav.sample_count;
  return {wav.sample_rate, wav.sample_count};
}

void WavReader::scan_peak() { scan(nullptr); }

void WavReader::scan_peak_observed(ScanObserver& observer) { scan(&observer); }

namespace {

// The largest and smallest of whole little-endian words. The loop keeps
// them in locals: the bytes may alias anything, and extremes kept in a part's
// fields would be stored and loaded again at every word.
void widen_extremes(const unsigned char* bytes, size_t whole, int& largest, int& smallest) {
  int high = largest;
  int low = smallest;
  for (size_t i = 0; i < whole; i += 2) {
    const int sample = little_endian_16(&bytes[i]);
    high = std::max(high, sample);
    low = std::min(low, sample);
  }
  largest = high;
  smallest = low;
}

// One part of a regular file's data, scanned by a thread of its own with
// positioned reads (the stream's position is not touched).
struct ScanPart {
  int64_t begin = 0;  // bytes from the first byte of the data; even
  int64_t end = 0;
  int largest = 0;
  int smallest = 0;
  int64_t words = 0;
  bool failed = false;  // a read failed (or a signal came): the run ends
  bool ended = false;   // the file ended before the part did

  void run(int descriptor) {
    std::vector<unsigned char> block(part_block_bytes);
    for (int64_t at = begin; at < end;) {
      if (interrupt_requested()) {
        failed = true;
        return;
      }
      const size_t want = static_cast<size_t>(std::min<int64_t>(end - at, part_block_bytes));
      const ssize_t got = ::pread(descriptor, block.data(), want, static_cast<off_t>(header_bytes + at));
      if (got < 0) {
        if (errno == EINTR) continue;
        failed = true;
        return;
      }
      const size_t whole = static_cast<size_t>(got) - static_cast<size_t>(got) % 2;
      widen_extremes(block.data(), whole, largest, smallest);
      words += static_cast<int64_t>(whole / 2);
      if (static_cast<size_t>(got) < want) {
        ended = true;
        return;
      }
      at += got;
    }
  }
};

}  // namespace

bool WavReader::scan_in_parts(int& largest, int& smallest, int64_t& scanned) {
  struct stat info {};
  if (scan_threads_ < 2 || spool_ >= 0 || file_ == nullptr ||
      ::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size <= static_cast<off_t>(header_bytes)) {
    return false;
  }
  const int64_t bytes = static_cast<int64_t>(info.st_size) - static_cast<int64_t>(header_bytes);
  const int parts = static_cast<int>(std::min<int64_t>(scan_threads_, bytes / scan_part_bytes));
  if (parts < 2) return false;
  std::vector<ScanPart> part(static_cast<size_t>(parts));
  const int64_t step = (bytes / parts) & ~int64_t{1};
  for (int p = 0; p < parts; ++p) {
    part[static_cast<size_t>(p)].begin = p * step;
    part[static_cast<size_t>(p)].end = p + 1 == parts ? bytes : (p + 1) * step;
  }
  const int descriptor = ::fileno(file_);
  {
    // The threads leave the signals to this one.
    InterruptsBlocked blocked;
    std::vector<std::thread> threads;
    for (int p = 1; p < parts; ++p) {
      try {
        threads.emplace_back([&part, p, descriptor] { part[static_cast<size_t>(p)].run(descriptor); });
      } catch (const std::system_error&) {
        part[static_cast<size_t>(p)].run(descriptor);  // no more threads: this one reads it
      }
    }
    part[0].run(descriptor);
    for (auto& thread : threads) thread.join();
  }
  // The parts in order, as one stream would have read them: the first end of
  // the file met ends the scan.
  for (const ScanPart& p : part) {
    if (p.failed) fail_to_read();
    largest = std::max(largest, p.largest);
    smallest = std::min(smallest, p.smallest);
    scanned += p.words;
    if (p.ended) break;
  }
  check_interrupt();
  return true;
}

void WavReader::scan(ScanObserver* observer) {
  const std::string data_file_name = data_file_name_;
  int largest = 0;
  int smallest = 0;
  int64_t scanned = 0;
  struct stat info {};
  if (observer == nullptr && !peak_wanted_ && spool_ < 0 && file_ != nullptr &&
      ::fstat(::fileno(file_), &info) == 0 && S_ISREG(info.st_mode)) {
    // No peak wanted: the whole words after the header, as a scan to the end
    // would count them.
    scanned = std::max<int64_t>(0, static_cast<int64_t>(info.st_size) - static_cast<int64_t>(header_bytes)) / 2;
  } else if (observer == nullptr && scan_in_parts(largest, smallest, scanned)) {
    // The peak alone, of a regular file, read in parts side by side.
  } else if (file_ != nullptr) {
    // Whole words through the stream, a block at a time; the read that meets
    // the end ends the scan, and an odd last byte never counts. A read that
    // fails ends the run: a peak of part of the data would be wrong.
    if (block_.empty()) block_.resize(scan_block_bytes);
    unsigned char* block = block_.data();
    for (;;) {
      const size_t got = std::fread(block, 1, scan_block_bytes, file_);
      if (spool_ >= 0) keep_in_spool(block, got);
      const size_t whole = got - got % 2;
      scanned += static_cast<int64_t>(whole / 2);
      widen_extremes(block, whole, largest, smallest);
      if (observer != nullptr) {
        // The samples as numbers for the observer, in a buffer made once.
        if (scanned_samples_.empty()) scanned_samples_.resize(scan_block_bytes / 2);
        int16_t* samples = scanned_samples_.data();
        for (size_t i = 0; i < whole; i += 2) {
          samples[i / 2] = static_cast<int16_t>(little_endian_16(&block[i]));
        }
        observer->scanned(std::span<const int16_t>(samples, whole / 2));
      }
      if (got < scan_block_bytes) {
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
      throw reopen_error(data_file_name);
    }
    buffer_frame_reads();
  } else {
    file_ = std::fopen(data_file_name.c_str(), "rb");
    if (file_ == nullptr) throw reopen_error(data_file_name);
    buffer_frame_reads();
    // The descriptor's own seek, before the stream has read anything: the
    // stream's would read the header's bytes to skip them. The frames' first
    // block is read by the first frame; a file cut below the header then
    // reads as no samples.
    ::lseek(::fileno(file_), static_cast<off_t>(header_bytes), SEEK_SET);
  }

  peak_amplitude_ = std::max(largest, -smallest);
  samples_scanned_ = scanned;
}

void WavReader::buffer_frame_reads() {
  // The scan's block is no longer needed: the stream reads into it. A buffer
  // that cannot be set leaves the stream's own, which reads the same bytes.
  if (block_.empty()) block_.resize(scan_block_bytes);
  static_assert(frame_stream_buffer_bytes <= scan_block_bytes);
  std::setvbuf(file_, reinterpret_cast<char*>(block_.data()), _IOFBF, frame_stream_buffer_bytes);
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
  size_t n;
  if constexpr (std::endian::native == std::endian::little) {
    n = ::fread_unlocked(frame_buffer.data(), 2, static_cast<size_t>(length), file_);
  } else {
    n = ::fread_unlocked(frame_bytes_.data(), 2, static_cast<size_t>(length), file_);
    for (size_t i = 0; i < n; ++i) frame_buffer[i] = little_endian_16(&frame_bytes_[2 * i]);
  }
  samples_read_ += static_cast<int64_t>(n);
  if (n < static_cast<size_t>(length)) {
    // A read that fails, or is cut short by a signal, is no end of the data:
    // the run ends here.
    if (std::ferror(file_)) fail_to_read();
    std::fill(frame_buffer.begin() + static_cast<std::ptrdiff_t>(n), frame_buffer.begin() + length,
              int16_t{0});
    end_of_data_ = true;
  }
  if (::feof_unlocked(file_)) {
    close();
    end_of_data_ = true;
  }
}

void WavReader::reading_ended(std::ostream* diagnostics) {
  // The frames met the end of the file before the samples that the scan for
  // the peak read and that the header gives: the file was cut while it was
  // read. The run goes on with what it read, and says so.
  if (diagnostics != nullptr && end_of_data_ && samples_scanned_ >= 0 &&
      samples_read_ < std::min<int64_t>(samples_scanned_, header_samples_)) {
    *diagnostics << "Hint: " << printable(data_file_name_) << " shrank while it was read: "
                 << samples_read_ << " samples were read of the " << header_samples_
                 << " its header gives (" << samples_scanned_
                 << " were there when the run began); the outputs cover the samples read\n"
                 << std::flush;
  }
  // The header's data size is the data chunk's length; the frames read on to
  // the end of the file, and bytes after the chunk (a LIST chunk of tags, say)
  // became samples. An odd pad byte after an odd-sized chunk is no sample.
  // Said only for the canonical layout, whose data size is where it belongs.
  const int64_t beyond = 2 * samples_read_ - data_size_;
  if (diagnostics == nullptr || !layout_is_canonical_ || data_size_ < 0 || beyond < 2) return;
  *diagnostics << "Hint: " << printable(data_file_name_) << ": its header gives " << data_size_
               << " bytes of data, and " << beyond
               << " bytes after them, beyond the data chunk, were read as samples (the last "
                  "frames); --convert reads the data chunk only: "
               << suggested_command(program_name_, "--convert", data_file_name_, in_batch_)
               << '\n'
               << std::flush;
}

}  // namespace vocalyse
