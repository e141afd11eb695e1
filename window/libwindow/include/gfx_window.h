/* Windows of the middleware: the window object, its styles, messages and show codes, the
 * drawing context, and the gfx_window_* operations through which the rest of the system
 * creates, moves, shows, invalidates and talks to windows.
 *
 * Windows have no surface of their own. On XWND_MSG_PAINT a window draws into the shared
 * stack buffer (gfx_window_get_paint_context) inside the clip of its drawing context; the
 * window manager then flushes the union of what was painted to the screen with one blit,
 * one sync and one OSD update per paint pass.
 *
 * Callbacks return 2 (consumed), 1 (not handled, pass on) or 0. Rectangles in messages are
 * packed as (x << 16 | y, width << 16 | height). Every operation runs on the middleware
 * thread under the window lock (recursive: callbacks may call any operation). */
#ifndef GFX_WINDOW_H
#define GFX_WINDOW_H

#include <stdint.h>

#include "mc_graphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Styles ----------------------------------------------------------------------- */
#define XWND_STYLE_TOPMOST 0x2
#define XWND_STYLE_CHILD 0x4
#define XWND_STYLE_OVERLAY 0x8
#define XWND_STYLE_INERT 0x10
#define XWND_STYLE_DISABLED 0x20
#define XWND_STYLE_WIDGET 0x40
#define XWND_STYLE_POPUP 0x100
#define XWND_STYLE_KEYEVENT 0x400
#define XWND_STYLE_FOCUS 0x800
#define XWND_STYLE_SYSEVENT 0x1000
#define XWND_STYLE_DESKTOP 0x2000
#define XWND_STYLE_NOERASE 0x4000

/* ---- Messages a window callback receives ------------------------------------------ */
#define XWND_MSG_SETDIMENSION 5   /* x << 16 | y, w << 16 | h (a posted move) */
#define XWND_MSG_REFRESH 15       /* 0, 0 */
#define XWND_MSG_KEYUP 0x1801     /* key code, second value as delivered */
#define XWND_MSG_KEYDOWN 0x1802
#define XWND_MSG_KEYPRESS 0x1803
#define XWND_MSG_PAINT 0x4104     /* window coordinates; 0, 0 = whole window */
#define XWND_MSG_PREPAINT 0x4107  /* 0, 0; before each paint pass */
#define XWND_MSG_SYSTEM 0x8006    /* type, argument */
#define XWND_MSG_STATE 0x8020     /* XWND_STATE_*, argument */
#define XWND_MSG_REPAINT 0x8022   /* p1 of the message handled, 1 after input else 0 */
#define XWND_MSG_SOCKET 0x8023
#define XWND_MSG_MANAGER 0x8029   /* command number, argument */

#define XWND_STATE_DESTROY 2
#define XWND_STATE_SETFOCUS 3
#define XWND_STATE_KILLFOCUS 4
#define XWND_STATE_RESIZED 13     /* p2 = w << 16 | h */

/* The system event type that announces a screen-size change (argument w << 16 | h). */
#define XWND_SYSTEM_SCREEN_SIZE 5991

/* Commands of XWND_MSG_MANAGER (sent with gfx_window_send_message). */
#define XWND_MANAGER_SHOW_ROOT_CHILDREN 1
#define XWND_MANAGER_REPAINT_WHOLE 2
#define XWND_MANAGER_INVALIDATE 4      /* p2 3: invalidate the whole window */
#define XWND_MANAGER_SCREEN_SIZE 6     /* p2 points to GfxScreenSize */
#define XWND_MANAGER_PAUSE_PAINT 8     /* p2 1 also clears paint pending */
#define XWND_MANAGER_LINK 11           /* p2 = the partner window or null */

/* ---- Show codes ------------------------------------------------------------------- */
#define XWND_SHOW_HIDE 8193
#define XWND_SHOW_MINIMIZE 8194
#define XWND_SHOW_RESTORE 8195
#define XWND_SHOW_SHOW 8196
#define XWND_SHOW_SHOWMAXIMIZED 8197
#define XWND_SHOW_SHOWMINIMIZED 8198
#define XWND_SHOW_SHOWMINNOACTIVE 8199
#define XWND_SHOW_SHOWNA 8200
#define XWND_SHOW_UNICONIZE 8201
#define XWND_SHOW_ACTIVATE 8202
#define XWND_SHOW_DEACTIVATE 8203
#define XWND_SHOW_DISABLE 8204
#define XWND_SHOW_ENABLE 8205

/* ---- Records ---------------------------------------------------------------------- */
typedef struct GfxWindow GfxWindow;
typedef struct Xdc Xdc;
struct WindowRegistry;

/* p2 may carry a pointer (touch records, the screen-size record). */
typedef int (*GfxWindowProc)(void *user, int message, uintptr_t p1, uintptr_t p2);

/* The drawing context each window owns. The clip is in screen coordinates. */
struct Xdc {
  GfxWindow *window;
  int32_t x, y, w, h;        /* clip */
  int32_t cx, cy, cw, ch;    /* not set by the window system */
  int32_t originX, originY;  /* drawing origin */
  int32_t extentX, extentY;
};

struct GfxWindow {
  int32_t x, y, width, height; /* screen pixels */
  uint32_t style;
  Xdc *dc;
  char *name;
  uint32_t zorder; /* class in bits 21-30, level + 0x100000 in the low 21 bits */
  GfxWindowProc callback;
  void *user;
  struct WindowRegistry *node;
  int32_t keyBypass; /* non-zero: answers 1 in the first input pass without a call */
};

typedef struct GfxWindowCreate {
  GfxWindow *parent;
  void *user;
  GfxWindowProc callback;
  int32_t x, y, width, height;
  uint32_t style;
  const char *name;
  int32_t noInherit; /* 0: a window with a parent also gets the parent's style bits */
} GfxWindowCreate;

typedef struct GfxWindowInfo {
  int32_t x, y, width, height;
  int32_t zorder;
  int32_t focused;
  int32_t hidden;
  int32_t reserved0;
  int32_t notMainFrame;
  int32_t changed;
  char name[32];
  uintptr_t user;
  int32_t reserved1, reserved2;
  McSurface *surface; /* the stack buffer */
  int32_t layerX, layerY, layerW, layerH;
  int32_t display, layer;
  struct {
    int32_t reserved0;
    int32_t x, y, width, height;
    int32_t reserved1;
    uint32_t flags; /* 0x4 focused, 0x1 hidden */
  } sub;
} GfxWindowInfo;

typedef struct GfxScreenSize {
  int32_t width, height;
} GfxScreenSize;

/* Where a window draws during XWND_MSG_PAINT: the stack buffer's pixels (32-bit ARGB),
 * the window's place on the screen and the clip to respect, all in screen pixels. */
typedef struct GfxPaintContext {
  McSurface *surface;
  uint32_t *pixels; /* first pixel of the stack buffer; null without one */
  int32_t pitch;    /* bytes per row */
  int32_t surfaceWidth, surfaceHeight;
  int32_t windowX, windowY, windowWidth, windowHeight;
  int32_t clipX, clipY, clipWidth, clipHeight;
} GfxPaintContext;

/* ---- Operations ------------------------------------------------------------------- */
GfxWindow *gfx_window_create(const GfxWindowCreate *create);
void gfx_window_destroy(GfxWindow *window);

int gfx_window_set_rect(GfxWindow *window, int x, int y, int w, int h);
int gfx_window_set_rect_ex(GfxWindow *window, int x, int y, int w, int h, int mode);
int gfx_window_set_rect_dc(GfxWindow *window, int x, int y, int w, int h, int dcX, int dcY, int dcW,
                           int dcH, int originX, int originY, int extentX, int extentY);
void gfx_window_get_rect(GfxWindow *window, int *x, int *y, int *w, int *h);
void gfx_window_get_rect_nolock(GfxWindow *window, int *x, int *y, int *w, int *h);
void gfx_window_get_rect_dc(GfxWindow *window, int *x, int *y, int *w, int *h, int *dcX, int *dcY,
                            int *dcW, int *dcH, int *originX, int *originY, int *extentX, int *extentY);
int gfx_window_get_softkeyboard_state(void);
int gfx_window_set_key_bypass(GfxWindow *window, int value);
int gfx_window_get_key_bypass(GfxWindow *window);
const char *gfx_window_get_name(GfxWindow *window);
int gfx_window_set_zorder(GfxWindow *window, int level);
int gfx_window_get_zorder(GfxWindow *window);
int gfx_window_show(GfxWindow *window, int code);
int gfx_window_activate(GfxWindow *window, int value);
int gfx_window_refresh(GfxWindow *window);
uintptr_t gfx_window_get_display(void);
void gfx_window_get_info(GfxWindow *window, GfxWindowInfo *info);
void gfx_window_set_opacity(int value);
int gfx_window_invalidate_rect(GfxWindow *window, int x, int y, int w, int h);
int gfx_window_invalidate_rect_nolock(GfxWindow *window, int x, int y, int w, int h);
int gfx_window_invalidate_rect2(GfxWindow *window, int x, int y, int w, int h);
int gfx_window_post_message(GfxWindow *window, int message, uintptr_t p1, uintptr_t p2);
int gfx_window_send_message(GfxWindow *window, int message, uintptr_t p1, uintptr_t p2);
int gfx_window_hit_test(GfxWindow *window, int x1, int y1, int x2, int y2);
int gfx_window_get_iconized(GfxWindow *window);
int gfx_window_get_invalid(GfxWindow *window);
int gfx_window_stub(void);
int gfx_window_get_offset(int *x, int *y);
void gfx_window_get_buffer_size(int ignored1, int ignored2, int *bufWidth, int *bufHeight, int *width,
                                int *height, int ignored3);
void gfx_window_set_buffer_size(int ignored1, int ignored2, int bufWidth, int bufHeight, int width,
                                int height, int ignored3);
int gfx_window_is_resized(void);
void gfx_window_set_resized(int flag);
int gfx_window_get_page_view_rect(int ignored, int *w, int *h, int *prevW, int *prevH);
int gfx_window_get_page_view_size(int ignored, int *w, int *h);
void gfx_window_add_composite(int ignored, int x, int y, int w, int h);
void gfx_window_set_page_view_resize(int w, int h);
void gfx_window_set_paint_suspended(int flag);
int gfx_window_get_paint_suspended(void);
/* Runs the window modally over a saved copy of the screen until it minimises or hides
 * itself; returns the last callback result (0 when it cannot start). */
int gfx_window_domodal(GfxWindow *window, uintptr_t argument);

/* The drawing context's clip (screen coordinates) and where to draw it. 0, or -1 for a
 * null or unregistered window. */
int gfx_window_get_paint_context(GfxWindow *window, GfxPaintContext *out);
/* The window's user data and drawing context. */
void *gfx_window_get_user(GfxWindow *window);
Xdc *gfx_window_get_dc(GfxWindow *window);
/* The stack buffer the windows paint into (the desktop graphics window's), or null. */
McSurface *gfx_window_get_stack_surface(void);
/* The window that has the focus, the main frame ("mainFrame" in any case), or null. */
GfxWindow *gfx_window_get_focus(void);
GfxWindow *gfx_window_get_main_frame(void);

#ifdef __cplusplus
}
#endif
#endif
