// The scan-line rasteriser: outlines flattened into straight edges in 26.6 fixed point,
// edges recorded as crossings per line of an oversampled bitmap, spans filled with the
// even-odd rule into one bit per sample, and the samples counted down into coverage.
//
// Every opened font owns one work area, so a glyph whose sample bitmap fits in 2,500 bytes
// renders without allocation. Crossing counts are reset line by line as the lines are filled
// (or, after a failure, over the touched range), so the next glyph starts from empty lines.
#include "zorozoza_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zorozoza {

namespace {

// Plain division cuts toward zero, which would put negative y on the wrong line: -33 / 64 is 0,
// while the line below is -1.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads an outline record byte by byte through a small window of the file.
class Cursor {
 public:
  Cursor(const StcfFontInfo *info, int64_t position) : info_(info), position_(position) {}
  // Refills the window from the current position when that lies outside it, cut to what the file
  // has left. False means the end of the file or a failed read, and the position then stays where
  // it was.
  bool u8(uint8_t *value) {
    if (position_ < start_ || position_ >= start_ + length_) {
      const int64_t left = info_->fileSize - position_;
      if (position_ < 0 || left <= 0) return false;
      const long n = static_cast<long>(std::min<int64_t>(sizeof buffer_, left));
      if (!stcf_readAt(info_, position_, buffer_, n)) return false;
      start_ = position_;
      length_ = n;
    }
    *value = buffer_[position_ - start_];
    ++position_;
    return true;
  }
  bool s8(int *value) {
    uint8_t b;
    if (!u8(&b)) return false;
    *value = static_cast<int8_t>(b);
    return true;
  }
  int64_t position() const { return position_; }

 private:
  const StcfFontInfo *info_;
  int64_t position_;
  uint8_t buffer_[256];
  int64_t start_ = 0;
  long length_ = 0;
};

struct Point {
  int64_t x, y;
};

// ---- Setup (St_SetAllValue) ----

bool setAllValue(RenderState &s, int W, int H, int mode, int roomDot) {
  // fx and fy are the samples per pixel across and down. Their product is the mode number, except
  // that 256 takes the same 8 x 8 = 64 samples as mode 64 and differs in how downsample writes
  // them.
  int fx, fy;
  switch (mode) {
    case 2: fx = 1, fy = 1; break;
    case 4: fx = 2, fy = 2; break;
    case 6: fx = 2, fy = 3; break;
    case 8: fx = 4, fy = 2; break;
    case 12: fx = 4, fy = 3; break;
    case 16: fx = 4, fy = 4; break;
    case 64:
    case 256: fx = 8, fy = 8; break;
    default:
      ZZ_FAIL("[FONT][ZOROZOZA] St_SetAllValue error\n");
      return false;
  }
  s.W = W;
  s.H = H;
  s.mode = mode;
  s.steps = (W > 36 || H > 36) ? 6 : (W > 24 || H > 24) ? 4 : 2;
  if (mode == 64 || mode == 256) s.steps *= 2;
  s.fx = fx;
  s.fy = fy;
  s.Ws = W * fx;
  s.Hs = H * fy;
  s.rowBytes = (mode == 64 || mode == 256) ? W : (s.Ws + 7) / 8;
  s.fillSize = s.Hs * s.rowBytes;
  // Sx and Sy are the box in samples plus the margin; Ox and Oy are half the margin plus half a
  // sample, in 1/64 sample. For W = 24 in mode 16 without margin, Ws and Sx are 96, rowBytes 12
  // and Ox 32. In mode 2 with margin -2, Sx is 22 and Ox is -32, which moves the drawing one pixel
  // inwards.
  const int64_t mx = static_cast<int64_t>(roomDot) * fx, my = static_cast<int64_t>(roomDot) * fy;
  s.Sx = s.Ws + mx;
  s.Sy = s.Hs + my;
  s.Ox = mx * 32 + 32;
  s.Oy = my * 32 + 32;
  return true;
}

// ---- Edges ----

void recordCrossing(WorkArea *w, int64_t line, int64_t x) {
  RenderState &s = w->state;
  if (line < 0 || line >= kCrossLines) return;
  int32_t &count = w->crossingCounts[line];
  // A line holds at most 50 crossings. One more would land in the next line's array, so the flag
  // is set and renderCore rejects the whole glyph.
  if (count >= kCrossPerLine) {
    s.overflow = true;
    return;
  }
  w->crossings[line][count++] = static_cast<int32_t>(std::clamp<int64_t>(x, 0, INT32_MAX));
  if (line < s.lowestLine) s.lowestLine = static_cast<int>(line);
  if (line > s.highestLine) s.highestLine = static_cast<int>(line);
}

void addEdge(WorkArea *w, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  RenderState &s = w->state;
  if (y0 == y1) return;
  // Work upwards: a downward edge runs in negated y, its line numbers negated back.
  const bool down = y1 < y0;
  int64_t ya = down ? -y0 : y0, yb = down ? -y1 : y1;
  const int64_t lo = down ? -s.clipYHigh : s.clipYLow, hi = down ? -s.clipYLow : s.clipYHigh;
  if (yb <= lo || ya >= hi) return;
  const int64_t dx = x1 - x0;
  int64_t dy = yb - ya;
  int64_t xa = x0;
  if (ya < lo) {
    xa = x0 + (lo - ya) * dx / dy;
    ya = lo;
    dy = yb - ya;
  }
  if (yb > hi) yb = hi;
  const int64_t first = floorDiv(ya, 64) + 1, last = floorDiv(yb - 1, 64);
  if (first > last) return;
  int64_t x = xa + (first * 64 - ya) * dx / dy;
  const int64_t step = dx * 64 / dy;
  // The step is cut to whole units, so the remainders are summed to keep x from drifting over a
  // long edge. With dx 1 and dy 100 the step is 0 and the rest 64: the second sum, 128, passes
  // 100, adds 1 to x and keeps 28.
  const int64_t rest = std::llabs(dx * 64 % dy);
  const int64_t sign = dx < 0 ? -1 : 1;
  int64_t carried = 0;
  for (int64_t k = first; k <= last; ++k) {
    recordCrossing(w, down ? -k : k, x);
    x += step;
    carried += rest;
    if (carried >= dy) {
      carried -= dy;
      x += sign;
    }
  }
}

// Moves an end point off a sample line. addEdge leaves out both ends, so a vertex lying on a line
// would be missed by the two edges that meet there, and the even-odd pairing would break. curX and
// curY keep the shifted point, so the next edge starts exactly where this one ended.
void lineTo(WorkArea *w, int64_t x, int64_t y) {
  RenderState &s = w->state;
  if ((y & 63) == 0) y += 1;
  addEdge(w, s.curX, s.curY, x, y);
  s.curX = x;
  s.curY = y;
}

int64_t truncDiv(int64_t a, int64_t b) { return a / b; }

// Cuts a cubic curve from the current point into n lines. The inner points are the curve at t = i
// / n, and the last line goes to p3 itself, so that rounding in the steps does not move the end.
void curveTo(WorkArea *w, Point p1, Point p2, Point p3) {
  RenderState &s = w->state;
  const Point p0{s.curX, s.curY};
  int n = s.steps;
  if (n == 2 && (std::llabs(p3.x - p0.x) > 640 || std::llabs(p3.y - p0.y) > 640)) n = 3;
  if (n == 2) {
    lineTo(w, ((p1.x + p2.x) * 3 + p0.x + p3.x) >> 3, ((p1.y + p2.y) * 3 + p0.y + p3.y) >> 3);
  } else if (n == 3) {
    const int64_t ax = truncDiv(8 * p0.x + 12 * p1.x + 6 * p2.x + p3.x, 27);
    const int64_t ay = truncDiv(8 * p0.y + 12 * p1.y + 6 * p2.y + p3.y, 27);
    const int64_t bx = truncDiv(p0.x + 6 * p1.x + 12 * p2.x + 8 * p3.x, 27);
    const int64_t by = truncDiv(p0.y + 6 * p1.y + 12 * p2.y + 8 * p3.y, 27);
    lineTo(w, ax, ay);
    lineTo(w, bx, by);
  } else {
    const int64_t n2 = static_cast<int64_t>(n) * n, n3 = n2 * n;
    auto at = [&](int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t i) {
      const int64_t c1 = 3 * (a1 - a0), c2 = 3 * (a2 - a1) - 3 * (a1 - a0), c3 = a3 - a0 + 3 * (a1 - a2);
      return a0 + truncDiv(c1 * i, n) + truncDiv(c2 * i * i, n2) + truncDiv(c3 * i * i * i, n3);
    };
    for (int i = 1; i < n; ++i) lineTo(w, at(p0.x, p1.x, p2.x, p3.x, i), at(p0.y, p1.y, p2.y, p3.y, i));
  }
  lineTo(w, p3.x, p3.y);
}

// ---- Outlines ----

Point transform(const RenderState &s, int64_t u, int64_t v) {
  // 128 design units span the box: with sx = 128 this reduces to (u + dx) x Sx / 2 in 1/64 sample.
  // For u = 64, dx = 0 and Sx = 96 that is 3072, or 48 samples, and 3040 once Ox = 32 is taken
  // off.
  const int64_t X = ((u * s.sx * 64 + static_cast<int64_t>(s.dx) * 8192) * s.Sx) >> 14;
  const int64_t Y = ((v * s.sy * 64 + static_cast<int64_t>(s.dy) * 8192) * s.Sy) >> 14;
  return {X - s.Ox, Y - s.Oy};
}

// Codes 9 to 15 mean -1 to -7, so 4 bits cover -8..7.
int delta4(int code) {
  if (code <= 7) return code;
  if (code == 8) return -8;
  return 8 - code;
}

// Draws one outline record; false when its data runs outside the file.
bool drawOutline(WorkArea *w, const StcfFontInfo *info, const OutlinePlacement &placement) {
  RenderState &s = w->state;
  s.dx = placement.dx;
  s.dy = placement.dy;
  s.sx = placement.sx;
  s.sy = placement.sy;
  // A record is a contour count, then for each contour a signed start x and y, a command count,
  // the command codes packed two to a byte with the high half first, and the operands. A contour
  // count of 0 draws nothing and succeeds.
  Cursor head(info, placement.offset);
  uint8_t contours;
  if (!head.u8(&contours)) return false;
  int64_t next = head.position();
  for (int c = 0; c < contours; ++c) {
    Cursor cmd(info, next);
    int x0, y0;
    uint8_t count8;
    if (!cmd.s8(&x0) || !cmd.s8(&y0) || !cmd.u8(&count8)) return false;
    int count = count8;
    // A zero byte announces a 16-bit count, low byte first, which lets a contour have more than
    // 255 commands.
    if (count == 0) {
      uint8_t lo, hi;
      if (!cmd.u8(&lo) || !cmd.u8(&hi)) return false;
      count = lo | hi << 8;
    }
    // Two cursors read codes and operands side by side. The operands begin after the packed codes,
    // so 5 commands put them 3 bytes on. The next contour begins where the operand cursor stops,
    // so each command has to take exactly its own operand bytes.
    Cursor ops(info, cmd.position() + (count + 1) / 2);
    Point start = transform(s, x0, y0);
    // The start gets the same shift that lineTo gives, or the closing edge would not meet it.
    if ((start.y & 63) == 0) start.y += 1;
    s.curX = start.x;
    s.curY = start.y;
    int cu = x0, cv = y0;  // current point in design units
    uint8_t pair = 0;
    for (int i = 0; i < count; ++i) {
      if ((i & 1) == 0 && !cmd.u8(&pair)) return false;
      const int code = (i & 1) ? (pair & 15) : (pair >> 4);
      int a[10];
      switch (code) {
        case 0: {
          for (int k = 0; k < 6; ++k)
            if (!ops.s8(&a[k])) return false;
          curveTo(w, transform(s, a[0], a[1]), transform(s, a[2], a[3]), transform(s, a[4], a[5]));
          cu = a[4], cv = a[5];
          break;
        }
        case 1:
        case 2: {
          if (!ops.s8(&a[0])) return false;
          if (code == 1) cv = a[0]; else cu = a[0];
          const Point p = transform(s, cu, cv);
          lineTo(w, p.x, p.y);
          break;
        }
        case 3: {
          if (!ops.s8(&a[0]) || !ops.s8(&a[1])) return false;
          cu = a[0], cv = a[1];
          const Point p = transform(s, cu, cv);
          lineTo(w, p.x, p.y);
          break;
        }
        case 4:
        case 5: {
          if (!ops.s8(&a[0])) return false;
          // An arch from (cu, cv) to (a[0], cv) with both controls two thirds of the span away,
          // upwards for 4 and downwards for 5. From 10 to 40, h is 20, and the top lies at three
          // quarters of it, 15, which is half the span.
          int h = std::abs(2 * (a[0] - cu) / 3);
          if (code == 5) h = -h;
          curveTo(w, transform(s, cu, cv + h), transform(s, a[0], cv + h), transform(s, a[0], cv));
          cu = a[0];
          break;
        }
        case 6:
        case 7: {
          if (!ops.s8(&a[0])) return false;
          int h = std::abs(2 * (a[0] - cv) / 3);
          if (code == 6) h = -h;
          curveTo(w, transform(s, cu + h, cv), transform(s, cu + h, a[0]), transform(s, cu, a[0]));
          cv = a[0];
          break;
        }
        case 8: {
          uint8_t b[3];
          for (auto &v : b)
            if (!ops.u8(&v)) return false;
          const int d[6] = {delta4(b[0] >> 4), delta4(b[0] & 15), delta4(b[1] >> 4),
                            delta4(b[1] & 15), delta4(b[2] >> 4), delta4(b[2] & 15)};
          // The differences chain: each point starts from the one before it, not from the current
          // point.
          const int p1x = cu + d[0], p1y = cv + d[1];
          const int p2x = p1x + d[2], p2y = p1y + d[3];
          const int p3x = p2x + d[4], p3y = p2y + d[5];
          curveTo(w, transform(s, p1x, p1y), transform(s, p2x, p2y), transform(s, p3x, p3y));
          cu = p3x, cv = p3y;
          break;
        }
        case 9: {
          for (int k = 0; k < 10; ++k)
            if (!ops.s8(&a[k])) return false;
          // a: y1, x2, y2, x3, x4, y4, y5, x6, y6, x7
          Point p = transform(s, cu, a[0]);
          // A closed shape with four rounded corners and straight runs between them, ending at the
          // contour's start. It works in transformed coordinates, taking X and Y from the current
          // point after any shift by lineTo. Each curve's controls lie two thirds of the way to
          // the corner it rounds.
          lineTo(w, p.x, p.y);
          Point e = transform(s, a[1], a[2]);
          int64_t X = s.curX, Y = s.curY;
          curveTo(w, {X, Y + 2 * (e.y - Y) / 3}, {e.x + 2 * (X - e.x) / 3, e.y}, e);
          lineTo(w, transform(s, a[3], 0).x, s.curY);
          e = transform(s, a[4], a[5]);
          X = s.curX, Y = s.curY;
          curveTo(w, {X - 2 * (X - e.x) / 3, Y}, {e.x, e.y + 2 * (Y - e.y) / 3}, e);
          lineTo(w, s.curX, transform(s, 0, a[6]).y);
          e = transform(s, a[7], a[8]);
          X = s.curX, Y = s.curY;
          curveTo(w, {X, Y - 2 * (Y - e.y) / 3}, {e.x - 2 * (e.x - X) / 3, e.y}, e);
          lineTo(w, transform(s, a[9], 0).x, s.curY);
          X = s.curX, Y = s.curY;
          curveTo(w, {X + 2 * (start.x - X) / 3, Y}, {start.x, start.y - 2 * (start.y - Y) / 3}, start);
          cu = x0, cv = y0;
          break;
        }
        // Codes 10 to 15 draw nothing and take no operands.
        default:
          break;
      }
    }
    // When only x differs, the closing edge would be horizontal and record nothing.
    if (s.curY != start.y) lineTo(w, start.x, start.y);
    next = ops.position();
  }
  return true;
}

// Empties the crossing counts of the touched lines without filling them.
void resetTouched(WorkArea *w) {
  RenderState &s = w->state;
  const int lo = std::max(s.lowestLine, 0), hi = std::min(s.highestLine, kCrossLines - 1);
  for (int line = lo; line <= hi; ++line) w->crossingCounts[line] = 0;
}

// ---- Fill and downsampling ----

void setBits(uint8_t *row, int from, int to) {
  // The highest bit is the leftmost sample, and whole bytes are set at once: 6..17 takes bits 6
  // and 7 singly, byte 1 whole, then bits 16 and 17.
  for (int x = from; x <= to;) {
    if ((x & 7) == 0 && x + 7 <= to) {
      row[x >> 3] = 0xFF;
      x += 8;
    } else {
      row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
      ++x;
    }
  }
}

void fill(WorkArea *w, uint8_t *bitmap) {
  RenderState &s = w->state;
  const int lo = std::max(s.lowestLine, 0), hi = std::min(s.highestLine, s.Hs - 1);
  int boldWiden = 0;
  // Widening is 2 of 4 samples in mode 16 and 4 of 8 in mode 64, half a pixel on either side.
  // Other modes are logged and drawn at normal weight.
  if (w->bold) {
    if (s.mode == 16) boldWiden = 2;
    else if (s.mode == 64) boldWiden = 4;
    else ZZ_FAIL("[FONT][ZOROZOZA] error antilev: %d\n", s.mode);
  }
  for (int line = lo; line <= hi; ++line) {
    int32_t *xs = w->crossings[line];
    const int n = w->crossingCounts[line];
    // Two crossings are put in ascending order by a swap, more by an insertion sort.
    if (n == 2 && xs[0] > xs[1]) std::swap(xs[0], xs[1]);
    if (n > 2) {
      for (int i = 1; i < n; ++i) {
        const int32_t v = xs[i];
        int j = i - 1;
        while (j >= 0 && xs[j] > v) {
          xs[j + 1] = xs[j];
          --j;
        }
        xs[j + 1] = v;
      }
    }
    uint8_t *row = bitmap + static_cast<size_t>(s.Hs - 1 - line) * s.rowBytes;
    for (int i = 0; i + 1 < n; i += 2) {
      // A span covers the samples between its crossings: 70 and 200 give 2..3. Crossings 70 and
      // 100 enclose no sample (2..1), and raising the end to 2 keeps such a thin stroke from
      // vanishing.
      int from = (xs[i] + 63) >> 6, to = xs[i + 1] >> 6;
      if (to < from) to = from;
      if (to > s.Ws - 1) to = s.Ws - 1;
      if (from > s.Ws - 1) continue;
      if (boldWiden) {
        from = std::max(from - boldWiden, 0);
        to = std::min(to + boldWiden, s.Ws - 1);
      }
      setBits(row, from, to);
    }
    w->crossingCounts[line] = 0;
  }
  resetTouched(w);  // lines outside the bitmap (none in practice)
}

// Set bits of every byte value.
struct BitCounts {
  uint8_t of[256];
  constexpr BitCounts() : of() {
    for (int v = 0; v < 256; ++v) of[v] = static_cast<uint8_t>((v & 1) + ((v >> 1) & 1) + ((v >> 2) & 1) + ((v >> 3) & 1) +
                                                              ((v >> 4) & 1) + ((v >> 5) & 1) + ((v >> 6) & 1) + (v >> 7));
  }
};
constexpr BitCounts kBitCounts;

// Counts the set samples of each pixel into `target` (stride bytes per row).
void downsample(const RenderState &s, const uint8_t *bitmap, uint8_t *target, int stride, uint8_t adjust) {
  const int mask = (1 << s.fx) - 1;
  for (int y = 0; y < s.H; ++y) {
    uint8_t *out = target + static_cast<size_t>(y) * stride;
    for (int x = 0; x < s.W; ++x) {
      int count = 0;
      // fx is 1, 2, 4 or 8, so a pixel's samples in one row do not straddle two bytes. With fx =
      // 4, pixel 1 starts at bit 4 and its shift is 8 - 4 - 4 = 0.
      const int bit = x * s.fx;
      const int shift = 8 - (bit & 7) - s.fx;
      for (int r = 0; r < s.fy; ++r) {
        const uint8_t b = bitmap[static_cast<size_t>(y * s.fy + r) * s.rowBytes + (bit >> 3)];
        count += kBitCounts.of[(b >> shift) & mask];
      }
      switch (s.mode) {
        case 2: out[x] = count ? 16 : 0; break;
        case 16: out[x] = static_cast<uint8_t>(count ? count * 16 - 1 : 0); break;
        case 256:
          // An empty pixel is not written here, so the target keeps what it held, unlike in the
          // other modes. One sample gives 3 and 64 give 255; an adjustment of 8 lifts one sample
          // to 9 x 4 - 1 = 35.
          if (count) out[x] = static_cast<uint8_t>(std::min(count + adjust, 64) * 4 - 1);
          break;
        default: out[x] = static_cast<uint8_t>(count); break;
      }
    }
  }
}

// Softens vertical edges of the low modes (rows 1 .. H - 2 look at their neighbours).
void extraPass(const RenderState &s, uint8_t *t, int stride) {
  for (int y = 1; y < s.H - 1; ++y) {
    for (int x = 0; x < s.W; ++x) {
      uint8_t &p = t[static_cast<size_t>(y) * stride + x];
      uint8_t *nb[2] = {&t[static_cast<size_t>(y - 1) * stride + x], &t[static_cast<size_t>(y + 1) * stride + x]};
      // The pixels change in place, so the order counts: in mode 4 a full pixel turns 3 at its
      // first empty neighbour and no longer matches for the second, while in mode 2 it stays 16
      // and marks both.
      for (int k = 0; k < 2; ++k) {
        uint8_t &n = *nb[k];
        uint8_t &opposite = *nb[1 - k];
        switch (s.mode) {
          case 2:
            if (p == 16 && n == 0) n = 2;
            break;
          case 4:
            if (p == 4 && n == 0) p = 3, n = 1;
            break;
          case 6:
            if (p == 4 && n == 0) n = 1;
            else if (p == 6 && n == 0) p = 4, n = 2;
            break;
          case 8:
            if (p == 8 && n == 0) {
              n = 2;
              if (opposite == 8) p = 6;
            }
            break;
          case 12:
            if (p == 12 && n == 0) p = 8, n = 3;
            else if (p == 8 && n == 0) n = 2;
            break;
          case 16:
            if (p == 16 && n == 0) p = 12, n = 4;
            else if (p == 12 && n == 0) n = 3;
            break;
          default:
            return;
        }
      }
    }
  }
}

// The halo: empty pixels next to ink become 17, then empty 4-neighbours of those 19.
void halo(const RenderState &s, uint8_t *t, int stride) {
  auto at = [&](int x, int y) -> uint8_t & { return t[static_cast<size_t>(y) * stride + x]; };
  for (int y = 0; y < s.H; ++y)
    for (int x = 0; x < s.W; ++x)
      if (at(x, y) == 0 && ((x + 1 < s.W && at(x + 1, y) != 0) || (y + 1 < s.H && at(x, y + 1) != 0)))
        at(x, y) = 17;
  // The first pass looks right and down, this one left and up in reverse order, so neither meets
  // its own marks. Marks of the first pass may stand here, hence the test against 17.
  for (int y = s.H - 1; y >= 0; --y)
    for (int x = s.W - 1; x >= 0; --x) {
      auto ink = [&](int px, int py) { return at(px, py) != 0 && at(px, py) != 17; };
      if (at(x, y) == 0 && ((x > 0 && ink(x - 1, y)) || (y > 0 && ink(x, y - 1)))) at(x, y) = 17;
    }
  for (int y = 1; y < s.H - 1; ++y)
    for (int x = 1; x < s.W - 1; ++x) {
      if (at(x, y) != 17) continue;
      for (auto [nx, ny] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}})
        if (at(nx, ny) == 0) at(nx, ny) = 19;
    }
}

uint8_t mapped(const int32_t *record, uint8_t v) {
  return v < kPaletteEntries ? static_cast<uint8_t>(record[v]) : v;
}

// ---- Glyph cache of a font ----

GlyphCacheEntry *cacheLookup(StcfFontInfo *font, const ZorozozaRenderRequest *r, bool *hit) {
  *hit = false;
  // Takes a matching entry, else a free one, else the one used longest ago. A new entry gets its
  // key but no bitmap; rasterise adds that after drawing. If drawing fails, the null bitmap makes
  // the next such request draw again.
  GlyphCacheEntry *cache = font->glyphCache;
  GlyphCacheEntry *entry = nullptr;
  for (int i = 0; i < kGlyphCacheEntries && !entry; ++i) {
    GlyphCacheEntry &e = cache[i];
    if (e.lastUse != 0 && e.width == r->width && e.height == r->height && e.character[0] == r->character[0] &&
        e.character[1] == r->character[1] && e.rowPadding == r->rowPadding)
      entry = &e;
  }
  if (!entry) {
    for (int i = 0; i < kGlyphCacheEntries && !entry; ++i)
      if (cache[i].lastUse == 0) entry = &cache[i];
    if (!entry) {
      entry = &cache[0];
      for (int i = 1; i < kGlyphCacheEntries; ++i)
        if (cache[i].lastUse < entry->lastUse) entry = &cache[i];
    }
    std::free(entry->bitmap);
    entry->bitmap = nullptr;
    entry->width = r->width;
    entry->height = r->height;
    entry->character[0] = r->character[0];
    entry->character[1] = r->character[1];
    entry->rowPadding = r->rowPadding;
    entry->resultWidth = entry->resultHeight = 0;
  }
  entry->lastUse = std::max<int64_t>(sdk_time_getMs(), 1);
  if (entry->bitmap) {
    const size_t bytes = static_cast<size_t>(r->width + r->rowPadding) * r->height;
    std::memcpy(r->out, entry->bitmap, bytes);
    *hit = true;
  }
  return entry;
}

// ---- Render ----

int renderCore(WorkArea *w, StcfFontInfo *font, ZorozozaRenderRequest *r, int paletteMode, int32_t *record) {
  RenderState &s = w->state;
  const int W = r->width, H = r->height;
  const uint16_t character = static_cast<uint16_t>(r->character[0] | r->character[1] << 8);
  ZZ_LOG(30, "[ZOROZOZA] DRAW wordcodemode=%d,halffhid=%d, size=%d/%d: 0x%x\n", r->codeMode, r->halfFont, W, H,
         character);
  if (W < 1 || W > kMaxBox || H < 1 || H > kMaxBox) {
    ZZ_FAIL("[FONT][ZOROZOZA] size error: %d, %d\n", W, H);
    return -1;
  }
  if (!r->out || r->rowPadding < 0) {
    ZZ_FAIL("[FONT][ZOROZOZA] size error: %d, %d\n", W, H);
    return -1;
  }
  int roomDot = r->roomDot;
  const bool withHalo = r->outlineColour >= 0 && r->outlineColour <= 255;
  // The smaller margin draws the glyph two pixels less in width and height, leaving one pixel on
  // each side for the halo.
  if (withHalo) roomDot -= 2;
  if (!setAllValue(s, W, H, r->antiLevel, roomDot)) return -1;
  const int stride = W + r->rowPadding;
  const bool small = r->smallGlyphCache && W <= kSmallCacheBox && H <= kSmallCacheBox;
  if (small) {
    for (const SmallCacheEntry &e : w->smallCache) {
      if (e.width != W || e.height != H || e.character != character) continue;
      for (int y = 0; y < H; ++y) std::memcpy(r->out + static_cast<size_t>(y) * stride, e.bitmap + y * W, W);
      r->width = (character >= 0x20 && character <= 0x7F) ? W / 2 : e.advance;
      return 0;
    }
  }
  GlyphInfo glyph;
  if (!stcf_locate(font, character, r->halfFont, &glyph)) return -1;
  uint8_t *bitmap = w->fill;
  uint8_t *allocated = nullptr;
  if (s.fillSize <= kFillBytes) {
    std::memset(bitmap, 0, static_cast<size_t>(s.fillSize));
  } else {
    allocated = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(s.fillSize), 1));
    if (!allocated) {
      ZZ_FAIL("[FONT][ZOROZOZA] fillbmp null\n");
      return -1;
    }
    bitmap = allocated;
  }
  s.clipXLow = -33;
  s.clipXHigh = static_cast<int64_t>(s.Ws) * 64 - 33;
  s.clipYLow = -33;
  s.clipYHigh = static_cast<int64_t>(s.Hs) * 64 - 33;
  s.lowestLine = INT32_MAX;
  s.highestLine = INT32_MIN;
  s.overflow = false;
  bool drawn = true;
  for (int i = 0; i < glyph.componentCount && drawn; ++i) drawn = drawOutline(w, font, glyph.outlines[i]);
  if (!drawn || s.overflow) {
    resetTouched(w);
    std::free(allocated);
    if (s.overflow)
      ZZ_FAIL("[FONT][ZOROZOZA] too many crossings on a line: 0x%x, size=%d/%d\n", character, W, H);
    else
      ZZ_FAIL("[FONT][ZOROZOZA] glyph data outside the file: 0x%x\n", character);
    return -1;
  }
  int advance = W;
  if (glyph.kind == GLYPH_HALF) advance = stcf_halfAdvance(font, &glyph, r->halfFont, W);
  fill(w, bitmap);

  uint8_t *target = r->out;
  int targetStride = stride;
  uint8_t *paletteAllocated = nullptr;
  // Palette mode 2 leaves the background alone: coverage goes to a separate buffer, and only its
  // non-zero pixels are copied to out. The buffer is cleared first because mode 256 skips empty
  // pixels.
  if (paletteMode == 2) {
    targetStride = W;
    if (W * H <= kFillBytes) {
      target = w->paletteBuffer;
      std::memset(target, 0, static_cast<size_t>(W * H));
    } else if (!(target = paletteAllocated = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(W * H), 1)))) {
      std::free(allocated);
      ZZ_FAIL("[FONT][ZOROZOZA] antibuf null\n");
      return -1;
    }
  }
  downsample(s, bitmap, target, targetStride, w->coverageAdjust);
  std::free(allocated);
  if (r->extraPass && s.mode <= 16) extraPass(s, target, targetStride);
  if (withHalo) halo(s, target, targetStride);
  if (small) {
    SmallCacheEntry &e = w->smallCache[w->smallCacheNext];
    w->smallCacheNext = (w->smallCacheNext + 1) % kSmallCacheEntries;
    e.character = character;
    e.width = static_cast<uint8_t>(W);
    e.height = static_cast<uint8_t>(H);
    e.advance = advance;
    for (int y = 0; y < H; ++y) std::memcpy(e.bitmap + y * W, target + static_cast<size_t>(y) * targetStride, W);
  }
  if (paletteMode == 1) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t &v = r->out[static_cast<size_t>(y) * stride + x];
        v = mapped(record, v);
      }
  } else if (paletteMode == 2) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t v = target[static_cast<size_t>(y) * W + x];
        if (v) r->out[static_cast<size_t>(y) * stride + x] = mapped(record, v);
      }
    std::free(paletteAllocated);
  }
  r->width = advance;
  ZZ_LOG(30, "[FONT][ZOROZOZA] got size=%d/%d\n", r->width, r->height);
  return 0;
}

}  // namespace

// Zeroed memory is a valid start: no crossings, free cache entries, no bold and no adjustment.
// recordCrossing relies on the counts being zero before the first glyph.
WorkArea *workArea_create(void) {
  auto *w = static_cast<WorkArea *>(std::calloc(1, sizeof(WorkArea)));
  return w;
}

void workArea_destroy(WorkArea *work) { std::free(work); }

void workArea_setBold(WorkArea *work, bool bold) { work->bold = bold ? 1 : 0; }

void workArea_setCoverageAdjust(WorkArea *work, uint8_t adjust) { work->coverageAdjust = adjust; }

void workArea_setPalette(WorkArea *work, int index, const int32_t *values) {
  if (index < 0 || index >= kPaletteRecords || !values) return;
  std::memcpy(work->palette[index], values, sizeof work->palette[index]);
}

int rasterise(WorkArea *w, StcfFontInfo *font, ZorozozaRenderRequest *r) {
  if (!w || !r) return -1;
  if (!font || !font->stream) {
    ZZ_FAIL("[FONT][ZOROZOZA] font states null\n");
    return -1;
  }
  GlyphCacheEntry *entry = nullptr;
  if (font->glyphCache && r->out && r->width >= 1 && r->width <= kMaxBox && r->height >= 1 &&
      r->height <= kMaxBox && r->rowPadding >= 0) {
    bool hit;
    entry = cacheLookup(font, r, &hit);
    if (hit) {
      r->width = entry->resultWidth;
      r->height = entry->resultHeight;
      return 0;
    }
  }
  int paletteMode = 0;
  int32_t *record = nullptr;
  int32_t saved0 = 0;
  if (r->paletteIndex >= 0 && r->paletteIndex < kPaletteRecords) {
    record = w->palette[r->paletteIndex];
    paletteMode = r->paletteLevel == 256 ? 2 : 1;
    if (r->outlineColour >= 0 && r->outlineColour <= 255) record[17] = record[18] = record[19] = r->outlineColour;
  }
  // While drawing in palette mode 1, a level of 0..255 stands in for the record's entry 0, and a
  // level outside 0..256 keeps that entry. With level 40, coverage 0 maps to 40.
  const int background = record ? (r->paletteLevel >= 0 && r->paletteLevel <= 256 ? r->paletteLevel : record[0]) : 0;
  if (paletteMode == 1) {
    saved0 = record[0];
    record[0] = background;
  }
  // renderCore overwrites r->width with the advance, so the box size is kept for the background
  // fill and the cache copy below.
  const int W = r->width, H = r->height;
  const int result = renderCore(w, font, r, paletteMode, record);
  if (paletteMode == 1) {
    // The record stays in the work area for later renders, so entry 0 is put back whatever the
    // result.
    record[0] = saved0;
    if (result != 0 && r->out && W >= 1 && W <= kMaxBox && H >= 1 && H <= kMaxBox && r->rowPadding >= 0)
      for (int y = 0; y < H; ++y)
        std::memset(r->out + static_cast<size_t>(y) * (W + r->rowPadding), static_cast<uint8_t>(background), W);
  }
  if (entry && result == 0) {
    const size_t bytes = static_cast<size_t>(W + r->rowPadding) * H;
    // The old bitmap is null here, since an entry with one would have been a hit, so nothing
    // leaks. If malloc fails, the entry stays without a bitmap and the glyph is drawn again next
    // time.
    entry->bitmap = static_cast<uint8_t *>(std::malloc(bytes));
    if (entry->bitmap) std::memcpy(entry->bitmap, r->out, bytes);
    entry->resultWidth = r->width;
    entry->resultHeight = r->height;
  }
  return result;
}

}  // namespace zorozoza
