// A recording held in memory: 16-bit mono samples at a rate, read in place.
//
// The run goes on exactly as for a 16-bit mono WAV file holding the same
// samples at the same rate (its header's sample count the samples' count,
// its peak theirs): the same frames, the same zeros after the end. Nothing is
// copied; the samples must stay alive and unchanged for the reader's life.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "run/read/recording.h"

namespace vocalyse {

class MemoryReader : public Recording {
 public:
  MemoryReader(std::span<const int16_t> samples, int32_t sample_rate)
      : samples_(samples), sample_rate_(sample_rate) {}

  // The rate and the count. "** Too long data in %s **" (status 1, the
  // name given) beyond 2^31 - 1 samples, like the libsndfile reader.
  RecordingFormat read_format(const std::string& program_name,
                              std::ostream* diagnostics) override;
  void scan_peak() override;
  void scan_peak_observed(ScanObserver& observer) override;
  int peak_amplitude() const override { return peak_amplitude_; }
  void read_frame(FrameBuffer& frame_buffer, int frame_length) override;
  bool end_of_data() const override { return end_of_data_; }
  int64_t samples_read() const override { return static_cast<int64_t>(next_); }
  bool reads_regular_file() const override { return true; }

 private:
  void scan(ScanObserver* observer);

  std::span<const int16_t> samples_;
  int32_t sample_rate_;
  std::string name_ = "the samples";
  size_t next_ = 0;
  int peak_amplitude_ = 0;
  bool end_of_data_ = false;
};

}  // namespace vocalyse
