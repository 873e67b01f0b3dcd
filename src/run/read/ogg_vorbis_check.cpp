#include "run/read/ogg_vorbis_check.h"

#include <ogg/ogg.h>
#include <unistd.h>
#include <vorbis/codec.h>

#include <cerrno>
#include <cstring>

namespace vocalyse {
namespace {

constexpr long read_size = 4096;

// Everything libogg and libvorbis hold, given back on every way out.
struct HeaderCheck {
  ogg_sync_state sync{};
  ogg_stream_state stream{};
  vorbis_info info{};
  vorbis_comment comment{};
  bool stream_started = false;

  HeaderCheck() {
    ogg_sync_init(&sync);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
  }
  ~HeaderCheck() {
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    if (stream_started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }
  HeaderCheck(const HeaderCheck&) = delete;
  HeaderCheck& operator=(const HeaderCheck&) = delete;
};

bool is_vorbis_identification(const ogg_packet& packet) {
  return packet.bytes >= 7 && packet.packet[0] == 1 && std::memcmp(packet.packet + 1, "vorbis", 6) == 0;
}

}  // namespace

OggVorbisHeaders check_ogg_vorbis_headers(int descriptor) {
  char magic[4];
  if (::pread(descriptor, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
      std::memcmp(magic, "OggS", 4) != 0) {
    return OggVorbisHeaders::other;
  }
  HeaderCheck check;
  int headers = 0;
  off_t offset = 0;
  // Bytes passed over between pages: libsndfile finds its way past them
  // otherwise than libogg does, so a Vorbis stream with any is refused.
  bool skipped = false;
  for (;;) {
    ogg_page page;
    for (long seek; (seek = ogg_sync_pageseek(&check.sync, &page)) != 0;) {
      if (seek < 0) {
        if (headers > 0) return OggVorbisHeaders::broken;
        skipped = true;
        continue;
      }
      // The first page names the stream that libsndfile decodes; pages of
      // other streams are passed over, as it passes them.
      if (!check.stream_started) {
        if (ogg_stream_init(&check.stream, ogg_page_serialno(&page)) != 0) return OggVorbisHeaders::other;
        check.stream_started = true;
      }
      if (ogg_stream_pagein(&check.stream, &page) != 0) continue;
      ogg_packet packet;
      for (int got; (got = ogg_stream_packetout(&check.stream, &packet)) != 0;) {
        if (got < 0) return OggVorbisHeaders::broken;  // a gap within the headers
        if (headers == 0 && !is_vorbis_identification(packet)) return OggVorbisHeaders::other;
        if (skipped) return OggVorbisHeaders::broken;
        if (vorbis_synthesis_headerin(&check.info, &check.comment, &packet) != 0) {
          return OggVorbisHeaders::broken;
        }
        if (++headers == 3) return OggVorbisHeaders::complete;
      }
    }
    char* buffer = ogg_sync_buffer(&check.sync, read_size);
    if (buffer == nullptr) return OggVorbisHeaders::other;
    ssize_t got = 0;
    do {
      got = ::pread(descriptor, buffer, read_size, offset);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    ogg_sync_wrote(&check.sync, got);
    offset += got;
  }
  // The file ended (or could not be read) before the third header. Without
  // a first Vorbis packet it is no Vorbis stream, and libsndfile judges it.
  return headers > 0 ? OggVorbisHeaders::broken : OggVorbisHeaders::other;
}

}  // namespace vocalyse
