// The shell window: the window module's hooks, its handler on loop 1, the window lock, the
// repaint timer, the key lock, the screen update, the key-name table and modal windows.
#include "key_commands.h"
#include "window_internal.h"

#include "mc_event.h"
#include "mc_mem.h"
#include "osd_paint.h"
#include "sdk_ini.h"
#include "sdk_module.h"
#include "web_engine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>

using namespace win;

// The browser engine's dispatch round for nested loops: called when the engine is linked
// into the program (the box), skipped where it is not (a weak reference).
#pragma weak WebEngine_iterate

namespace {

struct ShellWindow {
  int timerId = 0;
  int handlerId = 0;
  int loopId = 0;
  int initValue = 0;
  int leftMargin = 0, topMargin = 0;
  uint32_t flags = 0;  // 0x1 a repaint is asked for, 0x2 it is queued on the loop (no timer)
  McGraphicsWindow *graphicsWindow = nullptr;
  int pendingOpacity = -1;
  McMutex lock = 0;
  std::atomic<uint32_t> keyLock{0};  // 0x1 locked, 0x2 locking disabled
  int activeKeySet = 0, activeKey = 0;
  int stopped = 0;
  int clearMemoryTest = 0, memoryCheck = 0;
  int timerSeq = 0;
  int timerInterval = 0;
  int pageViewWidth = 0, pageViewHeight = 0;
  int lockDepth = 0;  // how often the holder has taken the lock
  GfxWindow *desktop = nullptr;
};

ShellWindow *g_shell = nullptr;

void failed(int line) { WIN_LOG(7, "%s(%ld) : failed return!\n", __FILE__, static_cast<long>(line)); }

int sizeOr(const char *key, int fallback) {
  const int v = sdk_ini_getInt(key);
  return v < 1 ? fallback : v;
}

unsigned nowMs() { return static_cast<unsigned>(sdk_time_getMs()); }

constexpr int kModalSystemEvent = 8191;

// A repaint asked for without a delay goes straight onto the window system's loop as this
// message (p1 kQueuedRepaint), so that the pass runs in the loop's next round, with no round
// trip through the timer thread.
constexpr int kRepaintMessage = 0x8001;
constexpr uintptr_t kQueuedRepaint = 1;
constexpr uint32_t kRepaintAsked = 0x1, kRepaintQueued = 0x2;

// Arms the repaint: queued on the loop at once when there is no delay and `queue` allows it,
// else through the timer thread.
void requestRepaint(bool queue) {
  ShellWindow *me = g_shell;
  if (!me) return failed(__LINE__);
  if (me->flags & kRepaintAsked) {
    if (me->timerId) McEvent_removeTimer(me->timerId);
    me->timerId = 0;
    me->flags &= ~kRepaintAsked;
  }
  ++me->timerSeq;
  // Without a delay one queued message serves every request made until it is handled.
  if (queue && me->timerInterval == 0 &&
      ((me->flags & kRepaintQueued) || McEvent_post(me->loopId, me->handlerId, kRepaintMessage, kQueuedRepaint, 0))) {
    me->flags |= kRepaintAsked | kRepaintQueued;
    WIN_LOG(30, "[window][window_manager_request_timer] repaint queued.\n");
    return;
  }
  const McEventTimer timer{me->loopId, me->handlerId, 0, me->timerInterval, static_cast<uintptr_t>(me->timerSeq)};
  me->timerId = McEvent_addTimer(&timer);
  me->flags |= kRepaintAsked;
  WIN_LOG(30, "[window][window_manager_request_timer] active window timer.\n");
}

}  // namespace

namespace win {

int runShellHandler(int message) {
  return g_shell ? brellian_window_event_proc2(reinterpret_cast<uintptr_t>(g_shell), message, 0, 0) : 0;
}

void requestRepaintByTimer() { requestRepaint(false); }

}  // namespace win

void window_manager_release_lock_for_callback(int *depth) {
  *depth = 0;
  if (!g_shell) return;
  *depth = g_shell->lockDepth;
  for (int i = 0; i < *depth; ++i) {
    --g_shell->lockDepth;
    McMutex_unlock(&g_shell->lock);
  }
}

void window_manager_retake_lock(int depth) {
  if (!g_shell) return;
  for (int i = 0; i < depth; ++i) {
    McMutex_lock(&g_shell->lock);
    ++g_shell->lockDepth;
  }
}

int window_manager_timer_interval() { return g_shell ? g_shell->timerInterval : 0; }

extern "C" {

void window_manager_lock(void) {
  if (!g_shell) return;
  McMutex_lock(&g_shell->lock);
  ++g_shell->lockDepth;
}

void window_manager_unlock(void) {
  if (!g_shell) return;
  --g_shell->lockDepth;
  McMutex_unlock(&g_shell->lock);
}

int window_manager_init(int *loopId, int *handlerId, int value) {
  if (g_shell) window_manager_exit();
  auto *me = new (std::nothrow) ShellWindow();
  if (!me) return failed(__LINE__), 0;
  WIN_LOG(7, "[GFX][MANAGER] init begin at time=%d.\n", static_cast<int>(nowMs()));
  const int width = sizeOr("screen-width", 1280);
  const int height = sizeOr("screen-height", 720);
  const char *noLock = sdk_ini_getString("key-no-lock");
  if (noLock && (noLock[0] == 'Y' || noLock[0] == 'y')) me->keyLock |= 0x2;
  McEventHandler handler{reinterpret_cast<uintptr_t>(me), brellian_window_event_proc2};
  me->handlerId = McEventLoop_addHandler(&handler, __FILE__, __LINE__);
  WIN_LOG(7, "[HANDLE] brellian_window_event_proc2 handleid: %d.\n", me->handlerId);
  me->loopId = McEventLoop_getCurrentId();
  const McRect rect{0, 0, width, height};
  const McGraphicsHandler gh{reinterpret_cast<uintptr_t>(me), reinterpret_cast<uintptr_t>(&brellian_window_event_proc2)};
  me->graphicsWindow = McGraphics_createWindow("destop", 40, &rect, &gh);
  WIN_LOG(7, "[HANDLE] window_manager_init me->window=%d", me->graphicsWindow ? 1 : 0);
  McMutex_init(&me->lock);
  g_shell = me;
  osd_paint_init();
  {
    WindowLock lock;
    WindowManager_new(width, height);
    me->desktop = gfx_window_create_desktop(width, height);
  }
  WIN_LOG(7, "[GFX][MANAGER] init end at time=%d.\n", static_cast<int>(nowMs()));
  if (loopId) *loopId = me->loopId;
  if (handlerId) *handlerId = me->handlerId;
  me->pendingOpacity = -1;
  me->initValue = value;
  if (const char *key = sdk_ini_getString("print-memory-leak-active-key")) {
    me->activeKey = window_manager_key_code(key);
    me->activeKeySet = me->activeKey >= 0;
  }
  me->leftMargin = sdk_ini_getInt("extra-left-margin");
  me->topMargin = sdk_ini_getInt("extra-top-margin");
  me->clearMemoryTest = sdk_ini_getString("use-clear-memory-test") ? 1 : 0;
  me->memoryCheck = sdk_ini_getString("use-memory-check") ? 1 : 0;
  me->timerInterval = std::max(sdk_ini_getInt("window-timer-interval"), 0);
  return 0;
}

int window_manager_stop(void) {
  if (!g_shell) return failed(__LINE__), 0;
  if (g_shell->stopped) return 0;
  g_shell->stopped = 1;
  WindowLock lock;
  WindowManager_xwnd_proc(WindowManager_get(), XWND_MSG_REPAINT, 0, 0);
  return 0;
}

int window_manager_exit(void) {
  ShellWindow *me = g_shell;
  if (!me) return failed(__LINE__), 0;
  osd_paint_exit();
  {
    WindowLock lock;
    WindowManager_delete(WindowManager_get());
    me->desktop = nullptr;
  }
  if ((me->flags & kRepaintAsked) && me->timerId) McEvent_removeTimer(me->timerId);
  g_shell = nullptr;
  McMutex_destroy(&me->lock);
  if (me->graphicsWindow) McGraphics_destroyWindow(me->graphicsWindow);
  if (me->handlerId) McEventLoop_removeHandler(me->handlerId);
  delete me;
  return 0;
}

int brellian_window_event_proc2(uintptr_t record, int message, uintptr_t p1, uintptr_t p2) {
  auto *me = reinterpret_cast<ShellWindow *>(record);
  if (!me || me != g_shell) return 0;
  const int64_t start = sdk_time_getMs();
  if (message == MC_EVENT_TIMER && static_cast<int>(p2) != me->timerSeq) return 0;
  WindowLock lock;
  WindowManager *wm = WindowManager_get();
  if (message == kRepaintMessage && p1 == kQueuedRepaint) {
    me->flags &= ~kRepaintQueued;
    if (!(me->flags & kRepaintAsked)) return 0;  // a flush has served the request already
  }
  if (message == MC_EVENT_TIMER || message == kRepaintMessage) {
    me->flags &= ~kRepaintAsked;
    message = XWND_MSG_REPAINT;
  }
  const bool keyMessage = message >= 0x1801 && message <= 0x1803;
  if (message == 0x1801 || message == 0x1802) {
    WIN_LOG(7, "[window] key event begin %d.\n", static_cast<int>(p1));
    if ((me->keyLock & 0x3) == 0x1) {
      static constexpr uintptr_t kPass[] = {13, 27, 37, 38, 39, 40, 41, 0x100A};
      if (std::find(std::begin(kPass), std::end(kPass), p1) == std::end(kPass)) return 0;
    }
  }
  int result = WindowManager_xwnd_proc(wm, message, p1, p2);
  if (keyMessage) {
    WindowManager_xwnd_proc(wm, XWND_MSG_REPAINT, 0, 0);
    if (message == 0x1801) {
      if (p1 == 0x39 && sdk_debug_printMemOn()) McMem_report(__FILE__, "brellian_window_event_proc2", 339);
      if (p1 == 0x38 && me->memoryCheck) McMem_trimHeaps();
      if (p1 == 0x31 && me->clearMemoryTest)
        if (auto **control = static_cast<void **>(sdk_getControlOps()))
          if (auto release = reinterpret_cast<void (*)(void)>(control[16])) release();
    }
    WIN_LOG(7, "[window] key event end %d.\n", static_cast<int>(p1));
  }
  if (message == 0x4102) {
    if (auto **browser = static_cast<void **>(sdk_getModuleOps("WebBrowser")))
      if (auto finalize = reinterpret_cast<int (*)(void)>(browser[24])) finalize();
  }
  const int64_t used = sdk_time_getMs() - start;
  if (used > 50) WIN_LOG(7, "[GFX] window manager use time %u %u\n", static_cast<unsigned>(used), nowMs());
  return result;
}

void window_manager_request_timer(void) { requestRepaint(true); }

void window_manager_flush_timer(void) {
  if (g_shell && (g_shell->flags & kRepaintAsked)) runShellHandler(kRepaintMessage);
}

void window_manager_update(int x, int y, int w, int h, int modeChanged) {
  const int64_t start = sdk_time_getMs();
  int sx = 0, sy = 0, sw = 0, sh = 0;
  gfx_window_get_rect_nolock(nullptr, &sx, &sy, &sw, &sh);
  ShellWindow *me = g_shell;
  if (!me) return failed(__LINE__);
  w = std::min(w, sw);
  h = std::min(h, sh);
  const McRect rect{x, y, w, h};
  McGraphics_updateRegion(&rect);
  osd_paint_update(modeChanged);
  if (me->pendingOpacity != -1) {
    McGraphicsWindowInfo info{};
    if (me->graphicsWindow && McGraphics_getWindowInfo(me->graphicsWindow, &info))
      McGraphics_setOpacity(static_cast<int>((info.displayLayer >> 16) & 0xFFFF), static_cast<int>(info.displayLayer & 0xFFFF),
                            me->pendingOpacity & 0xFF);
    me->pendingOpacity = -1;
  }
  const int64_t used = sdk_time_getMs() - start;
  if (used > 50) WIN_LOG(7, "[GFX] window_manager_update %u.\n", static_cast<unsigned>(used));
}

void window_manager_key_lock(void) {
  ShellWindow *me = g_shell;
  if (!me) return failed(__LINE__);
  // Only tried: the bit is changed without the lock when another thread holds it.
  const bool locked = McMutex_tryLock(&me->lock) != 0;
  me->keyLock |= 0x1;
  if (locked) McMutex_unlock(&me->lock);
}

void window_manager_key_unlock(void) {
  ShellWindow *me = g_shell;
  if (!me) return failed(__LINE__);
  const bool locked = McMutex_tryLock(&me->lock) != 0;
  me->keyLock &= ~0x1u;
  if (locked) McMutex_unlock(&me->lock);
}

void window_manager_get_margins(int *left, int *top) {
  if (left) *left = g_shell ? g_shell->leftMargin : 0;
  if (top) *top = g_shell ? g_shell->topMargin : 0;
}

McGraphicsWindow *window_manager_get_graphics_window(void) { return g_shell ? g_shell->graphicsWindow : nullptr; }

void window_manager_set_opacity(int value) {
  if (g_shell) g_shell->pendingOpacity = value;
}

void window_manager_set_page_view_size(int w, int h) {
  if (!g_shell) return failed(__LINE__);
  g_shell->pageViewWidth = w, g_shell->pageViewHeight = h;
  mass_graphics_setPageViewWidth(w);
}

void window_manager_get_page_view_size(int *w, int *h) {
  if (w) *w = g_shell ? g_shell->pageViewWidth : 0;
  if (h) *h = g_shell ? g_shell->pageViewHeight : 0;
}

int window_manager_key_code(const char *name) {
  if (!name) return -1;
  for (const KeyCommand &row : kKeyCommands)
    if (!strcasecmp(row.name, name)) return row.code;
  return -1;
}

int window_manager_stub(void) { return 0; }

int window_manager_timer_seq(void) { return g_shell ? g_shell->timerSeq : 0; }

int window_manager_loop_id(void) { return g_shell ? g_shell->loopId : 0; }
int window_manager_handler_id(void) { return g_shell ? g_shell->handlerId : 0; }

// ---- Modal windows ----------------------------------------------------------------------

namespace {

int sendTo(GfxWindow *w, int message, uintptr_t p1, uintptr_t p2) {
  return w ? gfx_window_send_message(w, message, p1, p2) : 0;
}

void showIf(GfxWindow *w, int code) {
  if (w) gfx_window_show(w, code);
}

bool goneOrDown(GfxWindow *w) {
  WindowLock lock;
  WindowRegistry *n = WindowManager_xwnd_getDrawStatus(WindowManager_get(), w);
  return !n || (n->state & (kNodeIconized | kNodeHidden));
}

// Repaints one window into the stack buffer; its rectangle is added to `area`.
void repaintModal(GfxWindow *w, McRect &area) {
  WindowLock lock;
  WindowRegistry *n = w ? WindowManager_xwnd_getDrawStatus(WindowManager_get(), w) : nullptr;
  if (!n) return;
  n->paint |= kNodeChanged;
  WindowManager *wm = WindowManager_get();
  WindowManager_send(wm, w, XWND_MSG_PREPAINT, 0, 0);
  const uintptr_t size = static_cast<uint32_t>(packPoint(w->width - 1, w->height - 1));
  WindowManager_send(wm, w, XWND_MSG_PAINT, 0, size);
  if (WindowRegistry *again = WindowManager_xwnd_getDrawStatus(wm, w)) {
    again->paint &= ~kNodeChanged;
    const McRect saved = wm->composite;
    wm->composite = area;
    WindowManager_uniteComposite(wm, w->x, w->y, w->width, w->height);
    area = wm->composite;
    wm->composite = saved;
  }
}

}  // namespace

int gfx_window_domodal(GfxWindow *window, uintptr_t argument) {
  WindowManager *wm = WindowManager_get();
  McEventServerRead read = McEvent_getServerCallback();
  if (!wm || !read || !window || !WindowManager_xwnd_getDrawStatus(wm, window))
    return failed(__LINE__), 0;
  McSurface *back = McSurface_create(nullptr, 2, wm->width, wm->height);
  if (!back) {
    WIN_LOG(7, "[gfx]gfx_window_domodal failed, create backSurface failed\n");
    return 0;
  }
  GfxWindow *focus = wm->focus, *cursor = wm->cursorWindow, *ime = wm->inputMethodWindow, *main = wm->mainFrameWindow;
  {
    // The modal window itself learns that it runs modally (a send of a system event would
    // go to every window).
    WindowLock lock;
    call(window, XWND_MSG_SYSTEM, kModalSystemEvent, argument);
  }
  gfx_window_show(window, XWND_SHOW_MINIMIZE);
  sendTo(window, XWND_MSG_PREPAINT, 0, 0);
  sendTo(window, XWND_MSG_PAINT, 0, 0);
  showIf(cursor, XWND_SHOW_MINIMIZE);
  showIf(main, XWND_SHOW_MINIMIZE);
  showIf(main, XWND_SHOW_SHOW);
  runShellHandler(XWND_MSG_REPAINT);
  McSurface *stack = gfx_window_get_stack_surface();
  const McBltParam whole{0, 0, wm->width, wm->height, 0, 0, wm->width, wm->height, 0, 0, 0, nullptr};
  if (stack) McSurface_blt(back, stack, &whole);
  showIf(window, XWND_SHOW_SHOW);
  showIf(cursor, XWND_SHOW_SHOW);
  sendTo(window, XWND_MSG_STATE, XWND_STATE_SETFOCUS, 1);
  // The cursor's show queued a focus change of its own, which takes the focus from the window
  // and keeps none (the cursor takes no keys): the window takes it back after that one.
  if (cursor) gfx_window_post_message(window, XWND_MSG_STATE, XWND_STATE_SETFOCUS, 1);
  runShellHandler(XWND_MSG_REPAINT);

  int code = 2;
  uintptr_t p1 = 0, p2 = 0;
  read(&code, &p1, &p2);
  int result = 0;
  // The run ends when the window minimises or hides itself, and when the loop is told to quit
  // (the middleware stops): the window's answer is then whatever it has set so far.
  const int loop = McEventLoop_getCurrentId();
  while (!goneOrDown(window) && !McEventLoop_isQuitting(loop)) {
    // The engine's main context keeps running while the nested loop waits.
    if (WebEngine_iterate) WebEngine_iterate(0);
    code = 0;
    p1 = p2 = 0;
    read(&code, &p1, &p2);
    WIN_LOG(7, "[window] event_cbk %d %d %d .\n", code, static_cast<int>(p1), static_cast<int>(p2));
    if (!code) continue;
    if (cursor) result = sendTo(cursor, code, p1, p2);
    if (ime) {
      if (sendTo(ime, code, p1, p2) == 1) {
        result = sendTo(window, code, p1, p2);
        runShellHandler(XWND_MSG_REPAINT);
      }
    } else {
      result = sendTo(window, code, p1, p2);
    }
    if (stack) McSurface_blt(stack, back, &whole);
    McRect area{};
    repaintModal(window, area);
    repaintModal(cursor, area);
    if (ime && !goneOrDown(ime)) repaintModal(ime, area);
    // What was repainted reaches the screen at once: the nested loop has no paint pass.
    if (area.width > 0 && area.height > 0) window_manager_update(area.x, area.y, area.width, area.height, 0);
  }
  WIN_LOG(7, "[window] event_cbk %d %d %d break out.\n", code, static_cast<int>(p1), static_cast<int>(p2));
  code = 1;
  read(&code, &p1, &p2);
  WIN_LOG(7, "[window] event_cbk out and get event %d %d %d.\n", code, static_cast<int>(p1), static_cast<int>(p2));
  if (WindowManager_xwnd_getDrawStatus(wm, window)) gfx_window_show(window, XWND_SHOW_MINIMIZE);
  if (focus && WindowManager_xwnd_getDrawStatus(wm, focus))
    gfx_window_post_message(focus, XWND_MSG_STATE, XWND_STATE_SETFOCUS, 1);
  McSurface_destroy(back);
  if (main && WindowManager_xwnd_getDrawStatus(wm, main)) {
    gfx_window_show(main, XWND_SHOW_MINIMIZE);
    gfx_window_show(main, XWND_SHOW_SHOW);
  }
  return result;
}

}  // extern "C"
