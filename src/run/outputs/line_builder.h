// Lines of the text outputs, composed in a fixed buffer: numbers through
// std::to_chars, which ignores the locale, so the decimal point is '.'
// whatever LC_NUMERIC says. Nothing is allocated per line.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace vocalyse {

// Room for any number below, whatever its value.
constexpr size_t number_capacity = 40;
// Room for a float in fixed notation with up to 9 decimals, whatever its
// value: a sign, 39 digits, the point and the decimals.
constexpr size_t fixed_float_capacity = 50;

// Appends text to a line being composed in a buffer that the caller sizes:
// room for the line and for the '\0' kept after it.
class LineWriter {
 public:
  explicit LineWriter(char* line) : line_(line) { line_[0] = '\0'; }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void add(const char* text) {
    size_t length = std::strlen(text);
    std::memcpy(line_ + used_, text, length);
    used_ += length;
    line_[used_] = '\0';
  }
  void add(char c) {
    line_[used_++] = c;
    line_[used_] = '\0';
  }
  void add_integer(long long value) {
    add_number([&](char* first, char* last) { return std::to_chars(first, last, value); });
  }
  // As printf "%*lld" would write it: right-aligned in width places.
  void add_integer(long long value, int width) {
    char digits[number_capacity];
    std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    add_aligned(digits, written.ptr, width);
  }
  // As printf "%.*g" would write it in the C locale.
  void add_general(double value, int precision) {
    add_number([&](char* first, char* last) {
      return std::to_chars(first, last, value, std::chars_format::general, precision);
    });
  }
  // As printf "%.*f" would write it in the C locale.
  void add_fixed(double value, int decimals) {
    add_number([&](char* first, char* last) {
      return std::to_chars(first, last, value, std::chars_format::fixed, decimals);
    });
  }
  // As printf "%*.*f" would write the float in the C locale: right-aligned
  // in width places, up to 9 decimals.
  void add_fixed(float value, int decimals, int width) {
    char digits[fixed_float_capacity];
    std::to_chars_result written =
        std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                      std::chars_format::fixed, decimals);
    add_aligned(digits, written.ec == std::errc{} ? written.ptr : digits, width);
  }
  // The shortest text that reads back as exactly this double.
  void add_exact(double value) {
    add_number([&](char* first, char* last) { return std::to_chars(first, last, value); });
  }
  // Blanks up to the given length of the line.
  void pad_to(size_t length) {
    while (used_ < length) line_[used_++] = ' ';
    line_[used_] = '\0';
  }
  void clear() {
    used_ = 0;
    line_[0] = '\0';
  }
  const char* text() const { return line_; }
  size_t size() const { return used_; }

 private:
  // A number that does not fit its room (none that the run produces) is left
  // out, so that the field stays empty rather than wrong.
  template <typename Convert>
  void add_number(Convert convert) {
    std::to_chars_result written = convert(line_ + used_, line_ + used_ + number_capacity);
    if (written.ec == std::errc{}) used_ = static_cast<size_t>(written.ptr - line_);
    line_[used_] = '\0';
  }

  void add_aligned(const char* first, const char* last, int width) {
    const auto length = static_cast<size_t>(last - first);
    if (width > 0) pad_to(used_ + (length < size_t(width) ? size_t(width) - length : 0));
    std::memcpy(line_ + used_, first, length);
    used_ += length;
    line_[used_] = '\0';
  }

  char* line_;
  size_t used_ = 0;
};

// The room of a LineBuilder.
struct LineStorage {
  // Every line composed here is far shorter: a CSV row holds eight fields of
  // at most number_capacity characters, the PitchTier header about 150.
  char line[512] = {};
};

// A LineWriter with a buffer of its own.
class LineBuilder : private LineStorage, public LineWriter {
 public:
  LineBuilder() : LineWriter(LineStorage::line) {}
};

}  // namespace vocalyse
