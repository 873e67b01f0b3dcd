// The CSV table and the Praat PitchTier.
//
// Numbers are formatted with std::to_chars, which ignores the locale, so the
// decimal point is '.' whatever LC_NUMERIC says. Lines end in LF. Both files
// are written as the rows come; between two frames they hold whole lines only,
// so the flush on the way out of a failed run leaves a readable file.
#include "run/exports.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/fault.h"
#include "run/result_writer.h"

namespace vocalyse {
namespace {

// Room for any number below, whatever its value.
constexpr size_t number_capacity = 40;

// Appends text to a line being composed; the caller sizes the line.
class LineBuilder {
 public:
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

  // Every line composed here is far shorter: a CSV row holds eight fields of
  // at most number_capacity characters, the PitchTier header about 150.
  char line_[512] = {};
  size_t used_ = 0;
};

// ---------------------------------------------------------------------------
// CSV: frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1

constexpr const char* csv_heading = "frame,time_s,amplitude,analysed,voiced,pitch_hz,c_max,k1\n";
// Microseconds: never an exponent, and finer than half a sample at any rate
// a recording is made at.
constexpr int time_decimals = 6;
// Nine significant digits give every single-precision value back exactly.
constexpr int float_digits = 9;

class CsvSink : public FrameSink {
 public:
  explicit CsvSink(const std::string& file_name) { file_.create(file_name); }

  void begin(const WavInfo& wav, const AnalysisConditions&) override {
    has_time_axis_ = wav.sample_rate > 0;
    file_.write(csv_heading);
  }

  void write_frame(const FrameResult& row) override {
    line_.clear();
    line_.add_integer(row.frame_number);
    line_.add(',');
    if (has_time_axis_ && std::isfinite(row.time_s)) line_.add_fixed(row.time_s, time_decimals);
    line_.add(',');
    line_.add_integer(row.amplitude);
    line_.add(row.analysed ? ",1," : ",0,");
    // Fields that have no value for this frame are left empty.
    if (row.analysed) line_.add(row.voiced ? '1' : '0');
    line_.add(',');
    if (row.analysed && row.voiced) line_.add_integer(row.pitch);
    line_.add(',');
    if (row.analysed) line_.add_general(static_cast<double>(row.c_max), float_digits);
    line_.add(',');
    if (row.analysed) line_.add_general(static_cast<double>(row.k1), float_digits);
    line_.add('\n');
    file_.write(line_.text());
  }

  void flush() override { file_.flush(); }
  void finish() override { file_.close(); }

 private:
  OutputFile file_;
  LineBuilder line_;
  bool has_time_axis_ = true;
};

// ---------------------------------------------------------------------------
// PitchTier, Praat's long text format:
//
//   File type = "ooTextFile"
//   Object class = "PitchTier"
//
//   xmin = 0
//   xmax = 2.5
//   points: size = 2
//   points [1]:
//       number = 0.015011337868480726
//       value = 200
//   ...
//
// The header's xmin, xmax and point count are known only once the points are
// written, so they stand in fields of fixed width, padded with blanks (Praat
// reads a number up to the next blank), and the header is written again at
// every flush, after the points before it are on disk: the count never names
// more points than the file holds. Nothing is kept per point.

constexpr size_t header_field_width = 26;  // a double's exact text is at most 24

class PitchTierSink : public FrameSink {
 public:
  explicit PitchTierSink(const std::string& file_name) : name_(file_name) {
    file_.create(file_name);
  }

  void begin(const WavInfo& wav, const AnalysisConditions&) override {
    // Without a positive rate there is no time axis: the tier stays empty.
    has_time_axis_ = wav.sample_rate > 0;
    if (has_time_axis_) xmax_ = static_cast<double>(wav.sample_count) / wav.sample_rate;
    if (!(xmax_ > 0.0)) xmax_ = 0.0;
    compose_header();
    header_length_ = header_.size();
    file_.write(header_.text(), header_.size());
    begun_ = true;
  }

  void write_frame(const FrameResult& row) override {
    if (!has_time_axis_ || !row.analysed || !row.voiced || !std::isfinite(row.time_s)) return;
    // Praat needs the points in increasing time.
    if (point_count_ > 0 && !(row.time_s > last_time_)) return;
    if (point_count_ == 0) first_time_ = row.time_s;
    last_time_ = row.time_s;
    ++point_count_;
    point_.clear();
    point_.add("points [");
    point_.add_integer(point_count_);
    point_.add("]:\n    number = ");
    point_.add_exact(row.time_s);
    point_.add(" \n    value = ");
    point_.add_integer(row.pitch);
    point_.add(" \n");
    file_.write(point_.text(), point_.size());
    header_stale_ = true;
  }

  void flush() override {
    file_.flush();
    update_header();
  }

  void finish() override {
    flush();
    file_.close();
  }

 private:
  // The domain covers the recording and every point: the frames after the
  // last sample, padded with zeros, may lie beyond the recording's end.
  void compose_header() {
    double xmin = 0.0;
    double xmax = xmax_;
    if (point_count_ > 0) {
      if (first_time_ < xmin) xmin = first_time_;
      if (last_time_ > xmax) xmax = last_time_;
    }
    header_.clear();
    header_.add("File type = \"ooTextFile\"\nObject class = \"PitchTier\"\n\nxmin = ");
    add_field_exact(xmin);
    header_.add("\nxmax = ");
    add_field_exact(xmax);
    header_.add("\npoints: size = ");
    size_t start = header_.size();
    header_.add_integer(point_count_);
    header_.pad_to(start + header_field_width);
    header_.add('\n');
  }

  void add_field_exact(double value) {
    size_t start = header_.size();
    header_.add_exact(value);
    header_.pad_to(start + header_field_width);
  }

  // The points before it are flushed first, so that the header never counts
  // a point that is not yet in the file.
  void update_header() {
    if (!begun_ || !header_stale_) return;
    compose_header();
    // The fields are wider than any value, so the header keeps its length.
    if (header_.size() != header_length_) {
      throw Fault(format_message("** Error to write %s **", name_), 1);
    }
    file_.rewrite_start(header_.text(), header_.size());
    file_.flush();
    header_stale_ = false;
  }

  OutputFile file_;
  std::string name_;
  LineBuilder header_;
  LineBuilder point_;
  size_t header_length_ = 0;
  double xmax_ = 0.0;
  double first_time_ = 0.0;
  double last_time_ = 0.0;
  long long point_count_ = 0;
  bool has_time_axis_ = true;
  bool begun_ = false;
  bool header_stale_ = false;
};

}  // namespace

std::unique_ptr<FrameSink> create_csv_sink(const std::string& file_name) {
  return std::make_unique<CsvSink>(file_name);
}

std::unique_ptr<FrameSink> create_pitchtier_sink(const std::string& file_name) {
  return std::make_unique<PitchTierSink>(file_name);
}

}  // namespace vocalyse
