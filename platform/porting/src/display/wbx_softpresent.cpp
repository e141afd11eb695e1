// The present without GL (see wbx_softpresent.h).
#include "wbx_softpresent.h"

#include "wbx_egl.h"
#include "wbx_logfile.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The key colour the output shader puts where nothing covers it.
constexpr float kKey[3] = {127.0f, 143.0f, 63.0f};

// For each graphics alpha: out = base + mul x graphics byte, per channel (R, G, B).
struct AlphaRow {
    // In byte units (0 to 255), already holding the key colour's and the video colour's share.
    float base[3];
    float mul;
};

// What lies under the graphics is one colour for the whole frame, so the shader's formula depends
// on the pixel only through its alpha and its colour bytes. Working out the alpha part for all 256
// values leaves one multiply and one add per channel.
void buildTable(AlphaRow* rows, const WbxSoftUnder& u) {
    for (int a = 0; a < 256; ++a) {
        AlphaRow& r = rows[a];
        const float af = static_cast<float>(a) / 255.0f;
        // For alpha 128, af is about 0.502: base becomes about (63.3, 71.2, 31.4) and mul 0.502.
        if (!u.video) {
            // c = key x (1 - a) + g x a
            for (int k = 0; k < 3; ++k) r.base[k] = kKey[k] * (1.0f - af);
            r.mul = af;
            continue;
        }
        // The graphics over the video, then the result's alpha over the key colour.
        const float ga = af * u.graphAlpha;
        const float va = static_cast<float>(u.rgba[3]) / 255.0f;
        // The same alpha the output shader computes, ga * ga included. With va = 1 and ga = 0.5 it
        // is 0.75; the key colour then weighs 0.25, the video 0.5 * 0.75 = 0.375 and the graphics
        // 0.375, which add up to 1.
        const float ca = std::fmin(1.0f, va * (1.0f - ga) + ga * ga);
        for (int k = 0; k < 3; ++k)
            r.base[k] = kKey[k] * (1.0f - ca) + static_cast<float>(u.rgba[k]) * (1.0f - ga) * ca;
        r.mul = ga * ca;
    }
}

uint32_t toByte(float v) {
    // Written as a negated test so that a NaN also ends up as 0. The upper limit matters because
    // composeWith shifts the results together, and a value above 255 would spill into the next
    // channel.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint32_t>(v + 0.5f);
}

// The alpha byte picks the row. The result has a zero top byte, as the window's masks use only the
// lower 24 bits.
uint32_t composeWith(const AlphaRow* rows, uint32_t argb) {
    const AlphaRow& r = rows[argb >> 24];
    const float g[3] = {static_cast<float>((argb >> 16) & 0xFF), static_cast<float>((argb >> 8) & 0xFF),
                        static_cast<float>(argb & 0xFF)};
    return toByte(r.base[0] + r.mul * g[0]) << 16 | toByte(r.base[1] + r.mul * g[1]) << 8 |
           toByte(r.base[2] + r.mul * g[2]);
}

// Without video the colour and graphics alpha do not enter the table, so a difference there causes
// no rebuild.
bool sameUnder(const WbxSoftUnder& a, const WbxSoftUnder& b) {
    return a.video == b.video && (!a.video || (std::memcmp(a.rgba, b.rgba, 4) == 0 && a.graphAlpha == b.graphAlpha));
}

} // namespace

// Holds the window's X objects, one image reused while the frame size stays the same, and the
// table for the last `under`. The display and window are borrowed; the GC and image are owned.
struct WbxSoftPresent {
    Display* x = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    // Cleared for good after a failed attach, so later size changes go straight to plain images.
    bool shmOffered = false;
    XImage* image = nullptr;
    // Must live as long as the image, because Xlib keeps a pointer to it for the shared-memory
    // calls.
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    int32_t width = 0, height = 0;
    WbxSoftUnder under{};
    bool tableBuilt = false;
    AlphaRow rows[256];
    // Each alpha's row reduces to a copy (opaque pixels) or to one colour (clear ones).
    uint8_t copies[256];
    uint8_t constant[256];
    uint32_t constantColour[256];
};

namespace {

// The sync makes the server handle the detach before the memory is unmapped. Attachment and
// mapping are tested separately because a failed attach leaves the segment mapped here only.
void releaseImage(WbxSoftPresent* p) {
    if (!p->image) return;
    if (p->shmAttached) {
        XShmDetach(p->x, &p->shm);
        XSync(p->x, False);
        p->shmAttached = false;
    }
    if (p->shm.shmaddr) {
        shmdt(p->shm.shmaddr);
        p->shm.shmaddr = nullptr;
        p->image->data = nullptr;  // the segment's, not the heap's
    }
    // For a plain image this also frees the malloc'd pixels.
    XDestroyImage(p->image);
    p->image = nullptr;
    // A zero size matches no valid frame, so the next compose makes a new image.
    p->width = p->height = 0;
}

// A shared-memory image of the size, or a plain one when the server cannot share memory with us
// (another host) or the segment cannot be made.
bool makeImage(WbxSoftPresent* p, int32_t w, int32_t h) {
    releaseImage(p);
    if (p->shmOffered) {
        p->image = XShmCreateImage(p->x, p->visual, static_cast<unsigned>(p->depth), ZPixmap, nullptr, &p->shm,
                                   static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (p->image) {
            // The segment is sized from the image's own row length, which may include padding;
            // that is why the image is created first, without data.
            const size_t bytes = static_cast<size_t>(p->image->bytes_per_line) * static_cast<size_t>(h);
            p->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
            // shmat reports failure as -1, not null, so a failed shmget is mapped to the same
            // value.
            void* addr = p->shm.shmid >= 0 ? shmat(p->shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (addr != reinterpret_cast<void*>(-1)) {
                p->shm.shmaddr = p->image->data = static_cast<char*>(addr);
                p->shm.readOnly = True;
                // X errors arrive asynchronously. Only after the sync does an unchanged count show
                // that the server accepted the attach.
                const uint64_t errors = WbxEGL_xErrorCount();
                XShmAttach(p->x, &p->shm);
                XSync(p->x, False);
                p->shmAttached = WbxEGL_xErrorCount() == errors;
            }
            // Marked for removal at once: it goes when both sides have let it go.
            if (p->shm.shmid >= 0) shmctl(p->shm.shmid, IPC_RMID, nullptr);
            // Any failed step ends here; releasing the image leaves it null, so the plain path
            // below runs in the same call.
            if (!p->shmAttached) {
                WbxLogfile_print("[PLATFORM][display][softpresent] no shared memory with the X server: plain images\n");
                p->shmOffered = false;
                releaseImage(p);
            }
        }
    }
    if (!p->image) {
        char* data = static_cast<char*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 4));
        if (!data) return false;
        // On success the image owns the buffer; on failure it is still ours to free.
        p->image = XCreateImage(p->x, p->visual, static_cast<unsigned>(p->depth), ZPixmap, 0, data,
                                static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
        if (!p->image) {
            std::free(data);
            return false;
        }
    }
    // Compose stores whole 32-bit words with blue in the lowest byte, so any other pixel layout is
    // refused.
    if (p->image->bits_per_pixel != 32 || p->image->byte_order != LSBFirst) {
        releaseImage(p);
        return false;
    }
    p->width = w;
    p->height = h;
    return true;
}

} // namespace

WbxSoftPresent* WbxSoftPresent_create(void* x, unsigned long window) {
    if (!x || !window) return nullptr;
    auto* display = static_cast<Display*>(x);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, window, &attrs) || !attrs.visual) return nullptr;
    const Visual* v = attrs.visual;
    // These masks are the layout composeWith packs: red at bit 16, green at bit 8, blue at bit 0.
    if ((attrs.depth != 24 && attrs.depth != 32) || (v->c_class != TrueColor && v->c_class != DirectColor) || v->red_mask != 0xFF0000 ||
        v->green_mask != 0xFF00 || v->blue_mask != 0xFF) {
        WbxLogfile_print("[PLATFORM][display][softpresent] window of depth %d, class %d, masks %lx %lx %lx\n",
                         attrs.depth, v->c_class, v->red_mask, v->green_mask, v->blue_mask);
        return nullptr;
    }
    auto* p = new WbxSoftPresent;
    p->x = display;
    p->window = window;
    p->visual = attrs.visual;
    p->depth = attrs.depth;
    p->gc = XCreateGC(display, window, 0, nullptr);
    // Only says the extension exists; whether memory can really be shared shows in makeImage.
    p->shmOffered = XShmQueryExtension(display) == True;
    return p;
}

void WbxSoftPresent_destroy(WbxSoftPresent* p) {
    if (!p) return;
    releaseImage(p);
    if (p->gc) XFreeGC(p->x, p->gc);
    delete p;
}

bool WbxSoftPresent_compose(WbxSoftPresent* p, const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                            const WbxSoftUnder& under) {
    if (!p || !pixels || width <= 0 || height <= 0 || stride < width * 4) return false;
    if ((width != p->width || height != p->height) && !makeImage(p, width, height)) return false;
    // The table is kept between frames and rebuilt only when what lies underneath changes.
    if (!p->tableBuilt || !sameUnder(p->under, under)) {
        p->under = under;
        buildTable(p->rows, under);
        for (int a = 0; a < 256; ++a) {
            const AlphaRow& r = p->rows[a];
            // Exact float comparison works here: alpha 255 gives af = 1.0 exactly, so the base
            // terms cancel to 0. With a graphAlpha of 0.5 over video no row qualifies.
            p->copies[a] = r.mul == 1.0f && r.base[0] == 0.0f && r.base[1] == 0.0f && r.base[2] == 0.0f;
            p->constant[a] = r.mul == 0.0f;
            // With zero colour bytes only the base remains, which is the whole result where mul is
            // 0.
            p->constantColour[a] = composeWith(p->rows, static_cast<uint32_t>(a) << 24);
        }
        p->tableBuilt = true;
    }
    // Input and output rows can have different lengths, so each keeps its own stride.
    const int32_t outStride = p->image->bytes_per_line;
    for (int32_t y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        auto* out = reinterpret_cast<uint32_t*>(p->image->data + static_cast<ptrdiff_t>(y) * outStride);
        for (int32_t i = 0; i < width; ++i) {
            const uint32_t px = in[i], a = px >> 24;
            if (p->copies[a]) out[i] = px & 0xFFFFFFu;
            else if (p->constant[a]) out[i] = p->constantColour[a];
            else out[i] = composeWith(p->rows, px);
        }
    }
    return true;
}

bool WbxSoftPresent_show(WbxSoftPresent* p) {
    if (!p || !p->image) return false;
    const auto w = static_cast<unsigned>(p->width), h = static_cast<unsigned>(p->height);
    // Drawing errors also come back late, so the count is compared across the sync.
    const uint64_t errors = WbxEGL_xErrorCount();
    if (p->shmAttached) XShmPutImage(p->x, p->window, p->gc, p->image, 0, 0, 0, 0, w, h, False);
    else XPutImage(p->x, p->window, p->gc, p->image, 0, 0, 0, 0, w, h);
    // On screen when the present is done, and the shared image free to be written again.
    XSync(p->x, False);
    return WbxEGL_xErrorCount() == errors;
}
