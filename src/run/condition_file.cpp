#include "run/condition_file.h"

#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/fault.h"
#include "base/interrupt.h"
#include "analysis/frame_window.h"

namespace vocalyse {
namespace {

// Lines are read in pieces of at most this many characters, the line end
// kept with the piece; the rest of a longer line is read as the next line.
constexpr int line_piece = 79;
constexpr int ctrl_z = 0x1A;

// Far beyond every valid range, so that a saturated value fails its check.
constexpr int64_t integer_limit = int64_t{1} << 40;

constexpr const char* not_enough_data_message = "** Not enough data in file **";

std::string illegal_data(int value_line) {
  return "** Illegal file data #" + std::to_string(value_line) + " **";
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view value_text(std::string_view line) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return line.substr(equals + 1);
}

// The condition file as DOS text: carriage returns dropped, Ctrl-Z ends it.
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

  std::string_view line() const { return {line_, static_cast<size_t>(length_)}; }

 private:
  // One piece of at most line_piece characters; false when nothing could be
  // read or the read failed.
  bool read_piece() {
    length_ = 0;
    if (ended_) return false;
    while (length_ < line_piece) {
      int c = std::getc(file_);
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
      if (c == '\n') break;
    }
    return true;
  }

  std::FILE* file_;
  char line_[line_piece + 1] = {};
  int length_ = 0;
  bool ended_ = false;
};

// A C locale for strtod, whatever locale the process has set.
locale_t c_locale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Samples of a duration in ms already rounded to single precision: the
// nearest whole sample, halves up. Gives false when the count falls outside
// [lowest, highest] (the check is made before any conversion to an integer).
bool duration_to_samples(double written_ms, int32_t sample_rate, int lowest, int highest,
                         int16_t& samples) {
  if (!(std::fabs(written_ms) <= static_cast<double>(FLT_MAX))) return false;
  const float ms = static_cast<float>(written_ms);
  const double count =
      std::trunc(static_cast<double>(sample_rate) * static_cast<double>(ms) / 1000.0 + 0.5);
  if (!(count >= lowest && count <= highest)) return false;
  samples = static_cast<int16_t>(count);
  return true;
}

}  // namespace

int64_t parse_int_value(std::string_view line) {
  std::string_view text = value_text(line);
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (value < integer_limit) value = value * 10 + (text[i] - '0');
  }
  value = std::min(value, integer_limit);
  return negative ? -value : value;
}

double parse_real_value(std::string_view line) {
  std::string_view text = value_text(line);
  size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  size_t i = start;
  auto digits = [&] {
    size_t first = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i - first;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa_digits = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa_digits += digits();
  }
  if (mantissa_digits == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t mark = i++;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) i = mark;  // an 'e' without digits is not part of the number
  }

  // The matched text alone goes to strtod: the line holds at most a piece.
  char number[line_piece + 1];
  size_t length = std::min(i - start, sizeof number - 1);
  text.copy(number, length, start);
  number[length] = '\0';
  locale_t locale = c_locale();
  return locale != locale_t{} ? strtod_l(number, nullptr, locale) : std::strtod(number, nullptr);
}

AnalysisConditions read_conditions(std::FILE* file, int32_t sample_rate) {
  ConditionLines lines(file);
  AnalysisConditions conditions;
  auto required_line = [&] {
    if (!lines.next_value_line()) throw Fault(not_enough_data_message, 1);
    return lines.line();
  };
  auto fail = [](int value_line) { throw Fault(illegal_data(value_line), 1); };

  // Value line 1: free text.
  required_line();

  int64_t min_pitch = parse_int_value(required_line());
  if (min_pitch < 80 || min_pitch > 500) fail(2);
  conditions.min_pitch = static_cast<int16_t>(min_pitch);

  int64_t max_pitch = parse_int_value(required_line());
  if (max_pitch <= min_pitch || max_pitch < 80 || max_pitch > 500) fail(3);
  conditions.max_pitch = static_cast<int16_t>(max_pitch);

  if (!duration_to_samples(parse_real_value(required_line()), sample_rate, 10, max_frame_length,
                           conditions.frame_length)) {
    fail(4);
  }
  // The window must hold at least the newest frame.
  if (!duration_to_samples(parse_real_value(required_line()), sample_rate, 80, max_window_length,
                           conditions.window_length) ||
      conditions.window_length < conditions.frame_length) {
    fail(5);
  }

  // Optional lines: once one is missing the file has ended, and every later
  // value takes its default too.
  if (!lines.next_value_line()) return conditions;
  int64_t pixels = parse_int_value(lines.line());
  if (pixels < 1 || pixels > 10) fail(6);
  conditions.pixels_per_frame = static_cast<int16_t>(pixels);

  if (!lines.next_value_line()) return conditions;
  double threshold = parse_real_value(lines.line());
  if (!(std::fabs(threshold) <= static_cast<double>(FLT_MAX))) fail(7);
  conditions.voiced_threshold = static_cast<float>(threshold);
  if (conditions.voiced_threshold > 1.5f || conditions.voiced_threshold < 0.0f) fail(7);

  if (!lines.next_value_line()) return conditions;
  int64_t amplitude_threshold = parse_int_value(lines.line());
  if (amplitude_threshold < 0 || amplitude_threshold > INT16_MAX) fail(8);
  conditions.amplitude_threshold = static_cast<int16_t>(amplitude_threshold);

  if (!lines.next_value_line()) return conditions;
  int64_t lpc_order = parse_int_value(lines.line());
  if (lpc_order < 0 || lpc_order > 14) fail(9);
  conditions.lpc_order = static_cast<int16_t>(lpc_order);
  return conditions;
}

AnalysisConditions read_conditions(const std::string& condition_file_name, int32_t sample_rate) {
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(condition_file_name.c_str(), "r"));
  if (file == nullptr) {
    // A FIFO waits for its writer in the open, which a signal cuts short.
    check_interrupt();
    throw Fault(format_message("** Error to open configuration file:%s **", condition_file_name), 1);
  }
  // A read that fails is no end of the file: the values after it would be
  // missing or taken as their defaults.
  auto read_failure = [&] { return Fault(format_message("** Error to read %s **", condition_file_name), 1); };
  AnalysisConditions conditions;
  try {
    conditions = read_conditions(file.get(), sample_rate);
  } catch (const Fault&) {
    if (std::ferror(file.get()) && !interrupt_requested()) throw read_failure();
    throw;
  }
  if (std::ferror(file.get())) throw read_failure();
  return conditions;
}

}  // namespace vocalyse
