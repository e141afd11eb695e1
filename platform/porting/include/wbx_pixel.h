// Software pixel engine of the simulator's porting surfaces.
//
// Works on raw memory of 32-bit pixels (byte 3 = alpha, bytes 0 to 2 colour channels treated
// alike) and on the planes of a YUV 4:2:0 buffer. Used by the surface operations only.
#ifndef WBX_PIXEL_H
#define WBX_PIXEL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A rectangle as {x0, y0, x1, y1}; x1 and y1 are exclusive.
typedef struct WbxRect {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
} WbxRect;

// Fill and blit ops.
enum {
    WBX_OP_COPY = 0,
    WBX_OP_BLEND = 1,
    WBX_OP_BLEND_PREMULTIPLIED = 2,
};

// Blit scale modes.
enum {
    WBX_SCALE_NONE = 0,    // copy the overlap of the two rectangles
    WBX_SCALE_STRETCH = 1, // nearest-neighbour scaling of the source onto the destination
};

// Per-pixel steps (s = source, d = destination, g = global alpha 0..255).
uint32_t WbxPixel_scale(uint32_t s, uint32_t g);
uint32_t WbxPixel_blend(uint32_t d, uint32_t s);
uint32_t WbxPixel_blendAlpha(uint32_t d, uint32_t s, uint32_t g);
uint32_t WbxPixel_blendPremultiplied(uint32_t d, uint32_t s);
uint32_t WbxPixel_blendPremultipliedAlpha(uint32_t d, uint32_t s, uint32_t g);

// Fills a rectangle of 32-bit pixels. `alpha` is null or points at a word whose low 8 bits are a
// global alpha; any alpha pointer selects the alpha variant of the op. False for an unknown op.
bool WbxPixel_fill(uint8_t* buffer, int32_t stride, const WbxRect* rect, uint32_t colour, int32_t op,
                   const uint32_t* alpha);

// Fills a rectangle of a YUV 4:2:0 planar buffer whose Y plane has `planeHeight` rows of `stride`
// bytes, followed by the U and V planes (rows stride / 2 apart). Op must be 0.
bool WbxPixel_fillYUV(uint8_t* buffer, int32_t stride, const WbxRect* rect, uint32_t colour, int32_t op,
                      int32_t planeHeight);

// Blits 32-bit pixels from one rectangle to another. An alpha word of 255 counts as no alpha.
// Rows and columns run from the top left, so an overlapping blit within one buffer reads pixels
// it has already written. Unknown ops draw nothing and return true; unknown scale modes fail.
bool WbxPixel_blit(uint8_t* dst, int32_t dstStride, const WbxRect* dstRect, const uint8_t* src,
                   int32_t srcStride, const WbxRect* srcRect, int32_t op, const uint32_t* alpha,
                   int32_t scaleMode, bool transparentToZero);

#ifdef __cplusplus
}
#endif

#endif
