/*
 * Formats the run's conditions and its per-frame results as aligned text, appended to the one
 * OutputFile that both methods share. The header ends with the column titles, whose spacing
 * matches the field widths of the rows, so the two format strings must change together. Neither
 * method keeps state or checks that the other has run.
 */
#include "run/result_writer.h"

#include "base/fault.h"

namespace vocalyse {

// Result lines end in CR LF whatever the platform; the file is opened binary
// and the line ends are written out.
namespace {
constexpr const char* line_end = "\r\n";
}

void ResultWriter::write_header(const std::string& data_file_name,
                                const std::string& result_file_name, const WavInfo& wav,
                                const AnalysisConditions& conditions) {
  // Durations are computed back from the sample counts: exact product,
  // double quotient, rounded to single precision before printing.
  auto duration_ms = [&](int length) {
    // The product is taken in int, so it holds up to 2147483 samples; 256 samples at 10000 Hz give
    // 256000 / 10000 = 25.6 ms.
    return static_cast<float>(static_cast<double>(length * 1000) / wav.sample_rate);
  };
  float frame_ms = duration_ms(conditions.frame_length);
  float window_ms = duration_ms(conditions.window_length);

  file_.print("Vocalyse analysis result %s", line_end);
  file_.print("%sFile: %s %s", line_end, data_file_name.c_str(), line_end);
  file_.print("Result File: %s %s", result_file_name.c_str(), line_end);
  file_.print("Analysis condition: %s", line_end);
  // The cast makes the argument fit %ld, since int32_t need not be long.
  file_.print("    Sample Freq = %5ld Hz %s", static_cast<long>(wav.sample_rate), line_end);
  file_.print("    Min. Pitch  = %3d Hz %s", conditions.min_pitch, line_end);
  file_.print("    Max. Pitch  = %3d Hz %s", conditions.max_pitch, line_end);
  file_.print("    Frame Length= %3d (%4.1f ms) %s", conditions.frame_length,
              static_cast<double>(frame_ms), line_end);
  file_.print("    WindowLength= %d (%4.1f ms) %s", conditions.window_length,
              static_cast<double>(window_ms), line_end);
  file_.print("    Voiced Thres= %5.2f %s", static_cast<double>(conditions.voiced_threshold),
              line_end);
  file_.print("    Ampl. Thres = %d %s", conditions.amplitude_threshold, line_end);
  file_.print("    LPC Order   = %d %s", conditions.lpc_order, line_end);
  file_.print("%sFrame  Ampl Pitch  C_MAX      k1", line_end);
  file_.write(line_end);
}

void ResultWriter::write_row(const FrameResult& row) {
  // Widths are minimums: frame 10000 takes five places and shifts its row right by one.
  file_.print("%4d  %5d  %3d  %6.3f  %6.3f ", static_cast<int>(row.frame_number),
              static_cast<int>(row.amplitude), static_cast<int>(row.pitch),
              static_cast<double>(row.c_max), static_cast<double>(row.k1));
  file_.write(line_end);
}

}  // namespace vocalyse
