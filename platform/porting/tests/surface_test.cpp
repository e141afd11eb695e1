// Porting surfaces: creation, lock protocol, dirty and content flags, fill, blit and image copy.
#include "wbx_surface.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Lets a unique_ptr release a surface through WbxSurface_destroy, so an ASSERT that leaves a test
// early still frees it.
struct SurfaceDeleter {
    void operator()(WbxSurface* s) const { WbxSurface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<WbxSurface, SurfaceDeleter>;

// The result is empty when create refuses the size, so a test that depends on the surface checks
// it first. With tracks set, WbxSurface_isDirty also asks for content, as the content tracking
// test shows.
SurfacePtr make(int w, int h, int format = WBX_FORMAT_ARGB8888, bool tracks = false) {
    return SurfacePtr(WbxSurface_create(w, h, format, 0, tracks));
}

// Reads the buffer directly and takes no lock, so no other thread may be drawing at that moment.
// It suits the 4-byte formats; in a YUV surface the offset would not name a pixel.
uint32_t pixel(WbxSurface* s, int x, int y) {
    uint32_t v;
    std::memcpy(&v, s->buffer + size_t(y) * s->stride + size_t(x) * 4, 4);
    return v;
}

// Writes behind the surface's back: no lock, fill or blit takes place, so the dirty and content
// flags stay as they were. The tests use it to prepare blit sources.
void setPixel(WbxSurface* s, int x, int y, uint32_t v) {
    std::memcpy(s->buffer + size_t(y) * s->stride + size_t(x) * 4, &v, 4);
}

// Keeps the alpha pointer as given, so the word it points to must live until the fill has been
// made.
WbxFillParam fillOf(int x, int y, int w, int h, uint32_t colour, int op = 0, const uint32_t* alpha = nullptr) {
    return WbxFillParam{x, y, w, h, colour, op, alpha};
}

// Leaves the alpha pointer null; a test that wants an alpha word sets the field afterwards.
WbxBlitParam blitOf(int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, int mode = 0, int op = 0) {
    return WbxBlitParam{dx, dy, dw, dh, sx, sy, sw, sh, mode, 0, op, nullptr};
}


} // namespace

TEST(Surface, CreateGivesBufferOfItsOwn) {
    struct Case {
        int w, h, format;
        // Both are in bytes: a surface 100 pixels wide has 100 * 4 = 400, while YUV has one luma
        // byte a pixel, so 1280 stays 1280.
        int stride, capWidth;
        // A YUV surface counts as having content from the start; the others begin without.
        uint8_t hasContent;
    } cases[] = {
        {100, 100, WBX_FORMAT_ARGB8888, 400, 400, 0},
        {1280, 720, WBX_FORMAT_YUV420P, 1280, 1280, 1},
        {10, 3, WBX_FORMAT_RGB565, 40, 40, 0}, // 16-bit formats keep 4-byte pixels here
        {7, 5, 99, 28, 28, 0},                 // any other code: a 4-byte buffer
    };
    for (const auto& c : cases) {
        auto s = make(c.w, c.h, c.format);
        ASSERT_TRUE(s) << c.format;
        EXPECT_EQ(s->stride, c.stride);
        EXPECT_EQ(s->capWidth, c.capWidth);
        EXPECT_EQ(s->capHeight, c.h);
        EXPECT_EQ(s->hasContent, c.hasContent);
        EXPECT_EQ(s->dirty, 0);
        EXPECT_TRUE(WbxSurface_isSoftware(s.get()));
        // k starts at -1 because 0 is the expected answer: a getInfo that left it unwritten would
        // otherwise pass. The other four expect nonzero values and can start at 0.
        int32_t w = 0, h = 0, f = 0, k = -1, st = 0;
        EXPECT_TRUE(WbxSurface_getInfo(s.get(), &w, &h, &f, &k, &st));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(f, c.format);
        EXPECT_EQ(k, 0);
        EXPECT_EQ(st, c.stride);
        EXPECT_TRUE(WbxSurface_getInfo(s.get(), nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    // The whole YUV buffer is writable: Y plane plus two quarter planes.
    auto yuv = make(1280, 720, WBX_FORMAT_YUV420P);
    // 1280 * 720 = 921600 luma bytes plus two planes of 640 * 360 = 230400 make 1382400.
    std::memset(yuv->buffer, 0, 1382400);
}

// A new surface never shows what freed memory held: a graphics layer made after another was
// painted and destroyed is transparent (or the video screen black), not the old pixels.
TEST(Surface, ANewSurfaceStartsClearedOverMemoryAnEarlierOneFreed) {
    for (int format : {WBX_FORMAT_ARGB8888, WBX_FORMAT_YUV420P}) {
        const int w = 640, h = 360;
        const size_t bytes = format == WBX_FORMAT_YUV420P ? size_t(w) * h * 3 / 2 : size_t(w) * h * 4;
        // Each round's surface is destroyed at the end of the body, so the next one of the same
        // size may be given the memory just filled with 0xA5. A single round could not show
        // leftovers.
        for (int round = 0; round < 4; ++round) {
            auto s = make(w, h, format);
            ASSERT_TRUE(s);
            // For ARGB the luma part is the whole buffer, so every byte must be 0. For YUV the
            // first 230400 bytes must be 0 and the 115200 chroma bytes after them 128, which is
            // neutral colour.
            const size_t luma = format == WBX_FORMAT_YUV420P ? size_t(w) * h : bytes;
            for (size_t i = 0; i < bytes; ++i) {
                const uint8_t want = i < luma ? 0 : 128;
                if (s->buffer[i] != want) {
                    ADD_FAILURE() << "format " << format << ", round " << round << ": byte " << i << " is "
                                  << int(s->buffer[i]);
                    // Stops at the first wrong byte, since a dirty buffer could otherwise report
                    // hundreds of thousands of failures; the next round still runs.
                    break;
                }
            }
            std::memset(s->buffer, 0xA5, bytes); // what the next surface must not show
        }
    }
}

// Clearing a surface still as made changes no byte and leaves its pages untouched; once a
// fill, a blit or a lock has reached the buffer, a clear really clears.
TEST(Surface, AClearOfANewSurfaceTouchesNothingAndLaterClearsStillClear) {
    const int w = 1280, h = 720;
    const size_t bytes = size_t(w) * h * 4;
    auto clear = fillOf(0, 0, w, h, 0);
    {
        auto s = make(w, h);
        ASSERT_TRUE(s);
        ASSERT_TRUE(WbxSurface_fill(s.get(), &clear));
        EXPECT_EQ(s->dirty, 1) << "a clear still asks for an upload";
        // Must come before the pixel check below, because reading a page can make it resident. The
        // buffer is 3686400 bytes, so a clear that really wrote it would go far over the 64 KiB
        // limit, which still leaves room for a few pages in use.
        if (sdktest::kResidentMeasurable) { EXPECT_LT(sdktest::residentBytes(s->buffer, bytes), 64 * 1024); }
        EXPECT_EQ(pixel(s.get(), w - 1, h - 1), 0u);
    }
    auto src = make(w, h);
    auto white = fillOf(0, 0, w, h, 0xFFFFFFFF);
    ASSERT_TRUE(WbxSurface_fill(src.get(), &white));
    auto whole = blitOf(0, 0, w, h, 0, 0, w, h);
    struct Case {
        const char* how;
        // A plain function pointer, so the lambdas cannot capture: whatever they need comes in as
        // an argument, and the lock case spells out the width as 1280.
        void (*draw)(WbxSurface* s, WbxSurface* src, const WbxFillParam& white, const WbxBlitParam& whole);
    } cases[] = {
        {"fill", [](WbxSurface* s, WbxSurface*, const WbxFillParam& f, const WbxBlitParam&) {
             // A failed ASSERT inside a lambda leaves the lambda alone, not the test; the loop
             // goes on to its own check that a pixel was drawn.
             ASSERT_TRUE(WbxSurface_fill(s, &f));
         }},
        {"blend fill", [](WbxSurface* s, WbxSurface*, const WbxFillParam& f, const WbxBlitParam&) {
             auto blend = f;
             blend.op = 1;
             ASSERT_TRUE(WbxSurface_fill(s, &blend));
         }},
        {"blit", [](WbxSurface* s, WbxSurface* src, const WbxFillParam&, const WbxBlitParam& b) {
             ASSERT_TRUE(WbxSurface_blit(s, src, &b));
         }},
        {"write through a read lock", [](WbxSurface* s, WbxSurface*, const WbxFillParam&, const WbxBlitParam&) {
             uint8_t* buffer = nullptr;
             // Asks for a read lock and writes anyway. A lock of either kind hands out the buffer,
             // so from then on the surface cannot be taken as still zero.
             ASSERT_TRUE(WbxSurface_lock(s, &buffer, nullptr, false));
             // Fills row 0 and no more, which is why the checks in the loop look at pixels of row
             // 0.
             std::memset(buffer, 0xFF, 1280 * 4);
             ASSERT_TRUE(WbxSurface_unlock(s));
         }},
    };
    for (const Case& c : cases) {
        auto s = make(w, h);
        ASSERT_TRUE(s);
        c.draw(s.get(), src.get(), white, whole);
        // Proves that the drawing reached the buffer. Without this, a draw that did nothing
        // followed by a clear that was skipped would pass.
        ASSERT_NE(pixel(s.get(), 5, 0), 0u) << c.how;
        ASSERT_TRUE(WbxSurface_fill(s.get(), &clear));
        EXPECT_EQ(pixel(s.get(), 5, 0), 0u) << c.how;
        EXPECT_EQ(pixel(s.get(), w - 1, 0), 0u) << c.how;
    }
}

TEST(Surface, CreateRefusesUnusableSizes) {
    // The last pair has 2^32 pixels, a product that wraps to 0 in 32 bits, so a size check done in
    // int could let it through. The refusal has to hold for both pixel layouts.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 10}, {10, -5}, {1 << 16, 1 << 16}}) {
        EXPECT_EQ(WbxSurface_create(w, h, WBX_FORMAT_ARGB8888, 0, false), nullptr) << w << "x" << h;
        EXPECT_EQ(WbxSurface_create(w, h, WBX_FORMAT_YUV420P, 0, false), nullptr) << w << "x" << h;
    }
    WbxSurface_destroy(nullptr);
    EXPECT_FALSE(WbxSurface_getInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(Surface, LockForWritingMarksDirtyAndLockForReadingConsumesIt) {
    auto s = make(4, 4);
    uint8_t* buf = nullptr;
    int32_t stride = 0;
    ASSERT_TRUE(WbxSurface_lock(s.get(), &buf, &stride, true));
    EXPECT_EQ(buf, s->buffer);
    EXPECT_EQ(stride, 16);
    EXPECT_EQ(s->dirty, 0) << "dirty is set by the unlock";
    EXPECT_TRUE(WbxSurface_unlock(s.get()));
    EXPECT_EQ(s->dirty, 1);
    EXPECT_TRUE(WbxSurface_isDirty(s.get()));

    // A read lock takes the picture, so afterwards there is nothing new to fetch. The flag is
    // checked after the unlock, which leaves open whether the lock or the unlock clears it.
    ASSERT_TRUE(WbxSurface_lock(s.get(), &buf, &stride, false));
    EXPECT_TRUE(WbxSurface_unlock(s.get()));
    EXPECT_EQ(s->dirty, 0);
    EXPECT_FALSE(WbxSurface_isDirty(s.get()));
}

TEST(Surface, UnlockWithoutTheLockFails) {
    auto s = make(4, 4);
    EXPECT_FALSE(WbxSurface_unlock(s.get()));
    EXPECT_FALSE(WbxSurface_unlock(nullptr));
    ASSERT_TRUE(WbxSurface_lock(s.get(), nullptr, nullptr, true));
    // Starts as true so that the test passes when the call itself returns false. The join on the
    // same statement ends the thread before the value is read.
    bool otherThread = true;
    std::thread([&] { otherThread = WbxSurface_unlock(s.get()); }).join();
    EXPECT_FALSE(otherThread) << "only the holder may unlock";
    // The other thread's refused attempt must not have released the lock, so the holder's unlock
    // still succeeds.
    EXPECT_TRUE(WbxSurface_unlock(s.get()));
}

TEST(Surface, ContentTrackingHidesTransparentClearsAndRawWrites) {
    auto s = make(8, 8, WBX_FORMAT_ARGB8888, /*tracks*/ true);
    auto src = make(8, 8);

    // Pixels written through a lock alone do not count as content.
    ASSERT_TRUE(WbxSurface_lock(s.get(), nullptr, nullptr, true));
    ASSERT_TRUE(WbxSurface_unlock(s.get()));
    EXPECT_EQ(s->dirty, 1);
    EXPECT_EQ(s->hasContent, 0);
    // With tracking on, dirty alone is not enough: dirty is 1 and hasContent 0, so the surface
    // reports nothing to show.
    EXPECT_FALSE(WbxSurface_isDirty(s.get()));

    // Filling with transparent black does not either.
    auto clear = fillOf(0, 0, 8, 8, 0);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &clear));
    EXPECT_FALSE(WbxSurface_isDirty(s.get()));

    // Any blit does.
    auto b = blitOf(0, 0, 1, 1, 0, 0, 1, 1);
    // The source is still fully transparent, so content is decided by the fact of the blit and not
    // by the pixels it copies.
    ASSERT_TRUE(WbxSurface_blit(s.get(), src.get(), &b));
    EXPECT_TRUE(WbxSurface_isDirty(s.get()));

    // A fill with a colour counts too.
    auto t = make(8, 8, WBX_FORMAT_ARGB8888, true);
    // Uses a new surface, since the blit has already given s its content.
    auto red = fillOf(0, 0, 1, 1, 0xFFFF0000);
    ASSERT_TRUE(WbxSurface_fill(t.get(), &red));
    EXPECT_TRUE(WbxSurface_isDirty(t.get()));

    // Without tracking, dirty alone decides.
    auto u = make(8, 8);
    ASSERT_TRUE(WbxSurface_fill(u.get(), &clear));
    EXPECT_TRUE(WbxSurface_isDirty(u.get()));
}

TEST(Surface, FillChecksItsRectangle) {
    auto s = make(10, 6);
    // The rules are x + width <= 10 and y + height <= 6 with nothing negative: 1 + 10 = 11 is
    // refused, while an empty rectangle at the far corner, 10 + 0, is accepted. INT32_MAX + 1 does
    // not fit 32 bits, so a plain int sum could turn negative and seem to fit.
    struct Case {
        WbxFillParam p;
        bool ok;
    } cases[] = {
        {fillOf(0, 0, 0, 0, 0xFFFFFFFF), true}, // empty: draws nothing but counts
        {fillOf(0, 0, 10, 6, 0xFF00FF00), true},
        {fillOf(10, 6, 0, 0, 0xFF00FF00), true},
        {fillOf(0, 0, 11, 6, 0xFF00FF00), false},
        {fillOf(1, 0, 10, 1, 0xFF00FF00), false},
        {fillOf(0, 1, 1, 6, 0xFF00FF00), false},
        {fillOf(-1, 0, 1, 1, 0xFF00FF00), false},
        {fillOf(0, -1, 1, 1, 0xFF00FF00), false},
        {fillOf(2, 2, -1, 1, 0xFF00FF00), false},
        {fillOf(2, 2, 1, -1, 0xFF00FF00), false},
        {fillOf(INT32_MAX, 0, 1, 1, 0xFF00FF00), false},
        {fillOf(0, 0, 1, 1, 0xFF00FF00, /*op*/ 5), false},
    };
    for (const auto& c : cases) {
        // 240 bytes is the whole buffer, 40 bytes a row for 6 rows, so a refused fill that drew
        // even part of its rectangle is noticed.
        auto before = std::vector<uint8_t>(s->buffer, s->buffer + 240);
        // Reset for each case, or the flag from an accepted fill would hide what the next one
        // does.
        s->dirty = 0;
        EXPECT_EQ(WbxSurface_fill(s.get(), &c.p), c.ok) << c.p.x << "," << c.p.y << " " << c.p.width << "x" << c.p.height;
        EXPECT_EQ(s->dirty, c.ok ? 1 : 0);
        if (!c.ok) {
            EXPECT_EQ(before, std::vector<uint8_t>(s->buffer, s->buffer + 240));
        }
    }
    EXPECT_FALSE(WbxSurface_fill(nullptr, &cases[1].p));
    EXPECT_FALSE(WbxSurface_fill(s.get(), nullptr));
}

TEST(Surface, EmptyFillChangesOnlyDirty) {
    auto s = make(4, 4);
    std::memset(s->buffer, 0x5A, 64);
    auto p = fillOf(0, 0, 0, 0, 0xFFFFFFFF);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(s->buffer[i], 0x5A);
    EXPECT_EQ(s->dirty, 1);
}

TEST(Surface, FillAndBlitWorkedValues) {
    auto s = make(4, 4);
    const uint32_t a128 = 128, a255 = 255;
    auto p = fillOf(0, 0, 4, 4, 0x80FF0000, 0, &a128);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    // Both channels are scaled by 128 / 255: alpha 128 * 128 / 255 is 64 or 0x40, and red 255 *
    // 128 / 255 is 128 or 0x80.
    EXPECT_EQ(pixel(s.get(), 3, 3), 0x40800000u);

    p = fillOf(0, 0, 4, 4, 0xFFFFFFFF);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    p = fillOf(1, 1, 2, 2, 0x80800000, 2);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    // Op 2 adds the colour as it stands to the old pixel scaled by 255 - 128 = 127: red is 128 +
    // 127 = 255, green and blue are 0 + 127 = 0x7F, and alpha is 128 + 127 = 255.
    EXPECT_EQ(pixel(s.get(), 1, 1), 0xFFFF7F7Fu);
    EXPECT_EQ(pixel(s.get(), 0, 0), 0xFFFFFFFFu);

    p = fillOf(0, 0, 4, 4, 0);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    p = fillOf(0, 0, 4, 4, 0xFFFFFFFF, 1, &a255);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    // Op 1 scales the colour by a = (255 * 255) >> 8 = 254, which gives 0xFE over transparent
    // black, while the alpha channel adds the colour's own 255 and ends at 0xFF.
    EXPECT_EQ(pixel(s.get(), 2, 2), 0xFFFEFEFEu);

    // A blit with the same alpha word takes the variant without alpha.
    auto src = make(4, 4);
    auto white = fillOf(0, 0, 4, 4, 0xFFFFFFFF);
    ASSERT_TRUE(WbxSurface_fill(src.get(), &white));
    auto clear = fillOf(0, 0, 4, 4, 0);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &clear));
    auto b = blitOf(0, 0, 4, 4, 0, 0, 4, 4, 0, 1);
    // If the alpha word were applied here, the result would be 0xFFFEFEFE as in the fill above;
    // full white shows that this blit ignores it.
    b.alpha = &a255;
    ASSERT_TRUE(WbxSurface_blit(s.get(), src.get(), &b));
    EXPECT_EQ(pixel(s.get(), 2, 2), 0xFFFFFFFFu);

    // A surface blit zeroes fully transparent source pixels, scaled or not.
    setPixel(src.get(), 0, 0, 0x00123456);
    // Alpha 1 is the smallest that is not fully transparent, so this pixel must come through
    // unchanged beside the one with alpha 0.
    setPixel(src.get(), 1, 0, 0x01123456);
    for (int mode : {0, 1}) {
        auto c = blitOf(0, 0, 2, 1, 0, 0, 2, 1, mode, 0);
        // White again for each mode, so the expected 0 can come from nothing but this blit: the
        // transparent pixel is written as 0, not skipped.
        ASSERT_TRUE(WbxSurface_fill(s.get(), &white));
        ASSERT_TRUE(WbxSurface_blit(s.get(), src.get(), &c));
        EXPECT_EQ(pixel(s.get(), 0, 0), 0u) << mode;
        EXPECT_EQ(pixel(s.get(), 1, 0), 0x01123456u) << mode;
    }
}

TEST(Surface, BlitRefusals) {
    auto a = make(8, 8), b = make(4, 4), yuv = make(8, 8, WBX_FORMAT_YUV420P);
    // This 4x4 rectangle fits all three surfaces, so the rows that use it with a YUV or null
    // surface fail for that reason and not for their size.
    auto ok = blitOf(0, 0, 4, 4, 0, 0, 4, 4);
    // In the outside cases 1 + 4 = 5 goes past the 4x4 surface, once as source and once as
    // destination. An unknown op is different from an unknown scale mode: it succeeds and marks
    // the destination dirty.
    struct Case {
        const char* what;
        WbxSurface *dst, *src;
        WbxBlitParam p;
        bool want;
    } cases[] = {
        {"plain", a.get(), b.get(), ok, true},
        {"scale mode 2", a.get(), b.get(), blitOf(0, 0, 4, 4, 0, 0, 4, 4, 2), false},
        {"unknown op draws nothing but succeeds", a.get(), b.get(), blitOf(0, 0, 4, 4, 0, 0, 4, 4, 0, 7), true},
        {"source outside", a.get(), b.get(), blitOf(0, 0, 4, 4, 1, 0, 4, 4), false},
        {"destination outside", b.get(), a.get(), blitOf(1, 1, 4, 4, 0, 0, 4, 4), false},
        {"negative source height", a.get(), b.get(), blitOf(0, 0, 4, 4, 0, 0, 4, -1), false},
        {"YUV destination", yuv.get(), b.get(), ok, false},
        {"YUV source", a.get(), yuv.get(), ok, false},
        {"null destination", nullptr, b.get(), ok, false},
        {"null source", a.get(), nullptr, ok, false},
    };
    for (auto& c : cases) {
        // Some cases share a destination, so the flag is cleared first; the null destination has
        // none to clear.
        if (c.dst) c.dst->dirty = 0;
        EXPECT_EQ(WbxSurface_blit(c.dst, c.src, &c.p), c.want) << c.what;
        if (c.dst) {
            EXPECT_EQ(c.dst->dirty, c.want ? 1 : 0) << c.what;
        }
    }
    EXPECT_FALSE(WbxSurface_blit(a.get(), b.get(), nullptr));
}

TEST(Surface, ScaledBlitBetweenSurfaces) {
    auto src = make(4, 4), dst = make(8, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) setPixel(src.get(), x, y, 0xFF000000u | uint32_t(y * 4 + x));
    // Doubling repeats each source pixel in a 2x2 block: destination (5,3) takes source (2,1),
    // whose value is 1 * 4 + 2 = 6. Every source pixel is different and opaque, so a wrong choice
    // shows and none is zeroed as transparent.
    auto up = blitOf(0, 0, 8, 8, 0, 0, 4, 4, 1);
    ASSERT_TRUE(WbxSurface_blit(dst.get(), src.get(), &up));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(pixel(dst.get(), x, y), pixel(src.get(), x / 2, y / 2));
    // Halving takes every second pixel and does not average: (3,1) comes from (6,2), so the
    // original picture returns.
    auto down = blitOf(0, 0, 4, 4, 0, 0, 8, 8, 1);
    auto back = make(4, 4);
    ASSERT_TRUE(WbxSurface_blit(back.get(), dst.get(), &down));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(pixel(back.get(), x, y), pixel(dst.get(), 2 * x, 2 * y));
}

TEST(Surface, LockIsReentrantForItsHolderAndBlocksOthers) {
    auto s = make(4, 4);
    ASSERT_TRUE(WbxSurface_lock(s.get(), nullptr, nullptr, true));
    // The holder may fill into a surface it has locked.
    auto p = fillOf(0, 0, 4, 4, 0xFF112233);
    // Would wait forever on its own lock if the surface lock were not re-entrant.
    EXPECT_TRUE(WbxSurface_fill(s.get(), &p));

    std::atomic<bool> done{false};
    std::thread other([&] {
        auto q = fillOf(0, 0, 4, 4, 0xFF445566);
        WbxSurface_fill(s.get(), &q);
        done = true;
    });
    // Gives the other thread time to reach the fill. A thread that starts late also leaves done
    // false, so a slow machine does not make the check below fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "a fill from another thread waits for the unlock";
    EXPECT_EQ(pixel(s.get(), 0, 0), 0xFF112233u);
    // Has to come before the join: the other thread is waiting for this lock, and joining first
    // would block both.
    ASSERT_TRUE(WbxSurface_unlock(s.get()));
    other.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(pixel(s.get(), 0, 0), 0xFF445566u);
}

TEST(Surface, YuvFillWholeSurface) {
    auto s = make(1280, 720, WBX_FORMAT_YUV420P);
    auto p = fillOf(0, 0, 1280, 720, 0);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    // The planes follow one another: Y in bytes 0 to 921599, then two chroma planes of 230400
    // bytes each. Checking the first and last byte of each plane shows that none is short or
    // shifted.
    EXPECT_EQ(s->buffer[0], 181);
    EXPECT_EQ(s->buffer[921599], 181);
    EXPECT_EQ(s->buffer[921600], 101);
    EXPECT_EQ(s->buffer[921600 + 230399], 101);
    EXPECT_EQ(s->buffer[921600 + 230400], 127);
    EXPECT_EQ(s->buffer[1382399], 127);
    // Blending is refused for YUV even though the rectangle fits.
    auto blend = fillOf(0, 0, 2, 2, 0, 1);
    EXPECT_FALSE(WbxSurface_fill(s.get(), &blend));
}

TEST(Surface, ResizeYUV) {
    auto rgb = make(8, 8);
    EXPECT_FALSE(WbxSurface_resizeYUV(rgb.get(), 4, 4));
    EXPECT_FALSE(WbxSurface_resizeYUV(nullptr, 4, 4));

    auto s = make(100, 100, WBX_FORMAT_YUV420P);
    EXPECT_FALSE(WbxSurface_resizeYUV(s.get(), 0, 10));
    // Set by hand so that a needless reallocation or reset would be seen; the real resize further
    // down does clear it.
    s->dirty = 1;
    EXPECT_TRUE(WbxSurface_resizeYUV(s.get(), 100, 100));
    EXPECT_EQ(s->dirty, 1) << "same size changes nothing";

    // Grow: a new buffer of the new size.
    EXPECT_TRUE(WbxSurface_resizeYUV(s.get(), 200, 120));
    EXPECT_EQ(s->width, 200);
    EXPECT_EQ(s->height, 120);
    EXPECT_EQ(s->stride, 200);
    EXPECT_EQ(s->capWidth, 200);
    EXPECT_EQ(s->capHeight, 120);
    EXPECT_EQ(s->dirty, 0);

    // Shrink to a wider, shorter picture inside the kept buffer: the planes of a fill sit where
    // an upload of the current size reads them, inside the buffer.
    EXPECT_TRUE(WbxSurface_resizeYUV(s.get(), 300, 40));
    // 300 x 40 needs 18000 bytes and the kept buffer has 200 * 120 * 3 / 2 = 36000, so no new one
    // is made and the capacity stays that of the larger picture.
    EXPECT_EQ(s->capHeight, 120);
    auto p = fillOf(0, 0, 300, 40, 0xFFFFFFFF);
    // Zeroes the kept buffer up to its full capacity, so that the byte just past the new picture
    // can show a stray write.
    std::memset(s->buffer, 0, 200 * 120 * 3 / 2);
    ASSERT_TRUE(WbxSurface_fill(s.get(), &p));
    // Plane positions follow the current size: Y takes 12000 bytes and each chroma plane 3000, so
    // V ends at 18000 and byte 18000 must still be 0.
    const size_t ySize = 300 * 40, cSize = 150 * 20;
    EXPECT_EQ(s->buffer[ySize - 1], 235);
    EXPECT_EQ(s->buffer[ySize], 128);
    EXPECT_EQ(s->buffer[ySize + 2 * cSize - 1], 128);
    EXPECT_EQ(s->buffer[ySize + 2 * cSize], 0) << "nothing written past the V plane";
}

TEST(Surface, PutImageWritesBottomUpRows) {
    auto s = make(4, 4);
    std::memset(s->buffer, 0, 64);
    // Two input rows of three pixels: the first goes to row 1, the second to row 0.
    std::vector<uint32_t> rows = {1, 2, 3, 4, 5, 6};
    WbxBlitParam p = blitOf(0, 0, 3, 2, 0, 0, 3, 2);
    // No input stride is passed: rows follow each other at the source width, 3 pixels, so the
    // second row begins with the value 4. Input row r goes to row y + height - 1 - r.
    ASSERT_TRUE(WbxSurface_putImage(s.get(), reinterpret_cast<const uint8_t*>(rows.data()), &p));
    EXPECT_EQ(pixel(s.get(), 0, 1), 1u);
    EXPECT_EQ(pixel(s.get(), 2, 1), 3u);
    EXPECT_EQ(pixel(s.get(), 0, 0), 4u);
    EXPECT_EQ(pixel(s.get(), 3, 0), 0u);
    EXPECT_EQ(pixel(s.get(), 0, 2), 0u);
    EXPECT_EQ(s->dirty, 1);
}

TEST(Surface, PutImageReadsNoMoreRowsThanItIsGiven) {
    auto s = make(4, 4);
    std::memset(s->buffer, 0, 64);
    // The destination asks for four rows but the input holds one.
    auto rows = std::make_unique<uint32_t[]>(2);
    rows[0] = 7;
    rows[1] = 8;
    // The one input row goes to the bottom of the destination rectangle, y = 4 - 1 - 0 = 3, and
    // the three rows above it keep their zeros. The array holds just that one row, so reading
    // another would run past its end.
    WbxBlitParam p = blitOf(0, 0, 2, 4, 0, 0, 2, 1);
    ASSERT_TRUE(WbxSurface_putImage(s.get(), reinterpret_cast<const uint8_t*>(rows.get()), &p));
    EXPECT_EQ(pixel(s.get(), 0, 3), 7u);
    EXPECT_EQ(pixel(s.get(), 1, 3), 8u);
    for (int y = 0; y < 3; ++y) EXPECT_EQ(pixel(s.get(), 0, y), 0u) << y;
}

TEST(Surface, PutImageRefusals) {
    auto s = make(4, 4), yuv = make(4, 4, WBX_FORMAT_YUV420P);
    // Holds more pixels than any case below asks for, so the refusals are about the rectangles and
    // the surface format, not about a short input.
    std::vector<uint32_t> rows(64, 1);
    auto in = reinterpret_cast<const uint8_t*>(rows.data());
    struct Case {
        const char* what;
        WbxSurface* target;
        WbxBlitParam p;
    } cases[] = {
        {"destination wider", s.get(), blitOf(0, 0, 5, 1, 0, 0, 1, 1)},
        {"destination taller", s.get(), blitOf(0, 0, 1, 5, 0, 0, 1, 5)},
        {"source wider", s.get(), blitOf(0, 0, 1, 1, 0, 0, 5, 1)},
        {"negative height", s.get(), blitOf(0, 0, 1, -1, 0, 0, 1, 1)},
        {"YUV target", yuv.get(), blitOf(0, 0, 2, 2, 0, 0, 2, 2)},
    };
    for (auto& c : cases) {
        c.target->dirty = 0;
        EXPECT_FALSE(WbxSurface_putImage(c.target, in, &c.p)) << c.what;
        EXPECT_EQ(c.target->dirty, 0) << c.what;
    }
    // Valid apart from the null pointer that each of the two calls passes.
    auto p = blitOf(0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_FALSE(WbxSurface_putImage(s.get(), nullptr, &p));
    EXPECT_FALSE(WbxSurface_putImage(nullptr, in, &p));
}
