// The drawing rules of the reveal and blend transitions as coverage masks, and the composing
// of two pictures through them. Sizes, offsets and progress are computed in single precision
// and truncated toward zero as the rules say; a pixel belongs to a clip shape when its centre
// lies inside the shape or on its edge (rectangles: within their integer bounds). The random
// rules reproduce the C library generator's numbers for each seed from its arithmetic (an
// additive lagged generator over a seeding by 16807 modulo 2^31 - 1), so the box's own rand()
// sequence is not disturbed and a mask of 368,640 marks stays cheap.
#include "reveal_transition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reveal {

namespace {

inline int trunc(float v) { return static_cast<int>(v); }

// Marks the rectangle (clipped to the mask) with 255.
void fillRect(std::vector<uint8_t> &mask, int w, int h, int x, int y, int rw, int rh) {
  const int l = std::max(0, x), t = std::max(0, y);
  const int r = std::min(w, x + rw), b = std::min(h, y + rh);
  if (r <= l || b <= t) return;
  for (int row = t; row < b; ++row) std::memset(&mask[static_cast<size_t>(row) * w + l], 255, r - l);
}

// Everything but the rectangle.
void fillOutside(std::vector<uint8_t> &mask, int w, int h, int x, int y, int rw, int rh) {
  std::fill(mask.begin(), mask.end(), 255);
  const int l = std::max(0, x), t = std::max(0, y);
  const int r = std::min(w, x + std::max(rw, 0)), b = std::min(h, y + std::max(rh, 0));
  if (r <= l || b <= t) return;
  for (int row = t; row < b; ++row) std::memset(&mask[static_cast<size_t>(row) * w + l], 0, r - l);
}

// The ellipse inscribed in the square (x, y, side): 255 inside, or outside with `outside`.
void fillCircle(std::vector<uint8_t> &mask, int w, int h, int x, int y, int side, bool outside) {
  if (outside) std::fill(mask.begin(), mask.end(), 255);
  if (side <= 0) return;
  const double r = side / 2.0, cx = x + r, cy = y + r;
  for (int row = std::max(0, y); row < std::min(h, y + side); ++row) {
    const double dy = row + 0.5 - cy;
    const double reach2 = r * r - dy * dy;
    if (reach2 < 0) continue;
    uint8_t *line = &mask[static_cast<size_t>(row) * w];
    for (int col = std::max(0, x); col < std::min(w, x + side); ++col) {
      const double dx = col + 0.5 - cx;
      if (dx * dx <= reach2) line[col] = outside ? 0 : 255;
    }
  }
}

struct Point {
  float x, y;
};

// A convex polygon (points in order, repeats allowed): pixels whose centre is inside or on an
// edge. A polygon without area covers nothing.
void fillPolygon(std::vector<uint8_t> &mask, int w, int h, const Point *pts, int n) {
  double area = 0;
  for (int i = 0; i < n; ++i) {
    const Point &a = pts[i], &b = pts[(i + 1) % n];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  if (area == 0) return;
  const double sign = area > 0 ? 1 : -1;
  float minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
  for (int i = 1; i < n; ++i) {
    minX = std::min(minX, pts[i].x), maxX = std::max(maxX, pts[i].x);
    minY = std::min(minY, pts[i].y), maxY = std::max(maxY, pts[i].y);
  }
  const int c0 = std::max(0, static_cast<int>(std::floor(minX))), c1 = std::min(w, static_cast<int>(std::ceil(maxX)) + 1);
  const int r0 = std::max(0, static_cast<int>(std::floor(minY))), r1 = std::min(h, static_cast<int>(std::ceil(maxY)) + 1);
  for (int row = r0; row < r1; ++row) {
    const double py = row + 0.5;
    uint8_t *line = &mask[static_cast<size_t>(row) * w];
    for (int col = c0; col < c1; ++col) {
      const double px = col + 0.5;
      bool inside = true;
      for (int i = 0; i < n && inside; ++i) {
        const Point &a = pts[i], &b = pts[(i + 1) % n];
        const double cross = (static_cast<double>(b.x) - a.x) * (py - a.y) - (static_cast<double>(b.y) - a.y) * (px - a.x);
        inside = cross * sign >= 0;
      }
      if (inside) line[col] = 255;
    }
  }
}

// ---- The C library generator's first numbers for a seed ------------------------------------

constexpr int kLag = 31, kSkip = 310;

// Coefficients of the state's 31 seeded words in the generator's first two outputs.
struct Coefficients {
  std::array<uint32_t, kLag> first{}, second{};
};

const Coefficients &coefficients() {
  static const Coefficients c = [] {
    // Word i of the running sequence as a combination of the seeded words 0 to 30.
    std::vector<std::array<uint32_t, kLag>> word(kSkip + kLag + 5);
    for (int i = 0; i < kLag; ++i) word[i][i] = 1;
    for (int i = kLag; i < kLag + 3; ++i) word[i] = word[i - kLag];
    for (size_t i = kLag + 3; i < word.size(); ++i)
      for (int j = 0; j < kLag; ++j) word[i][j] = word[i - kLag][j] + word[i - 3][j];
    Coefficients out;
    out.first = word[kSkip + kLag + 3];
    out.second = word[kSkip + kLag + 4];
    return out;
  }();
  return c;
}

// One step of the seeding, 16807 x word modulo 2^31 - 1, for a word below 2^31, in 32-bit
// arithmetic so that eight or sixteen lanes fit a vector register: the word's high half times
// 16807 (below 2^30) is shifted up by 16 bits modulo 2^31 - 1 (the bits above 2^31 come round
// to the bottom, as 2^31 = 1 there), the sum of the two halves' products (below 2^32) is
// folded the same way, and the modulus taken off once if the fold reached it.
inline uint32_t nextWord(uint32_t word) {
  const uint32_t low = (word & 0xFFFFu) * 16807u, high = (word >> 16) * 16807u;
  uint32_t r = low + (high >> 15) + ((high & 0x7FFFu) << 16);
  r = (r & 0x7FFFFFFFu) + (r >> 31);
  const uint32_t less = r - 0x7FFFFFFFu;  // wraps above r when r is below the modulus
  return less < r ? less : r;
}

// Builds with GCC or Clang for x86-64 also carry AVX2 and AVX-512 copies of the batch, chosen
// when the program loads by what the processor offers.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define REVEAL_WIDE_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define REVEAL_WIDE_CLONES
#endif

// The first (and second) numbers for up to kLanes seeds at once: the seeding chains are
// independent, so the lanes go side by side.
constexpr int kLanes = 16;
REVEAL_WIDE_CLONES void seededBatch(const uint32_t *seeds, int count, int *first, int *second) {
  const Coefficients &c = coefficients();
  uint32_t word[kLanes], a[kLanes], b[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const uint32_t seed = l < count ? (seeds[l] == 0 ? 1 : seeds[l]) : 1;
    // The sums start from the seed read as a signed 32-bit number; the state words that
    // follow are stepped from its remainder modulo 2^31 - 1: its low 31 bits less its sign bit
    // (2^31 is 1 modulo 2^31 - 1), where minus one stands for 2^31 - 2 and 2^31 - 1 for 0.
    a[l] = seed * c.first[0];
    b[l] = seed * c.second[0];
    const uint32_t rest = (seed & 0x7FFFFFFFu) - (seed >> 31);
    word[l] = rest == 0x7FFFFFFFu ? 0 : rest == 0xFFFFFFFFu ? 0x7FFFFFFEu : rest;
  }
  for (int i = 1; i < kLag; ++i) {
    const uint32_t cf = c.first[i], cs = c.second[i];
    for (int l = 0; l < kLanes; ++l) {
      word[l] = nextWord(word[l]);
      a[l] += word[l] * cf;
      b[l] += word[l] * cs;
    }
  }
  for (int l = 0; l < count; ++l) {
    first[l] = static_cast<int>(a[l] >> 1);
    if (second) second[l] = static_cast<int>(b[l] >> 1);
  }
}

// x modulo d for any 32-bit x and a divisor d fixed for many numbers, by multiplying with a
// 64-bit reciprocal instead of dividing.
struct FastModulo {
  explicit FastModulo(uint32_t divisor) : d(divisor), reciprocal(~uint64_t{0} / divisor + 1) {}
  uint32_t operator()(uint32_t x) const {
    const uint64_t low = reciprocal * x;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * d) >> 64);
  }
  uint64_t d, reciprocal;
};

}  // namespace

void seededRand(uint32_t seed, int *first, int *second) {
  int a = 0, b = 0;
  seededBatch(&seed, 1, &a, &b);
  if (first) *first = a;
  if (second) *second = b;
}

void coverage(int rule, int width, int height, float p, uint32_t clockMs, std::vector<uint8_t> &mask) {
  mask.assign(width > 0 && height > 0 ? static_cast<size_t>(width) * height : 0, 0);
  if (mask.empty()) return;
  const int W = width, H = height;
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  switch (rule) {
    case 0:
      fillOutside(mask, W, H, trunc(W * p / 2), trunc(H * p / 2), trunc(W * (1 - p)), trunc(H * (1 - p)));
      return;
    case 1:
      fillRect(mask, W, H, trunc(W * (1 - p) / 2), trunc(H * (1 - p) / 2), trunc(W * p), trunc(H * p));
      return;
    case 2:
    case 3: {
      const int D = trunc(std::max(W, H) * 1.414f);
      const int cx = (W - D) / 2, cy = (H - D) / 2;
      if (rule == 2)
        fillCircle(mask, W, H, trunc(cx + D * p / 2), trunc(cy + D * p / 2), trunc(D * (1 - p)), true);
      else
        fillCircle(mask, W, H, trunc(cx + D * (1 - p) / 2), trunc(cy + D * (1 - p) / 2), trunc(D * p), false);
      return;
    }
    case 4:
      fillRect(mask, W, H, 0, trunc(H * (1 - p)), W, trunc(H * p));
      return;
    case 5:
      fillRect(mask, W, H, 0, 0, W, trunc(H * p));
      return;
    case 6:
      fillRect(mask, W, H, 0, 0, trunc(W * p), H);
      return;
    case 7:
      fillRect(mask, W, H, trunc(W * (1 - p)), 0, trunc(W * p), H);
      return;
    case 8: {
      const int B = W / 6;
      for (int k = 0; k < 6; ++k) fillRect(mask, W, H, k * B, 0, trunc(B * p), H);
      return;
    }
    case 9: {
      const int B = H / 6;
      for (int k = 0; k < 6; ++k) fillRect(mask, W, H, 0, k * B, W, trunc(B * p));
      return;
    }
    case 10: {
      const int C = W / 6, L = H / 10, cell = trunc(C * p);
      for (int j = 0; j < 10; ++j) {
        const bool odd = j % 2 != 0;
        for (int k = 0; k < (odd ? 7 : 6); ++k) fillRect(mask, W, H, (odd ? -(C / 2) : 0) + k * C, j * L, cell, L);
      }
      return;
    }
    case 11: {
      const int C = W / 12, L = H / 5, cell = trunc(L * p);
      for (int j = 0; j < 12; ++j) {
        const bool odd = j % 2 != 0;
        for (int k = 0; k < (odd ? 6 : 5); ++k) fillRect(mask, W, H, j * C, (odd ? -(L / 2) : 0) + k * L, C, cell);
      }
      return;
    }
    case 13:
      fillOutside(mask, W, H, trunc(W * p / 2), 0, trunc(W * (1 - p)), H);
      return;
    case 14:
      fillRect(mask, W, H, trunc(W * (1 - p) / 2), 0, trunc(W * p), H);
      return;
    case 15:
      fillOutside(mask, W, H, 0, trunc(H * p / 2), W, trunc(H * (1 - p)));
      return;
    case 16:
      fillRect(mask, W, H, 0, trunc(H * (1 - p) / 2), W, trunc(H * p));
      return;
    case 17:
    case 18:
    case 19:
    case 20: {
      const Point TL{0, 0}, TR{w, 0}, BL{0, h}, BR{w, h};
      Point pts[5];
      int n = 3;
      if (p < 0.5f) {
        if (rule == 17) pts[0] = TR, pts[1] = {w * (1 - 2 * p), 0}, pts[2] = {w, 2 * h * p};
        if (rule == 18) pts[0] = BR, pts[1] = {w * (1 - 2 * p), h}, pts[2] = {w, h * (1 - 2 * p)};
        if (rule == 19) pts[0] = TL, pts[1] = {2 * w * p, 0}, pts[2] = {0, 2 * h * p};
        if (rule == 20) pts[0] = BL, pts[1] = {2 * w * p, h}, pts[2] = {0, h * (1 - 2 * p)};
      } else {
        n = 5;
        if (rule == 17) pts[0] = TR, pts[1] = BR, pts[2] = {2 * w * (1 - p), h}, pts[3] = {0, 2 * h * (p - 0.5f)}, pts[4] = TL;
        if (rule == 18) pts[0] = BR, pts[1] = BL, pts[2] = {0, 2 * h * (1 - p)}, pts[3] = {2 * w * (1 - p), 0}, pts[4] = TR;
        if (rule == 19) pts[0] = TL, pts[1] = BL, pts[2] = {2 * w * (p - 0.5f), h}, pts[3] = {w, 2 * h * (p - 0.5f)}, pts[4] = TR;
        if (rule == 20) pts[0] = BL, pts[1] = TL, pts[2] = {2 * w * (p - 0.5f), 0}, pts[3] = {w, 2 * h * (1 - p)}, pts[4] = BR;
      }
      fillPolygon(mask, W, H, pts, n);
      return;
    }
    case 12:
    case 21:
    case 22: {
      if (p >= 1) {
        std::fill(mask.begin(), mask.end(), 255);
        return;
      }
      const int Wm = std::min(W, kMaskColumns), Hm = std::min(H, kMaskRows);
      long count = 0;
      if (rule == 12) count = static_cast<long>(Wm * Hm * 0.3 + Wm * Hm * 0.1 * p);
      if (rule == 21) count = static_cast<long>(Wm * (0.3 - 0.1 * p));
      if (rule == 22) count = static_cast<long>(Hm * (0.3 + 0.1 * p));
      // Mark i is drawn after seeding with the clock + i^3 (low 32 bits).
      std::vector<uint8_t> columns(rule == 21 ? Wm : 0), rows(rule == 22 ? Hm : 0);
      const FastModulo column(static_cast<uint32_t>(Wm)), row(static_cast<uint32_t>(Hm));
      for (long i = 0; i < count; i += kLanes) {
        const int n = static_cast<int>(std::min<long>(kLanes, count - i));
        uint32_t seeds[kLanes];
        int first[kLanes], second[kLanes];
        for (int l = 0; l < n; ++l) {
          const uint64_t k = static_cast<uint64_t>(i + l);
          seeds[l] = static_cast<uint32_t>(clockMs + k * k * k);
        }
        seededBatch(seeds, n, first, rule == 12 ? second : nullptr);
        for (int l = 0; l < n; ++l) {
          if (rule == 12)
            mask[static_cast<size_t>(row(second[l])) * W + column(first[l])] = 255;
          else if (rule == 21)
            columns[column(first[l])] = 1;
          else
            rows[row(first[l])] = 1;
        }
      }
      if (rule == 21) {
        for (int row = 0; row < H; ++row)
          for (int col = 0; col < Wm; ++col)
            if (columns[col]) mask[static_cast<size_t>(row) * W + col] = 255;
      } else if (rule == 22) {
        for (int row = 0; row < Hm; ++row)
          if (rows[row]) std::memset(&mask[static_cast<size_t>(row) * W], 255, W);
      }
      return;
    }
    case kWhole:
      std::fill(mask.begin(), mask.end(), 255);
      return;
    case kBlend: {
      const float a = std::min(1.0f, std::max(0.0f, p));
      std::fill(mask.begin(), mask.end(), static_cast<uint8_t>(std::lround(a * 255)));
      return;
    }
    default:
      return;  // nothing of the new picture
  }
}

namespace {

// One row of compose(). A row whose coverage holds only 0 and 255 (every rule but the blend)
// picks each pixel whole; any other row mixes each channel, old x (255 - a) + new x a over
// 255 rounded to the nearest, two channels at a time in the 16-bit halves of a word (the sums
// stay below 2^16, and x / 255 = (x + 1 + x / 256) / 256 for such sums).
REVEAL_WIDE_CLONES void composeRow(const uint32_t *n, const uint32_t *o, uint32_t *d, const uint8_t *m, int width) {
  uint8_t partial = 0;  // 0 and 255 step to 1 and 0, anything else to 2 or more
  for (int x = 0; x < width; ++x) partial |= static_cast<uint8_t>(m[x] + 1) & 0xFE;
  if (!partial) {
    for (int x = 0; x < width; ++x) {
      const uint32_t pick = m[x] * 0x01010101u;
      d[x] = o[x] ^ ((o[x] ^ n[x]) & pick);
    }
    return;
  }
  for (int x = 0; x < width; ++x) {
    const uint32_t a = m[x], keep = 255 - a, nx = n[x], ox = o[x];
    uint32_t even = (ox & 0x00FF00FFu) * keep + (nx & 0x00FF00FFu) * a + 0x007F007Fu;
    uint32_t odd = ((ox >> 8) & 0x00FF00FFu) * keep + ((nx >> 8) & 0x00FF00FFu) * a + 0x007F007Fu;
    even = ((even + 0x00010001u + ((even >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
    odd = (odd + 0x00010001u + ((odd >> 8) & 0x00FF00FFu)) & 0xFF00FF00u;
    d[x] = even | odd;
  }
}

}  // namespace

void compose(const Picture &newer, const Picture &older, const Picture &out, const std::vector<uint8_t> &mask,
             int width, int height) {
  if (mask.size() < static_cast<size_t>(std::max(width, 0)) * std::max(height, 0)) return;
  for (int y = 0; y < height; ++y)
    composeRow(newer.row(y), older.row(y), out.row(y), &mask[static_cast<size_t>(y) * width], width);
}

double ease(double t) {
  // cubic-bezier(0.25, 0.1, 0.25, 1): x(s) solved for s by Newton steps, then y(s).
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  const double x1 = 0.25, y1 = 0.1, x2 = 0.25, y2 = 1.0;
  const double cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
  const double cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double x = ((ax * s + bx) * s + cx) * s - t;
    const double dx = (3 * ax * s + 2 * bx) * s + cx;
    if (std::fabs(x) < 1e-7) break;
    if (std::fabs(dx) < 1e-6) break;
    s -= x / dx;
  }
  if (s < 0 || s > 1) {  // bisection as a fallback
    double lo = 0, hi = 1;
    s = t;
    for (int i = 0; i < 40; ++i) {
      const double x = ((ax * s + bx) * s + cx) * s;
      (x < t ? lo : hi) = s;
      s = (lo + hi) / 2;
    }
  }
  return ((ay * s + by) * s + cy) * s;
}

// ---- Declarations ----------------------------------------------------------------------------

bool parseDeclaration(const char *content, Declaration &record, uint32_t clockMs) {
  if (!content) return false;
  const char *at = std::strstr(content, "duration");
  if (!at) return false;
  at = std::strchr(at, '=');
  if (!at) return false;
  ++at;
  while (*at == ' ') ++at;
  const char *end = at;
  while (*end && *end != ' ' && *end != ')' && *end != ',' && *end != ';') ++end;
  if (end == at) return false;
  const std::string value(at, end);
  char *stop = nullptr;
  double seconds = std::strtod(value.c_str(), &stop);
  if (stop == value.c_str() || !std::isfinite(seconds)) return false;
  if (seconds >= 10) seconds /= 1000;
  record.duration = static_cast<float>(std::min(seconds, 1e6));  // longer ones are cut by the caller anyway
  if (std::strstr(content, "blendTrans")) {
    record.kind = kBlend;
  } else if (std::strstr(content, "revealTrans")) {
    const char *t = std::strstr(content, "transition");
    t = t ? std::strchr(t, '=') : nullptr;
    if (!t) return true;
    ++t;
    while (*t == ' ') ++t;
    if (*t < '0' || *t > '9') return true;
    long n = 0;
    while (*t >= '0' && *t <= '9') {
      n = n * 10 + (*t++ - '0');
      if (n > 1000) n = 1000;  // far out of range already
    }
    if (n == kWhole) {
      int r = 0;
      seededRand(clockMs, &r, nullptr);
      n = r % 23;
    }
    record.kind = n < 0 || n > kBlend ? kNone : static_cast<int>(n);
  }
  return true;
}

std::string declarationFilter(const Declaration &record, bool finished) {
  char duration[64];
  std::snprintf(duration, sizeof duration, "%.6lg", static_cast<double>(record.duration));
  std::string text = record.kind == kBlend ? std::string("blendTrans(duration=") + duration
                                           : "revealTrans(transition=" + std::to_string(record.kind) + ",duration=" + duration;
  return text + (finished ? ",progress=1)" : ")");
}

}  // namespace reveal
