// Screen layers: a texture and framebuffer per porting surface, uploads, composition, fills
// and screen-to-screen blits.
#include "wbx_screen.h"

#include "wbx_displayer.h"
#include "wbx_gl_check.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#define CHECK(call) WBX_GL_CHECK(call)

namespace {

// Formats whose 4-byte surface pixels are converted to RGBA bytes on upload.
bool converted(int32_t format) {
    // ARGB8888 and ABGR8888 are left out because the texture formats chosen for them in
    // WbxScreen_create, GL_BGRA_EXT and GL_RGBA, take their bytes as they lie.
    return format == WBX_FORMAT_XRGB8888 || format == WBX_FORMAT_ARGB4444 || format == WBX_FORMAT_ARGB1555 ||
           format == WBX_FORMAT_RGB565;
}

// Leaves the screen's framebuffer bound and the viewport on the whole layer. Callers narrow the
// viewport for their drawing afterwards and bind framebuffer 0 when done.
void clearBound(WbxScreen* s) {
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, s->m_framebuffer));
    CHECK(glViewport(0, 0, s->m_width, s->m_height));
    CHECK(glClearColor(0, 0, 0, 0));
    CHECK(glClear(GL_COLOR_BUFFER_BIT));
}

// Gives the existing texture name new storage, so its attachment to the framebuffer still holds.
// The contents are undefined until something is cleared, drawn or uploaded. Once textureSized is 1
// it stays so until WbxScreen_initGL runs again, which ends the 1 x 1 shortcut for uniform video.
void allocateTexture(WbxScreen* s) {
    CHECK(glBindTexture(GL_TEXTURE_2D, s->m_texture));
    CHECK(glTexImage2D(GL_TEXTURE_2D, 0, s->m_pixelformat, s->m_width, s->m_height, 0, s->m_pixelformat,
                       s->m_pixeltype, nullptr));
    CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    s->textureSized = 1;
}

// Records sizes only; the plane textures get matching storage at the next upload. Chroma is halved
// rounding down: 1280 x 720 gives 640 x 360, and a width of 5 gives 2.
void setPlanes(WbxScreen* s, int32_t w, int32_t h) {
    s->m_vwidth[WBX_FB_Y] = w;
    s->m_vheight[WBX_FB_Y] = h;
    s->m_vwidth[WBX_FB_U] = s->m_vwidth[WBX_FB_V] = w >> 1;
    s->m_vheight[WBX_FB_U] = s->m_vheight[WBX_FB_V] = h >> 1;
}

// A start-up picture of the screen's own size goes into the screen's texture as the surface's
// pixels would, top row first: the picture needs no texture of its own, whose storage the GL
// keeps after it is deleted (3.5 MiB at 1280 x 720). Other sizes are drawn scaled.
bool loadStartupPicture(WbxScreen* s) {
    WbxPictureInfo info{};
    // Returning false here, or when decoding fails, sends WbxScreen_initGL to its other route,
    // which draws the picture as a texture over the layer.
    if (!WbxPicture_getInfo(s->startupPicture, &info) || info.width != s->m_width || info.height != s->m_height)
        return false;
    std::vector<uint32_t> pixels(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
    WbxPictureTarget target{};
    target.pointer = pixels.data();
    target.length = pixels.size() * sizeof(uint32_t);
    target.bytesPerPixel = 4;
    if (!WbxPicture_decode(s->startupPicture, 0, WBX_DECODE_BUFFER, &target)) return false;
    // Decoded as ARGB words (bytes B, G, R, A); byte RGBA textures take R and B swapped.
    if (s->m_pixelformat == GL_RGBA)
        for (uint32_t& p : pixels) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    CHECK(glBindTexture(GL_TEXTURE_2D, s->m_texture));
    // Replaces texels in storage that must already exist at this size; WbxScreen_initGL allocates
    // it before calling here.
    CHECK(glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, info.width, info.height, s->m_pixelformat, s->m_pixeltype,
                          pixels.data()));
    CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    return true;
}

// A video picture of one colour over the whole layer (a cleared video screen) is drawn into
// the unsized 1 x 1 texture from 1 x 1 planes: it samples as the whole picture would.
void drawUniformVideo(WbxScreen* s) {
    CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    for (int k = 0; k < 3; ++k) {
        CHECK(glBindTexture(GL_TEXTURE_2D, s->m_vtexture[k]));
        WbxScreen_setFilters(GL_NEAREST, GL_NEAREST);
        CHECK(glTexImage2D(GL_TEXTURE_2D, 0, s->m_vpixelformat, 1, 1, 0, s->m_vpixelformat, s->m_vpixeltype,
                           &s->surface->uniformYUV[k]));
    }
    CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
    CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    clearBound(s);
    // clearBound set the viewport to the layer's size, but the attached texture is still a single
    // texel, so the draw is narrowed to that texel.
    CHECK(glViewport(0, 0, 1, 1));
    const WbxTexRect whole = {0, 1, 1, 0};
    const bool swapped = s->uvOrder == 0;
    WbxContext2D_drawVideo(s->ctx2d, s->m_vtexture[WBX_FB_Y], s->m_vtexture[swapped ? WBX_FB_V : WBX_FB_U],
                           s->m_vtexture[swapped ? WBX_FB_U : WBX_FB_V], &whole);
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
}

// The sums are made in 64 bits because x + width can exceed int32_t: x = 2147483647 with width 1
// would overflow and could pass the test. Empty rectangles are refused as well.
bool rectInside(const WbxRect32& r, int32_t w, int32_t h) {
    return r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 && int64_t{r.x} + r.width <= w &&
           int64_t{r.y} + r.height <= h;
}

} // namespace

extern "C" {

// Reduces a pixel to the precision of the screen's format, then widens it to 8 bits per channel
// again, so the layer shows the colours that format could hold. Formats without a case keep their
// channel values and only have the bytes reordered: 0xFF112233 becomes 0xFF332211.
uint32_t WbxScreen_convertPixel(int32_t format, uint32_t argb) {
    uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    switch (format) {
    case WBX_FORMAT_XRGB8888: a = 255; break;
    // Multiplying by 17 repeats the 4-bit value in both halves of the byte: 0x9C is cut to 9 and
    // becomes 153, which is 0x99, and 15 becomes 255.
    case WBX_FORMAT_ARGB4444: a = (a >> 4) * 17; r = (r >> 4) * 17; g = (g >> 4) * 17; b = (b >> 4) * 17; break;
    case WBX_FORMAT_ARGB1555:
        a = a >= 128 ? 255 : 0;
        // Adding half the divisor rounds to nearest: 200 is cut to 25, and (25 * 255 + 15) / 31
        // gives 206. The ends stay exact, 0 to 0 and 31 to 255.
        r = ((r >> 3) * 255 + 15) / 31; g = ((g >> 3) * 255 + 15) / 31; b = ((b >> 3) * 255 + 15) / 31;
        break;
    case WBX_FORMAT_RGB565:
        a = 255;
        r = ((r >> 3) * 255 + 15) / 31; g = ((g >> 2) * 255 + 31) / 63; b = ((b >> 3) * 255 + 15) / 31;
        break;
    default: break;
    }
    // Bytes R, G, B, A in memory order.
    return r | (g << 8) | (b << 16) | (a << 24);
}

// Turns a pixel rectangle with y counted from the top into texture coordinates of a W x H texture.
// For y = 0 and height 180 in H = 720, the edges are 1 and 0.75: with flip, top is 1 and bottom
// 0.75, without it they change places. W and H must not be 0.
void WbxScreen_mapRect(WbxTexRect* out, const WbxRect32* r, int32_t W, int32_t H, bool flip) {
    const long double w = W, h = H;
    out->left = static_cast<float>(r->x / w);
    out->right = static_cast<float>((static_cast<long double>(r->x) + r->width) / w);
    const long double a = (h - r->y) / h;
    const long double b = (h - r->y - r->height) / h;
    out->top = static_cast<float>(flip ? a : b);
    out->bottom = static_cast<float>(flip ? b : a);
}

// Converts between y counted from the top and GL's y counted from the bottom. With H = 720, y =
// 100 and height 200 give 420, and applying it again gives 100 back.
void WbxScreen_flipRect(WbxRect32* out, const WbxRect32* r, int32_t H) {
    *out = WbxRect32{r->x, H - r->y - r->height, r->width, r->height};
}

// Acts on whichever texture is bound to GL_TEXTURE_2D. Clamped wrapping and filters without
// mipmaps are what OpenGL ES 2 requires to sample textures whose sides are not powers of two, such
// as 1280 x 720.
void WbxScreen_setFilters(uint32_t minFilter, uint32_t magFilter) {
    CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE));
    CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE));
    CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter)));
    CHECK(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter)));
}

WbxScreen* WbxScreen_create(WbxDisplayer* displayer, WbxContext2D* context, WbxPicture* startup, WbxSurface* surface,
                            int32_t width, int32_t height, int32_t format) {
    if (!displayer || !context || !surface || width <= 0 || height <= 0) return nullptr;
    // The zeroed memory matters: the screen starts hidden, with no clear pending, no conversion
    // buffer and GL names of 0, which WbxScreen_releaseGL takes as nothing to delete.
    auto* s = static_cast<WbxScreen*>(std::calloc(1, sizeof(WbxScreen)));
    if (!s) return nullptr;
    s->displayer = displayer;
    s->ctx2d = context;
    s->startupPicture = startup;
    s->surface = surface;
    // Differs from both 0 and 1, so the first WbxScreen_resizeVideo that passes either order
    // forces an upload. Until then U and V are used unswapped.
    s->uvOrder = -1;
    s->m_width = width;
    s->m_height = height;
    s->format = format;
    switch (format) {
    case WBX_FORMAT_ARGB8888:
        s->m_pixelformat = GL_BGRA_EXT;
        s->m_pixeltype = GL_UNSIGNED_BYTE;
        s->m_stride = width * 4;
        break;
    case WBX_FORMAT_ABGR8888:
        s->m_pixelformat = GL_RGBA;
        s->m_pixeltype = GL_UNSIGNED_BYTE;
        s->m_stride = width * 4;
        break;
    case WBX_FORMAT_XRGB8888:
    case WBX_FORMAT_ARGB4444:
    case WBX_FORMAT_ARGB1555:
    case WBX_FORMAT_RGB565:
        // The surface keeps 4-byte pixels; they are converted to RGBA bytes on upload, so the
        // texture is byte RGBA and the upload types match the data.
        s->m_pixelformat = GL_RGBA;
        s->m_pixeltype = GL_UNSIGNED_BYTE;
        s->m_stride = width * 4;
        break;
    case WBX_FORMAT_YUV420P:
        // The video layer itself is a colour texture that the planes are drawn into; the planes
        // are separate one-byte luminance textures.
        s->m_pixelformat = GL_BGRA_EXT;
        s->m_pixeltype = GL_UNSIGNED_BYTE;
        s->m_stride = width;
        s->isYUV = 1;
        s->m_vpixelformat = GL_LUMINANCE;
        s->m_vpixeltype = GL_UNSIGNED_BYTE;
        setPlanes(s, width, height);
        break;
    default:
        std::free(s);
        return nullptr;
    }
    // Must be set before WbxScreen_initGL, which reads it to decide whether to put the start-up
    // picture in the texture.
    s->showingStartup = 1;
    // Without the GL side yet, the displayer makes the screen's textures when it makes it.
    if (WbxDisplayer_makeCurrentIfStarted(displayer)) WbxScreen_initGL(s);
    // Withdraws the upload request that WbxScreen_initGL has just raised, so that request does not
    // replace the start-up picture with the surface's pixels at the first WbxScreen_upload. When
    // the GL side is made later, the request stands.
    s->forceUpload = 0;
    return s;
}

// Frees the screen, its GL objects and its conversion buffer. The surface, displayer, 2D context
// and start-up picture were handed in and are left alone. The GL context must be current if the GL
// objects exist.
void WbxScreen_destroy(WbxScreen* s) {
    if (!s) return;
    WbxScreen_releaseGL(s);
    std::free(s->convert);
    std::free(s);
}

// Needs a current GL context. It overwrites the stored texture and framebuffer names, so a screen
// that already has them goes through WbxScreen_releaseGL first.
bool WbxScreen_initGL(WbxScreen* s) {
    if (!s) return false;
    CHECK(glGenTextures(1, &s->m_texture));
    if (s->isYUV) CHECK(glGenTextures(3, s->m_vtexture));
    CHECK(glGenFramebuffers(1, &s->m_framebuffer));
    CHECK(glBindTexture(GL_TEXTURE_2D, s->m_texture));
    WbxScreen_setFilters(GL_NEAREST, GL_NEAREST);
    // A video screen's picture and planes get their storage with its first frame (each upload
    // gives the planes theirs). Until then the layer is clear, and a clear 1 x 1 texture samples
    // the same everywhere: 5 MiB less at 1280 x 720 while nothing plays.
    s->textureSized = s->isYUV ? 0 : 1;
    CHECK(glTexImage2D(GL_TEXTURE_2D, 0, s->m_pixelformat, s->isYUV ? 1 : s->m_width, s->isYUV ? 1 : s->m_height, 0,
                       s->m_pixelformat, s->m_pixeltype, nullptr));
    if (s->isYUV) {
        for (int k = 0; k < 3; ++k) {
            CHECK(glBindTexture(GL_TEXTURE_2D, s->m_vtexture[k]));
            WbxScreen_setFilters(GL_NEAREST, GL_NEAREST);
            CHECK(glTexImage2D(GL_TEXTURE_2D, 0, s->m_vpixelformat, 1, 1, 0, s->m_vpixelformat, s->m_vpixeltype,
                               nullptr));
        }
    }
    CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, s->m_framebuffer));
    CHECK(glDisable(GL_STENCIL_TEST));
    CHECK(glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s->m_texture, 0));
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, s->m_framebuffer));
    CHECK(glViewport(0, 0, s->m_width, s->m_height));
    CHECK(glCheckFramebufferStatus(GL_FRAMEBUFFER));
    // A scissor rectangle left enabled would limit the clear below, and the new texture's contents
    // are undefined until cleared.
    CHECK(glDisable(GL_SCISSOR_TEST));
    CHECK(glDisable(GL_DITHER));
    CHECK(glClearColor(0, 0, 0, 0));
    CHECK(glClear(GL_COLOR_BUFFER_BIT));
    CHECK(glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD));
    // Colour is weighted by source alpha, while alpha accumulates as coverage: 0.5 drawn over 0.5
    // gives 0.5 + 0.5 * 0.5 = 0.75. Using the source alpha factor for both would give 0.5.
    CHECK(glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
    // After the first upload showingStartup is 0, so remaking the GL side later does not bring the
    // picture back; the surface's pixels return through the forced upload instead.
    if (!s->isYUV && s->showingStartup && s->startupPicture && !loadStartupPicture(s)) {
        const uint32_t texture = WbxPicture_getTexture(s->startupPicture, s->format == WBX_FORMAT_ABGR8888 ||
                                                                              converted(s->format)
                                                                          ? WBX_FORMAT_ABGR8888
                                                                          : WBX_FORMAT_ARGB8888);
        if (texture) {
            clearBound(s);
            const WbxTexRect whole = {0, 1, 1, 0};
            WbxContext2D_drawComposite(s->ctx2d, texture, &whole, 0, -1, nullptr);
            CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
        }
    }
    // New textures hold nothing from the surface, so the next upload has to run even if the
    // surface is not dirty.
    __atomic_store_n(&s->forceUpload, 1, __ATOMIC_RELEASE);
    return true;
}

// Clears the names after deletion, so a second call does no harm and WbxScreen_initGL can run
// again on the same screen. The plane names need no test because glDeleteTextures ignores zeros.
void WbxScreen_releaseGL(WbxScreen* s) {
    if (!s) return;
    if (s->m_framebuffer) CHECK(glDeleteFramebuffers(1, &s->m_framebuffer));
    s->m_framebuffer = 0;
    if (s->m_texture) CHECK(glDeleteTextures(1, &s->m_texture));
    s->m_texture = 0;
    if (s->isYUV) {
        CHECK(glDeleteTextures(3, s->m_vtexture));
        std::memset(s->m_vtexture, 0, sizeof s->m_vtexture);
    }
}

// Either output may be null. For a video screen this is the layer's size, not that of the picture
// planes.
bool WbxScreen_getSize(WbxScreen* s, int32_t* w, int32_t* h) {
    if (!s) return false;
    if (w) *w = s->m_width;
    if (h) *h = s->m_height;
    return true;
}

bool WbxScreen_setVisible(WbxScreen* s, bool visible) {
    if (!s) return false;
    __atomic_store_n(&s->visible, visible ? 1 : 0, __ATOMIC_RELEASE);
    return true;
}

// Makes no GL call; WbxScreen_upload does the clearing. A hidden screen keeps the request, since
// upload tests visibility before taking the flag.
bool WbxScreen_requestClear(WbxScreen* s) {
    if (!s) return false;
    __atomic_store_n(&s->clearPending, 1, __ATOMIC_RELEASE);
    return true;
}

bool WbxScreen_setRect(WbxScreen* s, const WbxRect32* r) {
    if (!s || !r) return false;
    // Read by the render thread at the next upload, which holds the surface's lock.
    if (s->surface) pthread_mutex_lock(&s->surface->lock);
    // A rectangle of four zeros means the whole layer. Storing it does not force an upload, so the
    // new position shows when the next upload draws.
    s->rect = *r;
    if (s->surface) pthread_mutex_unlock(&s->surface->lock);
    return true;
}

bool WbxScreen_resizeVideo(WbxScreen* s, int32_t w, int32_t h, int32_t order) {
    if (!s || s->format != WBX_FORMAT_YUV420P || !s->isYUV) return false;
    // The planes follow the picture; the screen's own texture keeps the size of the layer it
    // is drawn for (set at each upload), so the comparison is with the planes allocated.
    if (w != s->m_vwidth[WBX_FB_Y] || h != s->m_vheight[WBX_FB_Y]) {
        setPlanes(s, w, h);
        __atomic_store_n(&s->forceUpload, 1, __ATOMIC_RELEASE);
    }
    // Order 0 makes the draw exchange the U and V textures; any other value keeps them as they
    // are. The pixels are unchanged, so a redraw has to be forced.
    if (order != s->uvOrder) {
        s->uvOrder = order;
        __atomic_store_n(&s->forceUpload, 1, __ATOMIC_RELEASE);
    }
    return true;
}

// Brings the layer up to date with its surface at size W x H, and returns true only when surface
// contents were processed. A hidden screen, a clean surface with no forced upload, or a failed
// lock gives false. Surface pixels go straight into the layer's texture, while video goes to three
// plane textures that are then drawn into it.
bool WbxScreen_upload(WbxScreen* s, int32_t W, int32_t H) {
    if (!s || !s->surface || !__atomic_load_n(&s->visible, __ATOMIC_ACQUIRE)) return false;
    if (!WbxDisplayer_makeCurrent(s->displayer)) return false;
    // Reading and resetting in one atomic step keeps a request that arrives during the clear: it
    // sets the flag again and is served by the next upload.
    if (__atomic_exchange_n(&s->clearPending, 0, __ATOMIC_ACQ_REL)) {
        clearBound(s);
        CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    }
    // A new size discards the texture's contents, so this branch goes on to upload without asking
    // whether the surface is dirty.
    if (W != s->m_width || H != s->m_height) {
        s->m_width = W;
        s->m_height = H;
        allocateTexture(s);
    } else if (!WbxSurface_isDirty(s->surface) && !__atomic_load_n(&s->forceUpload, __ATOMIC_ACQUIRE)) {
        return false;
    }
    uint8_t* buffer = nullptr;
    int32_t stride = 0;
    // From here to the unlock the buffer belongs to this upload, so every exit below must unlock.
    // A failed lock leaves forceUpload as it was, and a forced upload is tried again next time.
    if (!WbxSurface_lock(s->surface, &buffer, &stride, false)) return false;
    // From now on WbxScreen_compose takes the texture's width from m_stride instead of m_width.
    s->showingStartup = 0;
    s->m_stride = stride;
    if (s->isYUV) {
        WbxRect32 dest = s->rect;
        if (dest.x == 0 && dest.y == 0 && dest.width == 0 && dest.height == 0)
            dest = WbxRect32{0, 0, s->m_width, s->m_height};
        WbxRect32 vp;
        WbxScreen_flipRect(&vp, &dest, s->m_height);
        const bool wholeLayer = vp.x == 0 && vp.y == 0 && vp.width == s->m_width && vp.height == s->m_height;
        // The shortcut needs a picture covering the whole layer, because a single texel cannot
        // show a picture with a clear border around it.
        if (!s->textureSized && s->surface->uniform && wholeLayer) {
            drawUniformVideo(s);
            __atomic_store_n(&s->forceUpload, 0, __ATOMIC_RELEASE);
            WbxSurface_unlock(s->surface);
            return true;
        }
        if (!s->textureSized) allocateTexture(s);
        // Nearest filtering is exact only when each picture pixel meets one layer pixel. A 640 x
        // 360 picture on a 1280 x 720 layer is stretched and gets linear filtering.
        const bool scaled = vp.x != 0 || vp.y != 0 || vp.width != s->m_vwidth[WBX_FB_Y] ||
                            vp.height != s->m_vheight[WBX_FB_Y];
        const GLenum filter = scaled ? GL_LINEAR : GL_NEAREST;
        // Plane rows are packed: odd widths must not be padded to 4 bytes.
        CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
        const uint8_t* p = buffer;
        const int32_t surfaceW = s->surface->width, surfaceH = s->surface->height;
        for (int k = 0; k < 3; ++k) {
            CHECK(glBindTexture(GL_TEXTURE_2D, s->m_vtexture[k]));
            WbxScreen_setFilters(filter, filter);
            // The planes are never read past the surface's buffer, whatever size the screen has.
            const int32_t pw = k == 0 ? surfaceW : surfaceW >> 1, ph = k == 0 ? surfaceH : surfaceH >> 1;
            // A plane whose size on the surface differs from the one set by WbxScreen_resizeVideo
            // is not loaded, and its texture keeps what it had.
            if (pw == s->m_vwidth[k] && ph == s->m_vheight[k])
                CHECK(glTexImage2D(GL_TEXTURE_2D, 0, s->m_vpixelformat, s->m_vwidth[k], s->m_vheight[k], 0,
                                   s->m_vpixelformat, s->m_vpixeltype, p));
            // Advances even when the plane was not loaded, so the next one is found at its place.
            // At 1280 x 720 the second plane starts at byte 921600 and the third at 1152000.
            p += static_cast<size_t>(pw) * ph;
        }
        CHECK(glPixelStorei(GL_UNPACK_ALIGNMENT, 4));
        CHECK(glBindTexture(GL_TEXTURE_2D, 0));
        // Clearing first leaves the area outside the destination rectangle transparent instead of
        // showing the previous picture there.
        clearBound(s);
        CHECK(glViewport(vp.x, vp.y, vp.width, vp.height));
        const WbxTexRect whole = {0, 1, 1, 0};
        if (s->uvOrder != 0)
            WbxContext2D_drawVideo(s->ctx2d, s->m_vtexture[WBX_FB_Y], s->m_vtexture[WBX_FB_U], s->m_vtexture[WBX_FB_V], &whole);
        else
            WbxContext2D_drawVideo(s->ctx2d, s->m_vtexture[WBX_FB_Y], s->m_vtexture[WBX_FB_V], s->m_vtexture[WBX_FB_U], &whole);
        CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    } else {
        const uint8_t* pixels = buffer;
        // OpenGL ES 2 has no row length setting of its own, so whole rows including padding become
        // texels. With width 1270 and a stride of 5120 the texture is 1280 wide, and
        // WbxScreen_compose maps only the first 1270 columns.
        const int32_t texWidth = stride >> 2;
        // The smaller height keeps the read inside the surface's buffer when the layer is taller
        // than the surface.
        const int32_t rows = s->surface->height < s->m_height ? s->surface->height : s->m_height;
        if (converted(s->format)) {
            const size_t need = static_cast<size_t>(stride) * static_cast<size_t>(rows);
            // The buffer only grows and is kept between uploads. If allocation fails, the recorded
            // size goes back to 0, so the next upload tries again.
            if (s->convertSize < need) {
                std::free(s->convert);
                s->convert = static_cast<uint8_t*>(std::malloc(need));
                s->convertSize = s->convert ? need : 0;
            }
            if (s->convert) {
                const auto* in = reinterpret_cast<const uint32_t*>(buffer);
                auto* out = reinterpret_cast<uint32_t*>(s->convert);
                for (size_t i = 0; i < need / 4; ++i) out[i] = WbxScreen_convertPixel(s->format, in[i]);
                pixels = s->convert;
            }
        }
        CHECK(glBindTexture(GL_TEXTURE_2D, s->m_texture));
        WbxScreen_setFilters(GL_NEAREST, GL_NEAREST);
        // Specifies the storage afresh rather than updating it, because the stride and row count
        // can differ from the size the texture had.
        CHECK(glTexImage2D(GL_TEXTURE_2D, 0, s->m_pixelformat, texWidth, rows, 0, s->m_pixelformat, s->m_pixeltype,
                           pixels));
        CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    }
    __atomic_store_n(&s->forceUpload, 0, __ATOMIC_RELEASE);
    WbxSurface_unlock(s->surface);
    return true;
}

// Draws the layers to framebuffer 0 at W x H. The layer g must be visible or nothing is drawn; v
// may be null or hidden, and then texture 0 is passed in its place.
bool WbxScreen_compose(WbxScreen* g, WbxScreen* v, int32_t W, int32_t H) {
    if (!g || !__atomic_load_n(&g->visible, __ATOMIC_ACQUIRE)) return false;
    const bool gScaled = W != g->m_width || H != g->m_height;
    const bool vVisible = v && __atomic_load_n(&v->visible, __ATOMIC_ACQUIRE);
    const uint32_t vTexture = vVisible ? v->m_texture : 0;
    const bool vScaled = v && (W != v->m_width || H != v->m_height);
    if (!WbxDisplayer_makeCurrent(g->displayer)) return false;
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    CHECK(glViewport(0, 0, W, H));
    WbxTexRect graphRect;
    const WbxRect32 gWhole = {0, 0, g->m_width, g->m_height};
    // A texture loaded from the surface is stride / 4 pixels wide; a screen that still shows
    // its start-up picture (never uploaded) has a texture of its own width.
    const int32_t texWidth = g->showingStartup ? g->m_width : (g->m_stride >> 2);
    // Flipped because surface rows are uploaded top row first, which puts the top of the picture
    // at texture coordinate 0. The video layer below was drawn by GL and is mapped without the
    // flip.
    WbxScreen_mapRect(&graphRect, &gWhole, texWidth > 0 ? texWidth : g->m_width, g->m_height, true);
    const GLenum gf = gScaled ? GL_LINEAR : GL_NEAREST;
    CHECK(glBindTexture(GL_TEXTURE_2D, g->m_texture));
    WbxScreen_setFilters(gf, gf);
    if (v) {
        WbxTexRect videoRect;
        const WbxRect32 vWhole = {0, 0, v->m_width, v->m_height};
        WbxScreen_mapRect(&videoRect, &vWhole, v->m_width, v->m_height, false);
        const GLenum vf = vScaled ? GL_LINEAR : GL_NEAREST;
        if (vTexture) {
            CHECK(glBindTexture(GL_TEXTURE_2D, vTexture));
            WbxScreen_setFilters(vf, vf);
        }
        CHECK(glBindTexture(GL_TEXTURE_2D, 0));
        return WbxContext2D_drawOutput(g->ctx2d, g->m_texture, &graphRect, vTexture, &videoRect);
    }
    CHECK(glBindTexture(GL_TEXTURE_2D, 0));
    return WbxContext2D_drawOutput(g->ctx2d, g->m_texture, &graphRect, 0, nullptr);
}

// Copies a rectangle between layers on the GL side, without touching either surface. A video
// screen can be the source but not the destination. The GL context must already be current, as
// this does not make it so.
bool WbxScreen_blit(WbxScreen* dst, WbxScreen* src, const WbxBlitParam* p) {
    if (!dst || !src || !p || dst->isYUV) return false;
    const WbxRect32 sr = {p->srcX, p->srcY, p->srcWidth, p->srcHeight};
    const WbxRect32 dr = {p->dstX, p->dstY, p->dstWidth, p->dstHeight};
    // Rectangles that reach outside their layer are refused whole, not clipped.
    if (!rectInside(sr, src->m_width, src->m_height) || !rectInside(dr, dst->m_width, dst->m_height)) return false;
    WbxTexRect st, dt;
    WbxScreen_mapRect(&st, &sr, src->m_width, src->m_height, false);
    WbxScreen_mapRect(&dt, &dr, dst->m_width, dst->m_height, false);
    WbxRect32 vp;
    // The viewport confines the drawing to the destination rectangle, so it needs GL's bottom-up
    // y, while the texture rectangles are in 0 to 1 coordinates.
    WbxScreen_flipRect(&vp, &dr, dst->m_height);
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, dst->m_framebuffer));
    CHECK(glViewport(vp.x, vp.y, vp.width, vp.height));
    const bool ok = WbxContext2D_drawTransform(dst->ctx2d, dst->m_texture, &dt, src->m_texture, &st, p->scaleMode,
                                               p->reserved, p->op, p->alpha);
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    return ok;
}

// Works like WbxScreen_blit with a colour as the source: it needs a current context, refuses video
// screens and rectangles not wholly inside, and changes the layer's texture but not the surface. A
// later upload of the surface therefore replaces the filled area.
bool WbxScreen_fill(WbxScreen* s, const WbxFillParam* p) {
    if (!s || !p || s->isYUV) return false;
    const WbxRect32 r = {p->x, p->y, p->width, p->height};
    if (!rectInside(r, s->m_width, s->m_height)) return false;
    WbxRect32 vp;
    WbxScreen_flipRect(&vp, &r, s->m_height);
    WbxTexRect t;
    WbxScreen_mapRect(&t, &r, s->m_width, s->m_height, false);
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, s->m_framebuffer));
    CHECK(glViewport(vp.x, vp.y, vp.width, vp.height));
    // The layer's own texture and the mapped rectangle are passed along with the colour, op and
    // alpha, and the viewport set above limits the result to the filled rectangle.
    const bool ok = WbxContext2D_drawComposite(s->ctx2d, s->m_texture, &t, p->colour, p->op, p->alpha);
    CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
    return ok;
}

} // extern "C"
