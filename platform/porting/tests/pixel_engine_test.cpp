// Pixel engine: exact results of the per-pixel steps, fills, blits and the YUV fill.
#include "wbx_pixel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Per-channel reference formulas, written out one channel at a time.
uint32_t mul(uint32_t x, uint32_t a) {
    uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}
uint32_t sat(uint32_t v) { return v > 255 ? 255 : v; }
uint32_t ch(uint32_t p, int i) { return (p >> (8 * i)) & 0xFF; }

template <typename F>
uint32_t perChannel(F f) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) out |= (f(i) & 0xFF) << (8 * i);
    return out;
}

uint32_t refScale(uint32_t s, uint32_t g) {
    return perChannel([&](int i) { return mul(ch(s, i), g); });
}
uint32_t refBlend(uint32_t d, uint32_t s) {
    uint32_t sa = ch(s, 3);
    return perChannel([&](int i) {
        return i == 3 ? sat(mul(ch(d, 3), 255 - sa) + sa) : sat(mul(ch(d, i), 255 - sa) + mul(ch(s, i), sa));
    });
}
uint32_t refBlendAlpha(uint32_t d, uint32_t s, uint32_t g) {
    uint32_t sa = ch(s, 3), a = (sa * g) >> 8;
    return perChannel([&](int i) {
        return i == 3 ? sat(mul(ch(d, 3), 255 - a) + sa) : sat(mul(ch(d, i), 255 - a) + mul(ch(s, i), a));
    });
}
uint32_t refPremul(uint32_t d, uint32_t s) {
    uint32_t sa = ch(s, 3);
    return perChannel([&](int i) { return sat(ch(s, i) + mul(ch(d, i), 255 - sa)); });
}
uint32_t refPremulAlpha(uint32_t d, uint32_t s, uint32_t g) {
    uint32_t sa = ch(s, 3), a = (sa * g) >> 8;
    return perChannel([&](int i) {
        return i == 3 ? sat(sa + mul(ch(d, 3), 255 - a)) : sat(mul(ch(s, i), g) + mul(ch(d, i), 255 - a));
    });
}

// A small image of 32-bit pixels with a stride of its own.
struct Image {
    int w, h, stride;
    std::vector<uint8_t> bytes;
    Image(int w_, int h_, uint32_t fill = 0, int extra = 0) : w(w_), h(h_), stride(w_ * 4 + extra), bytes(size_t(stride) * h_) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, fill);
    }
    uint32_t at(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, &bytes[size_t(y) * stride + size_t(x) * 4], 4);
        return v;
    }
    void set(int x, int y, uint32_t v) { std::memcpy(&bytes[size_t(y) * stride + size_t(x) * 4], &v, 4); }
    uint8_t* data() { return bytes.data(); }
};

uint32_t pattern(int x, int y) { return 0xFF000000u | uint32_t(y) << 8 | uint32_t(x); }

} // namespace

TEST(PixelSteps, WorkedValues) {
    struct Case {
        const char* what;
        uint32_t got, want;
    } cases[] = {
        {"scale 0x80FF0000 by 128", WbxPixel_scale(0x80FF0000, 128), 0x40800000},
        {"scale by 255 keeps", WbxPixel_scale(0x12345678, 255), 0x12345678},
        {"scale by 0 clears", WbxPixel_scale(0xFFFFFFFF, 0), 0},
        {"opaque red over white", WbxPixel_blend(0xFFFFFFFF, 0xFFFF0000), 0xFFFF0000},
        {"transparent red over a pixel", WbxPixel_blend(0x80402010, 0x00FF0000), 0x80402010},
        {"premultiplied half red over white", WbxPixel_blendPremultiplied(0xFFFFFFFF, 0x80800000), 0xFFFF7F7F},
        {"white with alpha 255 over transparent black", WbxPixel_blendAlpha(0x00000000, 0xFFFFFFFF, 255), 0xFFFEFEFE},
        // The result's alpha takes the source's own alpha, not the scaled one.
        {"alpha blend keeps source alpha", WbxPixel_blendAlpha(0x00000000, 0x80FF0000, 0), 0x80000000},
        {"premultiplied with g 0 adds alpha", WbxPixel_blendPremultipliedAlpha(0x00000000, 0x80FF0000, 0), 0x80000000},
        {"premultiplied saturates", WbxPixel_blendPremultiplied(0xFFFFFFFF, 0x40FFFFFF), 0xFFFFFFFF},
        {"premultiplied alpha, a = (255 * 128) >> 8", WbxPixel_blendPremultipliedAlpha(0xFF000000, 0xFFFF0000, 128), 0xFF800000},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what << std::hex << " got 0x" << c.got;
}

TEST(PixelSteps, TwoChannelArithmeticEqualsPerChannelFormulas) {
    const uint32_t levels[] = {0, 1, 2, 63, 64, 127, 128, 129, 191, 200, 254, 255};
    std::vector<uint32_t> pixels;
    for (uint32_t a : levels)
        for (uint32_t c : levels) pixels.push_back(a << 24 | c << 16 | (255 - c) << 8 | (c ^ 0x5A));
    for (uint32_t s : pixels)
        for (uint32_t d : pixels) {
            ASSERT_EQ(WbxPixel_blend(d, s), refBlend(d, s)) << std::hex << d << " " << s;
            ASSERT_EQ(WbxPixel_blendPremultiplied(d, s), refPremul(d, s)) << std::hex << d << " " << s;
            for (uint32_t g : levels) {
                ASSERT_EQ(WbxPixel_blendAlpha(d, s, g), refBlendAlpha(d, s, g)) << std::hex << d << " " << s << " " << g;
                ASSERT_EQ(WbxPixel_blendPremultipliedAlpha(d, s, g), refPremulAlpha(d, s, g))
                    << std::hex << d << " " << s << " " << g;
            }
        }
    for (uint32_t s : pixels)
        for (uint32_t g : levels) ASSERT_EQ(WbxPixel_scale(s, g), refScale(s, g));
}

TEST(PixelFill, OpsOnOnePixelValue) {
    const uint32_t a128 = 128, a255 = 255, a300 = 0x1FF; // only the low 8 bits count
    struct Case {
        const char* what;
        uint32_t before, colour;
        int op;
        const uint32_t* alpha;
        uint32_t want;
    } cases[] = {
        {"copy", 0x11223344, 0x80FF0000, 0, nullptr, 0x80FF0000},
        {"copy scaled by alpha word", 0x11223344, 0x80FF0000, 0, &a128, 0x40800000},
        {"copy uses low 8 bits of the word", 0x11223344, 0x80FF0000, 0, &a300, 0x80FF0000},
        {"blend opaque red", 0x11223344, 0xFFFF0000, 1, nullptr, 0xFFFF0000},
        {"blend transparent colour leaves pixel", 0x11223344, 0x00FF0000, 1, nullptr, 0x11223344},
        {"premultiplied over white", 0xFFFFFFFF, 0x80800000, 2, nullptr, 0xFFFF7F7F},
        {"blend with alpha word 255 is the alpha variant", 0x00000000, 0xFFFFFFFF, 1, &a255, 0xFFFEFEFE},
        {"premultiplied with alpha word", 0x80402010, 0xC0804020, 2, &a128, refPremulAlpha(0x80402010, 0xC0804020, 128)},
    };
    for (const auto& c : cases) {
        Image img(5, 4, 0xDEADBEEF);
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 4; ++x) img.set(x, y, c.before);
        WbxRect r{1, 1, 4, 3};
        ASSERT_TRUE(WbxPixel_fill(img.data(), img.stride, &r, c.colour, c.op, c.alpha)) << c.what;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
                EXPECT_EQ(img.at(x, y), inside ? c.want : 0xDEADBEEF) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(PixelFill, UnknownOpFailsAndDrawsNothing) {
    Image img(2, 2, 7);
    WbxRect r{0, 0, 2, 2};
    EXPECT_FALSE(WbxPixel_fill(img.data(), img.stride, &r, 0xFFFFFFFF, 3, nullptr));
    EXPECT_EQ(img.at(1, 1), 7u);
}

TEST(PixelFill, CopyHonoursStridePadding) {
    Image img(3, 3, 0, /*extra bytes a row*/ 8);
    std::memset(img.data(), 0xAB, img.bytes.size());
    WbxRect r{0, 0, 3, 3};
    ASSERT_TRUE(WbxPixel_fill(img.data(), img.stride, &r, 0x01020304, 0, nullptr));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(img.at(x, y), 0x01020304u);
        for (int b = 12; b < img.stride; ++b) EXPECT_EQ(img.bytes[size_t(y) * img.stride + b], 0xAB);
    }
}

TEST(PixelBlit, OpsWithAndWithoutAlpha) {
    const uint32_t a128 = 128, a255 = 255;
    const uint32_t d = 0x80402010, s = 0xC0804020;
    struct Case {
        const char* what;
        uint32_t src;
        int op, scaleMode;
        const uint32_t* alpha;
        bool zeroFlag;
        uint32_t want;
    } cases[] = {
        {"mode 0 copy of alpha 0 writes 0", 0x00123456, 0, 0, nullptr, false, 0x00000000},
        {"mode 0 copy of alpha 1 unchanged", 0x01123456, 0, 0, nullptr, false, 0x01123456},
        {"mode 1 copy keeps alpha 0 without flag", 0x00123456, 0, 1, nullptr, false, 0x00123456},
        {"mode 1 copy zeroes alpha 0 with flag", 0x00123456, 0, 1, nullptr, true, 0x00000000},
        {"copy with alpha scales", 0x80FF0000, 0, 0, &a128, true, 0x40800000},
        {"copy with alpha word 255 is a plain copy", 0x00123456, 0, 0, &a255, false, 0x00000000},
        {"blend", s, 1, 0, nullptr, true, refBlend(d, s)},
        {"blend with alpha", s, 1, 0, &a128, true, refBlendAlpha(d, s, 128)},
        {"blend with alpha word 255 is plain blend", 0xFFFFFFFF, 1, 0, &a255, true, 0xFFFFFFFF},
        {"premultiplied", s, 2, 1, nullptr, true, refPremul(d, s)},
        {"premultiplied with alpha", s, 2, 1, &a128, true, refPremulAlpha(d, s, 128)},
        {"unknown op draws nothing", s, 9, 0, nullptr, true, d},
    };
    for (const auto& c : cases) {
        Image src(2, 2, c.src), dst(2, 2, d);
        WbxRect r{0, 0, 2, 2};
        ASSERT_TRUE(WbxPixel_blit(dst.data(), dst.stride, &r, src.data(), src.stride, &r, c.op, c.alpha, c.scaleMode,
                                  c.zeroFlag))
            << c.what;
        EXPECT_EQ(dst.at(1, 1), c.want) << c.what << std::hex << " got 0x" << dst.at(1, 1);
    }
}

TEST(PixelBlit, UnknownScaleModeFails) {
    Image src(2, 2, 1), dst(2, 2, 2);
    WbxRect r{0, 0, 2, 2};
    EXPECT_FALSE(WbxPixel_blit(dst.data(), dst.stride, &r, src.data(), src.stride, &r, 0, nullptr, 2, true));
    EXPECT_EQ(dst.at(0, 0), 2u);
}

TEST(PixelBlit, ModeZeroCopiesTheOverlapOnly) {
    Image src(6, 6), dst(6, 6, 0xEE000000);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) src.set(x, y, pattern(x, y));
    WbxRect dr{1, 2, 5, 4}; // 4 x 2
    WbxRect sr{2, 1, 5, 6}; // 3 x 5
    ASSERT_TRUE(WbxPixel_blit(dst.data(), dst.stride, &dr, src.data(), src.stride, &sr, 0, nullptr, 0, true));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            bool copied = x >= 1 && x < 4 && y >= 2 && y < 4;
            EXPECT_EQ(dst.at(x, y), copied ? pattern(x - 1 + 2, y - 2 + 1) : 0xEE000000u) << x << "," << y;
        }
}

TEST(PixelBlit, NearestScaling) {
    struct Case {
        int sw, sh, dw, dh;
        std::vector<int> cols, rows; // source column of each destination column, row likewise
    } cases[] = {
        {4, 4, 8, 8, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1, 1, 2, 2, 3, 3}},
        {8, 8, 4, 4, {0, 2, 4, 6}, {0, 2, 4, 6}},
        {3, 2, 5, 3, {0, 0, 1, 1, 2}, {0, 0, 1}},
        {5, 1, 2, 4, {0, 2}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Image src(c.sw + 1, c.sh + 1), dst(c.dw + 2, c.dh + 2, 0xEE000000);
        for (int y = 0; y < c.sh + 1; ++y)
            for (int x = 0; x < c.sw + 1; ++x) src.set(x, y, pattern(x, y));
        WbxRect sr{1, 1, 1 + c.sw, 1 + c.sh};
        WbxRect dr{2, 2, 2 + c.dw, 2 + c.dh};
        ASSERT_TRUE(WbxPixel_blit(dst.data(), dst.stride, &dr, src.data(), src.stride, &sr, 0, nullptr, 1, true));
        for (int y = 0; y < c.dh + 2; ++y)
            for (int x = 0; x < c.dw + 2; ++x) {
                uint32_t want = (x >= 2 && y >= 2) ? pattern(1 + c.cols[x - 2], 1 + c.rows[y - 2]) : 0xEE000000u;
                EXPECT_EQ(dst.at(x, y), want) << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh << " at " << x << "," << y;
            }
    }
}

TEST(PixelBlit, ScalingAnEmptySourceDrawsNothing) {
    Image src(2, 2, 0xFF0000FF), dst(2, 2, 0x11111111);
    WbxRect sr{2, 0, 2, 2}; // zero width at the right edge
    WbxRect dr{0, 0, 2, 2};
    EXPECT_TRUE(WbxPixel_blit(dst.data(), dst.stride, &dr, src.data(), src.stride, &sr, 0, nullptr, 1, true));
    EXPECT_EQ(dst.at(0, 0), 0x11111111u);
}

TEST(PixelBlit, OverlappingBlitWithinOneBufferReadsWhatItWrote) {
    Image img(4, 1);
    for (int x = 0; x < 4; ++x) img.set(x, 0, pattern(x, 0));
    WbxRect sr{0, 0, 3, 1}, dr{1, 0, 4, 1};
    ASSERT_TRUE(WbxPixel_blit(img.data(), img.stride, &dr, img.data(), img.stride, &sr, 0, nullptr, 0, true));
    // Left to right: each pixel copies the one just written before it.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img.at(x, 0), pattern(0, 0)) << x;
}

namespace {

struct Yuv {
    int w, h;
    std::vector<uint8_t> bytes;
    Yuv(int w_, int h_) : w(w_), h(h_), bytes(size_t(w_) * h_ + size_t(w_) * h_ / 2, 0) {}
    uint8_t* y() { return bytes.data(); }
    uint8_t* u() { return bytes.data() + size_t(w) * h; }
    uint8_t* v() { return u() + size_t(h / 2) * (w / 2); }
};

} // namespace

TEST(PixelFillYUV, BlackClearFillsEveryPlane) {
    Yuv f(1280, 720);
    WbxRect r{0, 0, 1280, 720};
    ASSERT_TRUE(WbxPixel_fillYUV(f.bytes.data(), 1280, &r, 0, 0, 720));
    ASSERT_EQ(f.bytes.size(), 1382400u);
    size_t y = 0, u = 0, v = 0;
    for (size_t i = 0; i < 921600; ++i) y += f.bytes[i] == 181;
    for (size_t i = 921600; i < 921600 + 230400; ++i) u += f.bytes[i] == 101;
    for (size_t i = 921600 + 230400; i < f.bytes.size(); ++i) v += f.bytes[i] == 127;
    EXPECT_EQ(y, 921600u);
    EXPECT_EQ(u, 230400u);
    EXPECT_EQ(v, 230400u);
}

TEST(PixelFillYUV, LowerHalfWritesItsRowsOnly) {
    Yuv f(1280, 720);
    WbxRect r{0, 360, 1280, 720};
    ASSERT_TRUE(WbxPixel_fillYUV(f.bytes.data(), 1280, &r, 0xFFFFFFFF, 0, 720));
    for (int row : {0, 359, 360, 719}) EXPECT_EQ(f.y()[size_t(row) * 1280 + 5], row >= 360 ? 235 : 0) << row;
    for (int row : {0, 179, 180, 359}) {
        EXPECT_EQ(f.u()[size_t(row) * 640 + 5], row >= 180 ? 128 : 0) << row;
        EXPECT_EQ(f.v()[size_t(row) * 640 + 5], row >= 180 ? 128 : 0) << row;
    }
}

TEST(PixelFillYUV, Colours) {
    struct Case {
        uint32_t colour;
        uint8_t y, u, v;
    } cases[] = {
        {0x00000000, 181, 101, 127}, // transparent black: the video screen's clear colour
        {0xFFFFFFFF, 235, 128, 128},
        {0xFF000000, 16, 128, 128},
        {0xFFFF0000, 82, 90, 240},
        {0x0000FF00, 144, 54, 34},
        {0xFF0000FF, 41, 240, 110},
    };
    for (const auto& c : cases) {
        Yuv f(4, 4);
        WbxRect r{0, 0, 4, 4};
        ASSERT_TRUE(WbxPixel_fillYUV(f.bytes.data(), 4, &r, c.colour, 0, 4));
        EXPECT_EQ(f.y()[0], c.y) << std::hex << c.colour;
        EXPECT_EQ(f.u()[0], c.u) << std::hex << c.colour;
        EXPECT_EQ(f.v()[0], c.v) << std::hex << c.colour;
    }
}

TEST(PixelFillYUV, OnlyCopyIsAccepted) {
    Yuv f(4, 4);
    WbxRect r{0, 0, 4, 4};
    EXPECT_FALSE(WbxPixel_fillYUV(f.bytes.data(), 4, &r, 0, 1, 4));
    EXPECT_EQ(f.y()[0], 0);
}

TEST(PixelFillYUV, OddRectangleHalvesTowardZero) {
    Yuv f(8, 8);
    WbxRect r{1, 1, 6, 6}; // chroma columns 0..2, rows 0..1
    ASSERT_TRUE(WbxPixel_fillYUV(f.bytes.data(), 8, &r, 0xFFFFFFFF, 0, 8));
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(f.u()[size_t(row) * 4 + col], (row < 2 && col < 3) ? 128 : 0) << row << "," << col;
}
