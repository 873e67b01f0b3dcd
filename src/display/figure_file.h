// A figure's file: written whole or not at all, or through a pipe or a device.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vocalyse {

// Takes the next piece of the file; false when it cannot.
using FileBytes = std::function<bool(const unsigned char* data, size_t length)>;

// Writes the file at path with the bytes produce gives: produce is handed a
// function that writes the next piece (false when it cannot) and returns
// false on any failure of its own.
//
// Where path leads, its links followed:
// - to a regular file, or to nothing: the bytes go to a new temporary file
//   beside that file (never an existing file, never through a link), which
//   is synced and renamed over it once produce has succeeded. A link stays a
//   link: the file it leads to is replaced, as the run's other outputs write
//   where their links lead.
// - to a FIFO, a socket or a device (a pipe as /dev/stdout): the bytes are
//   written through it as they come (a FIFO waits for its reader). Such a
//   file is never replaced nor emptied; a failure in the middle leaves its
//   reader with part of the figure.
// Every failure, an exception of produce included, removes the temporary and
// throws "** Error to write PATH **", status 1; std::bad_alloc of produce
// and the interrupt Fault go on up as they are.
//
// With a descriptor (not -1), path is a new file that the caller made and
// holds open there (a batch's staged file, which the batch puts in place):
// the bytes go through it, which stays open, and a failure leaves the file
// to the caller.
void write_figure_file(const std::string& path,
                       const std::function<bool(const FileBytes& write)>& produce,
                       int descriptor = -1);

}  // namespace vocalyse
