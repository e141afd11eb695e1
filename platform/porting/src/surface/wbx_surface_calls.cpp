// Porting surface calls over plain surfaces and the graphics device's screen surfaces.
//
// Handles are the surfaces' addresses. Every handle is checked against the surfaces this layer
// made, so a stale or foreign handle gets -1 instead of a crash. A call holds a reference to
// its surface, and destroy waits for another thread's unlock (and refuses a surface that the
// calling thread itself holds locked), so a surface is never freed under a thread that is using
// it.
#include "wbx_surface_calls.h"

#include "wbx_logfile.h"
#include "wbx_surface.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

using SurfaceRef = std::shared_ptr<WbxSurface>;

struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, SurfaceRef> surfaces;
    std::unordered_set<void*> screenSurfaces; // belong to a screen: surface_destroy leaves them
    WbxSurface* (*screenSource)(void) = nullptr;
};

Registry& registry() {
    static Registry* r = new Registry; // lives as long as the process; no exit-order issues
    return *r;
}

SurfaceRef find(void* handle) {
    if (!handle) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.surfaces.find(handle);
    return it == r.surfaces.end() ? nullptr : it->second;
}

WbxFillParam toFill(const TavrixFillParam& p) {
    return WbxFillParam{p.x, p.y, p.width, p.height, p.colour, p.op, p.alpha};
}

WbxBlitParam toBlit(const TavrixBlitParam& p) {
    return WbxBlitParam{p.dx, p.dy, p.dwidth, p.dheight, p.sx, p.sy, p.swidth, p.sheight, p.scale, p.unused, p.op, p.alpha};
}

} // namespace

extern "C" {

void* WinPorting_graphics_surface_create(int format, int width, int height) {
    WbxSurface* s = WbxSurface_create(width, height, format, 0, false);
    if (!s) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.surfaces.emplace(s, SurfaceRef(s, WbxSurface_destroy));
    return s;
}

int WinPorting_graphics_surface_destroy(void* surface) {
    SurfaceRef ref = find(surface);
    if (!ref) return -1;
    {
        // A screen's surface stays with its screen, so no screen shows a freed surface.
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        if (r.screenSurfaces.count(surface)) return 0;
    }
    // The caller's own lock would be freed with the surface, and its buffer with it.
    if (WbxSurface_heldByCaller(ref.get())) {
        WbxLogfile_print("[PLATFORM][graphics][surface_destroy] surface %p is locked by the caller: not destroyed\n", surface);
        return -1;
    }
    // Wait until a thread that holds the surface lock has unlocked it, then retire the handle.
    pthread_mutex_lock(&ref->lock);
    size_t erased;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        erased = r.surfaces.erase(surface);
    }
    pthread_mutex_unlock(&ref->lock);
    return erased ? 0 : -1; // freed here, or by the last call still using it
}

int WinPorting_graphics_surface_get_info(void* surface, int* format, int* width, int* height, int* stride) {
    SurfaceRef s = find(surface);
    if (!s) return -1;
    return WbxSurface_getInfo(s.get(), width, height, format, nullptr, stride) ? 0 : -1;
}

int WinPorting_graphics_surface_lock(void* surface, void** buffer, int* stride) {
    SurfaceRef s = find(surface);
    if (!s) return -1;
    uint8_t* pixels = nullptr;
    // The porting lock is always for writing.
    if (!WbxSurface_lock(s.get(), &pixels, stride, true)) return -1;
    if (buffer) *buffer = pixels;
    return 0;
}

int WinPorting_graphics_surface_unlock(void* surface) {
    SurfaceRef s = find(surface);
    if (!s) return -1;
    return WbxSurface_unlock(s.get()) ? 0 : -1;
}

int WinPorting_graphics_surface_fill(void* surface, const TavrixFillParam* param) {
    SurfaceRef s = find(surface);
    if (!s || !param) return -1;
    WbxFillParam p = toFill(*param);
    return WbxSurface_fill(s.get(), &p) ? 0 : -1;
}

int WinPorting_graphics_surface_blit(void* destination, void* source, const TavrixBlitParam* param) {
    SurfaceRef src = find(source);
    // A null destination means the surface of the graphics screen being shown.
    if (!destination) {
        Registry& r = registry();
        WbxSurface* (*source_)(void) = nullptr;
        {
            std::lock_guard<std::mutex> guard(r.mutex);
            source_ = r.screenSource;
        }
        destination = source_ ? source_() : nullptr;
    }
    SurfaceRef dst = find(destination);
    if (!src || !dst || !param) return -1;
    WbxBlitParam p = toBlit(*param);
    return WbxSurface_blit(dst.get(), src.get(), &p) ? 0 : -1;
}

int WinPorting_graphics_sync(void*) { return 0; }

void WbxSurfaceCalls_adopt(WbxSurface* surface) {
    if (!surface) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.surfaces.emplace(surface, SurfaceRef(surface, WbxSurface_destroy));
    r.screenSurfaces.insert(surface);
}

void WbxSurfaceCalls_retire(WbxSurface* surface) {
    SurfaceRef ref = find(surface);
    if (!ref) return;
    pthread_mutex_lock(&ref->lock);
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.screenSurfaces.erase(surface);
        r.surfaces.erase(surface);
    }
    pthread_mutex_unlock(&ref->lock);
}

void WbxSurfaceCalls_setScreenSource(WbxSurface* (*source)(void)) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.screenSource = source;
}

void WbxSurfaceCalls_install(void) {
    TAVRIX_PORTING_SET(graphics_surface_create, WinPorting_graphics_surface_create);
    TAVRIX_PORTING_SET(graphics_surface_destroy, WinPorting_graphics_surface_destroy);
    TAVRIX_PORTING_SET(graphics_surface_get_info, WinPorting_graphics_surface_get_info);
    TAVRIX_PORTING_SET(graphics_surface_lock, WinPorting_graphics_surface_lock);
    TAVRIX_PORTING_SET(graphics_surface_unlock, WinPorting_graphics_surface_unlock);
    TAVRIX_PORTING_SET(graphics_surface_fill, WinPorting_graphics_surface_fill);
    TAVRIX_PORTING_SET(graphics_surface_blit, WinPorting_graphics_surface_blit);
    TAVRIX_PORTING_SET(graphics_sync, WinPorting_graphics_sync);
}

} // extern "C"
