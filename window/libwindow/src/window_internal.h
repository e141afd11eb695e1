// Helpers shared by the window module's files.
#pragma once

#include "gfx_window_manager.h"
#include "sdk_print.h"
#include "window_manager.h"

#define WIN_LOG(level, ...) SDK_LOG("debug-window-level", level, __VA_ARGS__)

namespace win {

// Holds the window lock for a scope.
class WindowLock {
 public:
  WindowLock() { window_manager_lock(); }
  ~WindowLock() { window_manager_unlock(); }
  WindowLock(const WindowLock &) = delete;
  WindowLock &operator=(const WindowLock &) = delete;
};

inline bool visible(const WindowRegistry *n) { return !(n->state & (kNodeIconized | kNodeHidden)); }
inline bool hasStyle(const GfxWindow *w, uint32_t bits) { return w && (w->style & bits); }
inline bool disabled(const GfxWindow *w) { return hasStyle(w, XWND_STYLE_DISABLED); }
inline GfxWindow *parentWindow(const WindowRegistry *n) { return n && n->parent ? n->parent->window : nullptr; }
inline int32_t packPoint(int x, int y) { return static_cast<int32_t>((static_cast<uint32_t>(x) << 16) | (static_cast<uint32_t>(y) & 0xFFFF)); }
inline int highWord(uintptr_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }
inline int lowWord(uintptr_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF); }

// Calls a window's callback (0 without one).
inline int call(GfxWindow *w, int message, uintptr_t p1, uintptr_t p2) {
  return w && w->callback ? w->callback(w->user, message, p1, p2) : 0;
}

// The registered node of a window, or null (quiet: no log).
WindowRegistry *liveNode(WindowManager *wm, const GfxWindow *window);
// The index of a node in the z-order, or -1.
int zIndex(const WindowManager *wm, const WindowRegistry *node);
bool isAncestor(const WindowRegistry *ancestor, const WindowRegistry *node);
// The z-order word a window gets from its style (and its parent for a child window).
uint32_t zorderWord(uint32_t style, const GfxWindow *parent);
// Removes a node from the z-order and puts it back at its sorted place, above its equals.
void zInsertSorted(WindowManager *wm, WindowRegistry *node);
void zRemove(WindowManager *wm, WindowRegistry *node);
void printZorder(WindowManager *wm);
// The shell window's handler, run synchronously with (message, 0, 0).
int runShellHandler(int message);
// Asks for a repaint through the repaint timer even when it has no delay: a paint pass that
// stopped early retries at the timer thread's pace instead of filling the loop's rounds.
void requestRepaintByTimer();

}  // namespace win

// Creates the desktop window ("AppDesktop"), the first window and so the root.
GfxWindow *gfx_window_create_desktop(int width, int height);
