// The surface calls of the porting interface (tavrix_porting_graphics_surface_*) over plain
// porting surfaces: create, destroy, get_info, lock, unlock, fill, blit and sync.
#ifndef WBX_SURFACE_CALLS_H
#define WBX_SURFACE_CALLS_H

#include "tavrix_porting.h"
#include "wbx_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills the surface entries of the porting forwarder table; called once at start-up.
void WbxSurfaceCalls_install(void);

// Screen surfaces of the graphics device: adopt registers one (the registry then owns it and
// surface_destroy leaves it alone); retire drops it, freeing it once no call uses it. The
// screen source gives the surface a blit with a null destination draws into, or null.
void WbxSurfaceCalls_adopt(WbxSurface* surface);
void WbxSurfaceCalls_retire(WbxSurface* surface);
void WbxSurfaceCalls_setScreenSource(WbxSurface* (*source)(void));

void* WinPorting_graphics_surface_create(int format, int width, int height);
int WinPorting_graphics_surface_destroy(void* surface);
int WinPorting_graphics_surface_get_info(void* surface, int* format, int* width, int* height, int* stride);
int WinPorting_graphics_surface_lock(void* surface, void** buffer, int* stride);
int WinPorting_graphics_surface_unlock(void* surface);
int WinPorting_graphics_surface_fill(void* surface, const TavrixFillParam* param);
int WinPorting_graphics_surface_blit(void* destination, void* source, const TavrixBlitParam* param);
int WinPorting_graphics_sync(void* surface);

#ifdef __cplusplus
}
#endif

#endif
