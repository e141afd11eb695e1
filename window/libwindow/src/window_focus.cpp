// Focus, z-order and show states of the window manager.
#include "window_internal.h"

#include <algorithm>

using namespace win;

namespace {

const char *nameOf(const GfxWindow *w) { return w && w->name ? w->name : ""; }

// Either of the two styles is enough, since hasStyle is true when any of the given bits is set.
bool canFocus(const GfxWindow *w) { return hasStyle(w, XWND_STYLE_FOCUS | XWND_STYLE_KEYEVENT); }

// False when either window is null and when the words are equal, so a window never blocks another
// of the same z-order word.
bool higher(const GfxWindow *a, const GfxWindow *b) { return a && b && a->zorder > b->zorder; }

// Walks the ring from head up to but not including tail, wrapping at the capacity. Equal head and
// tail mean an empty queue.
bool killFocusQueued(const WindowManager *wm, const GfxWindow *w) {
  for (int i = wm->queueHead; i != wm->queueTail; i = (i + 1) % wm->queueCapacity) {
    const WindowMessage &m = wm->queue[static_cast<size_t>(i)];
    if (m.window == w && m.message == XWND_MSG_STATE && m.p1 == XWND_STATE_KILLFOCUS) return true;
  }
  return false;
}

void postState(WindowManager *wm, GfxWindow *w, int state, uintptr_t p2) {
  WindowManager_xwnd_postMessage(wm, w, XWND_MSG_STATE, static_cast<uintptr_t>(state), p2);
}

// Moves a node to index `at` of the z-order (counted after its removal).
void zMoveTo(WindowManager *wm, WindowRegistry *node, size_t at) {
  // Removal comes first because `at` counts the list without the node. The clamp then turns a too
  // large index into the top place.
  zRemove(wm, node);
  at = std::min(at, wm->zorder.size());
  wm->zorder.insert(wm->zorder.begin() + static_cast<std::ptrdiff_t>(at), node);
  node->inZorder = true;
}

void overlapOver(WindowManager *wm, WindowRegistry *node, const GfxWindow *w) {
  const Xdc *dc = w->dc;
  // The rectangle goes over as two corners, not as a size: x 10 with w 100 gives 10 and 110.
  WindowManager_overlapPass(wm, node, dc->x, dc->y, dc->x + dc->w, dc->y + dc->h);
}

}  // namespace

// The last element of the z-order is the topmost window, so the search runs down from the end.
// Null or the root as `from` starts at the top, another node just below itself: index 4 starts at
// 3. A node outside the z-order gives null.
GfxWindow *WindowManager_nextFocusCandidate(WindowManager *wm, WindowRegistry *from) {
  int i = static_cast<int>(wm->zorder.size()) - 1;
  if (from && from != wm->root) {
    const int at = zIndex(wm, from);
    if (at < 0) return nullptr;
    i = at - 1;
  }
  for (; i >= 0; --i) {
    WindowRegistry *n = wm->zorder[static_cast<size_t>(i)];
    GfxWindow *w = n->window;
    // A window also drops out when its parent is disabled, or when a KILLFOCUS already waits for
    // it in the queue, as it is about to give the focus up.
    if ((n->state & kNodeIconized) || hasStyle(w, XWND_STYLE_INERT) || !canFocus(w) ||
        !hasStyle(w, XWND_STYLE_SYSEVENT) || disabled(w) || disabled(parentWindow(n)) || killFocusQueued(wm, w))
      continue;
    return w;
  }
  return nullptr;
}

int WindowManager_xwnd_setFocus(WindowManager *wm, GfxWindow *w, int message, uintptr_t p1, uintptr_t p2) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  if (!node) return 0;
  if (!canFocus(w) || (node->state & kNodeIconized)) return 0;
  // A window that already has the focus is told again only if it has the SYSEVENT style.
  if (w == wm->focus && !hasStyle(w, XWND_STYLE_SYSEVENT)) return 0;
  WIN_LOG(50, "[GFX][MANAGER] WindowManager_xwnd_setFocus xwnd name is:%s\n", nameOf(w));
  node->state |= kNodeFocused;
  // The root gets the mark and the message, but wm->focus and the z-order stay as they are.
  if (node == wm->root) return call(w, message, p1, p2);
  GfxWindow *cur = wm->focus;
  // A lower window cannot take the focus from a higher one: it is told at once, and keeps
  // no focus mark.
  auto refuse = [&] {
    node->state &= ~kNodeFocused;
    call(w, XWND_MSG_STATE, XWND_STATE_KILLFOCUS, 0);
    return 0;
  };
  if (cur && higher(cur, w) && !disabled(cur)) return refuse();
  GfxWindow *parent = parentWindow(node);
  bool retried = false;
  for (;;) {
    WindowRegistry *curNode = cur ? WindowManager_xwnd_getDrawStatus(wm, cur) : nullptr;
    // A popup linked to the current window does not count as taking its focus, so the popup and
    // height checks below are skipped for it.
    const bool mayTake = !disabled(w) && (!hasStyle(w, XWND_STYLE_POPUP) || node->link != cur);
    if (mayTake && cur) {
      if (hasStyle(cur, XWND_STYLE_POPUP)) {
        // A popup stands in for the window it is linked to: from here on that window is compared
        // and told KILLFOCUS.
        cur = curNode ? curNode->link : nullptr;
        curNode = cur ? WindowManager_xwnd_getDrawStatus(wm, cur) : nullptr;
      } else if (higher(cur, w) && !disabled(cur)) {
        return refuse();
      }
    }
    if (cur && cur != w && !disabled(parent)) call(cur, XWND_MSG_STATE, XWND_STATE_KILLFOCUS, 0);
    // A disabled holder is replaced by the next candidate below it, which then goes through the
    // same checks. `retried` limits this to one extra round.
    if (!retried && cur && curNode && disabled(cur) && !(curNode->state & kNodeIconized)) {
      retried = true;
      if (GfxWindow *next = WindowManager_nextFocusCandidate(wm, curNode)) {
        cur = next;
        continue;
      }
    }
    break;
  }
  // A popup never becomes wm->focus here, though it is still raised and gets the message below.
  if (!(cur && higher(cur, w)) && !hasStyle(w, XWND_STYLE_POPUP) && !disabled(w) && !disabled(parent)) {
    // The window that loses the focus loses its mark too.
    if (wm->focus && wm->focus != w)
      if (WindowRegistry *old = WindowManager_xwnd_getDrawStatus(wm, wm->focus)) old->state &= ~kNodeFocused;
    wm->focus = w;
  }
  WindowManager_xwnd_advanceZorder(wm, w);
  if (!disabled(w) && !disabled(parent)) call(w, message, p1, p2);
  // A disabled window passes the message on to the next candidate below its new place. That one
  // becomes wm->focus only when nobody holds it.
  if (disabled(w) && !(node->state & kNodeIconized)) {
    if (GfxWindow *next = WindowManager_nextFocusCandidate(wm, node)) {
      call(next, message, p1, p2);
      if (!wm->focus) wm->focus = next;
    }
  }
  return 1;
}

int WindowManager_xwnd_killFocus(WindowManager *wm, GfxWindow *w, int message, uintptr_t p1, uintptr_t p2) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  if (!node) return 0;
  WIN_LOG(50, "[GFX][MANAGER] WindowManager_xwnd_killFocus xwnd name is:%s\n", nameOf(w));
  // Cleared before the callback runs, so the window no longer counts as the focus while it handles
  // the message.
  if (wm->focus == w) wm->focus = nullptr;
  GfxWindow *parent = parentWindow(node);
  if (hasStyle(w, XWND_STYLE_CHILD) && parent && parent->zorder == w->zorder && node->inZorder) {
    const int at = zIndex(wm, node->parent);
    if (at >= 0) {
      const int self = zIndex(wm, node);
      // Puts the child directly under its parent. `at` was taken before the removal, so it drops
      // by one when the child lay lower: in A, P, C the child goes to 1, in C, A, P to 2 - 1 = 1,
      // and both end as A, C, P.
      zMoveTo(wm, node, static_cast<size_t>(self < at ? at - 1 : at));
    }
  }
  node->state &= ~kNodeFocused;
  call(w, message, p1, p2);
  return 1;
}

void WindowManager_xwnd_advanceZorder(WindowManager *wm, GfxWindow *w) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  if (!node || !node->inZorder) return;
  WIN_LOG(50, "[GFX][MANAGER] WindowManager_xwnd_advanceZorder xwnd name is:%s\n", nameOf(w));
  printZorder(wm);
  zRemove(wm, node);
  // Inserts before the first higher window, thus above its equals: with words 1, 2, 2, 3 a window
  // of word 2 lands at index 2 of the remaining 1, 2, 3. Without a higher one it goes on top.
  size_t at = wm->zorder.size();
  for (size_t i = 0; i < wm->zorder.size(); ++i)
    if (wm->zorder[i]->window->zorder > w->zorder) {
      at = i;
      break;
    }
  zMoveTo(wm, node, at);
  printZorder(wm);
}

void WindowManager_xwnd_reduceZorder(WindowManager *wm, GfxWindow *w) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  if (!node || !node->inZorder) return;
  WIN_LOG(50, "[GFX][MANAGER] WindowManager_xwnd_reduceZorder xwnd name is:%s\n", nameOf(w));
  printZorder(wm);
  zRemove(wm, node);
  // The mirror of the raise: just above the last lower window, thus below its equals, or at the
  // bottom when none is lower.
  size_t at = 0;
  for (size_t i = wm->zorder.size(); i-- > 0;)
    if (wm->zorder[i]->window->zorder < w->zorder) {
      at = i + 1;
      break;
    }
  zMoveTo(wm, node, at);
  printZorder(wm);
}

void WindowManager_setZorderLevel(WindowManager *wm, GfxWindow *w, int level) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  // The level can be changed only while the window is iconized; otherwise the call does nothing.
  if (!node || !(node->state & kNodeIconized)) return;
  level = std::clamp(level, -0xFFFFF, 0xFFFFF);
  // The bias keeps the low 21 bits positive, so unsigned comparison orders negative levels
  // correctly: -1 is stored as 0xFFFFF, 0 as 0x100000, 5 as 0x100005. The upper bits are kept and
  // still outweigh the level.
  w->zorder = (w->zorder & ~0x1FFFFFu) | (static_cast<uint32_t>(level + 0x100000) & 0x1FFFFFu);
  WindowManager_xwnd_advanceZorder(wm, w);
}

int WindowManager_getZorderLevel(GfxWindow *w) {
  // Takes the bias off again: with bit 31 clear, low bits 0x100005 give 5. Null gives 0, the same
  // as level 0.
  return w ? static_cast<int>(w->zorder & 0x801FFFFFu) - 0x100000 : 0;
}

int WindowManager_xwnd_show(WindowManager *wm, GfxWindow *w, int code) {
  WindowRegistry *node = WindowManager_xwnd_getDrawStatus(wm, w);
  if (!node) return 0;
  switch (code) {
    case XWND_SHOW_HIDE:
      if (!(node->state & kNodeHidden)) {
        node->state |= kNodeHidden;
        if (canFocus(w)) {
          // The KILLFOCUS goes first: the candidate search does not test the hidden flag, and it
          // is the queued message that keeps it from choosing this window again.
          postState(wm, w, XWND_STATE_KILLFOCUS, 0);
          postState(wm, WindowManager_nextFocusCandidate(wm, nullptr), XWND_STATE_SETFOCUS, 0);
        }
        overlapOver(wm, node, w);
        WindowManager_setPaintPending(wm, true);
      }
      break;
    case XWND_SHOW_MINIMIZE:
      if (!(node->state & kNodeIconized)) {
        node->state |= kNodeIconized;
        // Drops the repaint still owed to the window. Unlike hiding, minimising moves the focus
        // only if the window carries the focus mark.
        node->state &= ~kNodeRepaintWhole;
        node->paint &= ~kNodeInvalid;
        if (canFocus(w) && (node->state & kNodeFocused)) {
          postState(wm, w, XWND_STATE_KILLFOCUS, 0);
          postState(wm, WindowManager_nextFocusCandidate(wm, nullptr), XWND_STATE_SETFOCUS, 0);
        }
        if (!hasStyle(w, XWND_STYLE_NOERASE)) overlapOver(wm, node, w);
        WindowManager_setPaintPending(wm, true);
      }
      break;
    case XWND_SHOW_RESTORE:
      // Unlike SHOW, this leaves the z-order alone, and only a window that was iconized is
      // repainted and offered the focus.
      node->state &= ~kNodeHidden;
      if (node->state & kNodeIconized) {
        node->state &= ~kNodeIconized;
        if (!hasStyle(w, XWND_STYLE_NOERASE)) WindowManager_invalidate(wm, w, w->x, w->y, w->width, w->height);
        WindowManager_setPaintPending(wm, true);
        node->state |= kNodeRepaintWhole;
        postState(wm, w, XWND_STATE_SETFOCUS, 0);
      }
      break;
    case XWND_SHOW_SHOW:
      // Nothing happens here for a window that is already visible; one that must be raised and
      // repainted has to be minimised or hidden first.
      if (node->state & (kNodeHidden | kNodeIconized)) {
        node->state &= ~(kNodeHidden | kNodeIconized);
        WindowManager_xwnd_advanceZorder(wm, w);
        WindowManager_invalidate(wm, w, w->x, w->y, w->width, w->height);
        WindowManager_setPaintPending(wm, true);
        if (!disabled(w)) postState(wm, w, XWND_STATE_SETFOCUS, 1);
      }
      break;
    case XWND_SHOW_SHOWMAXIMIZED:
      WIN_LOG(7, "[GFX][MANAGER] [WindowManager_xwnd_show] XWND_SHOW_SHOWMAXIMIZED not implement!!");
      break;
    case XWND_SHOW_SHOWMINIMIZED:
      WIN_LOG(7, "[GFX][MANAGER] [WindowManager_xwnd_show] XWND_SHOW_SHOWMINIMIZED not implement!!");
      break;
    case XWND_SHOW_SHOWMINNOACTIVE:
      WIN_LOG(7, "[GFX][MANAGER] [WindowManager_xwnd_show] XWND_SHOW_SHOWMINNOACTIVE not implement!!");
      break;
    case XWND_SHOW_SHOWNA:
      WIN_LOG(7, "[GFX][MANAGER] [WindowManager_xwnd_show] XWND_SHOW_SHOWNA not implement!!");
      break;
    case XWND_SHOW_UNICONIZE:
      // Clears the flag only, with no invalidation and no focus message.
      node->state &= ~kNodeIconized;
      break;
    case XWND_SHOW_ACTIVATE:
      if ((node->state & (kNodeIconized | kNodeHidden)) != (kNodeIconized | kNodeHidden))
        postState(wm, w, XWND_STATE_SETFOCUS, 1);
      break;
    case XWND_SHOW_DEACTIVATE:
      postState(wm, w, XWND_STATE_KILLFOCUS, 1);
      break;
    case XWND_SHOW_DISABLE:
      // Changes only the style bit. A disabled window keeps wm->focus until a later focus change,
      // where it can no longer refuse a lower window.
      w->style |= XWND_STYLE_DISABLED;
      break;
    case XWND_SHOW_ENABLE:
      w->style &= ~XWND_STYLE_DISABLED;
      break;
    default:
      break;
  }
  // Reached for every code once the window is found, even those that only log. Repeated requests
  // are cheap, as a new one replaces or joins the pending one.
  window_manager_request_timer();
  return 0;
}
