// Placeholder reader until the WAV input lands.
#include "wav_reader.h"

#include <algorithm>

#include "fault.h"

namespace vocalyse {

WavReader::~WavReader() {
  if (file_ != nullptr) std::fclose(file_);
}

void WavReader::open(const std::string& data_file_name) {
  file_ = std::fopen(data_file_name.c_str(), "rb");
  if (file_ == nullptr) throw Fault(format_message("** Error to open %s **", data_file_name), 1);
}

WavInfo WavReader::read_wav_header(const std::string&) {
  unsigned char header[44];
  if (std::fread(header, 1, 44, file_) != 44) throw Fault("\n** Too short data for WAV file **\n", 1);
  WavInfo info;
  info.sample_rate = static_cast<int32_t>(header[24] | header[25] << 8 | header[26] << 16 |
                                          static_cast<uint32_t>(header[27]) << 24);
  info.data_size = static_cast<int32_t>(header[40] | header[41] << 8 | header[42] << 16 |
                                        static_cast<uint32_t>(header[43]) << 24);
  info.channels = 1;
  info.block_align = 2;
  info.format_tag = 1;
  info.bits_per_sample = 16;
  info.sample_count = info.data_size / 2;
  return info;
}

void WavReader::scan_peak(const std::string&) { std::fseek(file_, 44, SEEK_SET); }

void WavReader::read_frame(FrameBuffer& frame_buffer, int frame_length) {
  std::fill_n(frame_buffer.begin(), frame_length, int16_t{0});
  if (file_ == nullptr) return;
  size_t n = std::fread(frame_buffer.data(), 2, static_cast<size_t>(frame_length), file_);
  if (static_cast<int>(n) < frame_length) end_of_data_ = true;
}

void push_frame(const FrameBuffer& frame_buffer, int frame_length, AnalysisWindow& window,
                int window_length) {
  if (!window.pushed) {
    std::fill_n(window.samples.begin(), window_length, int16_t{0});
    window.pushed = true;
  } else {
    std::copy(window.samples.begin() + frame_length, window.samples.begin() + window_length,
              window.samples.begin());
  }
  std::copy_n(frame_buffer.begin(), frame_length, window.samples.begin() + (window_length - frame_length));
}

std::span<const int16_t> plotted_frame(const AnalysisWindow& window, int lead_frames,
                                       int frame_length) {
  return {window.samples.data() + lead_frames * frame_length, static_cast<size_t>(frame_length)};
}

}  // namespace vocalyse
