// Fuzz target: the TextGrid reader.
//
// Input: a TextGrid file, any bytes. It is parsed, and read from a file in
// memory with blanks added after it, so long that the reader looks at its
// first block before it reads the rest: both must agree (both refuse it, or
// both give the same grid), and so the first block is never refused when
// the whole file is read. (Their hints may differ: a count beyond the
// shorter text is a count the longer one may hold.) A grid that is read holds what the reader
// promises: intervals in order within the tolerance, labels of valid UTF-8
// without U+0000, no more items than the limit; its interval tiers are then
// held to a recording of a length the input's last byte chooses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "base/fault.h"
#include "fuzz_support.h"
#include "run/read/textgrid.h"

using namespace vocalyse;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* shown_name = "g.TextGrid";

// Blanks after the last value change nothing; in UTF-16 a blank is two bytes.
std::optional<std::string> padded(const std::string& bytes) {
  std::string blank = " ";
  if (bytes.rfind("\xFE\xFF", 0) == 0) blank = std::string("\0 ", 2);
  if (bytes.rfind("\xFF\xFE", 0) == 0) blank = std::string(" \0", 2);
  if (blank.size() == 2 && bytes.size() % 2 != 0) return std::nullopt;
  std::string longer = bytes;
  while (longer.size() < bytes.size() + 70000) longer += blank;
  return longer;
}

bool valid_utf8_without_nul(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

void check_grid(const TextGrid& grid) {
  require(grid.end_s > grid.start_s);
  int64_t items = static_cast<int64_t>(grid.tiers.size());
  for (const TextGridTier& tier : grid.tiers) {
    require(tier.end_s >= tier.start_s);
    require(valid_utf8_without_nul(tier.name));
    items += static_cast<int64_t>(tier.intervals.size() + tier.points.size());
    for (size_t i = 0; i < tier.intervals.size(); ++i) {
      const TextGridInterval& interval = tier.intervals[i];
      require(valid_utf8_without_nul(interval.label));
      require(interval.end_s >= interval.start_s - boundary_tolerance_s);
      if (i > 0) require(interval.start_s >= tier.intervals[i - 1].end_s - boundary_tolerance_s);
    }
    for (const TextGridPoint& point : tier.points) require(valid_utf8_without_nul(point.label));
  }
  require(items <= max_textgrid_items);
}

// The outcome of one reading: the grid's shape, or the refusal.
std::string outcome(const std::function<TextGrid()>& read, std::optional<TextGrid>* grid) {
  try {
    TextGrid got = read();
    std::string shape = "tiers " + std::to_string(got.tiers.size());
    for (const TextGridTier& tier : got.tiers) {
      shape += ";" + tier.name + ":" + std::to_string(tier.intervals.size()) + "/" +
               std::to_string(tier.points.size());
    }
    if (grid != nullptr) *grid = std::move(got);
    return shape;
  } catch (const Fault& fault) {
    require(fault.status() == 1);
    require(fault.message() == std::string("** Illegal TextGrid ") + shown_name + " **");
    return "refused";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return -1;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::optional<TextGrid> grid;
  const std::string parsed = outcome([&] { return parse_textgrid(bytes, shown_name); }, &grid);

  if (std::optional<std::string> longer = padded(bytes)) {
    fuzzing::MemoryFile file("textgrid");
    file.assign(reinterpret_cast<const uint8_t*>(longer->data()), longer->size());
    // Faults name the file as it was opened: the memory file's name stands
    // in for shown_name.
    std::string read = outcome(
        [&] {
          try {
            return read_textgrid(file.name());
          } catch (const Fault& fault) {
            std::string message = fault.message();
            std::string hint = fault.hint();
            for (std::string* text : {&message, &hint}) {
              for (size_t at; (at = text->find(file.name())) != std::string::npos;) {
                text->replace(at, file.name().size(), shown_name);
              }
            }
            throw Fault(message, fault.status(), hint);
          }
        },
        nullptr);
    require(read == parsed);
  }

  if (grid) {
    check_grid(*grid);
    try {
      const std::vector<const TextGridTier*> tiers = select_interval_tiers(*grid, shown_name);
      const double recording_s = size > 0 ? data[size - 1] / 16.0 : 0.0;
      std::ostringstream hints;
      check_textgrid_for_recording(*grid, tiers, shown_name, recording_s, size % 2 == 0, &hints);
    } catch (const Fault& fault) {
      require(fault.status() == 1);
    }
  }
  return 0;
}
