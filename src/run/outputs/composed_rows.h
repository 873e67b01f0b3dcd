// The rows of the frames a run holds, composed ahead by the sinks that
// compose their rows (FrameSink::compose): the frame loop has each frame's
// row composed on the thread that estimated it, and writes the texts in
// frame order. A slot per frame held, each with room for the text of every
// such sink, made once for the run; a slot is reused for a later frame once
// its row is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "run/frames/frame_sink.h"

namespace vocalyse {

class ComposedRows {
 public:
  // sinks: every sink of the run, in the order they are written, each begun.
  ComposedRows(std::span<FrameSink* const> sinks, int slot_count);

  // True when some sink composes its rows (and there are slots).
  bool composes() const { return !slots_.empty(); }
  // Composes row into slot m for every sink that composes; any thread, one
  // thread at a time for a slot.
  void compose(int m, const FrameResult& row);
  // Writes the row to every sink in order: its text of slot m to those that
  // compose, the row itself to the others. The row must be the one composed.
  void write(int m, const FrameResult& row);

 private:
  struct Composing {
    size_t sink = 0;    // in sinks_
    size_t offset = 0;  // of its room in a slot
  };
  // A slot is a whole number of these, so that two slots never share a
  // cache line.
  struct alignas(64) Line {
    char bytes[64];
  };

  char* slot(int m) { return slots_[static_cast<size_t>(m) * lines_per_slot_].bytes; }

  std::vector<FrameSink*> sinks_;
  std::vector<Composing> composing_;
  size_t lines_per_slot_ = 0;
  // Each slot: the lengths of its texts (one uint32_t per composing sink),
  // then the texts' rooms.
  std::vector<Line> slots_;
};

}  // namespace vocalyse
