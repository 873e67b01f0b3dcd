// The figure of --plot: the waveform and the pitch contour of the whole
// recording (or of --from/--to) drawn once the run has ended normally, so
// that a run that fails leaves no figure, nor half of one.
#include <ostream>

#include "base/fault.h"
#include "base/file_guard.h"
#include "display/figure.h"
#include "run/intervals/textgrid.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

// A contour chosen along time (the tracker's) is not joined across a step of
// more than this (a major third, more than a voice glides between two
// frames).
constexpr double tracked_max_joined_semitones = 4.0;

// What the figure options add to the settings. An axis they choose
// (--plot-pitch, --plot-scale st) keeps its labels apart.
void apply_plot_options(const PlotOptions& plot, FigureSettings& figure) {
  if (plot.title) figure.title = *plot.title;
  if (plot.min_pitch_hz > 0 && plot.max_pitch_hz > 0) {
    figure.min_pitch_hz = plot.min_pitch_hz;
    figure.max_pitch_hz = plot.max_pitch_hz;
  }
  figure.fit_pitch = plot.fit_pitch;
  figure.separate_labels = plot.min_pitch_hz > 0 || plot.fit_pitch ||
                           plot.scale == PitchScale::semitone_labels;
  figure.dpi = plot.dpi;
  figure.break_semitones = plot.break_semitones;
}

// The tier of --textgrid the figure draws: the first of --tier's (or of
// every interval tier), read when the outputs open, like --intervals (the
// run's one reading of the file).
void read_figure_tier(const IntervalSource& source, FigureSettings& figure) {
  if (source.textgrid_file.empty()) return;
  const std::shared_ptr<const TextGrid> grid = source.grid();
  const std::optional<std::string_view> name =
      source.tier ? std::optional<std::string_view>(*source.tier) : std::nullopt;
  const TextGridTier& tier = *select_interval_tiers(*grid, source.textgrid_file, name).front();
  figure.tier_name = tier.name;
  for (const TextGridInterval& interval : tier.intervals) {
    figure.intervals.push_back({interval.start_s, interval.end_s,
                                 is_empty_label(interval.label) ? std::string() : interval.label});
  }
}

class FigureSink : public FrameSink {
 public:
  FigureSink(const OutputTarget& target, FigureFormat format, const RunOptions& options)
      : file_name_(target.file_name),
        descriptor_(target.descriptor),
        format_(format),
        plot_(options.plot),
        diagnostics_(options.diagnostics) {
    read_figure_tier(options.intervals, tier_);
    // A staged file is new: nothing to refuse.
    if (target.staged()) return;
    // The figure replaces its file at the end of the run: it must not be one
    // of the run's inputs, nor a recording that happens to have its name.
    Refusal refusal = refusal_to_replace(file_name_);
    // The recording it holds is named before its role.
    if (refusal.recording != nullptr) refusal.role.clear();
    if (refusal) {
      throw open_error(file_name_,
                       "Hint: " + refusal.reason(file_name_) + ": name another figure file");
    }
  }

  void begin(const RunSettings& settings) override {
    FigureSettings figure;
    if (plot_.width > 0) figure.width = plot_.width;
    if (plot_.height > 0) figure.height = plot_.height;
    figure.scale = plot_.scale;
    if (settings.rows.pitch_along_time) figure.max_joined_semitones = tracked_max_joined_semitones;
    figure.from_s = plot_.from_s;
    figure.to_s = plot_.to_s;
    const AnalysisConditions& conditions = settings.conditions;
    figure.title = figure_title(settings.data_file_name, conditions.min_pitch,
                                conditions.max_pitch, conditions.frame_length,
                                conditions.window_length, settings.sample_rate);
    figure.min_pitch_hz = conditions.min_pitch;
    figure.max_pitch_hz = conditions.max_pitch;
    apply_plot_options(plot_, figure);
    figure.tier_name = tier_.tier_name;
    figure.intervals = tier_.intervals;
    figure.sample_rate_hz = settings.sample_rate;
    figure.sample_count = settings.sample_count;
    figure.peak_amplitude = settings.peak_amplitude;
    // Checked before the first frame, so that a figure that cannot be drawn
    // (a stretch outside the recording, a header without a rate) ends the run
    // at once instead of after the analysis.
    if (std::string problem = figure_settings_problem(figure); !problem.empty()) {
      if (diagnostics_ != nullptr) {
        *diagnostics_ << "Hint: the figure " << file_name_ << " cannot be drawn: " << problem
                      << ".\n";
      }
      throw write_error(file_name_);
    }
    builder_.emplace(figure);
  }

  void write_samples(int64_t first_sample, std::span<const int16_t> samples) override {
    if (builder_) builder_->add_samples(first_sample, samples);
  }

  void write_frame(const FrameResult& row) override {
    if (!builder_) return;
    builder_->add_frame(row.time_s, row.analysed, row.voiced, row.pitch_hz);
  }

  void flush() override {}

  void finish() override {
    if (builder_) builder_->write(file_name_, format_, descriptor_);
  }

 private:
  std::string file_name_;
  int descriptor_;  // the staged file's, or -1
  FigureFormat format_;
  PlotOptions plot_;
  std::ostream* diagnostics_;
  FigureSettings tier_;  // its tier_name and intervals
  std::optional<FigureBuilder> builder_;
};

}  // namespace

std::unique_ptr<FrameSink> create_figure_sink(const OutputTarget& target, const RunOptions& options) {
  return std::make_unique<FigureSink>(
      target, figure_format_from_name(target.final_name).value_or(FigureFormat::png), options);
}

}  // namespace vocalyse
