/* The zorozoza CJK outline engine: the reader of "STCF" font files and the scan-line
 * rasteriser that turns one character into an 8-bit coverage bitmap.
 *
 * A GlyZorozozaEngine is one opened font. Its first word points to its operation table;
 * the functions below go through it. open, close and render hold the object's recursive
 * mutex, so one object may be used from several threads; different objects share nothing
 * but the configuration read when they were made.
 *
 * Font files come from resource images and skins: every offset and count read from a file is
 * checked against the file's size, and a glyph whose data runs outside the file fails. */
#ifndef ZOROZOZA_H
#define ZOROZOZA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DataStream DataStream;
typedef struct GlyZorozozaEngine GlyZorozozaEngine;

/* Character code mode of a render request: 16-bit Unicode. */
#define ZOROZOZA_CODE_UNICODE 2

/* One render request. `width` is in/out (box width in, advance out); `out` holds
 * (width + rowPadding) x height bytes, rows from the top. */
typedef struct ZorozozaRenderRequest {
  int32_t width;         /* in: 1..300; out: the advance */
  int32_t height;        /* 1..300 */
  uint8_t character[2];  /* low byte first */
  int32_t codeMode;      /* ZOROZOZA_CODE_UNICODE */
  int32_t halfFont;      /* half-width sub-font 1..4 */
  uint8_t *out;
  int32_t antiLevel;     /* 2, 4, 6, 8, 12, 16, 64 or 256 */
  int32_t paletteIndex;  /* -1 none, 0..99 */
  int32_t paletteLevel;  /* palette background 0..256 */
  int32_t outlineColour; /* -1 none, 0..255: halo */
  int32_t smallGlyphCache;
  int32_t extraPass;
  int32_t roomDot;       /* margin in pixels (0 or 2) */
  int32_t rowPadding;    /* bytes after each output row, left untouched */
} ZorozozaRenderRequest;

/* Fills a request with the values the font engines pass: no palette, no halo, no small-glyph
 * cache, no extra pass, no margin, no padding, Unicode, sub-font 1, mode 256. */
void ZorozozaRenderRequest_init(ZorozozaRenderRequest *request, int width, int height, uint16_t character,
                                uint8_t *out);

typedef struct GlyZorozozaOps {
  int (*open)(GlyZorozozaEngine *engine, const char *path);
  void (*close)(GlyZorozozaEngine *engine);
  int (*render)(GlyZorozozaEngine *engine, ZorozozaRenderRequest *request);
  void (*destroy)(GlyZorozozaEngine *engine);
} GlyZorozozaOps;

/* A new object without a font, with its rasteriser work area; reads "sino-anti-level-adjust"
 * and "use-sino-cache". Null when memory is short. */
GlyZorozozaEngine *GlyZorozozaEngine_create(void);
/* Closes any font held, then opens the STCF file at `path` in the font area (resource kind 1).
 * 0 on success, -1 when the file cannot be opened or is not a usable STCF font (logged). */
int GlyZorozozaEngine_open(GlyZorozozaEngine *engine, const char *path);
/* The same over a stream the object takes (deleted on close, also when the open fails). */
int GlyZorozozaEngine_openStream(GlyZorozozaEngine *engine, DataStream *stream);
void GlyZorozozaEngine_close(GlyZorozozaEngine *engine);
/* 1 while a font is open. */
int GlyZorozozaEngine_isOpen(GlyZorozozaEngine *engine);
/* 0 when the glyph was drawn, -1 otherwise. */
int GlyZorozozaEngine_render(GlyZorozozaEngine *engine, ZorozozaRenderRequest *request);
void GlyZorozozaEngine_destroy(GlyZorozozaEngine *engine);

#ifdef __cplusplus
}
#endif

#endif
