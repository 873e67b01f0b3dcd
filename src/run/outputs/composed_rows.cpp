/*
 * Every slot has the same layout, fixed by the constructor, so compose() and write() find a sink's
 * length and text by offsets alone. A row passes through compose() first, which leaves both in
 * slot m, and then through write() with the same m, before the slot takes another row.
 */
#include "run/outputs/composed_rows.h"

#include <cstring>

namespace vocalyse {

ComposedRows::ComposedRows(std::span<FrameSink* const> sinks, int slot_count)
    : sinks_(sinks.begin(), sinks.end()) {
  size_t capacities = 0;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    if (const size_t capacity = sinks_[i]->composed_capacity(); capacity > 0) {
      composing_.push_back({i, capacities});
      capacities += capacity;
    }
  }
  if (composing_.empty() || slot_count <= 0) return;
  const size_t lengths = composing_.size() * sizeof(uint32_t);
  // Until here the offsets count from the first text; the lengths in front shift them all.
  for (Composing& each : composing_) each.offset += lengths;
  // Rounded up: one sink of capacity 376 gives (4 + 376 + 63) / 64 = 6 lines.
  lines_per_slot_ = (lengths + capacities + sizeof(Line) - 1) / sizeof(Line);
  slots_.resize(static_cast<size_t>(slot_count) * lines_per_slot_);
}

void ComposedRows::compose(int m, const FrameResult& row) {
  char* at = slot(m);
  for (size_t c = 0; c < composing_.size(); ++c) {
    const Composing& each = composing_[c];
    const auto length = static_cast<uint32_t>(sinks_[each.sink]->compose(row, at + each.offset));
    std::memcpy(at + c * sizeof(uint32_t), &length, sizeof length);
  }
}

void ComposedRows::write(int m, const FrameResult& row) {
  const char* at = slot(m);
  size_t c = 0;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    // composing_ is in ascending sink order, so one cursor suffices.
    if (c < composing_.size() && composing_[c].sink == i) {
      uint32_t length = 0;
      std::memcpy(&length, at + c * sizeof(uint32_t), sizeof length);
      sinks_[i]->write_composed(row, at + composing_[c].offset, length);
      ++c;
    } else {
      sinks_[i]->write_frame(row);
    }
  }
}

}  // namespace vocalyse
