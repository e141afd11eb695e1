// Invalid rectangles, the paint pass with its one composite rectangle, moves, and the
// screen-size change with the display-mode switch.
#include "window_internal.h"

#include "sdk_module.h"
#include "sdk_time.h"

#include <algorithm>
#include <atomic>
#include <strings.h>

using namespace win;

namespace {

// While non-zero, paintNode leaves dirty rectangles in place instead of painting them.
std::atomic<int> g_paintSuspended{0};

const char *nameOf(const GfxWindow *w) { return w && w->name ? w->name : ""; }

// Edges are half-open: x2 and y2 lie just outside. A zero or negative extent on either axis makes
// the rectangle empty.
struct Corners {
  int x1, y1, x2, y2;
  bool empty() const { return x2 <= x1 || y2 <= y1; }
};

// Rectangles that merely touch do not overlap: x ranges 0 to 10 and 10 to 20 share nothing.
bool overlaps(const Corners &a, const Corners &b) {
  return !a.empty() && !b.empty() && a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

// Gives the bounding box, which may cover area in neither input: (10,10,20,20) with (50,10,60,20)
// gives (10,10,60,20). An empty operand is ignored, otherwise a cleared rectangle at 0,0 would
// stretch the box to the origin.
Corners unite(const Corners &a, const Corners &b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// In screen coordinates, and meaningful only while kNodeInvalid is set.
Corners dirtyOf(const WindowRegistry *n) { return {n->dirtyX1, n->dirtyY1, n->dirtyX2, n->dirtyY2}; }

Corners windowCorners(const GfxWindow *w) { return {w->x, w->y, w->x + w->width, w->y + w->height}; }

Corners clipCorners(const Xdc *dc) { return {dc->x, dc->y, dc->x + dc->w, dc->y + dc->h}; }

// Queues (x, y, w, h) into one node, cut to its drawing-context clip.
void queueRect1(WindowRegistry *node, int x, int y, int w, int h) {
  GfxWindow *win = node ? node->window : nullptr;
  if (!win) return;
  // A node takes no new rectangle during its own paint callback; paintNode clears kNodeInvalid
  // afterwards unless painting was paused.
  if (node->paint & kNodePainting) {
    WIN_LOG(7, "[GFX][MANAGER] WindowRegistry_queue_rect_1 may not happen!!\n");
    return;
  }
  const Corners c = clipCorners(win->dc);
  // With a clip of (100,100,300,200), a request at 50,120 sized 100 by 20 leaves
  // (100,120,150,140). If nothing is left, the node is not marked at all.
  const Corners r{std::max(x, c.x1), std::max(y, c.y1), std::min(x + w, c.x2), std::min(y + h, c.y2)};
  if (r.empty()) return;
  // A node holds a single rectangle, so a second request widens it to cover both.
  if (node->paint & kNodeInvalid) {
    const Corners u = unite(dirtyOf(node), r);
    node->dirtyX1 = u.x1, node->dirtyY1 = u.y1, node->dirtyX2 = u.x2, node->dirtyY2 = u.y2;
  } else {
    node->paint |= kNodeInvalid;
    node->dirtyX1 = r.x1, node->dirtyY1 = r.y1, node->dirtyX2 = r.x2, node->dirtyY2 = r.y2;
    WIN_LOG(20, "[GFX][MANAGER] [WindowManager] queue_rect of %x (%d,%d,%d,%d)\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(win)), x, y, w, h);
  }
  if (node->dirtyY1 == node->dirtyY2) WIN_LOG(7, "[GFX][XWND] queue_rect invalid: %d, %d\n", node->dirtyY1, node->dirtyY2);
}

// Clips an invalidation to the screen and to the parent window.
Corners clipInvalidation(const WindowManager *wm, const WindowRegistry *node, int x, int y, int w, int h) {
  const GfxWindow *win = node->window;
  // A zero width or height stands for the window's full size, still measured from the given x and
  // y.
  if (w == 0 || h == 0) w = win->width, h = win->height;
  Corners r{std::clamp(x, 0, std::max(wm->width - 1, 0)), std::clamp(y, 0, std::max(wm->height - 1, 0)),
            std::clamp(x + w, 0, wm->width), std::clamp(y + h, 0, wm->height)};
  if (const GfxWindow *p = parentWindow(node)) {
    // std::clamp needs its upper bound to be no lower than the lower one. The inner max guarantees
    // that for a parent of zero size.
    r.x1 = std::clamp(r.x1, p->x, std::max(p->x + p->width - 1, p->x));
    r.x2 = std::clamp(r.x2, p->x, p->x + std::max(p->width, 0));
    r.y1 = std::clamp(r.y1, p->y, std::max(p->y + p->height - 1, p->y));
    r.y2 = std::clamp(r.y2, p->y, p->y + std::max(p->height, 0));
  }
  return r;
}

// Windows above a changed area repaint what they cover of it.
void spreadUpward(WindowManager *wm, WindowRegistry *node, Corners current) {
  const int at = zIndex(wm, node);
  if (at < 0) return;
  // The area grows on the way up: each window that becomes dirty adds its rectangle, and the
  // windows above it are tested against the larger area. The loop must therefore run from bottom
  // to top. Ancestors of the node are left out.
  if (node->paint & kNodeInvalid) current = unite(current, dirtyOf(node));
  for (size_t i = static_cast<size_t>(at) + 1; i < wm->zorder.size(); ++i) {
    WindowRegistry *n = wm->zorder[i];
    if (!visible(n) || isAncestor(n, node) || !overlaps(windowCorners(n->window), current)) continue;
    WindowManager_queueSubtree(n, current.x1, current.y1, current.x2 - current.x1, current.y2 - current.y1);
    if (n->paint & kNodeInvalid) current = unite(current, dirtyOf(n));
  }
}

void setClipIfDifferent(Xdc *dc, const Corners &c) {
  if (dc->x != c.x1 || dc->y != c.y1 || dc->w != c.x2 - c.x1 || dc->h != c.y2 - c.y1) xdc_setClip(dc, c.x1, c.y1, c.x2, c.y2);
}

// Asks a window to paint (x, y, w, h) of itself (window coordinates).
void paintRect1(WindowManager *wm, WindowRegistry *node, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return;
  GfxWindow *win = node->window;
  // Position and size travel packed in one parameter each. The cast through uint32_t stops a
  // negative packed value from spreading its sign into the upper half of a 64-bit parameter.
  const uintptr_t p1 = static_cast<uint32_t>(packPoint(x, y));
  const uintptr_t p2 = static_cast<uint32_t>(packPoint(w, h));
  node->paint |= kNodePainting;
  WIN_LOG(20, "[GFX][MANAGER] [WindowRegistry_paint_rect_1] S. invalidate '%x', name:%s, rect=(%d,%d,%d,%d) time=%d\n",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(win)), nameOf(win), x, y, w, h,
          static_cast<int>(sdk_time_getMs()));
  WIN_LOG(20, "[GFX][MANAGER] [WindowRegistry_paint_rect_1] behind=%d, !size=%d, !notify=%d\n", 0, 0, 0);
  Xdc *dc = win->dc;
  // The clip is narrowed for the callback only, so the previous one is kept to be put back.
  const Corners saved = clipCorners(dc);
  // The clip is kept in screen coordinates: the area to paint, moved to the window's place.
  int sx = x, sy = y;
  xdc_toScreen(dc, &sx, &sy);
  setClipIfDifferent(dc, {sx, sy, sx + w, sy + h});
  if (!hasStyle(win, XWND_STYLE_INERT)) call(win, XWND_MSG_PAINT, p1, p2);
  // The callback may have destroyed the window, and then neither its drawing context nor the node
  // may be touched. Comparing with the node also catches a window registered again in another
  // slot.
  if (liveNode(wm, win) == node) {
    setClipIfDifferent(dc, saved);
    node->paint &= ~kNodePainting;
    WIN_LOG(20, "[GFX][MANAGER] [WindowRegistry_paint_rect_1] E. wndmgr-inv=(%d,%d,%d,%d) time=%d\n", node->dirtyX1,
            node->dirtyY1, node->dirtyX2 - node->dirtyX1, node->dirtyY2 - node->dirtyY1,
            static_cast<int>(sdk_time_getMs()));
  }
}

// Paints one node: a pending whole-window repaint, then its dirty rectangle. False when the
// pass must stop (paint paused).
void paintNode(WindowManager *wm, WindowRegistry *node) {
  GfxWindow *win = node->window;
  // A full repaint is sent as XWND_MSG_PAINT with both parameters 0, but only when no dirty
  // rectangle is waiting. If there is one, the second half of the method does the painting.
  if (node->state & kNodeRepaintWhole) {
    node->paint |= kNodePainting;
    WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: repaint all\n");
    if (!(node->paint & kNodeInvalid) && visible(node) && !hasStyle(win, XWND_STYLE_INERT)) {
      Xdc *dc = win->dc;
      WIN_LOG(20,
              "[Window][MANAGER] WindowManager_paint: (full window start), '%s', px/py=%d/%d, pw/ph=%d/%d, cx/xy=%d/%d, "
              "cw/ch=%d/%d\n",
              nameOf(win), dc->x, dc->y, dc->w, dc->h, dc->cx, dc->cy, dc->cw, dc->ch);
      const Corners saved = clipCorners(dc);
      setClipIfDifferent(dc, windowCorners(win));
      call(win, XWND_MSG_PAINT, 0, 0);
      if (liveNode(wm, win) != node) return;
      WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: (full window end)   '%s'\n", nameOf(win));
      setClipIfDifferent(dc, saved);
    }
    // A pause requested during the callback keeps the flag, so the next pass repeats the full
    // repaint.
    if (!(wm->flags & kWmPaintPaused)) node->state &= ~kNodeRepaintWhole;
    node->paint &= ~kNodePainting;
  }
  if (!(node->paint & kNodeInvalid)) return;
  const int w = node->dirtyX2 - node->dirtyX1, h = node->dirtyY2 - node->dirtyY1;
  WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: invalidate width = %d, height = %d\n", w, h);
  if (w <= 0 || h <= 0) return;
  // Returns with kNodeInvalid still set, so the rectangle is painted by a later pass once the
  // suspension is lifted.
  if (g_paintSuspended.load()) {
    WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: gfx_window_delay_resolution_paint\n");
    return;
  }
  WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: iconized = %d, style = %d, hide = %d\n",
          (node->state & kNodeIconized) ? 1 : 0, static_cast<int>(win->style), (node->state & kNodeHidden) ? 1 : 0);
  if (visible(node) && !hasStyle(win, XWND_STYLE_INERT)) {
    WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: (start) '%s' (%d,%d,%d,%d) (tm=%u)\n", nameOf(win),
            node->dirtyX1, node->dirtyY1, w, h, static_cast<unsigned>(sdk_time_getMs()));
    int x = node->dirtyX1, y = node->dirtyY1;
    // The dirty rectangle is in screen coordinates, the callback expects window ones. A part left
    // of or above the window is cut off: x -5 with width 50 becomes x 0 with width 45.
    xdc_toWindow(win->dc, &x, &y);
    int pw = w, ph = h;
    if (x < 0) pw += x, x = 0;
    if (y < 0) ph += y, y = 0;
    pw = std::min(pw, win->width);
    ph = std::min(ph, win->height);
    node->notMainFrame = (win->name && !strcasecmp(win->name, "MainFrame")) ? 0 : 1;
    // The composite collects screen coordinates, so it gets the unconverted rectangle.
    WindowManager_uniteComposite(wm, node->dirtyX1, node->dirtyY1, w, h);
    paintRect1(wm, node, x, y, pw, ph);
    if (liveNode(wm, win) != node) return;
    node->paint &= ~kNodeChanged;
    WIN_LOG(20, "[Window][MANAGER] WindowManager_paint: (end)   '%s' (%d,%d,%d,%d) (tm=%u)\n", nameOf(win), x, y, pw, ph,
            static_cast<unsigned>(sdk_time_getMs()));
  }
  // A pause leaves the rectangle for the next pass.
  if (!(wm->flags & kWmPaintPaused)) node->paint &= ~kNodeInvalid;
}

void procPaintEvent(WindowManager *wm) {
  // The root is not in the z-order and has to be painted separately. It comes first, so the other
  // windows draw over it.
  if (wm->root && visible(wm->root)) paintNode(wm, wm->root);
  // A snapshot, bottom first: a paint callback may create or destroy windows.
  std::vector<GfxWindow *> windows;
  for (WindowRegistry *n : wm->zorder) windows.push_back(n->window);
  for (GfxWindow *w : windows) {
    WindowRegistry *n = liveNode(wm, w);
    if (!n) continue;
    if (!visible(n) || hasStyle(n->window, XWND_STYLE_INERT)) continue;
    // Checked before each window, so the one that asked for the pause has finished and those after
    // it keep their dirty state.
    if (wm->flags & kWmPaintPaused) {
      WIN_LOG(20, "[Window][MANAGER] (%s) WindowManager_procPaintEvent: break to draw once a window pause.\n",
              nameOf(n->window));
      return;
    }
    // Only windows directly under the root are painted from this loop; deeper ones are passed
    // over.
    if (n->parent != wm->root) continue;
    paintNode(wm, n);
  }
}

// The "avmgr" and "vod" slots used around a display-mode switch.
using AvGetHandle = void *(*)(int, int);
using AvGetSample = void *(*)(void *, int, int);
using AvWindowCtl = int (*)(void *, int, uintptr_t);
using VodPostMsg = int (*)(int, uintptr_t, uintptr_t);

void *table(const char *name) { return sdk_getModuleOps(name); }

}  // namespace

// Marks a window and all its descendants, each cut to its own clip. Nothing is painted here.
void WindowManager_queueSubtree(WindowRegistry *node, int x, int y, int w, int h) {
  if (!node) return;
  queueRect1(node, x, y, w, h);
  if (node->paint & kNodeInvalid) {
    // Children get the node's whole accumulated area, not just the new request. If (0,0,50,50) was
    // already dirty and (40,40,100,100) is added, the children are queued with (0,0,100,100),
    // provided the node's clip allows it.
    x = node->dirtyX1, y = node->dirtyY1, w = node->dirtyX2 - node->dirtyX1, h = node->dirtyY2 - node->dirtyY1;
  }
  for (WindowRegistry *c = node->firstChild; c; c = c->next) WindowManager_queueSubtree(c, x, y, w, h);
}

// Grows the one rectangle that the current pass will hand to the screen. The first addition
// replaces the cleared rectangle, because unite ignores an empty one.
void WindowManager_uniteComposite(WindowManager *wm, int x, int y, int w, int h) {
  const Corners a{wm->composite.x, wm->composite.y, wm->composite.x + wm->composite.width,
                  wm->composite.y + wm->composite.height};
  const Corners u = unite(a, {x, y, x + w, y + h});
  wm->composite = McRect{u.x1, u.y1, u.x2 - u.x1, u.y2 - u.y1};
}

void WindowManager_overlapPass(WindowManager *wm, WindowRegistry *node, int x1, int y1, int x2, int y2) {
  const int at = zIndex(wm, node);
  if (at < 0) return;
  Corners r{x1, y1, x2, y2};
  // The area first grows by every visible dirty window and then stays fixed while windows are
  // queued, the node and those below it first, then those above. A node outside the z-order, such
  // as the root, queues nothing.
  for (WindowRegistry *n : wm->zorder)
    if (visible(n) && (n->paint & kNodeInvalid)) r = unite(r, dirtyOf(n));
  auto queueIfOverlapping = [&](WindowRegistry *n) {
    if (visible(n) && overlaps(windowCorners(n->window), r))
      WindowManager_queueSubtree(n, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
  };
  for (int i = at; i >= 0; --i) queueIfOverlapping(wm->zorder[static_cast<size_t>(i)]);
  for (size_t i = static_cast<size_t>(at) + 1; i < wm->zorder.size(); ++i) queueIfOverlapping(wm->zorder[i]);
}

// Marks the window and its descendants, then the windows above that overlap the area. Painting is
// left to the next pass. Unregistered and iconized windows are ignored.
void WindowManager_invalidate(WindowManager *wm, GfxWindow *window, int x, int y, int w, int h) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, window);
  if (!node || (node->state & kNodeIconized)) return;
  const Corners r = clipInvalidation(wm, node, x, y, w, h);
  WindowManager_queueSubtree(node, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
  spreadUpward(wm, node, r);
  WindowManager_setPaintPending(wm, true);
}

// Reaches further than WindowManager_invalidate: overlapping windows below are queued too, as are
// the ancestors of a child window.
void WindowManager_invalidate2(WindowManager *wm, GfxWindow *window, int x, int y, int w, int h) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, window);
  if (!node || (node->state & kNodeIconized)) return;
  const Corners r = clipInvalidation(wm, node, x, y, w, h);
  WindowManager_queueSubtree(node, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
  if (node->paint & kNodeInvalid)
    WindowManager_overlapPass(wm, node, node->dirtyX1, node->dirtyY1, node->dirtyX2, node->dirtyY2);
  WindowRegistry *last = node;
  // Climbs while the current window has both the child and system-event styles, so the first
  // ancestor lacking one is still queued but ends the climb. Only the ancestors themselves are
  // marked, not their other children.
  while (hasStyle(last->window, XWND_STYLE_CHILD) && hasStyle(last->window, XWND_STYLE_SYSEVENT) && last->parent) {
    last = last->parent;
    queueRect1(last, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
  }
  spreadUpward(wm, last, r);
  WindowManager_setPaintPending(wm, true);
}

// First half of a move, to be called while dc still describes the old place. It queues the old
// area for the windows there, and WindowManager_endMove marks the new one. Returns -1 for an
// unregistered window, 1 while the window is painting and 0 otherwise.
int WindowManager_beginMove(WindowManager *wm, Xdc *dc) {
  WindowRegistry *node = dc ? WindowManager_xwnd_getDrawStatus(wm, dc->window) : nullptr;
  if (!node) return -1;
  if (node->paint & kNodePainting) {
    WIN_LOG(7, "[Window][MANAGER] WindowManager_beginMove may not happen!!\n");
    return 1;
  }
  if (visible(node)) WindowManager_overlapPass(wm, node, dc->x, dc->y, dc->x + dc->w, dc->y + dc->h);
  node->state &= ~kNodeRepaintWhole;
  // The overlap pass above also marks the moving window itself. Its rectangle refers to the old
  // place, so it is dropped after that call.
  node->paint &= ~kNodeInvalid;
  WindowManager_setPaintPending(wm, true);
  return 0;
}

int WindowManager_endMove(WindowManager *wm, Xdc *dc) {
  WindowRegistry *node = dc ? WindowManager_xwnd_getDrawStatus(wm, dc->window) : nullptr;
  if (!node) return -1;
  if (!visible(node)) return 0;
  const Corners c = clipCorners(dc);
  if (!(node->paint & kNodePainting)) {
    // The rectangle is replaced and not united, since the whole window needs painting at its new
    // place. If the window is in its own paint callback it is not marked, but its children and the
    // windows above still are.
    node->paint |= kNodeInvalid;
    node->dirtyX1 = c.x1, node->dirtyY1 = c.y1, node->dirtyX2 = c.x2, node->dirtyY2 = c.y2;
  }
  for (WindowRegistry *child = node->firstChild; child; child = child->next)
    WindowManager_queueSubtree(child, c.x1, c.y1, c.x2 - c.x1, c.y2 - c.y1);
  spreadUpward(wm, node, c);
  WindowManager_setPaintPending(wm, true);
  return 0;
}

void WindowManager_paint(WindowManager *wm) {
  if (!(wm->flags & kWmPaintPending)) return;
  // The bit is off while the windows prepare, so a paint reached from those callbacks returns at
  // once unless something requests one anew. It is set again afterwards because
  // WindowManager_repaintAndComposite tests it too.
  wm->flags &= ~kWmPaintPending;
  WindowManager_xwnd_proc(wm, XWND_MSG_PREPAINT, 0, 0);
  wm->flags |= kWmPaintPending;
  WIN_LOG(30, "[Window][MANAGER] WindowManager_paint, start time=%d ================ \n",
          static_cast<int>(sdk_time_getMs()));
  // A pause lasts for one pass: it is lifted here, and a window has to ask again during painting
  // to stop the new pass.
  wm->flags &= ~kWmPaintPaused;
  WindowManager_repaintAndComposite(wm);
  // A size stored as pending is applied only after the pass has ended. The send is synchronous, so
  // a local variable can carry it.
  if (wm->pendingWidth > 0 && wm->pendingHeight > 0) {
    GfxScreenSize size{wm->pendingWidth, wm->pendingHeight};
    WindowManager_send(wm, nullptr, XWND_MSG_MANAGER, XWND_MANAGER_SCREEN_SIZE, reinterpret_cast<uintptr_t>(&size));
    wm->pendingWidth = wm->pendingHeight = 0;
  }
  // After a pause the bit stays set, so the next call resumes with the windows that were not
  // reached.
  if (!(wm->flags & kWmPaintPaused)) wm->flags &= ~kWmPaintPending;
  if ((wm->flags & kWmMainFrameInvalidate) && wm->mainFrameWindow) {
    GfxWindow *m = wm->mainFrameWindow;
    // Runs after the pending bit is cleared, so that clearing cannot wipe out a request made by
    // this call.
    gfx_window_invalidate_rect(m, m->x, m->y, m->width, m->height);
    wm->flags &= ~kWmMainFrameInvalidate;
  }
  WIN_LOG(30, "[Window][MANAGER] WindowManager_paint,   end time=%d\n\n", static_cast<int>(sdk_time_getMs()));
}

// Returns -1 when a pause cut the pass short, in which case nothing is sent to the screen, and 0
// in all other cases.
int WindowManager_repaintAndComposite(WindowManager *wm) {
  if (!(wm->flags & kWmPaintPending)) return 0;
  wm->flags &= ~kWmPaintPending;
  wm->flags |= kWmPaintRunning;
  wm->composite = McRect{};
  procPaintEvent(wm);
  wm->flags &= ~kWmPaintRunning;
  if (wm->flags & kWmPaintPaused) {
    // The remaining windows stay invalid; the pass is tried again when the timer fires.
    wm->flags |= kWmPaintPending;
    requestRepaintByTimer();
    return -1;
  }
  McRect &c = wm->composite;
  if (c.width <= 0 || c.height <= 0) return 0;
  int w = 0, h = 0, pw = 0, ph = 0;
  if (gfx_window_get_page_view_rect(0, &w, &h, &pw, &ph) == 0 && gfx_window_get_page_view_size(0, &pw, &ph) == 0 &&
      w > 0 && h > 0) {
    // A composite smaller than the page view on both axes is shifted to where the view sits
    // centred: with w 1280 and pw 1000, x moves by 140. The margins are added only for w below
    // 1280. Otherwise a composite starting at 0,0 is widened to the full w by h.
    if (pw > c.width && ph > c.height) {
      int left = 0, top = 0;
      if (w < 1280) window_manager_get_margins(&left, &top);
      c.x += (w - pw) / 2 + left;
      c.y += (h - ph) / 2 + top;
    } else if (c.x == 0 && c.y == 0) {
      c = McRect{0, 0, w, h};
    }
  }
  bool switched = false;
  int32_t *videoRect = nullptr;
  void *sample = nullptr;
  if (wm->dispFlags & kWmModeChangePending) {
    // The video rectangle is fetched before the mode changes so that it can be applied again
    // afterwards. If the module, a slot or the sample is missing, videoRect stays null and that
    // later step is skipped.
    if (auto **av = static_cast<void **>(table("avmgr"))) {
      auto getHandle = reinterpret_cast<AvGetHandle>(av[0]);
      auto getSample = reinterpret_cast<AvGetSample>(av[1]);
      auto windowCtl = reinterpret_cast<AvWindowCtl>(av[7]);
      if (getHandle && getSample && windowCtl) {
        sample = getSample(getHandle(5, 0), 5, 0);
        if (sample) windowCtl(sample, 10, reinterpret_cast<uintptr_t>(&videoRect));
      }
    }
    McGraphicsMode mode{wm->width, wm->height};
    if (McGraphics_setMode(&mode, 0))
      switched = true;
    else
      WIN_LOG(7, "[window]change dispmode faild width=%d,height=%d\n", wm->width, wm->height);
    // Cleared after a failure as well, so a refused mode is not tried again on every pass.
    wm->dispFlags &= ~kWmModeChangePending;
  }
  window_manager_update(c.x, c.y, c.width, c.height, switched ? 1 : 0);
  if (switched) {
    if (auto **vod = static_cast<void **>(table("vod")))
      if (auto post = reinterpret_cast<VodPostMsg>(vod[31]))
        post(1, static_cast<uint32_t>(packPoint(wm->width, wm->height)), 0);
    if (videoRect && videoRect[0] >= 0 && videoRect[1] >= 0 && videoRect[2] > 0 && videoRect[3] > 0) {
      auto **av = static_cast<void **>(table("avmgr"));
      if (auto windowCtl = av ? reinterpret_cast<AvWindowCtl>(av[7]) : nullptr)
        windowCtl(sample, 4, reinterpret_cast<uintptr_t>(videoRect));
    }
  }
  return 0;
}

// Returns 0 for no change, 2 when the requested size is taken and 1 when it was cut to the frame
// buffer. With a 1280x720 frame buffer and page, 640x480 gives 2. From there 1920x1080 gives 1 and
// restores 1280x720, and asking for it once more gives 0.
int WindowManager_changeScreenSize(WindowManager *wm, int width, int height) {
  int result = 0;
  if (width > 0 && width <= wm->fbWidth && height > 0 && height <= wm->fbHeight &&
      (width != wm->pageWidth || height != wm->pageHeight)) {
    result = 2;
  } else if (width > wm->fbWidth || height > wm->fbHeight) {
    if (wm->width != wm->fbWidth || wm->height != wm->fbHeight) {
      width = wm->fbWidth, height = wm->fbHeight;
      result = 1;
    }
  }
  WIN_LOG(40, "[Window][MANAGER] multi dispmode changeScreenSize ret=%d me->framebuffer w/h:%d/%d width/height:%d/%d\n",
          result, wm->fbWidth, wm->fbHeight, width, height);
  if (result == 0) return 0;
  wm->prevWidth = wm->width, wm->prevHeight = wm->height;
  wm->pageWidth = width, wm->pageHeight = height;
  // Only recorded here. The display mode is switched by the next paint pass that has something to
  // composite.
  wm->dispFlags |= kWmModeChangePending;
  wm->width = width, wm->height = height;
  wm->dispFlags |= kWmResized;
  const uintptr_t packed = static_cast<uint32_t>(packPoint(width, height));
  // The new sizes are stored before the broadcasts, so callbacks that read them from the manager
  // already see the new values.
  WindowManager_broadcast(wm, XWND_MSG_SYSTEM, XWND_SYSTEM_SCREEN_SIZE, packed);
  WindowManager_broadcast(wm, XWND_MSG_STATE, XWND_STATE_RESIZED, packed);
  // The top window is read only now, as the broadcasts may have changed the z-order. Invalidating
  // it requests the pass that carries out the mode switch, and the overlap pass reaches the
  // windows beneath it.
  if (!wm->zorder.empty()) {
    GfxWindow *top = wm->zorder.back()->window;
    WindowManager_invalidate2(wm, top, top->x, top->y, top->width, top->height);
  }
  return result;
}

// Only stores the value: clearing it starts no paint, so the kept rectangles wait for the next
// pass.
extern "C" void gfx_window_set_paint_suspended(int flag) { g_paintSuspended = flag; }
extern "C" int gfx_window_get_paint_suspended(void) { return g_paintSuspended.load(); }
