/* The stock viewer's drawing context: filled and outlined rectangles, lines, a pen colour, a
 * clip rectangle, fonts of the font manager, GBK text and decoded pictures, all drawn with
 * cairo into the plug-in's off-screen surface. Pages work in logical page coordinates: a
 * 640 × 526 page, x to the right and y downwards.
 *
 * Colours are words 0xAARRGGBB. Every call taking a context fails with -1 (logged) when the
 * context or its cairo context is missing. Used on the middleware thread only, under the
 * stock application's lock; no lock of its own.
 *
 * The functions have C++ linkage: the window system's own drawing context declares C
 * functions of some of the same names over its own record. */
#ifndef STOCK_XDC_H
#define STOCK_XDC_H

#include <cairo.h>
#include <stdint.h>

#include "graphics_font.h"
#include "image_manager.h"
#include "mc_graphics.h"

/* Font styles of StockFontImpl.style. */
enum { STOCK_FONT_UPRIGHT = 0, STOCK_FONT_ITALIC = 1, STOCK_FONT_UNDERLINE = 4 };

/* A font: the font manager's description and the cairo face it made, both owned. */
typedef struct StockFontImpl {
  GraphicsFont *desc;
  cairo_font_face_t *face;
  int32_t style; /* STOCK_FONT_* */
} StockFontImpl;

typedef struct StockXdc {
  int32_t valid; /* 1 once created */
  cairo_t *cr;
  cairo_surface_t *surface; /* over the plug-in's graphics surface */
  StockFontImpl *font;      /* the selected font */
} StockXdc;

/* A decoded picture: frame 0 of an owned image source, its bitmap reserved. */
typedef struct XdcImage {
  ImageSourceInfo info; /* width, height, type, ... */
  ImageSourceFrame *frame;
  GraphicsBitmap *bitmap;
  ImageFrameInfo frameInfo;
  ImageSource source;
  int32_t rect[4]; /* xdc_setImageRect; drawing does not use it */
  uint8_t *data;   /* the encoded bytes the source reads */
  int32_t length;
} XdcImage;

/* A context over a graphics surface (its whole area), or null. */
StockXdc *xdc_create(McSurface *surface);
/* A context over any cairo image surface (a reference is taken), or null. */
StockXdc *xdc_createForCairo(cairo_surface_t *surface);
/* Destroys the context and the font selected at that time. */
void xdc_destroy(StockXdc *dc);

/* Fonts. */
StockFontImpl *xdc_createFont(const char *faceName, int pixelSize);
/* Selects `font` (null deselects) and returns the previous one; frees nothing. Null when the
 * context has no cairo context. */
StockFontImpl *xdc_selectFont(StockXdc *dc, StockFontImpl *font);
void xdc_releaseFont(StockFontImpl *font);

/* The pen: sets it to *colour and hands back the previous one in *colour (0 when the pen is
 * not a solid colour). */
int xdc_swapColor(StockXdc *dc, uint32_t *colour);
/* Fills with the source operator: the colour's alpha replaces the pixels'. */
int xdc_fillRect(StockXdc *dc, int x, int y, int w, int h, uint32_t colour);
/* Strokes the w × h rectangle at (x + 1, y + 1), line width 1. */
int xdc_drawRect(StockXdc *dc, int x, int y, int w, int h, uint32_t colour);
/* Strokes a line without antialiasing. */
int xdc_drawLine(StockXdc *dc, int x1, int y1, int x2, int y2, uint32_t colour, int width);

/* Replaces the clip by the rectangle. */
int xdc_setClip(StockXdc *dc, int x, int y, int w, int h);
/* The clip's extents as corners. */
int xdc_getClip(StockXdc *dc, int *x1, int *y1, int *x2, int *y2);

/* GBK text of `length` bytes: its width in the selected font and the font's height + 5.
 * -1 without a selected font. */
int xdc_getStringSize(StockXdc *dc, int *width, int *height, const char *text, int length);
/* Draws GBK text with its top edge at y in the pen colour. Reads at most `length` bytes and
 * stops at a zero byte before them: the stock texts are zero-terminated inside fields of
 * fixed width, so a length above the text's bytes never reads past its field. -1 without
 * context or selected font; 0 otherwise, also when nothing could be drawn (a length above
 * 8,192 bytes, a text that does not convert; logged). */
int drawString(StockXdc *dc, int x, int y, const char *text, int length);

/* An observer told of every text drawString draws (its bytes up to the terminator, and the
 * position); null removes it. For checking what the pages draw. */
typedef void (*XdcTextObserver)(int x, int y, const char *text, int length, void *context);
void xdc_setTextObserver(XdcTextObserver observer, void *context);

/* Pictures. */
XdcImage *xdc_loadImage(const uint8_t *data, int length);
/* n bytes of a DataStream (sdk datastream.h), decoded. */
XdcImage *xdc_loadImageFromStream(void *stream, int n);
/* A resource file of the UI image, decoded. */
XdcImage *xdc_loadImageFromFile(const char *path);
/* Draws the picture scaled to fill (x, y, w, h). */
int xdc_drawImage(XdcImage *image, int ignored, int x, int y, int w, int h, StockXdc *dc);
int xdc_setImageRect(XdcImage *image, int a, int b, int c, int d);
int xdc_destroyImage(XdcImage *image);

/* Page geometry: 640 × 526 (returns 1), and the application's window rectangle. */
int stock_getPageSize(int *width, int *height);
int stock_getPageRect(int *x, int *y, int *w, int *h);
/* Sets the window rectangle stock_getPageRect gives (the application's window). */
void stock_setPageRect(int x, int y, int w, int h);

#endif
