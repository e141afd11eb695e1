// Images over graphics-layer surfaces, the device drawing helpers, font spacing and the
// "cairo" module record.
#include "hwsurface.h"

#include "hwsurface_internal.h"

#include "gfx_window.h"
#include "mc_mem.h"
#include "sdk_module.h"
#include "sdk_print.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

// Image creation over a caller's surface logs under the cairo key; device blits and image
// allocation log under the pixman key.
#define CAIRO_LOG(level, ...) SDK_LOG("debug-cairo-level", level, __VA_ARGS__)
#define PIXMAN_LOG(level, ...) SDK_LOG("debug-pixman-level", level, __VA_ARGS__)

namespace {

using hwsurface::kMaxSide;
using hwsurface::PixelLocks;

// What an image of this layer carries beside its pixels.
struct ImageExtra {
  // Set for borrowed and owned surfaces alike and null for plain memory. The drawing helpers use
  // it to decide whether the device can take part and what has to be locked.
  McSurface *hsurface = nullptr;
  // Equal to hsurface for images made by hwsurface_image_create. It stays null over a caller's
  // surface, which must then outlive the image.
  McSurface *ownedSurface = nullptr; // destroyed with the image
  void *ownedBlock = nullptr;        // freed with the image
  // Stays set across composites, unlike group, which hwsurface_composite clears after one source
  // over.
  uint8_t premultiplied = 0;
  uint8_t group = 0;
};

// cairo tells user data keys apart by their address, so the contents don't matter but each key
// must remain one object of its own.
const cairo_user_data_key_t kImageKey{};
const cairo_user_data_key_t kWordSpacingKey{};
const cairo_user_data_key_t kLetterSpacingKey{};

// The comparison is strict: 30 × 30 = 900 pixels stays in plain memory, 31 × 30 = 930 asks for a
// surface.
constexpr long kDevicePixels = 900;

// Null stands for the window system's own stack surface. Being atomic, it can be replaced while
// another thread creates images.
std::atomic<McSurface *(*)(void)> g_stackProvider{nullptr};
std::once_flag g_initOnce;
std::atomic<bool> g_registered{false};

// cairo calls this when the image's last reference goes, and wrap calls it when attaching failed.
// At most one of the two owned members is set by the creators in this layer.
void releaseExtra(void *data) {
  auto *extra = static_cast<ImageExtra *>(data);
  if (extra->ownedSurface) McSurface_destroy(extra->ownedSurface);
  if (extra->ownedBlock) MC_FREE(extra->ownedBlock);
  delete extra;
}

// Null for a null surface, one in error, or one that never received data of this layer. Callers
// read that as no McSurface and both flags 0.
ImageExtra *extraOf(cairo_surface_t *surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  return static_cast<ImageExtra *>(cairo_surface_get_user_data(surface, &kImageKey));
}

// A read that fails with `status` makes cairo hand out an error surface carrying it.
cairo_status_t failingRead(void *closure, unsigned char *, unsigned int) {
  return *static_cast<cairo_status_t *>(closure);
}

// The closure points at this function's own parameter, which works because the stream is read
// before the call returns.
cairo_surface_t *errorSurface(cairo_status_t status) {
  return cairo_image_surface_create_from_png_stream(failingRead, &status);
}

// Wraps pixels in an image surface and attaches `extra` (taken over, also on failure).
cairo_surface_t *wrap(void *pixels, cairo_format_t format, int width, int height, int stride, ImageExtra *extra) {
  cairo_surface_t *s =
      cairo_image_surface_create_for_data(static_cast<unsigned char *>(pixels), format, width, height, stride);
  // cairo takes over extra only once it is attached. If either step fails, extra and whatever it
  // owns must be released by hand, since cairo_image_surface_create_for_data never frees the
  // pixels it was given.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(s, &kImageKey, extra, releaseExtra) != CAIRO_STATUS_SUCCESS) {
    releaseExtra(extra);
    cairo_surface_destroy(s);
    return nullptr;
  }
  return s;
}

// The provider is loaded once into a local, so a concurrent reset to null can't slip in between
// the test and the call.
McSurface *stackBuffer() {
  McSurface *(*provider)(void) = g_stackProvider.load();
  return provider ? provider() : gfx_window_get_stack_surface();
}

bool finite(double v) { return std::isfinite(v); }

// C++ remainders keep the sign of the dividend: −3 % 10 is −3, which becomes 7. The size must be
// above 0; the device path checks that before it gets here.
int wrapCoord(int v, int size) {
  int r = v % size;
  return r < 0 ? r + size : r;
}

// A plain non-negative scale (with translation), or no transform at all.
bool plainScale(const HwComposite *c) {
  if (!c->hasTransform) return true;
  const cairo_matrix_t &m = c->transform;
  for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0})
    if (!finite(v)) return false;
  // Flips, rotations, shears and zero scales fail here and leave the device path. Finiteness is
  // tested first because an infinite scale would pass the comparisons.
  return m.xy == 0 && m.yx == 0 && m.xx > 0 && m.yy > 0;
}

// Reports a whole-pixel move as shifts to add to the source origin, so a translation by (3, −2)
// needs no resampling. A shift such as 0.5 returns false, and the caller tries scaledBlit instead.
// The bound on the offsets keeps the casts to int within range.
bool identityOrIntegerShift(const HwComposite *c, int &shiftX, int &shiftY) {
  shiftX = shiftY = 0;
  if (!c->hasTransform) return true;
  const cairo_matrix_t &m = c->transform;
  if (m.xx != 1 || m.yy != 1 || m.xy != 0 || m.yx != 0) return false;
  if (m.x0 != std::floor(m.x0) || m.y0 != std::floor(m.y0) || std::fabs(m.x0) > kMaxSide ||
      std::fabs(m.y0) > kMaxSide)
    return false;
  shiftX = static_cast<int>(m.x0), shiftY = static_cast<int>(m.y0);
  return true;
}

int deviceFill(McSurface *dst, const HwComposite *c) {
  McFillParam f{};
  f.x = c->dx, f.y = c->dy, f.width = c->width, f.height = c->height;
  f.colour = c->colour;
  f.blend = c->op == CAIRO_OPERATOR_OVER ? 1 : 0;
  uint8_t alpha = 0;
  // A negative maskAlpha leaves the alpha pointer null. The cast can't lose bits, as
  // validComposite has limited the value to 255.
  if (c->maskAlpha >= 0) {
    alpha = static_cast<uint8_t>(c->maskAlpha);
    f.alpha = &alpha;
  }
  McSurface_fill(dst, &f);
  return 1;
}

void blit(McSurface *dst, McSurface *src, const HwComposite *c, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
          int dh) {
  McBltParam b{};
  b.sx = sx, b.sy = sy, b.swidth = sw, b.sheight = sh;
  b.dx = dx, b.dy = dy, b.dwidth = dw, b.dheight = dh;
  // Only the sizes decide this: equal source and destination sizes make a plain copy, anything
  // else a scale.
  b.transform = (sw != dw || sh != dh) ? 1 : 0;
  b.blend = c->op == CAIRO_OPERATOR_OVER ? 1 : 0;
  uint8_t alpha = 0;
  if (c->maskAlpha >= 0) {
    alpha = static_cast<uint8_t>(c->maskAlpha);
    b.alpha = &alpha;
  }
  PIXMAN_LOG(10, "[pixman] surface blt src(%d,%d,%d,%d)-->dst(%d,%d,%d,%d) transform(%d)[0:none;1:scale;2:rotate;3:shear].\n",
             sx, sy, sw, sh, dx, dy, dw, dh, b.transform);
  McSurface_blt(dst, src, &b);
}

// Untransformed (or integer-shifted) source: one blit, or tiles along the repeating axes.
int untransformedBlit(McSurface *dst, McSurface *src, const HwComposite *c, int srcW, int srcH, int shiftX,
                      int shiftY) {
  // Added in 64 bits because sx comes unchecked from the caller and could overflow an int together
  // with the shift.
  const int64_t x0 = int64_t{c->sx} + shiftX, y0 = int64_t{c->sy} + shiftY;
  if (x0 < INT32_MIN || x0 > INT32_MAX || y0 < INT32_MIN || y0 > INT32_MAX) return 0;
  const bool repeatX = c->extend == HWSURFACE_EXTEND_REPEAT || c->extend == HWSURFACE_EXTEND_REPEAT_X;
  const bool repeatY = c->extend == HWSURFACE_EXTEND_REPEAT || c->extend == HWSURFACE_EXTEND_REPEAT_Y;
  // PAD and REFLECT can't be built from plain tiles, so they are refused here. Each refusal in
  // this function comes before the first blit, which lets the caller draw the rectangle another
  // way without blending twice.
  if (c->extend != HWSURFACE_EXTEND_NONE && !repeatX && !repeatY) return 0;
  int sx = static_cast<int>(x0), sy = static_cast<int>(y0);
  int width = c->width, height = c->height;
  if (repeatX) {
    sx = wrapCoord(sx, srcW);
  } else {
    if (sx < 0 || sx >= srcW) return 0;
    // Without a repeat the rectangle is cut at the source's edge, so the loops below make exactly
    // one blit along this axis.
    width = std::min(width, srcW - sx);
  }
  if (repeatY) {
    sy = wrapCoord(sy, srcH);
  } else {
    if (sy < 0 || sy >= srcH) return 0;
    height = std::min(height, srcH - sy);
  }
  // Only the first tile of a row or column can start inside the source; later ones start at 0.
  // With srcW 10, sx 7 and width 25 the blits are 3, 10, 10 and 2 pixels wide.
  for (int done_y = 0, ty = sy; done_y < height;) {
    const int h = std::min(srcH - ty, height - done_y);
    for (int done_x = 0, tx = sx; done_x < width;) {
      const int w = std::min(srcW - tx, width - done_x);
      blit(dst, src, c, tx, ty, w, h, c->dx + done_x, c->dy + done_y, w, h);
      done_x += w;
      tx = 0;
    }
    done_y += h;
    ty = 0;
  }
  return 1;
}

// A plain scale: the source rectangle that the destination rectangle's pixel centres map to.
int scaledBlit(McSurface *dst, McSurface *src, const HwComposite *c, int srcW, int srcH) {
  const cairo_matrix_t &m = c->transform;
  // Maps the centres of the first and last destination pixels. With sx 10, width 20, scale 2 and
  // no translation they land on 21 and 59, so 39 source columns are shrunk into 20.
  const double fx0 = (c->sx + 0.5) * m.xx + m.x0, fy0 = (c->sy + 0.5) * m.yy + m.y0;
  const double fx1 = (c->sx + c->width - 0.5) * m.xx + m.x0, fy1 = (c->sy + c->height - 0.5) * m.yy + m.y0;
  // Bounds the values before they are cast, since converting a double outside the range of int is
  // undefined.
  for (double v : {fx0, fy0, fx1, fy1})
    if (!finite(v) || std::fabs(v) > 2.0 * kMaxSide) return 0;
  int x0, y0, x1, y1;
  // A scale such as 50/150 has no exact binary form, so the sizes and the starting point are
  // compared with a small tolerance. A match takes the full source without relying on how floor
  // treats rounding errors.
  if (std::fabs(c->width * m.xx - srcW) < 1e-9 && std::fabs(c->height * m.yy - srcH) < 1e-9 &&
      std::fabs(fx0 - 0.5 * m.xx) < 1e-9 && std::fabs(fy0 - 0.5 * m.yy) < 1e-9) {
    x0 = 0, y0 = 0, x1 = srcW - 1, y1 = srcH - 1;  // the whole source
  } else {
    x0 = static_cast<int>(std::floor(fx0)), y0 = static_cast<int>(std::floor(fy0));
    x1 = static_cast<int>(std::floor(fx1)), y1 = static_cast<int>(std::floor(fy1));
    if (c->extend == HWSURFACE_EXTEND_NONE || c->extend == HWSURFACE_EXTEND_PAD) {
      // A source that starts before its own first pixel would need transparent pixels in front,
      // which a single blit can't supply.
      if (c->extend == HWSURFACE_EXTEND_NONE && (x0 < 0 || y0 < 0)) return 0;
      x0 = std::max(x0, 0), y0 = std::max(y0, 0);
      x1 = std::min(x1, srcW - 1), y1 = std::min(y1, srcH - 1);
    } else {
      // A repeating scaled source is one blit only while it stays inside one tile.
      if (x0 / srcW != x1 / srcW || y0 / srcH != y1 / srcH || x0 < 0 || y0 < 0) return 0;
      // Both ends lie in the same tile here, so they move together: with srcW 64, columns 70 to
      // 100 become 6 to 36. Negative starts were refused above because integer division rounds
      // toward zero and would put −5 and 5 in the same tile.
      x0 = wrapCoord(x0, srcW), x1 = wrapCoord(x1, srcW), y0 = wrapCoord(y0, srcH), y1 = wrapCoord(y1, srcH);
    }
    // Reached when the area lies wholly past the source: with srcW 50 and x0 60, x1 was cut to 49.
    if (x1 < x0 || y1 < y0) return 0;
  }
  blit(dst, src, c, x0, y0, x1 - x0 + 1, y1 - y0 + 1, c->dx, c->dy, c->width, c->height);
  return 1;
}

// Source over within one surface: the source area is copied into a temporary image first
// and blended from there. A temporary image without a surface of its own (small areas) is
// left to the software path.
int sameSurfaceOver(McSurface *surface, const HwComposite *c, int srcW, int srcH, int shiftX, int shiftY) {
  // The new image is zeroed, so parts that the first copy doesn't reach stay transparent and leave
  // the destination unchanged when blended.
  cairo_surface_t *temporary = hwsurface_image_create(CAIRO_FORMAT_ARGB32, c->width, c->height);
  McSurface *tmp = temporary ? cairo_image_surface_get_hsurface(temporary) : nullptr;
  int r = 0;
  if (tmp) {
    HwComposite toTemporary = *c;
    toTemporary.op = CAIRO_OPERATOR_SOURCE;
    // The mask alpha applies only in the second step; using it in both would fade the source
    // twice.
    toTemporary.maskAlpha = -1;
    toTemporary.dx = 0, toTemporary.dy = 0;
    HwComposite fromTemporary = *c;
    // The shift and any repeat are already resolved in the temporary image, so the second step
    // reads it from (0, 0) with neither.
    fromTemporary.extend = HWSURFACE_EXTEND_NONE;
    fromTemporary.sx = 0, fromTemporary.sy = 0;
    r = untransformedBlit(tmp, surface, &toTemporary, srcW, srcH, shiftX, shiftY) &&
        untransformedBlit(surface, tmp, &fromTemporary, c->width, c->height, 0, 0);
    // The queued blits land before the temporary surface goes.
    PixelLocks landed(surface, tmp);
  }
  if (temporary) cairo_surface_destroy(temporary);
  return r;
}

// The common gate of both composite entry points. It admits only image surfaces in good state,
// sides within kMaxSide, and one kind of mask at a time; the source and mask may be null.
bool validComposite(cairo_surface_t *destination, const HwComposite *c) {
  if (!destination || !c || cairo_surface_status(destination) != CAIRO_STATUS_SUCCESS) return false;
  if (cairo_surface_get_type(destination) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  if (c->width < 0 || c->height < 0 || c->width > kMaxSide || c->height > kMaxSide) return false;
  if (c->source && (cairo_surface_status(c->source) != CAIRO_STATUS_SUCCESS ||
                    cairo_surface_get_type(c->source) != CAIRO_SURFACE_TYPE_IMAGE))
    return false;
  if (c->mask) {
    if (cairo_surface_status(c->mask) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(c->mask) != CAIRO_SURFACE_TYPE_IMAGE || c->maskAlpha >= 0)
      return false;
    const cairo_format_t f = cairo_image_surface_get_format(c->mask);
    if (f != CAIRO_FORMAT_A8 && f != CAIRO_FORMAT_ARGB32) return false;
  }
  // A clip mask is an A8 mask of a SOURCE composite.
  if (c->clip && (c->op != CAIRO_OPERATOR_SOURCE || !c->mask ||
                  cairo_image_surface_get_format(c->mask) != CAIRO_FORMAT_A8))
    return false;
  // Negative values mean no mask. A zero-filled HwComposite has maskAlpha 0, which is a fully
  // transparent mask, so callers without one must set −1.
  return c->maskAlpha <= 255;
}

// A source over a destination marked as a group, or a source marked premultiplied, is
// premultiplied colour.
bool premultipliedOver(cairo_surface_t *destination, const HwComposite *c) {
  // The result depends on the destination's group flag, so it has to be asked before
  // hwsurface_composite clears that flag.
  return c->op == CAIRO_OPERATOR_OVER && c->source &&
         (hwsurface_get_group(destination) || hwsurface_get_premultiplied(c->source));
}

// A straight source as premultiplied colour, for cairo (null when it cannot be made).
cairo_surface_t *premultipliedCopy(cairo_surface_t *source) {
  const int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
  const cairo_format_t format = cairo_image_surface_get_format(source);
  cairo_surface_t *copy = cairo_image_surface_create(format, w, h);
  if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(copy);
    return nullptr;
  }
  // Pending cairo drawing must reach the pixels before they are read directly.
  cairo_surface_flush(source);
  const uint8_t *from = cairo_image_surface_get_data(source);
  uint8_t *to = cairo_image_surface_get_data(copy);
  // The strides can differ, because a source over an McSurface uses the surface's pitch while the
  // copy uses cairo's own stride. Each row is therefore addressed separately.
  const int fromStride = cairo_image_surface_get_stride(source), toStride = cairo_image_surface_get_stride(copy);
  if (from && to) {
    PixelLocks lock(cairo_image_surface_get_hsurface(source), nullptr);
    for (int y = 0; y < h; ++y) {
      const auto *in = reinterpret_cast<const uint32_t *>(from + static_cast<size_t>(y) * fromStride);
      auto *out = reinterpret_cast<uint32_t *>(to + static_cast<size_t>(y) * toStride);
      for (int x = 0; x < w; ++x) out[x] = format == CAIRO_FORMAT_ARGB32 ? hwsurface::premultiplyPixel(in[x]) : in[x];
    }
  }
  // The pixels were written behind cairo's back, so it has to be told before it uses the copy.
  cairo_surface_mark_dirty(copy);
  return copy;
}

cairo_extend_t cairoExtend(int extend) {
  switch (extend) {
    case HWSURFACE_EXTEND_REPEAT: return CAIRO_EXTEND_REPEAT;
    case HWSURFACE_EXTEND_REFLECT: return CAIRO_EXTEND_REFLECT;
    case HWSURFACE_EXTEND_PAD: return CAIRO_EXTEND_PAD;
    default: return CAIRO_EXTEND_NONE;
  }
}

// Everything the device does not do: cairo on the pixels, the surfaces locked around it.
// A straight source over the destination is drawn from a premultiplied copy, as cairo's
// colour is premultiplied.
void cairoComposite(cairo_surface_t *destination, const HwComposite *c) {
  // Stays null when the source is already premultiplied, isn't ARGB32 or isn't blended; the source
  // is then used directly.
  cairo_surface_t *straightCopy = nullptr;
  if (c->op == CAIRO_OPERATOR_OVER && c->source && !premultipliedOver(destination, c) &&
      cairo_image_surface_get_format(c->source) == CAIRO_FORMAT_ARGB32)
    straightCopy = premultipliedCopy(c->source);
  cairo_surface_t *source = straightCopy ? straightCopy : c->source;
  McSurface *dstH = cairo_image_surface_get_hsurface(destination);
  McSurface *srcH = source ? cairo_image_surface_get_hsurface(source) : nullptr;
  McSurface *maskH = c->mask ? cairo_image_surface_get_hsurface(c->mask) : nullptr;
  // Taken after premultipliedCopy has released its own lock on the source, and held until the
  // function returns, including the early return. Null entries stand for images in plain memory.
  PixelLocks locks(dstH, srcH, maskH);
  cairo_surface_flush(destination);
  cairo_t *cr = cairo_create(destination);
  cairo_rectangle(cr, c->dx, c->dy, c->width, c->height);
  cairo_clip(cr);
  cairo_set_operator(cr, c->op);
  cairo_pattern_t *pattern;
  if (!c->source) {
    const uint32_t v = c->colour;
    // Splits ARGB into cairo's 0 to 1 range. cairo expects straight colour here, so 0x80FF0000
    // gives red 1.0 with alpha 128/255, about 0.5.
    pattern = cairo_pattern_create_rgba(((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0,
                                        (v >> 24) / 255.0);
  } else {
    pattern = cairo_pattern_create_for_surface(source);
    // Pattern space from destination space: the helper's source origin, then its transform.
    cairo_matrix_t m;
    // A cairo pattern matrix maps destination to source. With sx 5 and dx 20 the translation is
    // −15, so destination column 20 reads source column 5, and the caller's transform is applied
    // after that.
    cairo_matrix_init_translate(&m, c->sx - c->dx, c->sy - c->dy);
    if (c->hasTransform) cairo_matrix_multiply(&m, &m, &c->transform);
    // The first inversion only tests whether the matrix is invertible, but it also overwrites m,
    // so the second one turns it back.
    if (cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS) {
      cairo_matrix_invert(&m);
      cairo_pattern_set_matrix(pattern, &m);
    } else {
      cairo_pattern_destroy(pattern);
      cairo_destroy(cr);
      if (straightCopy) cairo_surface_destroy(straightCopy);
      return;  // a singular transform draws nothing
    }
    // Repeats along one axis only have no cairo extend: draw with REPEAT clipped to the
    // source's band along the other axis.
    if (c->extend == HWSURFACE_EXTEND_REPEAT_X || c->extend == HWSURFACE_EXTEND_REPEAT_Y) {
      const int sw = cairo_image_surface_get_width(c->source), sh = cairo_image_surface_get_height(c->source);
      cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
      // The new clip is intersected with the rectangle's own. For REPEAT_X with dy 10, sy 3 and a
      // source 8 rows high, source row 0 lies at destination row 7, and drawing is limited to rows
      // 7 to 14.
      if (!c->hasTransform) {
        if (c->extend == HWSURFACE_EXTEND_REPEAT_X)
          cairo_rectangle(cr, c->dx, c->dy - c->sy, c->width, sh);
        else
          cairo_rectangle(cr, c->dx - c->sx, c->dy, sw, c->height);
        cairo_clip(cr);
      }
    } else {
      cairo_pattern_set_extend(pattern, cairoExtend(c->extend));
    }
    cairo_pattern_set_filter(pattern, c->filter);
  }
  cairo_set_source(cr, pattern);
  // The mask's origin is placed so that its pixel (mx, my) falls on destination pixel (dx, dy).
  if (c->mask)
    cairo_mask_surface(cr, c->mask, c->dx - c->mx, c->dy - c->my);
  else if (c->maskAlpha >= 0)
    cairo_paint_with_alpha(cr, c->maskAlpha / 255.0);
  else
    cairo_paint(cr);
  cairo_pattern_destroy(pattern);
  cairo_destroy(cr);
  cairo_surface_flush(destination);
  if (straightCopy) cairo_surface_destroy(straightCopy);
}

// The number itself is stored in the pointer, so nothing is allocated and no destroy function is
// needed. Setting 0 stores a null pointer, which reads back as 0 just like a font that was never
// given a spacing. Going through intptr_t keeps negative spacings intact.
void spacingSet(cairo_scaled_font_t *font, const cairo_user_data_key_t *key, int value) {
  if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return;
  cairo_scaled_font_set_user_data(font, key, reinterpret_cast<void *>(static_cast<intptr_t>(value)), nullptr);
}

int spacingGet(cairo_scaled_font_t *font, const cairo_user_data_key_t *key) {
  if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return 0;
  return static_cast<int>(reinterpret_cast<intptr_t>(cairo_scaled_font_get_user_data(font, key)));
}

// Users of the module record find these functions by index, so the order is part of the interface.
void *g_cairoTable[2] = {reinterpret_cast<void *>(&cairo_image_surface_create_for_data),
                         reinterpret_cast<void *>(&cairo_surface_write_to_png)};

}  // namespace

extern "C" {

cairo_surface_t *cairo_image_surface_create_for_acceleration(McSurface *surface, int format, int width, int height,
                                                             int stride) {
  // The format is only checked for range; the image is made as ARGB32 whatever value was passed.
  if (format < 0 || format > 33) return errorSurface(CAIRO_STATUS_INVALID_FORMAT);
  if (stride % 4 != 0) {
    CAIRO_LOG(100, "[Cairo] cairo_image_surface_create_for_acceleration 1. stride=%d, align=%d\n", stride, 3);
    return errorSurface(CAIRO_STATUS_INVALID_STRIDE);
  }
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return errorSurface(CAIRO_STATUS_INVALID_SIZE);
  // For width 100 the minimum is 400: strides 400 and −400 pass, 396 and −396 are refused. The
  // image itself then uses the pitch reported by the surface.
  const int minimum = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride < 0 && stride > -minimum) {
    CAIRO_LOG(100, "[Cairo] cairo_image_surface_create_for_acceleration 2. stride=%d, minstride=%d\n", stride, minimum);
    return errorSurface(CAIRO_STATUS_INVALID_STRIDE);
  }
  if (stride >= 0 && stride < minimum) {
    CAIRO_LOG(100, "[Cairo] cairo_image_surface_create_for_acceleration 3. stride=%d, minstride=%d\n", stride, minimum);
    return errorSurface(CAIRO_STATUS_INVALID_STRIDE);
  }
  if (!surface || width == 0 || height == 0) return errorSurface(CAIRO_STATUS_NO_MEMORY);
  McSurfaceInfo info{};
  McSurface_getInfo(surface, &info);
  void *pixels = McSurface_getBuffer(surface);
  // Never wider or taller than the surface: the image would reach past its pixels.
  if (!pixels || width > info.width || height > info.height || info.pitch < minimum)
    return errorSurface(!pixels ? CAIRO_STATUS_NO_MEMORY : CAIRO_STATUS_INVALID_SIZE);
  auto *extra = new ImageExtra;
  // Only hsurface is set, so destroying the image, or failing to wrap it, leaves the caller's
  // surface alone.
  extra->hsurface = surface;
  cairo_surface_t *s = wrap(pixels, CAIRO_FORMAT_ARGB32, width, height, info.pitch, extra);
  return s ? s : errorSurface(CAIRO_STATUS_NO_MEMORY);
}

McSurface *cairo_image_surface_get_hsurface(cairo_surface_t *surface) {
  ImageExtra *extra = extraOf(surface);
  return extra ? extra->hsurface : nullptr;
}

void cairo_image_surface_set_premultiplied(cairo_surface_t *surface, uint8_t flag) {
  // Data that is already attached must be changed in place: attaching a new ImageExtra under the
  // same key would make cairo release the old one together with the surface or memory it owns.
  if (ImageExtra *extra = extraOf(surface)) {
    extra->premultiplied = flag;
  } else if (surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
             cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    // An image made by plain cairo gets its first extra here, with no surface and nothing owned,
    // so that it can carry the flag. If attaching fails the flag is dropped silently.
    extra = new ImageExtra;
    extra->premultiplied = flag;
    if (cairo_surface_set_user_data(surface, &kImageKey, extra, releaseExtra) != CAIRO_STATUS_SUCCESS) delete extra;
  }
}

void cairo_image_surface_set_group(cairo_surface_t *surface, uint8_t flag) {
  if (ImageExtra *extra = extraOf(surface)) {
    extra->group = flag;
  } else if (surface && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
             cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    extra = new ImageExtra;
    // Works as in the premultiplied setter: the extra is created on first use and holds just the
    // flag.
    extra->group = flag;
    if (cairo_surface_set_user_data(surface, &kImageKey, extra, releaseExtra) != CAIRO_STATUS_SUCCESS) delete extra;
  }
}

uint8_t hwsurface_get_premultiplied(cairo_surface_t *surface) {
  ImageExtra *extra = extraOf(surface);
  return extra ? extra->premultiplied : 0;
}

uint8_t hwsurface_get_group(cairo_surface_t *surface) {
  ImageExtra *extra = extraOf(surface);
  return extra ? extra->group : 0;
}

void cairo_scaled_font_set_wordSpacing(cairo_scaled_font_t *font, int spacing) {
  spacingSet(font, &kWordSpacingKey, spacing);
}
void cairo_scaled_font_set_letterSpacing(cairo_scaled_font_t *font, int spacing) {
  spacingSet(font, &kLetterSpacingKey, spacing);
}
int cairo_scaled_font_get_wordSpacing(cairo_scaled_font_t *font) { return spacingGet(font, &kWordSpacingKey); }
int cairo_scaled_font_get_letterSpacing(cairo_scaled_font_t *font) { return spacingGet(font, &kLetterSpacingKey); }

void cairo_init(void) {
  // cairo makes its own mutexes statically; the layer's state needs nothing more than a
  // first touch of the library.
  std::call_once(g_initOnce, [] { cairo_version(); });
}

void cairo_release(void) {
  // cairo's static caches stay: the engine's toolkit in this process still draws with cairo.
  // They go with the process.
}

int cairo_initialize(void) {
  cairo_init();
  SdkModule record{};
  record.table = g_cairoTable;
  // A failed registration is remembered through g_registered but not reported; the function
  // returns 1 either way.
  if (sdk_registerModule("cairo", &record)) g_registered.store(true);
  return 1;
}

int cairo_start(void) { return 1; }
int cairo_stop(void) { return 0; }

int cairo_finalize(void) {
  cairo_release();
  // The exchange makes repeated calls harmless: only the first one after a successful registration
  // unregisters.
  if (g_registered.exchange(false)) sdk_unregisterModule("cairo");
  return 0;
}

void hwsurface_set_stack_provider(McSurface *(*provider)(void)) { g_stackProvider.store(provider); }

cairo_surface_t *hwsurface_image_create(cairo_format_t format, int width, int height) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  // cairo answers −1 for a format it doesn't know or a width it can't represent.
  const int stride = cairo_format_stride_for_width(format, width);
  if (stride < 0) return nullptr;
  if (width == 0 || height == 0) {
    // Nothing to hold: cairo's own empty image.
    cairo_surface_t *s = cairo_image_surface_create(format, width, height);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_destroy(s);
    return nullptr;
  }
  if (format == CAIRO_FORMAT_ARGB32 && static_cast<long>(width) * height > kDevicePixels) {
    McSurface *stack = stackBuffer();
    // Without a stack buffer a large image fails outright; the fallback to memory covers only the
    // case where the buffer exists but no usable surface could be made.
    if (!stack) return nullptr;
    if (McSurface *surface = McSurface_create(stack, 0, width, height)) {
      McSurfaceInfo info{};
      McSurface_getInfo(surface, &info);
      void *pixels = McSurface_getBuffer(surface);
      // A surface with a short pitch or smaller sides would let cairo write past its pixels. It is
      // destroyed instead, and the image falls through to memory.
      if (pixels && info.pitch >= stride && info.width >= width && info.height >= height) {
        auto *extra = new ImageExtra;
        extra->hsurface = surface;
        // Makes the image the owner. From here on wrap is responsible for the surface, even when
        // it fails.
        extra->ownedSurface = surface;
        return wrap(pixels, format, width, height, info.pitch, extra);
      }
      McSurface_destroy(surface);
    }
    PIXMAN_LOG(100, "[pixman] create_surface failed width:%d height:%d\n", width, height);
    // The check applies only when a positive budget is reported. A 1000 × 1000 image counts as
    // 4,000,000 bytes on top of those in use, and the sum may equal the budget but not exceed it.
    const long budget = McMem_getSize();
    if (budget > 0) {
      long peak = 0, total = 0, used = 0;
      McMem_statInfo(&peak, &total, &used);
      PIXMAN_LOG(100, "[pixman] create_surface max size:%d used size:%d\n", static_cast<int>(budget),
                 static_cast<int>(used));
      if (static_cast<int64_t>(used) + int64_t{width} * height * 4 > budget) return nullptr;
    }
  }
  // Zeroed memory makes the new image fully transparent, matching what callers such as
  // sameSurfaceOver rely on.
  void *block = MC_CALLOC(static_cast<size_t>(height), static_cast<size_t>(stride));
  PIXMAN_LOG(100, "[pixman] create_bits calloc(0x%x) %d %d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)),
             stride, height);
  if (!block) return nullptr;
  auto *extra = new ImageExtra;
  extra->ownedBlock = block;
  return wrap(block, format, width, height, stride, extra);
}

// The checks run from general to specific, and every 0 is returned before the destination is
// touched, so hwsurface_composite can go on to the next method.
int hwsurface_composite_device(cairo_surface_t *destination, const HwComposite *c) {
  if (!validComposite(destination, c) || c->mask) return 0;
  if (c->op != CAIRO_OPERATOR_SOURCE && c->op != CAIRO_OPERATOR_OVER) return 0;
  McSurface *dst = cairo_image_surface_get_hsurface(destination);
  if (!dst || cairo_image_surface_get_format(destination) != CAIRO_FORMAT_ARGB32) return 0;
  // An empty rectangle counts as done, whatever its source or transform.
  if (c->width == 0 || c->height == 0) return 1;
  if (!plainScale(c)) return 0;
  if (!c->source) {
    // cairo's pending drawing has to land before the device writes, and cairo must afterwards be
    // told that the pixels changed.
    cairo_surface_flush(destination);
    deviceFill(dst, c);
    cairo_surface_mark_dirty(destination);
    return 1;
  }
  // The device's source over takes straight colour only.
  if (premultipliedOver(destination, c)) return 0;
  McSurface *src = cairo_image_surface_get_hsurface(c->source);
  if (!src || cairo_image_surface_get_format(c->source) != CAIRO_FORMAT_ARGB32) return 0;
  const int srcW = cairo_image_surface_get_width(c->source), srcH = cairo_image_surface_get_height(c->source);
  if (srcW <= 0 || srcH <= 0) return 0;
  cairo_surface_flush(destination);
  cairo_surface_flush(c->source);
  int shiftX = 0, shiftY = 0, r;
  // Moves by whole pixels are copied or tiled, other plain scales go to scaledBlit. Blending a
  // surface over itself takes the detour through a temporary image.
  if (identityOrIntegerShift(c, shiftX, shiftY)) {
    if (src == dst && c->op == CAIRO_OPERATOR_OVER)
      r = sameSurfaceOver(dst, c, srcW, srcH, shiftX, shiftY);
    else
      r = untransformedBlit(dst, src, c, srcW, srcH, shiftX, shiftY);
  } else {
    // Scaling a surface into itself is left to the software or cairo path.
    r = src == dst ? 0 : scaledBlit(dst, src, c, srcW, srcH);
  }
  if (r) cairo_surface_mark_dirty(destination);
  return r;
}

int hwsurface_composite(cairo_surface_t *destination, const HwComposite *c) {
  if (!validComposite(destination, c)) return -1;
  // The next source over into a group takes its source as premultiplied, once.
  const bool intoGroup = c->op == CAIRO_OPERATOR_OVER && c->source && hwsurface_get_group(destination);
  // Tries the device first, then software, then cairo. Each later step runs only when the one
  // before it declined.
  int drawn = HWSURFACE_DRAWN_BY_CAIRO;
  if (hwsurface_composite_device(destination, c)) {
    drawn = HWSURFACE_DRAWN_BY_DEVICE;
  } else if (c->width > 0 && c->height > 0) {
    if (hwsurface::softwareComposite(destination, c, premultipliedOver(destination, c)))
      drawn = HWSURFACE_DRAWN_IN_SOFTWARE;
    else
      cairoComposite(destination, c);
  }
  // Cleared only after drawing, because the methods above still read the flag. It is consumed even
  // when the rectangle was empty.
  if (intoGroup) cairo_image_surface_set_group(destination, 0);
  return drawn;
}

int hwsurface_source_through_mask(cairo_surface_t *destination, cairo_surface_t *source, cairo_surface_t *mask,
                                  int sx, int sy, int mx, int my, int dx, int dy, int width, int height) {
  for (cairo_surface_t *s : {destination, source, mask})
    if (!s || cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE)
      return 0;
  if (cairo_image_surface_get_format(destination) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(source) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(mask) != CAIRO_FORMAT_A8)
    return 0;
  // Checked here because this function calls softwareComposite directly and so bypasses
  // validComposite.
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return 0;
  HwComposite c{};
  c.op = CAIRO_OPERATOR_SOURCE, c.source = source, c.mask = mask, c.clip = 1;
  // Must be negative since an image mask is set; the 0 from the initialiser would mean a
  // transparent solid mask.
  c.filter = CAIRO_FILTER_NEAREST, c.maskAlpha = -1;
  c.sx = sx, c.sy = sy, c.mx = mx, c.my = my, c.dx = dx, c.dy = dy, c.width = width, c.height = height;
  if (width == 0 || height == 0) return 1;
  return hwsurface::softwareComposite(destination, &c, false);
}

void hwsurface_push_group(cairo_t *cr, cairo_content_t content) {
  if (!cr) return;
  cairo_push_group_with_content(cr, content);
  // The flag goes on the group's own target, which is current only after the push. It has an
  // effect only if that target is an image surface.
  cairo_image_surface_set_group(cairo_get_group_target(cr), 1);
}

cairo_pattern_t *hwsurface_pop_group(cairo_t *cr) {
  if (!cr) return nullptr;
  // The caller owns the returned pattern. The surface fetched from it is borrowed, so it isn't
  // destroyed here.
  cairo_pattern_t *pattern = cairo_pop_group(cr);
  cairo_surface_t *surface = nullptr;
  if (cairo_pattern_get_surface(pattern, &surface) == CAIRO_STATUS_SUCCESS)
    cairo_image_surface_set_premultiplied(surface, 1);
  return pattern;
}

// cairo lays out the text without spacing, then the glyphs are shifted cluster by cluster. With
// letter spacing 2 and word spacing 5, the glyphs of "a b" move by 0, 2 and 9.
cairo_status_t hwsurface_text_to_glyphs(cairo_scaled_font_t *font, double x, double y, const char *utf8, int length,
                                        cairo_glyph_t **glyphs, int *count) {
  if (!font || !utf8 || !glyphs || !count) return CAIRO_STATUS_NULL_POINTER;
  if (length < 0) length = static_cast<int>(std::strlen(utf8));
  cairo_text_cluster_t *clusters = nullptr;
  int clusterCount = 0;
  cairo_text_cluster_flags_t flags{};
  *glyphs = nullptr, *count = 0;
  cairo_status_t status =
      cairo_scaled_font_text_to_glyphs(font, x, y, utf8, length, glyphs, count, &clusters, &clusterCount, &flags);
  if (status != CAIRO_STATUS_SUCCESS) return status;
  const int letter = cairo_scaled_font_get_letterSpacing(font), word = cairo_scaled_font_get_wordSpacing(font);
  if (letter != 0 || word != 0) {
    // Each character's glyphs move by the spacing of all the characters before it.
    double shift = 0;
    // Running starts of the current cluster in the glyph array and in the text; both must advance
    // together to keep glyphs matched with their characters.
    int glyph = 0, byte = 0;
    for (int i = 0; i < clusterCount; ++i) {
      const cairo_text_cluster_t &cl = clusters[i];
      // The whole cluster moves by the shift gathered so far; its own characters count only for
      // what follows.
      for (int g = 0; g < cl.num_glyphs && glyph + g < *count; ++g) (*glyphs)[glyph + g].x += shift;
      // A cluster can hold several characters, as with a ligature, and each adds its spacing. In a
      // two-byte character such as C3 A9 only the first byte counts.
      for (int b = 0; b < cl.num_bytes; ++b) {
        const unsigned char ch = static_cast<unsigned char>(utf8[byte + b]);
        if ((ch & 0xC0) == 0x80) continue;  // continuation bytes are part of one character
        shift += letter;
        if (ch == ' ') shift += word;
      }
      glyph += cl.num_glyphs;
      byte += cl.num_bytes;
    }
  }
  // The clusters were needed only for the spacing, while the glyph array passes to the caller.
  cairo_text_cluster_free(clusters);
  return CAIRO_STATUS_SUCCESS;
}

}  // extern "C"
