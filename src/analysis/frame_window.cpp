/*
 * Keeps the window as one contiguous array in time order: each push shifts the surviving samples
 * to the front and writes the new ones at the end, so plotted_frame can return a view without
 * copying. That view shows different samples after the next push.
 */
#include "analysis/frame_window.h"

#include <algorithm>

namespace vocalyse {

void push_frame(const FrameBuffer& frame_buffer, int frame_length, AnalysisWindow& window,
                int window_length) {
  const int w = std::clamp(window_length, 0, max_window_length);
  const int f = std::clamp(frame_length, 0, max_frame_length);
  auto samples = window.samples.begin();
  if (!window.pushed) {
    std::fill_n(samples, w, int16_t{0});
    window.pushed = true;
  } else if (f < w) {
    // With w = 5 and f = 2, places 2 to 4 move to 0 to 2. The forward copy is valid on overlapping
    // ranges because the destination starts first.
    std::copy(samples + f, samples + w, samples);
  }
  // A frame longer than the window leaves only its newest w samples.
  const int placed = std::min(f, w);
  std::copy_n(frame_buffer.begin() + (f - placed), placed, samples + (w - placed));
}

std::span<const int16_t> plotted_frame(std::span<const int16_t> window, int lead_frames,
                                       int frame_length) {
  const int size = static_cast<int>(std::min(window.size(), size_t{max_window_length}));
  const int f = std::clamp(frame_length, 0, size);
  const int start = std::clamp(lead_frames * f, 0, size - f);
  return window.subspan(static_cast<size_t>(start), static_cast<size_t>(f));
}

}  // namespace vocalyse
