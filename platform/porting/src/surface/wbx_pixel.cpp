// Software pixel engine: fills and blits on 32-bit pixels, and the YUV fill.
//
// Channel arithmetic: mul(x, a) = x * a / 255 rounded, computed as (t + (t >> 8)) >> 8 with
// t = x * a + 128; sums saturate at 255. Two channels are computed at once in one 32-bit word
// (bytes 0 and 2 in one word, bytes 1 and 3 in another), each in a 16-bit lane, which gives the
// same results as the per-channel formulas.
#include "wbx_pixel.h"

#include <algorithm>
#include <cstring>

namespace {

// Draws on 32-bit pixels with alpha in the top byte, and fills planar YUV buffers. Fill and blit
// turn the operation and the optional constant alpha into one Combine value, then run a row loop
// instantiated for it, which passes each pixel to combine() and the exported per-pixel functions.
// Rectangles exclude their x1 and y1 edges and are not clipped here, so the caller must keep them
// inside the buffers. Nothing is kept between calls.
constexpr uint32_t kLaneMask = 0x00FF00FFu;

// With red in bits 16-23, this takes red and blue, and hi() takes alpha and green with alpha in
// the upper lane.
inline uint32_t lo(uint32_t p) { return p & kLaneMask; }
inline uint32_t hi(uint32_t p) { return (p >> 8) & kLaneMask; }
// Each lane must already be at most 255, or its excess bits would spill into a neighbouring
// channel.
inline uint32_t join(uint32_t loLanes, uint32_t hiLanes) { return loLanes | (hiLanes << 8); }

// mul(x, a) on both lanes of `lanes` (each lane 0..255).
inline uint32_t mul2(uint32_t lanes, uint32_t a) {
    // A lane reaches at most 255 * 255 + 128 = 65153, so nothing carries into the upper lane.
    uint32_t t = lanes * a + 0x00800080u;
    // The inner mask drops the upper lane's low byte, which the shift moves into the lower lane.
    // For x = 200, a = 128: t = 25728, plus 100 is 25828, shifted gives 100.
    return ((t + ((t >> 8) & kLaneMask)) >> 8) & kLaneMask;
}

// Saturates both lanes of a sum (each lane 0..510) at 255.
inline uint32_t sat2(uint32_t lanes) {
    // A sum above 255 has bit 8 set, which turns 0x100 into 0xFF and fills the lane: 300 becomes
    // 255. Without it, only bit 8 is set, and the mask removes it again.
    lanes |= 0x01000100u - ((lanes >> 8) & 0x00010001u);
    return lanes & kLaneMask;
}

// Replaces the upper lane (the alpha byte of a high word) with `a`.
inline uint32_t withAlphaLane(uint32_t hiLanes, uint32_t a) { return (hiLanes & 0xFFu) | (a << 16); }

inline uint32_t alphaOf(uint32_t p) { return p >> 24; }

inline uint32_t loadPixel(const uint8_t* p) {
    uint32_t v;
    // memcpy allows any alignment and avoids reading bytes through a uint32_t pointer.
    std::memcpy(&v, p, 4);
    return v;
}

inline void storePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Blend with an effective source alpha `a` for the colour channels, adding the source's own
// alpha `sa` to the alpha channel.
inline uint32_t blendWith(uint32_t d, uint32_t s, uint32_t a, uint32_t sa) {
    // With sa = 128 and a = 64, colour 200 over 100 gives 50 + 75 = 125. Alpha 200 becomes 150 +
    // 128, saturated to 255, because the source alpha is added unscaled.
    uint32_t ia = 255 - a;
    uint32_t l = sat2(mul2(lo(d), ia) + mul2(lo(s), a));
    uint32_t h = sat2(mul2(hi(d), ia) + withAlphaLane(mul2(hi(s), a), sa));
    return join(l, h);
}

// A per-pixel combination chosen once per operation.
enum class Combine { Copy, CopyZeroTransparent, Scale, Blend, BlendAlpha, Premul, PremulAlpha, None };

inline uint32_t combine(Combine c, uint32_t d, uint32_t s, uint32_t g) {
    switch (c) {
    case Combine::Copy: return s;
    // Clears colour left in a fully transparent pixel: 0x00FF0000 is stored as 0.
    case Combine::CopyZeroTransparent: return alphaOf(s) == 0 ? 0 : s;
    case Combine::Scale: return WbxPixel_scale(s, g);
    case Combine::Blend: return WbxPixel_blend(d, s);
    case Combine::BlendAlpha: return WbxPixel_blendAlpha(d, s, g);
    case Combine::Premul: return WbxPixel_blendPremultiplied(d, s);
    case Combine::PremulAlpha: return WbxPixel_blendPremultipliedAlpha(d, s, g);
    case Combine::None: break;
    }
    return d;
}

template <Combine C>
void fillRows(uint8_t* first, int32_t stride, const WbxRect& r, uint32_t colour, uint32_t g) {
    const int32_t cols = r.x1 - r.x0;
    for (int32_t y = r.y0; y < r.y1; ++y) {
        // `first` already points at the rectangle's corner, so rows count from r.y0; blitRows()
        // instead gets buffer starts. Widening before the multiplication keeps large offsets from
        // overflowing 32 bits.
        uint8_t* row = first + static_cast<intptr_t>(y - r.y0) * stride;
        for (int32_t x = 0; x < cols; ++x) storePixel(row + x * 4, combine(C, loadPixel(row + x * 4), colour, g));
    }
}

template <Combine C>
void blitRows(uint8_t* dst, int32_t dstStride, const WbxRect& dr, const uint8_t* src, int32_t srcStride,
              const WbxRect& sr, uint32_t g, int32_t scaleMode) {
    if (scaleMode == WBX_SCALE_NONE) {
        // Unscaled, the smaller of the two sizes is drawn from both top-left corners, so neither
        // rectangle is exceeded.
        int32_t rows = std::min(dr.y1 - dr.y0, sr.y1 - sr.y0);
        int32_t cols = std::min(dr.x1 - dr.x0, sr.x1 - sr.x0);
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t* drow = dst + static_cast<intptr_t>(dr.y0 + r) * dstStride + static_cast<intptr_t>(dr.x0) * 4;
            const uint8_t* srow = src + static_cast<intptr_t>(sr.y0 + r) * srcStride + static_cast<intptr_t>(sr.x0) * 4;
            for (int32_t c = 0; c < cols; ++c)
                storePixel(drow + c * 4, combine(C, loadPixel(drow + c * 4), loadPixel(srow + c * 4), g));
        }
        return;
    }
    int32_t dw = dr.x1 - dr.x0, dh = dr.y1 - dr.y0;
    int32_t sw = sr.x1 - sr.x0, sh = sr.y1 - sr.y0;
    // 16.16 fixed-point steps, truncated toward zero; nearest neighbour, top-left aligned.
    const uint64_t stepX = static_cast<uint64_t>(static_cast<double>(sw) / dw * 65536.0);
    // The divisors are nonzero because WbxPixel_blit() returns early on an empty destination.
    // Truncation keeps the last sample inside the source: 100 rows stretched to 300 give a step of
    // 21845, and row 299 reads source row 99.
    const uint64_t stepY = static_cast<uint64_t>(static_cast<double>(sh) / dh * 65536.0);
    uint64_t accY = 0;
    for (int32_t r = 0; r < dh; ++r, accY += stepY) {
        uint8_t* drow = dst + static_cast<intptr_t>(dr.y0 + r) * dstStride + static_cast<intptr_t>(dr.x0) * 4;
        const uint8_t* srow = src + static_cast<intptr_t>(sr.y0 + static_cast<int32_t>(accY >> 16)) * srcStride +
                              static_cast<intptr_t>(sr.x0) * 4;
        uint64_t accX = 0;
        for (int32_t c = 0; c < dw; ++c, accX += stepX) {
            const uint8_t* sp = srow + (accX >> 16) * 4;
            storePixel(drow + c * 4, combine(C, loadPixel(drow + c * 4), loadPixel(sp), g));
        }
    }
}

} // namespace

extern "C" {

// Alpha is scaled along with the colours.
uint32_t WbxPixel_scale(uint32_t s, uint32_t g) { return join(mul2(lo(s), g), mul2(hi(s), g)); }

// An opaque destination stays opaque: with sa = 128 its alpha becomes 127 + 128 = 255.
uint32_t WbxPixel_blend(uint32_t d, uint32_t s) {
    uint32_t sa = alphaOf(s);
    // The formulas give the source for an opaque source and the destination for a transparent one.
    if (sa == 255) return s;
    if (sa == 0) return d;
    return blendWith(d, s, sa, sa);
}

uint32_t WbxPixel_blendAlpha(uint32_t d, uint32_t s, uint32_t g) {
    uint32_t sa = alphaOf(s);
    // >> 8 rather than / 255: (255 * 255) >> 8 is 254.
    return blendWith(d, s, (sa * g) >> 8, sa);
}

// The source colours already contain their alpha, so only the destination is scaled. Saturation
// matters when a colour exceeds its alpha, as in a source with alpha 0 and nonzero colour, which
// is simply added.
uint32_t WbxPixel_blendPremultiplied(uint32_t d, uint32_t s) {
    uint32_t ia = 255 - alphaOf(s);
    return join(sat2(lo(s) + mul2(lo(d), ia)), sat2(hi(s) + mul2(hi(d), ia)));
}

uint32_t WbxPixel_blendPremultipliedAlpha(uint32_t d, uint32_t s, uint32_t g) {
    uint32_t sa = alphaOf(s);
    // This factor truncates while mul2() rounds, so sums can pass 255: sa = 255 and g = 128 give
    // ia = 128, and white over white yields 128 + 128 = 256, which sat2() brings back to 255.
    uint32_t ia = 255 - ((sa * g) >> 8);
    uint32_t l = sat2(mul2(lo(s), g) + mul2(lo(d), ia));
    uint32_t h = sat2(withAlphaLane(mul2(hi(s), g), sa) + mul2(hi(d), ia));
    return join(l, h);
}

bool WbxPixel_fill(uint8_t* buffer, int32_t stride, const WbxRect* rect, uint32_t colour, int32_t op,
                   const uint32_t* alpha) {
    if (!buffer || !rect) return false;
    const WbxRect& r = *rect;
    const int32_t cols = r.x1 - r.x0;
    uint8_t* first = buffer + static_cast<intptr_t>(r.y0) * stride + static_cast<intptr_t>(r.x0) * 4;
    if (op == WBX_OP_COPY) {
        uint32_t value = alpha ? WbxPixel_scale(colour, *alpha & 0xFFu) : colour;
        // Needed before the row copy below, where a negative width would turn into a huge size_t.
        if (cols <= 0 || r.y1 <= r.y0) return true;
        for (int32_t c = 0; c < cols; ++c) storePixel(first + c * 4, value);
        // The finished first row is the template for the others, so the stride must be at least
        // the row's width in bytes.
        for (int32_t y = r.y0 + 1; y < r.y1; ++y)
            std::memcpy(first + static_cast<intptr_t>(y - r.y0) * stride, first, static_cast<size_t>(cols) * 4);
        return true;
    }
    const uint32_t g = alpha ? (*alpha & 0xFFu) : 255u;
    if (op == WBX_OP_BLEND) {
        // Tests for the pointer, not the value: a given alpha of 255 still takes the BlendAlpha
        // path, where an opaque colour is weighted 254.
        if (alpha)
            fillRows<Combine::BlendAlpha>(first, stride, r, colour, g);
        else
            fillRows<Combine::Blend>(first, stride, r, colour, g);
    } else if (op == WBX_OP_BLEND_PREMULTIPLIED) {
        if (alpha)
            fillRows<Combine::PremulAlpha>(first, stride, r, colour, g);
        else
            fillRows<Combine::Premul>(first, stride, r, colour, g);
    } else {
        // An unknown operation fails here, whereas WbxPixel_blit() draws nothing and returns true.
        return false;
    }
    return true;
}

bool WbxPixel_fillYUV(uint8_t* buffer, int32_t stride, const WbxRect* rect, uint32_t colour, int32_t op,
                      int32_t planeHeight) {
    if (!buffer || !rect || op != WBX_OP_COPY) return false;
    uint8_t y, u, v;
    // Colour 0 gets this fixed triple, not the 16, 128, 128 that the formulas yield for black;
    // 0xFF000000 does go through them.
    if (colour == 0) {
        y = 181;
        u = 101;
        v = 127;
    } else {
        const int r = static_cast<int>((colour >> 16) & 0xFF);
        const int g = static_cast<int>((colour >> 8) & 0xFF);
        const int b = static_cast<int>(colour & 0xFF);
        // Integer BT.601 conversion to limited range: white gives Y = 219 + 16 = 235. The sums for
        // U and V can be negative and rely on an arithmetic right shift.
        y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
        v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    }
    const WbxRect& r = *rect;
    if (r.x1 > r.x0) {
        for (int32_t row = r.y0; row < r.y1; ++row)
            std::memset(buffer + static_cast<intptr_t>(row) * stride + r.x0, y, static_cast<size_t>(r.x1 - r.x0));
    }
    const int32_t cstride = stride / 2;
    // Planes follow one another: planeHeight rows of Y, then U and V at half the stride and half
    // the height.
    uint8_t* uPlane = buffer + static_cast<intptr_t>(planeHeight) * stride;
    uint8_t* vPlane = uPlane + static_cast<intptr_t>(planeHeight / 2) * cstride;
    // Halving rounds down. Rows 4 to 8 and columns 10 to 20 cover chroma rows 2 to 4 and columns 5
    // to 10, while a single column from 2 to 3 changes Y only.
    const int32_t crow0 = r.y0 / 2, crows = (r.y1 - r.y0) / 2;
    const int32_t cx0 = r.x0 / 2, cx1 = r.x1 / 2;
    if (cx1 > cx0) {
        for (int32_t i = 0; i < crows; ++i) {
            std::memset(uPlane + static_cast<intptr_t>(crow0 + i) * cstride + cx0, u, static_cast<size_t>(cx1 - cx0));
            std::memset(vPlane + static_cast<intptr_t>(crow0 + i) * cstride + cx0, v, static_cast<size_t>(cx1 - cx0));
        }
    }
    return true;
}

bool WbxPixel_blit(uint8_t* dst, int32_t dstStride, const WbxRect* dstRect, const uint8_t* src,
                   int32_t srcStride, const WbxRect* srcRect, int32_t op, const uint32_t* alpha,
                   int32_t scaleMode, bool transparentToZero) {
    if (!dst || !src || !dstRect || !srcRect) return false;
    if (scaleMode != WBX_SCALE_NONE && scaleMode != WBX_SCALE_STRETCH) return false;
    const WbxRect& dr = *dstRect;
    const WbxRect& sr = *srcRect;
    // Scaling an empty source has nothing to sample from: draw nothing rather than read
    // pixels outside the source rectangle.
    if (scaleMode == WBX_SCALE_STRETCH && (sr.x1 <= sr.x0 || sr.y1 <= sr.y0)) return true;
    if (dr.x1 <= dr.x0 || dr.y1 <= dr.y0) return true;

    // Alpha 255 counts as none, which keeps opaque pixels exact by avoiding the truncated product
    // of the alpha variants.
    const bool withAlpha = alpha && (*alpha & 0xFFu) != 255u;
    const uint32_t g = withAlpha ? (*alpha & 0xFFu) : 255u;
    Combine c;
    switch (op) {
    case WBX_OP_COPY:
        // Unscaled copies clear transparent pixels whatever the flag says; transparentToZero
        // matters only for stretched copies without alpha.
        if (withAlpha)
            c = Combine::Scale;
        else
            c = (transparentToZero || scaleMode == WBX_SCALE_NONE) ? Combine::CopyZeroTransparent : Combine::Copy;
        break;
    case WBX_OP_BLEND: c = withAlpha ? Combine::BlendAlpha : Combine::Blend; break;
    case WBX_OP_BLEND_PREMULTIPLIED: c = withAlpha ? Combine::PremulAlpha : Combine::Premul; break;
    default: return true; // unknown op: nothing drawn
    }
    // Turns the runtime choice into a template argument, so combine() switches on a constant
    // inside the pixel loop.
    switch (c) {
    case Combine::Copy: blitRows<Combine::Copy>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode); break;
    case Combine::CopyZeroTransparent:
        blitRows<Combine::CopyZeroTransparent>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode);
        break;
    case Combine::Scale: blitRows<Combine::Scale>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode); break;
    case Combine::Blend: blitRows<Combine::Blend>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode); break;
    case Combine::BlendAlpha:
        blitRows<Combine::BlendAlpha>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode);
        break;
    case Combine::Premul: blitRows<Combine::Premul>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode); break;
    case Combine::PremulAlpha:
        blitRows<Combine::PremulAlpha>(dst, dstStride, dr, src, srcStride, sr, g, scaleMode);
        break;
    case Combine::None: break;
    }
    return true;
}

} // extern "C"
