// The Praat PitchTier of the voiced frames.
#include <cmath>

#include "base/fault.h"
#include "run/outputs/line_builder.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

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
// A point's time and value: two numbers, the text between them and the line end.
constexpr size_t point_capacity = 2 * number_capacity + 32;

class PitchTierSink : public FrameSink {
 public:
  explicit PitchTierSink(const OutputTarget& target) : name_(target.file_name) {
    // The header is rewritten at every flush: the file must take writes at
    // its start again. A FIFO is refused before it is opened, which would
    // wait for its reader; a staged file is a new regular file.
    if (!target.staged() && names_a_pipe(name_)) refuse();
    open_output(file_, target);
    if (!file_.can_rewrite_start()) refuse();
  }

  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override {
    // Without a positive rate there is no time axis: the tier stays empty.
    has_time_axis_ = settings.sample_rate > 0;
    sample_rate_ = settings.sample_rate;
    if (has_time_axis_) {
      xmax_ = static_cast<double>(settings.sample_count) / settings.sample_rate;
    }
    if (!(xmax_ > 0.0)) xmax_ = 0.0;
    compose_header();
    header_length_ = header_.size();
    file_.start();
    file_.write(header_.text(), header_.size());
    begun_ = true;
  }

  // A point's time and value, composed ahead; its number is given when the
  // point is written.
  size_t composed_capacity() const override { return point_capacity; }

  size_t compose(const FrameResult& row, char* text) const override {
    LineWriter point(text);
    if (!has_time_axis_ || !row.analysed || !row.voiced || !std::isfinite(row.time_s)) return 0;
    point.add_exact(row.time_s);
    point.add(" \n    value = ");
    point.add_fixed(row.pitch_hz, row.pitch_decimals);  // as the CSV gives it
    point.add(" \n");
    return point.size();
  }

  void write_composed(const FrameResult& row, const char* text, size_t length) override {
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
    file_.write(point_.text(), point_.size());
    file_.write(text, length);
    header_stale_ = true;
  }

  void write_frame(const FrameResult& row) override {
    char text[point_capacity];
    write_composed(row, text, compose(row, text));
  }

  // The header may claim more samples than the file holds (a WAV streamed
  // with a size of 0xFFFFFFFF) or fewer (a chunk after the data, read as
  // samples): once the reads are over, the domain is what was read.
  void recording_read(int64_t samples) override {
    if (!has_time_axis_ || samples < 0) return;
    xmax_ = static_cast<double>(samples) / sample_rate_;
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
  [[noreturn]] void refuse() const {
    throw open_error(name_,
                     "Hint: " + name_ + " is a pipe or a terminal, but a PitchTier's header is " +
                         "rewritten as its points come: name a regular file");
  }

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
      throw write_error(name_);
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
  int32_t sample_rate_ = 0;
  double first_time_ = 0.0;
  double last_time_ = 0.0;
  long long point_count_ = 0;
  bool has_time_axis_ = true;
  bool begun_ = false;
  bool header_stale_ = false;
};

}  // namespace

std::unique_ptr<FrameSink> create_pitchtier_sink(const OutputTarget& target, const RunOptions&) {
  return std::make_unique<PitchTierSink>(target);
}

}  // namespace vocalyse
