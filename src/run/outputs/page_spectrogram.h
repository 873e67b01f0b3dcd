// The spectrogram of the page of --html, at a few zoom levels, from the
// columns of analysis/spectrogram.h (the figure's own): the whole recording
// in at most overview_columns columns, and 20 and 100 columns a second.
// The finer levels are made in blocks of block_s seconds as the samples
// come, each block's levels written to a temporary file ($TMPDIR, else
// /tmp, unlinked at once) as a byte per level, half-decibels from
// -120 dB (0: silence or no level); memory is two blocks a level and the
// overview, whatever the recording's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analysis/spectrogram.h"

namespace vocalyse {

class PageSpectrogram {
 public:
  static constexpr int overview_columns = 2000;
  static constexpr double block_s = 10.0;

  // "** Error to open %s **" (data_file_name) when no temporary file can be
  // made; a write to it that fails: "** Error to write %s **" (page_name).
  PageSpectrogram(int32_t sample_rate_hz, int64_t sample_count, const std::string& page_name,
                  const std::string& data_file_name);
  ~PageSpectrogram();
  PageSpectrogram(const PageSpectrogram&) = delete;
  PageSpectrogram& operator=(const PageSpectrogram&) = delete;

  void add_samples(int64_t first_sample, std::span<const int16_t> samples);

  // Ends every level; then the levels can be read.
  void finish();
  // The page's JSON object of the spectrogram: the highest frequency, the
  // rows a column, the loudest level, and each level's seconds a column and
  // columns.
  std::string json() const;
  size_t level_count() const { return levels_.size(); }
  // Level l's bytes, column by column from 0 Hz up, handed to take in
  // blocks, in order.
  void read_level(size_t l, const std::function<void(const unsigned char*, size_t)>& take);

 private:
  struct Level;
  std::vector<std::unique_ptr<Level>> levels_;
  SpectrogramSettings settings_;
  int64_t sample_count_ = 0;
  int rows_ = 0;
  double max_hz_ = 0.0;
  float loudest_db_ = -200.0f;
};

}  // namespace vocalyse
