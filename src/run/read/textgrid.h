// Praat TextGrids: the labelled intervals (and points) of a recording.
//
// Read are the two text formats Praat saves, the long one ("Save as text
// file": `xmin = 0` and so on, one value a line) and the short one ("Save as
// short text file": the values alone), in the encodings Praat writes: UTF-16
// with a byte-order mark (big- or little-endian), UTF-8 with or without a
// mark, and ISO Latin-1 (a file that is no valid UTF-8 is read as Latin-1).
// Labels are kept in UTF-8. Both formats are read by one rule, as Praat
// reads them: the file is a sequence of numbers, quoted texts ("" inside is a
// quote) and <flags>; words, '=', ':', '?', indices in [brackets] and
// comments from '!' to the end of the line are passed over.
//
// The grid: its start and end time, the number of tiers, then per tier its
// class ("IntervalTier" or "TextTier"), its name, start and end time and its
// count of intervals (start, end, label) or points (time, mark).
//
// Every refusal throws a Fault "** Illegal TextGrid %s **" (status 1) with a
// hint that names the line: a file of another kind (binary, chronological,
// no TextGrid at all), a value missing or of the wrong kind, a time that is
// no finite number, an interval that ends before it starts, that starts
// before the one before it (unordered) or before that one's end
// (overlapping), a UTF-16 text that holds U+0000 (as Praat refuses it), a
// grid beyond the limits below (with a hint that says how to go on). The
// first block of a longer file is looked at before the rest is read: a file
// that cannot start a TextGrid is refused at once. A signal ends the reading
// and the parsing (check_interrupt). A file that cannot be opened or read
// gives "** Error to open %s **" or "** Error to read %s **".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalyse {

enum class TextEncoding { utf8, utf8_with_mark, utf16_big_endian, utf16_little_endian, latin1 };

struct TextGridInterval {
  double start_s = 0.0;
  double end_s = 0.0;
  std::string label;  // UTF-8
  int line = 0;       // of its start time in the file, from 1
};

struct TextGridPoint {
  double time_s = 0.0;
  std::string label;
  int line = 0;
};

struct TextGridTier {
  bool interval_tier = true;  // false: a point tier (Praat's TextTier)
  std::string name;
  double start_s = 0.0;
  double end_s = 0.0;
  int line = 0;  // of its class
  std::vector<TextGridInterval> intervals;  // of an interval tier, in time order
  std::vector<TextGridPoint> points;        // of a point tier, as written
};

struct TextGrid {
  double start_s = 0.0;
  double end_s = 0.0;
  TextEncoding encoding = TextEncoding::utf8;
  std::vector<TextGridTier> tiers;
};

// Two times this close are one boundary: Praat writes a boundary shared by
// two intervals with the same digits, other tools may round it differently.
inline constexpr double boundary_tolerance_s = 1e-6;
// A TextGrid and a recording whose lengths differ by more than this are
// taken for each other's by mistake (a hint); a labelled interval that ends
// more than this after the recording's end is refused. Decoders of
// compressed formats may add or drop a few tens of milliseconds.
inline constexpr double recording_length_tolerance_s = 0.05;
// What a TextGrid that is read may hold, so that the memory of a run stays
// bounded whatever the file: larger files are refused before they are read
// whole (a file that goes on without end, a device, when it gets there),
// and a grid of more tiers, intervals and points together is refused at the
// count that goes beyond, before its items are read. A million intervals of
// Praat's long format take some 100 MB.
inline constexpr int64_t max_textgrid_bytes = int64_t{256} << 20;
inline constexpr int64_t max_textgrid_items = 1'000'000;

// Reads and parses the file; faults name it as file_name.
TextGrid read_textgrid(const std::string& file_name);
// The TextGrid of one run, read once for every output that draws on it
// (--intervals, --plot): the first read() reads the file, the later ones
// give the same grid, so that a TextGrid that can be read only once (a
// pipe) serves them all. A read that fails is tried again by the next.
class TextGridReading {
 public:
  // file_name: read_textgrid's; the same for every call.
  std::shared_ptr<const TextGrid> read(const std::string& file_name);

 private:
  std::shared_ptr<const TextGrid> grid_;
};

// Parses the bytes of a file; faults and hints name it shown_name.
TextGrid parse_textgrid(std::string_view bytes, const std::string& shown_name);

// The interval tiers the intervals are taken from: those of tier_names, each
// name in the order given, every tier of a name in the file's order (no
// names: every interval tier, in the file's order). A name that no tier has,
// names of point tiers only, and a grid without an interval tier are
// refused; the hint lists the tiers there are. Each point tier passed over
// gets a note on notes (may be nullptr).
std::vector<const TextGridTier*> select_interval_tiers(const TextGrid& grid,
                                                       const std::string& shown_name,
                                                       std::span<const std::string> tier_names = {},
                                                       std::ostream* notes = nullptr);

// The tiers a figure draws, interval and point tiers alike: those of
// tier_names as above, or every tier in the file's order. A name that no tier
// has and a grid without tiers are refused.
std::vector<const TextGridTier*> select_figure_tiers(const TextGrid& grid,
                                                     const std::string& shown_name,
                                                     std::span<const std::string> tier_names = {});

// Holds the tiers to a recording of recording_s seconds: a labelled interval
// (any interval when empty labels count) of these tiers that ends more than
// recording_length_tolerance_s after the recording's end is refused (the
// Fault above, the hint naming its line and both lengths). A grid whose
// length differs from the recording's by more than that tolerance gets a
// hint on diagnostics (may be nullptr) and is used all the same.
void check_textgrid_for_recording(const TextGrid& grid,
                                  std::span<const TextGridTier* const> tiers,
                                  const std::string& shown_name, double recording_s,
                                  bool empty_labels_count, std::ostream* diagnostics);

// True for a label that holds nothing but blanks: such intervals (Praat's
// unlabelled stretches) are left out of the interval statistics unless asked.
bool is_empty_label(std::string_view label);

}  // namespace vocalyse
