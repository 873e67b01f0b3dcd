// The figure of --plot: the waveform and the pitch contour of the whole
// recording (or of --from/--to) drawn once the run has ended normally, so
// that a run that fails leaves no figure, nor half of one.
#include <ostream>

#include <cmath>

#include "analysis/spectrogram.h"
#include "base/fault.h"
#include "base/file_guard.h"
#include "display/figure.h"
#include "run/read/textgrid.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

// A contour chosen along time (the tracker's) is not joined across a step of
// more than this (a major third, more than a voice glides between two
// frames).
constexpr double tracked_max_joined_semitones = 4.0;

// Under --track, where the options leave them open: the pitch axis fitted
// to the voice and jumps of more than this many semitones not joined.
constexpr double tracked_break_semitones = 4.0;

// What the figure options add to the settings. An axis they choose
// (--plot-pitch, --plot-scale st, or --track's fitted one) keeps its labels
// apart; under --track a tick whose label is left out goes as well.
void apply_plot_options(const PlotOptions& plot, bool track, FigureSettings& figure) {
  if (plot.title) figure.title = *plot.title;
  if (plot.min_pitch_hz > 0 && plot.max_pitch_hz > 0) {
    figure.min_pitch_hz = plot.min_pitch_hz;
    figure.max_pitch_hz = plot.max_pitch_hz;
  }
  const bool fit = plot.fit_pitch || (track && plot.min_pitch_hz == 0);
  figure.fit_pitch = fit;
  figure.separate_labels = plot.min_pitch_hz > 0 || fit || plot.scale == PitchScale::semitone_labels;
  figure.labelled_ticks_only = track;
  figure.dpi = plot.dpi;
  figure.break_semitones =
      plot.break_semitones > 0 ? plot.break_semitones : track ? tracked_break_semitones : 0.0;
  figure.spectrogram = plot.spectrogram;
  figure.spectrogram_max_hz = plot.spectrogram_max_hz;
  figure.spectrogram_range_db = plot.spectrogram_range_db;
  figure.pitch_panel = plot.pitch_panel;
  figure.reference = plot.reference;
  figure.reference_hz = plot.reference_hz;
  figure.intensity = plot.intensity;
}

// The tiers of --textgrid the figure draws: those of --tier in its order, or
// every tier, read when the outputs open, like --intervals (the run's one
// reading of the file).
void read_figure_tiers(const IntervalSource& source, std::vector<FigureTier>& tiers) {
  if (source.textgrid_file.empty()) return;
  const std::shared_ptr<const TextGrid> grid = source.grid();
  for (const TextGridTier* tier : select_figure_tiers(*grid, source.textgrid_file, source.tiers)) {
    FigureTier drawn;
    drawn.name = tier->name;
    drawn.point_tier = !tier->interval_tier;
    for (const TextGridInterval& interval : tier->intervals) {
      drawn.intervals.push_back({interval.start_s, interval.end_s,
                                 is_empty_label(interval.label) ? std::string() : interval.label});
    }
    for (const TextGridPoint& point : tier->points) {
      drawn.points.push_back({point.time_s, is_empty_label(point.label) ? std::string() : point.label});
    }
    tiers.push_back(std::move(drawn));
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
    read_figure_tiers(options.intervals, tiers_);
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
    apply_plot_options(plot_, settings.rows.pitch_along_time, figure);
    // The spectrogram's axis ends at half the rate at the most.
    if (settings.sample_rate > 0) {
      figure.spectrogram_max_hz = std::min(figure.spectrogram_max_hz, settings.sample_rate / 2.0);
    }
    figure.tiers = tiers_;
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
    if (figure.spectrogram) {
      // A column of the spectrogram for every column of the figure.
      const FigureLayout& layout = builder_->layout();
      SpectrogramSettings spectrum;
      spectrum.sample_rate_hz = settings.sample_rate;
      spectrum.max_hz = figure.spectrogram_max_hz;
      spectrogram_.emplace(spectrum, layout.from_s(), layout.to_s(), layout.column_count(),
                           settings.sample_count);
    }
  }

  void write_samples(int64_t first_sample, std::span<const int16_t> samples) override {
    if (builder_) builder_->add_samples(first_sample, samples);
    if (spectrogram_) spectrogram_->add_samples(first_sample, samples);
  }

  void write_frame(const FrameResult& row) override {
    if (!builder_) return;
    builder_->add_frame(row.time_s, row.analysed, row.voiced, row.pitch_hz, row.amplitude);
  }

  void flush() override {}

  void finish() override {
    if (!builder_) return;
    if (spectrogram_) {
      spectrogram_->finish();
      builder_->set_spectrogram(spectrogram_->rows(), spectrogram_->row_hz(1),
                                spectrogram_->take_levels());
    }
    FigureRecord record = builder_->write(file_name_, format_, descriptor_);
    if (plot_.records != nullptr) plot_.records->push_back(std::move(record));
  }

 private:
  std::string file_name_;
  int descriptor_;  // the staged file's, or -1
  FigureFormat format_;
  PlotOptions plot_;
  std::ostream* diagnostics_;
  std::vector<FigureTier> tiers_;
  std::optional<FigureBuilder> builder_;
  std::optional<SpectrogramColumns> spectrogram_;
};

}  // namespace

std::unique_ptr<FrameSink> create_figure_sink(const OutputTarget& target, const RunOptions& options) {
  return std::make_unique<FigureSink>(
      target, figure_format_from_name(target.final_name).value_or(FigureFormat::png), options);
}

}  // namespace vocalyse
