// The choice of reader: the 44-byte WAV reader by default, libsndfile's
// decoder when the options ask to convert, take a channel or resample.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "run/read/recording.h"

namespace vocalyse {

// Opens the data file with the reader the options choose.
// "** Error to open %s **", status 1; through libsndfile also
// "** Error to decode %s **" and a channel the file does not have.
std::unique_ptr<Recording> open_recording(const std::string& data_file_name,
                                          const ReaderOptions& options = {},
                                          std::ostream* diagnostics = nullptr);

}  // namespace vocalyse
