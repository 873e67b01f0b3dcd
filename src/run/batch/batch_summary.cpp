#include "run/batch/batch_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vocalyse {
namespace {

constexpr int duration_decimals = 6;
constexpr int hertz_decimals = 3;
constexpr int semitone_decimals = 4;

void append_number(std::string& line, double value, int decimals) {
  char text[64];
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec == std::errc{}) line.append(text, written.ptr);
}

void append_integer(std::string& line, int64_t value) {
  char text[24];
  auto written = std::to_chars(text, text + sizeof text, value);
  line.append(text, written.ptr);
}

}  // namespace

void RecordingFigures::begin(const RunSettings& settings) {
  sample_rate_ = settings.sample_rate;
  sample_count_ = settings.sample_count;
  frames_ = analysed_ = voiced_ = pitch_sum_ = 0;
  min_pitch_hz_ = settings.conditions.min_pitch;
  max_pitch_hz_ = settings.conditions.max_pitch;
  range_source_ = settings.pitch_range_source;
  pitch_counts_.fill(0);
}

void RecordingFigures::write_frame(const FrameResult& row) {
  ++frames_;
  if (!row.analysed) return;
  ++analysed_;
  if (!row.voiced) return;
  ++voiced_;
  const int32_t pitch = row.whole_pitch_hz();
  pitch_sum_ += pitch;
  ++pitch_counts_[static_cast<size_t>(std::clamp(pitch, 0, pitch_limit - 1))];
}

void RecordingFigures::recording_read(int64_t samples) {
  if (samples >= 0) sample_count_ = samples;
}

void RecordingFigures::append_fields(std::string& line) const {
  line += ',';
  if (sample_rate_ > 0) {
    append_number(line, static_cast<double>(sample_count_) / sample_rate_, duration_decimals);
  }
  line += ',';
  append_integer(line, sample_rate_);
  for (int64_t count : {frames_, analysed_, voiced_}) {
    line += ',';
    append_integer(line, count);
  }
  if (voiced_ == 0) {
    line += ",,,,,,";
    return;
  }

  // The k-th smallest pitch (from 0).
  auto pitch_at = [&](int64_t k) {
    int64_t seen = 0;
    for (int32_t pitch = 0; pitch < pitch_limit; ++pitch) {
      seen += pitch_counts_[static_cast<size_t>(pitch)];
      if (seen > k) return pitch;
    }
    return pitch_limit - 1;
  };
  const double median = voiced_ % 2 == 1
                            ? pitch_at(voiced_ / 2)
                            : (pitch_at(voiced_ / 2 - 1) + pitch_at(voiced_ / 2)) / 2.0;
  const double mean = static_cast<double>(pitch_sum_) / static_cast<double>(voiced_);
  // Both deviations in two passes over the counts, from the exact mean.
  double squares_hz = 0.0;
  double semitone_sum = 0.0;
  for (int32_t pitch = 0; pitch < pitch_limit; ++pitch) {
    const auto count = static_cast<double>(pitch_counts_[static_cast<size_t>(pitch)]);
    if (count == 0.0) continue;
    squares_hz += count * (pitch - mean) * (pitch - mean);
    if (pitch > 0) semitone_sum += count * 12.0 * std::log2(pitch / median);
  }
  const double semitone_mean = semitone_sum / static_cast<double>(voiced_);
  double squares_semitones = 0.0;
  for (int32_t pitch = 1; pitch < pitch_limit; ++pitch) {
    const auto count = static_cast<double>(pitch_counts_[static_cast<size_t>(pitch)]);
    if (count == 0.0) continue;
    const double semitones = 12.0 * std::log2(pitch / median) - semitone_mean;
    squares_semitones += count * semitones * semitones;
  }

  line += ',';
  append_number(line, median, 1);
  line += ',';
  append_number(line, mean, hertz_decimals);
  line += ',';
  if (voiced_ > 1) append_number(line, std::sqrt(squares_hz / (voiced_ - 1)), hertz_decimals);
  line += ',';
  append_integer(line, pitch_at(0));
  line += ',';
  append_integer(line, pitch_at(voiced_ - 1));
  line += ',';
  if (voiced_ > 1) {
    append_number(line, std::sqrt(squares_semitones / (voiced_ - 1)), semitone_decimals);
  }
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
  if (provenance.min_pitch_hz > 0) {
    append_csv_field(line, provenance.range_source.empty() ? std::string_view("condition file")
                                                           : provenance.range_source);
  }
}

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
