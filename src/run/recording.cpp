/*
 * Hands the caller an owned WavReader, already open on the named data file.
 */
#include "run/recording.h"

#include "run/wav_reader.h"

namespace vocalyse {

std::unique_ptr<Recording> open_recording(const std::string& data_file_name) {
  auto reader = std::make_unique<WavReader>();
  reader->open(data_file_name);
  return reader;
}

}  // namespace vocalyse
