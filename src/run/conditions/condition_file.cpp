#include "run/conditions/condition_file.h"

#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "analysis/frame_window.h"
#include "run/conditions/condition_hints.h"
#include "run/conditions/condition_table.h"

namespace vocalyse {
namespace {

// Lines are read in pieces, the line end kept with the piece.
constexpr int line_piece = condition_line_piece;
constexpr int ctrl_z = 0x1A;

constexpr const char* not_enough_data_message = "** Not enough data in file **";

// The value lines that must be there.
constexpr int required_value_lines = [] {
  int count = 0;
  for (const ConditionLine& line : condition_lines) count += line.required ? 1 : 0;
  return count;
}();

std::string illegal_data(int value_line) {
  return "** Illegal file data #" + std::to_string(value_line) + " **";
}

// The condition file as DOS text: carriage returns dropped, Ctrl-Z ends it,
// a UTF-8 byte-order mark at its start skipped (editors on Windows write one).
class ConditionLines {
 public:
  explicit ConditionLines(std::FILE* file) : file_(file) {}

  // The next line that is not a comment; false at the end of the file. A
  // signal ends the run here too, also on an endless stream of comments.
  bool next_value_line() {
    while (read_piece()) {
      check_interrupt();
      if (line_[0] != '/') return true;
    }
    return false;
  }

  // Every piece read from now on is appended to *text, a comment line that
  // ends in its piece as "/" and its line end: the text reads as the same
  // pieces on the same lines and columns, without the comments' bytes.
  void record_into(std::string* text) { record_ = text; }

  std::string_view line() const { return {line_, static_cast<size_t>(length_)}; }
  // The line of the file that the current piece starts on, from 1, and the
  // character of that line it starts with (1 unless it goes on a long line).
  int file_line() const { return piece_line_; }
  int first_column() const { return piece_column_; }

 private:
  // One piece of at most line_piece characters; false when nothing could be
  // read or the read failed.
  bool read_piece() {
    const bool got = read_one_piece();
    if (got && record_ != nullptr) {
      if (line_[0] == '/' && line_[length_ - 1] == '\n') {
        record_->append("/\n");
      } else {
        record_->append(line_, static_cast<size_t>(length_));
      }
    }
    return got;
  }

  bool read_one_piece() {
    length_ = 0;
    piece_line_ = next_line_;
    piece_column_ = next_column_;
    if (ended_) return false;
    while (length_ < line_piece) {
      int c = next_char();
      if (c == EOF) {
        ended_ = true;
        // A read from a pipe cut short by a signal.
        if (std::ferror(file_)) check_interrupt();
        return !std::ferror(file_) && length_ > 0;
      }
      if (c == '\r') continue;
      if (c == ctrl_z) {
        ended_ = true;
        return length_ > 0;
      }
      line_[length_++] = static_cast<char>(c);
      if (c == '\n') {
        ++next_line_;
        next_column_ = 1;
        return true;
      }
    }
    next_column_ += length_;
    return true;
  }

  // The file's characters, without the byte-order mark at its start: the
  // first three bytes are looked at once, and kept when they are no mark.
  int next_char() {
    if (!start_checked_) {
      start_checked_ = true;
      static constexpr int mark[3] = {0xEF, 0xBB, 0xBF};
      for (int i = 0; i < 3; ++i) {
        held_[held_count_++] = std::getc(file_);
        if (held_[i] != mark[i]) break;
      }
      if (held_count_ == 3 && held_[2] == mark[2]) {
        held_count_ = 0;
        // Kept in a recorded text, so that a mark after it stays content.
        if (record_ != nullptr) record_->append("\xEF\xBB\xBF");
      }
    }
    if (held_next_ < held_count_) return held_[held_next_++];
    return std::getc(file_);
  }

  std::FILE* file_;
  char line_[line_piece + 1] = {};
  int length_ = 0;
  bool ended_ = false;
  int next_line_ = 1;
  int next_column_ = 1;
  int piece_line_ = 1;
  int piece_column_ = 1;
  bool start_checked_ = false;
  int held_[3] = {};
  int held_count_ = 0;
  int held_next_ = 0;
  std::string* record_ = nullptr;
};

// A C locale for strtod, whatever locale the process has set.
locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// The samples of a duration (duration_sample_count), NaN for a duration
// beyond single precision, so that every comparison with it is false.
double sample_count_or_nan(double written_ms, int32_t sample_rate) {
  return duration_sample_count(written_ms, sample_rate).value_or(NAN);
}

bool duration_to_samples(double written_ms, int32_t sample_rate, int lowest, int highest,
                         int16_t& samples) {
  std::optional<double> count = duration_sample_count(written_ms, sample_rate);
  if (!count || !(*count >= lowest && *count <= highest)) return false;
  samples = static_cast<int16_t>(*count);
  return true;
}

// Reads the values in their order; every hint goes to diagnostics (may be
// nullptr) before the fault that it explains.
class ConditionReader {
 public:
  ConditionReader(std::FILE* file, std::string shown_name, int32_t sample_rate,
                  std::ostream* diagnostics)
      : file_(file),
        lines_(file),
        name_(std::move(shown_name)),
        sample_rate_(sample_rate),
        diagnostics_(diagnostics) {}

  AnalysisConditions read() {
    AnalysisConditions conditions;
    for (const ConditionLine& line : condition_lines) {
      // Once an optional line is missing the file has ended, and every later
      // value takes its default too.
      if (line.required) {
        required_line();
      } else if (!optional_line()) {
        break;
      }
      read_value(line, conditions);
    }
    return conditions;
  }

 private:
  // The value of the current line into its place in conditions, or the fault
  // of a value out of its range (with its hint).
  void read_value(const ConditionLine& line, AnalysisConditions& conditions) {
    const std::string unit = line.unit.empty() ? "" : " " + std::string(line.unit);
    const ConditionLine* bound = line.bound_line > 0 ? &condition_line(line.bound_line) : nullptr;
    const int16_t bound_value = bound != nullptr ? conditions.*bound->whole_field : int16_t{0};
    const std::string range = "; from " + condition_number(line.lowest) + " to " +
                              condition_number(line.highest) + unit;
    switch (line.kind) {
      case ValueKind::text:
        return;
      case ValueKind::whole: {
        const int64_t value = parse_int_value(lines_.line());
        const auto number = static_cast<double>(value);
        if (number < line.lowest || number > line.highest ||
            (bound != nullptr && value <= bound_value)) {
          fail(line.kind, value, unit,
               bound == nullptr ? range
                                : "; above the " + std::string(bound->name) + ", " +
                                      std::to_string(bound_value) + unit + ", and at most " +
                                      condition_number(line.highest) + unit);
        }
        conditions.*line.whole_field = static_cast<int16_t>(value);
        break;
      }
      case ValueKind::real: {
        const double value = parse_real_value(lines_.line());
        if (!(std::fabs(value) <= static_cast<double>(FLT_MAX))) fail(line.kind, 0, unit, range);
        // The range holds for the value as it is kept, in single precision.
        const auto kept = static_cast<float>(value);
        if (kept > static_cast<float>(line.highest) || kept < static_cast<float>(line.lowest)) {
          fail(line.kind, 0, unit, range);
        }
        conditions.*line.real_field = kept;
        break;
      }
      case ValueKind::duration: {
        const double written_ms = parse_real_value(lines_.line());
        const auto lowest = static_cast<int>(line.lowest);
        const auto highest = static_cast<int>(line.highest);
        int16_t& samples = conditions.*line.whole_field;
        if (!duration_to_samples(written_ms, sample_rate_, lowest, highest, samples) ||
            samples < bound_value) {
          fail(line.kind, 0, unit,
               duration_range_text(written_ms, sample_rate_, lowest, highest, bound_value));
        }
        break;
      }
    }
    // A line without a number reads as 0, which is worth a hint where the
    // line left out would give another value.
    noted(line.kind, unit, !line.required && condition_default(line) != 0.0);
  }

  std::string_view required_line() {
    if (!lines_.next_value_line()) {
      if (read_.empty() && is_directory()) {
        hint(printable_name() + " is a directory; the condition file is the second argument");
      } else {
        hint(printable_name() + " has " + count_text(read_.size()) + "; the first " +
             std::to_string(required_value_lines) + " are needed: " + required_names());
      }
      throw Fault(not_enough_data_message, 1);
    }
    keep_line();
    return lines_.line();
  }

  bool optional_line() {
    if (!lines_.next_value_line()) return false;
    keep_line();
    return true;
  }

  void keep_line() {
    std::string_view text = lines_.line();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    read_.push_back({static_cast<int>(read_.size()) + 1, lines_.file_line(), lines_.first_column(),
                     std::string(text)});
  }

  // Ends the run on the current value line, after the hint that says how it
  // was read and what its range is.
  [[noreturn]] void fail(ValueKind kind, int64_t whole, const std::string& unit,
                         const std::string& range) {
    const ReadLine& line = read_.back();
    std::string text =
        line_hint_start(name_, line) + " " + reading_text(line, kind, whole, unit.c_str()) + range;
    if (std::optional<std::string> note = trailing_note(line.text, kind)) text += "; " + *note;
    if (std::string shifted = shifted_values_text(read_); !shifted.empty()) text += ". " + shifted;
    if (std::string split = split_line_text(read_); !split.empty()) text += ". " + split;
    hint_line(text);
    throw Fault(illegal_data(line.value_line), 1);
  }

  // An accepted value whose text changed its number gets a hint: text after
  // the number that continues it in another notation, or (when reading 0
  // differs from what the line would give without it) no number at all.
  void noted(ValueKind kind, const std::string& unit, bool zero_matters) {
    const ReadLine& line = read_.back();
    const bool has_number = !(kind == ValueKind::whole ? scan_whole_value(line.text)
                                                       : scan_real_value(line.text))
                                 .number.empty();
    if (std::optional<std::string> note = trailing_note(line.text, kind)) {
      hint_line(line_hint_start(name_, line) + " " +
                reading_text(line, kind, parse_int_value(line.text), unit.c_str()) + ": " + *note);
    } else if (!has_number && zero_matters) {
      const bool blank = line.text.find_first_not_of(" \t\v\f") == std::string::npos;
      hint_line(line_hint_start(name_, line) + " " + reading_text(line, kind, 0, unit.c_str()) +
                (blank ? "; every line that does not start with / is a value line, an empty one too"
                       : ""));
    }
  }

  std::string printable_name() const { return printable(name_); }

  // "free text (not read), min. pitch, ..., window length"
  static std::string required_names() {
    std::string names;
    for (const ConditionLine& line : condition_lines) {
      if (!line.required) break;
      names += names.empty() ? "" : ", ";
      names += line.name;
      if (line.kind == ValueKind::text) names += " (not read)";
    }
    return names;
  }

  bool is_directory() const {
    struct stat info {};
    return ::fstat(::fileno(file_), &info) == 0 && S_ISDIR(info.st_mode);
  }

  static std::string count_text(size_t count) {
    if (count == 0) return "no value line";
    return std::to_string(count) + (count == 1 ? " value line" : " value lines");
  }

  void hint(const std::string& text) { hint_line("Hint: " + text); }

  void hint_line(const std::string& text) {
    if (diagnostics_ != nullptr) *diagnostics_ << text << '\n' << std::flush;
  }

  std::FILE* file_;
  ConditionLines lines_;
  std::string name_;
  int32_t sample_rate_;
  std::ostream* diagnostics_;
  std::vector<ReadLine> read_;
};

}  // namespace

int64_t parse_int_value(std::string_view line) {
  const std::string_view number = scan_whole_value(line).number;
  size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
  int64_t value = 0;
  for (; i < number.size(); ++i) {
    if (value < whole_value_limit) value = value * 10 + (number[i] - '0');
  }
  value = std::min(value, whole_value_limit);
  return negative ? -value : value;
}

double parse_real_value(std::string_view line) {
  const std::string_view matched = scan_real_value(line).number;
  if (matched.empty()) return 0.0;
  // The matched text alone goes to strtod: the line holds at most a piece.
  char number[line_piece + 1];
  size_t length = std::min(matched.size(), sizeof number - 1);
  matched.copy(number, length);
  number[length] = '\0';
  locale_t locale = c_locale();
  return locale != locale_t{} ? strtod_l(number, nullptr, locale) : std::strtod(number, nullptr);
}

AnalysisConditions read_conditions(std::FILE* file, int32_t sample_rate,
                                   std::ostream* diagnostics) {
  return ConditionReader(file, "the condition file", sample_rate, diagnostics).read();
}

std::string read_condition_file_text(const std::string& condition_file_name) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(condition_file_name.c_str(), "r"));
  if (file == nullptr) {
    check_interrupt();
    throw Fault(format_message("** Error to open configuration file:%s **", condition_file_name), 1);
  }
  // Read as a run reads it: its value lines up to the last one a run takes.
  // A read that fails ends the text there, as it ends the file for a run that
  // reads the file itself (a folder, for one, reads as empty).
  std::string text;
  ConditionLines lines(file.get());
  lines.record_into(&text);
  for (int value_lines = 0; value_lines < value_lines_read && lines.next_value_line();) {
    ++value_lines;
  }
  if (std::ferror(file.get())) check_interrupt();
  return text;
}

AnalysisConditions read_conditions(const std::string& condition_file_name, int32_t sample_rate,
                                   std::ostream* diagnostics) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(condition_file_name.c_str(), "r"));
  if (file == nullptr) {
    // A FIFO waits for its writer in the open, which a signal cuts short.
    check_interrupt();
    throw condition_open_error(condition_file_name);
  }
  // A read that fails is no end of the file: the values after it would be
  // missing or taken as their defaults.
  auto read_failure = [&] { return read_error(condition_file_name); };
  AnalysisConditions conditions;
  try {
    conditions = ConditionReader(file.get(), condition_file_name, sample_rate, diagnostics).read();
  } catch (const Fault&) {
    if (std::ferror(file.get()) && !interrupt_requested()) throw read_failure();
    throw;
  }
  if (std::ferror(file.get())) throw read_failure();
  return conditions;
}

namespace {

struct TextCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The text as a stream that reads it from memory.
std::unique_ptr<std::FILE, TextCloser> open_text(std::string_view text) {
  static char empty[1] = {};
  char* bytes = text.empty() ? empty : const_cast<char*>(text.data());  // read only
  std::unique_ptr<std::FILE, TextCloser> file(fmemopen(bytes, text.size(), "r"));
  if (file == nullptr) throw Fault(not_enough_data_message, 1);
  return file;
}

// The rates from 1 to INT32_MAX at which a duration gives lowest to highest
// samples. The count never falls as the rate grows, so they form one range
// (empty when first > last).
struct RateRange {
  int64_t first = 0;
  int64_t last = -1;
};

RateRange accepted_rates(double written_ms, int lowest, int highest) {
  // The smallest rate whose count reaches limit; INT32_MAX + 1 for none.
  auto first_reaching = [&](double limit) {
    int64_t low = 1;
    int64_t high = int64_t{INT32_MAX} + 1;
    while (low < high) {
      const int64_t middle = low + (high - low) / 2;
      if (sample_count_or_nan(written_ms, static_cast<int32_t>(middle)) >= limit) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return low;
  };
  return {first_reaching(lowest), first_reaching(highest + 1.0) - 1};
}

// Rates tried, one after the other, for a window written shorter than its
// frame that might still round to the frame's count.
constexpr int64_t equal_count_search_limit = int64_t{1} << 26;

}  // namespace

AnalysisConditions read_conditions_text(std::string_view text, int32_t sample_rate,
                                        std::ostream* diagnostics, const std::string& shown_name) {
  auto file = open_text(text);
  return ConditionReader(file.get(), shown_name, sample_rate, diagnostics).read();
}

void check_conditions_for_some_rate(std::string_view text, std::ostream* diagnostics,
                                    const std::string& shown_name) {
  // The frame and the window as written. A file that ends before them gives
  // the same fault at every rate, and so do refused lines before them, read
  // first.
  static_assert(frame_length_line < window_length_line);
  const ConditionLine& frame_line = condition_line(frame_length_line);
  const ConditionLine& window_line = condition_line(window_length_line);
  double frame_ms = 0.0;
  double window_ms = 0.0;
  int value_lines = 0;
  {
    auto file = open_text(text);
    ConditionLines lines(file.get());
    while (value_lines < window_length_line && lines.next_value_line()) {
      ++value_lines;
      if (value_lines == frame_length_line) frame_ms = parse_real_value(lines.line());
      if (value_lines == window_length_line) window_ms = parse_real_value(lines.line());
    }
  }
  int32_t rate = 16000;  // any rate, where the verdict does not depend on it
  if (value_lines == window_length_line) {
    const RateRange frame = accepted_rates(frame_ms, static_cast<int>(frame_line.lowest),
                                           static_cast<int>(frame_line.highest));
    const RateRange window = accepted_rates(window_ms, static_cast<int>(window_line.lowest),
                                            static_cast<int>(window_line.highest));
    if (frame.first <= frame.last) {
      // The frame is accepted from frame.first on; the window is refused there
      // unless a rate of both ranges also gives a window not shorter than
      // the frame. With a window written at least as long as the frame,
      // every such rate does; a shorter one can only round to the frame's
      // count while rate * (frame - window) / 1000 stays below 1.
      rate = static_cast<int32_t>(frame.first);
      const int64_t first = std::max(frame.first, window.first);
      const int64_t last = std::min(frame.last, window.last);
      for (int64_t r = first; r <= last; ++r) {
        const auto tried = static_cast<int32_t>(r);
        if (sample_count_or_nan(window_ms, tried) >= sample_count_or_nan(frame_ms, tried)) {
          rate = tried;
          break;
        }
        // So long a search cannot tell: the recordings' own rates will.
        if (r - first >= equal_count_search_limit) return;
        if (static_cast<double>(r) * (static_cast<double>(static_cast<float>(frame_ms)) -
                                      static_cast<double>(static_cast<float>(window_ms))) >
            2000.0) {
          break;
        }
      }
    }
  }
  // The hints of the refusal only: those of a file that is accepted come
  // with each recording's run.
  std::ostringstream hints;
  try {
    read_conditions_text(text, rate, diagnostics != nullptr ? &hints : nullptr, shown_name);
  } catch (const Fault&) {
    if (diagnostics != nullptr) *diagnostics << hints.str() << std::flush;
    throw;
  }
}

std::vector<std::string> condition_value_lines(std::string_view text) {
  auto file = open_text(text);
  ConditionLines lines(file.get());
  std::vector<std::string> values;
  while (lines.next_value_line()) {
    std::string_view line = lines.line();
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    values.emplace_back(line);
  }
  return values;
}

}  // namespace vocalyse
