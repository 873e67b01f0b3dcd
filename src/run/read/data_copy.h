// The temporary file that keeps the data of a recording that can be read
// once only (a pipe, a FIFO, a device, standard input), so that the run can
// read them twice: in $TMPDIR, else /tmp, unlinked at once, so that it goes
// with its descriptor. Both readers use it, and so does the store of the
// samples the libsndfile reader decodes (decoded_samples.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/fault.h"

namespace vocalyse {

struct DataCopyFile {
  int descriptor = -1;
  std::string folder;  // where it was made, for the hints
};

// Makes the file. "** Error to open %s **" (the data file), status 1, with a
// hint, when no file can be made there.
DataCopyFile make_data_copy_file(const std::string& data_file_name);

// The fault of a copy that could not be written (a full disk):
// "** Error to re-open %s **", status 1, with a hint naming the reason.
Fault data_copy_write_fault(const std::string& data_file_name, const std::string& folder,
                            const std::string& reason);

// Copies what descriptor delivers up to its end into a new data copy file
// and returns that file's descriptor at its start; closes descriptor. A
// pipe, a FIFO or a device can be read once only, and the recording may be
// decoded twice (the reader decodes it again when it cannot keep what it
// decoded first; the automatic range reads it in two passes). The faults of
// make_data_copy_file, "** Error to read %s **" and the copy's write fault.
int keep_data_copy(int descriptor, const std::string& data_file_name);

// Reads the file of descriptor from its start to its end, handing every
// block to take in order; looks for a signal between blocks. False, errno
// telling why, when the file cannot be read back.
bool read_from_start(int descriptor, const std::function<void(const unsigned char*, size_t)>& take);

}  // namespace vocalyse
