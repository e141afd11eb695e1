// The displayer: puts the box's screen into the shell's TV window. It owns the EGL window
// surface and context, the drawing context, the start-up picture and the two screens of a
// frame (0 graphics, 1 video), composes them on each present and sizes the window.
//
// The TV window belongs to the shell's UI thread. The shell publishes it as a display host:
// the X display name and window id (the render thread opens its own X connection), and a
// function that asks the UI thread, without waiting, to size the client area, centre the
// window and show it. The render thread never calls SDL.
#ifndef WBX_DISPLAYER_H
#define WBX_DISPLAYER_H

#include "wbx_context2d.h"
#include "wbx_egl.h"
#include "wbx_picture.h"
#include "wbx_screen.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WbxDisplayHost {
    char displayName[256];  // X display name of the TV window
    unsigned long window;   // its X window id
    // Asks the UI thread to give the window that client size, centre it and show it. Must not
    // block. May be null.
    void (*requestFit)(int width, int height);
    // 1 while the window is minimised. May be null.
    int (*isMinimized)(void);
} WbxDisplayHost;

// Publishes (a copy of) the host, or withdraws it with null. Any thread.
void WbxDisplayHost_set(const WbxDisplayHost* host);
// The window is being made (its UI thread starts the middleware first): until the next set,
// a get waits for the host (at most a few seconds) instead of answering "no window".
void WbxDisplayHost_expect(void);
bool WbxDisplayHost_get(WbxDisplayHost* out);
// The toolkit's start (on the middleware thread) opens its X connection and holds the X server
// while it reads the desktop's settings; an X connection being opened by another thread then
// (Xlib's global lock held, the server not answering) would block both for good. So while the
// toolkit starts, the other X connections of the process wait for it.
// Starting: before the middleware starts, when its engine will start the toolkit (the box's main).
void WbxDisplayHost_toolkitStarting(void);
// Started (or given up): from the engine, any thread. Whoever waits goes on.
void WbxDisplayHost_toolkitStarted(void);
// Before opening an X connection: waits while the toolkit starts (at most a few seconds).
void WbxDisplayHost_awaitToolkit(void);
// The TV window was exposed: queue a present (the shell calls it on its UI thread).
void WbxDisplayHost_exposed(void);

typedef struct WbxDisplayer {
    WbxDisplayHost host;
    int32_t m_width;
    int32_t m_height;
    int32_t refCount;
    uint8_t fitPending;
    WbxEGLDisplay* eglDisplay;
    WbxEGLSurface* eglSurface;
    WbxEGLContext* eglContext;
    WbxEGLCurrent current;
    WbxPicture* startupPicture;  // decoded while a screen shows it (WbxDisplayer_getStartupPicture)
    const void* startupBytes;    // the picture's resource, decoded again for a later screen
    size_t startupSize;
    WbxContext2D* ctx2d;
    WbxScreen* screens[2];
    uint8_t canQueryReset;  // the GL robustness extension is listed
    void* getResetStatus;   // its entry point
    // The present without GL (wbx_softpresent.h), made at the first present that could use it;
    // null when the window does not allow it.
    struct WbxSoftPresent* softPresent;
    void* softX;            // the present without GL's X connection (Display*), or null
    uint8_t softTried;
    // The GL side (EGL display, surface and context, the drawing context's programs, the
    // screens' textures) is made at the first present or call that needs it, not before.
    uint8_t glReady;
    uint8_t glFailed;
    uint32_t* startupPixels;  // the start-up picture decoded for the present without GL
    size_t startupPixelCount;
    uint8_t underKnown;     // underRGBA holds the one colour the video layer shows
    uint8_t underRGBA[4];
} WbxDisplayer;

WbxDisplayer* WbxDisplayer_create(void);
void WbxDisplayer_release(WbxDisplayer* displayer);
bool WbxDisplayer_present(WbxDisplayer* displayer);
bool WbxDisplayer_setScreen(WbxDisplayer* displayer, WbxScreen* screen, int index);
WbxScreen* WbxDisplayer_getScreen(WbxDisplayer* displayer, int index);
WbxContext2D* WbxDisplayer_getContext2D(WbxDisplayer* displayer);
WbxPicture* WbxDisplayer_getStartupPicture(WbxDisplayer* displayer);
void WbxDisplayer_requestFit(WbxDisplayer* displayer);
void WbxDisplayer_fitWindow(WbxDisplayer* displayer, int32_t width, int32_t height);
// Makes the displayer's GL context current on the render thread, first making the GL side if
// it is not made yet (false when it cannot be).
bool WbxDisplayer_makeCurrent(WbxDisplayer* displayer);
// Makes it current only when the GL side is made (for releasing GL objects): true if it is.
bool WbxDisplayer_makeCurrentIfStarted(WbxDisplayer* displayer);
bool WbxDisplayer_hasGL(const WbxDisplayer* displayer);
bool WbxDisplayer_setupEGL(WbxDisplayer* displayer);
void WbxDisplayer_teardownEGL(WbxDisplayer* displayer, bool display, bool context, bool surface);
bool WbxDisplayer_recover(WbxDisplayer* displayer);
// Test aid: the next present behaves as if the GL reported a graphics reset.
void WbxDisplayer_simulateReset(void);
// Test aid: whether presents may go without GL where nothing needs it (the default), or always
// compose with GL.
void WbxDisplayer_allowSoftPresent(bool allow);

#ifdef __cplusplus
}
#endif

#endif
