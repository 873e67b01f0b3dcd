// The table of --intervals kept in memory: the TextGrid of --textgrid read
// and its tiers chosen when the table is made (so that a TextGrid that is
// refused ends the run before anything of the recording is read), held to
// the recording's length when the run begins, then every frame of the run
// gathered by interval (run/intervals/interval_statistics.h). The
// --intervals output writes it to its file; a program that embeds the run
// (the Python module) reads its figures.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "run/intervals/interval_statistics.h"
#include "run/read/textgrid.h"
#include "run/frames/frame_sink.h"
#include "run/run_options.h"

namespace vocalyse {

class IntervalTable : public FrameSink {
 public:
  // Reads options.intervals.textgrid_file (IntervalSource::grid) and chooses its tiers by
  // options.intervals.tiers; hints go to options.diagnostics.
  explicit IntervalTable(const RunOptions& options);

  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override;
  void write_frame(const FrameResult& row) override { statistics_.write_frame(row); }
  void flush() override {}
  // Closes the intervals still open.
  void finish() override { statistics_.finish(); }

  const IntervalStatistics& statistics() const { return statistics_; }
  // The pitch range of the run when an option set it (the table's columns
  // range_min_hz and range_max_hz); none otherwise.
  const std::optional<std::pair<int, int>>& option_range() const { return option_range_; }
  // The lines the table writes (without the heading), each preceded by
  // file_field and a comma when given.
  void append_lines(std::string& text, const std::string* file_field = nullptr) const;

 private:
  IntervalSource source_;
  std::ostream* diagnostics_;
  std::shared_ptr<const TextGrid> grid_;
  IntervalStatistics statistics_;
  std::optional<std::pair<int, int>> option_range_;
  std::string range_fields_;  // ",min,max" when an option set the range
};

}  // namespace vocalyse
