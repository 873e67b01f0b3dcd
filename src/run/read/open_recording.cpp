/*
 * Picks the reader from the options: a conversion, a channel or a rate calls for the libsndfile
 * reader, and without them the WAV reader is opened on the file before it is returned.
 */
#include "run/read/open_recording.h"

#include "run/read/sound_file_reader.h"
#include "run/read/wav_reader.h"

namespace vocalyse {

std::unique_ptr<Recording> open_recording(const std::string& data_file_name,
                                          const ReaderOptions& options,
                                          std::ostream* diagnostics) {
  if (options.convert || options.channel != 0 || options.rate_hz != 0) {
    return std::make_unique<SoundFileReader>(
        data_file_name, DecodeSettings{options.channel, options.rate_hz, options.threads}, diagnostics);
  }
  auto reader = std::make_unique<WavReader>();
  reader->open(data_file_name);
  return reader;
}

}  // namespace vocalyse
