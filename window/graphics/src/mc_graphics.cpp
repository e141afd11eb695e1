// Facade and client tier: McSurface records with their lock and pending-operation count,
// the timed public entry points, and the shell's graphics window.
#include "graphics_internal.h"
#include "mc_graphics.h"

#include "mc_event.h"
#include "mc_mem.h"

#include <cstring>

namespace {
// Each thread keeps its own code, so a failure on one thread is not visible to
// McGraphics_lastError on another. reportError is the only writer, and a successful call leaves
// the old value standing, so the code means something only straight after a call that failed.
thread_local int t_lastError = 0;
}

namespace gfx {
void reportError(int error) {
  t_lastError = error;
  GFX_LOG(7, "[wrapperOS] mtx graphics fault error, no:%d\n", error);
}
}  // namespace gfx

extern "C" {

int McGraphics_lastError(void) { return t_lastError; }

McSurface *McSurface_create(McSurface *, int kind, int width, int height) {
  gfx::SlowCall t("McSurface_create", 40);
  // Kind 1 is turned down before anything is allocated and without recording an error.
  if (kind == 1) return nullptr;
  auto *s = static_cast<McSurface *>(McMem_calloc(1, sizeof(McSurface), __FILE__, __LINE__));
  if (!s) {
    gfx::reportError(MC_GRAPHICS_ENORES);
    return nullptr;
  }
  s->width = width;
  s->height = height;
  s->kind = kind & 0xFF;
  McMutex_init(&s->mutex);
  s->pending = 0;
  void *device = dtx_graphics_surface_create(nullptr, nullptr, width, height);
  if (!device) {
    // Both codes are logged, but the second report overwrites this one, so the caller reads
    // MC_GRAPHICS_ENORES from McGraphics_lastError.
    gfx::reportError(MC_GRAPHICS_EBADARG);
    McMutex_destroy(&s->mutex);
    McMem_free(s, __FILE__, __LINE__);
    gfx::reportError(MC_GRAPHICS_ENORES);
    return nullptr;
  }
  int pitch = 0;
  // Locked and released at once just to learn the pixel address and the pitch. McSurface_getBuffer
  // later hands out this stored address without taking any lock.
  void *pixels = dtx_graphics_surface_lock(device, &pitch);
  dtx_graphics_surface_unlock(device);
  McSurfaceInfo info{};
  dtx_graphics_surface_getInfo(device, &info);
  // What the device surface reports replaces the values passed in, so the kind a caller asked for
  // need not be the kind it reads back.
  s->kind = info.kind;
  s->width = info.width;
  s->height = info.height;
  s->pixels = pixels;
  s->deviceSurface = device;
  s->deviceSurfaceCopy = reinterpret_cast<uintptr_t>(device);
  s->pitch = pitch;
  return s;
}

int McSurface_destroy(McSurface *s) {
  gfx::SlowCall t("McSurface_destroy", 50);
  // A borrowed surface is embedded in a window record and uses a device surface it does not own,
  // so closing or freeing it here would damage both.
  if (!s || s->borrowed) return 0;
  dtx_graphics_surface_close(s->deviceSurface);
  McMutex_destroy(&s->mutex);
  McMem_free(s, __FILE__, __LINE__);
  return 1;
}

void McSurface_getInfo(McSurface *s, McSurfaceInfo *out) {
  gfx::SlowCall t("McSurface_getInfo", 60);
  if (!s || !out) return;
  *out = McSurfaceInfo{s->kind, s->width, s->height, s->pitch, s->deviceSurfaceCopy};
}

void *McSurface_getBuffer(McSurface *s) {
  gfx::SlowCall t("McSurface_getBuffer", 72);
  return s ? s->pixels : nullptr;
}

void *McSurface_lock(McSurface *s, const McRect *rect, int *outPitch) {
  gfx::SlowCall t("McSurface_lock", 85);
  if (!s) return nullptr;
  // This waits for the mutex, unlike fill, blt and sync, which give up at once when it is taken.
  McMutex_lock(&s->mutex);  // held until McSurface_unlock
  // Swapping in 0 reads and clears the count in one step. After two fills the count is 2, so the
  // first lock waits for the device once and the next lock finds 0 and skips the wait.
  if (McAtomic_exchange(&s->pending, 0) != 0) dtx_graphics_surface_sync(s->deviceSurface);
  int pitch = 0;
  auto *base = static_cast<uint8_t *>(dtx_graphics_surface_lock(s->deviceSurface, &pitch));
  if (!base) return nullptr;
  if (outPitch) *outPitch = pitch;
  const int x = rect ? rect->x : 0, y = rect ? rect->y : 0;
  // For the point (10, 5) and a pitch of 400 the offset is 5 * 400 + 10 * 4 = 2040 bytes. The
  // rectangle's size is not used, and nothing checks that its origin lies inside the surface.
  return base + static_cast<intptr_t>(y) * pitch + static_cast<intptr_t>(x) * 4;
}

int McSurface_unlock(McSurface *s) {
  gfx::SlowCall t("McSurface_unlock", 94);
  if (!s) return 0;
  dtx_graphics_surface_unlock(s->deviceSurface);
  McMutex_unlock(&s->mutex);
  return 0;
}

int McSurface_fill(McSurface *s, const McFillParam *param) {
  gfx::SlowCall t("McSurface_fill", 105);
  // The test order matters: the mutex is tried last, so no early return leaves it held. A busy
  // surface gives 0, the same answer as a null argument, and its count stays as it was.
  if (!s || !param || !McMutex_tryLock(&s->mutex)) return 0;
  // Counted whatever the device answers, so a fill that draws nothing still makes the next
  // McSurface_lock wait for the device once.
  McAtomic_add(&s->pending, 1);
  int r = dtx_graphics_surface_fill(s->deviceSurface, param);
  McMutex_unlock(&s->mutex);
  return r;
}

int McSurface_blt(McSurface *dst, McSurface *src, const McBltParam *param) {
  gfx::SlowCall t("McSurface_blt", 119);
  // Only the destination is locked and counted, since only its pixels change. The source's own
  // pending work is not waited for here.
  if (!dst || !src || !param || !McMutex_tryLock(&dst->mutex)) return 0;
  McAtomic_add(&dst->pending, 1);
  int r = dtx_graphics_surface_blt(dst->deviceSurface, src->deviceSurface, param);
  McMutex_unlock(&dst->mutex);
  return r;
}

int McSurface_sync(McSurface *s) {
  gfx::SlowCall t("McSurface_sync", 130);
  if (!s || !McMutex_tryLock(&s->mutex)) return 0;
  dtx_graphics_surface_sync(s->deviceSurface);
  // Cleared while the mutex is still held. Fill and blt need the same mutex to raise the count, so
  // no operation can slip in between the wait and the reset.
  McAtomic_exchange(&s->pending, 0);
  McMutex_unlock(&s->mutex);
  return 1;
}

int McGraphics_enumMode(McGraphicsMode *out, int capacity) {
  gfx::SlowCall t("McGraphics_enumMode", 143);
  if (!out || capacity <= 0) return 0;
  GfxMode modes[4]{};
  // At most four modes are requested whatever the capacity, so a capacity of 8 still asks for 4.
  // The result only tells whether there was at least one mode, not how many were written.
  int n = dtx_graphics_enumModes(modes, capacity < 4 ? capacity : 4);
  for (int i = 0; i < n; ++i) out[i] = McGraphicsMode{modes[i].width, modes[i].height};
  return n > 0 ? 1 : 0;
}

int McGraphics_getMode(McGraphicsMode *out) {
  gfx::SlowCall t("McGraphics_getMode", 154);
  GfxMode m{};
  // A width of 0 counts as having no current mode. A null out is allowed and turns the call into a
  // plain check.
  if (dtx_graphics_getCurrentMode(&m) < 0 || m.width == 0) return 0;
  if (out) *out = McGraphicsMode{m.width, m.height};
  return 1;
}

int McGraphics_setMode(const McGraphicsMode *mode, int margin) {
  gfx::SlowCall t("McGraphics_setMode", 165);
  if (!mode || mode->width == 0 || mode->height == 0) {
    gfx::reportError(MC_GRAPHICS_EBADARG);
    return 0;
  }
  // The lower layer answers 0 for success and an error code otherwise. The code goes to
  // reportError, and the caller sees the reverse convention, 1 for success.
  int r = mass_graphics_setMode(255, 255, mode, margin);
  if (r != 0) {
    gfx::reportError(r);
    return 0;
  }
  return 1;
}

int McGraphics_setOpacity(int display, int layer, int opacity) {
  gfx::SlowCall t("McGraphics_setOpacity", 175);
  // The masks wrap instead of clamping: an opacity of 300 is passed on as 44.
  return mass_graphics_setOpacity(display & 0xFFFF, layer & 0xFFFF, opacity & 0xFF) ? 1 : 0;
}

int McGraphics_updateRegion(const McRect *rect) {
  gfx::SlowCall t("McGraphics_updateRegion", 193);
  if (rect) mass_graphics_updateRegion(rect, 0);
  return 0;
}

int McGraphics_statSurface(const char *file, const char *tag, int line) {
  gfx::SlowCall t("McGraphics_statSurface", 203);
  int count = 0;
  unsigned kib = 0;
  dtx_graphics_surface_stat(&count, &kib);
  GFX_LOG(8, "%s(%ld) \n%s:surface_num=%d,surface_size:%u.\n", file ? file : "", static_cast<long>(line),
          tag ? tag : "", count, kib);
  return 0;
}

int McGraphics_initialize(void) {
  // The device layer starts before the frame layer, and McGraphics_finalize undoes them in the
  // reverse order.
  dtx_graphics_initialize();
  mass_graphics_initialize();
  return 1;
}

void McGraphics_finalize(void) {
  mass_graphics_finalize();
  dtx_graphics_finalize();
}

McGraphicsWindow *McGraphics_createWindow(const char *name, int number, const McRect *rect,
                                          const McGraphicsHandler *handler) {
  // A window belongs to the event loop of the thread that creates it. An id of 0 means this thread
  // has none, and the call fails before allocating.
  int loop = McEventLoop_getCurrentId();
  if (loop == 0) {
    gfx::reportError(MC_GRAPHICS_EBUSY);
    return nullptr;
  }
  auto *w = static_cast<McGraphicsWindow *>(McMem_calloc(1, sizeof(McGraphicsWindow), __FILE__, __LINE__));
  if (!w) {
    gfx::reportError(MC_GRAPHICS_ENORES);
    return nullptr;
  }
  w->state = 0;
  if (handler) w->handler = *handler;
  w->loopId = loop;
  w->windowId = -1;
  w->number = number;
  w->requested = rect ? *rect : McRect{-1, -1, -1, -1};
  // The copy stops one byte short, and the zeroed allocation supplies the terminator when a long
  // name is cut.
  if (name) std::strncpy(w->name, name, sizeof w->name - 1);
  w->state = 1;
  w->state = 2;
  void *stack = dtx_graphics_surface_find("window_stack_buffer");
  if (!stack) {
    GFX_LOG(7, "[mtx][gfx][w]procInit() error, open '%s' failed!\n", "window_stack_buffer");
    return w;
  }
  McSurface &s = w->surface;
  McMutex_init(&s.mutex);
  int pitch = 0;
  s.pixels = dtx_graphics_surface_lock(stack, &pitch);
  dtx_graphics_surface_unlock(stack);
  McSurfaceInfo info{};
  dtx_graphics_surface_getInfo(stack, &info);
  s.kind = 0;
  s.width = info.width;
  s.height = info.height;
  s.pitch = pitch;
  s.deviceSurface = stack;
  s.deviceSurfaceCopy = reinterpret_cast<uintptr_t>(stack);
  s.borrowed = 1;
  w->stackBuffer = &s;
  for (int i = 0; i < 4; ++i) w->rect[i] = static_cast<int16_t>((&w->requested.x)[i]);
  return w;
}

int McGraphics_destroyWindow(McGraphicsWindow *w) {
  // The swap takes the new value first and returns the old one, so only a window in state 2 gets
  // through, and it moves to 3. Null is reported with the same error.
  if (!w || McAtomic_compareAndSwap(&w->state, 3, 2) != 2) {
    gfx::reportError(MC_GRAPHICS_EBUSY);
    return 0;
  }
  // The mutex was set up only if the stack buffer was found, and stackBuffer being set is the
  // record of that.
  if (w->stackBuffer) McMutex_destroy(&w->surface.mutex);
  McMem_free(w, __FILE__, __LINE__);
  return 1;
}

// The returned name points into the window record and dies with it in McGraphics_destroyWindow. A
// null out asks for the name alone.
const char *McGraphics_getWindowInfo(McGraphicsWindow *w, McGraphicsWindowInfo *out) {
  if (!w) return nullptr;
  if (out)
    *out = McGraphicsWindowInfo{static_cast<uintptr_t>(w->loopId), 0, w->displayLayer, w->stackBuffer};
  return w->name;
}

// Words 0 and 1 hold the window id and number, 2 to 5 the requested rectangle, and 6 to 9 its
// 16-bit copy. The copy stays zero if the stack buffer was not found at creation.
void McGraphics_getWindowRect(McGraphicsWindow *w, int32_t out[10]) {
  if (!w || !out) return;
  out[0] = w->windowId;
  out[1] = w->number;
  out[2] = w->requested.x, out[3] = w->requested.y, out[4] = w->requested.width, out[5] = w->requested.height;
  for (int i = 0; i < 4; ++i) out[6 + i] = w->rect[i];
}

}  // extern "C"
