/* The OSD painter: animated images drawn straight to the screen, above what the window
 * manager composites, by the thread "OSDP".
 *
 * The browser bridge loads an image of the UI image as a named paint item, starts and stops
 * it; the window module calls osd_paint_init / osd_paint_exit at its own start and end and
 * osd_paint_update after every screen update, which overwrites the animations. Frames come
 * from the image manager (synchronous sources) and reach the screen with one porting blit and
 * one OSD update each. The painter has its own lock; the window lock is never taken here.
 *
 * Configuration: "osd-paint-min-time" (ms, default 50), the shortest time between two frames
 * of an item and the shortest wait of the thread. Logs go under "debug-window-level". */
#ifndef OSD_PAINT_H
#define OSD_PAINT_H

#include <stdint.h>

#include "image_manager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OsdRect {
  int32_t x, y, w, h;
} OsdRect;

typedef struct OsdPaintItem {
  int32_t frameCount; /* 0 when the image could not be decoded */
  int32_t frameIndex; /* the next frame to draw */
  uint32_t lastPaint; /* ms clock at the last timed paint, 0 = never */
  int32_t frameDelay; /* delay of the frame last drawn, at least the minimum time */
  struct OsdPaintItem *next;
  int32_t started; /* 1 while running */
  OsdRect loadRect; /* as given at load; not used for drawing */
  OsdRect srcRect;
  OsdRect dstRect;
  char *name;
  ImageSource image;
  ImageSourceInfo info;
  uint8_t *data;
} OsdPaintItem;

/* Window-module hooks: 0 (also when called twice or without a painter, with a log line). */
int osd_paint_init(void);
int osd_paint_exit(void);
/* Redraws every running item now; modeChanged 1 places them again for the display mode. */
int osd_paint_update(int modeChanged);

/* A paint item for an image of the UI image ("ui://busy.gif", "/busy.gif" and "BUSY.GIF"
 * name one item), with the rectangle kept as given; null without a path, a rectangle or a
 * painter. A missing file gives an item that never draws. */
OsdPaintItem *osd_paint_load(const char *path, const int32_t rect[4]);
/* Starts an item (drawn at once and on every due frame): the item, or null for null. */
OsdPaintItem *osd_paint_start(OsdPaintItem *item);
/* Stops an item and posts page event 0x8014 (x << 16 | y, w << 16 | h) of its rectangle:
 * 0, or -1 for null or without a painter. */
int osd_paint_stop(OsdPaintItem *item);
/* Sets (1) or clears (0) the delay request. */
void osd_paint_delay(int on);

OsdPaintItem *osd_image_new(const char *path);
void osd_image_delete(OsdPaintItem *item);

/* How often the thread "OSDP" has woken from its wait since osd_paint_init (diagnostics and
 * tests); -1 without a painter. */
int osd_paint_wakeups(void);

#ifdef __cplusplus
}
#endif

#endif
