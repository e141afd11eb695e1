// The zorozoza font reader and rasteriser over arbitrary bytes: the input is opened as an
// STCF font from memory, then every code point is rendered at 16 x 16 in the engines' mode
// 256, and the half-width range also in the low modes, at the largest box and with the
// optional passes, before the font is destroyed.
#include <cstdint>
#include <vector>

#include "datastream.h"
#include "fuzz_env.h"
#include "zorozoza.h"

namespace {

int draw(GlyZorozozaEngine *e, uint16_t ch, int w, int h, int mode, int half, int extra, std::vector<uint8_t> &out) {
  out.assign(static_cast<size_t>(w + 3) * h, 0);
  ZorozozaRenderRequest q;
  ZorozozaRenderRequest_init(&q, w, h, ch, out.data());
  q.antiLevel = mode;
  q.halfFont = half;
  q.rowPadding = 3;
  q.extraPass = extra;
  q.roomDot = extra ? 2 : 0;
  q.outlineColour = extra ? 200 : -1;
  return GlyZorozozaEngine_render(e, &q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("");
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> body(data, data + size);  // exactly the input
  GlyZorozozaEngine *e = GlyZorozozaEngine_create();
  if (!e) return 0;
  DataStream *stream = DataStream_newBuffer(body.data(), static_cast<long>(body.size()), static_cast<long>(body.size()));
  std::vector<uint8_t> out;
  unsigned drawn = 0;
  if (stream && GlyZorozozaEngine_openStream(e, stream) == 0) {
    for (uint32_t ch = 0; ch <= 0xFFFF; ++ch) drawn += draw(e, static_cast<uint16_t>(ch), 16, 16, 256, 1, 0, out) == 0;
    static const int kModes[] = {2, 4, 6, 8, 12, 16, 64};
    for (uint32_t ch = 0x20; ch < 0x80; ++ch) {
      const int mode = kModes[ch % 7];
      drawn += draw(e, static_cast<uint16_t>(ch), 9 + ch % 30, 7 + ch % 41, mode, 1 + ch % 4, ch & 1, out) == 0;
    }
    drawn += draw(e, 0x2460, 300, 300, 256, 1, 0, out) == 0;
    drawn += draw(e, 0x60, 300, 300, 16, 1, 1, out) == 0;
  }
  GlyZorozozaEngine_destroy(e);
  return drawn > 0x20000 ? 1 : 0;
}
