/* The graphics layer: surfaces, the display frames, the stack buffer that windows are
 * composited into, display modes, opacity, the stock presentation and screen dumps.
 *
 * Four tiers, plain function calls on the caller's thread:
 *   McSurface_* / McGraphics_*  facade and client records (this header);
 *   mass_graphics_*             frames, stack buffer, mode switch, region update, dumps;
 *   dtx_graphics_*              device surfaces, accounting, mode registry, porting calls.
 * Every surface holds 32-bit ARGB pixels (alpha in the top byte).
 * Error numbers: 288 bad argument, 289 bad state or busy, 304 no memory or resource. */
#ifndef MC_GRAPHICS_H
#define MC_GRAPHICS_H

#include <stdint.h>

#include "mc_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { MC_GRAPHICS_EBADARG = 288, MC_GRAPHICS_EBUSY = 289, MC_GRAPHICS_ENORES = 304 };

typedef struct McRect {
  int32_t x, y, width, height;
} McRect;

typedef struct McSurfaceInfo {
  int32_t kind;
  int32_t width;
  int32_t height;
  int32_t pitch;
  uintptr_t deviceSurface;
} McSurfaceInfo;

typedef struct McSurface {
  int32_t kind;
  int32_t width;
  int32_t height;
  int32_t pitch;
  uintptr_t deviceSurfaceCopy;
  int32_t borrowed; /* embedded in the graphics window: never destroyed */
  volatile int pending; /* device operations queued since the last wait */
  McMutex mutex;
  void *deviceSurface;
  void *pixels; /* first pixel, valid for the surface's life */
} McSurface;

/* Fill record: rectangle, ARGB colour, blend 0 replace / 1 source over, optional alpha. */
typedef struct McFillParam {
  int32_t x, y, width, height;
  uint32_t colour;
  int32_t blend;
  const uint8_t *alpha;
} McFillParam;

/* Blit record: destination and source rectangles, transform 0 none / 1 scale, a
 * transform parameter passed on unchanged, blend 0 copy / 1 source over, optional alpha. */
typedef struct McBltParam {
  int32_t dx, dy, dwidth, dheight;
  int32_t sx, sy, swidth, sheight;
  int32_t transform;
  int32_t transformParam;
  int32_t blend;
  const uint8_t *alpha;
} McBltParam;

typedef struct McGraphicsMode {
  int32_t width, height;
} McGraphicsMode;

typedef struct McGraphicsHandler {
  uintptr_t context;
  uintptr_t procedure;
} McGraphicsHandler;

typedef struct McGraphicsWindowInfo {
  uintptr_t loopId;
  uintptr_t reserved;
  uintptr_t displayLayer;
  McSurface *stackBuffer;
} McGraphicsWindowInfo;

typedef struct McGraphicsWindow {
  volatile int state; /* 0 allocated, 1 being set up, 2 open, 3 destroyed */
  int32_t reserved0;
  McGraphicsHandler handler;
  int32_t loopId;
  int32_t reserved1;
  uint32_t displayLayer;
  McSurface *stackBuffer;
  int32_t windowId;
  int32_t number;
  McRect requested;
  int16_t rect[4];
  int32_t reserved2;
  McSurface surface;
  char name[16];
} McGraphicsWindow;

/* ---- Surfaces ------------------------------------------------------------------- */
McSurface *McSurface_create(McSurface *related, int kind, int width, int height);
int McSurface_destroy(McSurface *surface);
void McSurface_getInfo(McSurface *surface, McSurfaceInfo *out);
void *McSurface_getBuffer(McSurface *surface);
void *McSurface_lock(McSurface *surface, const McRect *rect, int *outPitch);
int McSurface_unlock(McSurface *surface);
int McSurface_fill(McSurface *surface, const McFillParam *param);
int McSurface_blt(McSurface *destination, McSurface *source, const McBltParam *param);
int McSurface_sync(McSurface *surface);

/* ---- The layer ------------------------------------------------------------------ */
int McGraphics_initialize(void);
void McGraphics_finalize(void);
int McGraphics_enumMode(McGraphicsMode *out, int capacity);
int McGraphics_getMode(McGraphicsMode *out);
int McGraphics_setMode(const McGraphicsMode *mode, int margin);
int McGraphics_setOpacity(int display, int layer, int opacity);
int McGraphics_printScreen(int on);
int McGraphics_updateRegion(const McRect *rect);
int McGraphics_statSurface(const char *file, const char *tag, int line);
McGraphicsWindow *McGraphics_createWindow(const char *name, int number, const McRect *rect,
                                          const McGraphicsHandler *handler);
int McGraphics_destroyWindow(McGraphicsWindow *window);
const char *McGraphics_getWindowInfo(McGraphicsWindow *window, McGraphicsWindowInfo *out);
void McGraphics_getWindowRect(McGraphicsWindow *window, int32_t out[10]);
/* The last error number the facade reported on this thread (0 when none). */
int McGraphics_lastError(void);

/* ---- Server tier ---------------------------------------------------------------- */
typedef struct GfxFrame {
  uint8_t flag; /* 0 empty, 1 loaded, 4 refused by the device mode registry */
  uint8_t bufferSize;
  uint8_t display;
  uint8_t layer;
  int32_t width, height;
  uint16_t margin[4];
  uint16_t scale[4];
} GfxFrame;

enum { MASS_GRAPHICS_MAX_FRAMES = 4 };

/* Reads the frames from config.ini into out (at most 4); the count of accepted frames,
 * or -1 when "gfx.frame" or "gfx.frame.main" is unusable. */
int mass_graphics_loadFrame(GfxFrame out[MASS_GRAPHICS_MAX_FRAMES], int *outMain);
int mass_graphics_initialize(void);
void mass_graphics_finalize(void);
int mass_graphics_setMode(int display, int layer, const McGraphicsMode *mode, int margin);
int mass_graphics_procSetGfxMode(int index, int margin);
int mass_graphics_setOpacity(int display, int layer, int opacity);
int mass_graphics_updateRegion(const McRect *rect, int usePending);
/* Read-only views for callers and checks. */
int mass_graphics_frameCount(void);
const GfxFrame *mass_graphics_frame(int index);
int mass_graphics_currentFrame(void);
void *mass_graphics_currentFrameBuffer(void);
void *mass_graphics_stackBuffer(void);
int mass_graphics_dumpMode(void);
void mass_graphics_surfaceToBmp(void *stackBuffer);
void mass_graphics_surfaceToPng(void *stackBuffer);

/* The page view width the shell window keeps (640 turns the stock presentation on while
 * the stock application is active). */
void mass_graphics_setPageViewWidth(int width);
/* Whether the stock application is active. Answers 0 until a hook is set. */
typedef int (*McGraphicsStockActiveHook)(void);
void mass_graphics_setStockActiveHook(McGraphicsStockActiveHook hook);
int appStock3_isActive(void);

/* ---- Device tier ---------------------------------------------------------------- */
typedef struct GfxMode {
  int32_t width, height, bufferCount;
} GfxMode;

int dtx_graphics_initialize(void);
void dtx_graphics_finalize(void);
int dtx_graphics_display_open(int index);
int dtx_graphics_display_close(int display);
void *dtx_graphics_surface_create(const char *name, void *unused, int width, int height);
void *dtx_graphics_surface_find(const char *name);
void dtx_graphics_surface_close(void *surface);
void dtx_graphics_surface_getInfo(void *surface, McSurfaceInfo *out);
void *dtx_graphics_surface_lock(void *surface, int *outPitch);
int dtx_graphics_surface_unlock(void *surface);
int dtx_graphics_surface_fill(void *surface, const McFillParam *param);
int dtx_graphics_surface_blt(void *destination, void *source, const McBltParam *param);
int dtx_graphics_surface_sync(void *surface);
void dtx_graphics_surface_stat(int *outCount, unsigned *outKiB);
int dtx_graphics_surface_refCount(void);
int dtx_graphics_addMode(int display, const GfxMode *mode);
int dtx_graphics_replaceMode(int display, const GfxMode *mode, int index);
int dtx_graphics_clearModes(int display);
int dtx_graphics_enumModes(GfxMode *out, int capacity);
int dtx_graphics_getCurrentMode(GfxMode *out);
void *dtx_graphics_surface_openFrameBuffer(const McGraphicsMode *mode);
int dtx_graphics_setCurrent(int display, void *frameBuffer, const uint8_t *opacity, int fullScreen);
int dtx_graphics_pixelFormat(int sdkCode);
int dtx_graphics_updateRegion(void *frameBuffer, void *stackBuffer, McBltParam *param);
void dtx_graphics_setStockArea(int x, int y, int width, int height);
void dtx_graphics_setStockMediaArea(int x, int y, int width, int height);
int dtx_graphics_updateRegion_stock(void *frameBuffer, void *stackBuffer, McBltParam *param);
void dtx_graphics_stock_prepare(void);
void dtx_graphics_stock_release(void);
int dtx_graphics_stockActive(void);

/* Clips a blit's destination and source rectangles together: a cut on one side moves
 * the other by the same amount (scaled by the ratio of the two for a stretching blit),
 * so the pixels that stay keep their places. An unscaled blit copies the overlap of the
 * two sizes. 1 when something is left to draw. */
int dtx_graphics_clipBlt(McBltParam *param, int dstWidth, int dstHeight, int srcWidth, int srcHeight);

#ifdef __cplusplus
}
#endif
#endif
