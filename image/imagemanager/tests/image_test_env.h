// Shared by the image manager's and the decoders' tests: the window system booted on the
// memory-backed display, fixture files made at test time, and decoding through the
// manager (all at once, or one byte at a time).
#pragma once

#include "image_manager.h"
#include "window_test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imgtest {

inline std::vector<uint8_t> readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a command line; true on exit status 0.
inline bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

struct Picture {
  int32_t width = 0, height = 0;
  bool complete = false;
  int32_t flags = 0, duration = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first
  bool operator==(const Picture &o) const {
    return width == o.width && height == o.height && complete == o.complete && pixels == o.pixels;
  }
};

// The pixels of a frame's bitmap, read under its lock.
inline Picture pictureOf(ImageSourceFrame *frame) {
  Picture p;
  if (!frame) return p;
  ImageFrameInfo info{};
  p.complete = _image_frame_get_info(frame, &info) == 1;
  p.width = info.width, p.height = info.height, p.flags = info.flags, p.duration = info.duration;
  GraphicsBitmap b = frame->bitmap;
  if (!p.complete || !b.cairoSurface) return p;
  if (b.hsurface) McSurface_lock(b.hsurface, nullptr, nullptr);
  cairo_surface_flush(b.cairoSurface);
  const uint8_t *data = cairo_image_surface_get_data(b.cairoSurface);
  const int stride = cairo_image_surface_get_stride(b.cairoSurface);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) p.pixels.push_back(reinterpret_cast<const uint32_t *>(data + y * stride)[x]);
  if (b.hsurface) McSurface_unlock(b.hsurface);
  return p;
}

// Decodes frame `index` (and the frames before it) of `bytes`: handed over at once, or one
// byte more at a time with a decode attempt after each.
inline std::vector<Picture> decode(const std::vector<uint8_t> &bytes, int frames, bool bytewise, int useMemory = 1) {
  std::vector<Picture> out;
  ImageSource source = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), useMemory, 0);
  if (!source) return out;
  if (bytewise) {
    for (size_t n = 1; n < bytes.size(); ++n) {
      _image_source_set_data(source, bytes.data(), static_cast<int32_t>(n), 0);
      ImageSourceInfo info{};
      if (_image_source_get_info(source, &info, 0) && info.frameCount > 0)
        if (ImageSourceFrame *f = _image_source_get_frame(source, info.frameCount - 1)) {
          ImageFrameInfo fi{};
          _image_frame_get_info(f, &fi);
        }
    }
  }
  _image_source_set_data(source, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ImageSourceInfo info{};
  _image_source_get_info(source, &info, 0);
  for (int i = 0; i < frames; ++i) {
    ImageSourceFrame *f = _image_source_get_frame(source, i);
    if (!f) break;
    out.push_back(pictureOf(f));
  }
  _image_source_destroy(source);
  return out;
}

// RGBA bytes (top row first) as 0xAARRGGBB words.
inline std::vector<uint32_t> fromRgba(const std::vector<uint8_t> &rgba) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    words.push_back(uint32_t{rgba[i + 3]} << 24 | uint32_t{rgba[i]} << 16 | uint32_t{rgba[i + 1]} << 8 | rgba[i + 2]);
  return words;
}

// A synchronous source over the first `length` bytes of `bytes` (all when 0), its info read;
// destroyed with the helper.
struct Source {
  std::vector<uint8_t> bytes;
  ImageSource s = nullptr;
  ImageSourceInfo info{};
  bool infoKnown = false;
  explicit Source(std::vector<uint8_t> b, size_t length = 0, bool all = true) : bytes(std::move(b)) {
    s = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
    if (!s) return;
    _image_source_set_data(s, bytes.data(), static_cast<int32_t>(length ? length : bytes.size()), all);
    infoKnown = _image_source_get_info(s, &info, 0) == 1;
  }
  ~Source() { _image_source_destroy(s); }
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  ImageSourceFrame *frame(int i = 0) { return _image_source_get_frame(s, i); }
  // Decodes frame i as far as the data allows: true when it is complete.
  bool complete(int i = 0) {
    ImageSourceFrame *f = frame(i);
    ImageFrameInfo fi{};
    return f && _image_frame_get_info(f, &fi) == 1;
  }
};

class ImageTest : public wintest::WindowTest {
 protected:
  void TearDown() override {
    graphics_image_finalize();
    wintest::WindowTest::TearDown();
  }
  std::filesystem::path fixtures() { return dir_ / "fixtures"; }
};

}  // namespace imgtest
