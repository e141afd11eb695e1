// EGL display, surfaces and contexts on the TV window, and the readback and dump aids.
#include "wbx_egl.h"

#include "wbx_displayer.h"
#include "wbx_gl_check.h"
#include "wbx_logfile.h"
#include "wbx_system.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Process-wide lists; render thread only.
WbxEGLDisplay* g_displays = nullptr;
WbxEGLSurface* g_surfaces = nullptr;
WbxEGLContext* g_contexts = nullptr;
// Counted up on linking and down on unlinking, so each count matches the length of its list.
int g_displayCount = 0, g_surfaceCount = 0, g_contextCount = 0;
// Numbers the dump files. While it is still 0, the dump also creates its folder.
int g_dumpCounter = 0;

// Walks the links rather than the items, so removing the head needs no case of its own. The item
// is only compared until it is found. The destroy functions therefore use a false result to turn
// away a record that is not in the list, such as one already destroyed.
template <typename T> bool unlink(T*& head, T* item) {
    for (T** p = &head; *p; p = &(*p)->next) {
        if (*p == item) {
            *p = item->next;
            item->next = nullptr;
            return true;
        }
    }
    return false;
}

EGLDisplay dpy(WbxEGLDisplay* d) { return static_cast<EGLDisplay>(d->display); }

// Errors on our own X connections (the TV window gone before the display was released, for
// example) are logged instead of ending the process; other connections keep their handler.
XErrorHandler g_previousHandler = nullptr;
// The handler goes in once and stays. A second XSetErrorHandler would return onXError as the
// previous handler, and an error on a foreign connection would then call itself without end.
bool g_handlerInstalled = false;
// Atomic, so that WbxEGL_xErrorCount can read it from another thread without a lock.
std::atomic<uint64_t> g_xErrors{0};
// The connections opened by WbxEGL_openWindowConnection that are still open.
std::mutex g_ownLock;
std::vector<Display*> g_own;

// Compares the pointer only and never looks into the connection.
bool ownConnection(Display* x) {
    std::lock_guard<std::mutex> guard(g_ownLock);
    return std::find(g_own.begin(), g_own.end(), x) != g_own.end();
}

// Xlib has one error handler for the whole process, so the connection decides here who deals with
// the error. It takes g_ownLock, so no Xlib call that may report an error can be made while that
// lock is held.
int onXError(Display* x, XErrorEvent* e) {
    if (ownConnection(x)) {
        g_xErrors.fetch_add(1);
        WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][xerror] X error %d on request %d\n", e->error_code,
                         e->request_code);
        return 0;
    }
    return g_previousHandler ? g_previousHandler(x, e) : 0;
}

// The record must come from calloc. A record without a window has a null xDisplay, which the close
// accepts. EGL is not terminated here; that is up to the caller.
void freeDisplayRecord(WbxEGLDisplay* d) {
    WbxEGL_closeWindowConnection(d->xDisplay);
    std::free(d);
}

} // namespace

extern "C" {

// Writes the key and value pairs for eglChooseConfig and returns how many ints were written. The
// list is longest with alpha: eight pairs and the terminator, 17 ints; without alpha it is 15. A
// smaller max cuts the list and loses EGL_NONE, so callers should give room for at least 17.
int WbxEGL_configAttributes(const WbxEGLDescription* desc, int32_t* out, int max) {
    int32_t list[20];
    int n = 0;
    list[n++] = EGL_RENDERABLE_TYPE;
    list[n++] = EGL_OPENGL_ES2_BIT;
    if (desc->alpha) {
        list[n++] = EGL_BUFFER_SIZE;
        list[n++] = 32;
    }
    list[n++] = EGL_RED_SIZE;
    list[n++] = 8;
    list[n++] = EGL_GREEN_SIZE;
    list[n++] = 8;
    list[n++] = EGL_BLUE_SIZE;
    list[n++] = 8;
    list[n++] = EGL_ALPHA_SIZE;
    // eglChooseConfig takes these sizes as minimums. A 0 therefore does not shut out configs that
    // do have alpha, depth or stencil bits.
    list[n++] = desc->alpha ? 8 : 0;
    list[n++] = EGL_DEPTH_SIZE;
    list[n++] = desc->depth ? 24 : 0;
    list[n++] = EGL_STENCIL_SIZE;
    list[n++] = desc->stencil ? 8 : 0;
    list[n++] = EGL_NONE;
    const int count = std::min(n, max);
    std::memcpy(out, list, sizeof(int32_t) * static_cast<size_t>(count));
    return count;
}

// In an address-sanitizer build the GL driver that eglInitialize loaded stays mapped until the
// process ends. Otherwise eglTerminate unloads it, its globals stop being roots for the leak
// checker, and the blocks they still point to are reported as leaks at exit.
static void keepDriverForLeakCheck() {
#if defined(__SANITIZE_ADDRESS__)
    // Visits every loaded library; returning 0 from the callback keeps the walk going to the last
    // one.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            // RTLD_NOLOAD opens only what is already mapped, so nothing new is loaded, and
            // RTLD_NODELETE marks that library to stay.
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libgallium")))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

// Returns null when there is no host window or the X server can't be reached. The caller owns the
// connection and gives it back through WbxEGL_closeWindowConnection. The window argument may be
// null.
void* WbxEGL_openWindowConnection(unsigned long* window) {
    WbxDisplayHost host;
    if (!WbxDisplayHost_get(&host) || host.window == 0) return nullptr;
    // Our own connection: the UI thread's Xlib connection is not shared across threads.
    WbxDisplayHost_awaitToolkit();
    // With an empty name, XOpenDisplay gets null and takes the display from the DISPLAY
    // environment variable.
    Display* x = XOpenDisplay(host.displayName[0] ? host.displayName : nullptr);
    if (!x) return nullptr;
    {
        std::lock_guard<std::mutex> guard(g_ownLock);
        // Listed before it is handed out, so that onXError recognises errors caused by the
        // caller's first requests.
        g_own.push_back(x);
    }
    if (!g_handlerInstalled) {
        g_previousHandler = XSetErrorHandler(onXError);
        g_handlerInstalled = true;
    }
    if (window) *window = host.window;
    return x;
}

// Accepts null, so a display made without a window can go through the same path.
void WbxEGL_closeWindowConnection(void* connection) {
    auto* x = static_cast<Display*>(connection);
    if (!x) return;
    {
        std::lock_guard<std::mutex> guard(g_ownLock);
        g_own.erase(std::remove(g_own.begin(), g_own.end(), x), g_own.end());
    }
    // Called with g_ownLock released: closing syncs the connection, which can run onXError, and
    // that takes the same lock.
    XCloseDisplay(x);
}

// Builds the record step by step and returns null on any failure, after giving back the record and
// its connection. With mainWindow set, the display is opened on our own X connection to the TV
// window; otherwise the default EGL display is used.
WbxEGLDisplay* WbxEGL_createDisplay(const WbxEGLDescription* desc) {
    if (!desc) return nullptr;
    // Zeroed memory matters: null slots count as free, and a null xDisplay means there is no
    // connection to close.
    auto* d = static_cast<WbxEGLDisplay*>(std::calloc(1, sizeof(WbxEGLDisplay)));
    if (!d) return nullptr;
    // On this path nativeWindow stays 0, so surfaceCreate later refuses window surfaces and only
    // pbuffers can be made.
    EGLNativeDisplayType native = EGL_DEFAULT_DISPLAY;
    if (desc->mainWindow) {
        auto* x = static_cast<Display*>(WbxEGL_openWindowConnection(&d->nativeWindow));
        if (!x) {
            std::free(d);
            return nullptr;
        }
        d->xDisplay = x;
        native = reinterpret_cast<EGLNativeDisplayType>(x);
    }
    EGLDisplay display = eglGetDisplay(native);
    if (display == EGL_NO_DISPLAY) {
        WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] eglGetDisplay failed with error :0x%x.\n",
                         eglGetError());
        freeDisplayRecord(d);
        return nullptr;
    }
    d->display = display;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] eglInitialize failed with error :0x%x.\n",
                         eglGetError());
        freeDisplayRecord(d);
        return nullptr;
    }
    d->major = major;
    d->minor = minor;
    keepDriverForLeakCheck();
    WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] EGL(%d.%d) initialized.\n", major, minor);
    const char* vendor = eglQueryString(display, EGL_VENDOR);
    WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] Verdor:%s.\n", vendor ? vendor : "");
    const char* ext = eglQueryString(display, EGL_EXTENSIONS);
    if (!ext) ext = "";
    WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] Extensions:%s.\n", ext);
    // WbxEGL_createContext picks its attribute list by this flag, because a driver without the
    // extension rejects the reset attributes.
    d->robust = std::strstr(ext, "EGL_EXT_create_context_robustness") ? 1 : 0;
    int32_t attrs[20];
    WbxEGL_configAttributes(desc, attrs, 20);
    EGLint count = 0;
    // EGL stores at most WBX_EGL_CONFIGS handles and sets count to the number stored, so loops up
    // to configCount stay inside the array.
    if (!eglChooseConfig(display, attrs, reinterpret_cast<EGLConfig*>(d->configs), WBX_EGL_CONFIGS, &count)) {
        WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] eglChooseConfig failed with error :0x%x.\n",
                         eglGetError());
        freeDisplayRecord(d);
        return nullptr;
    }
    // eglChooseConfig also succeeds when nothing matches, so an empty result needs its own test.
    if (count <= 0) {
        WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createDisplay] no suitable EGL configs found.\n");
        freeDisplayRecord(d);
        return nullptr;
    }
    d->configCount = count;
    // Linked only now that every step has succeeded, so the list never holds a half-made display.
    d->next = g_displays;
    g_displays = d;
    ++g_displayCount;
    return d;
}

// A pointer that is not in g_displays is ignored, so a second call with the same record does
// nothing. Surfaces and contexts go first, while the EGL display they belong to is still
// initialized.
void WbxEGL_destroyDisplay(WbxEGLDisplay* d) {
    if (!g_displays || !d || !unlink(g_displays, d)) return;
    --g_displayCount;
    // Each destroy clears its slot and lowers surfaceCount, so the loop ends as soon as the last
    // one is gone.
    for (int i = 0; i < WBX_EGL_SLOTS && d->surfaceCount > 0; ++i)
        if (d->surfaces[i]) WbxEGL_destroySurface(d, d->surfaces[i]);
    for (int i = 0; i < WBX_EGL_SLOTS && d->contextCount > 0; ++i)
        if (d->contexts[i]) WbxEGL_destroyContext(d, d->contexts[i]);
    // The display is terminated so that a later display on the same window starts clean.
    eglMakeCurrent(dpy(d), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(dpy(d));
    // The X connection closes last, since EGL works over it until eglTerminate has returned.
    freeDisplayRecord(d);
}

// Ends because each call unlinks the head before doing anything else.
void WbxEGL_destroyAll(void) {
    while (g_displays) WbxEGL_destroyDisplay(g_displays);
}

// Destroys the EGL surface but keeps the record. The handle is cleared, so a repeated call does
// nothing.
void WbxEGL_releaseSurface(WbxEGLDisplay* d, WbxEGLSurface* s) {
    if (!d || !s || !s->surface) return;
    eglDestroySurface(dpy(d), static_cast<EGLSurface>(s->surface));
    s->surface = nullptr;
}

// Tries the display's configs in the order EGL returned them and keeps the first that works. If
// config 0 is refused and config 1 accepted, one failure is logged and the loop ends. On failure
// the record is left without a surface.
static bool surfaceCreate(WbxEGLDisplay* d, WbxEGLSurface* s) {
    EGLSurface made = EGL_NO_SURFACE;
    if (s->kind == WBX_EGL_WINDOW) {
        if (!d->nativeWindow) return false;
        for (int i = 0; i < d->configCount && made == EGL_NO_SURFACE; ++i) {
            made = eglCreateWindowSurface(dpy(d), static_cast<EGLConfig>(d->configs[i]),
                                          static_cast<EGLNativeWindowType>(d->nativeWindow), nullptr);
            if (made == EGL_NO_SURFACE)
                WbxLogfile_print("[PLATFORM][graphics3d][wbxegl][_surface_create] eglCreateWindowSurface failed "
                                 "with error:0x%x, index:%d\n", eglGetError(), i);
        }
        if (made == EGL_NO_SURFACE) {
            WbxLogfile_print("[PLATFORM][graphics3d][wbxegl][_surface_create] eglCreateWindowSurface failed with "
                             "error:0x%x\n", eglGetError());
            return false;
        }
    } else if (s->kind == WBX_EGL_PBUFFER) {
        // Both sizes are at least 1 here, because WbxEGL_createSurface raises smaller values.
        const EGLint attrs[] = {EGL_WIDTH, s->width, EGL_HEIGHT, s->height, EGL_NONE};
        for (int i = 0; i < d->configCount && made == EGL_NO_SURFACE; ++i) {
            made = eglCreatePbufferSurface(dpy(d), static_cast<EGLConfig>(d->configs[i]), attrs);
            if (made == EGL_NO_SURFACE)
                WbxLogfile_print("[PLATFORM][graphics3d][wbxegl][_surface_create] eglCreatePbufferSurface failed "
                                 "with error:0x%x, index:%d\n", eglGetError(), i);
        }
        if (made == EGL_NO_SURFACE) return false;
    } else {
        return false;
    }
    // Stored before the API is bound, so that the failure path below can release it through the
    // record.
    s->surface = made;
    // The binding belongs to the calling thread, so it serves the contexts made later on this same
    // thread.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        WbxLogfile_print("[PLATFORM][graphics3d][wbxegl][_surface_create] failed to bind OpenGL ES API :0x%x.\n",
                         eglGetError());
        WbxEGL_releaseSurface(d, s);
        return false;
    }
    return true;
}

// Returns null when the kind is unknown or no config fits. For a window surface, width and height
// are only noted in the record; EGL takes the real size from the window.
WbxEGLSurface* WbxEGL_createSurface(WbxEGLDisplay* d, int32_t width, int32_t height, int32_t kind) {
    if (!d) return nullptr;
    auto* s = static_cast<WbxEGLSurface*>(std::calloc(1, sizeof(WbxEGLSurface)));
    if (!s) return nullptr;
    s->kind = kind;
    s->width = std::max(width, 1);
    s->height = std::max(height, 1);
    if (!surfaceCreate(d, s)) {
        WbxEGL_releaseSurface(d, s);
        std::free(s);
        return nullptr;
    }
    s->next = g_surfaces;
    g_surfaces = s;
    ++g_surfaceCount;
    // Takes the first free slot, which may be one that a destroyed surface left behind.
    for (int i = 0; i < WBX_EGL_SLOTS; ++i) {
        if (!d->surfaces[i]) {
            d->surfaces[i] = s;
            ++d->surfaceCount;
            break;
        }
    }
    return s;
}

// Does nothing for a surface that is not in g_surfaces, so destroying twice has no effect.
void WbxEGL_destroySurface(WbxEGLDisplay* d, WbxEGLSurface* s) {
    if (!g_surfaces || !d || !s || !unlink(g_surfaces, s)) return;
    --g_surfaceCount;
    // EGL keeps a destroyed surface alive while it is current, so it is unbound first.
    if (s->surface && eglGetCurrentSurface(EGL_DRAW) == s->surface)
        eglMakeCurrent(dpy(d), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    WbxEGL_releaseSurface(d, s);
    for (int i = 0; i < WBX_EGL_SLOTS; ++i) {
        if (d->surfaces[i] == s) {
            d->surfaces[i] = nullptr;
            --d->surfaceCount;
            break;
        }
    }
    // The readback buffer exists only after a WbxGLES_readBack; free accepts null otherwise.
    std::free(s->readback);
    std::free(s);
}

// Share may be null; otherwise the new context shares objects such as textures with it. Returns
// null when no config gives a context.
WbxEGLContext* WbxEGL_createContext(WbxEGLDisplay* d, WbxEGLContext* share) {
    if (!d) return nullptr;
    auto* c = static_cast<WbxEGLContext*>(std::calloc(1, sizeof(WbxEGLContext)));
    if (!c) return nullptr;
    const EGLint robustAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_EXT,
                                  EGL_LOSE_CONTEXT_ON_RESET_EXT, EGL_NONE};
    const EGLint plainAttrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // With the robust list, a graphics reset loses the context and GL can report it, so that the
    // caller can recover.
    const EGLint* attrs = d->robust ? robustAttrs : plainAttrs;
    EGLContext shared = share ? static_cast<EGLContext>(share->context) : EGL_NO_CONTEXT;
    EGLContext made = EGL_NO_CONTEXT;
    for (int i = 0; i < d->configCount && made == EGL_NO_CONTEXT; ++i) {
        made = eglCreateContext(dpy(d), static_cast<EGLConfig>(d->configs[i]), shared, attrs);
        if (made == EGL_NO_CONTEXT)
            WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createContext] eglCreateContext failed with "
                             "error:0x%x, index:%d\n", eglGetError(), i);
    }
    if (made == EGL_NO_CONTEXT) {
        WbxLogfile_print("[PLATFORM][graphics3d][WbxEGL][_createContext] eglCreateContext failed with error:0x%x\n",
                         eglGetError());
        std::free(c);
        return nullptr;
    }
    c->context = made;
    c->next = g_contexts;
    g_contexts = c;
    ++g_contextCount;
    for (int i = 0; i < WBX_EGL_SLOTS; ++i) {
        if (!d->contexts[i]) {
            d->contexts[i] = c;
            ++d->contextCount;
            break;
        }
    }
    return c;
}

// Works like WbxEGL_destroySurface: unlink, unbind if current, destroy, then free the slot.
void WbxEGL_destroyContext(WbxEGLDisplay* d, WbxEGLContext* c) {
    if (!g_contexts || !d || !c || !unlink(g_contexts, c)) return;
    --g_contextCount;
    if (c->context && eglGetCurrentContext() == c->context)
        eglMakeCurrent(dpy(d), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (c->context) eglDestroyContext(dpy(d), static_cast<EGLContext>(c->context));
    c->context = nullptr;
    for (int i = 0; i < WBX_EGL_SLOTS; ++i) {
        if (d->contexts[i] == c) {
            d->contexts[i] = nullptr;
            --d->contextCount;
            break;
        }
    }
    std::free(c);
}

// Copies the handles out of the given records; EGL is not asked what is current. A null record
// gives a null handle.
void WbxEGL_getCurrentSet(WbxEGLDisplay* d, WbxEGLSurface* s, WbxEGLContext* c, WbxEGLCurrent* out) {
    if (!out) return;
    out->display = d ? d->display : nullptr;
    out->surface = s ? s->surface : nullptr;
    out->context = c ? c->context : nullptr;
}

uint64_t WbxEGL_xErrorCount(void) { return g_xErrors.load(); }

bool WbxEGL_swap(WbxEGLDisplay* d, WbxEGLSurface* s) {
    if (!d || !s || s->kind != WBX_EGL_WINDOW) return false;
    // A failed swap still goes on to the sync below and is reported afterwards.
    const bool ok = eglSwapBuffers(dpy(d), static_cast<EGLSurface>(s->surface)) == EGL_TRUE;
    // The software renderer puts the picture into the window over our X connection; wait until
    // the server has taken it, so that a present is on screen when it is done.
    if (d->xDisplay) XSync(static_cast<Display*>(d->xDisplay), False);
    return ok;
}

// Reads from the framebuffer that is current, so the caller must have made the right surface
// current. Rows are passed on in the order glReadPixels returns them, lowest first.
bool WbxGLES_readBack(const void* first, WbxEGLSurface* s, WbxSurface* target, const WbxBlitParam* param) {
    if (!first || !s || !param) return false;
    const int32_t x = param->srcX, y = param->srcY, w = param->srcWidth, h = param->srcHeight;
    // The rectangle must lie wholly inside the surface; it is refused, not clipped. On a surface
    // 1280 wide, x 1200 with width 80 passes and width 81 does not.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > s->width || y + h > s->height) return false;
    // The buffer is kept between calls and replaced only when the size changes. If malloc fails,
    // readback is null, so the next call tries again whatever the old size fields say.
    if (!s->readback || s->readbackWidth != w || s->readbackHeight != h) {
        std::free(s->readback);
        s->readback = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h * 4));
        if (!s->readback) return false;
        s->readbackWidth = w;
        s->readbackHeight = h;
    }
    WBX_GL_CHECK(glFinish());
    // At 4 bytes a pixel, each row is a multiple of 4 long, so GL's default pack alignment adds no
    // padding.
    WBX_GL_CHECK(glReadPixels(x, y, w, h, GL_BGRA_EXT, GL_UNSIGNED_BYTE, s->readback));
    // The buffer holds just the rectangle, so the source origin becomes 0, 0 while the other
    // fields keep the caller's values.
    WbxBlitParam p = *param;
    p.srcX = 0;
    p.srcY = 0;
    p.srcWidth = w;
    p.srcHeight = h;
    return WbxSurface_putImage(target, s->readback, &p);
}

// Gives the name without its GL_ prefix, or null for a value not listed; the dump then puts an
// empty text in the file name.
const char* WbxGLES_enumName(uint32_t v) {
    switch (v) {
    case 0x1401: return "UNSIGNED_BYTE";
    case 0x1403: return "UNSIGNED_SHORT";
    case 0x1405: return "UNSIGNED_INT";
    case 0x1406: return "FLOAT";
    case 0x1902: return "DEPTH_COMPONENT";
    case 0x1906: return "ALPHA";
    case 0x1907: return "RGB";
    case 0x1908: return "RGBA";
    case 0x1909: return "LUMINANCE";
    case 0x190A: return "LUMINANCE_ALPHA";
    case 0x8033: return "UNSIGNED_SHORT_4_4_4_4";
    case 0x8034: return "UNSIGNED_SHORT_5_5_5_1";
    case 0x80E1: return "BGRA_EXT";
    case 0x8363: return "UNSIGNED_SHORT_5_6_5";
    case 0x83F0: return "COMPRESSED_RGB_S3TC_DXT1_EXT";
    case 0x83F1: return "COMPRESSED_RGBA_S3TC_DXT1_EXT";
    case 0x83F2: return "COMPRESSED_RGBA_S3TC_DXT3_ANGLE";
    case 0x83F3: return "COMPRESSED_RGBA_S3TC_DXT5_ANGLE";
    case 0x84F9: return "DEPTH_STENCIL_OES";
    case 0x84FA: return "UNSIGNED_INT_24_8_OES";
    case 0x8D61: return "HALF_FLOAT_OES";
    default: return nullptr;
    }
}

// Writes the low byte first on any host, as BMP needs: 58 becomes 3A 00 00 00.
static void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Clips the rectangle to the image and writes it as a 32-bit BMP. Stride is in bytes. Nothing is
// written when no part of the rectangle is left.
void WbxGLES_dumpTexture(const char* name, const void* pixels, int32_t imageWidth, int32_t imageHeight,
                         int32_t stride, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t glFormat,
                         uint32_t glType, bool flip) {
    if (!pixels) return;
    // No separator is added, so the root must end in a slash.
    const std::string dir = std::string(WbxSystem_fsRoot() ? WbxSystem_fsRoot() : "") + "image";
    if (g_dumpCounter == 0) mkdir(dir.c_str(), 0755);
    // Moving the edge to 0 takes the cut part off the size: x -10 with width 100 becomes x 0 with
    // width 90.
    if (x < 0) { width += x; x = 0; }
    if (y < 0) { height += y; y = 0; }
    if (x > imageWidth) x = imageWidth;
    if (y > imageHeight) y = imageHeight;
    // With an image 256 wide and x 200, a width of 100 shrinks to 56. An x beyond the image was
    // set to its width above, so it gives 0 here.
    width = std::min(width, imageWidth - x);
    height = std::min(height, imageHeight - y);
    if (width <= 0 || height <= 0) return;
    const char* fn = WbxGLES_enumName(glFormat);
    const char* tn = WbxGLES_enumName(glType);
    char path[1024];
    if (name)
        std::snprintf(path, sizeof path, "%s/gles-%04d-%s-[%s-%s-%dX%d].bmp", dir.c_str(), g_dumpCounter, name,
                      fn ? fn : "", tn ? tn : "", width, height);
    else
        std::snprintf(path, sizeof path, "%s/gles-%04d-[%s-%s-%dX%d].bmp", dir.c_str(), g_dumpCounter, fn ? fn : "",
                      tn ? tn : "", width, height);
    // Counts even if the file can't be opened, so numbers may have gaps but are not used twice in
    // one run.
    ++g_dumpCounter;
    FILE* f = std::fopen(path, "wb");
    if (!f) return;
    // The 14-byte file header and 40-byte info header are followed by 4 zero bytes, which makes
    // the pixel offset 58.
    unsigned char h[58] = {'B', 'M'};
    put32(h + 2, static_cast<uint32_t>(width * height * 4 + 58));
    put32(h + 10, 58);
    put32(h + 14, 40);
    put32(h + 18, static_cast<uint32_t>(width));
    // A positive height means that the rows are stored from the bottom up, which the row order
    // below relies on.
    put32(h + 22, static_cast<uint32_t>(height));
    h[26] = 1;
    h[28] = 32;
    put32(h + 34, static_cast<uint32_t>(width * height));
    std::fwrite(h, 1, sizeof h, f);
    // Stays 0 for a combination not listed, such as the compressed formats; the file then holds
    // only its header.
    int bpp = 0;
    if (glFormat == GL_BGRA_EXT && glType == GL_UNSIGNED_BYTE) bpp = 4;
    else if (glFormat == GL_RGB && glType == GL_UNSIGNED_BYTE) bpp = 3;
    else if (glFormat == GL_RGBA && glType == GL_UNSIGNED_BYTE) bpp = 4;
    else if (glFormat == GL_RGBA && glType == GL_UNSIGNED_SHORT_4_4_4_4) bpp = 2;
    if (bpp) {
        const auto* base = static_cast<const unsigned char*>(pixels);
        unsigned char out[4];
        for (int r = 0; r < height; ++r) {
            // BMP stores the bottom row first, so flip puts the first row in memory at the top of
            // the picture. With y 0 and height 4, flip writes rows 3, 2, 1, 0.
            const int row = flip ? y + height - 1 - r : y + r;
            const unsigned char* p = base + static_cast<ptrdiff_t>(row) * stride + static_cast<ptrdiff_t>(x) * bpp;
            for (int c = 0; c < width; ++c, p += bpp) {
                if (glFormat == GL_BGRA_EXT) std::memcpy(out, p, 4);
                else if (glFormat == GL_RGB) { out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; out[3] = 255; }
                else if (glType == GL_UNSIGNED_BYTE) { out[0] = p[2]; out[1] = p[1]; out[2] = p[0]; out[3] = p[3]; }
                else {
                    // Multiplying by 17 spreads 4 bits over a full byte: 0 stays 0, 8 becomes 136
                    // and 15 becomes 255.
                    out[0] = static_cast<unsigned char>((p[0] >> 4) * 17);
                    out[1] = static_cast<unsigned char>((p[0] & 0xF) * 17);
                    out[2] = static_cast<unsigned char>((p[1] >> 4) * 17);
                    out[3] = static_cast<unsigned char>((p[1] & 0xF) * 17);
                }
                // Each pixel takes 4 bytes in the file, so rows need no padding.
                std::fwrite(out, 1, 4, f);
            }
        }
    }
    std::fclose(f);
}

} // extern "C"
