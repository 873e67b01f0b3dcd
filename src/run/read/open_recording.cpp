/*
 * Any of convert, a channel or a rate leads to libsndfile; otherwise the WAV reader gets its
 * settings, is opened by name and is handed to the caller.
 */
#include "run/read/open_recording.h"

#include "run/read/sound_file_reader.h"
#include "run/read/wav_reader.h"

namespace vocalyse {

std::unique_ptr<Recording> open_recording(const std::string& data_file_name,
                                          const ReaderOptions& options,
                                          std::ostream* diagnostics) {
  // One request is enough: channel 2 with convert false still takes this branch.
  if (options.convert || options.channel != 0 || options.rate_hz != 0) {
    return std::make_unique<SoundFileReader>(data_file_name, options, diagnostics);
  }
  auto reader = std::make_unique<WavReader>();
  reader->set_in_batch(options.in_batch);
  reader->set_scan_threads(options.threads);
  reader->open(data_file_name);
  if (options.canonical_layout_only) reader->refuse_other_layouts();
  return reader;
}

}  // namespace vocalyse
