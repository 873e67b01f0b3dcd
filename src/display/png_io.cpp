/*
 * Converts between framebuffers and PNG files through libpng's simplified API. Both save functions
 * encode with write_png and differ in how the file comes into being: one commits a WholeFile, the
 * other creates the path itself and removes it on failure. load_png goes the other way, expanding
 * the image to RGB and looking each colour up in the default palette. Failures travel as text, and
 * an empty string from a save means success.
 */
#include "display/png_io.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/descriptor_stream.h"
#include "base/whole_file.h"

namespace vocalyse {
namespace {

// The buffer of a page written new: more than a page's PNG takes.
constexpr size_t new_png_buffer_bytes = 65536;

std::string png_failure(const png_image& image) {
  return image.message[0] != '\0' ? std::string(image.message) : std::string("libpng failed");
}

// Encodes the framebuffer into stream: empty, or libpng's reason.
std::string write_png(const Framebuffer& framebuffer, std::FILE* stream) {
  // Three bytes per entry in red, green, blue order: colour 6 fills bytes 18 to 20 with aa, 55,
  // 00.
  std::array<png_byte, 3 * palette_size> colour_map{};
  for (size_t i = 0; i < default_palette.size(); ++i) {
    colour_map[3 * i] = default_palette[i].red;
    colour_map[3 * i + 1] = default_palette[i].green;
    colour_map[3 * i + 2] = default_palette[i].blue;
  }
  png_image image;
  // libpng expects the structure zeroed, with its version set, before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(framebuffer.width());
  image.height = static_cast<png_uint_32>(framebuffer.height());
  // In this format a pixel is one byte holding a colour map index, so the framebuffer's pixels are
  // passed as they are and the row stride equals the width.
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = palette_size;

  int written = png_image_write_to_stdio(&image, stream, 0, framebuffer.pixels().data(),
                                         framebuffer.width(), colour_map.data());
  const bool failed = written == 0 || (image.warning_or_error & PNG_IMAGE_ERROR) != 0;
  std::string reason = failed ? png_failure(image) : std::string();
  png_image_free(&image);
  return reason;
}

}  // namespace

std::string save_png(const Framebuffer& framebuffer, const std::string& path) {
  // Written whole or not at all (base/whole_file.h).
  WholeFile file(path, WholeFile::Sync::no);
  std::FILE* stream = file.stream();
  if (stream == nullptr) return file.error();
  const std::string reason = write_png(framebuffer, stream);
  // Leaving before commit means the unfinished image does not take the place of a file at path.
  if (!reason.empty()) return reason;  // the temporary file is removed
  if (!file.commit()) return file.error();
  return {};
}

std::string save_new_png(const Framebuffer& framebuffer, const std::string& path) {
  auto reason_of = [](int error) { return std::generic_category().message(error); };
  int descriptor = -1;
  do {
    // O_EXCL makes the call fail if anything already has this name, even a symbolic link; an open
    // interrupted by a signal is tried again.
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0666);
  } while (descriptor < 0 && errno == EINTR);
  // Returns before the unlink below, so a file that was already there and made the open fail is
  // not deleted.
  if (descriptor < 0) return reason_of(errno);
  // A page takes one write.
  std::vector<char> buffer(new_png_buffer_bytes);
  // The stream uses the buffer until fclose, so the vector must outlive it.
  std::FILE* stream =
      open_descriptor_stream(descriptor, DescriptorOwner::stream, buffer.data(), buffer.size(), _IOFBF);
  std::string reason;
  if (stream == nullptr) {
    // The reason is taken before close, which may change errno. With no stream to own the
    // descriptor, it is closed here.
    reason = reason_of(errno);
    ::close(descriptor);
  } else {
    reason = write_png(framebuffer, stream);
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (reason.empty() && !flushed) reason = reason_of(errno);
    // fclose stands first in the condition so that the stream is closed even after an earlier
    // failure, whose reason is kept. Closing can itself report a write error.
    if (std::fclose(stream) != 0 && reason.empty()) reason = reason_of(errno);
  }
  if (!reason.empty()) ::unlink(path.c_str());
  return reason;
}

std::optional<Framebuffer> load_png(const std::string& path, std::string* error) {
  auto fail = [error](const std::string& reason) -> std::optional<Framebuffer> {
    if (error != nullptr) *error = reason;
    return std::nullopt;
  };
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return fail(png_failure(image));
  // Asks libpng to convert whatever the file holds to 8-bit RGB. This must precede PNG_IMAGE_SIZE,
  // which computes the buffer size from the format.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, which the offset computed below relies on.
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    std::string reason = png_failure(image);
    png_image_free(&image);
    return fail(reason);
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  Framebuffer framebuffer(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // At width 640 the pixel (2, 1) starts at byte 3 * (640 + 2) = 1926.
      const size_t at = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
      const Rgb colour{rgb[at], rgb[at + 1], rgb[at + 2]};
      int index = 0;
      while (index < palette_size && default_palette[static_cast<size_t>(index)] != colour) ++index;
      // The search ran through the palette without a match. The first such pixel, row by row, ends
      // the load and is named in the reason.
      if (index == palette_size) {
        char where[96];
        std::snprintf(where, sizeof where, "colour #%02x%02x%02x at (%d, %d) is not in the palette",
                      colour.red, colour.green, colour.blue, x, y);
        return fail(where);
      }
      framebuffer.set_pixel(x, y, static_cast<uint8_t>(index));
    }
  }
  return framebuffer;
}

}  // namespace vocalyse
