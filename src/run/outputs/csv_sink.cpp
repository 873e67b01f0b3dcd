// The CSV table: a heading, then one line per processed frame as the rows
// come, LF line ends, '.' as the decimal point whatever the locale. Between
// two frames the file holds whole lines only.
#include <cmath>

#include "run/outputs/csv_rows.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

// Microseconds: never an exponent, and finer than half a sample at any rate
// a recording is made at.
constexpr int time_decimals = 6;
// Nine significant digits give every single-precision value back exactly.
constexpr int float_digits = 9;
// The voicing probability, in a run whose rows carry one, to four decimals.
constexpr int probability_decimals = 4;
}  // namespace

const char* csv_heading(bool voicing_probability) {
  return voicing_probability ? VOCALYSE_CSV_HEADING ",voicing_probability\n" : VOCALYSE_CSV_HEADING "\n";
}

size_t compose_csv_row(const FrameResult& row, bool voicing_probability, bool has_time_axis,
                     char* text) {
  LineWriter line(text);
  line.add_integer(row.frame_number);
  line.add(',');
  if (has_time_axis && std::isfinite(row.time_s)) line.add_fixed(row.time_s, time_decimals);
  line.add(',');
  line.add_integer(row.amplitude);
  line.add(row.analysed ? ",1," : ",0,");
  // Fields that have no value for this frame are left empty.
  if (row.analysed) line.add(row.voiced ? '1' : '0');
  line.add(',');
  if (row.analysed && row.voiced) line.add_fixed(row.pitch_hz, row.pitch_decimals);
  line.add(',');
  if (row.analysed) line.add_general(static_cast<double>(row.c_max), float_digits);
  line.add(',');
  if (row.analysed) line.add_general(static_cast<double>(row.k1), float_digits);
  if (voicing_probability) {
    line.add(',');
    if (row.analysed) line.add_fixed(row.voicing_probability, probability_decimals);
  }
  line.add('\n');
  return line.size();
}

namespace {

class CsvSink : public FrameSink {
 public:
  explicit CsvSink(const OutputTarget& target) { open_output(file_, target); }

  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override {
    has_time_axis_ = settings.sample_rate > 0;
    voicing_probability_ = settings.rows.voicing_probability;
    file_.start();
    file_.write(csv_heading(voicing_probability_));
  }

  size_t composed_capacity() const override { return csv_row_capacity; }

  size_t compose(const FrameResult& row, char* text) const override {
    return compose_csv_row(row, voicing_probability_, has_time_axis_, text);
  }

  void write_composed(const FrameResult&, const char* text, size_t length) override {
    file_.write(text, length);
  }

  void write_frame(const FrameResult& row) override {
    char text[csv_row_capacity];
    write_composed(row, text, compose(row, text));
  }

  void flush() override { file_.flush(); }
  void finish() override { file_.close(); }

 private:
  OutputFile file_;
  bool has_time_axis_ = true;
  bool voicing_probability_ = false;
};

}  // namespace

std::unique_ptr<FrameSink> create_csv_sink(const OutputTarget& target, const RunOptions&) {
  return std::make_unique<CsvSink>(target);
}

}  // namespace vocalyse
