/* The Java engine's image store: every picture the MIDP graphics code draws from or into (the
 * screen, mutable and immutable images) as a cairo ARGB32 image surface in a handle table.
 *
 * Image handles are the table slot + 4096; graphics handles (screen and mutable images only)
 * the slot + 20480. Decoded pixels of idle immutable images are freed, oldest first, when the
 * pictures' memory passes three quarters of "image-totalmem-size" (megabytes, default 15),
 * and decoded again from a kept copy of the encoded bytes at their next reserve. Immutable
 * images hold premultiplied pixels, as cairo draws them.
 *
 * Every call comes from the holder of the Java kit lock; the store takes no lock. A handle
 * that is out of the table, free, of the wrong kind or of a deleted image answers failure. */
#ifndef PCSL_IMAGE_H
#define PCSL_IMAGE_H

#include <cairo.h>
#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PCSL_IMAGE_SCREEN = 1, PCSL_IMAGE_IMMUTABLE = 2, PCSL_IMAGE_MUTABLE = 3 };
enum { PCSL_IMAGE_HANDLE_BASE = 0x1000, PCSL_GRAPHICS_HANDLE_BASE = 0x5000 };

/* The screen: kind 1 is a window-system surface; any other kind a caller-owned buffer of
 * width x height 32-bit pixels with a stride of width x 4. */
typedef struct PcslScreenDesc {
  int32_t kind;
  McSurface *surface; /* kind 1 */
  int32_t width;      /* other kinds */
  int32_t height;     /* other kinds */
  uint32_t *pixels;   /* other kinds */
} PcslScreenDesc;

typedef struct PcslImageInfo {
  int32_t width;
  int32_t height;
  int32_t stride;
  int32_t hasAlpha;
} PcslImageInfo;

/* The store's budget and table, for the platform layer's diagnostics. */
typedef struct PcslImageMemory {
  uint32_t totalMemSize, warnMemSize;
  int32_t safeMemSize;
  uint32_t useMemSize;
  int32_t liveCount, capacity;
} PcslImageMemory;

int pcsl_image_initialize(void);
void pcsl_image_finalize(void);
int pcsl_image_createScreen(const PcslScreenDesc *screen);
int pcsl_image_createMutable(int width, int height, int ignored, int hasAlpha);
int pcsl_image_createImmutable(const uint8_t *bytes, int length);
int pcsl_image_getInfo(int image, PcslImageInfo *out);
int pcsl_image_reserveImage(int image, cairo_surface_t **surface);
void pcsl_image_releaseImage(int image);
int pcsl_image_getGraphicsHandle(int image);
int pcsl_image_reserveGraphics(int graphics, cairo_t **context, cairo_surface_t **surface);
void pcsl_image_releaseGraphics(int graphics);
void pcsl_image_delete(int image);
void pcsl_image_recycle(uint32_t amount);
/* 0 and the figures, or -1 before initialisation. */
int pcsl_image_getMemory(PcslImageMemory *out);
/* 1 while the immutable image holds decoded pixels, 0 when they were recycled, -1 otherwise. */
int pcsl_image_isDecoded(int image);

#ifdef __cplusplus
}
#endif

#endif
