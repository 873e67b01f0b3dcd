// The rows of the CSV table as text: the heading and one line per processed
// frame, LF line ends, '.' as the decimal point whatever the locale. The CSV
// file and the page of --html (which carries the table) write them alike.
#pragma once

#include <cstddef>

#include "run/frames/frame_result.h"
#include "run/outputs/line_builder.h"

namespace vocalyse {

// A row: up to nine numbers, their commas and the line end.
constexpr size_t csv_row_capacity = 9 * number_capacity + 16;

// The heading line (with its line end) of a table whose rows carry a
// voicing probability or not (RowLayout::voicing_probability).
const char* csv_heading(bool voicing_probability);

// Writes the row's line into text (csv_row_capacity bytes) and returns its
// length. has_time_axis: the recording has a positive rate (else time_s is
// left empty).
size_t compose_csv_row(const FrameResult& row, bool voicing_probability, bool has_time_axis,
                       char* text);

}  // namespace vocalyse
