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
    WbxPicture_destroy(d->startupPicture);
    d->startupPicture = nullptr;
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

// Presents without GL when the compose would only put the graphics screen over the key colour
// or over one video colour, at the window's own size. False leaves the present to GL.
bool presentSoftly(WbxDisplayer* d, WbxScreen* g, WbxScreen* v) {
    if (!g_softAllowed.load() || !g || !d->ctx2d || !visible(g) || g->showingStartup || g->isYUV ||
        g->format != WBX_FORMAT_ARGB8888 || __atomic_load_n(&g->clearPending, __ATOMIC_ACQUIRE) ||
        g->m_width != d->m_width || g->m_height != d->m_height || g->surface->width != g->m_width ||
        g->surface->height != g->m_height)
        return false;
    if (!d->softTried) {
        d->softTried = 1;
        d->softPresent = WbxSoftPresent_create(d->eglDisplay->xDisplay, d->eglDisplay->nativeWindow);
        WbxLogfile_print("[PLATFORM][display] presents %s\n",
                         d->softPresent ? "go without GL while no video picture shows" : "always compose with GL");
    }
    if (!d->softPresent) return false;
    WbxSoftUnder under{};
    under.graphAlpha = 1.0f;
    if (visible(v)) {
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
    uint8_t* pixels = nullptr;
    int32_t stride = 0;
    if (!WbxSurface_lock(g->surface, &pixels, &stride, false)) return false;
    const bool composed = WbxSoftPresent_compose(d->softPresent, pixels, stride, g->m_width, g->m_height, under);
    // The read took the change: the texture is loaded again when GL next composes.
    WbxSurface_unlock(g->surface);
    __atomic_store_n(&g->forceUpload, 1, __ATOMIC_RELEASE);
    if (composed && WbxSoftPresent_show(d->softPresent)) return true;
    WbxLogfile_print("[PLATFORM][display] a present without GL failed: GL composes from now on\n");
    WbxSoftPresent_destroy(d->softPresent);
    d->softPresent = nullptr;
    return false;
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
    if (!WbxDisplayHost_get(&d->host) || d->host.window == 0 || !WbxDisplayer_setupEGL(d)) {
        WbxDisplayer_release(d);
        return nullptr;
    }
    if (startupWanted()) {
        size_t size = 0;
        const void* bytes = WbxSystem_loadSysResource("startup", &size);
        if (bytes && size) {
            d->startupBytes = bytes;
            d->startupSize = size;
            d->startupPicture = WbxPicture_create(bytes, size, true);
        }
    }
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    WbxGL_check("glGetString(GL_EXTENSIONS)", __FILE__, __LINE__);
    // The reset status is queried only when the robustness extension is listed.
    if (ext && std::strstr(ext, "GL_EXT_robustness")) {
        d->getResetStatus = reinterpret_cast<void*>(eglGetProcAddress("glGetGraphicsResetStatusEXT"));
        d->canQueryReset = d->getResetStatus != nullptr;
    }
    d->ctx2d = WbxContext2D_create();
    d->fitPending = 0;
    return d;
}

void WbxDisplayer_release(WbxDisplayer* d) {
    if (!d) return;
    if (--d->refCount > 0) return;
    if (d->ctx2d) {
        WbxDisplayer_makeCurrent(d);
        WbxContext2D_destroy(d->ctx2d);
        d->ctx2d = nullptr;
    }
    if (d->startupPicture) {
        WbxDisplayer_makeCurrent(d);
        WbxPicture_destroy(d->startupPicture);
        d->startupPicture = nullptr;
    }
    WbxDisplayer_teardownEGL(d, true, true, true);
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
    WbxDisplayer_makeCurrent(d);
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
        // Its X connection closes with the display.
        WbxSoftPresent_destroy(d->softPresent);
        d->softPresent = nullptr;
        d->softTried = 0;
        WbxEGL_destroyDisplay(d->eglDisplay);
        d->eglDisplay = nullptr;
        d->current.display = nullptr;
    }
}

void WbxDisplayer_makeCurrent(WbxDisplayer* d) {
    if (!d || !d->current.context) return;
    if (eglGetCurrentContext() == d->current.context && eglGetCurrentSurface(EGL_DRAW) == d->current.surface) return;
    eglMakeCurrent(d->current.display, d->current.surface, d->current.surface, d->current.context);
}

WbxScreen* WbxDisplayer_getScreen(WbxDisplayer* d, int index) {
    if (!d || index < 0 || index > 1) return nullptr;
    return __atomic_load_n(&d->screens[index], __ATOMIC_ACQUIRE);
}

WbxContext2D* WbxDisplayer_getContext2D(WbxDisplayer* d) { return d ? d->ctx2d : nullptr; }
WbxPicture* WbxDisplayer_getStartupPicture(WbxDisplayer* d) {
    if (!d) return nullptr;
    // Dropped once every screen was drawn over: a screen made later shows it again.
    if (!d->startupPicture && d->startupBytes) {
        WbxDisplayer_makeCurrent(d);
        d->startupPicture = WbxPicture_create(d->startupBytes, d->startupSize, true);
    }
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
            WbxDisplayer_makeCurrent(d);
            WbxScreen_blit(screen, old, &p);
        }
        __atomic_store_n(&d->screens[0], screen, __ATOMIC_RELEASE);
    } else {
        return false;
    }
    if (index == 0 && screen && screen != old) {
        // A new graphics screen is put on the window at once: the window may have been shown
        // (and presented) before it came, and nothing else presents until the middleware draws.
        WbxDisplayer_makeCurrent(d);
        if (d->m_width == 0 || d->m_height == 0) WbxDisplayer_fitWindow(d, screen->m_width, screen->m_height);
        WbxDisplayer_present(d);
    }
    return true;
}

bool WbxDisplayer_recover(WbxDisplayer* d) {
    if (!d) return false;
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
    if (!d || !d->eglDisplay || !d->eglSurface) return false;
    if (d->host.isMinimized && d->host.isMinimized()) return true;
    WbxScreen* graphics = WbxDisplayer_getScreen(d, 0);
    WbxScreen* video = WbxDisplayer_getScreen(d, 1);
    if (__atomic_exchange_n(&d->fitPending, 0, __ATOMIC_ACQ_REL) && graphics)
        WbxDisplayer_fitWindow(d, graphics->m_width, graphics->m_height);
    WbxDisplayer_makeCurrent(d);
    // The client size as the window surface sees it.
    EGLint w = 0, h = 0;
    eglQuerySurface(d->current.display, d->current.surface, EGL_WIDTH, &w);
    eglQuerySurface(d->current.display, d->current.surface, EGL_HEIGHT, &h);
    if (w <= 0 || h <= 0) return true;
    bool result = true;
    if (w != d->m_width || h != d->m_height) {
        d->m_width = w;
        d->m_height = h;
        result = false;
    }
    if (resetStatus(d) != GL_NO_ERROR) {
        WbxDisplayer_recover(d);
        if (resetStatus(d) != GL_NO_ERROR) return result;
    }
    if (presentSoftly(d, graphics, video)) {
        if (d->startupPicture) dropStartupPicture(d);
        return result;
    }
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
