/*
 * Splits a condition line into its number and the text around it, and turns the result into hint
 * wording for the user. The two scanners share split_value. Their ValueText holds views into the
 * line passed in, so that line must outlive the result. The wording functions scan the line again
 * instead of taking a stored result, and the duration texts rest on duration_sample_count, so the
 * bounds they suggest are counted by the same rounding. Nothing is kept between calls, and apart
 * from the voiced threshold hint, which writes to a stream, the functions here only return values.
 */
#include "run/conditions/condition_hints.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "analysis/pitch_estimator.h"
#include "base/printable.h"

namespace vocalyse {
namespace {

// The rate at which the analysis is most accurate, and which --rate names.
constexpr int32_t suggested_rate = 16000;

// Spelled out instead of calling isspace, so the result depends on no locale and a negative char
// is harmless.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes off one '\n' only. A '\r' before it stays in the text and counts as a blank.
std::string_view without_line_end(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// The text after the first '=' and the position of its first non-blank.
ValueText split_value(std::string_view line, size_t& start) {
  ValueText value;
  start = 0;
  const size_t equals = line.find('=');
  // Without '=' all views stay empty and start stays 0, so the scanners test has_equals before
  // they use either.
  if (equals == std::string_view::npos) return value;
  value.has_equals = true;
  // Only the first '=' splits the line: "a = b = 5" leaves " b = 5", which holds no number. From
  // here on, start is an index into value.value, not into line.
  value.value = without_line_end(line.substr(equals + 1));
  while (start < value.value.size() && is_blank(value.value[start])) ++start;
  // A provisional rest from the first non-blank. It stands when the scanner finds no number,
  // otherwise the scanner replaces it.
  value.rest = value.value.substr(start);
  return value;
}

// Returns the index of the first non-digit from i on, or i itself when there is no digit or i is
// at the end, so a difference of two indexes is a digit count.
size_t skip_digits(std::string_view text, size_t i) {
  while (i < text.size() && is_digit(text[i])) ++i;
  return i;
}

std::string samples_text(double count) {
  char text[48];
  std::snprintf(text, sizeof text, std::fabs(count) < 1e15 ? "%.0f" : "%.3g", count);
  return std::string(text) + (count == 1.0 ? " sample" : " samples");
}

// A number of milliseconds with at most `decimals` decimals, no trailing zeros.
std::string format_ms(double ms, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, ms);
  std::string shown = text;
  // Zeros go only when there is a point, or "30" would become "3". "27.50" gives "27.5" and "30.0"
  // gives "30".
  if (shown.find('.') != std::string::npos) {
    while (shown.back() == '0') shown.pop_back();
    if (shown.back() == '.') shown.pop_back();
  }
  return shown;
}

// The duration of a sample bound in milliseconds as a value that can be
// written as it is: with the fewest decimals (from one) that give a value the
// reader counts inside [lowest, highest], the one nearest the bound's edge
// (the reader rounds to whole samples, so 1.2 ms is 10 samples at 8000 Hz).
std::string bound_ms(int samples, int32_t sample_rate, bool upper, int lowest, int highest) {
  // The rate must be positive here; duration_range_text returns before calling this for any other.
  const double exact = samples * 1000.0 / sample_rate;
  auto inside = [&](double ms) {
    std::optional<double> count = duration_sample_count(ms, sample_rate);
    return count && *count >= lowest && *count <= highest;
  };
  for (int decimals = 1; decimals <= 6; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    // Starts on the inner side of the edge, then steps outward while the value still counts
    // inside. For a lower bound of 10 samples at 8000 Hz the edge is 1.25 ms: it starts at 1.3,
    // 1.2 still counts as 10 samples, 1.1 counts as 9, so the result is 1.2.
    double steps = upper ? std::floor(exact * scale) : std::ceil(exact * scale);
    // When the range is narrower than one step, the rounded start can miss it, and one more
    // decimal is tried.
    if (!inside(steps / scale)) continue;
    const double outward = upper ? 1.0 : -1.0;
    while (inside((steps + outward) / scale)) steps += outward;
    return format_ms(steps / scale, decimals);
  }
  // Reached when no value with up to six decimals counts inside, for instance in an empty range.
  // The edge is then shown without that check.
  char text[40];
  std::snprintf(text, sizeof text, "%.6g", exact);
  return text;
}

std::string quoted_line(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (c == '\t') c = ' ';
  }
  return "\"" + printable(shown) + "\"";
}

// Skips blanks, then collects letters in lower case up to the first other character, so " Sec."
// gives "sec". Both UTF-8 spellings of the micro sign become 'u', which lets one comparison with
// "us" cover them.
std::string lower_word_after(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  std::string word;
  while (i < text.size()) {
    const char c = text[i];
    if (is_letter(c)) {
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
    } else if (text.substr(i, 2) == "\xC2\xB5" || text.substr(i, 2) == "\xCE\xBC") {
      word += 'u';  // the micro sign, or the Greek small mu
      i += 2;
    } else {
      break;
    }
  }
  return word;
}

}  // namespace

// "= +12.5 ms" gives the number "+12" and the rest ".5 ms". A sign without digits is no number and
// remains at the start of rest.
ValueText scan_whole_value(std::string_view line) {
  size_t start = 0;
  ValueText value = split_value(line, start);
  if (!value.has_equals) return value;
  const std::string_view text = value.value;
  size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digits_start = i;
  i = skip_digits(text, i);
  if (i == digits_start) return value;  // no digits: nothing is read
  value.number = text.substr(start, i - start);
  value.rest = text.substr(i);
  return value;
}

ValueText scan_real_value(std::string_view line) {
  size_t start = 0;
  ValueText value = split_value(line, start);
  if (!value.has_equals) return value;
  const std::string_view text = value.value;
  size_t i = start;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Digits on both sides of the point are counted together, so "5." and ".5" are numbers but a
  // lone "." is not.
  size_t mantissa_digits = skip_digits(text, i) - i;
  i += mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction = skip_digits(text, i + 1) - (i + 1);
    mantissa_digits += fraction;
    i += 1 + fraction;
  }
  if (mantissa_digits == 0) return value;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The exponent is tried with a second index, so in "5e+x" the number stays "5" and the rest is
    // "e+x".
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t end = skip_digits(text, j);
    if (end > j) i = end;  // an 'e' without digits is not part of the number
  }
  value.number = text.substr(start, i - start);
  value.rest = text.substr(i);
  return value;
}

std::optional<double> duration_sample_count(double written_ms, int32_t sample_rate) {
  // Written as a negated comparison so that NaN is refused along with infinity. It must precede
  // the cast, which is undefined for a double beyond float's range.
  if (!(std::fabs(written_ms) <= static_cast<double>(FLT_MAX))) return std::nullopt;
  const float ms = static_cast<float>(written_ms);
  // Adding 0.5 before cutting rounds halves up: 1.25 ms at 10000 Hz is 12.5 samples and counts as
  // 13. The result stays a double because a huge duration would overflow an integer.
  return std::trunc(static_cast<double>(sample_rate) * static_cast<double>(ms) / 1000.0 + 0.5);
}

// Numbers outside the table are caught here, since condition_line indexes without a check.
std::string_view value_name(int value_line) {
  const bool in_table = value_line >= 1 && value_line <= static_cast<int>(std::size(condition_lines));
  return in_table ? condition_line(value_line).name : "value";
}

std::string line_hint_start(const std::string& file_name, const ReadLine& line) {
  std::string where = " line " + std::to_string(line.file_line);
  if (line.first_column > 1) {
    // The reader takes a piece of a line at a time: the rest of a long line
    // is a line of its own, and every value after it comes one line late.
    where += " from character " + std::to_string(line.first_column) + " on (lines are read " +
             std::to_string(condition_line_piece) + " characters at a time: the rest of line " +
             std::to_string(line.file_line) +
             " was read as the next line, and each line after it one value line later)";
  }
  return "Hint: " + printable(file_name) + where + ", value line " +
         std::to_string(line.value_line) + " (" + std::string(value_name(line.value_line)) +
         "): " + quoted_line(line.text);
}

// The unit is appended directly, so it must bring its own leading blank, as in " ms".
std::string reading_text(const ReadLine& line, ValueKind kind, int64_t whole_value,
                         const char* unit) {
  const ValueText value =
      kind == ValueKind::whole ? scan_whole_value(line.text) : scan_real_value(line.text);
  const std::string zero = std::string("reads as 0") + unit;
  bool blank = true;
  for (char c : line.text) blank = blank && is_blank(c);
  // Tested before the '=', because an empty line has none either and would get the less helpful
  // text.
  if (blank) return "is empty and " + zero;
  if (!value.has_equals) return "has no '=' and " + zero;
  if (value.number.empty()) {
    return (value.rest.empty() ? "has nothing after its '=' and " : "holds no number and ") + zero;
  }
  std::string shown(value.number);
  // A whole value is shown as converted, so "+007" appears as 7. At the limit the value is
  // saturated and no longer what was written, so the characters of the line are shown instead.
  if (kind == ValueKind::whole && whole_value > -whole_value_limit &&
      whole_value < whole_value_limit) {
    shown = std::to_string(whole_value);
  }
  return "reads as " + shown + unit;
}

// The first matching case wins. A line without a number gets no note, as reading_text already says
// that nothing was read.
std::optional<std::string> trailing_note(std::string_view text, ValueKind kind) {
  const ValueText value =
      kind == ValueKind::whole ? scan_whole_value(text) : scan_real_value(text);
  if (!value.has_equals || value.number.empty()) return std::nullopt;
  const std::string_view rest = value.rest;
  const std::string_view number = value.number;
  // Gives '\0' past the end, so the lookahead tests below need no bounds checks.
  auto at = [&](size_t i) { return i < rest.size() ? rest[i] : '\0'; };

  // "0,8": the comma ends the number.
  if (at(0) == ',' && is_digit(at(1))) {
    if (kind == ValueKind::whole) {
      return std::string("the number ends at the ',' (write whole numbers without a separator)");
    }
    // Only a number without point or exponent can be mended by swapping the comma: "0,8" yields
    // "write 0.8", while "1.5,3" just reports where the number ended.
    if (number.find_first_of(".eE") == std::string_view::npos) {
      const std::string_view fraction = rest.substr(1, skip_digits(rest, 1) - 1);
      return "the number ends at the ',' (the decimal point is '.': write " + std::string(number) +
             "." + std::string(fraction) + ")";
    }
    return std::string("the number ends at the ','");
  }
  if (kind == ValueKind::whole) {
    if (at(0) == '.' && is_digit(at(1))) {
      const std::string_view fraction = rest.substr(1, skip_digits(rest, 1) - 1);
      // A fraction of zeros changes nothing, so "120.0" gets no note and "120.5" does.
      if (fraction.find_first_not_of('0') != std::string_view::npos) {
        return std::string("the fraction is not read (this value is a whole number)");
      }
    }
    if ((at(0) == 'e' || at(0) == 'E') &&
        (is_digit(at(1)) || ((at(1) == '+' || at(1) == '-') && is_digit(at(2))))) {
      return std::string("the exponent is not read (this value is a whole number)");
    }
  }
  // "0x10": hexadecimal is not read.
  const std::string_view digits = number.substr(number[0] == '+' || number[0] == '-' ? 1 : 0);
  // The scanners stop at the 'x', so "0x10" arrives as the number "0" with the rest "x10".
  if (digits == "0" && (at(0) == 'x' || at(0) == 'X') && is_hex_digit(at(1))) {
    return std::string("hexadecimal numbers are not read");
  }
  if (kind == ValueKind::duration) {
    // The whole word is compared, so "ms" and other remarks pass without a note although they may
    // begin like a listed unit.
    const std::string word = lower_word_after(rest);
    if (word == "s" || word == "sec" || word == "secs" || word == "second" || word == "seconds") {
      return std::string("durations are in milliseconds, not seconds");
    }
    if (word == "sample" || word == "samples" || word == "smp" || word == "samp") {
      return std::string("durations are in milliseconds, not samples");
    }
    if (word == "us" || word == "usec") {
      return std::string("durations are in milliseconds, not microseconds");
    }
  }
  return std::nullopt;
}

// Each result continues a sentence the caller has begun, hence the leading punctuation. It is
// empty when the duration breaks no bound.
std::string duration_range_text(double written_ms, int32_t sample_rate, int lowest, int highest,
                                int shortest) {
  const std::string rate = std::to_string(sample_rate) + " Hz";
  if (sample_rate <= 0) {
    return "; the recording's header gives the sample rate " + rate +
           ", at which no duration has samples";
  }
  std::optional<double> count = duration_sample_count(written_ms, sample_rate);
  if (!count || !std::isfinite(*count)) {
    return ", beyond every length; at most " + std::to_string(highest) + " samples (" +
           bound_ms(highest, sample_rate, true, lowest, highest) + " ms) at " + rate;
  }
  std::string text = " = " + samples_text(*count) + " at " + rate + "; ";
  if (*count < lowest) {
    return text + "at least " + std::to_string(lowest) + " samples (" +
           bound_ms(lowest, sample_rate, false, lowest, highest) + " ms)";
  }
  if (*count > highest) {
    text += "at most " + std::to_string(highest) + " samples (" +
            bound_ms(highest, sample_rate, true, lowest, highest) + " ms)";
    std::optional<double> at_suggested = duration_sample_count(written_ms, suggested_rate);
    // Resampling is offered only when it helps: 30 ms is 1440 samples at 48000 Hz but 480 at 16000
    // Hz. At or below the suggested rate the count could not shrink.
    if (sample_rate > suggested_rate && at_suggested && *at_suggested >= lowest &&
        *at_suggested <= highest) {
      text += "; at 16000 Hz it is " + samples_text(*at_suggested) +
              ": --rate 16000 resamples the recording, and the method is most accurate "
              "at 16 kHz";
    }
    return text;
  }
  // Here shortest replaces lowest as the lower end for bound_ms, so the suggested duration is not
  // itself shorter than the frame.
  if (*count < shortest) {
    return text + "not shorter than the frame, " + std::to_string(shortest) + " samples (" +
           bound_ms(shortest, sample_rate, false, shortest, highest) + " ms)";
  }
  return {};
}

std::string shifted_values_text(const std::vector<ReadLine>& lines) {
  if (lines.size() < 2) return {};
  const ValueText first = scan_real_value(lines[0].text);
  if (!first.has_equals || first.number.empty()) return {};
  std::string text = "Value line 1 is free text and is not read, but here it is " +
                     quoted_line(lines[0].text) +
                     ": if the file lacks its first line, every value is read one line early:";
  for (size_t i = 1; i < lines.size(); ++i) {
    text += i == 1 ? " the " : ", the ";
    text += value_name(lines[i].value_line);
    text += " from " + quoted_line(lines[i].text);
  }
  return text;
}

std::string split_line_text(const std::vector<ReadLine>& lines) {
  // The last entry must be the failing line. If it is itself the rest of a long line,
  // line_hint_start already explains that.
  if (lines.empty() || lines.back().first_column > 1) return {};
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const ReadLine& rest = lines[i];
    if (rest.first_column <= 1) continue;
    // Only the first such rest is reported, as it is where the shift begins.
    return "Line " + std::to_string(rest.file_line) + " of the file is longer than " +
           std::to_string(condition_line_piece) + " characters (a comment line too): its rest from character " +
           std::to_string(rest.first_column) + " on, " + quoted_line(rest.text) + ", was read as value line " +
           std::to_string(rest.value_line) + " (" + std::string(value_name(rest.value_line)) +
           "), and each line after it one value line later; break the long line, or start its "
           "rest with / too";
  }
  return {};
}

void hint_unused_voiced_threshold(const std::string& file_name, float voiced_threshold,
                                  bool use_voiced_threshold, std::ostream* diagnostics) {
  // Compared in single precision: 0.8 rounded to float differs from 0.8 as a double, so a file
  // giving exactly the limit could otherwise draw the hint.
  if (diagnostics == nullptr || use_voiced_threshold ||
      voiced_threshold == static_cast<float>(voicing_limit)) {
    return;
  }
  char value[32];
  std::snprintf(value, sizeof value, "%g", static_cast<double>(voiced_threshold));
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", voicing_limit);
  *diagnostics << "Hint: " << printable(file_name) << " gives Voiced Thres " << value
               << ", but the voicing decision compares with " << limit
               << " unless --use-voiced-threshold is given\n"
               << std::flush;
}

}  // namespace vocalyse
