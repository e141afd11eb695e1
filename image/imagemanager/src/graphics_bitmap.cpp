// The decoded bitmap: own memory, or a cairo image from the drawing layer that may sit on an
// McSurface.
#include "graphics_bitmap.h"

#include "hwsurface.h"
#include "mc_mem.h"
#include "sdk_print.h"

#include <algorithm>
#include <cstring>

// Creates, releases, copies and locks 32-bit ARGB bitmaps that are backed by a cairo image
// surface. _create_for_image picks the storage and records it in `type`, and release, copy, lock
// and unlock choose their path by that value. The address and pitch in the structure mirror those
// of the surface; for a bitmap on an McSurface, lock refreshes both and unlock clears the address,
// so rows can be reached only while it is set. Other code calls most of these functions through
// the table from graphics_bitmap_ops.
#define BITMAP_LOG(level, ...) SDK_LOG("debug-imageManager-level", level, __VA_ARGS__)

namespace {

// The largest side a cairo image surface takes.
constexpr int32_t kMaxSide = 32767;

// Leaves `type` alone; the caller sets it.
void clear(GraphicsBitmap *b) {
  b->width = b->height = 0;
  b->data = nullptr;
  b->hsurface = nullptr;
  b->pitch = 0;
  b->cairoSurface = nullptr;
}

// Filled by position, so the order has to match the members of GraphicsBitmapOps.
const GraphicsBitmapOps kOps = {_create_for_image, _bitmap_release, _bitmap_get_line_addrs, _bitmap_copy,
                                _bitmap_lock,      _bitmap_unlock,  _bitmap_noop};

}  // namespace

extern "C" {

int32_t _create_for_image(GraphicsBitmap *bitmap, int32_t width, int32_t height, int32_t useMemory) {
  if (!bitmap) return 0;
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return 0;
  uint8_t *block = nullptr;
  cairo_surface_t *surface = nullptr;
  int32_t stride = 0;
  if (useMemory) {
    // Four bytes per pixel is already a multiple of 4: a width of 5 gives 20.
    stride = (width * 4 + 3) & ~3;
    // A side of 0 is accepted and gets a surface without a pixel block.
    if (width > 0 && height > 0) {
      // Zeroed memory is transparent black, so pixels a decoder does not write stay transparent.
      block = static_cast<uint8_t *>(MC_CALLOC(static_cast<size_t>(height), static_cast<size_t>(stride)));
      if (!block) return 0;
    }
    surface = cairo_image_surface_create_for_data(block, CAIRO_FORMAT_ARGB32, width, height, stride);
  } else {
    surface = hwsurface_image_create(CAIRO_FORMAT_ARGB32, width, height);
  }
  if (!surface) {
    if (block) MC_FREE(block);
    return 0;
  }
  // cairo reports errors through a surface in an error state rather than by null, so the null test
  // alone is not enough.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    BITMAP_LOG(7, "[image][bitmap] _create_for_image cairo_surface_status failed, width:%d, height:%d\n", width, height);
    cairo_surface_destroy(surface);
    if (block) MC_FREE(block);
    return 0;
  }
  bitmap->cairoSurface = surface;
  bitmap->data = cairo_image_surface_get_data(surface);
  bitmap->hsurface = cairo_image_surface_get_hsurface(surface);
  // The stride comes from the surface, which may pad its rows beyond width * 4.
  bitmap->pitch = cairo_image_surface_get_stride(surface);
  if (!bitmap->hsurface)
    BITMAP_LOG(7, "[image][bitmap] _create_for_image, create surface is NULL, width = %d, height = %d.\n", width, height);
  bitmap->width = width, bitmap->height = height;
  bitmap->type = useMemory ? GRAPHICS_BITMAP_OWN : bitmap->hsurface ? GRAPHICS_BITMAP_SURFACE : GRAPHICS_BITMAP_LIBRARY;
  return 1;
}

int32_t _bitmap_release(GraphicsBitmap *bitmap) {
  if (!bitmap) return 0;
  // The own block is the surface's pixels: the surface goes first.
  uint8_t *own = bitmap->type == GRAPHICS_BITMAP_OWN && bitmap->cairoSurface
                     ? cairo_image_surface_get_data(bitmap->cairoSurface)
                     : nullptr;
  if (bitmap->cairoSurface) cairo_surface_destroy(bitmap->cairoSurface);
  // cairo does not free memory handed to it with create_for_data, so the block is freed here.
  if (own) MC_FREE(own);
  clear(bitmap);
  // With the pointers cleared as well, a second release finds nothing to free and still returns 1.
  bitmap->type = GRAPHICS_BITMAP_RELEASED;
  return 1;
}

int32_t _bitmap_get_line_addrs(GraphicsBitmap *bitmap, uint32_t **rows, int32_t count, int32_t firstRow) {
  if (!bitmap || !rows || firstRow < 0) return -1;
  const int32_t left = bitmap->height - firstRow;
  if (left <= 0 || !bitmap->data) return -1;
  // Cut to the rows that exist: with a height of 10, first row 8 and count 5, two addresses are
  // filled and 2 is returned.
  count = std::min(count, left);
  if (count <= 0) return 0;
  int32_t pitch = bitmap->pitch;
  if (bitmap->hsurface) {
    McSurfaceInfo info{};
    McSurface_getInfo(bitmap->hsurface, &info);
    // The surface's current pitch counts, not the one stored when the bitmap was made or last
    // locked.
    pitch = info.pitch;
  }
  // The product is formed at pointer width: row 32766 with a pitch of 131068 lies about 4.29
  // billion bytes in, too much for a 32-bit int.
  for (int32_t i = 0; i < count; ++i)
    rows[i] = reinterpret_cast<uint32_t *>(bitmap->data + static_cast<intptr_t>(firstRow + i) * pitch);
  return count;
}

int32_t _bitmap_copy(GraphicsBitmap *destination, GraphicsBitmap *source) {
  if (!destination || !source || !source->data) return 0;
  // An empty destination gets a bitmap of the source's size, in own memory if the source has that;
  // an existing one has to match in size, as nothing is scaled.
  if (!destination->data &&
      !_create_for_image(destination, source->width, source->height, source->type == GRAPHICS_BITMAP_OWN))
    return 0;
  if (!destination->data || destination->width != source->width || destination->height != source->height) return 0;
  if (destination->type == GRAPHICS_BITMAP_SURFACE && source->type == GRAPHICS_BITMAP_SURFACE && destination->hsurface &&
      source->hsurface) {
    McBltParam b{};
    b.dwidth = b.swidth = source->width;
    b.dheight = b.sheight = source->height;
    McSurface_blt(destination->hsurface, source->hsurface, &b);
    return 1;
  }
  const size_t height = static_cast<size_t>(source->height);
  // Equal pitches allow one block move, padding included.
  if (destination->pitch == source->pitch) {
    std::memmove(destination->data, source->data, height * static_cast<size_t>(source->pitch));
  } else {
    // The smaller pitch limits each row: pitches of 20 and 32 copy 20 bytes, so neither row is
    // overrun.
    const size_t row = static_cast<size_t>(std::min(destination->pitch, source->pitch));
    for (size_t y = 0; y < height; ++y)
      std::memmove(destination->data + y * destination->pitch, source->data + y * source->pitch, row);
  }
  return 1;
}

int32_t _bitmap_lock(GraphicsBitmap *bitmap) {
  if (!bitmap) return 0;
  if (bitmap->type == GRAPHICS_BITMAP_SURFACE && bitmap->hsurface) {
    McRect zero{};
    int pitch = 0;
    auto *address = static_cast<uint8_t *>(McSurface_lock(bitmap->hsurface, &zero, &pitch));
    // The address and pitch can change from one lock to the next, so both are taken anew; a pitch
    // that was not filled in keeps the old value.
    if (pitch > 0) bitmap->pitch = pitch;
    bitmap->data = address;
    return address ? 1 : 0;
  }
  // Other kinds have nothing to lock: a library bitmap with pixels gives 1, own memory gives 0.
  return bitmap->type == GRAPHICS_BITMAP_LIBRARY && bitmap->data ? 1 : 0;
}

int32_t _bitmap_unlock(GraphicsBitmap *bitmap) {
  if (!bitmap) return 0;
  if (bitmap->type == GRAPHICS_BITMAP_SURFACE && bitmap->hsurface) {
    // A null address means there is no lock to give back, so a second unlock returns 0.
    if (!bitmap->data) return 0;
    McSurface_unlock(bitmap->hsurface);
    // Stops use of the old address: until the next lock, _bitmap_get_line_addrs returns -1 and a
    // copy from this bitmap returns 0.
    bitmap->data = nullptr;
    return 1;
  }
  return bitmap->type == GRAPHICS_BITMAP_LIBRARY && bitmap->data ? 1 : 0;
}

int32_t _bitmap_noop(void) { return -1; }

// Expects rows without padding, as it walks pixelsPerRow * rows values in one go. Each pixel is
// read before its result is stored, so source and destination may be the same buffer.
void _bitmap_premultiply(uint32_t *destination, const uint32_t *source, int32_t pixelsPerRow, int32_t rows) {
  if (!destination || !source || pixelsPerRow <= 0 || rows <= 0) return;
  const size_t n = static_cast<size_t>(pixelsPerRow) * static_cast<size_t>(rows);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = source[i], a = p >> 24;
    // Red and blue are multiplied together in one word. Each product is at most 255 * 255 + 128 =
    // 65153, which fits its 16 bits, so blue does not carry into red.
    uint32_t rb = (p & 0xFF00FF) * a + 0x800080;
    // Divides by 255 with rounding, without a division. Channel 255 with alpha 128 gives 32640 +
    // 128 = 32768; adding its high byte, 128, makes 32896, and the shift by 8 leaves 128.
    rb = ((rb + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
    uint32_t g = ((p >> 8) & 0xFF) * a + 0x80;
    g = ((g + (g >> 8)) >> 8) & 0xFF;
    destination[i] = (a << 24) | rb | (g << 8);
  }
}

const GraphicsBitmapOps *graphics_bitmap_ops(void) { return &kOps; }

}  // extern "C"
