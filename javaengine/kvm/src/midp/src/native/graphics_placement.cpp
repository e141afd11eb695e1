// Anchors and the two placements. Sums are taken in 64 bits: the coordinates come straight
// from MIDlets, and a wrapped sum would move a crop outside the source or the clip.

#include "lcdui_placement.h"

#include <cstdint>

namespace {

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 12 & 11 leaves 8. Zero needs its own
// test.
bool oneBit(int v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// 0 stands for top left. Otherwise exactly one horizontal bit (mask 0x0D) and one vertical bit
// (mask 0x72) are required: 20 splits into 4 and 16 and passes, 5 has two horizontal bits and
// fails.
extern "C" int lcdui_anchorValid(int anchor, int forbidden) {
  if (anchor == 0) return 1;
  if (anchor < 1 || anchor > 127) return 0;
  if (anchor & forbidden) return 0;
  return oneBit(anchor & 0x0D) && oneBit(anchor & 0x72);
}

extern "C" void lcdui_placeText(int anchor, int width, int height, int32_t *x, int32_t *y) {
  // Coordinates wrap as the Java ints they came from do.
  auto minus = [](int32_t v, int64_t by) { return static_cast<int32_t>(static_cast<int64_t>(v) - by); };
  const int vertical = anchor & 0x72;
  // Top and 0 leave y alone. The baseline is taken at two thirds of the height: 20 moves y up by
  // 13.
  if (vertical == LCDUI_BOTTOM) *y = minus(*y, height);
  else if (vertical == LCDUI_BASELINE) *y = minus(*y, static_cast<int64_t>(height) * 2 / 3);
  const int horizontal = anchor & 0x0D;
  if (horizontal == LCDUI_HCENTER) *x = minus(*x, width / 2);
  else if (horizontal == LCDUI_RIGHT) *x = minus(*x, width);
}

// Works in screen axes, swapping the source's axes first if bit 4 is set and back at the end.
// Returns 0 with p unchanged when nothing is visible.
extern "C" int lcdui_placeImage(LcduiPlacement *p, int cx, int cy, int cw, int ch, int anchor, int transform) {
  const bool swap = (transform & 4) != 0;
  const int64_t W = swap ? p->height : p->width;
  const int64_t H = swap ? p->width : p->height;
  const int64_t SX = swap ? p->sy : p->sx;
  const int64_t SY = swap ? p->sx : p->sy;
  int64_t x = p->x, y = p->y;
  const int horizontal = anchor & 0x0D;
  if (horizontal == LCDUI_HCENTER) x -= W >> 1;
  else if (horizontal == LCDUI_RIGHT) x -= W;
  const int vertical = anchor & 0x32;
  if (vertical == LCDUI_VCENTER) y -= H >> 1;
  else if (vertical == LCDUI_BOTTOM) y -= H;
  const int64_t clipRight = static_cast<int64_t>(cx) + cw, clipBottom = static_cast<int64_t>(cy) + ch;
  if (W <= 0 || H <= 0 || cw <= 0 || ch <= 0) return 0;
  if (x + W < cx || x >= clipRight || y + H < cy || y >= clipBottom) return 0;
  int64_t E0 = W, B = SX, G0 = H, C = SY;
  // With x = -10, cx = 0, W = 30 and SX = 5, 20 columns remain, starting at source column 15.
  if (x < cx) {
    E0 = x + W - cx;
    B = cx + SX - x;
    x = cx;
  }
  if (y < cy) {
    G0 = H + y - cy;
    C = cy + SY - y;
    y = cy;
  }
  const int64_t E = clipRight >= x + E0 ? E0 : clipRight - x;
  const int64_t G = clipBottom >= y + G0 ? G0 : clipBottom - y;
  if (E <= 0 || G <= 0) return 0;
  // Mirroring cuts the opposite source edge: in that example B becomes 30 + 10 - 20 - 15 = 5.
  if (transform & 2) B = W + 2 * SX - E - B;
  if (transform & 1) C = H + 2 * SY - G - C;
  // A second reflection cancels the first, so 5 ends up flipping only B and 6 only C.
  if (transform == 5 || transform == 6) {
    C = H + 2 * SY - G - C;
    B = W + 2 * SX - E - B;
  }
  p->x = static_cast<int32_t>(x);
  p->y = static_cast<int32_t>(y);
  if (swap) {
    p->sx = static_cast<int32_t>(C);
    p->sy = static_cast<int32_t>(B);
    p->width = static_cast<int32_t>(G);
    p->height = static_cast<int32_t>(E);
  } else {
    p->sx = static_cast<int32_t>(B);
    p->sy = static_cast<int32_t>(C);
    p->width = static_cast<int32_t>(E);
    p->height = static_cast<int32_t>(G);
  }
  return 1;
}
