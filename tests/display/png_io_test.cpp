// PNG pages: indexed colour with the palette, every pixel as in the
// framebuffer, checked with libpng's own decoder.
#include "display/png_io.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "test_support.h"

namespace vocalyse {
namespace {

using vocalyse::testing::TempDir;

// Every colour in stripes and a diagonal, so that a wrong bit depth, row
// stride or palette order changes some pixel.
Framebuffer patterned(int width, int height) {
  Framebuffer framebuffer(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      framebuffer.set_pixel(x, y, static_cast<uint8_t>((x / 3 + y * 7 + (x == y ? 5 : 0)) % 16));
    }
  }
  return framebuffer;
}

struct DecodedPng {
  int colour_type = -1;
  std::vector<Rgb> palette;
  std::vector<uint8_t> indices;  // one per pixel
  std::vector<png_bytep> rows;   // kept here, not in a local, across setjmp
  png_uint_32 width = 0;
  png_uint_32 height = 0;
};

// libpng's low-level reader, unpacking the indices to one byte a pixel.
bool decode_with_libpng(const std::string& path, DecodedPng& out) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.colour_type = png_get_color_type(png, info);
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count) != 0) {
    for (int i = 0; i < count; ++i) out.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
  }
  png_set_packing(png);
  png_read_update_info(png, info);
  out.indices.assign(size_t{out.width} * out.height, 0);
  for (png_uint_32 y = 0; y < out.height; ++y) out.rows.push_back(out.indices.data() + size_t{y} * out.width);
  png_read_image(png, out.rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return true;
}

TEST(PngPage, IsIndexedColourWithThePaletteAndEveryPixelOfTheFramebuffer) {
  TempDir dir;
  const Framebuffer framebuffer = patterned(640, 480);
  const std::string path = dir.file("page.png");
  ASSERT_EQ(save_png(framebuffer, path), "");

  DecodedPng decoded;
  ASSERT_TRUE(decode_with_libpng(path, decoded));
  EXPECT_EQ(decoded.colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(decoded.width, 640u);
  EXPECT_EQ(decoded.height, 480u);
  EXPECT_EQ(decoded.palette, std::vector<Rgb>(default_palette.begin(), default_palette.end()));
  ASSERT_EQ(decoded.indices.size(), framebuffer.pixels().size());
  EXPECT_TRUE(std::equal(decoded.indices.begin(), decoded.indices.end(), framebuffer.pixels().begin()));
}

TEST(PngPage, LoadsBackIntoAnEqualFramebuffer) {
  TempDir dir;
  for (auto [width, height] : {std::pair{640, 400}, std::pair{7, 3}}) {
    const Framebuffer framebuffer = patterned(width, height);
    const std::string path = dir.file("round.png");
    ASSERT_EQ(save_png(framebuffer, path), "");
    std::string error;
    std::optional<Framebuffer> loaded = load_png(path, &error);
    ASSERT_TRUE(loaded.has_value()) << error;
    EXPECT_TRUE(*loaded == framebuffer) << width << "x" << height;
  }
  // The temporary file became the page: the folder holds nothing else.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PngPage, ThatCannotBeWrittenGivesTheReasonAndLeavesNoFile) {
  TempDir dir;
  const std::string path = dir.file("missing-folder/page.png");
  EXPECT_NE(save_png(patterned(16, 16), path), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PngPage, LoadRefusesColoursOutsideThePaletteAndFilesThatAreNoPng) {
  TempDir dir;
  // An RGB image with one colour that no palette entry has.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = PNG_FORMAT_RGB;
  const png_byte pixels[6] = {0xff, 0xff, 0xff, 0x12, 0x34, 0x56};
  ASSERT_NE(png_image_write_to_file(&image, dir.file("rgb.png").c_str(), 0, pixels, 0, nullptr), 0);
  std::string error;
  EXPECT_FALSE(load_png(dir.file("rgb.png"), &error).has_value());
  EXPECT_NE(error.find("#123456 at (1, 0)"), std::string::npos) << error;

  vocalyse::testing::write_text(dir.file("text.png"), "not an image");
  error.clear();
  EXPECT_FALSE(load_png(dir.file("text.png"), &error).has_value());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace vocalyse
