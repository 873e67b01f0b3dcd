// The output of --intervals: the IntervalTable of the run, its heading
// written as the run begins and its lines when the run ends.
#include <utility>

#include "run/intervals/interval_sink.h"

#include "base/fault.h"
#include "base/output_file.h"
#include "run/intervals/interval_table.h"

namespace vocalyse {
namespace {

// Copies the selected tiers out of the grid, so that the statistics own their labels and times and
// hold no pointers into it.
std::vector<TextGridTier> chosen_tiers(const TextGrid& grid, const IntervalSource& source,
                                       std::ostream* diagnostics) {
  std::vector<TextGridTier> tiers;
  for (const TextGridTier* tier :
       select_interval_tiers(grid, source.textgrid_file, source.tiers, diagnostics)) {
    tiers.push_back(*tier);
  }
  return tiers;
}

class IntervalSink : public FrameSink {
 public:
  // The table is built in the initializer list, before the output is opened, so an exception while
  // the grid or its tiers are taken leaves this output unopened.
  IntervalSink(const OutputTarget& target, const RunOptions& options)
      : corpus_lines_(target.corpus_lines), data_file_name_(options.data_file_name), table_(options) {
    open_output(file_, target);
  }

  // The heading goes out as the run begins, so that a run that ends early
  // (a fault, a signal) leaves the table's heading, never an empty file; the
  // lines come once the run has ended.
  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override {
    // Must come before the heading: it settles option_range(), which decides whether the heading
    // has the two range columns.
    table_.begin(settings);
    file_.start();
    const std::string heading = interval_table_heading(table_.option_range().has_value());
    file_.write(heading.data(), heading.size());
    file_.flush();
  }

  void write_frame(const FrameResult& row) override { table_.write_frame(row); }
  // Nothing is pending between begin() and finish(), since the heading is already flushed and the
  // lines do not exist yet.
  void flush() override {}

  void finish() override {
    // Stores the figures of intervals still open at the recording's end; lines made before this
    // would show them without frames.
    table_.finish();
    std::string text;
    table_.append_lines(text);
    // The batch's table gets the same lines with the data file's name in front. The string belongs
    // to the caller and must outlive this call.
    if (corpus_lines_ != nullptr) table_.append_lines(*corpus_lines_, &data_file_name_);
    file_.write(text.data(), text.size());
    file_.close();
  }

 private:
  std::string* corpus_lines_;  // of the batch's table of the corpus
  std::string data_file_name_;  // its first field
  IntervalTable table_;
  OutputFile file_;
};

}  // namespace

// Each initializer uses members set before it: source_ yields the grid, and the grid, source_ and
// diagnostics_ yield the tiers. The class must therefore declare them in this order.
IntervalTable::IntervalTable(const RunOptions& options)
    : source_(options.intervals),
      diagnostics_(options.diagnostics),
      grid_(source_.grid()),
      statistics_(chosen_tiers(*grid_, source_, diagnostics_), IntervalOptions{source_.empty_labels}) {}

void IntervalTable::begin(const RunSettings& settings) {
  // The check needs the recording's duration, which a rate of 0 cannot give, so it is skipped
  // then.
  if (settings.sample_rate > 0) {
    std::vector<const TextGridTier*> tiers;
    for (const TextGridTier& tier : statistics_.tiers()) tiers.push_back(&tier);
    check_textgrid_for_recording(*grid_, tiers, source_.textgrid_file,
                                 static_cast<double>(settings.sample_count) / settings.sample_rate,
                                 source_.empty_labels, diagnostics_);
  }
  // Cleared first, so that a table begun again does not keep the range of its previous run.
  option_range_.reset();
  range_fields_.clear();
  if (!settings.pitch_range_source.empty()) {
    option_range_.emplace(settings.conditions.min_pitch, settings.conditions.max_pitch);
    // Starts with a comma because it is appended after a line's last field: a range of 75 to 500
    // gives ",75,500".
    range_fields_ = "," + std::to_string(settings.conditions.min_pitch) + "," +
                    std::to_string(settings.conditions.max_pitch);
  }
  statistics_.begin(settings);
}

void IntervalTable::append_lines(std::string& text, const std::string* file_field) const {
  statistics_.append_lines(text, file_field, range_fields_);
}

std::string interval_table_heading(bool with_range) {
  std::string heading = interval_heading;
  // The heading ends in a newline, so the columns go in one character before its end.
  if (with_range) heading.insert(heading.size() - 1, ",range_min_hz,range_max_hz");
  return heading;
}

std::string interval_corpus_heading(const RunOptions& options) {
  const PitchRangeOptions& range = options.pitch_range;
  // Decided from the options, as no run's settings are at hand here. It has to agree with the test
  // of pitch_range_source in begin(), or headings and lines would differ in their number of
  // columns.
  return "file," + interval_table_heading(range.min_hz > 0 || range.max_hz > 0 || range.automatic);
}

std::unique_ptr<FrameSink> create_interval_sink(const OutputTarget& target,
                                                const RunOptions& options) {
  // Refused before the sink is made, so no output is opened.
  if (options.intervals.textgrid_file.empty()) {
    throw Fault("** Option --intervals needs --textgrid FILE **", 1);
  }
  return std::make_unique<IntervalSink>(target, options);
}

}  // namespace vocalyse
