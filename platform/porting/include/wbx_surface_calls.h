// The surface calls of the porting interface (tavrix_porting_graphics_surface_*) over plain
// porting surfaces: create, destroy, get_info, lock, unlock, fill, blit and sync.
#ifndef WBX_SURFACE_CALLS_H
#define WBX_SURFACE_CALLS_H

#include "tavrix_porting.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills the surface entries of the porting forwarder table; called once at start-up.
void WbxSurfaceCalls_install(void);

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
