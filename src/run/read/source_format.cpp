/*
 * Opens a recording with libsndfile for its rate and channel count, and builds the encoding text
 * from the library's own format tables.
 */
#include "run/read/source_format.h"

#include <sndfile.h>

namespace vocalyse {

SourceFormat describe_source(const std::string& file_name) {
  SourceFormat source;
  // Zeroed because sf_open expects a format of 0 when it reads a file with a header.
  SF_INFO info{};
  SNDFILE* file = sf_open(file_name.c_str(), SFM_READ, &info);
  if (file == nullptr) return source;
  source.sample_rate = info.samplerate;
  source.channels = info.channels;
  SF_FORMAT_INFO major{};
  major.format = info.format & SF_FORMAT_TYPEMASK;
  SF_FORMAT_INFO subtype{};
  subtype.format = info.format & SF_FORMAT_SUBMASK;
  // This query needs no open file, hence the null handle; 0 means the format was found.
  const bool has_major = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0;
  const bool has_subtype = sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0;
  if (has_major && major.extension != nullptr) source.encoding = major.extension;
  if (has_subtype && subtype.name != nullptr) {
    // A 16-bit WAV gives "wav Signed 16 bit PCM"; without a major format there is no leading
    // space.
    if (!source.encoding.empty()) source.encoding += ' ';
    source.encoding += subtype.name;
  }
  sf_close(file);
  return source;
}

}  // namespace vocalyse
