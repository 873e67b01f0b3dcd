// The table of --intervals: the pitch of every labelled interval of the
// TextGrid of --textgrid (run/intervals/interval_statistics.h), written whole
// when the run ends. The TextGrid is read and its tiers chosen when the run
// opens its outputs, before anything of the recording is read, so that a
// TextGrid that is refused leaves every output as it was; it is held to the
// recording's length once the recording's header is known.
#include <utility>

#include "base/fault.h"
#include "run/intervals/interval_statistics.h"
#include "run/intervals/textgrid.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

std::vector<TextGridTier> chosen_tiers(const TextGrid& grid, const IntervalSource& source) {
  std::vector<TextGridTier> tiers;
  const std::optional<std::string_view> name =
      source.tier ? std::optional<std::string_view>(*source.tier) : std::nullopt;
  for (const TextGridTier* tier : select_interval_tiers(grid, source.textgrid_file, name)) {
    tiers.push_back(*tier);
  }
  return tiers;
}

class IntervalSink : public FrameSink {
 public:
  IntervalSink(const std::string& file_name, const RunOptions& options)
      : source_(options.intervals),
        diagnostics_(options.diagnostics),
        grid_(read_textgrid(source_.textgrid_file)),
        statistics_(chosen_tiers(grid_, source_), IntervalOptions{source_.empty_labels, true}) {
    file_.open(file_name);
  }

  void begin(const RunSettings& settings) override {
    if (settings.sample_rate > 0) {
      std::vector<const TextGridTier*> tiers;
      for (const TextGridTier& tier : statistics_.tiers()) tiers.push_back(&tier);
      check_textgrid_for_recording(grid_, tiers, source_.textgrid_file,
                                   static_cast<double>(settings.sample_count) / settings.sample_rate,
                                   source_.empty_labels, diagnostics_);
    }
    if (!settings.pitch_range_source.empty()) {
      range_fields_ = "," + std::to_string(settings.conditions.min_pitch) + "," +
                      std::to_string(settings.conditions.max_pitch);
    }
    statistics_.begin(settings);
    file_.start();
  }

  void write_frame(const FrameResult& row) override { statistics_.write_frame(row); }
  void flush() override {}

  void finish() override {
    statistics_.finish();
    std::string text = interval_table_heading(!range_fields_.empty());
    statistics_.append_lines(text, nullptr, range_fields_);
    if (source_.corpus_lines != nullptr) {
      statistics_.append_lines(*source_.corpus_lines, &source_.corpus_file, range_fields_);
    }
    file_.write(text.data(), text.size());
    file_.close();
  }

 private:
  IntervalSource source_;
  std::ostream* diagnostics_;
  TextGrid grid_;
  IntervalStatistics statistics_;
  std::string range_fields_;  // ",min,max" when an option set the range
  OutputFile file_;
};

}  // namespace

std::string interval_table_heading(bool with_range) {
  std::string heading = interval_heading;
  if (with_range) heading.insert(heading.size() - 1, ",range_min_hz,range_max_hz");
  return heading;
}

std::unique_ptr<FrameSink> create_interval_sink(const OutputTarget& target,
                                                const RunOptions& options) {
  if (options.intervals.textgrid_file.empty()) {
    throw Fault("** Option --intervals needs --textgrid FILE **", 1);
  }
  return std::make_unique<IntervalSink>(target.file_name, options);
}

}  // namespace vocalyse
