// A stdio stream that writes through a descriptor already open for writing,
// made without a system call: fdopen asks the system for the descriptor's
// flags, this stream writes with write(2) itself and seeks with lseek(2).
// Its buffer is the caller's, so that the stream never looks at the file for
// one either.
//
// The stream writes as a stream on the descriptor would: a write that fails
// (also one cut short by a signal) sets the stream's error and leaves errno
// as the system set it. fclose closes the descriptor when the stream owns it,
// else leaves it open for its owner.
#pragma once

#include <cstddef>
#include <cstdio>

namespace vocalyse {

enum class DescriptorOwner { stream, caller };

// nullptr (errno set) when the stream cannot be made. mode is _IOFBF or
// _IOLBF; buffer (size bytes) must outlive the stream.
std::FILE* open_descriptor_stream(int descriptor, DescriptorOwner owner, char* buffer, size_t size,
                                  int mode);

// Writes all of data to descriptor, going on after a partial write or an
// interrupted one; false, errno set, when a write fails.
bool write_all(int descriptor, const void* data, size_t length);

}  // namespace vocalyse
