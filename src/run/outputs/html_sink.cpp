// The page of --html: one self-contained HTML file that opens offline in a
// browser, with the recording's waveform, pitch contour, intensity, the
// TextGrid's tiers and its sound, to look, listen and correct.
//
// The page is written as the run goes, into a temporary file beside its
// target (base/whole_file.h) that takes its place when the run ends
// normally: the style sheet and the recording's facts first, then the CSV
// table of the frames, row by row as they come (the very rows of --csv),
// and at the end the waveform's peaks, the tiers, the spectrogram's levels
// (page_spectrogram.h, base64), the sound (Ogg Opus, base64) and the page's
// script. A run that fails leaves no page, nor half
// of one. Memory is the waveform's peaks (at most peak_points values) and a
// few blocks, whatever the recording's length.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/fault.h"
#include "base/file_guard.h"
#include "base/whole_file.h"
#include "display/figure.h"
#include "display/raster_screen.h"
#include "run/read/textgrid.h"
#include "run/outputs/csv_rows.h"
#include "run/outputs/outputs.h"
#include "run/outputs/page_assets.h"
#include "run/outputs/page_audio.h"
#include "run/outputs/page_spectrogram.h"
#include "run/outputs/page_text.h"

namespace vocalyse {
namespace {

// The waveform's resolution: a point per 5 ms, at most 2^18 points (an hour
// has a point per 14 ms), each the largest magnitude of its samples.
constexpr double peak_seconds = 0.005;
constexpr size_t peak_points = size_t{1} << 18;
// The first view: the whole recording up to this length, else its start.
constexpr double whole_view_s = 20.0;
constexpr double first_view_s = 10.0;

class HtmlSink : public FrameSink {
 public:
  HtmlSink(const OutputTarget& target, const RunOptions& options)
      : file_name_(target.file_name), descriptor_(target.descriptor) {
    tiers_ = page_tiers(options.intervals);
    if (target.staged()) return;
    // The page replaces its file at the end of the run: it must not be one
    // of the run's inputs, nor a recording that happens to have its name.
    Refusal refusal = refusal_to_replace(file_name_);
    if (refusal.recording != nullptr) refusal.role.clear();
    if (refusal) {
      throw open_error(file_name_, "Hint: " + refusal.reason(file_name_) + ": name another page");
    }
  }

  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override {
    tracked_ = settings.rows.voicing_probability;
    has_time_axis_ = settings.sample_rate > 0;
    const int32_t rate = std::max(settings.sample_rate, 1);
    const double duration_s = static_cast<double>(settings.sample_count) / rate;
    samples_per_peak_ = std::max<int64_t>(
        {1, static_cast<int64_t>(std::lround(peak_seconds * rate)),
         (int64_t{settings.sample_count} + static_cast<int64_t>(peak_points) - 1) /
             static_cast<int64_t>(peak_points)});
    peaks_.assign(static_cast<size_t>((int64_t{settings.sample_count} + samples_per_peak_ - 1) /
                                      samples_per_peak_),
                  0.0f);
    audio_.emplace(rate, file_name_, settings.data_file_name);
    if (settings.sample_rate > 0 && settings.sample_count > 0) {
      spectrogram_.emplace(settings.sample_rate, settings.sample_count, file_name_, settings.data_file_name);
    }
    open_page();

    const AnalysisConditions& c = settings.conditions;
    const std::string stem = page_stem(settings.data_file_name);
    PageText& out = *text_;
    out.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>");
    out.write_html_text(stem + " · Vocalyse");
    out.write("</title>\n<style>\n");
    out.write(page_style());
    out.write("\n</style>\n</head>\n<body>\n<div id=\"app\"></div>\n");
    out.write("<script type=\"application/json\" id=\"vocalyse-meta\">{");
    out.write_json_field("title", figure_title(settings.data_file_name, c.min_pitch, c.max_pitch,
                                               c.frame_length, c.window_length, settings.sample_rate));
    out.write(",");
    out.write_json_field("stem", stem);
    out.write_format(",\"sample_rate_hz\":%d,\"duration_s\":%.17g,\"frame_ms\":%.17g,\"window_ms\":%.17g",
                     settings.sample_rate, duration_s, 1000.0 * c.frame_length / rate,
                     1000.0 * c.window_length / rate);
    out.write_format(",\"min_pitch_hz\":%d,\"max_pitch_hz\":%d,\"plot_min_pitch_hz\":%d,"
                     "\"plot_max_pitch_hz\":%d,\"min_pitch_served_hz\":20,\"max_pitch_served_hz\":%d",
                     c.min_pitch, c.max_pitch, c.min_pitch, c.max_pitch, rate / 4);
    out.write_format(",\"tracked\":%s,\"screen_s\":%.17g}</script>\n", tracked_ ? "true" : "false",
                     duration_s <= whole_view_s ? duration_s : first_view_s);
    out.write("<script type=\"text/csv\" id=\"vocalyse-frames\">\n");
    out.write(csv_heading(tracked_));
  }

  void write_samples(int64_t first_sample, std::span<const int16_t> samples) override {
    if (!text_) return;
    // A frame after the recording's end holds zeros: neither drawn nor heard.
    const int64_t end = static_cast<int64_t>(peaks_.size()) * samples_per_peak_;
    for (size_t i = 0; i < samples.size(); ++i) {
      const int64_t at = first_sample + static_cast<int64_t>(i);
      if (at < next_sample_ || at >= end) continue;
      float& peak = peaks_[static_cast<size_t>(at / samples_per_peak_)];
      peak = std::max(peak, std::abs(static_cast<float>(samples[i])) / 32768.0f);
    }
    if (spectrogram_) spectrogram_->add_samples(first_sample, samples);
    // The sound takes each sample once, in order (frames overlap nothing,
    // but the first frames may repeat the window's lead).
    if (first_sample + static_cast<int64_t>(samples.size()) > next_sample_ && next_sample_ < end) {
      const int64_t skip = std::max<int64_t>(0, next_sample_ - first_sample);
      const int64_t take = std::min<int64_t>(static_cast<int64_t>(samples.size()) - skip,
                                             end - std::max(first_sample, next_sample_));
      if (take > 0) {
        audio_->add(samples.subspan(static_cast<size_t>(skip), static_cast<size_t>(take)));
        next_sample_ = std::max(first_sample, next_sample_) + take;
      }
    }
  }

  void write_frame(const FrameResult& row) override {
    if (!text_) return;
    char line[csv_row_capacity];
    text_->write(line, compose_csv_row(row, tracked_, has_time_axis_, line));
  }

  void flush() override {}

  void finish() override {
    if (!text_) return;
    PageText& out = *text_;
    out.write("</script>\n<script type=\"application/json\" id=\"vocalyse-waveform\">{");
    out.write_format("\"samples_per_peak\":%lld,\"peaks\":[", static_cast<long long>(samples_per_peak_));
    for (size_t i = 0; i < peaks_.size(); ++i) {
      out.write_format(i == 0 ? "%.4g" : ",%.4g", static_cast<double>(peaks_[i]));
    }
    out.write("]}</script>\n<script type=\"application/json\" id=\"vocalyse-tiers\">[");
    for (size_t t = 0; t < tiers_.size(); ++t) {
      const TextGridTier& tier = tiers_[t];
      out.write(t == 0 ? "{" : ",{");
      out.write_json_field("name", tier.name);
      out.write_format(",\"points\":%s,\"items\":[", tier.interval_tier ? "false" : "true");
      if (tier.interval_tier) {
        for (size_t i = 0; i < tier.intervals.size(); ++i) {
          const TextGridInterval& item = tier.intervals[i];
          out.write_format("%s{\"start_s\":%.17g,\"end_s\":%.17g,", i == 0 ? "" : ",", item.start_s,
                           item.end_s);
          out.write_json_field("label", is_empty_label(item.label) ? std::string() : item.label);
          out.write("}");
        }
      } else {
        for (size_t i = 0; i < tier.points.size(); ++i) {
          out.write_format("%s{\"time_s\":%.17g,", i == 0 ? "" : ",", tier.points[i].time_s);
          out.write_json_field("label", tier.points[i].label);
          out.write("}");
        }
      }
      out.write("]}");
    }
    out.write("]</script>\n");
    if (spectrogram_) {
      spectrogram_->finish();
      out.write("<script type=\"application/json\" id=\"vocalyse-spectrogram\">");
      out.write(spectrogram_->json());
      out.write("</script>\n");
      for (size_t l = 0; l < spectrogram_->level_count(); ++l) {
        out.write_format("<script type=\"text/plain\" id=\"vocalyse-spectrogram-%zu\">\n", l);
        spectrogram_->read_level(l, [&](const unsigned char* bytes, size_t count) { out.write_base64(bytes, count); });
        out.end_base64();
        out.write("\n</script>\n");
      }
    }
    out.write("<script type=\"text/plain\" id=\"vocalyse-audio\" "
              "data-type=\"audio/ogg; codecs=opus\">\n");
    audio_->read_encoded([&](const unsigned char* bytes, size_t count) { out.write_base64(bytes, count); });
    out.end_base64();
    out.write("\n</script>\n<script>\n");
    out.write(page_script());
    out.write("\n</script>\n</body>\n</html>\n");
    text_->commit();
  }

 private:
  // The tiers the page shows: those of --tier, else every one.
  static std::vector<TextGridTier> page_tiers(const IntervalSource& source) {
    if (source.textgrid_file.empty()) return {};
    TextGrid grid = read_textgrid(source.textgrid_file);
    std::vector<TextGridTier> chosen;
    for (TextGridTier& tier : grid.tiers) {
      const bool named = std::find(source.tiers.begin(), source.tiers.end(), tier.name) != source.tiers.end();
      if (source.tiers.empty() || named) chosen.push_back(std::move(tier));
    }
    return chosen;
  }

  void open_page() { text_.emplace(file_name_, descriptor_); }

  std::string file_name_;
  int descriptor_;  // the staged file's, or -1
  bool tracked_ = false;
  bool has_time_axis_ = true;
  std::vector<TextGridTier> tiers_;
  int64_t samples_per_peak_ = 1;
  std::vector<float> peaks_;
  int64_t next_sample_ = 0;  // the next sample the sound takes
  std::optional<PageAudio> audio_;
  std::optional<PageSpectrogram> spectrogram_;
  std::optional<PageText> text_;
};

}  // namespace

std::unique_ptr<FrameSink> create_html_sink(const OutputTarget& target, const RunOptions& options) {
  return std::make_unique<HtmlSink>(target, options);
}

}  // namespace vocalyse
