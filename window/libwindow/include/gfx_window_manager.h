// The window manager: the registry of windows (tree and z-order), the queue of posted
// window messages, key routing, system-event fan-out, broadcasts, focus, show states and
// the bookkeeping of invalid rectangles from which the paint pass composites the screen.
// One instance, created by the window module's initialise hook. C++ only: the rest of the
// system uses gfx_window.h.
#pragma once

#include "gfx_window.h"

#include <cstdint>
#include <memory>
#include <vector>

// Manager flags.
inline constexpr uint32_t kWmPaintPending = 0x2;
inline constexpr uint32_t kWmPaintPaused = 0x4;
inline constexpr uint32_t kWmBroadcast = 0x10;
inline constexpr uint32_t kWmDeferredDestroy = 0x20;
inline constexpr uint32_t kWmPaintRunning = 0x80;
inline constexpr uint32_t kWmMainFrameInvalidate = 0x100;
// dispFlags.
inline constexpr uint32_t kWmResized = 0x1;
inline constexpr uint32_t kWmModeChangePending = 0x2;
// Node state.
inline constexpr uint32_t kNodeRepaintWhole = 0x2;
inline constexpr uint32_t kNodeIconized = 0x4;
inline constexpr uint32_t kNodeHidden = 0x8;
inline constexpr uint32_t kNodeFocused = 0x10;
// Node paint.
inline constexpr uint32_t kNodeInvalid = 0x1;
inline constexpr uint32_t kNodeChanged = 0x2;
inline constexpr uint32_t kNodePainting = 0x4;
inline constexpr uint32_t kNodeDestroyPending = 0x8;

struct WindowMessage {
  GfxWindow *window;
  int message;
  uintptr_t p1, p2;
};

struct WindowRegistry {
  WindowRegistry *parent, *prev, *next, *firstChild, *lastChild;
  GfxWindow *window;  // null: a free slot
  uint32_t state;
  int32_t notMainFrame;
  uint32_t paint;
  int32_t dirtyX1, dirtyX2, dirtyY1, dirtyY2;
  GfxWindow *link;
  bool inZorder;
};

struct WindowBlock {
  int used = 0;
  std::unique_ptr<WindowRegistry[]> nodes;  // 16 nodes that never move
};

struct WindowManager {
  uint32_t flags = 0;
  int32_t width = 0, height = 0;
  int32_t bufWidth = 0, bufHeight = 0;
  int32_t prevWidth = 0, prevHeight = 0;
  int32_t pageWidth = 0, pageHeight = 0;
  int32_t pendingWidth = 0, pendingHeight = 0;
  uint32_t dispFlags = 0;
  // The message ring.
  int32_t queueCapacity = 0, queueHead = 0, queueTail = 0;
  std::vector<WindowMessage> queue;
  // The registry.
  int32_t registeredCount = 0, nodeCapacity = 0;
  std::vector<WindowBlock> blocks;
  int32_t damageX1 = 0, damageY1 = 0, damageX2 = 0, damageY2 = 0;
  McRect composite{};
  GfxWindow *focus = nullptr;
  GfxWindow *cursorWindow = nullptr, *inputMethodWindow = nullptr, *mainFrameWindow = nullptr,
            *softKeyboardWindow = nullptr;
  WindowRegistry *root = nullptr;
  int32_t offsetX = 0, offsetY = 0;
  int32_t fbWidth = 0, fbHeight = 0;
  int64_t lastDump = 0;
  // The z-order, bottom first; the root is not in it.
  std::vector<WindowRegistry *> zorder;
  // Nesting of broadcasts: only the outermost one runs the deferred destructions.
  int broadcastDepth = 0;
  // Touch conversion state.
  int touchNeedMouseDown = 0;
  uint32_t touchStart = 0;
};

// ---- The manager (all take the window lock's holder's word that it is held) ----------
WindowManager *WindowManager_new(int width, int height);
void WindowManager_delete(WindowManager *wm);
WindowManager *WindowManager_get();  // the one instance, or null
int WindowManager_register(WindowManager *wm, GfxWindow *window, GfxWindow *parent);
int WindowManager_unregister(WindowManager *wm, GfxWindow *window);
int WindowManager_xwnd_proc(WindowManager *wm, int message, uintptr_t p1, uintptr_t p2);
int WindowManager_xwnd_postMessage(WindowManager *wm, GfxWindow *window, int message, uintptr_t p1, uintptr_t p2);
int WindowManager_pumpMessage(WindowManager *wm);
int WindowManager_send(WindowManager *wm, GfxWindow *window, int message, uintptr_t p1, uintptr_t p2);
void WindowManager_broadcast(WindowManager *wm, int message, uintptr_t p1, uintptr_t p2);
/* Manager command 1 (posted or sent): message 1 with the announced edit window to every
 * window whose style has XWND_STYLE_POPUP. */
void WindowManager_tellEditWindow(WindowManager *wm, uintptr_t editWindow);
int WindowManager_fanOutSystemEvent(WindowManager *wm, WindowRegistry *node, int message, uintptr_t p1, uintptr_t p2);
int WindowManager_procInputEvent(WindowManager *wm, WindowRegistry *node, int message, uintptr_t p1, uintptr_t p2);
int WindowManager_xwnd_show(WindowManager *wm, GfxWindow *window, int code);
int WindowManager_xwnd_setFocus(WindowManager *wm, GfxWindow *window, int message, uintptr_t p1, uintptr_t p2);
int WindowManager_xwnd_killFocus(WindowManager *wm, GfxWindow *window, int message, uintptr_t p1, uintptr_t p2);
GfxWindow *WindowManager_nextFocusCandidate(WindowManager *wm, WindowRegistry *from);
void WindowManager_xwnd_advanceZorder(WindowManager *wm, GfxWindow *window);
void WindowManager_xwnd_reduceZorder(WindowManager *wm, GfxWindow *window);
void WindowManager_setZorderLevel(WindowManager *wm, GfxWindow *window, int level);
int WindowManager_getZorderLevel(GfxWindow *window);
WindowRegistry *WindowManager_xwnd_getDrawStatus(WindowManager *wm, GfxWindow *window);
void WindowManager_destroyWindow(WindowManager *wm, GfxWindow *window);
void WindowManager_setPaintPending(WindowManager *wm, bool on);
void WindowManager_dumpTree(WindowManager *wm);

// ---- Painting -----------------------------------------------------------------------
void WindowManager_invalidate(WindowManager *wm, GfxWindow *window, int x, int y, int w, int h);
void WindowManager_invalidate2(WindowManager *wm, GfxWindow *window, int x, int y, int w, int h);
int WindowManager_beginMove(WindowManager *wm, Xdc *dc);
int WindowManager_endMove(WindowManager *wm, Xdc *dc);
void WindowManager_overlapPass(WindowManager *wm, WindowRegistry *node, int x1, int y1, int x2, int y2);
void WindowManager_queueSubtree(WindowRegistry *node, int x, int y, int w, int h);
void WindowManager_paint(WindowManager *wm);
int WindowManager_repaintAndComposite(WindowManager *wm);
int WindowManager_changeScreenSize(WindowManager *wm, int width, int height);
void WindowManager_uniteComposite(WindowManager *wm, int x, int y, int w, int h);

// ---- Window objects ----------------------------------------------------------------
GfxWindow *xwnd_new(const GfxWindowCreate *create);
void xwnd_delete(GfxWindow *window);
// mode 0 normal, 1 no move bookkeeping, 2 forced.
void xwnd_setDimension(WindowManager *wm, GfxWindow *window, int x, int y, int w, int h, int mode);
void xdc_setClip(Xdc *dc, int x1, int y1, int x2, int y2);
void xdc_toWindow(const Xdc *dc, int *x, int *y);
void xdc_toScreen(const Xdc *dc, int *x, int *y);

// ---- Shell-window services the manager uses ---------------------------------------
void window_manager_release_lock_for_callback(int *depth);
void window_manager_retake_lock(int depth);
int window_manager_timer_interval();
