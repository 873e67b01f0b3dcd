/*
 * Serves samples already in memory through the Recording interface. Both pre-scans share one pass,
 * which finds the peak and can hand each block to an observer, while read_frame copies out
 * successive frames. The pass leaves next_ alone, so there is nothing to rewind before the first
 * frame.
 */
#include "run/read/memory_reader.h"

#include <algorithm>
#include <limits>

#include "base/fault.h"
#include "base/interrupt.h"

namespace vocalyse {
namespace {

// Samples scanned between two looks at the interrupt sources.
constexpr size_t scan_block = size_t{1} << 20;

}  // namespace

RecordingFormat MemoryReader::read_format(const std::string&, std::ostream*) {
  // Checked before the cast below, as a larger count does not fit sample_count.
  if (samples_.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw Fault(format_message("** Too long data in %s **", name_), 1);
  }
  return {sample_rate_, static_cast<int32_t>(samples_.size())};
}

void MemoryReader::scan_peak() { scan(nullptr); }

void MemoryReader::scan_peak_observed(ScanObserver& observer) { scan(&observer); }

void MemoryReader::scan(ScanObserver* observer) {
  int largest = 0;
  int smallest = 0;
  for (size_t first = 0; first < samples_.size(); first += scan_block) {
    check_interrupt();
    const size_t last = std::min(samples_.size(), first + scan_block);
    for (size_t i = first; i < last; ++i) {
      largest = std::max(largest, static_cast<int>(samples_[i]));
      smallest = std::min(smallest, static_cast<int>(samples_[i]));
    }
    if (observer != nullptr) observer->scanned(samples_.subspan(first, last - first));
  }
  // In int, a lowest sample of -32768 gives 32768; no samples give 0.
  peak_amplitude_ = std::max(largest, -smallest);
}

void MemoryReader::read_frame(FrameBuffer& frame_buffer, int frame_length) {
  const size_t length = static_cast<size_t>(std::clamp(frame_length, 0, max_frame_length));
  const size_t got = std::min(length, samples_.size() - next_);
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), got, frame_buffer.begin());
  next_ += got;
  // Samples that end exactly on a frame's border set the end only at the next call, whose frame is
  // all zeros.
  if (got < length) {
    std::fill(frame_buffer.begin() + static_cast<std::ptrdiff_t>(got),
              frame_buffer.begin() + static_cast<std::ptrdiff_t>(length), int16_t{0});
    end_of_data_ = true;
  }
}

}  // namespace vocalyse
