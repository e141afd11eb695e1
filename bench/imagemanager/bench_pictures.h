// Pictures the image benchmarks encode at start-up: an RGB pattern that does not compress to
// nothing, its JPEG (quality 90, 4:2:0) made by libjpeg and its PNG made by libpng.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace benchpic {

inline std::vector<uint8_t> pattern(int w, int h) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w + ((x * y) & 15));
      p[1] = static_cast<uint8_t>(y * 255 / h + ((x ^ y) & 7));
      p[2] = static_cast<uint8_t>((x + y) / 4 + ((x * 7 + y * 3) % 23));
    }
  return rgb;
}

inline std::vector<uint8_t> encodeJpeg(int w, int h) {
  const std::vector<uint8_t> rgb = pattern(w, h);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(y) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// One encoding into a buffer of the largest size it can take (asking libpng for the size first
// would encode the picture twice); empty when it failed.
inline std::vector<uint8_t> encodePng(int w, int h) {
  const std::vector<uint8_t> rgb = pattern(w, h);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) size = 0;
  out.resize(size);
  return out;
}

}  // namespace benchpic
