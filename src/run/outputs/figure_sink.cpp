// The figure of --plot: the waveform and the pitch contour of the whole
// recording (or of --from/--to) drawn once the run has ended normally, so
// that a run that fails leaves no figure, nor half of one.
#include <ostream>

#include "base/fault.h"
#include "base/file_guard.h"
#include "display/figure.h"
#include "run/outputs/outputs.h"

namespace vocalyse {
namespace {

// The tracked contour is not joined across a step of more than this (a
// major third, more than a voice glides between two frames).
constexpr double tracked_max_joined_semitones = 4.0;

class FigureSink : public FrameSink {
 public:
  FigureSink(const std::string& file_name, FigureFormat format, const RunOptions& options)
      : file_name_(file_name),
        format_(format),
        plot_(options.plot),
        diagnostics_(options.diagnostics) {
    // The figure replaces its file at the end of the run: it must not be one
    // of the run's inputs, nor a recording that happens to have its name.
    Refusal refusal = refusal_to_replace(file_name);
    // The recording it holds is named before its role.
    if (refusal.recording != nullptr) refusal.role.clear();
    if (refusal) {
      throw open_error(file_name,
                       "Hint: " + refusal.reason(file_name) + ": name another figure file");
    }
  }

  void begin(const RunSettings& settings) override {
    FigureSettings figure;
    if (plot_.width > 0) figure.width = plot_.width;
    if (plot_.height > 0) figure.height = plot_.height;
    figure.scale = plot_.scale;
    if (settings.track) figure.max_joined_semitones = tracked_max_joined_semitones;
    figure.from_s = plot_.from_s;
    figure.to_s = plot_.to_s;
    const AnalysisConditions& conditions = settings.conditions;
    figure.title = figure_title(settings.data_file_name, conditions.min_pitch,
                                conditions.max_pitch, conditions.frame_length,
                                conditions.window_length, settings.sample_rate);
    figure.min_pitch_hz = conditions.min_pitch;
    figure.max_pitch_hz = conditions.max_pitch;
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
    builder_->add_frame(row.time_s, row.analysed, row.voiced,
                        row.tracked ? row.pitch_hz : static_cast<double>(row.pitch));
  }

  void flush() override {}

  void finish() override {
    if (builder_) builder_->write(file_name_, format_);
  }

 private:
  std::string file_name_;
  FigureFormat format_;
  PlotOptions plot_;
  std::ostream* diagnostics_;
  std::optional<FigureBuilder> builder_;
};

}  // namespace

std::unique_ptr<FrameSink> create_figure_sink(const OutputTarget& target, const RunOptions& options) {
  return std::make_unique<FigureSink>(
      target.file_name, figure_format_from_name(target.final_name).value_or(FigureFormat::png), options);
}

}  // namespace vocalyse
