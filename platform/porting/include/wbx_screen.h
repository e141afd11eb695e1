// Screen layers: the GL side of one porting surface, the graphics (OSD) screen or the video
// screen. A screen keeps its picture in a texture with a framebuffer rendering into it; a YUV
// screen also has Y, U and V plane textures and converts them on the GPU. Render thread only,
// except the flag setters, which callers reach under the graphics device's lock.
#ifndef WBX_SCREEN_H
#define WBX_SCREEN_H

#include "wbx_context2d.h"
#include "wbx_picture.h"
#include "wbx_surface.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { WBX_FB_Y = 0, WBX_FB_U = 1, WBX_FB_V = 2 };

typedef struct WbxRect32 {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} WbxRect32;

struct WbxDisplayer;

typedef struct WbxScreen {
    struct WbxDisplayer* displayer;
    WbxContext2D* ctx2d;
    WbxPicture* startupPicture;
    WbxSurface* surface;
    WbxRect32 rect;
    uint32_t m_framebuffer;
    uint32_t m_texture;
    int32_t m_width;
    int32_t m_height;
    int32_t m_stride;
    uint32_t m_pixelformat;
    uint32_t m_pixeltype;
    uint32_t m_vtexture[3];
    int32_t m_vwidth[3];
    int32_t m_vheight[3];
    uint32_t m_vpixelformat;
    uint32_t m_vpixeltype;
    int32_t uvOrder;
    int32_t format;
    uint8_t visible;
    uint8_t clearPending;
    uint8_t isYUV;
    uint8_t forceUpload;
    uint8_t showingStartup;
    uint8_t textureSized;    // the texture has the screen's size (a video screen's waits for its first frame)
    uint8_t* convert;        // upload buffer of formats whose 4-byte pixels are converted
    size_t convertSize;
} WbxScreen;

WbxScreen* WbxScreen_create(struct WbxDisplayer* displayer, WbxContext2D* context, WbxPicture* startup,
                            WbxSurface* surface, int32_t width, int32_t height, int32_t format);
void WbxScreen_destroy(WbxScreen* screen);
bool WbxScreen_initGL(WbxScreen* screen);
void WbxScreen_releaseGL(WbxScreen* screen);
bool WbxScreen_getSize(WbxScreen* screen, int32_t* width, int32_t* height);
bool WbxScreen_setVisible(WbxScreen* screen, bool visible);
bool WbxScreen_requestClear(WbxScreen* screen);
bool WbxScreen_setRect(WbxScreen* screen, const WbxRect32* rect);
bool WbxScreen_resizeVideo(WbxScreen* screen, int32_t width, int32_t height, int32_t order);
bool WbxScreen_upload(WbxScreen* screen, int32_t width, int32_t height);
bool WbxScreen_compose(WbxScreen* graphics, WbxScreen* video, int32_t width, int32_t height);
bool WbxScreen_blit(WbxScreen* dst, WbxScreen* src, const WbxBlitParam* param);
bool WbxScreen_fill(WbxScreen* screen, const WbxFillParam* param);
void WbxScreen_mapRect(WbxTexRect* out, const WbxRect32* rect, int32_t width, int32_t height, bool flip);
void WbxScreen_flipRect(WbxRect32* out, const WbxRect32* rect, int32_t height);
void WbxScreen_setFilters(uint32_t minFilter, uint32_t magFilter);
// RGBA bytes of one 4-byte surface pixel of a format that is converted on upload (2, 13, 21, 31),
// reduced to that format's precision.
uint32_t WbxScreen_convertPixel(int32_t format, uint32_t argb);

#ifdef __cplusplus
}
#endif

#endif
