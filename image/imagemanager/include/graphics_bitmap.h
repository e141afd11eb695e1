/* The image manager's decoded bitmap: a small record around a cairo image surface that may
 * sit on a graphics-layer McSurface, and the table of bitmap operations handed to decoders.
 *
 * Pixels are 32-bit words 0xAARRGGBB (bytes B, G, R, A in memory), straight colour as the
 * decoders store it. Logs go under "debug-imageManager-level". */
#ifndef GRAPHICS_BITMAP_H
#define GRAPHICS_BITMAP_H

#include <cairo.h>
#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  GRAPHICS_BITMAP_SURFACE = 0,  /* the cairo surface sits on an McSurface */
  GRAPHICS_BITMAP_LIBRARY = 1,  /* a cairo image in the drawing library's memory */
  GRAPHICS_BITMAP_OWN = 2,      /* memory of this module with a cairo surface over it */
  GRAPHICS_BITMAP_RELEASED = -1
};

typedef struct GraphicsBitmap {
  int32_t width, height;
  int32_t type;
  uint8_t *data;        /* first row; for type 0 only while locked */
  McSurface *hsurface;  /* null for types 1 and 2 */
  int32_t pitch;
  cairo_surface_t *cairoSurface;
} GraphicsBitmap;

/* The seven operations, in slot order. */
typedef struct GraphicsBitmapOps {
  int32_t (*create_for_image)(GraphicsBitmap *bitmap, int32_t width, int32_t height, int32_t useMemory);
  int32_t (*release)(GraphicsBitmap *bitmap);
  int32_t (*get_line_addrs)(GraphicsBitmap *bitmap, uint32_t **rows, int32_t count, int32_t firstRow);
  int32_t (*copy)(GraphicsBitmap *destination, GraphicsBitmap *source);
  int32_t (*lock)(GraphicsBitmap *bitmap);
  int32_t (*unlock)(GraphicsBitmap *bitmap);
  int32_t (*noop)(void);
} GraphicsBitmapOps;

/* 1, or 0 (null bitmap, bad size, no memory, cairo error); nothing stays allocated on 0. */
int32_t _create_for_image(GraphicsBitmap *bitmap, int32_t width, int32_t height, int32_t useMemory);
/* Frees the pixels and the surface; the record becomes type -1. 0 for null. Twice is harmless. */
int32_t _bitmap_release(GraphicsBitmap *bitmap);
/* Row addresses from firstRow on, at most `count`: the number filled, or -1. */
int32_t _bitmap_get_line_addrs(GraphicsBitmap *bitmap, uint32_t **rows, int32_t count, int32_t firstRow);
/* Copies the pixels; an empty destination is created at the source's size. 1/0. */
int32_t _bitmap_copy(GraphicsBitmap *destination, GraphicsBitmap *source);
int32_t _bitmap_lock(GraphicsBitmap *bitmap);
int32_t _bitmap_unlock(GraphicsBitmap *bitmap);
int32_t _bitmap_noop(void);
/* Premultiplies rows × pixelsPerRow words (no gaps between rows); destination may be the source. */
void _bitmap_premultiply(uint32_t *destination, const uint32_t *source, int32_t pixelsPerRow, int32_t rows);

/* The table in slot order. */
const GraphicsBitmapOps *graphics_bitmap_ops(void);

#ifdef __cplusplus
}
#endif

#endif
