// The result file: a header that names the files and repeats the analysis
// conditions, then one row per processed frame, CR LF line ends.
#include <string_view>
#include <utility>

#include "base/printable.h"
#include "run/conditions/condition_table.h"
#include "run/conditions/tracked_defaults.h"
#include "run/outputs/line_builder.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

// Result lines end in CR LF whatever the platform; the file is opened binary
// and the line ends are written out.
constexpr const char* line_end = "\r\n";
// A row: three integers, two floats in fixed notation, blanks and the line end.
constexpr size_t row_capacity = 3 * number_capacity + 2 * fixed_float_capacity + 16;

class ResultSink : public FrameSink {
 public:
  explicit ResultSink(const OutputTarget& target) : shown_name_(target.final_name) {
    open_output(file_, target);
  }
  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override;
  void write_frame(const FrameResult& row) override;
  size_t composed_capacity() const override { return row_capacity; }
  size_t compose(const FrameResult& row, char* text) const override;
  void write_composed(const FrameResult& row, const char* text, size_t length) override;
  void flush() override { file_.flush(); }
  void finish() override { file_.close(); }

 private:
  std::string shown_name_;  // the name the header gives the file
  OutputFile file_;
};

void ResultSink::begin(const RunSettings& settings) {
  const AnalysisConditions& conditions = settings.conditions;
  // Durations are computed back from the sample counts: exact product,
  // double quotient, rounded to single precision before printing.
  auto duration_ms = [&](int length) {
    return static_cast<float>(static_cast<double>(length * 1000) / settings.sample_rate);
  };

  file_.start();
  // A pitch chosen otherwise than by the estimator alone (tracked) is named
  // in the title; the rows keep their format, in whole Hz.
  const std::string_view origin = settings.rows.pitch_origin;
  file_.print("Vocalyse analysis result%s%.*s %s", origin.empty() ? "" : ", ",
              static_cast<int>(origin.size()), origin.data(), line_end);
  // A line end or an escape in a name would break the header's lines: the
  // names are written with '?' there.
  file_.print("%sFile: %s %s", line_end, printable(settings.data_file_name).c_str(), line_end);
  file_.print("Result File: %s %s", printable(shown_name_).c_str(), line_end);
  // A value that no condition file gave says where it came from, in
  // parentheses before the line end ("(tracked default) ").
  auto from_where = [&](int value_line) {
    const std::string_view from = settings.value_origin[value_line];
    return from.empty() ? std::string() : "(" + std::string(from) + ") ";
  };
  file_.print("Analysis condition: %s", line_end);
  file_.print("    Sample Freq = %5ld Hz %s%s", static_cast<long>(settings.sample_rate),
              from_where(0).c_str(), line_end);
  // The values of the condition lines that the header repeats, in the
  // table's order; the pitch range's origin is its own line below.
  for (const ConditionLine& line : condition_lines) {
    if (line.header_label.empty()) continue;
    const double value = condition_value(line, conditions);
    const int label_length = static_cast<int>(line.header_label.size());
    file_.print("    %.*s= ", label_length, line.header_label.data());
    if (line.kind == ValueKind::real) {
      file_.print("%*.2f", line.header_width, value);
    } else {
      file_.print("%*d", line.header_width, static_cast<int>(value));
    }
    if (line.kind == ValueKind::duration) {
      file_.print(" (%4.1f ms)", static_cast<double>(duration_ms(static_cast<int>(value))));
    } else if (!line.unit.empty()) {
      file_.print(" %.*s", static_cast<int>(line.unit.size()), line.unit.data());
    }
    const bool range_line = line.whole_field == &AnalysisConditions::min_pitch ||
                            line.whole_field == &AnalysisConditions::max_pitch;
    file_.print(" %s%s", range_line ? "" : from_where(line.value_line).c_str(), line_end);
  }
  // Only when an option set the pitch range: where it came from.
  if (!settings.pitch_range_source.empty()) {
    file_.print("    Pitch Range = %s %s", settings.pitch_range_source.c_str(), line_end);
  }
  // Only when no condition file was read: the tracked defaults' table.
  if (!settings.value_origin[9].empty()) {
    file_.print("    Conditions  = the tracked defaults, no condition file read: %s", line_end);
    for (const TrackedDefault& row : tracked_default_table()) {
      const std::string text = "      " + std::string(row.what) + ": " + std::string(row.value) + " ";
      file_.write(text.c_str());
      file_.write(line_end);
    }
  }
  file_.print("%sFrame  Ampl Pitch  C_MAX      k1", line_end);
  file_.write(line_end);
}

// As printf "%4d  %5d  %3d  %6.3f  %6.3f " would write the row in the C
// locale, and the line end.
size_t ResultSink::compose(const FrameResult& row, char* text) const {
  LineWriter line(text);
  line.add_integer(row.frame_number, 4);
  line.add("  ");
  line.add_integer(row.amplitude, 5);
  line.add("  ");
  line.add_integer(row.whole_pitch_hz(), 3);
  line.add("  ");
  line.add_fixed(row.c_max, 3, 6);
  line.add("  ");
  line.add_fixed(row.k1, 3, 6);
  line.add(" ");
  line.add(line_end);
  return line.size();
}

void ResultSink::write_composed(const FrameResult&, const char* text, size_t length) {
  file_.write(text, length);
}

void ResultSink::write_frame(const FrameResult& row) {
  char text[row_capacity];
  write_composed(row, text, compose(row, text));
}

}  // namespace

std::unique_ptr<FrameSink> create_result_sink(const OutputTarget& target, const RunOptions&) {
  // The header names the file by the name it ends up with.
  return std::make_unique<ResultSink>(target);
}

}  // namespace vocalyse
