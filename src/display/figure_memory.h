// The memory of the figures' pixels, shared by every figure of the process.
//
// A PNG figure is painted on a surface of 4 bytes a pixel (16384 x 16384:
// 1.1 GB) before it is encoded; an SVG or a PDF keeps its drawing, not its
// pixels. A batch draws the figures of --jobs recordings at once, and their
// surfaces together must not ask for more than the machine has: each PNG
// figure takes its surface's bytes from one budget of the process before it
// paints, and waits while the figures drawn meanwhile hold too much of it. A
// figure larger than the whole budget is drawn when no other figure holds any
// of it (a single run's figure never waits).
//
// The budget is half of the smallest of: the physical memory, the address
// space the process may take (RLIMIT_AS, ulimit -v) and the memory of its
// control group (cgroup v2 memory.max), when these are set.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace vocalyse {

class FigureMemoryBudget {
 public:
  explicit FigureMemoryBudget(size_t capacity_bytes) : capacity_(capacity_bytes) {}

  // Takes bytes, waiting while others hold so much that bytes would not fit.
  // A signal ends the wait through the interrupt Fault (base/interrupt.h).
  void take(size_t bytes);
  void give_back(size_t bytes) noexcept;

  size_t capacity() const { return capacity_; }
  size_t held() const;

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  size_t held_ = 0;
};

// The budget of the process, sized as said above at its first use.
FigureMemoryBudget& figure_memory_budget();

// Bytes held while it lives.
class FigureMemory {
 public:
  FigureMemory(FigureMemoryBudget& budget, size_t bytes) : budget_(budget), bytes_(bytes) {
    budget_.take(bytes_);
  }
  ~FigureMemory() { budget_.give_back(bytes_); }
  FigureMemory(const FigureMemory&) = delete;
  FigureMemory& operator=(const FigureMemory&) = delete;

 private:
  FigureMemoryBudget& budget_;
  size_t bytes_;
};

// The bytes of a PNG figure's surface: 4 a pixel.
size_t png_surface_bytes(int width, int height);

// "1.1 GB", "1.8 MB", "960 KB": decimal units, one decimal below 10.
std::string memory_size_text(size_t bytes);

}  // namespace vocalyse
