// The image and text placements over random anchors, clips, regions and transforms: a region
// they say to draw always lies inside the source and, at its destination, inside the clip.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lcdui_placement.h"

namespace {

int32_t take(const uint8_t *&data, size_t &size) {
  int32_t v = 0;
  const size_t n = size < 4 ? size : 4;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

// Small values most of the time, so that regions overlap their clips often.
int32_t coordinate(const uint8_t *&data, size_t &size) {
  const int32_t v = take(data, size);
  return (v & 0x100) ? v : (v % 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int anchor = take(data, size) % 160;
  const int transform = static_cast<int>(static_cast<uint32_t>(take(data, size)) % 8);
  const int64_t srcW = static_cast<uint32_t>(take(data, size)) % 200, srcH = static_cast<uint32_t>(take(data, size)) % 200;
  LcduiPlacement p{};
  p.x = coordinate(data, size);
  p.y = coordinate(data, size);
  p.sx = static_cast<int32_t>(static_cast<uint32_t>(take(data, size)) % (srcW + 1));
  p.sy = static_cast<int32_t>(static_cast<uint32_t>(take(data, size)) % (srcH + 1));
  p.width = static_cast<int32_t>(static_cast<uint32_t>(take(data, size)) % (srcW - p.sx + 1));
  p.height = static_cast<int32_t>(static_cast<uint32_t>(take(data, size)) % (srcH - p.sy + 1));
  const int32_t cx = coordinate(data, size), cy = coordinate(data, size);
  const int32_t cw = coordinate(data, size), ch = coordinate(data, size);
  // The natives check the region against the source before placing it.
  const int64_t sx = p.sx, sy = p.sy, w = p.width, h = p.height;
  if (lcdui_anchorValid(anchor, LCDUI_BASELINE) && lcdui_placeImage(&p, cx, cy, cw, ch, anchor, transform)) {
    if (p.width <= 0 || p.height <= 0) std::abort();
    if (p.sx < sx || p.sy < sy || p.sx + static_cast<int64_t>(p.width) > sx + w ||
        p.sy + static_cast<int64_t>(p.height) > sy + h)
      std::abort();
    const int64_t drawnW = (transform & 4) ? p.height : p.width, drawnH = (transform & 4) ? p.width : p.height;
    if (p.x < cx || p.y < cy || p.x + drawnW > static_cast<int64_t>(cx) + cw ||
        p.y + drawnH > static_cast<int64_t>(cy) + ch)
      std::abort();
  }
  int32_t tx = coordinate(data, size), ty = coordinate(data, size);
  const int32_t tw = coordinate(data, size) & 0xFFFF, th = coordinate(data, size) & 0xFFFF;
  if (lcdui_anchorValid(anchor, LCDUI_VCENTER)) {
    const int32_t x0 = tx, y0 = ty;
    lcdui_placeText(anchor, tw, th, &tx, &ty);
    // Text moves left and up by at most its box; near the int range's ends the coordinates
    // wrap as Java ints do, so the shift is measured modulo 2^32.
    const uint32_t dx = static_cast<uint32_t>(x0) - static_cast<uint32_t>(tx);
    const uint32_t dy = static_cast<uint32_t>(y0) - static_cast<uint32_t>(ty);
    if (dx > static_cast<uint32_t>(tw) || dy > static_cast<uint32_t>(th)) std::abort();
  }
  return 0;
}
