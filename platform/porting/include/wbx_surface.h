// Porting surfaces: rectangles of pixels in system memory that the middleware draws into,
// by locking them and writing pixels or with fill and blit, and that the screens upload.
//
// Every surface has a buffer of its own: 4 bytes a pixel for every format but YUV (35), whose
// buffer holds a Y plane of width x height bytes followed by U and V planes of
// (width / 2) x (height / 2) bytes.
#ifndef WBX_SURFACE_H
#define WBX_SURFACE_H

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Pixel-format codes of the porting interface.
enum {
    WBX_FORMAT_ARGB8888 = 1, // A 24-31, R 16-23, G 8-15, B 0-7
    WBX_FORMAT_XRGB8888 = 2, // RGB, bits 24-31 unused
    WBX_FORMAT_ABGR8888 = 3, // A 24-31, B 16-23, G 8-15, R 0-7
    WBX_FORMAT_ARGB4444 = 13,
    WBX_FORMAT_ARGB1555 = 21,
    WBX_FORMAT_RGB565 = 31,
    WBX_FORMAT_YUV420P = 35, // Y plane, then U, then V
};

// Porting fill record.
typedef struct WbxFillParam {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t colour;       // 32-bit pixel layout, byte 3 alpha
    int32_t op;            // 0 copy, 1 blend, 2 premultiplied blend
    const uint32_t* alpha; // null, or a word whose low 8 bits are a global alpha
} WbxFillParam;

// Porting blit record.
typedef struct WbxBlitParam {
    int32_t dstX;
    int32_t dstY;
    int32_t dstWidth;
    int32_t dstHeight;
    int32_t srcX;
    int32_t srcY;
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t scaleMode; // 0 copy the overlap, 1 scale the source onto the destination
    int32_t reserved;  // not read
    int32_t op;        // 0 copy, 1 blend, 2 premultiplied blend
    const uint32_t* alpha;
} WbxBlitParam;

typedef struct WbxSurface {
    pthread_mutex_t lock;    // re-entrant; held during fill, blit, image copy and from lock to unlock
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t screenKind;      // 0 graphics, 1 video, 2 off-screen
    int32_t capWidth;        // what the buffer was made for: pixels for YUV, bytes a row otherwise
    int32_t capHeight;
    uint8_t* buffer;
    int32_t stride;          // width for YUV, width x 4 otherwise
    uint8_t software;        // buffer is memory of the surface's own (always here)
    uint8_t writeLocked;     // the current or last buffer lock was taken for writing
    uint8_t dirty;           // pixels changed since the last upload
    uint8_t tracksContent;   // made for a screen
    uint8_t hasContent;      // something that counts as content has been drawn
    uint8_t pristine;        // still all zero bytes as made: no pixel written, buffer never handed out
    uint8_t mapped;          // the buffer is pages of its own (capWidth x capHeight bytes), not the heap's
    uint8_t uniform;         // YUV: one colour over the whole picture (made or filled so, not written since)
    uint8_t uniformYUV[3];   // that colour's byte in each plane, in buffer order
    pthread_t owner;         // thread holding the lock, valid while lockDepth > 0
    int32_t lockDepth;
} WbxSurface;

// Null for a size that is not positive or too large, or when memory runs out.
WbxSurface* WbxSurface_create(int32_t width, int32_t height, int32_t format, int32_t screenKind,
                              bool tracksContent);
void WbxSurface_destroy(WbxSurface* surface);
// Each output may be null. False for a null surface.
bool WbxSurface_getInfo(WbxSurface* surface, int32_t* width, int32_t* height, int32_t* format,
                        int32_t* screenKind, int32_t* stride);
// True with the surface lock held; false with it released.
bool WbxSurface_lock(WbxSurface* surface, uint8_t** buffer, int32_t* stride, bool write);
// Releases a lock taken by the calling thread: a write lock marks the surface dirty, a read lock
// (an upload) clears dirty. False when the calling thread does not hold the lock.
bool WbxSurface_unlock(WbxSurface* surface);
// Whether the calling thread holds the surface lock.
bool WbxSurface_heldByCaller(WbxSurface* surface);
bool WbxSurface_isDirty(WbxSurface* surface);
bool WbxSurface_isSoftware(WbxSurface* surface);
bool WbxSurface_resizeYUV(WbxSurface* surface, int32_t width, int32_t height);
bool WbxSurface_fill(WbxSurface* surface, const WbxFillParam* param);
bool WbxSurface_blit(WbxSurface* dst, WbxSurface* src, const WbxBlitParam* param);
// Copies a bottom-up image (rows of srcWidth x 4 bytes) into the top-left corner.
bool WbxSurface_putImage(WbxSurface* surface, const uint8_t* rows, const WbxBlitParam* param);

#ifdef __cplusplus
}
#endif

#endif
