// The sliding analysis window: the reader delivers one frame of samples at a
// time, push_frame slides the window on by that frame, and the estimator and
// the pages read the window.
//
// Order in a run: the first frame step reads lead_frames + 1 frames, every
// later step one; each read frame is pushed. After a push the window holds
// the last window_length samples read, oldest first; the plotted frame lies
// lead_frames * frame_length places into it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vocalyse {

// The longest frame and the longest window the condition file accepts, in
// samples. Every table of the analysis is sized from these two.
inline constexpr int max_frame_length = 661;
inline constexpr int max_window_length = 1323;

using FrameBuffer = std::array<int16_t, max_frame_length>;

// The last window_length samples pushed, oldest first.
struct AnalysisWindow {
  std::array<int16_t, max_window_length> samples{};
  bool pushed = false;  // false until the first push of the run
};

// Moves the window on by one frame and appends the frame. The first push of
// the run clears the window first. Never writes outside the window_length
// places: a frame longer than the window leaves only its newest samples.
void push_frame(const FrameBuffer& frame_buffer, int frame_length, AnalysisWindow& window,
                int window_length);

// The plotted frame: frame_length places from lead_frames * frame_length on.
std::span<const int16_t> plotted_frame(std::span<const int16_t> window, int lead_frames,
                                       int frame_length);

}  // namespace vocalyse
