// The simulator's graphics device: the graphics porting calls, the screen surfaces and the
// GLES render thread that makes every EGL and GL call.
//
// Callers reach the render thread through two queues of 32 commands: presents (never waited
// for; once 32 wait, further ones are dropped) and every other command, which is served first
// and whose caller waits for it.
#ifndef WBX_GRAPHICS_H
#define WBX_GRAPHICS_H

#include "tavrix_porting.h"
#include "wbx_displayer.h"
#include "wbx_picture.h"
#include "wbx_screen.h"
#include "wbx_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    WBX_CMD_CREATE_DISPLAYER = 1,
    WBX_CMD_STOP = 2,
    WBX_CMD_PRESENT = 3,
    WBX_CMD_CREATE_SCREEN = 4,
    WBX_CMD_DESTROY_SCREEN = 5,
    WBX_CMD_RESIZE_VIDEO = 6,
    WBX_CMD_SHOW_SCREEN = 7,
    WBX_CMD_LOAD_PICTURE = 8,
    WBX_CMD_FREE_PICTURE = 9,
    WBX_CMD_PICTURE_INFO = 10,
    WBX_CMD_DECODE_PICTURE = 11,
    WBX_CMD_CALL = 12, // runs WbxRenderCall on the render thread (diagnostics and tests)
};
enum { WBX_QUEUE_SIZE = 32, WBX_PICTURE_SLOTS = 8 };

typedef struct WbxRenderCommand {
    int32_t code;
    void* data;
} WbxRenderCommand;

typedef struct WbxScreenEntry {
    WbxSurface* surface;
    WbxScreen* screen;
    int32_t kind; // 0 graphics, 1 video, 2 off-screen
} WbxScreenEntry;

typedef struct WbxPictureRequest {
    WbxPicture* picture;
    int32_t slot; // slot (load) or page (decode)
    const void* data;
    size_t length;
    uintptr_t unused;
    int32_t mode;
    WbxPictureTarget* target;
    WbxPictureInfo* info;
    uint8_t result;
} WbxPictureRequest;

typedef struct WbxRenderCall {
    void (*function)(void* argument);
    void* argument;
} WbxRenderCall;

// Graphics ioctl records.
enum {
    TAVRIX_GRAPHICS_PREPARE_SURFACE = 1,
    TAVRIX_GRAPHICS_SHOW_SURFACE = 2,
    TAVRIX_GRAPHICS_SET_ALPHA = 3,
    TAVRIX_GRAPHICS_SET_PARAMS = 4,
};
typedef struct TavrixGraphicsPrepare {
    int32_t width;
    int32_t height;
    int32_t format;
    void* surface; // out
} TavrixGraphicsPrepare;
typedef struct TavrixGraphicsShow {
    uintptr_t unused;
    void* surface;
} TavrixGraphicsShow;
typedef struct TavrixGraphicsAlpha {
    uint32_t percent;
} TavrixGraphicsAlpha;
typedef struct TavrixGraphicsParams {
    uint32_t words[4];
} TavrixGraphicsParams;

// Starts the render thread's GL set-up on the published window now, without waiting, so that
// the start finds it done. False when no window is published (the start then does it all).
bool WbxGraphics_prepare(void);
// Stops a prepared render thread that no start took over (the window is going away).
void WbxGraphics_dropPrepared(void);
bool WbxGraphics_start(void);
void WbxGraphics_stop(void);
bool WbxGraphics_isRunning(void);
void WbxGraphics_post(int32_t code, void* data);
// Posts a command other than a present and waits until the render thread has carried it out.
bool WbxGraphics_send(int32_t code, void* data);
bool WbxGraphics_present(void);
bool WbxGraphics_setAlpha(uint32_t percent);
bool WbxGraphics_setParams(const uint32_t* words);
WbxSurface* WbxGraphics_openScreenSurface(int32_t width, int32_t height, int32_t format, int32_t kind);
bool WbxGraphics_closeScreenSurface(WbxSurface* surface);
bool WbxGraphics_showScreen(WbxSurface* surface, int32_t kind);
bool WbxGraphics_setScreenVisible(WbxSurface* surface, bool visible);
bool WbxGraphics_clearScreen(WbxSurface* surface);
bool WbxGraphics_setVideoRect(WbxSurface* surface, const WbxRect32* rect);
WbxSurface* WbxGraphics_getShownSurface(int32_t slot);
bool WbxGraphics_resizeVideo(WbxSurface* surface, int32_t width, int32_t height, int32_t order);
int32_t WbxGraphics_getScreenCount(void);
WbxScreen* WbxGraphics_getScreen(int32_t index);
int32_t WbxGraphics_getPictureSlotCount(void);
WbxPicture* WbxGraphics_loadPicture(int32_t slot, const void* data, size_t length, uintptr_t unused);
void WbxGraphics_freePicture(WbxPicture* picture);
bool WbxGraphics_getPictureInfo(WbxPicture* picture, WbxPictureInfo* info);
bool WbxGraphics_decodePicture(WbxPicture* picture, int32_t page, int32_t mode, WbxPictureTarget* target);
bool WbxGraphics_putImage(WbxSurface* surface, const uint8_t* rows, const WbxBlitParam* param);
// The screens of every entry, copied under the entry list's own lock (never the API lock), for
// the render thread's graphics-reset recovery. Returns the count copied.
int WbxGraphics_snapshotScreens(WbxScreen** out, int max);
// "SystemPrimaryScreen": the next present sizes the window to the graphics screen.
void WbxGraphics_primaryScreen(void);
// Counters for diagnostics and tests: presents waiting, presents carried out, presents dropped.
int32_t WbxGraphics_pendingPresents(void);
uint64_t WbxGraphics_presentsDone(void);
uint64_t WbxGraphics_presentsDropped(void);

// Porting calls of the device.
int WinPorting_graphics_initialize(void);
void WinPorting_graphics_finalize(void);
int WinPorting_graphics_osd_update(int x, int y, int width, int height);
int WinPorting_graphics_ioctl(int op, void* argument);
// Fills the graphics entries of the porting forwarder table; called once at start-up.
void WbxGraphics_install(void);

#ifdef __cplusplus
}
#endif

#endif
