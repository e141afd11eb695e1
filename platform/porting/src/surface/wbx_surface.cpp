// Porting surfaces: creation, the lock protocol with dirty tracking, fill, blit and image copy.
#include "wbx_surface.h"

#include "wbx_pixel.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace {

// Largest byte count a surface buffer may have; keeps every row and plane offset in range of
// the 32-bit strides and coordinates of the porting records.
constexpr int64_t kMaxBufferBytes = INT32_MAX;

constexpr int64_t kMapFrom = 1024 * 1024;

int64_t yuvBytes(int64_t width, int64_t height) { return width * height + (width * height) / 2; }

bool sizeAcceptable(int32_t width, int32_t height, int64_t bytes) {
    return width > 0 && height > 0 && bytes > 0 && bytes <= kMaxBufferBytes;
}

// 0 <= x, 0 <= y, width >= 0, height >= 0, and the rectangle inside the surface.
bool rectInside(int32_t x, int32_t y, int32_t w, int32_t h, const WbxSurface* s) {
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && int64_t{x} + w <= s->width && int64_t{y} + h <= s->height;
}

WbxRect toRect(int32_t x, int32_t y, int32_t w, int32_t h) { return WbxRect{x, y, x + w, y + h}; }

void takeLock(WbxSurface* s) {
    pthread_mutex_lock(&s->lock);
    if (s->lockDepth++ == 0) s->owner = pthread_self();
}

void releaseLock(WbxSurface* s) {
    --s->lockDepth;
    pthread_mutex_unlock(&s->lock);
}

bool heldByCaller(WbxSurface* s) {
    // The lock is re-entrant: the trylock succeeds for the holder and for nobody else while
    // the lock is held, and lockDepth tells whether anyone held it before.
    if (pthread_mutex_trylock(&s->lock) != 0) return false;
    bool held = s->lockDepth > 0 && pthread_equal(s->owner, pthread_self());
    pthread_mutex_unlock(&s->lock);
    return held;
}

// Buffer lock and unlock, with the surface lock held.
bool lockBuffer(WbxSurface* s, uint8_t** buffer, int32_t* stride, bool write) {
    if (!s->buffer) return false;
    if (buffer) *buffer = s->buffer;
    if (stride) *stride = s->stride;
    s->writeLocked = write ? 1 : 0;
    s->pristine = 0;  // whoever holds the buffer may write to it
    if (write) s->uniform = 0;
    return true;
}

// Whether the YUV picture is one colour, from its first byte in each plane.
void noteUniformYUV(WbxSurface* s, bool uniform) {
    s->uniform = uniform ? 1 : 0;
    if (!uniform) return;
    const size_t luma = static_cast<size_t>(s->stride) * static_cast<size_t>(s->height);
    s->uniformYUV[0] = s->buffer[0];
    s->uniformYUV[1] = s->buffer[luma];
    s->uniformYUV[2] = s->buffer[luma + luma / 4];
}

bool unlockBuffer(WbxSurface* s) {
    if (s->writeLocked) s->dirty = 1;
    return true;
}

} // namespace

extern "C" {

WbxSurface* WbxSurface_create(int32_t width, int32_t height, int32_t format, int32_t screenKind,
                              bool tracksContent) {
    const bool yuv = format == WBX_FORMAT_YUV420P;
    const int64_t bytes = yuv ? yuvBytes(width, height) : int64_t{width} * height * 4;
    if (!sizeAcceptable(width, height, bytes)) return nullptr;

    auto* s = static_cast<WbxSurface*>(std::calloc(1, sizeof(WbxSurface)));
    if (!s) return nullptr;
    // A new surface starts cleared: transparent black, or black planes for YUV. Memory from
    // the allocator may hold an earlier surface's pixels, which would show through (a graphics
    // layer over the video that is not transparent, an earlier picture on the video screen).
    // A large 32-bit surface gets pages of its own, which the kernel hands out zeroed and backs
    // only where they are written: a full-screen layer nothing has drawn on costs no memory,
    // whatever the C heap's free lists hold.
    if (!yuv && bytes >= kMapFrom) {
        void* pages = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
            s->buffer = static_cast<uint8_t*>(pages);
            s->mapped = 1;
        }
    }
    if (!s->buffer) s->buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (!s->buffer) {
        std::free(s);
        return nullptr;
    }
    if (yuv) {
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        std::memset(s->buffer + luma, 128, static_cast<size_t>(bytes) - luma);
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s->lock, &attr);
    pthread_mutexattr_destroy(&attr);

    s->width = width;
    s->height = height;
    s->format = format;
    s->screenKind = screenKind;
    s->tracksContent = tracksContent ? 1 : 0;
    s->software = 1;
    if (yuv) {
        s->hasContent = 1;
        s->capWidth = width;
        s->capHeight = height;
        s->stride = width;
        noteUniformYUV(s, true);  // black
    } else {
        s->hasContent = 0;
        s->pristine = 1;  // zeroed as made
        s->capWidth = width * 4;
        s->capHeight = height;
        s->stride = width * 4;
    }
    return s;
}

void WbxSurface_destroy(WbxSurface* surface) {
    if (!surface) return;
    if (surface->mapped)
        munmap(surface->buffer, static_cast<size_t>(surface->capWidth) * static_cast<size_t>(surface->capHeight));
    else
        std::free(surface->buffer);
    pthread_mutex_destroy(&surface->lock);
    std::free(surface);
}

bool WbxSurface_getInfo(WbxSurface* surface, int32_t* width, int32_t* height, int32_t* format,
                        int32_t* screenKind, int32_t* stride) {
    if (!surface) return false;
    takeLock(surface);
    if (width) *width = surface->width;
    if (height) *height = surface->height;
    if (format) *format = surface->format;
    if (screenKind) *screenKind = surface->screenKind;
    if (stride) *stride = surface->stride;
    releaseLock(surface);
    return true;
}

bool WbxSurface_lock(WbxSurface* surface, uint8_t** buffer, int32_t* stride, bool write) {
    if (!surface) return false;
    takeLock(surface);
    if (!lockBuffer(surface, buffer, stride, write)) {
        releaseLock(surface);
        return false;
    }
    return true;
}

bool WbxSurface_unlock(WbxSurface* surface) {
    if (!surface || !heldByCaller(surface)) return false;
    bool released = unlockBuffer(surface);
    // A read lock is how an upload consumes the change.
    if (released && !surface->writeLocked) surface->dirty = 0;
    releaseLock(surface);
    return released;
}

bool WbxSurface_heldByCaller(WbxSurface* surface) { return surface && heldByCaller(surface); }

bool WbxSurface_isDirty(WbxSurface* surface) {
    if (!surface) return false;
    takeLock(surface);
    bool dirty = surface->dirty && (!surface->tracksContent || surface->hasContent);
    releaseLock(surface);
    return dirty;
}

bool WbxSurface_isSoftware(WbxSurface* surface) { return surface && surface->software; }

bool WbxSurface_resizeYUV(WbxSurface* surface, int32_t width, int32_t height) {
    if (!surface || surface->format != WBX_FORMAT_YUV420P || !surface->software) return false;
    const int64_t bytes = yuvBytes(width, height);
    if (!sizeAcceptable(width, height, bytes)) return false;
    takeLock(surface);
    bool ok = true;
    if (surface->width != width || surface->height != height) {
        if (int64_t{surface->capWidth} * surface->capHeight < int64_t{width} * height) {
            // Grow: the old buffer stays in place when the new one cannot be had.
            auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
            surface->pristine = 0;
            if (grown) {
                std::free(surface->buffer);
                surface->buffer = grown;
                surface->capWidth = width;
                surface->capHeight = height;
            } else {
                ok = false;
            }
        }
        if (ok) {
            surface->width = width;
            surface->height = height;
            surface->stride = width;
            surface->dirty = 0;
            surface->uniform = 0;  // the planes now start elsewhere in the bytes
        }
    }
    releaseLock(surface);
    return ok;
}

bool WbxSurface_fill(WbxSurface* surface, const WbxFillParam* param) {
    if (!surface || !param) return false;
    if (!rectInside(param->x, param->y, param->width, param->height, surface)) return false;
    const WbxRect rect = toRect(param->x, param->y, param->width, param->height);
    takeLock(surface);
    bool ok;
    if (surface->format == WBX_FORMAT_YUV420P) {
        // The chroma planes follow the Y plane of the current height, where the screen's
        // upload reads them; a buffer kept from a larger size has room past them.
        ok = WbxPixel_fillYUV(surface->buffer, surface->stride, &rect, param->colour, param->op, surface->height);
        if (ok)
            noteUniformYUV(surface, param->x == 0 && param->y == 0 && param->width == surface->width &&
                                        param->height == surface->height);
    } else {
        // Copying transparent black onto a surface that is still all zero changes no byte:
        // skipping it leaves the buffer's pages untouched (a cleared surface made and filled
        // at start-up costs no memory until something is drawn on it).
        const bool noChange = surface->pristine && param->op == WBX_OP_COPY && param->colour == 0;
        ok = noChange || WbxPixel_fill(surface->buffer, surface->stride, &rect, param->colour, param->op, param->alpha);
        if (!noChange) surface->pristine = 0;
    }
    if (ok) {
        surface->dirty = 1;
        // Filling with transparent black does not count as content.
        if (surface->tracksContent && param->colour != 0) surface->hasContent = 1;
    }
    releaseLock(surface);
    return ok;
}

bool WbxSurface_blit(WbxSurface* dst, WbxSurface* src, const WbxBlitParam* param) {
    if (!dst || !src || !param) return false;
    if (dst->format == WBX_FORMAT_YUV420P || src->format == WBX_FORMAT_YUV420P) return false;
    if (!rectInside(param->dstX, param->dstY, param->dstWidth, param->dstHeight, dst)) return false;
    if (!rectInside(param->srcX, param->srcY, param->srcWidth, param->srcHeight, src)) return false;
    const WbxRect dr = toRect(param->dstX, param->dstY, param->dstWidth, param->dstHeight);
    const WbxRect sr = toRect(param->srcX, param->srcY, param->srcWidth, param->srcHeight);
    // Only the destination is locked; the source is read as it is.
    takeLock(dst);
    dst->pristine = 0;
    bool ok = WbxPixel_blit(dst->buffer, dst->stride, &dr, src->buffer, src->stride, &sr, param->op, param->alpha,
                            param->scaleMode, true);
    if (ok) {
        dst->dirty = 1;
        if (dst->tracksContent) dst->hasContent = 1;
    }
    releaseLock(dst);
    return ok;
}

bool WbxSurface_putImage(WbxSurface* surface, const uint8_t* rows, const WbxBlitParam* param) {
    if (!surface || !rows || !param) return false;
    // The rows are 32-bit pixels: a YUV surface cannot take them.
    if (surface->format == WBX_FORMAT_YUV420P) return false;
    if (param->dstWidth < 0 || param->dstHeight < 0 || param->srcWidth < 0 || param->srcHeight < 0) return false;
    if (param->dstWidth > surface->width || param->dstHeight > surface->height || param->srcWidth > surface->width)
        return false;
    takeLock(surface);
    uint8_t* buffer = nullptr;
    int32_t stride = 0;
    if (!lockBuffer(surface, &buffer, &stride, true)) {
        releaseLock(surface);
        return false;
    }
    // The input holds srcHeight rows: never read more than that.
    const int32_t count = std::min(param->dstHeight, param->srcHeight);
    const size_t rowBytes = static_cast<size_t>(param->srcWidth) * 4;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* out = buffer + static_cast<intptr_t>(param->dstHeight - 1 - i) * stride;
        std::memcpy(out, rows + static_cast<intptr_t>(i) * static_cast<intptr_t>(rowBytes), rowBytes);
    }
    unlockBuffer(surface);
    surface->dirty = 1;
    releaseLock(surface);
    return true;
}

} // extern "C"
