// A figure's file written whole or not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vocalyse {

// Takes the next piece of the file; false when it cannot.
using FileBytes = std::function<bool(const unsigned char* data, size_t length)>;

// Writes the file at path with the bytes produce gives: produce is handed a
// function that writes the next piece (false when it cannot) and returns
// false on any failure of its own. The bytes go to a new temporary file
// beside path (never an existing file, never through a link), which is synced
// and renamed over path once produce has succeeded. Every failure, an
// exception of produce included, removes the temporary and throws
// "** Error to write PATH **", status 1.
void write_figure_file(const std::string& path,
                       const std::function<bool(const FileBytes& write)>& produce);

}  // namespace vocalyse
