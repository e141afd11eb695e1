/* The stock plug-in's core and window glue: the off-screen page the stock application draws
 * into, its 20 ms tick on the creating thread's event loop, the browser's keys converted to
 * remote-key codes, the paint of the pending region and its blit to the browser's target, the
 * carousel-file notifications queued from the DVB message module's thread, the page box over
 * the stock page and the DVB core's mode.
 *
 * Threads: everything but stock_dvbNotify runs on the middleware thread (the loop of the
 * browser). stock_dvbNotify runs on the DVB message module's thread: it takes the stock lock
 * (stock_lock, stock_model.h), under which the queue and its pending flag are kept. */
#ifndef STOCK_PLUGIN_CORE_H
#define STOCK_PLUGIN_CORE_H

#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

struct AppStock3;
struct StockXdc;

enum {
  STOCK_PAGE_WIDTH = 640,
  STOCK_PAGE_HEIGHT = 526,
  STOCK_QUEUE_BYTES = 524288,
  STOCK_MSG_TICK = 0,
  STOCK_MSG_KEY = 2,
  STOCK_MSG_CHAR = 5,
  STOCK_MSG_FILE = 32,
  STOCK_MSG_PAINT = 33,
  STOCK_KEY_TICK = 0x12345678,
  STOCK_FILES_QUEUED_CODE = 0x8006,
  STOCK_FILES_QUEUED_P1 = 547,
};

typedef int (*StockAppProc)(struct AppStock3 *app, int message, uintptr_t p1, uintptr_t p2);
typedef struct StockPluginCore StockPluginCore;
typedef int (*StockInvalidateCallback)(StockPluginCore *core, int x, int y, int w, int h);

/* The window record the application creates its window with (ten words). */
typedef struct StockWindowParams {
  uintptr_t parent;
  struct AppStock3 *user;
  StockAppProc proc;
  int32_t x, y, width, height;
  uint32_t flags;
  const char *title;
  uintptr_t reserved;
} StockWindowParams;

struct StockPluginCore {
  struct AppStock3 *app;
  int32_t x, y, w, h; /* as given at creation (clamped to 0..4096) */
  void *windowHandle;
  StockInvalidateCallback invalidate;
  void *invalidateUser; /* the plug-in instance */
  McSurface *surface;   /* always the 640 × 526 page */
  struct StockXdc *dc;
  StockWindowParams params;
  int32_t loopId, timerId, handlerId;
  uint32_t pendingPos, pendingSize; /* packed x << 16 | y and w << 16 | h; both 0: none */
  int32_t pendingX, pendingY, pendingW, pendingH;
  McSurface *target;
  int32_t alpha;
  int32_t dx, dy, dw, dh;
  uint32_t queueRead, queueWrite;
  uint8_t *queue; /* STOCK_QUEUE_BYTES */
  int32_t notifyPending;
  uint32_t lastBlitAlpha; /* the alpha byte of the last blit */
};

StockPluginCore *stockPlugin_create(void *windowHandle, int x, int y, int w, int h);
void stockPlugin_destroy(StockPluginCore *core);
int stockPlugin_start(StockPluginCore *core);
int stockPlugin_armTimer(StockPluginCore *core);
void stockPlugin_blit(StockPluginCore *core, uint32_t position, uint32_t size);
void stockPlugin_setInvalidateCallback(StockPluginCore *core, StockInvalidateCallback callback);
void stockPlugin_setTarget(StockPluginCore *core, McSurface *surface);
void stockPlugin_invalidateAll(StockPluginCore *core);
void stockPlugin_invalidate(StockPluginCore *core, int x, int y, int w, int h);
/* The module's current core, or null. */
StockPluginCore *stockPlugin_current(void);

int stock_handle_event(StockPluginCore *core, uint32_t type, uintptr_t p1, uintptr_t p2);
int stock_event_proc(uintptr_t core, int message, uintptr_t p1, uintptr_t p2);
/* The middleware key code of a browser key code; *kind 2 (key) or 5 (character). */
int stock_keyConvert(int code, int *kind);
void stock_screenDump(McSurface *surface, const char *tag);

/* The plug-in's alpha in per cent. */
int stock_setPluginAlpha(int alpha);
/* Clears the plug-in's drawing surface (transparent). */
int stock_clearSurface(void);

/* Window glue. */
struct StockXdc *xwnd_create(const StockWindowParams *params);
void xwnd_destroy(struct StockXdc *dc);
/* Marks (x, y, w, h) of the stock window for repaint. */
int xwnd_invalidate(void *window, int x, int y, int w, int h);
int xwnd_invalidatePage(void *window, int ignored);
struct StockXdc *xwnd_getDC(struct StockXdc *window);
void xwnd_releaseDC(struct StockXdc *window);
int xdc_setOrigin(struct StockXdc *dc, int x, int y);
int xwnd_beginPaint(struct StockXdc *window, int x, int y, int w, int h);
void xwnd_setOption(struct StockXdc *window, int value);

/* Carousel files. */
void stock_dvbNotify(int messageClass, int code, const char *name);
int stock_ocFileUpdate(const char *name);
/* 1 queued, 0 refused (255 characters or more, or the queue full; logged). */
int stock_queuePush(const char *name);
const char *stock_queuePop(void);
void stock_getLoopHandler(int *loopId, int *handlerId);

/* Shows a page box of `url` at (x, y, w, h) over the stock page, or closes it. */
int stock_showPageBox(int x, int y, int w, int h, const char *url);
int stock_closePageBox(void);

/* The DVB core's mode while the stock window exists. */
int stock_enterDvbMode(int mode, uintptr_t value);
void stock_leaveDvbMode(int mode);

#ifdef __cplusplus
}
#endif

#endif
