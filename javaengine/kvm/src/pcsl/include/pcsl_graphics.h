/* The Java engine's graphics layer: primitives, pixel arrays, images and text drawn with
 * cairo onto a target named by a graphics handle (an image of the image store), and thin
 * wrappers that create, read and destroy images.
 *
 * The layer keeps no state: clip, colour and stroke style live in the target's cairo
 * context, borrowed from the store for the length of each call. Pixel words are 0xAARRGGBB
 * in native order, handed to cairo and copied out as they are. Every call comes from the
 * holder of the Java kit lock. */
#ifndef PCSL_GRAPHICS_H
#define PCSL_GRAPHICS_H

#include <stdint.h>

#include "pcsl_font.h"
#include "pcsl_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PcslRect {
  int32_t x, y, width, height;
} PcslRect;

enum { PCSL_STROKE_SOLID = 0, PCSL_STROKE_DASHED = 1, PCSL_STROKE_DOTTED = 2, PCSL_STROKE_NONE = 3 };
enum { PCSL_TEXT_MAX_CHARS = 512 };

void pcsl_graphics_save(int graphics);
void pcsl_graphics_restore(int graphics);
void pcsl_graphics_setClip(int graphics, const PcslRect *clip);
/* Writes the clip extents as corners: x = x1, y = y1, width = x2, height = y2. */
void pcsl_graphics_getClip(int graphics, PcslRect *out);
void pcsl_graphics_setColor(int graphics, uint32_t argb);
int pcsl_graphics_getColor(int graphics, int *alpha, int *red, int *green, int *blue);
void pcsl_graphics_setStrokeStyle(int graphics, int style);
void pcsl_graphics_drawLine(int graphics, int x1, int y1, int x2, int y2);
void pcsl_graphics_drawRect(int graphics, const PcslRect *rect);
void pcsl_graphics_drawArc(int graphics, int x, int y, int width, int height, int start, int arc);
void pcsl_graphics_fillArc(int graphics, int x, int y, int width, int height, int start, int arc);
void pcsl_graphics_drawOval(int graphics, const PcslRect *rect);
void pcsl_graphics_fillOval(int graphics, const PcslRect *rect);
void pcsl_graphics_drawPolygon(int graphics, int count, const int32_t *points);
void pcsl_graphics_fillPolygon(int graphics, int count, const int32_t *points);
void pcsl_graphics_drawRoundRect(int graphics, const PcslRect *rect, int arcWidth, int arcHeight);
void pcsl_graphics_fillRoundRect(int graphics, const PcslRect *rect, int arcWidth, int arcHeight);
void pcsl_graphics_fillRect(int graphics, const PcslRect *rect);
void pcsl_graphics_drawRGB(int graphics, const uint32_t *pixels, int start, int strideBytes, const PcslRect *rect,
                           int alpha);
void pcsl_graphics_drawImage(int graphics, int dx, int dy, int image, const PcslRect *source, int transform);
void pcsl_graphics_copyArea(int graphics, int dx, int dy, int image, const PcslRect *source);
void pcsl_graphics_drawString(int graphics, PcslFontImpl *font, const uint16_t *chars, int count, int x, int y,
                              int width);

int pcsl_graphics_createScreenImage(const PcslScreenDesc *screen);
int pcsl_graphics_createMutableImage(int width, int height);
int pcsl_graphics_createImmutableImage(const uint8_t *bytes, int length);
int pcsl_image_createImmutableByRGBData(const uint32_t *pixels, int width, int height, int alpha);
/* A new image of the region under the transform: width x height for transforms 0-3, height x
 * width for 4-7 (the axis swap). */
int pcsl_graphics_createImageRegion(int image, int x, int y, int width, int height, int transform);
int pcsl_graphics_getImageInfo(int image, PcslImageInfo *out);
int pcsl_image_getRGB(int image, uint32_t *pixels, int start, int scanLength, const PcslRect *rect);
int pcsl_graphics_getImageGraphics(int image);
int pcsl_graphics_destroyImage(int image);
int pcsl_graphics_initialize(void);
void pcsl_graphics_finalize(void);

#ifdef __cplusplus
}
#endif

#endif
