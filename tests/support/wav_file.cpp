/*
 * Builds WAV files byte by byte, with header fields that a test can set apart from the real data.
 * The header is made first in memory from a layout and the sample byte count; samples then follow
 * either in the same vector or through a fixed block straight to disk. Both ways write 16-bit
 * little-endian samples whatever format the header declares.
 */
#include "wav_file.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace vocalyse::testing {
namespace {

// Low byte first, on any host: 0xFFFE becomes FE FF, and so does the sample -2.
void put16(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xff));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

// Takes 64 bits so that sizes above the signed 32-bit range pass through; only the low 32 bits are
// written.
void put32(std::vector<uint8_t>& out, int64_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
}

void put_tag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

void write_all(std::ofstream& file, const std::vector<uint8_t>& bytes) {
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

WavLayout layout_with(int16_t format_tag, int16_t channels, int16_t bits_per_sample,
                      int16_t block_align) {
  WavLayout layout;
  layout.format_tag = format_tag;
  layout.channels = channels;
  layout.bits_per_sample = bits_per_sample;
  layout.block_align = block_align;
  return layout;
}

std::vector<uint8_t> wav_header(const WavLayout& layout, int64_t data_bytes) {
  std::vector<uint8_t> out;
  out.reserve(128);
  put_tag(out, "RIFF");
  put32(out, 0);  // patched below
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  // The extensible chunk is the 16 basic bytes plus 24: extension size 2, valid bits 2, channel
  // mask 4 and GUID 16.
  put32(out, layout.extensible_format ? 40 : 16);
  put16(out, layout.extensible_format ? 0xFFFE : layout.format_tag);
  put16(out, layout.channels);
  put32(out, layout.sample_rate);
  // The byte rate follows the declared block_align, even an inconsistent one: 22050 * 2 gives
  // 44100.
  put32(out, static_cast<int64_t>(layout.sample_rate) * layout.block_align);
  put16(out, layout.block_align);
  put16(out, layout.bits_per_sample);
  if (layout.extensible_format) {
    put16(out, 22);                 // extension size
    put16(out, layout.bits_per_sample);  // valid bits
    put32(out, 4);                  // channel mask
    put16(out, layout.format_tag);  // sub-format GUID, first two bytes the format code
    const uint8_t guid_rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), guid_rest, guid_rest + 14);
  }
  if (layout.list_chunk_before_data) {
    put_tag(out, "LIST");
    // 26 is INFO (4), ISFT (4), its size field (4) and the text (14), which is 13 characters and
    // the closing zero. The even length needs no padding byte.
    put32(out, 26);
    put_tag(out, "INFO");
    put_tag(out, "ISFT");
    put32(out, 14);
    const char software[14] = "Lavf58.76.100";
    out.insert(out.end(), software, software + 14);
  }
  put_tag(out, "data");
  put32(out, layout.data_size >= 0 ? layout.data_size : data_bytes);
  // Counts everything after the first 8 bytes, using the real data_bytes even when data_size
  // declares something else. A plain 44-byte header with 100 data bytes gives 136.
  const int64_t riff_size =
      static_cast<int64_t>(out.size()) - 8 + data_bytes + static_cast<int64_t>(layout.trailing_bytes.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>((riff_size >> (8 * i)) & 0xff);
  return out;
}

std::vector<uint8_t> wav_bytes(const std::vector<int16_t>& samples, const WavLayout& layout) {
  std::vector<uint8_t> out = wav_header(layout, static_cast<int64_t>(samples.size()) * 2);
  out.reserve(out.size() + samples.size() * 2 + layout.trailing_bytes.size());
  for (int16_t sample : samples) put16(out, sample);
  out.insert(out.end(), layout.trailing_bytes.begin(), layout.trailing_bytes.end());
  return out;
}

void write_wav(const std::string& path, const std::vector<int16_t>& samples, const WavLayout& layout) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  write_all(file, wav_bytes(samples, layout));
  if (!file) throw std::runtime_error("cannot write " + path);
}

void write_wav_samples(const std::string& path, int32_t sample_rate, int64_t count,
                       const std::function<int16_t(int64_t)>& sample) {
  WavLayout layout;
  layout.sample_rate = sample_rate;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  write_all(file, wav_header(layout, count * 2));
  std::array<char, 65536> block{};
  size_t used = 0;
  for (int64_t n = 0; n < count; ++n) {
    // Unsigned, so that the shift yields the plain high byte for negative samples too.
    const auto word = static_cast<uint16_t>(sample(n));
    block[used++] = static_cast<char>(word & 0xffu);
    block[used++] = static_cast<char>(word >> 8);
    // The block size is even, so a sample never straddles two blocks. 70000 samples make two full
    // blocks of 32768, and the last 4464 are written after the loop.
    if (used == block.size()) {
      file.write(block.data(), static_cast<std::streamsize>(used));
      used = 0;
    }
  }
  file.write(block.data(), static_cast<std::streamsize>(used));
  // Flushing before the check brings out errors of data still buffered, which the destructor would
  // not report.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace vocalyse::testing
