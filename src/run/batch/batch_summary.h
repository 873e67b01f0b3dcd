// The summary of a batch, OUTDIR/summary.csv: one line per recording, in the
// batch's order, LF line ends, '.' as the decimal point whatever the locale.
//
//   file,status,message,duration_s,sample_rate,frames,analysed,voiced,
//   pitch_median_hz,pitch_mean_hz,pitch_sd_hz,pitch_min_hz,pitch_max_hz,
//   pitch_sd_semitones
//
// - file: the recording as its run names it (the result header's File:);
// - status: ok; failed; interrupted (a recording the batch found but did not
//   finish, stopped by a signal); kept (--resume: the recording was not
//   analysed again, and every other field of its line is the earlier
//   summary's, byte for byte); message: what the recording's own run would
//   have printed, on one line, for a failed one (empty otherwise);
// - duration_s: the header's sample count over its rate (six decimals);
// - frames: the rows of the result file; analysed: those above the amplitude
//   threshold; voiced: those the estimator judged voiced;
// - the pitch figures are over the voiced frames only, in Hz as the result
//   file gives them (whole numbers): the median (the mean of the two middle
//   values for an even count), the mean, the sample standard deviation (n - 1
//   in the denominator), the lowest and highest; pitch_sd_semitones is the
//   sample standard deviation of 12 * log2(pitch / median). Empty without
//   voiced frames, and both deviations without two of them.
// Every figure is empty for a failed recording. Fields are quoted as CSV
// quotes them (in "", a " written twice) when they hold a comma, a quote or
// a line end; a message is always quoted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "run/tables/csv_field.h"
#include "run/frames/frame_sink.h"
#include "run/read/source_format.h"
#include "run/tables/pitch_distribution.h"

namespace vocalyse {

inline constexpr char summary_heading[] =
    "file,status,message,duration_s,sample_rate,frames,analysed,voiced,pitch_median_hz,"
    "pitch_mean_hz,pitch_sd_hz,pitch_min_hz,pitch_max_hz,pitch_sd_semitones\n";

// The provenance of every line, after the columns above (which keep their
// order), when the batch writes them (batch.h): the recording before the
// run read it (source_format.h: its rate, channels and encoding as
// libsndfile reads its header; empty when it does not), the condition file
// the recording's run read, and the pitch range it analysed with (empty for
// a failed recording) with where it came from: "condition file" or the
// option ("--min-pitch", "--auto-range from 50-1000 Hz", ...).
inline constexpr char provenance_heading[] =
    ",source_rate_hz,source_channels,source_encoding,condition_file,min_pitch_hz,max_pitch_hz,"
    "pitch_range";

struct RecordingProvenance {
  SourceFormat source;
  std::string condition_file;
  // Of a run that began; 0: none.
  int min_pitch_hz = 0;
  int max_pitch_hz = 0;
  std::string range_source;  // empty: the condition file's lines
};

// The provenance fields of a summary line, each after a ','.
void append_provenance_fields(std::string& line, const RecordingProvenance& provenance);

// The fields of a line after file, status and message, as the heading names
// them: the figures, which a failed recording leaves empty.
inline constexpr size_t summary_figure_fields = [] {
  size_t fields = 1;
  for (char c : summary_heading) fields += c == ',' ? 1 : 0;
  return fields - 3;
}();

// The figures of one run, gathered from its rows: their pitches in whole Hz
// in a PitchDistribution (run/tables/pitch_distribution.h), the intervals'
// own, so that the median is exact and the memory does not grow with the
// recording. Reused from recording to recording (begin starts afresh).
class RecordingFigures : public FrameSink {
 public:
  bool reads_peak() const override { return false; }
  void begin(const RunSettings& settings) override;
  void write_frame(const FrameResult& row) override;
  // The duration is that of the samples read, as the PitchTier's domain is:
  // a file that shrank while it was read, or that holds more or fewer than
  // its header gives, lasted what was read of it.
  void recording_read(int64_t samples) override;
  void flush() override {}
  void finish() override {}

  // The pitch range of the run begun last, and where it came from.
  int min_pitch_hz() const { return min_pitch_hz_; }
  int max_pitch_hz() const { return max_pitch_hz_; }
  const std::string& range_source() const { return range_source_; }

  // The figure fields of a summary line, from duration_s on, each after a ','.
  void append_fields(std::string& line) const;

 private:
  int32_t sample_rate_ = 0;
  int64_t sample_count_ = 0;
  int64_t frames_ = 0;
  int64_t analysed_ = 0;
  int64_t voiced_ = 0;
  PitchDistribution pitches_;
  int min_pitch_hz_ = 0;
  int max_pitch_hz_ = 0;
  std::string range_source_;
};

// A fault's message on one line: the line ends around it dropped, those
// within it made blanks.
std::string one_line_message(std::string_view message);

}  // namespace vocalyse
