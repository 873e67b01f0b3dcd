/*
 * Appends each frame's fields to parallel vectors, one index per frame; begin() must come first,
 * as write_frame() reads the settings it stores.
 */
#include "run/outputs/column_sink.h"

#include <cmath>

namespace vocalyse {

void ColumnSink::begin(const RunSettings& settings) {
  FrameColumns& c = columns_;
  c.settings = settings;
  c.begun = true;
  // A negative count becomes 0 here; cast directly, it would wrap to a huge size and reserve()
  // would throw.
  const auto frames = static_cast<size_t>(settings.frame_count > 0 ? settings.frame_count : 0);
  auto fresh = [frames](auto& column) {
    column.clear();
    column.reserve(frames);
  };
  fresh(c.frame);
  fresh(c.time_s);
  fresh(c.amplitude);
  fresh(c.analysed);
  fresh(c.voiced);
  fresh(c.pitch_hz);
  fresh(c.c_max);
  fresh(c.k1);
  // Cleared whatever the layout, so that reused columns keep no values of an earlier run.
  c.voicing_probability.clear();
  if (settings.rows.voicing_probability) c.voicing_probability.reserve(frames);
}

void ColumnSink::write_frame(const FrameResult& row) {
  FrameColumns& c = columns_;
  // A row marked voiced but not analysed is stored as 0 with a NaN pitch.
  const bool voiced = row.analysed && row.voiced;
  c.frame.push_back(row.frame_number);
  c.time_s.push_back(row.time_s);
  c.amplitude.push_back(row.amplitude);
  c.analysed.push_back(row.analysed ? 1 : 0);
  c.voiced.push_back(voiced ? 1 : 0);
  c.pitch_hz.push_back(voiced ? row.pitch_hz : NAN);
  c.c_max.push_back(row.analysed ? row.c_max : NAN);
  c.k1.push_back(row.analysed ? row.k1 : NAN);
  if (c.settings.rows.voicing_probability) c.voicing_probability.push_back(row.analysed ? row.voicing_probability : NAN);
}

}  // namespace vocalyse
