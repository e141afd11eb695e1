// Software paths of the drawing helpers, for what the device cannot do: flipped and scaled
// sources (nearest or bilinear sampling in 16.16 fixed point), sources through A8 masks
// (plain and as a clip mask), a solid colour through an ARGB mask, and source over by the
// premultiplied and group flags. They run on the caller's thread with every surface-backed
// image locked around the loops (PixelLocks), so queued device work lands first.
#include "hwsurface_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hwsurface {

PixelLocks::PixelLocks(McSurface *a, McSurface *b, McSurface *c) {
  for (McSurface *s : {a, b, c}) {
    if (!s || std::find(held_, held_ + count_, s) != held_ + count_) continue;
    McSurface_lock(s, nullptr, nullptr);
    held_[count_++] = s;
  }
}

PixelLocks::~PixelLocks() {
  while (count_ > 0) McSurface_unlock(held_[--count_]);
}

namespace {

// x × a / 255, rounded.
inline uint32_t mul(uint32_t x, uint32_t a) {
  const uint32_t t = x * a + 0x80;
  return (t + (t >> 8)) >> 8;
}

// Every channel of `p` times a / 255.
inline uint32_t scalePixel(uint32_t p, uint32_t a) {
  if (a == 255) return p;
  if (a == 0) return 0;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) out |= mul((p >> shift) & 0xFF, a) << shift;
  return out;
}

inline uint32_t premultiply(uint32_t p) {
  const uint32_t a = p >> 24;
  return (a << 24) | scalePixel(p & 0x00FFFFFFu, a);
}

// Premultiplied source over: source + destination × (1 − source alpha), per channel.
inline uint32_t over(uint32_t d, uint32_t s) {
  const uint32_t inverse = 255 - (s >> 24);
  if (inverse == 0) return s;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= std::min<uint32_t>(((s >> shift) & 0xFF) + mul((d >> shift) & 0xFF, inverse), 255) << shift;
  return out;
}

// destination × (1 − m) + source × m, per channel, each product rounded (the two passes of
// cairo's SOURCE through a mask give the same).
inline uint32_t lerp(uint32_t d, uint32_t s, uint32_t m) {
  if (m == 0) return d;
  if (m == 255) return s;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= std::min<uint32_t>(mul((d >> shift) & 0xFF, 255 - m) + mul((s >> shift) & 0xFF, m), 255) << shift;
  return out;
}

struct View {
  uint8_t *data = nullptr;
  int stride = 0, width = 0, height = 0;
  cairo_format_t format = CAIRO_FORMAT_INVALID;
  McSurface *hsurface = nullptr;

  explicit View(cairo_surface_t *s) {
    if (!s) return;
    cairo_surface_flush(s);
    data = cairo_image_surface_get_data(s);
    stride = cairo_image_surface_get_stride(s);
    width = cairo_image_surface_get_width(s);
    height = cairo_image_surface_get_height(s);
    format = cairo_image_surface_get_format(s);
    hsurface = cairo_image_surface_get_hsurface(s);
  }
  uint32_t *row(int64_t y) const { return reinterpret_cast<uint32_t *>(data + y * stride); }
};

int64_t wrap(int64_t v, int64_t size) {
  const int64_t r = v % size;
  return r < 0 ? r + size : r;
}

// Reads the source at destination pixel (i, j) of the rectangle: the pixel centre
// (sx + i + 0.5, sy + j + 0.5) through the transform, in 16.16 fixed point. Nearest takes the
// pixel holding the position (a position on a pixel edge belongs to the pixel before it);
// bilinear weighs the four pixels around it by 8-bit fractions (the result truncated).
// Outside a non-repeating
// source, pixels read as 0; opaque formats read alpha 255.
class Sampler {
 public:
  Sampler(const View &source, const uint8_t *pixels, const HwComposite *c)
      : pixels_(pixels), stride_(source.stride), width_(source.width), height_(source.height),
        opaque_(source.format == CAIRO_FORMAT_RGB24),
        repeatX_(c->extend == HWSURFACE_EXTEND_REPEAT || c->extend == HWSURFACE_EXTEND_REPEAT_X),
        repeatY_(c->extend == HWSURFACE_EXTEND_REPEAT || c->extend == HWSURFACE_EXTEND_REPEAT_Y),
        bilinear_(c->filter != CAIRO_FILTER_NEAREST && c->filter != CAIRO_FILTER_FAST), sx_(c->sx), sy_(c->sy) {
    if (c->hasTransform) m_ = c->transform;
    else cairo_matrix_init_identity(&m_);
  }

  uint32_t at(int i, int j) const {
    const double u = sx_ + i + 0.5, v = sy_ + j + 0.5;
    const auto fx = static_cast<int64_t>(std::llround((m_.xx * u + m_.xy * v + m_.x0) * 65536.0));
    const auto fy = static_cast<int64_t>(std::llround((m_.yx * u + m_.yy * v + m_.y0) * 65536.0));
    if (!bilinear_) return texel((fx - 1) >> 16, (fy - 1) >> 16);
    const int64_t x = fx - 0x8000, y = fy - 0x8000;
    const int64_t x0 = x >> 16, y0 = y >> 16;
    const uint32_t wx = static_cast<uint32_t>(x >> 8) & 0xFF, wy = static_cast<uint32_t>(y >> 8) & 0xFF;
    const uint32_t tl = texel(x0, y0), tr = texel(x0 + 1, y0), bl = texel(x0, y0 + 1), br = texel(x0 + 1, y0 + 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t top = ((tl >> shift) & 0xFF) * (256 - wx) + ((tr >> shift) & 0xFF) * wx;
      const uint32_t bottom = ((bl >> shift) & 0xFF) * (256 - wx) + ((br >> shift) & 0xFF) * wx;
      out |= (((top * (256 - wy) + bottom * wy) >> 16) & 0xFF) << shift;  // truncated, as pixman does
    }
    return out;
  }

 private:
  uint32_t texel(int64_t x, int64_t y) const {
    if (repeatX_) x = wrap(x, width_);
    else if (x < 0 || x >= width_) return 0;
    if (repeatY_) y = wrap(y, height_);
    else if (y < 0 || y >= height_) return 0;
    const uint32_t v = reinterpret_cast<const uint32_t *>(pixels_ + y * stride_)[x];
    return opaque_ ? v | 0xFF000000u : v;
  }

  const uint8_t *pixels_;
  int64_t stride_, width_, height_;
  bool opaque_, repeatX_, repeatY_, bilinear_;
  int sx_, sy_;
  cairo_matrix_t m_;
};

enum class Transform { Identity, Scale, Flip, Other };

// What the transform is, once it is known to map the rectangle to finite positions the
// fixed-point sampler can hold.
Transform classify(const HwComposite *c) {
  if (!c->hasTransform) return Transform::Identity;
  const cairo_matrix_t &m = c->transform;
  for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0})
    if (!std::isfinite(v)) return Transform::Other;
  if (m.xy != 0 || m.yx != 0 || !(m.xx > 0) || m.yy == 0) return Transform::Other;
  for (double u : {c->sx + 0.0, static_cast<double>(c->sx) + c->width})
    for (double v : {c->sy + 0.0, static_cast<double>(c->sy) + c->height})
      if (std::fabs(m.xx * u + m.x0) > 1e9 || std::fabs(m.yy * v + m.y0) > 1e9) return Transform::Other;
  if (m.yy < 0) return Transform::Flip;
  return m.xx == 1 && m.yy == 1 ? Transform::Identity : Transform::Scale;
}

enum class Mode { Copy, ThroughMask, ThroughClipMask, Over, SolidThroughMask };

bool argb(const View &v) { return v.format == CAIRO_FORMAT_ARGB32; }

// Which software path the composite takes, if any (the device cases were tried before).
bool choose(const HwComposite *c, const View &dst, const View &src, const View &mask, Transform t, Mode &mode) {
  if (!argb(dst) || t == Transform::Other) return false;
  if (c->extend == HWSURFACE_EXTEND_PAD || c->extend == HWSURFACE_EXTEND_REFLECT) return false;
  if (!c->source) {
    // A solid colour: only through an ARGB mask; plain fills are the device's or cairo's.
    if (c->op != CAIRO_OPERATOR_OVER || !c->mask || !argb(mask) || !mask.hsurface || !dst.hsurface) return false;
    mode = Mode::SolidThroughMask;
    return true;
  }
  if (!argb(src) && src.format != CAIRO_FORMAT_RGB24) return false;
  if (c->mask) {
    if (mask.format != CAIRO_FORMAT_A8 || c->op != CAIRO_OPERATOR_SOURCE) return false;
    if (c->clip) {
      mode = Mode::ThroughClipMask;
      return true;
    }
    if (!src.hsurface || !dst.hsurface || t == Transform::Flip) return false;
    mode = Mode::ThroughMask;
    return true;
  }
  if (c->op == CAIRO_OPERATOR_OVER) {
    mode = Mode::Over;
    return true;
  }
  if (c->op == CAIRO_OPERATOR_SOURCE && c->maskAlpha < 0 && t == Transform::Flip && src.hsurface && dst.hsurface) {
    mode = Mode::Copy;
    return true;
  }
  return false;
}

}  // namespace

int softwareComposite(cairo_surface_t *destination, const HwComposite *c, bool premultipliedOver) {
  const View dst(destination), src(c->source), mask(c->mask);
  const Transform t = classify(c);
  Mode mode;
  if (!choose(c, dst, src, mask, t, mode)) return 0;
  if (!dst.data || (c->source && !src.data) || (c->mask && !mask.data)) return 0;
  if (c->source && (src.width <= 0 || src.height <= 0)) return 0;

  // The rectangle inside the destination and the mask.
  int64_t x0 = std::max<int64_t>(0, -int64_t{c->dx}), y0 = std::max<int64_t>(0, -int64_t{c->dy});
  int64_t x1 = std::min<int64_t>(c->width, int64_t{dst.width} - c->dx);
  int64_t y1 = std::min<int64_t>(c->height, int64_t{dst.height} - c->dy);
  if (c->mask) {
    x0 = std::max<int64_t>(x0, -int64_t{c->mx}), y0 = std::max<int64_t>(y0, -int64_t{c->my});
    x1 = std::min<int64_t>(x1, int64_t{mask.width} - c->mx), y1 = std::min<int64_t>(y1, int64_t{mask.height} - c->my);
  }
  if (x1 <= x0 || y1 <= y0) return 1;

  PixelLocks locks(dst.hsurface, src.hsurface, mask.hsurface);
  // A source that shares its pixels with the destination is read from a copy.
  std::vector<uint8_t> copy;
  const uint8_t *srcPixels = src.data;
  if (c->source && src.data == dst.data) {
    copy.assign(src.data, src.data + static_cast<size_t>(src.stride) * src.height);
    srcPixels = copy.data();
  }
  const Sampler sampler(src, srcPixels, c);
  const uint32_t solid = premultiply(c->colour);
  const uint32_t solidMask = c->maskAlpha >= 0 ? static_cast<uint32_t>(c->maskAlpha) : 255;
  for (int64_t j = y0; j < y1; ++j) {
    uint32_t *drow = dst.row(c->dy + j);
    const uint8_t *mrow = c->mask ? mask.data + (c->my + j) * mask.stride : nullptr;
    for (int64_t i = x0; i < x1; ++i) {
      uint32_t &d = drow[c->dx + i];
      switch (mode) {
        case Mode::Copy:
          d = sampler.at(static_cast<int>(i), static_cast<int>(j));
          break;
        case Mode::ThroughMask: {
          const uint32_t m = mrow[c->mx + i];
          if (m != 0) d = scalePixel(sampler.at(static_cast<int>(i), static_cast<int>(j)), m);
          break;
        }
        case Mode::ThroughClipMask: {
          const uint32_t m = mrow[c->mx + i];
          if (m != 0) d = lerp(d, sampler.at(static_cast<int>(i), static_cast<int>(j)), m);
          break;
        }
        case Mode::Over: {
          uint32_t s = sampler.at(static_cast<int>(i), static_cast<int>(j));
          if (!premultipliedOver) s = premultiply(s);
          d = over(d, scalePixel(s, solidMask));
          break;
        }
        case Mode::SolidThroughMask: {
          const uint32_t m = reinterpret_cast<const uint32_t *>(mrow)[c->mx + i] >> 24;
          if (m != 0) d = over(d, scalePixel(solid, m));
          break;
        }
      }
    }
  }
  cairo_surface_mark_dirty(destination);
  return 1;
}

uint32_t premultiplyPixel(uint32_t p) { return premultiply(p); }

}  // namespace hwsurface
