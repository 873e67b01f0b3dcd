/*
 * Turns what a run reports into the figure and provenance fields of a summary line.
 * RecordingFigures takes the header's values and clears its counts in begin, gathers rows in
 * write_frame, and lets recording_read correct the sample count before append_fields writes the
 * result. A comma goes before each field, even an empty one, so that the columns stay in step.
 */
#include "run/batch/batch_summary.h"

#include <algorithm>

namespace vocalyse {
namespace {

constexpr int duration_decimals = 6;

}  // namespace

void RecordingFigures::begin(const RunSettings& settings) {
  sample_rate_ = settings.sample_rate;
  sample_count_ = settings.sample_count;
  frames_ = analysed_ = voiced_ = 0;
  min_pitch_hz_ = settings.conditions.min_pitch;
  max_pitch_hz_ = settings.conditions.max_pitch;
  range_source_ = settings.pitch_range_source;
  pitches_.clear();
}

void RecordingFigures::write_frame(const FrameResult& row) {
  ++frames_;
  // Each return narrows the count, so voiced never exceeds analysed, nor analysed frames.
  if (!row.analysed) return;
  ++analysed_;
  if (!row.voiced) return;
  ++voiced_;
  // In whole Hz, as the result file gives them, whatever chose them.
  pitches_.add(static_cast<double>(row.whole_pitch_hz()));
}

void RecordingFigures::recording_read(int64_t samples) {
  // A negative count keeps the header's; zero is taken as read.
  if (samples >= 0) sample_count_ = samples;
}

void RecordingFigures::append_fields(std::string& line) const {
  line += ',';
  // Without a rate the field stays empty and nothing is divided by zero; 88200 samples at 44100 Hz
  // give 2.000000.
  if (sample_rate_ > 0) {
    append_fixed(line, static_cast<double>(sample_count_) / sample_rate_, duration_decimals);
  }
  line += ',';
  append_integer(line, sample_rate_);
  for (int64_t count : {frames_, analysed_, voiced_}) {
    line += ',';
    append_integer(line, count);
  }
  append_pitch_figures(line, pitches_.figures(), 0);
}

void append_provenance_fields(std::string& line, const RecordingProvenance& provenance) {
  line += ',';
  if (provenance.source.sample_rate > 0) append_integer(line, provenance.source.sample_rate);
  line += ',';
  if (provenance.source.channels > 0) append_integer(line, provenance.source.channels);
  line += ',';
  append_csv_field(line, provenance.source.encoding);
  line += ',';
  append_csv_field(line, provenance.condition_file);
  line += ',';
  if (provenance.min_pitch_hz > 0) append_integer(line, provenance.min_pitch_hz);
  line += ',';
  if (provenance.max_pitch_hz > 0) append_integer(line, provenance.max_pitch_hz);
  line += ',';
  // No minimum pitch means no run began, so the source stays empty too instead of naming the
  // condition file.
  if (provenance.min_pitch_hz > 0) {
    append_csv_field(line, provenance.range_source.empty() ? std::string_view("condition file")
                                                           : provenance.range_source);
  }
}

// "\nError\nHint\n" gives "Error Hint"; a "\r\n" inside becomes two blanks.
std::string one_line_message(std::string_view message) {
  while (!message.empty() && (message.front() == '\n' || message.front() == '\r')) {
    message.remove_prefix(1);
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string line(message);
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

}  // namespace vocalyse
