// The pixel path: transformed image drawing and area copies straight on the surfaces' pixel
// memory, one 32-bit word at a time.

#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics_target.h"
#include "hwsurface.h"
#include "sdk_print.h"

#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace pcslgfx {

namespace {

// The pixels of a cairo image surface; a window-system surface is locked whole.
class Pixels {
 public:
  explicit Pixels(cairo_surface_t *surface, const Pixels *same = nullptr) : surface_(surface) {
    width_ = cairo_image_surface_get_width(surface);
    height_ = cairo_image_surface_get_height(surface);
    stride_ = cairo_image_surface_get_stride(surface);
    if (same && same->surface_ == surface) {
      data_ = same->data_, stride_ = same->stride_, owner_ = same->owner_;
      return;
    }
    if (McSurface *hs = cairo_image_surface_get_hsurface(surface)) {
      int pitch = 0;
      data_ = static_cast<uint8_t *>(McSurface_lock(hs, nullptr, &pitch));
      if (data_) locked_ = hs, stride_ = pitch;
    } else {
      cairo_surface_flush(surface);
      data_ = cairo_image_surface_get_data(surface);
      owner_ = true;
    }
  }
  ~Pixels() {
    if (locked_) McSurface_unlock(locked_);
    if (owner_ && written_) cairo_surface_mark_dirty(surface_);
  }
  Pixels(const Pixels &) = delete;
  Pixels &operator=(const Pixels &) = delete;
  bool ok() const { return data_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t *row(int y) const { return reinterpret_cast<uint32_t *>(data_ + static_cast<size_t>(y) * stride_); }
  void written() { written_ = true; }

 private:
  cairo_surface_t *surface_;
  uint8_t *data_ = nullptr;
  int width_ = 0, height_ = 0, stride_ = 0;
  McSurface *locked_ = nullptr;
  bool owner_ = false;
  bool written_ = false;
};

}  // namespace

namespace {

inline uint32_t blend(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0) return d;
  auto channel = [&](int shift) {
    const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    return ((sc * a + dc * (255 - a)) / 255) << shift;
  };
  const int32_t da = static_cast<int32_t>(d >> 24);
  const uint32_t t = (static_cast<uint32_t>(da * (static_cast<int32_t>(a) - 255) + 255) & 0xFFFF) >> 8;
  const uint32_t alpha = (a - t) & 0xFF;
  return (alpha << 24) | channel(16) | channel(8) | channel(0);
}

}  // namespace

uint32_t blendPixel(uint32_t s, uint32_t d) { return blend(s, d); }

void drawTransformed(cairo_surface_t *target, int dx, int dy, cairo_surface_t *source, int sx, int sy, int w, int h,
                     int transform) {
  if (dx < 0 || dy < 0) KVM_LOG("[Error]:drawimage illegal argument %d %d\n", dx, dy);
  Pixels from(source);
  Pixels to(target, &from);
  if (!from.ok() || !to.ok()) return;
  const bool swap = (transform & 4) != 0;
  const bool flipRows = (transform & 1) != 0, flipColumns = (transform & 2) != 0;
  w = std::min(w, from.width() - sx);
  h = std::min(h, from.height() - sy);
  if (swap) {
    w = std::min(w, to.height() - dy);
    h = std::min(h, to.width() - dx);
  } else {
    w = std::min(w, to.width() - dx);
    h = std::min(h, to.height() - dy);
  }
  if (w <= 0 || h <= 0) return;
  // Source column j lands at `along` + c on the axis that columns run along (c = j, or
  // w - 1 - j when columns are reversed); the clamps above keep it below the far edge, so
  // only the near edges (a negative destination or source corner) limit j here.
  const int along = swap ? dx : dy;
  const int columnBase = swap ? dy : dx;
  int jFirst = std::max(0, -sx);
  int jEnd = w;
  if (flipColumns) jEnd = std::min(jEnd, w + columnBase);
  else jFirst = std::max(jFirst, -columnBase);
  if (jFirst >= jEnd) return;
  if (swap) {
    // Blocks of source rows, so that the writes of one source column (a target row's run of
    // neighbouring words) and the reads of the block's rows stay in the cache.
    constexpr int kBlock = 16;
    const uint32_t *in[kBlock];
    int r[kBlock];
    for (int i0 = 0; i0 < h; i0 += kBlock) {
      const int count = std::min(kBlock, h - i0);
      for (int k = 0; k < count; ++k) {
        const int i = i0 + k;
        r[k] = flipRows ? h - 1 - i : i;
        in[k] = (sy + i < 0 || along + r[k] < 0) ? nullptr : from.row(sy + i) + sx;
      }
      for (int j = jFirst; j < jEnd; ++j) {
        uint32_t *out = to.row(columnBase + (flipColumns ? w - 1 - j : j)) + dx;
        for (int k = 0; k < count; ++k)
          if (in[k]) out[r[k]] = blend(in[k][j], out[r[k]]);
      }
    }
  } else {
    for (int i = 0; i < h; ++i) {
      const int r = flipRows ? h - 1 - i : i;
      if (sy + i < 0 || along + r < 0) continue;
      const uint32_t *in = from.row(sy + i) + sx;
      uint32_t *out = to.row(dy + r) + columnBase;
      if (flipColumns) {
        for (int j = jFirst; j < jEnd; ++j) out[w - 1 - j] = blend(in[j], out[w - 1 - j]);
      } else {
        for (int j = jFirst; j < jEnd; ++j) out[j] = blend(in[j], out[j]);
      }
    }
  }
  to.written();
}

void copyPixels(cairo_surface_t *target, int dx, int dy, cairo_surface_t *source, int sx, int sy, int w, int h) {
  Pixels from(source);
  Pixels to(target, &from);
  if (!from.ok() || !to.ok()) return;
  // Left and top: move the area's corner inside both surfaces.
  const int shiftX = std::max({0, -sx, -dx});
  const int shiftY = std::max({0, -sy, -dy});
  sx += shiftX, dx += shiftX, w -= shiftX;
  sy += shiftY, dy += shiftY, h -= shiftY;
  w = std::min({w, from.width() - sx, to.width() - dx});
  h = std::min({h, from.height() - sy, to.height() - dy});
  if (w <= 0 || h <= 0) return;
  // A row buffer, walked bottom-up when the target lies below the source in one surface, so
  // every row is read before it is overwritten.
  std::vector<uint32_t> buffer(static_cast<size_t>(w));
  const bool upwards = source == target && dy > sy;
  for (int k = 0; k < h; ++k) {
    const int i = upwards ? h - 1 - k : k;
    std::memcpy(buffer.data(), from.row(sy + i) + sx, buffer.size() * sizeof(uint32_t));
    uint32_t *out = to.row(dy + i) + dx;
    for (int j = 0; j < w; ++j) out[j] = blend(buffer[j], out[j]);
  }
  to.written();
}

}  // namespace pcslgfx
