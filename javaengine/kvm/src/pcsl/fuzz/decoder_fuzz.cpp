// One decoder of the family (PCSL_FUZZ_CREATE) over any bytes: the first byte picks where the data is split between two
// setData calls; every frame is decoded after each. The JPEG decoder is also given a display
// size from that byte before the first call and a larger one before the second.
#include "pcsl_image_decoder.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" int sdk_printf(const char *, ...) { return 0; }

namespace {
struct Bitmap {
  int32_t width, height;
  uint32_t *pixels;
};
void *create(void *, int32_t w, int32_t h) {
  auto *b = new Bitmap{w, h, static_cast<uint32_t *>(std::calloc(static_cast<size_t>(w) * h, 4))};
  return b;
}
void release(void *, void *bitmap) {
  auto *b = static_cast<Bitmap *>(bitmap);
  std::free(b->pixels);
  delete b;
}
uint32_t *row(void *, void *bitmap, int32_t y) {
  auto *b = static_cast<Bitmap *>(bitmap);
  return y >= 0 && y < b->height ? b->pixels + static_cast<size_t>(y) * b->width : nullptr;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const PcslBitmapOps ops{create, release, row, nullptr, nullptr};
  PcslImageDecoder *d = PCSL_FUZZ_CREATE(&ops);
  const size_t split = (size - 1) * data[0] / 255;
  for (size_t length : {split, size - 1}) {
#ifdef PCSL_FUZZ_JPEG
    const int32_t side = (data[0] & 15) * (length == split ? 16 : 64);
    pcsl_jpeg_decoder_setDesiredSize(d, side, side);
#endif
    d->setData(d, data + 1, length, length == size - 1);
    PcslDecoderInfo info;
    if (d->getInfo(d, &info) == 0)
      for (int32_t i = 0; i < 8 && d->frameAt(d, i); ++i) d->decodeFrame(d, i);
  }
  d->destroy(d);
  return 0;
}
