// Window objects, drawing contexts and the gfx_window_* operations.
#include "window_internal.h"

#include "mc_event.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

using namespace win;

namespace {

// Gives "" for a null window as well as for an unnamed one, so the result can go straight into a
// %s log.
const char *nameOf(const GfxWindow *w) { return w && w->name ? w->name : ""; }

// Returns nothing, so callers pair it with their own result through the comma operator, as in
// "return failed(__LINE__), 0". In gfx_window_set_rect, for example, 0 is also the success value,
// so this log line is the only sign that a call was refused.
void failed(int line) { WIN_LOG(7, "%s(%ld) : failed return!\n", __FILE__, static_cast<long>(line)); }

WindowManager *manager() { return WindowManager_get(); }

// The node carries the state and paint bits that the window itself does not hold. The operations
// below treat a null node as "not a registered window".
WindowRegistry *nodeOf(GfxWindow *w) { return WindowManager_xwnd_getDrawStatus(manager(), w); }

// Sets the bit that gfx_window_get_info reports as changed. A null window or one without a node is
// passed over silently.
void markChanged(GfxWindow *w) {
  if (WindowRegistry *n = w ? nodeOf(w) : nullptr) n->paint |= kNodeChanged;
}

// Posts a refresh to the window and asks for a repaint.
void refresh(GfxWindow *w) {
  if (WindowManager *wm = manager()) WindowManager_xwnd_postMessage(wm, w, XWND_MSG_REFRESH, 0, 0);
  window_manager_request_timer();
}

// Only the text is lowered, so the word must already be lower case: "AppSoftKeyboard" contains
// "softkeyboard", but nothing would ever match "SoftKeyboard".
bool containsNoCase(const char *text, const char *word) {
  std::string t(text);
  std::string needle(word);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t.find(needle) != std::string::npos;
}

}  // namespace

// ---- Window objects ----------------------------------------------------------------------

GfxWindow *xwnd_new(const GfxWindowCreate *c) {
  // Zeroed memory matters here: the origin and extent of the context, the key bypass and the node
  // link are not set below and start as 0 or null.
  auto *w = static_cast<GfxWindow *>(std::calloc(1, sizeof(GfxWindow)));
  auto *dc = static_cast<Xdc *>(std::calloc(1, sizeof(Xdc)));
  char *name = c->name ? strdup(c->name) : nullptr;
  if (!w || !dc || (c->name && !name)) {
    if (!w) WIN_LOG(7, "[GFX][XWND] xwnd calloc failed\n");
    if (!dc) WIN_LOG(7, "[GFX][XDC] xdc calloc failed\n");
    // Any of the three allocations may have failed; free accepts null, so one path releases
    // whatever was obtained.
    std::free(w), std::free(dc), std::free(name);
    return nullptr;
  }
  w->x = c->x, w->y = c->y, w->width = c->width, w->height = c->height;
  w->style = c->style;
  w->callback = c->callback;
  // The user pointer is borrowed. xwnd_delete does not free it, so its owner has to, as
  // desktopProc does for the desktop.
  w->user = c->user;
  w->name = name;
  w->zorder = zorderWord(c->style, c->parent);
  w->dc = dc;
  dc->window = w;
  // The clip starts as the full window rectangle, not yet cut to the parent; xdc_setClip does that
  // on a later size change.
  dc->x = w->x, dc->y = w->y, dc->w = w->width, dc->h = w->height;
  return w;
}

void xwnd_delete(GfxWindow *w) {
  if (!w) return;
  std::free(w->dc);
  std::free(w->name);
  std::free(w);
}

// Takes screen edges, not a size, and stores their overlap with the window and its direct parent.
// For a window at 100,100 of 200x100 in a parent at 0,0 of 250x150, the full window gives edges
// 100,100 to 250,150, so the clip is 150x50. It reads the window's current rectangle, which must
// therefore be updated first.
void xdc_setClip(Xdc *dc, int x1, int y1, int x2, int y2) {
  const GfxWindow *w = dc->window;
  x1 = std::max(x1, w->x), y1 = std::max(y1, w->y);
  x2 = std::min(x2, w->x + w->width), y2 = std::min(y2, w->y + w->height);
  // A window without a node or without a parent window is cut to its own rectangle only; ancestors
  // above the parent are not looked at.
  if (w->node && w->node->parent && w->node->parent->window) {
    const GfxWindow *p = w->node->parent->window;
    x1 = std::max(x1, p->x), y1 = std::max(y1, p->y);
    x2 = std::min(x2, p->x + p->width), y2 = std::min(y2, p->y + p->height);
  }
  dc->x = x1, dc->y = y1;
  // Edges that do not overlap would give a negative size; it becomes 0, an empty clip.
  dc->w = std::max(x2 - x1, 0), dc->h = std::max(y2 - y1, 0);
}

// Screen to window coordinates, in place. With originX 10 and the window at x 100, screen x 120
// becomes 120 + 10 - 100 = 30. xdc_toScreen is the exact inverse and takes 30 back to 120.
void xdc_toWindow(const Xdc *dc, int *x, int *y) {
  *x += dc->originX - dc->window->x;
  *y += dc->originY - dc->window->y;
}

void xdc_toScreen(const Xdc *dc, int *x, int *y) {
  *x -= dc->originX - dc->window->x;
  *y -= dc->originY - dc->window->y;
}

// Mode 0 wraps the change in the manager's beginMove and endMove. The other modes only store the
// rectangle and clip, and mode 2 does so even when nothing changed. The caller holds the window
// lock.
void xwnd_setDimension(WindowManager *wm, GfxWindow *w, int x, int y, int width, int height, int mode) {
  if (mode != 2 && x == w->x && y == w->y && width == w->width && height == w->height) return;
  // A window that has no area before or after the change cannot be moved as a picture, so the move
  // pair is skipped. gfx_window_set_rect makes up for this by invalidating the main frame when the
  // new size is empty.
  if (width == 0 || height == 0 || w->width == 0 || w->height == 0) mode = 1;
  // Must run while the window and its context still hold the old rectangle; the lines below
  // overwrite it.
  if (mode == 0 && WindowManager_beginMove(wm, w->dc) == 1) {
    WIN_LOG(7, "[Window][MANAGER] WindowManager_beginMove may not happen!!\n");
    wm->flags |= kWmMainFrameInvalidate;
  }
  w->x = x, w->y = y, w->width = width, w->height = height;
  // Comes after the new rectangle is stored, because xdc_setClip cuts to the window's current
  // fields.
  xdc_setClip(w->dc, x, y, x + width, y + height);
  if (mode == 0) WindowManager_endMove(wm, w->dc);
  WIN_LOG(7, "[Window][XWND]setDimension done (%d,%d,%d,%d)\n", x, y, width, height);
}

// ---- The desktop ------------------------------------------------------------------------

namespace {

// User data of the desktop window: allocated in gfx_window_create_desktop and freed by desktopProc
// when the destroy state arrives.
struct Desktop {
  GfxWindow *window = nullptr;
};

// Returns 1 for a paint message and 0 for everything else. The desktop draws nothing of its own.
int desktopProc(void *user, int message, uintptr_t p1, uintptr_t) {
  auto *d = static_cast<Desktop *>(user);
  if (message == XWND_MSG_PAINT) {
    int x = 0, y = 0, w = 0, h = 0;
    gfx_window_get_rect_nolock(d->window, &x, &y, &w, &h);
    return 1;
  }
  if (message == XWND_MSG_STATE && p1 == XWND_STATE_DESTROY) {
    // The window pointer is copied out first, because the record that holds it is deleted before
    // the window is destroyed.
    GfxWindow *w = d->window;
    d->window = nullptr;
    delete d;
    if (w) gfx_window_destroy(w);
  }
  return 0;
}

}  // namespace

GfxWindow *gfx_window_create_desktop(int width, int height) {
  auto *d = new Desktop();
  GfxWindowCreate c{};
  c.user = d;
  c.callback = desktopProc;
  c.width = width, c.height = height;
  c.style = XWND_STYLE_DESKTOP;
  c.name = "AppDesktop";
  GfxWindow *w = gfx_window_create(&c);
  // The record learns its window only after creation returns. A paint arriving earlier would find
  // null there, which gfx_window_get_rect_nolock answers with the screen size.
  d->window = w;
  if (!w) delete d;
  return w;
}

// ---- Operations -------------------------------------------------------------------------

extern "C" {

// Builds the window, registers it under its parent, records it if its name marks a special role,
// then asks for a first repaint. The result is null without a manager, without parameters or when
// memory runs out.
GfxWindow *gfx_window_create(const GfxWindowCreate *create) {
  WindowManager *wm = manager();
  if (!wm || !create) return failed(__LINE__), nullptr;
  WindowLock lock;
  // Works on a copy, so merging in the parent's style does not alter the caller's structure.
  GfxWindowCreate c = *create;
  if (c.parent && !c.noInherit) c.style |= c.parent->style;
  GfxWindow *w = xwnd_new(&c);
  if (!w) {
    WIN_LOG(7, "[Window][MANAGER] xwnd_new() failed\n");
    return nullptr;
  }
  // Registration comes before refresh, which posts to the window through the manager.
  WindowManager_register(wm, w, c.parent);
  // Names select the windows the manager treats specially. The first three must match in full,
  // ignoring case; the soft keyboard needs only to contain its word. A later window with a
  // matching name takes the role over from the earlier one.
  if (w->name) {
    if (!strcasecmp(w->name, "cursorXwnd"))
      wm->cursorWindow = w;
    else if (!strcasecmp(w->name, "InputMethod"))
      wm->inputMethodWindow = w;
    else if (!strcasecmp(w->name, "mainFrame"))
      wm->mainFrameWindow = w;
    else if (containsNoCase(w->name, "softkeyboard"))
      wm->softKeyboardWindow = w;
  }
  refresh(w);
  return w;
}

void gfx_window_destroy(GfxWindow *window) {
  WindowManager *wm = manager();
  if (!wm || !window) return failed(__LINE__);
  {
    WindowLock lock;
    WindowManager_destroyWindow(wm, window);
  }
  window_manager_request_timer();
}

// Moves and resizes with clamping to the screen, then requests a repaint. Use
// gfx_window_set_rect_ex to store a rectangle unclamped.
int gfx_window_set_rect(GfxWindow *window, int x, int y, int w, int h) {
  WindowManager *wm = manager();
  if (!wm || !nodeOf(window)) return failed(__LINE__), 0;
  {
    WindowLock lock;
    // Cuts the size at the right screen edge while the position stays as given. On a screen 1280
    // wide, x 1200 with w 200 leaves 80.
    w = std::min(std::max(w, 0), wm->width - x);
    h = std::min(std::max(h, 0), wm->height - y);
    // Needed a second time: a window that starts beyond the edge, such as x 1300 on a width of
    // 1280, gets -20 from the line above and must end at 0.
    w = std::max(w, 0), h = std::max(h, 0);
    xwnd_setDimension(wm, window, x, y, w, h, 0);
    markChanged(window);
    // An empty size skips the manager's move handling, so the whole main frame is invalidated to
    // repaint the area the window used to cover.
    if ((w == 0 || h == 0) && wm->mainFrameWindow) {
      WIN_LOG(7, "[Window] w & h = 0.invalidate mainFrame %d %d.\n", w, h);
      WindowManager_invalidate(wm, wm->mainFrameWindow, 0, 0, wm->width, wm->height);
    }
  }
  refresh(window);
  return 0;
}

// The caller picks the mode of xwnd_setDimension and nothing is clamped. The window is marked
// changed, but unlike gfx_window_set_rect no refresh is posted and no timer requested here.
int gfx_window_set_rect_ex(GfxWindow *window, int x, int y, int w, int h, int mode) {
  WindowManager *wm = manager();
  if (!wm || !nodeOf(window)) return failed(__LINE__), 0;
  WindowLock lock;
  xwnd_setDimension(wm, window, x, y, w, h, mode);
  markChanged(window);
  return 0;
}

// Writes the window rectangle and the drawing context separately, without xwnd_setDimension or the
// move pair, so the clip need not lie inside the window.
int gfx_window_set_rect_dc(GfxWindow *window, int x, int y, int w, int h, int dcX, int dcY, int dcW, int dcH,
                           int originX, int originY, int extentX, int extentY) {
  WindowManager *wm = manager();
  if (!wm || !nodeOf(window)) return failed(__LINE__), 0;
  WindowLock lock;
  window->x = x, window->y = y, window->width = w, window->height = h;
  Xdc *dc = window->dc;
  // The clip is cut to the screen only. A dcX of -10 with dcW 100 becomes x 0 and width 90,
  // because the right edge stays at 90.
  const int x1 = std::max(dcX, 0), y1 = std::max(dcY, 0);
  const int x2 = std::min(dcX + dcW, wm->width), y2 = std::min(dcY + dcH, wm->height);
  dc->x = x1, dc->y = y1, dc->w = std::max(x2 - x1, 0), dc->h = std::max(y2 - y1, 0);
  dc->originX = originX, dc->originY = originY, dc->extentX = extentX, dc->extentY = extentY;
  markChanged(window);
  return 0;
}

// For callers that already hold the window lock. A null window stands for the whole screen, which
// reads as 0x0 without a manager; each output may be null.
void gfx_window_get_rect_nolock(GfxWindow *window, int *x, int *y, int *w, int *h) {
  WindowManager *wm = manager();
  int rx = 0, ry = 0, rw = wm ? wm->width : 0, rh = wm ? wm->height : 0;
  if (window) rx = window->x, ry = window->y, rw = window->width, rh = window->height;
  if (x) *x = rx;
  if (y) *y = ry;
  if (w) *w = rw;
  if (h) *h = rh;
}

void gfx_window_get_rect(GfxWindow *window, int *x, int *y, int *w, int *h) {
  WindowLock lock;
  gfx_window_get_rect_nolock(window, x, y, w, h);
}

void gfx_window_get_rect_dc(GfxWindow *window, int *x, int *y, int *w, int *h, int *dcX, int *dcY, int *dcW, int *dcH,
                            int *originX, int *originY, int *extentX, int *extentY) {
  if (!window) return failed(__LINE__);
  WindowLock lock;
  const Xdc *dc = window->dc;
  // The two arrays run in parallel, so a field added or moved in one must be added or moved in the
  // other, and the loop count must match.
  int *outs[] = {x, y, w, h, dcX, dcY, dcW, dcH, originX, originY, extentX, extentY};
  const int values[] = {window->x, window->y, window->width, window->height, dc->x,       dc->y,
                        dc->w,     dc->h,     dc->originX,   dc->originY,    dc->extentX, dc->extentY};
  for (int i = 0; i < 12; ++i)
    if (outs[i]) *outs[i] = values[i];
}

int gfx_window_get_softkeyboard_state(void) {
  WindowManager *wm = manager();
  if (!wm) return 0;
  WindowLock lock;
  WindowRegistry *n = wm->softKeyboardWindow ? nodeOf(wm->softKeyboardWindow) : nullptr;
  if (!n) return 0;
  // Hidden is tested first, so a keyboard that is both hidden and iconized reports as hidden.
  if (n->state & kNodeHidden) return XWND_SHOW_HIDE;
  if (n->state & kNodeIconized) return XWND_SHOW_MINIMIZE;
  return XWND_SHOW_SHOW;
}

int gfx_window_set_key_bypass(GfxWindow *window, int value) {
  if (!window) return failed(__LINE__), 0;
  window->keyBypass = value;
  return 0;
}

int gfx_window_get_key_bypass(GfxWindow *window) {
  if (!window) return failed(__LINE__), 0;
  return window->keyBypass;
}

const char *gfx_window_get_name(GfxWindow *window) { return window ? window->name : nullptr; }

int gfx_window_set_zorder(GfxWindow *window, int level) {
  WindowManager *wm = manager();
  if (!wm || !window) return failed(__LINE__), 0;
  {
    WindowLock lock;
    WindowManager_setZorderLevel(wm, window, level);
  }
  refresh(window);
  return 0;
}

int gfx_window_get_zorder(GfxWindow *window) { return WindowManager_getZorderLevel(window); }

// The manager changes the show state under the lock; the refresh that follows makes the change
// reach the screen.
int gfx_window_show(GfxWindow *window, int code) {
  WindowManager *wm = manager();
  if (!wm || !window) return failed(__LINE__), 0;
  {
    WindowLock lock;
    WindowManager_xwnd_show(wm, window, code);
    markChanged(window);
  }
  refresh(window);
  return 0;
}

int gfx_window_activate(GfxWindow *, int) { return 0; }

// Returns 1 once the refresh has been posted and 0 for a null window, unlike the setters above,
// which return 0 either way.
int gfx_window_refresh(GfxWindow *window) {
  if (!window) {
    WIN_LOG(7, "[Window] gfx_window_refresh: no window\n");
    return 0;
  }
  WindowLock lock;
  refresh(window);
  return 1;
}

// Packs two numbers: gfx_window_get_info splits the value into the display in the upper 16 bits
// and the layer in the lower 16. For example, 0x00010002 is display 1, layer 2.
uintptr_t gfx_window_get_display(void) {
  McGraphicsWindowInfo info{};
  McGraphicsWindow *g = window_manager_get_graphics_window();
  return g && McGraphics_getWindowInfo(g, &info) ? info.displayLayer : 0;
}

McSurface *gfx_window_get_stack_surface(void) {
  McGraphicsWindowInfo info{};
  McGraphicsWindow *g = window_manager_get_graphics_window();
  return g && McGraphics_getWindowInfo(g, &info) ? info.stackBuffer : nullptr;
}

// Fills two independent groups. The surface and layer fields need the graphics window, the rest
// needs a window; a group that cannot be filled keeps what the caller had in it, so clear the
// structure beforehand.
void gfx_window_get_info(GfxWindow *window, GfxWindowInfo *info) {
  if (!info) return;
  McGraphicsWindow *g = window_manager_get_graphics_window();
  if (g) {
    McGraphicsWindowInfo gi{};
    McGraphics_getWindowInfo(g, &gi);
    int32_t rect[10]{};
    McGraphics_getWindowRect(g, rect);
    info->surface = gi.stackBuffer;
    info->layerX = rect[2], info->layerY = rect[3], info->layerW = rect[4], info->layerH = rect[5];
    info->display = static_cast<int32_t>((gi.displayLayer >> 16) & 0xFFFF);
    info->layer = static_cast<int32_t>(gi.displayLayer & 0xFFFF);
  }
  if (!window) return;
  WindowRegistry *n = nodeOf(window);
  info->x = window->x, info->y = window->y, info->width = window->width, info->height = window->height;
  info->zorder = WindowManager_getZorderLevel(window);
  info->focused = n && (n->state & kNodeFocused) ? 1 : 0;
  // An iconized window counts as hidden here; gfx_window_get_iconized tells the two apart.
  info->hidden = n && (n->state & (kNodeHidden | kNodeIconized)) ? 1 : 0;
  info->notMainFrame = n && n->notMainFrame ? 1 : 0;
  info->changed = n && (n->paint & kNodeChanged) ? 1 : 0;
  // Clearing the field and copying one byte less than its size keeps the name terminated even when
  // it is cut short.
  std::memset(info->name, 0, sizeof info->name);
  if (window->name) std::strncpy(info->name, window->name, sizeof info->name - 1);
  info->user = reinterpret_cast<uintptr_t>(window->user);
  info->sub.x = window->x, info->sub.y = window->y, info->sub.width = window->width, info->sub.height = window->height;
  info->sub.flags = (info->focused ? 0x4u : 0u) | (info->hidden ? 0x1u : 0u);
}

void gfx_window_set_opacity(int value) { window_manager_set_opacity(value); }

// Takes window coordinates and needs the window lock held. It converts them to the screen, adds
// the area to the manager's invalid region and requests the timer that repaints it.
int gfx_window_invalidate_rect_nolock(GfxWindow *window, int x, int y, int w, int h) {
  WindowManager *wm = manager();
  if (!wm || !window) return 0;
  xdc_toScreen(window->dc, &x, &y);
  WindowManager_invalidate(wm, window, x, y, w, h);
  markChanged(window);
  window_manager_request_timer();
  return 0;
}

int gfx_window_invalidate_rect(GfxWindow *window, int x, int y, int w, int h) {
  if (!window) return failed(__LINE__), 0;
  WindowLock lock;
  WIN_LOG(7, "[GFX] gfx_window_invalidate_rect  (%d %d %d %d).\n", x, y, w, h);
  return gfx_window_invalidate_rect_nolock(window, x, y, w, h);
}

int gfx_window_invalidate_rect2(GfxWindow *window, int x, int y, int w, int h) {
  WindowManager *wm = manager();
  if (!wm || !window) return failed(__LINE__), 0;
  WindowLock lock;
  WIN_LOG(10, "[GFX] gfx_window_invalidate_rect2 %s (%d %d %d %d).\n", nameOf(window), x, y, w, h);
  xdc_toScreen(window->dc, &x, &y);
  WindowManager_invalidate2(wm, window, x, y, w, h);
  markChanged(window);
  window_manager_request_timer();
  return 0;
}

int gfx_window_post_message(GfxWindow *window, int message, uintptr_t p1, uintptr_t p2) {
  WindowManager *wm = manager();
  if (!wm) return failed(__LINE__), 0;
  WindowLock lock;
  window_manager_request_timer();
  return WindowManager_xwnd_postMessage(wm, window, message, p1, p2);
}

int gfx_window_send_message(GfxWindow *window, int message, uintptr_t p1, uintptr_t p2) {
  WindowManager *wm = manager();
  if (!wm) return failed(__LINE__), 0;
  WindowLock lock;
  window_manager_request_timer();
  return WindowManager_send(wm, window, message, p1, p2);
}

// The rectangle is relative to the tested point, which sits at 0,0 and must lie strictly inside.
// So -1,-1,1,1 gives 2, while 0,0,5,5 gives 0. The window contributes only its hidden state.
int gfx_window_hit_test(GfxWindow *window, int x1, int y1, int x2, int y2) {
  WindowRegistry *n = window ? nodeOf(window) : nullptr;
  if (!n || (n->state & kNodeHidden)) return 0;
  return (x1 < 0 && 0 < x2 && y1 < 0 && 0 < y2) ? 2 : 0;
}

int gfx_window_get_iconized(GfxWindow *window) {
  WindowRegistry *n = window ? nodeOf(window) : nullptr;
  return n && (n->state & kNodeIconized) ? 1 : 0;
}

int gfx_window_get_invalid(GfxWindow *window) {
  WindowRegistry *n = window ? nodeOf(window) : nullptr;
  return n && (n->paint & kNodeInvalid) ? 1 : 0;
}

int gfx_window_stub(void) { return -1; }

int gfx_window_get_offset(int *x, int *y) {
  WindowManager *wm = manager();
  if (x) *x = wm ? wm->offsetX : 0;
  if (y) *y = wm ? wm->offsetY : 0;
  return 0;
}

void gfx_window_get_buffer_size(int, int, int *bufWidth, int *bufHeight, int *width, int *height, int) {
  WindowManager *wm = manager();
  if (!wm) return;
  if (bufWidth) *bufWidth = wm->bufWidth;
  if (bufHeight) *bufHeight = wm->bufHeight;
  if (width) *width = wm->width;
  if (height) *height = wm->height;
}

// Also replaces the screen size that gfx_window_set_rect and gfx_window_add_composite clamp
// against.
void gfx_window_set_buffer_size(int, int, int bufWidth, int bufHeight, int width, int height, int) {
  WindowManager *wm = manager();
  if (!wm) return;
  wm->bufWidth = bufWidth, wm->bufHeight = bufHeight, wm->width = width, wm->height = height;
}

int gfx_window_is_resized(void) {
  WindowManager *wm = manager();
  return wm && (wm->dispFlags & kWmResized) ? 1 : 0;
}

void gfx_window_set_resized(int flag) {
  // Only the lowest bit of the flag counts: 3 sets the resized state, 2 clears it. The other
  // display flags are kept.
  if (WindowManager *wm = manager()) wm->dispFlags = (wm->dispFlags & ~kWmResized) | (flag & 1 ? kWmResized : 0);
}

int gfx_window_get_page_view_rect(int, int *w, int *h, int *prevW, int *prevH) {
  WindowManager *wm = manager();
  if (!wm) return -1;
  if (w) *w = wm->width;
  if (h) *h = wm->height;
  // The current size has already been written at this point, so -1 here means only that there is
  // no previous size to report.
  if (!(wm->dispFlags & kWmResized)) return -1;
  if (prevW) *prevW = wm->prevWidth;
  if (prevH) *prevH = wm->prevHeight;
  return 0;
}

int gfx_window_get_page_view_size(int, int *w, int *h) {
  WindowManager *wm = manager();
  if (!wm || !(wm->dispFlags & kWmResized)) return -1;
  if (w) *w = wm->pageWidth;
  if (h) *h = wm->pageHeight;
  return 0;
}

// Cuts the area at the right and bottom screen edges and drops it when nothing is left.
void gfx_window_add_composite(int, int x, int y, int w, int h) {
  WindowManager *wm = manager();
  if (!wm) return;
  w = std::min(w, wm->width - x);
  h = std::min(h, wm->height - y);
  if (w > 0 && h > 0) WindowManager_uniteComposite(wm, x, y, w, h);
}

void gfx_window_set_page_view_resize(int w, int h) {
  if (WindowManager *wm = manager()) wm->pendingWidth = w, wm->pendingHeight = h;
}

// Gives a painter the pixels, the window rectangle and the clip in one call. The output is cleared
// first, so after a failure it holds zeros rather than old pointers.
int gfx_window_get_paint_context(GfxWindow *window, GfxPaintContext *out) {
  if (!out) return -1;
  *out = GfxPaintContext{};
  WindowLock lock;
  if (!window || !nodeOf(window)) return -1;
  // Without a stack surface the call still returns 0. The surface size then stays 0, which makes
  // the clip empty, so a painter that honours the clip draws nothing.
  if (McSurface *s = gfx_window_get_stack_surface()) {
    out->surface = s;
    out->pixels = static_cast<uint32_t *>(s->pixels);
    out->pitch = s->pitch;
    out->surfaceWidth = s->width, out->surfaceHeight = s->height;
  }
  out->windowX = window->x, out->windowY = window->y, out->windowWidth = window->width, out->windowHeight = window->height;
  const Xdc *dc = window->dc;
  // Never past the stack buffer.
  const int x1 = std::max(dc->x, 0), y1 = std::max(dc->y, 0);
  const int x2 = std::min(dc->x + dc->w, out->surfaceWidth), y2 = std::min(dc->y + dc->h, out->surfaceHeight);
  out->clipX = x1, out->clipY = y1, out->clipWidth = std::max(x2 - x1, 0), out->clipHeight = std::max(y2 - y1, 0);
  return 0;
}

void *gfx_window_get_user(GfxWindow *window) { return window ? window->user : nullptr; }
Xdc *gfx_window_get_dc(GfxWindow *window) { return window ? window->dc : nullptr; }

GfxWindow *gfx_window_get_focus(void) {
  WindowManager *wm = manager();
  return wm ? wm->focus : nullptr;
}

GfxWindow *gfx_window_get_main_frame(void) {
  WindowManager *wm = manager();
  return wm ? wm->mainFrameWindow : nullptr;
}

}  // extern "C"
