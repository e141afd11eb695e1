// EGL set-up for the simulator's display: an initialised display on the TV window with its
// chosen configurations, window or pbuffer surfaces, and OpenGL ES 2.0 contexts; plus two
// debugging aids, a framebuffer readback into a porting surface and numbered BMP dumps of
// pixel data. Everything runs on the render thread.
#ifndef WBX_EGL_H
#define WBX_EGL_H

#include "wbx_surface.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { WBX_EGL_SLOTS = 128, WBX_EGL_CONFIGS = 64 };
enum { WBX_EGL_WINDOW = 0, WBX_EGL_PBUFFER = 1 };

typedef struct WbxEGLSurface {
    struct WbxEGLSurface* next;
    void* surface; // EGLSurface
    int32_t width;
    int32_t height;
    int32_t kind;
    uint8_t* readback;
    int32_t readbackWidth;
    int32_t readbackHeight;
} WbxEGLSurface;

typedef struct WbxEGLContext {
    struct WbxEGLContext* next;
    void* context; // EGLContext
} WbxEGLContext;

typedef struct WbxEGLDisplay {
    struct WbxEGLDisplay* next;
    WbxEGLSurface* surfaces[WBX_EGL_SLOTS];
    WbxEGLContext* contexts[WBX_EGL_SLOTS];
    int32_t surfaceCount;
    int32_t contextCount;
    int32_t major;
    int32_t minor;
    void* display; // EGLDisplay
    void* configs[WBX_EGL_CONFIGS];
    int32_t configCount;
    unsigned long nativeWindow; // the TV window's X window, or 0
    void* xDisplay;             // our own X connection to the TV window's display, or null
    uint8_t robust;
} WbxEGLDisplay;

// Flags of a display description.
typedef struct WbxEGLDescription {
    uint32_t mainWindow;
    uint32_t depth;
    uint32_t stencil;
    uint32_t alpha;
} WbxEGLDescription;

// The config attribute list for a description, ending with EGL_NONE; returns its length.
int WbxEGL_configAttributes(const WbxEGLDescription* description, int32_t* out, int max);

// An X connection of our own to the TV window's display, with the handler that logs X errors
// instead of ending the process, and the window's id in `window`; null without a window or
// server. Closed with WbxEGL_closeWindowConnection.
void* WbxEGL_openWindowConnection(unsigned long* window);
void WbxEGL_closeWindowConnection(void* connection);
WbxEGLDisplay* WbxEGL_createDisplay(const WbxEGLDescription* description);
void WbxEGL_destroyDisplay(WbxEGLDisplay* display);
void WbxEGL_destroyAll(void);
WbxEGLSurface* WbxEGL_createSurface(WbxEGLDisplay* display, int32_t width, int32_t height, int32_t kind);
void WbxEGL_releaseSurface(WbxEGLDisplay* display, WbxEGLSurface* surface);
void WbxEGL_destroySurface(WbxEGLDisplay* display, WbxEGLSurface* surface);
WbxEGLContext* WbxEGL_createContext(WbxEGLDisplay* display, WbxEGLContext* share);
void WbxEGL_destroyContext(WbxEGLDisplay* display, WbxEGLContext* context);
typedef struct WbxEGLCurrent {
    void* display;
    void* surface;
    void* context;
} WbxEGLCurrent;
void WbxEGL_getCurrentSet(WbxEGLDisplay* display, WbxEGLSurface* surface, WbxEGLContext* context,
                          WbxEGLCurrent* out);
bool WbxEGL_swap(WbxEGLDisplay* display, WbxEGLSurface* surface);
// X errors seen so far on the displays' own X connections (logged, not fatal).
uint64_t WbxEGL_xErrorCount(void);

// Reads the param's source rectangle of the bound framebuffer into `target` (top row first).
bool WbxGLES_readBack(const void* first, WbxEGLSurface* surface, WbxSurface* target, const WbxBlitParam* param);
// Writes "image/gles-NNNN-....bmp" under the file-system root.
void WbxGLES_dumpTexture(const char* name, const void* pixels, int32_t imageWidth, int32_t imageHeight,
                         int32_t stride, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t glFormat,
                         uint32_t glType, bool flip);
const char* WbxGLES_enumName(uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
