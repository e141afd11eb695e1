// The Java engine's own decoder family beside the image manager's decoders on the same bytes,
// in the same process, all data at once, every frame decoded into plain-memory bitmaps:
//   a 1920 x 1080 JPEG (quality 90, 4:2:0), a 1920 x 1080 RGB PNG, and an animated GIF of
//   about 1 MB (full frames of 640 x 360, 256 colours).
// The pictures are encoded at start-up from a pattern that does not compress to nothing.
// Prints the median time of each case and the ratios family / image manager (goal <= 1.3x).
#include "bench_smoke.h"
#include "gif_decoder.h"
#include "image_manager.h"
#include "imagemanager/bench_pictures.h"
#include "jpeg_decoder.h"
#include "pcsl_image_decoder.h"
#include "png_decoder.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;


int writeToVector(GifFileType *gif, const GifByteType *bytes, int length) {
  static_cast<Bytes *>(gif->UserData)->insert(static_cast<Bytes *>(gif->UserData)->end(), bytes, bytes + length);
  return length;
}

// Full frames until the file reaches `target` bytes.
Bytes encodeGif(int width, int height, size_t target) {
  Bytes out;
  int error = 0;
  GifFileType *gif = EGifOpen(&out, writeToVector, &error);
  if (!gif) return out;
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i)
    colours[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(i * 7), static_cast<GifByteType>(i * 13)};
  ColorMapObject *map = GifMakeMapObject(256, colours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  std::vector<GifByteType> row(static_cast<size_t>(width));
  for (int f = 0; out.size() < target && f < 1000; ++f) {
    GraphicsControlBlock gcb{};
    gcb.DelayTime = 4;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) row[x] = static_cast<GifByteType>(((x / 3) ^ (y / 2)) + f * 5 + (x * y) % 7);
      EGifPutLine(gif, row.data(), width);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Plain-memory bitmaps for the family.
struct Sized {
  int32_t width;
  std::vector<uint32_t> pixels;
};
void *createSized(void *, int32_t w, int32_t h) { return new Sized{w, std::vector<uint32_t>(static_cast<size_t>(w) * h)}; }
void freeSized(void *, void *b) { delete static_cast<Sized *>(b); }
uint32_t *rowOfSized(void *, void *b, int32_t y) {
  auto *s = static_cast<Sized *>(b);
  const size_t at = static_cast<size_t>(y) * static_cast<size_t>(s->width);
  return y >= 0 && at < s->pixels.size() ? s->pixels.data() + at : nullptr;
}

// Every frame through the family; the pixels decoded.
int64_t throughFamily(int32_t kind, const Bytes &bytes) {
  const PcslBitmapOps ops{createSized, freeSized, rowOfSized, nullptr, nullptr};
  PcslImageDecoder *d = pcsl_image_decoder_create(kind, &ops);
  if (!d) return 0;
  int64_t pixels = 0;
  PcslDecoderInfo info{};
  if (d->setData(d, bytes.data(), bytes.size(), 1) == 0 && d->getInfo(d, &info) == 0)
    for (int32_t i = 0; i < info.frameCount; ++i)
      if (d->decodeFrame(d, i) == PCSL_FRAME_COMPLETE) pixels += int64_t{info.width} * info.height;
  d->destroy(d);
  return pixels;
}

// Every frame through the image manager; the pixels decoded.
int64_t throughManager(const Bytes &bytes) {
  ImageSource s = _image_source_create(bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0);
  if (!s) return 0;
  _image_source_set_data(s, bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  ImageSourceInfo info{};
  int64_t pixels = 0;
  if (_image_source_get_info(s, &info, 0))
    for (int i = 0; i < info.frameCount; ++i) {
      ImageFrameInfo fi{};
      if (_image_frame_get_info(_image_source_get_frame(s, i), &fi)) pixels += int64_t{fi.width} * fi.height;
      if (i > 0) _image_source_clear_frames(s, i);
    }
  _image_source_destroy(s);
  return pixels;
}

// Median over repetitions, in milliseconds; 0 when a run decoded nothing.
double measure(const std::function<int64_t()> &call) {
  const int reps = benchCount(9);
  std::vector<double> times;
  for (int r = 0; r < reps; ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (call() == 0) return 0;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  image_manager_register_decoder(IMAGE_TYPE_PNG, png_decoder_create);
  image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
  jpeg_decoder_register();
  const int w = benchSize(1920, 192), h = benchSize(1080, 108);
  const Bytes jpeg = benchpic::encodeJpeg(w, h), png = benchpic::encodePng(w, h);
  const Bytes gif = encodeGif(benchSize(640, 64), benchSize(360, 36), benchSize<size_t>(1000000, 20000));
  struct Case {
    const char *name;
    int32_t kind;
    const Bytes &bytes;
  } cases[] = {{"jpeg", PCSL_IMAGE_JPEG, jpeg}, {"png", PCSL_IMAGE_PNG, png}, {"gif", PCSL_IMAGE_GIF, gif}};
  bool ok = true;
  char ratios[256] = "pcsl decoder ratios:";
  for (const Case &c : cases) {
    const double family = measure([&] { return throughFamily(c.kind, c.bytes); });
    const double manager = measure([&] { return throughManager(c.bytes); });
    std::printf("%-4s %8zu bytes  family %8.2f ms  image manager %8.2f ms\n", c.name, c.bytes.size(), family, manager);
    if (family <= 0 || manager <= 0) {
      ok = false;
      continue;
    }
    char part[64];
    std::snprintf(part, sizeof part, " %s %.2fx", c.name, family / manager);
    std::strncat(ratios, part, sizeof ratios - std::strlen(ratios) - 1);
  }
  if (!ok) {
    std::printf("a case decoded nothing\n");
    return 1;
  }
  std::printf("%s (goal <= 1.3x each)\n", ratios);
  return 0;
}
