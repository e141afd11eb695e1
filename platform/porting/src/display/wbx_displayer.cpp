// The displayer: EGL on the TV window, the drawing context, the start-up picture and the two
// screens of a frame, composed on each present.
#include "wbx_displayer.h"

#include "wbx_gl_check.h"
#include "wbx_graphics.h"
#include "wbx_logfile.h"
#include "wbx_softpresent.h"
#include "wbx_system.h"
#include "wbx_windevice.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

#define CHECK(call) WBX_GL_CHECK(call)

namespace {

std::mutex g_hostLock;
std::condition_variable g_hostChanged;
WbxDisplayHost g_host;
bool g_hasHost = false;
bool g_hostExpected = false;  // the UI thread is making the window: a get waits for it
bool g_toolkitStarting = false;  // the toolkit's start holds the X server now and then
// How long a get waits for a window that is being made (an X server that does not answer).
constexpr auto kHostWaitLimit = std::chrono::seconds(10);
WbxDisplayer* g_displayer = nullptr;
std::atomic<bool> g_simulateReset{false};
std::atomic<bool> g_softAllowed{true};

bool startupWanted() {
    const char* v = WbxInifile_getString(nullptr, "graphics.startup.screen.show");
    return !(v && (!strcasecmp(v, "false") || !strcasecmp(v, "no")));
}

// The start-up picture stands in for a graphics screen until the middleware first draws it.
// Once no screen shows it, its pixels and texture (some 6 MiB at 1280 x 720) are let go; a
// screen made later decodes it again from the resource (WbxDisplayer_getStartupPicture).
void dropStartupPicture(WbxDisplayer* d) {
    WbxScreen* screens[64];
    const int count = WbxGraphics_snapshotScreens(screens, 64);
    if (count == 0) return;  // the screens are not published yet
    for (int i = 0; i < count; ++i)
        if (!screens[i]->isYUV && screens[i]->showingStartup) return;
    for (int i = 0; i < count; ++i) screens[i]->startupPicture = nullptr;
    WbxDisplayer_makeCurrentIfStarted(d);
    WbxPicture_destroy(d->startupPicture);
    d->startupPicture = nullptr;
    std::free(d->startupPixels);
    d->startupPixels = nullptr;
    d->startupPixelCount = 0;
    WbxLogfile_print("[PLATFORM][display] every screen has been drawn: the start-up picture is let go\n");
}

bool visible(const WbxScreen* s) { return s && __atomic_load_n(&s->visible, __ATOMIC_ACQUIRE); }

// The video layer shows one colour over the whole screen: a cleared (or filled) picture at the
// full layer's place.
bool videoUniform(WbxScreen* v) {
    pthread_mutex_lock(&v->surface->lock);
    const WbxRect32 r = v->rect;
    const bool whole = (r.x == 0 && r.y == 0 && r.width == 0 && r.height == 0) ||
                       (r.x == 0 && r.y == 0 && r.width == v->m_width && r.height == v->m_height);
    const bool uniform = v->surface->uniform && whole;
    pthread_mutex_unlock(&v->surface->lock);
    return uniform;
}

// Full-range BT.601 Y'CbCr to R'G'B' bytes as the video shader draws them.
void videoColour(const uint8_t yuv[3], uint8_t rgba[4]) {
    const float y = yuv[0] / 255.0f, u = yuv[1] / 255.0f - 0.5f, v = yuv[2] / 255.0f - 0.5f;
    const float rgb[3] = {y + 1.402f * v, y - 0.344136f * u - 0.714136f * v, y + 1.772f * u};
    for (int k = 0; k < 3; ++k) {
        const float c = rgb[k] < 0.0f ? 0.0f : rgb[k] > 1.0f ? 1.0f : rgb[k];
        rgba[k] = static_cast<uint8_t>(c * 255.0f + 0.5f);
    }
    rgba[3] = 255;
}

// Before the GL side is made, the video layer's texture is only ever clear or one colour: what
// it holds is followed here as an upload would change it. False when the layer needs GL (a
// picture, a part of the layer, another size).
bool followVideoWithoutGL(WbxDisplayer* d, WbxScreen* v, int32_t W, int32_t H) {
    if (W != v->m_width || H != v->m_height) return false;
    if (!d->underKnown) {
        std::memset(d->underRGBA, 0, 4);  // a new texture is cleared
        d->underKnown = 1;
    }
    if (__atomic_exchange_n(&v->clearPending, 0, __ATOMIC_ACQ_REL)) std::memset(d->underRGBA, 0, 4);
    if (!WbxSurface_isDirty(v->surface) && !__atomic_load_n(&v->forceUpload, __ATOMIC_ACQUIRE)) return true;
    uint8_t* buffer = nullptr;
    int32_t stride = 0;
    if (!WbxSurface_lock(v->surface, &buffer, &stride, false)) return true;
    if (!videoUniform(v)) {
        WbxSurface_unlock(v->surface);
        return false;
    }
    const bool swapped = v->uvOrder == 0;
    const uint8_t* planes = v->surface->uniformYUV;
    const uint8_t yuv[3] = {planes[0], planes[swapped ? 2 : 1], planes[swapped ? 1 : 2]};
    videoColour(yuv, d->underRGBA);
    v->showingStartup = 0;
    __atomic_store_n(&v->forceUpload, 0, __ATOMIC_RELEASE);
    WbxSurface_unlock(v->surface);
    return true;
}

// The start-up picture a graphics screen shows, at the screen's own size, as ARGB words (a
// screen of another size draws it scaled, with GL); zeros (clear) without a picture.
const uint32_t* startupPixels(WbxDisplayer* d, WbxScreen* g) {
    const size_t count = static_cast<size_t>(g->m_width) * static_cast<size_t>(g->m_height);
    if (d->startupPixels && d->startupPixelCount == count) return d->startupPixels;
    WbxPictureInfo info{};
    if (g->startupPicture &&
        (!WbxPicture_getInfo(g->startupPicture, &info) || info.width != g->m_width || info.height != g->m_height))
        return nullptr;
    std::free(d->startupPixels);
    d->startupPixels = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    d->startupPixelCount = d->startupPixels ? count : 0;
    if (!d->startupPixels || !g->startupPicture) return d->startupPixels;
    WbxPictureTarget target{};
    target.pointer = d->startupPixels;
    target.length = count * sizeof(uint32_t);
    target.bytesPerPixel = 4;
    if (!WbxPicture_decode(g->startupPicture, 0, WBX_DECODE_BUFFER, &target)) {
        std::free(d->startupPixels);
        d->startupPixels = nullptr;
        d->startupPixelCount = 0;
    }
    return d->startupPixels;
}

// Presents without GL when the compose would only put the graphics screen (or the start-up
// picture it shows) over the key colour or over one video colour, at the window's own size.
// False leaves the present to GL.
bool presentSoftly(WbxDisplayer* d, WbxScreen* g, WbxScreen* v) {
    if (!g_softAllowed.load() || !g || !d->ctx2d || !d->softX || !visible(g) || g->isYUV ||
        g->format != WBX_FORMAT_ARGB8888 || __atomic_load_n(&g->clearPending, __ATOMIC_ACQUIRE) ||
        g->m_width != d->m_width || g->m_height != d->m_height || g->surface->width != g->m_width ||
        g->surface->height != g->m_height)
        return false;
    // A screen not drawn yet shows the start-up picture (drawn into its texture when GL is made).
    const bool startup = g->showingStartup && !WbxSurface_isDirty(g->surface) &&
                         !__atomic_load_n(&g->forceUpload, __ATOMIC_ACQUIRE);
    if (startup && d->glReady) return false;
    const uint32_t* shown = startup ? startupPixels(d, g) : nullptr;
    if (startup && !shown) return false;
    if (!d->softTried) {
        d->softTried = 1;
        d->softPresent = WbxSoftPresent_create(d->softX, d->host.window);
        WbxLogfile_print("[PLATFORM][display] presents %s\n",
                         d->softPresent ? "go without GL while no video picture shows" : "always compose with GL");
    }
    if (!d->softPresent) return false;
    WbxSoftUnder under{};
    under.graphAlpha = 1.0f;
    if (visible(v) && !d->glReady) {
        if (!followVideoWithoutGL(d, v, g->m_width, g->m_height)) return false;
        under.video = true;
        std::memcpy(under.rgba, d->underRGBA, 4);
        under.graphAlpha = std::atomic_ref<float>(d->ctx2d->graphAlpha).load(std::memory_order_relaxed);
    } else if (visible(v)) {
        if (!videoUniform(v)) return false;
        // A clear or a new picture changes the layer's texture: its colour is read again.
        const bool cleared = __atomic_load_n(&v->clearPending, __ATOMIC_ACQUIRE);
        const bool uploaded = WbxScreen_upload(v, g->m_width, g->m_height);
        if (cleared || uploaded) d->underKnown = 0;
        // A picture written meanwhile is uploaded and composed by GL.
        if (!videoUniform(v)) return false;
        if (!d->underKnown) {
            CHECK(glBindFramebuffer(GL_FRAMEBUFFER, v->m_framebuffer));
            CHECK(glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, d->underRGBA));
            CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
            d->underKnown = 1;
        }
        under.video = true;
        std::memcpy(under.rgba, d->underRGBA, 4);
        under.graphAlpha = std::atomic_ref<float>(d->ctx2d->graphAlpha).load(std::memory_order_relaxed);
    }
    bool composed;
    if (startup) {
        composed = WbxSoftPresent_compose(d->softPresent, reinterpret_cast<const uint8_t*>(shown), g->m_width * 4,
                                          g->m_width, g->m_height, under);
    } else {
        uint8_t* pixels = nullptr;
        int32_t stride = 0;
        if (!WbxSurface_lock(g->surface, &pixels, &stride, false)) return false;
        composed = WbxSoftPresent_compose(d->softPresent, pixels, stride, g->m_width, g->m_height, under);
        // The read took the change: the texture is loaded again when GL next composes.
        WbxSurface_unlock(g->surface);
        g->showingStartup = 0;
        __atomic_store_n(&g->forceUpload, 1, __ATOMIC_RELEASE);
    }
    if (composed && WbxSoftPresent_show(d->softPresent)) return true;
    WbxLogfile_print("[PLATFORM][display] a present without GL failed: GL composes from now on\n");
    WbxSoftPresent_destroy(d->softPresent);
    d->softPresent = nullptr;
    return false;
}

// Makes the GL side of a displayer whose EGL context is current: the drawing context's
// programs, the start-up picture's texture and the textures of the screens made so far.
bool startGL(WbxDisplayer* d) {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    WbxGL_check("glGetString(GL_EXTENSIONS)", __FILE__, __LINE__);
    // The reset status is queried only when the robustness extension is listed.
    if (ext && std::strstr(ext, "GL_EXT_robustness")) {
        d->getResetStatus = reinterpret_cast<void*>(eglGetProcAddress("glGetGraphicsResetStatusEXT"));
        d->canQueryReset = d->getResetStatus != nullptr;
    }
    if (!d->ctx2d || !WbxContext2D_initGL(d->ctx2d)) return false;
    d->glReady = 1;
    if (d->startupPicture) WbxPicture_createTexture(d->startupPicture);
    WbxScreen* screens[64];
    const int count = WbxGraphics_snapshotScreens(screens, 64);
    auto make = [](WbxScreen* s) {
        if (!s || s->m_framebuffer) return;
        WbxScreen_initGL(s);
        // A screen still at its start-up picture has it in its texture now, as at its creation;
        // the others load their surfaces at the next upload.
        if (s->showingStartup) __atomic_store_n(&s->forceUpload, 0, __ATOMIC_RELEASE);
    };
    for (int i = 0; i < count; ++i) make(screens[i]);
    for (WbxScreen* s : d->screens) make(s);
    // The video layer's colour is read back from its texture from now on.
    d->underKnown = 0;
    std::free(d->startupPixels);
    d->startupPixels = nullptr;
    d->startupPixelCount = 0;
    return true;
}

void bindCurrent(WbxDisplayer* d) {
    if (!d->current.context) return;
    if (eglGetCurrentContext() == d->current.context && eglGetCurrentSurface(EGL_DRAW) == d->current.surface) return;
    eglMakeCurrent(d->current.display, d->current.surface, d->current.surface, d->current.context);
}

// Makes the GL side at its first use; once it failed, the displayer stays without GL.
bool ensureGL(WbxDisplayer* d) {
    if (d->glReady) return true;
    if (d->glFailed) return false;
    const auto started = std::chrono::steady_clock::now();
    if (!WbxDisplayer_setupEGL(d) || !startGL(d)) {
        d->glFailed = 1;
        WbxLogfile_print("[PLATFORM][display] GL could not be made: presents go without it\n");
        return false;
    }
    WbxLogfile_print("[PLATFORM][display] GL made at its first use in %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started)
                                                .count()));
    return true;
}

} // namespace

extern "C" {

void WbxDisplayHost_set(const WbxDisplayHost* host) {
    std::lock_guard<std::mutex> guard(g_hostLock);
    g_hasHost = host != nullptr;
    g_hostExpected = false;
    if (host) g_host = *host;
    else std::memset(&g_host, 0, sizeof g_host);
    g_hostChanged.notify_all();
}

void WbxDisplayHost_expect(void) {
    std::lock_guard<std::mutex> guard(g_hostLock);
    if (!g_hasHost) g_hostExpected = true;
}

bool WbxDisplayHost_get(WbxDisplayHost* out) {
    std::unique_lock<std::mutex> lock(g_hostLock);
    if (g_hostExpected && !g_hasHost) {
        if (!g_hostChanged.wait_for(lock, kHostWaitLimit, [] { return !g_hostExpected; })) {
            g_hostExpected = false;
            WbxLogfile_print("[PLATFORM][graphics][WbxDisplayer][host] no window within %d s: going on without one\n",
                             static_cast<int>(kHostWaitLimit.count()));
        }
    }
    if (!g_hasHost) return false;
    if (out) *out = g_host;
    return true;
}

void WbxDisplayHost_toolkitStarting(void) {
    std::lock_guard<std::mutex> guard(g_hostLock);
    g_toolkitStarting = true;
}

void WbxDisplayHost_toolkitStarted(void) {
    std::lock_guard<std::mutex> guard(g_hostLock);
    g_toolkitStarting = false;
    g_hostChanged.notify_all();
}

void WbxDisplayHost_awaitToolkit(void) {
    std::unique_lock<std::mutex> lock(g_hostLock);
    if (!g_toolkitStarting) return;
    if (!g_hostChanged.wait_for(lock, kHostWaitLimit, [] { return !g_toolkitStarting; })) {
        g_toolkitStarting = false;
        WbxLogfile_print("[PLATFORM][graphics][WbxDisplayer][host] the toolkit did not start within %d s: going on\n",
                         static_cast<int>(kHostWaitLimit.count()));
    }
}

void WbxDisplayHost_exposed(void) {
    if (WbxGraphics_isRunning()) WbxGraphics_present();
}

void WbxDisplayer_simulateReset(void) { g_simulateReset.store(true); }
void WbxDisplayer_allowSoftPresent(bool allow) { g_softAllowed.store(allow); }

WbxDisplayer* WbxDisplayer_create(void) {
    if (g_displayer) {
        ++g_displayer->refCount;
        return g_displayer;
    }
    auto* d = static_cast<WbxDisplayer*>(std::calloc(1, sizeof(WbxDisplayer)));
    if (!d) return nullptr;
    g_displayer = d;
    d->refCount = 1;
    if (!WbxDisplayHost_get(&d->host) || d->host.window == 0) {
        WbxDisplayer_release(d);
        return nullptr;
    }
    d->softX = WbxEGL_openWindowConnection(nullptr);
    // Without a connection of its own every present needs GL: it is made now.
    if (!d->softX && !WbxDisplayer_setupEGL(d)) {
        WbxDisplayer_release(d);
        return nullptr;
    }
    if (startupWanted()) {
        size_t size = 0;
        const void* bytes = WbxSystem_loadSysResource("startup", &size);
        if (bytes && size) {
            d->startupBytes = bytes;
            d->startupSize = size;
            d->startupPicture = WbxPicture_create(bytes, size, d->eglContext != nullptr);
        }
    }
    d->ctx2d = WbxContext2D_createWithoutGL();
    d->fitPending = 0;
    if (d->eglContext && !startGL(d)) {
        WbxDisplayer_release(d);
        return nullptr;
    }
    return d;
}

void WbxDisplayer_release(WbxDisplayer* d) {
    if (!d) return;
    if (--d->refCount > 0) return;
    if (d->ctx2d) {
        WbxDisplayer_makeCurrentIfStarted(d);
        WbxContext2D_destroy(d->ctx2d);
        d->ctx2d = nullptr;
    }
    if (d->startupPicture) {
        WbxDisplayer_makeCurrentIfStarted(d);
        WbxPicture_destroy(d->startupPicture);
        d->startupPicture = nullptr;
    }
    std::free(d->startupPixels);
    d->startupPixels = nullptr;
    WbxDisplayer_teardownEGL(d, true, true, true);
    WbxSoftPresent_destroy(d->softPresent);
    d->softPresent = nullptr;
    WbxEGL_closeWindowConnection(d->softX);
    d->softX = nullptr;
    if (g_displayer == d) g_displayer = nullptr;
    std::free(d);
}

bool WbxDisplayer_setupEGL(WbxDisplayer* d) {
    if (!d) return false;
    if (!d->eglDisplay) {
        const WbxEGLDescription desc = {1, 0, 0, 1};
        d->eglDisplay = WbxEGL_createDisplay(&desc);
    }
    if (d->eglDisplay && !d->eglSurface) d->eglSurface = WbxEGL_createSurface(d->eglDisplay, 2048, 2048, WBX_EGL_WINDOW);
    if (d->eglDisplay && d->eglSurface && !d->eglContext) d->eglContext = WbxEGL_createContext(d->eglDisplay, nullptr);
    if (!d->eglDisplay || !d->eglSurface || !d->eglContext) {
        WbxDisplayer_teardownEGL(d, true, true, true);
        return false;
    }
    WbxEGL_getCurrentSet(d->eglDisplay, d->eglSurface, d->eglContext, &d->current);
    bindCurrent(d);
    return true;
}

void WbxDisplayer_teardownEGL(WbxDisplayer* d, bool display, bool context, bool surface) {
    if (!d || !d->eglDisplay) return;
    eglMakeCurrent(d->current.display ? d->current.display : d->eglDisplay->display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                   EGL_NO_CONTEXT);
    if (context && d->eglContext) {
        WbxEGL_destroyContext(d->eglDisplay, d->eglContext);
        d->eglContext = nullptr;
        d->current.context = nullptr;
    }
    if (surface && d->eglSurface) {
        WbxEGL_destroySurface(d->eglDisplay, d->eglSurface);
        d->eglSurface = nullptr;
        d->current.surface = nullptr;
    }
    if (display) {
        WbxEGL_destroyDisplay(d->eglDisplay);
        d->eglDisplay = nullptr;
        d->current.display = nullptr;
    }
}

bool WbxDisplayer_makeCurrent(WbxDisplayer* d) {
    if (!d || !ensureGL(d)) return false;
    bindCurrent(d);
    return true;
}

bool WbxDisplayer_makeCurrentIfStarted(WbxDisplayer* d) {
    if (!d || !d->glReady) return false;
    bindCurrent(d);
    return true;
}

bool WbxDisplayer_hasGL(const WbxDisplayer* d) { return d && d->glReady; }

WbxScreen* WbxDisplayer_getScreen(WbxDisplayer* d, int index) {
    if (!d || index < 0 || index > 1) return nullptr;
    return __atomic_load_n(&d->screens[index], __ATOMIC_ACQUIRE);
}

WbxContext2D* WbxDisplayer_getContext2D(WbxDisplayer* d) { return d ? d->ctx2d : nullptr; }
WbxPicture* WbxDisplayer_getStartupPicture(WbxDisplayer* d) {
    if (!d) return nullptr;
    // Dropped once every screen was drawn over: a screen made later shows it again.
    if (!d->startupPicture && d->startupBytes)
        d->startupPicture = WbxPicture_create(d->startupBytes, d->startupSize, WbxDisplayer_makeCurrentIfStarted(d));
    return d->startupPicture;
}

void WbxDisplayer_requestFit(WbxDisplayer* d) {
    if (d) __atomic_store_n(&d->fitPending, 1, __ATOMIC_RELEASE);
}

void WbxDisplayer_fitWindow(WbxDisplayer* d, int32_t w, int32_t h) {
    if (!d || (w == d->m_width && h == d->m_height)) return;
    d->m_width = w;
    d->m_height = h;
    // The UI thread gives the client area this size, centres the window on the desktop and
    // shows it; the render thread does not wait for it.
    if (d->host.requestFit) d->host.requestFit(w, h);
}

bool WbxDisplayer_setScreen(WbxDisplayer* d, WbxScreen* screen, int index) {
    if (!d) return false;
    WbxScreen* const old = d->screens[0];
    if (index == 1) {
        __atomic_store_n(&d->screens[1], screen, __ATOMIC_RELEASE);
    } else if (index == 0) {
        if (old && screen && screen != old) {
            const WbxBlitParam p = {0, 0, screen->m_width, screen->m_height, 0, 0, old->m_width, old->m_height,
                                    1, 0, 0, nullptr};
            // The old screen's texture may lag its surface after presents without GL.
            if (WbxDisplayer_makeCurrent(d)) {
                WbxScreen_upload(old, old->m_width, old->m_height);
                WbxScreen_blit(screen, old, &p);
            }
        }
        __atomic_store_n(&d->screens[0], screen, __ATOMIC_RELEASE);
    } else {
        return false;
    }
    if (index == 0 && screen && screen != old) {
        // A new graphics screen is put on the window at once: the window may have been shown
        // (and presented) before it came, and nothing else presents until the middleware draws.
        if (d->m_width == 0 || d->m_height == 0) WbxDisplayer_fitWindow(d, screen->m_width, screen->m_height);
        WbxDisplayer_present(d);
    }
    return true;
}

bool WbxDisplayer_recover(WbxDisplayer* d) {
    if (!d || !d->glReady) return false;
    WbxScreen* screens[64];
    const int count = WbxGraphics_snapshotScreens(screens, 64);
    for (int i = 0; i < count; ++i) WbxScreen_releaseGL(screens[i]);
    WbxPicture_deleteTexture(d->startupPicture);
    WbxContext2D_releaseGL(d->ctx2d);
    WbxDisplayer_teardownEGL(d, false, true, false);
    if (!WbxDisplayer_setupEGL(d)) return false;
    if (d->ctx2d) WbxContext2D_initGL(d->ctx2d);
    if (d->startupPicture) WbxPicture_createTexture(d->startupPicture);
    for (int i = 0; i < count; ++i) WbxScreen_initGL(screens[i]);
    return true;
}

static GLenum resetStatus(WbxDisplayer* d) {
    if (g_simulateReset.exchange(false)) return 0x8253; // GL_GUILTY_CONTEXT_RESET_EXT
    if (!d->canQueryReset) return GL_NO_ERROR;
    const auto query = reinterpret_cast<GLenum (*)(void)>(d->getResetStatus);
    const GLenum status = query();
    WbxGL_check("glGetGraphicsResetStatusEXT()", __FILE__, __LINE__);
    return status;
}

bool WbxDisplayer_present(WbxDisplayer* d) {
    if (!d || (!d->glReady && !d->softX)) return false;
    if (d->host.isMinimized && d->host.isMinimized()) return true;
    WbxScreen* graphics = WbxDisplayer_getScreen(d, 0);
    WbxScreen* video = WbxDisplayer_getScreen(d, 1);
    if (__atomic_exchange_n(&d->fitPending, 0, __ATOMIC_ACQ_REL) && graphics)
        WbxDisplayer_fitWindow(d, graphics->m_width, graphics->m_height);
    // The client size as the window surface sees it, or the window itself before GL is made.
    EGLint w = 0, h = 0;
    if (WbxDisplayer_makeCurrentIfStarted(d)) {
        eglQuerySurface(d->current.display, d->current.surface, EGL_WIDTH, &w);
        eglQuerySurface(d->current.display, d->current.surface, EGL_HEIGHT, &h);
    } else {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(static_cast<Display*>(d->softX), d->host.window, &a)) return false;
        w = a.width;
        h = a.height;
    }
    if (w <= 0 || h <= 0) return true;
    bool result = true;
    if (w != d->m_width || h != d->m_height) {
        d->m_width = w;
        d->m_height = h;
        result = false;
    }
    if (d->glReady && resetStatus(d) != GL_NO_ERROR) {
        WbxDisplayer_recover(d);
        if (resetStatus(d) != GL_NO_ERROR) return result;
    }
    if (presentSoftly(d, graphics, video)) {
        if (d->startupPicture) dropStartupPicture(d);
        return result;
    }
    if (!WbxDisplayer_makeCurrent(d)) return false;
    // GL may load another video picture: its colour is read again when it is one colour.
    d->underKnown = 0;
    bool composed = false;
    if (graphics && d->ctx2d) {
        WbxScreen_upload(graphics, graphics->m_width, graphics->m_height);
        if (video) WbxScreen_upload(video, graphics->m_width, graphics->m_height);
        composed = WbxScreen_compose(graphics, video, d->m_width, d->m_height);
    }
    if (!composed) {
        // Without a drawing context the clear uses the key colour itself.
        static const float kKey[4] = {127.0f / 255, 143.0f / 255, 63.0f / 255, 1.0f};
        const float* key = d->ctx2d ? d->ctx2d->transclr : kKey;
        CHECK(glViewport(0, 0, d->m_width, d->m_height));
        CHECK(glBindFramebuffer(GL_FRAMEBUFFER, 0));
        CHECK(glDisable(GL_SCISSOR_TEST));
        CHECK(glDisable(GL_DITHER));
        CHECK(glClearColor(key[0], key[1], key[2], key[3]));
        CHECK(glClear(GL_COLOR_BUFFER_BIT));
    }
    CHECK(glFinish());
    WbxEGL_swap(d->eglDisplay, d->eglSurface);
    if (d->startupPicture && composed) dropStartupPicture(d);
    return result;
}

} // extern "C"
