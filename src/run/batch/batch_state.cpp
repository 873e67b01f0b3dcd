/*
 * Fingerprints a batch's options and each recording's inputs, and keeps on disk which summary
 * lines they gave, so that a resumed batch can tell which lines still hold. BatchJournal::open
 * readies the journal, append adds a record for a finished line, and write_batch_state stores the
 * closing set. read_batch_state merges both files into one map, the journal second so that its
 * records win. The record format lives in record_text and read_records, which must change
 * together.
 */
#include "run/batch/batch_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "base/whole_file.h"

namespace vocalyse {
namespace {

// The line end is part of what is compared, so a file that begins "vocalyse batch state 10" does
// not match.
constexpr const char* state_first_line = "vocalyse batch state 1\n";
constexpr size_t hash_block = size_t{1} << 20;

// Sixteen digits and the terminator fill the 17 bytes; the zero padding keeps the width fixed, so
// 255 gives 00000000000000ff.
std::string hex(XXH64_hash_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// An empty folder gives the bare name, in the working folder; a '/' put before it would name the
// root instead.
std::string join(const std::string& folder, const char* name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string heading_of(const std::string& fingerprint) {
  return std::string(state_first_line) + "batch " + fingerprint + "\n";
}

// The whole of a regular file, links not followed; none otherwise.
std::optional<std::string> read_regular(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat below then turns
  // the FIFO away.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
    // Set before the first read, so that an empty regular file gives an empty text and not none.
    text.emplace();
    char block[65536];
    for (;;) {
      const ssize_t got = ::read(descriptor, block, sizeof block);
      // Once an interrupt is requested the read is not tried again: the next test drops the
      // partial text.
      if (got < 0 && errno == EINTR && !interrupt_requested()) continue;
      if (got < 0) {
        text.reset();
        break;
      }
      if (got == 0) break;
      text->append(block, static_cast<size_t>(got));
    }
  }
  ::close(descriptor);
  // After the close, so that leaving from here cannot leak the descriptor.
  check_interrupt();
  return text;
}

// The records after the heading; stops at one cut short. Gives the length
// of the whole records read.
size_t read_records(std::string_view text, bool with_lines,
                    std::unordered_map<std::string, StateRecord>& records) {
  const size_t length_of_all = text.size();
  // Text is consumed from its front, so what is gone from it is the offset where the last whole
  // record ended.
  auto whole = [&] { return length_of_all - text.size(); };
  while (!text.empty()) {
    const std::string_view record_start = text;
    // Goes back to the record's start, so that its bytes read so far are not counted as whole.
    auto cut_short = [&] {
      text = record_start;
      return whole();
    };
    const size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return cut_short();
    const std::string_view fingerprint = text.substr(0, tab);
    text.remove_prefix(tab + 1);
    const size_t second_tab = text.find('\t');
    if (second_tab == std::string_view::npos) return cut_short();
    size_t length = 0;
    const std::string_view digits = text.substr(0, second_tab);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // The first test catches missing digits and a number too large for size_t, the second anything
    // after the digits, as in "12x".
    if (parsed.ec != std::errc{} || parsed.ptr != digits.data() + digits.size()) return cut_short();
    text.remove_prefix(second_tab + 1);
    // The length decides where the line ends, so line ends inside it do no harm; the record's own
    // line end must follow, or the record was cut short.
    if (text.size() < length + 1 || text[length] != '\n') return cut_short();
    const std::string_view line = text.substr(0, length);
    text.remove_prefix(length + 1);
    // The state file stores the file field alone, so there the payload itself is the key and the
    // record's line stays empty.
    StateRecord record{std::string(fingerprint), with_lines ? std::string(line) : std::string()};
    const std::string key(with_lines ? summary_file_field(line) : line);
    records[key] = std::move(record);
  }
  return whole();
}

// "F" and "a.wav" give "F\t5\ta.wav\n". The fingerprint must hold no tab, since the reader splits
// at the first one; the line may hold anything.
std::string record_text(std::string_view fingerprint, std::string_view line) {
  std::string record(fingerprint);
  record += '\t';
  record += std::to_string(line.size());
  record += '\t';
  record.append(line);
  record += '\n';
  return record;
}

// Null means that a rename may go ahead: nothing is there, or a regular file or a link, which a
// rename replaces. lstat judges the link itself, so a link to a folder passes. A name that cannot
// be examined also gives null, and the write that follows meets the trouble.
const char* kind_standing(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return nullptr;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return nullptr;
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  return "no regular file (a device or a socket)";
}

}  // namespace

std::string text_hash(std::string_view text) { return hex(XXH3_64bits(text.data(), text.size())); }

std::optional<std::string> file_hash(const std::string& path) {
  // Links are followed here, unlike in read_regular: a recording reached through a link is hashed
  // by the bytes it leads to.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> hash;
  struct Freer {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  std::unique_ptr<XXH3_state_t, Freer> state(XXH3_createState());
  if (state != nullptr && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
      XXH3_64bits_reset(state.get()) == XXH_OK) {
    std::vector<char> block(hash_block);
    bool failed = false;
    for (;;) {
      // Tested before each block, so a signal stops a long recording within one block; a read that
      // gave EINTR comes back through here too.
      if (interrupt_requested()) break;
      const ssize_t got = ::read(descriptor, block.data(), block.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failed = true;
      if (got <= 0) break;
      XXH3_64bits_update(state.get(), block.data(), static_cast<size_t>(got));
    }
    // An interrupt leaves the loop with failed still false; without the second test the hash of a
    // part would pass for the file's.
    if (!failed && !interrupt_requested()) hash = hex(XXH3_64bits_digest(state.get()));
  }
  ::close(descriptor);
  // A signal that cut the reading short is the caller's to notice.
  return hash;
}

// Six parts separated by blanks, compared as one text. The time is in whole nanoseconds: 2 s and 5
// ns give 2000000005.
std::string recording_fingerprint(const std::string& recording_path,
                                  const std::string& condition_name, std::string_view condition_text,
                                  const std::string& textgrid) {
  std::string fingerprint;
  struct stat info {};
  if (::stat(recording_path.c_str(), &info) == 0) {
    fingerprint = std::to_string(info.st_size) + " " +
                  std::to_string(static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                                 info.st_mtim.tv_nsec) +
                  " " + file_hash(recording_path).value_or("-");
  } else {
    // Three dashes keep the number of parts the same when the recording cannot be examined.
    fingerprint = "- - -";
  }
  // The condition file by its name as the line gives it, and its text; a
  // name holds no tab or line end here (printable).
  fingerprint += " " + text_hash(printable(condition_name)) + " " + text_hash(condition_text);
  // "-" says no TextGrid was asked for, "none" that one was named but could not be hashed, so one
  // that becomes readable later changes the fingerprint.
  fingerprint += " " + (textgrid.empty() ? std::string("-") : file_hash(textgrid).value_or("none"));
  return fingerprint;
}

// Spells the options out as labelled text and hashes it. An option that changes results must be
// added here, or lines made under its other value would be kept on resume.
std::string batch_fingerprint(const RunOptions& run, std::string_view summary_heading,
                              std::string_view version) {
  // Every option of a run that changes what its outputs and its line say.
  const PlotOptions& plot = run.plot;
  std::string options = "version " + std::string(version) + "\nheading " + std::string(summary_heading);
  options += "\nreader " + std::to_string(run.reader.convert) + " " + std::to_string(run.reader.channel) +
             " " + std::to_string(run.reader.rate_hz);
  options += "\nvoicing " + std::to_string(run.use_voiced_threshold) + " " + std::to_string(run.track);
  options += "\nrange " + std::to_string(run.pitch_range.min_hz) + " " +
             std::to_string(run.pitch_range.max_hz) + " " + std::to_string(run.pitch_range.automatic);
  // The count and the fixed-width hashes keep lists of tiers apart whatever blanks or line ends
  // the names hold.
  options += "\nintervals " + std::to_string(run.intervals.tiers.size());
  for (const std::string& tier : run.intervals.tiers) options += " " + text_hash(tier);
  options += " " +
             std::to_string(run.intervals.empty_labels);
  char durations[64];
  // Seventeen significant digits tell any two different doubles apart, so the smallest change of a
  // duration counts.
  std::snprintf(durations, sizeof durations, "%.17g %.17g", run.frame_ms, run.window_ms);
  options += "\nconditions " + std::string(durations) + " " + std::to_string(run.tracked_defaults);
  options += "\nscreen " + std::to_string(run.screen.pc98);
  char times[64];
  std::snprintf(times, sizeof times, "%.17g %.17g", plot.from_s, plot.to_s.value_or(-1.0));
  // The "1 " before a title keeps an empty title apart from no title, which is "0".
  options += "\nplot " + std::to_string(static_cast<int>(plot.scale)) + " " + std::to_string(plot.width) +
             "x" + std::to_string(plot.height) + " " + times + " " +
             (plot.title ? "1 " + *plot.title : std::string("0")) + " " + std::to_string(plot.min_pitch_hz) +
             " " + std::to_string(plot.max_pitch_hz) + " " + std::to_string(plot.fit_pitch) + " " +
             std::to_string(plot.dpi) + " " + std::to_string(plot.break_semitones);
  // Three doubles of at most 24 characters, four integers of at most 11, six blanks and the
  // terminator come to 123 bytes; a further field needs a larger buffer.
  char panels[128];
  std::snprintf(panels, sizeof panels, "%d %.17g %.17g %d %d %.17g %d", plot.spectrogram, plot.spectrogram_max_hz,
                plot.spectrogram_range_db, plot.pitch_panel, static_cast<int>(plot.reference), plot.reference_hz,
                plot.intensity);
  options += std::string(" ") + panels;
  return text_hash(options);
}

// For "a,b.wav",ok the field is "a,b.wav" with its quotes. A doubled quote flips the flag twice
// and so changes nothing. The result is a view into line and lives no longer than its text.
std::string_view summary_file_field(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (!quoted && (line[i] == ',' || line[i] == '\n')) return line.substr(0, i);
  }
  return line;
}

std::unordered_map<std::string, StateRecord> read_batch_state(const std::string& out_dir,
                                                              const std::string& fingerprint,
                                                              bool* other_batch) {
  std::unordered_map<std::string, StateRecord> records;
  const std::string heading = heading_of(fingerprint);
  for (const char* name : {batch_state_file_name, batch_journal_file_name}) {
    const std::optional<std::string> text = read_regular(join(out_dir, name));
    if (!text) continue;
    if (!text->starts_with(heading)) {
      // Only ever set to true, so the caller gives it its starting value; a file without the first
      // line is passed over without a word.
      if (other_batch != nullptr && text->starts_with(state_first_line)) *other_batch = true;
      continue;
    }
    read_records(std::string_view(*text).substr(heading.size()),
                 name == std::string_view(batch_journal_file_name), records);
  }
  return records;
}

BatchJournal::~BatchJournal() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void BatchJournal::open(const std::string& out_dir, const std::string& fingerprint, bool keep_earlier,
                        const std::string& tag) {
  path_ = join(out_dir, batch_journal_file_name);
  const std::string heading = heading_of(fingerprint);
  std::optional<std::string> earlier = keep_earlier ? read_regular(path_) : std::nullopt;
  if (!earlier || !earlier->starts_with(heading)) {
    write_corpus_file(path_, heading, tag);
  } else {
    // A record cut short by a kill goes, so that the records appended
    // after it are read.
    std::unordered_map<std::string, StateRecord> records;
    // The heading is 46 bytes with a 16-digit fingerprint; with 200 bytes of whole records and a
    // torn 30, whole is 246 of 276 and the file is rewritten to 246. The records themselves are
    // not used here.
    const size_t whole = heading.size() + read_records(std::string_view(*earlier).substr(heading.size()), true, records);
    if (whole < earlier->size()) write_corpus_file(path_, std::string_view(*earlier).substr(0, whole), tag);
  }
  // Opened by name after any rewrite, because the rewrite puts a new file at that name. O_APPEND
  // sends each record to the end.
  descriptor_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (descriptor_ < 0 || ::fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) {
    throw write_error(path_, "Hint: " + printable(path_) + " could not be opened again as the regular file "
                                                           "the batch had just made");
  }
}

void BatchJournal::append(const std::string& fingerprint, std::string_view line) {
  // Without an open journal, before open() or after remove(), a record is dropped silently.
  if (descriptor_ < 0) return;
  const std::string record = record_text(fingerprint, line);
  // One write: a record is whole, or a kill cut it short and it is passed
  // over when the journal is read.
  size_t done = 0;
  // A short write goes on where it stopped: 60 bytes of 100 written leave 40 for the next turn.
  while (done < record.size()) {
    const ssize_t wrote = ::write(descriptor_, record.data() + done, record.size() - done);
    if (wrote < 0 && errno == EINTR && !interrupt_requested()) continue;
    if (wrote <= 0) {
      // Saved first, since check_interrupt() may change errno before the hint is made.
      const int error = errno;
      check_interrupt();
      throw write_error(path_, "Hint: " + printable(path_) + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(wrote);
  }
}

void BatchJournal::remove() {
  if (descriptor_ < 0) return;
  ::close(descriptor_);
  // Makes later calls of append() and remove() do nothing, and keeps the destructor from closing
  // the descriptor twice.
  descriptor_ = -1;
  ::unlink(path_.c_str());
}

// The file field must be as the summary writes it, quotes included, because it becomes the key
// that journal records of the same file replace. No lines give the heading alone, which reads back
// as no records.
void write_batch_state(const std::string& out_dir, const std::string& fingerprint,
                       const std::vector<StateLine>& lines, const std::string& tag) {
  std::string text = heading_of(fingerprint);
  for (const StateLine& line : lines) text += record_text(line.fingerprint, line.file_field);
  write_corpus_file(join(out_dir, batch_state_file_name), text, tag);
}

void refuse_unwritable_corpus_file(const std::string& path) {
  if (const char* kind = kind_standing(path)) {
    throw open_error(path, "Hint: " + printable(path) + " is " + kind +
                               ", not a regular file: a batch puts its own files in place whole and never "
                               "writes into one; remove it or name another folder");
  }
}

void write_corpus_file(const std::string& path, std::string_view text, const std::string& tag) {
  // Checked again even when the batch checked before it ran, as something else may stand at the
  // name by now.
  refuse_unwritable_corpus_file(path);
  WholeFile file(path, WholeFile::Sync::before_rename, tag);
  if (!file.is_open()) throw write_error(path, "Hint: " + printable(path) + ": " + file.error());
  if (!file.write(text.data(), text.size()) || !file.commit()) {
    // An interrupt is looked at first, so that a write stopped by a signal need not be reported as
    // a fault of the file.
    check_interrupt();
    throw write_error(path, "Hint: " + printable(path) + " could not be written whole: " + file.error() +
                                "; the earlier file stays as it was");
  }
}

}  // namespace vocalyse
