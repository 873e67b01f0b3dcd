// The headers of an Ogg Vorbis file, checked before libsndfile opens it.
//
// libsndfile 1.2 loses the Vorbis setup it started (about 6 KB, made by
// vorbis_info_init) when the headers of an Ogg Vorbis file are cut short or
// malformed, and a batch of such files would grow by that much a file. The
// three headers (identification, comment, setup) are read here with libogg
// and libvorbis, the libraries libsndfile decodes them with, and a file whose
// headers do not all arrive whole and valid, in pages that follow each other
// from the file's first byte without bytes between them, never reaches
// libsndfile (it finds its way past such bytes otherwise than libogg does).
#pragma once

namespace vocalyse {

enum class OggVorbisHeaders {
  other,     // not an Ogg stream that starts as Vorbis: libsndfile's to judge
  complete,  // the three headers of the first Vorbis stream are there and valid
  broken,    // one is missing, cut short, refused or after bytes that are no page
};

// Reads the file on descriptor from its start with pread (its offset stays
// where it is), up to the end of the third header or the end of the file.
OggVorbisHeaders check_ogg_vorbis_headers(int descriptor);

}  // namespace vocalyse
