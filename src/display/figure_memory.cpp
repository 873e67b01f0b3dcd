/*
 * Limits how much memory the pixels of figures drawn at the same time take together, by counting
 * bytes and letting a request wait until it fits. The budget is created once, from the limits of
 * the machine. A take that returned needs one give_back of the same size, and one mutex guards the
 * count that both change.
 */
#include "display/figure_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "base/interrupt.h"

namespace vocalyse {
namespace {

// How often a waiting figure looks for a signal.
constexpr auto signal_interval = std::chrono::milliseconds(100);

// Starts from the largest size_t, so that a limit that is unset or cannot be read leaves the
// minimum as it was.
size_t machine_memory() {
  size_t memory = static_cast<size_t>(-1);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) memory = static_cast<size_t>(pages) * static_cast<size_t>(page_size);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    memory = std::min(memory, static_cast<size_t>(limit.rlim_cur));
  }
  // "max" when the group has no limit.
  std::ifstream group("/sys/fs/cgroup/memory.max");
  unsigned long long group_limit = 0;
  if (group >> group_limit && group_limit > 0) memory = std::min(memory, static_cast<size_t>(group_limit));
  return memory;
}

}  // namespace

void FigureMemoryBudget::take(size_t bytes) {
  std::unique_lock lock(mutex_);
  // With nothing held even a request above the capacity passes, which can leave held_ above
  // capacity_; the inner min then keeps the subtraction from wrapping. With a capacity of 4 GB and
  // 3 GB held, a request for 2 GB waits.
  while (held_ > 0 && bytes > capacity_ - std::min(held_, capacity_)) {
    // Unlocked so that others can give back meanwhile; a Fault thrown here leaves held_ unchanged.
    lock.unlock();
    check_interrupt();
    lock.lock();
    returned_.wait_for(lock, signal_interval);
  }
  held_ += bytes;
}

void FigureMemoryBudget::give_back(size_t bytes) noexcept {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
  }
  returned_.notify_all();
}

size_t FigureMemoryBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

FigureMemoryBudget& figure_memory_budget() {
  static FigureMemoryBudget budget(machine_memory() / 2);
  return budget;
}

size_t png_surface_bytes(int width, int height) {
  return 4u * static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
}

std::string memory_size_text(size_t bytes) {
  const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // 1073741824 bytes are divided three times to 1.07, which gives "1.1 GB".
  while (value >= 1000.0 && unit < 4) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 10.0) {
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

}  // namespace vocalyse
