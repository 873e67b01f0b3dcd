// Standard input, output and error as the run expects them.
#pragma once

namespace vocalyse {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that the files the run opens never get one of them: a hint or a message
// written to a closed standard stream must not land in an output.
void keep_standard_descriptors_open() noexcept;

}  // namespace vocalyse
