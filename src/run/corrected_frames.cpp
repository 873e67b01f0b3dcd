/*
 * Puts the voicing and pitch of an exported, possibly hand-corrected CSV in place of a run's own
 * results. check must come first: it sets the table's mode, reads the whole file against the run's
 * settings, and rewinds to the first row. apply then reads the file a second time, one row per
 * frame, so a mismatch in layout, times or row count stops the run before any frame is changed.
 * Both go through next_row, which shares the file position and line counter, and every mismatch
 * ends in refuse, which throws.
 */
#include "run/corrected_frames.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/printable.h"
#include "run/outputs/csv_rows.h"
#include "run/outputs/line_builder.h"

namespace vocalyse {
namespace {

// check compares times as text, so this has to equal the number of decimals in the CSV's time
// column.
constexpr int time_decimals = 6;

// Splits a line at its commas (the tool's CSV quotes nothing).
std::vector<std::string> fields_of(const std::string& line) {
  // An empty field still counts: "1,2," gives three fields and an empty line gives one, so the
  // column check in next_row sees the true number of commas.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

bool whole_number(const std::string& text, int32_t& value) {
  // Ten characters are enough for INT32_MAX and cannot overflow the long long, so the range test
  // below sees the true number. value is left alone on failure.
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() + text.size() || number < 0 || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  return true;
}

}  // namespace

CorrectedFrames::CorrectedFrames(std::string file_name) : file_name_(std::move(file_name)) {
  file_ = std::fopen(file_name_.c_str(), "rb");
  if (file_ == nullptr) {
    // Throwing from the constructor means the destructor does not run, and with no file open there
    // is nothing to close.
    throw open_error(file_name_, "Hint: --pitch-from takes the CSV that a page exports (" +
                                     std::string(std::strerror(errno)) + ")");
  }
}

CorrectedFrames::~CorrectedFrames() {
  if (file_ != nullptr) std::fclose(file_);
}

// Always throws; next_row, check and apply rely on that and use their values after it without
// another test.
void CorrectedFrames::refuse(const std::string& why) const {
  throw Fault(format_message("** Error to read %s **", file_name_), 1,
              "Hint: " + printable(file_name_) + " " + why +
                  "; export the corrected CSV again from this recording's page (--html), "
                  "or run without --pitch-from");
}

bool CorrectedFrames::next_row(Row& row) {
  check_interrupt();
  text_.clear();
  int c = 0;
  while ((c = std::fgetc(file_)) != EOF && c != '\n') text_.push_back(static_cast<char>(c));
  // Only an end of file with nothing read ends the table. A last line without a line end still has
  // text here and is parsed as a row.
  if (c == EOF && text_.empty()) return false;
  ++line_;
  const std::vector<std::string> f = fields_of(text_);
  // The count includes `corrected`, and one fewer is accepted too: 10 or 9 fields with --track, 9
  // or 8 without. This also guarantees that the indexes used below exist.
  const size_t columns = tracked_ ? 10 : 9;  // the table's and `corrected`
  if (f.size() != columns && f.size() != columns - 1) {
    refuse("line " + std::to_string(line_) + " has " + std::to_string(f.size()) + " fields, not " +
           std::to_string(columns));
  }
  int32_t analysed = 0;
  int32_t voiced = 0;
  // The voiced field is read only for an analysed frame; otherwise its content is ignored and the
  // frame counts as unvoiced.
  if (!whole_number(f[0], row.frame) || !whole_number(f[2], row.amplitude) ||
      !whole_number(f[3], analysed) || analysed > 1 ||
      (analysed == 1 && (!whole_number(f[4], voiced) || voiced > 1))) {
    refuse("line " + std::to_string(line_) + " is no row of the frame table");
  }
  row.time = f[1];
  row.analysed = analysed == 1;
  row.voiced = voiced == 1;
  row.pitch_hz = 0.0;
  if (row.voiced) {
    char* end = nullptr;
    row.pitch_hz = std::strtod(f[5].c_str(), &end);
    // The empty test is needed because strtod stops at the start of an empty field, which would
    // look like a full parse. Writing the comparison as !(pitch > 0) refuses NaN along with zero
    // and negative pitches.
    if (f[5].empty() || end != f[5].c_str() + f[5].size() || !(row.pitch_hz > 0.0) ||
        !std::isfinite(row.pitch_hz) || row.pitch_hz > 32767.0) {
      refuse("line " + std::to_string(line_) + " is voiced without a pitch in Hz");
    }
  }
  return true;
}

void CorrectedFrames::check(const RunSettings& settings) {
  // Set before any row is read, since next_row picks its column count by it.
  tracked_ = settings.rows.voicing_probability;
  min_pitch_ = settings.conditions.min_pitch;
  // The heading: the table of this mode, with or without `corrected`.
  std::string heading;
  // Reading stops at 256 characters, so a file without line ends is not taken in whole as a
  // heading.
  int c = 0;
  while ((c = std::fgetc(file_)) != EOF && c != '\n' && heading.size() < 256) heading.push_back(static_cast<char>(c));
  std::string expected = csv_heading(tracked_);
  expected.pop_back();  // its line end
  if (heading != expected && heading != expected + ",corrected") {
    const std::string other = csv_heading(!tracked_);
    // The heading of the other mode gets a hint of its own. Only its beginning is compared, so a
    // `corrected` column after it does not matter.
    if (heading.rfind(other.substr(0, other.size() - 1), 0) == 0) {
      refuse(std::string("is the table of a run ") + (tracked_ ? "without" : "with") +
             " --track; run " + (tracked_ ? "without" : "with") + " --track, as the page's run was");
    }
    refuse("does not begin with the frame table's heading " + expected);
  }
  line_ = 1;
  first_row_ = std::ftell(file_);
  // Every row: the frames of this run, at this run's times.
  Row row;
  int32_t rows = 0;
  char time[64];
  while (next_row(row)) {
    ++rows;
    LineWriter line(time);
    if (settings.sample_rate > 0) line.add_fixed(frame_time_s(settings, rows), time_decimals);
    // Frames must run from 1 without gaps, and the time must match to the last decimal as text.
    if (row.frame != rows || row.time != time) {
      refuse("line " + std::to_string(line_) + " is frame " + std::to_string(row.frame) + " at " +
             row.time + " s, where this run has frame " + std::to_string(rows) + " at " + time +
             " s: another frame step or window, or another recording");
    }
  }
  // The run writes a row for each frame read after the window's lead, and
  // one more, of zeros, when the recording ends on a frame's boundary.
  if (rows < settings.frame_count - settings.lead_frames || rows > settings.frame_count + 1) {
    // With a frame_count of 100 and a lead of 2 frames, 98 to 101 rows are accepted.
    refuse("has " + std::to_string(rows) + " frames where this run has " +
           std::to_string(settings.frame_count) + ": the CSV of another recording or frame step");
  }
  // The seek also clears the end-of-file state left by the first reading, and the line counter
  // goes back with it so that messages from apply name the right line.
  std::fseek(file_, first_row_, SEEK_SET);
  line_ = 1;
}

// Uses up one row per call, so it must be called once for each frame in order, including frames
// that are not analysed.
void CorrectedFrames::apply(FrameResult& result) {
  Row row;
  if (!next_row(row)) refuse("ended before frame " + std::to_string(result.frame_number));
  // The amplitude comes from the recording itself, so it tells apart two recordings whose frame
  // times and counts agree.
  if (row.frame != result.frame_number || row.amplitude != result.amplitude ||
      row.analysed != result.analysed) {
    refuse("gives frame " + std::to_string(row.frame) + " the amplitude " + std::to_string(row.amplitude) +
           " where this recording's frame " + std::to_string(result.frame_number) + " has " +
           std::to_string(result.amplitude) + ": the CSV of another recording");
  }
  // The row has been read and compared by now, so the next call stays in step; the result keeps
  // its own values.
  if (!result.analysed) return;
  // The row keeps the decimals its run writes the pitch with.
  result.voiced = row.voiced;
  // An unvoiced frame takes the run's min. pitch, not the 0 that next_row leaves in the row.
  result.pitch_hz = row.voiced ? row.pitch_hz : min_pitch_;
}

}  // namespace vocalyse
