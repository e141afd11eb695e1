// The porting surface calls, reached through the SDK's forwarders.
#include "tavrix_porting.h"
#include "wbx_surface_calls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// SetUp runs before each test, so the calls are installed again every time. There is no TearDown,
// so a test destroys the surfaces it makes.
class SurfaceCalls : public ::testing::Test {
protected:
    void SetUp() override { WbxSurfaceCalls_install(); }
};

// Reads one 4-byte pixel at y * stride + x * 4, so (3,3) with stride 64 is at byte 204. Valid for
// 4-byte formats, with no range check. The memcpy avoids assuming that the address is aligned for
// uint32_t.
uint32_t pixelAt(void* buffer, int stride, int x, int y) {
    uint32_t v;
    std::memcpy(&v, static_cast<uint8_t*>(buffer) + size_t(y) * stride + size_t(x) * 4, 4);
    return v;
}

} // namespace

TEST_F(SurfaceCalls, CreateFillLockAndRead) {
    void* s = tavrix_porting_graphics_surface_create(1, 16, 8);
    ASSERT_NE(s, nullptr);
    int format = 0, width = 0, height = 0, stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_get_info(s, &format, &width, &height, &stride), 0);
    EXPECT_EQ(format, 1);
    EXPECT_EQ(width, 16);
    EXPECT_EQ(height, 8);
    // Format 1 takes four bytes a pixel: 16 * 4 = 64.
    EXPECT_EQ(stride, 64);
    // Each output pointer is optional, so a caller can use this call just to test a handle.
    EXPECT_EQ(tavrix_porting_graphics_surface_get_info(s, nullptr, nullptr, nullptr, nullptr), 0);

    // The record control uses: {x, y, width, height, colour, 0, null}.
    TavrixFillParam fill{0, 0, 16, 8, 0xFFFF00FF, 0, nullptr};
    ASSERT_EQ(tavrix_porting_graphics_surface_fill(s, &fill), 0);
    const uint32_t half = 128;
    // The rectangle covers x and y from 2 to 5, so (3,3) below is blended and (0,0) keeps the
    // first fill. The sixth field selects blending, and the last points to an extra alpha word
    // that scales the colour's own alpha.
    TavrixFillParam blend{2, 2, 4, 4, 0x80000000, 1, &half};
    ASSERT_EQ(tavrix_porting_graphics_surface_fill(s, &blend), 0);

    void* pixels = nullptr;
    int lockStride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(s, &pixels, &lockStride), 0);
    EXPECT_EQ(lockStride, 64);
    EXPECT_EQ(pixelAt(pixels, lockStride, 0, 0), 0xFFFF00FFu);
    // a = (128 * 128) >> 8 = 64: colour mul(255, 191) = 191; alpha mul(255, 191) + 128 saturates.
    EXPECT_EQ(pixelAt(pixels, lockStride, 3, 3), 0xFFBF00BFu);
    EXPECT_EQ(tavrix_porting_graphics_surface_unlock(s), 0);
    EXPECT_EQ(tavrix_porting_graphics_surface_unlock(s), -1) << "not locked any more";

    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(s), 0);
}

TEST_F(SurfaceCalls, BlitBetweenSurfaces) {
    void* a = tavrix_porting_graphics_surface_create(1, 100, 100);
    void* b = tavrix_porting_graphics_surface_create(1, 100, 100);
    ASSERT_TRUE(a && b);
    TavrixFillParam fill{0, 0, 100, 100, 0xFF102030, 0, nullptr};
    ASSERT_EQ(tavrix_porting_graphics_surface_fill(a, &fill), 0);
    // The first four numbers are the destination rectangle, the next four the source rectangle,
    // then the scale mode.
    TavrixBlitParam whole{0, 0, 100, 100, 0, 0, 100, 100, 0, 0, 0, nullptr};
    ASSERT_EQ(tavrix_porting_graphics_surface_blit(b, a, &whole), 0);
    void* pixels = nullptr;
    int stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(b, &pixels, &stride), 0);
    // The last pixel, at byte 99 * 400 + 99 * 4 = 39996 of 40000, shows that the copy reached the
    // far corner.
    EXPECT_EQ(pixelAt(pixels, stride, 99, 99), 0xFF102030u);
    ASSERT_EQ(tavrix_porting_graphics_surface_unlock(b), 0);

    TavrixBlitParam stretch{0, 0, 100, 100, 0, 0, 50, 50, 1, 0, 0, nullptr};
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(b, a, &stretch), 0);
    // The source starts at x = 1 and is 100 wide, so it would end at 101 in a surface of 100. The
    // blit is refused, not clipped.
    TavrixBlitParam outside{0, 0, 100, 100, 1, 0, 100, 100, 0, 0, 0, nullptr};
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(b, a, &outside), -1);
    // No graphics screen is shown: a null destination has nowhere to go.
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(nullptr, a, &whole), -1);
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(b, nullptr, &whole), -1);
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(b, a, nullptr), -1);
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(a), 0);
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(b), 0);
}

TEST_F(SurfaceCalls, BadHandlesAndArguments) {
    EXPECT_EQ(tavrix_porting_graphics_surface_create(1, 0, 10), nullptr);
    EXPECT_EQ(tavrix_porting_graphics_surface_create(1, -4, 10), nullptr);

    // With this format code the stride equals the width, 64, where format 1 needed four bytes a
    // pixel.
    void* s = tavrix_porting_graphics_surface_create(35, 64, 32);
    ASSERT_NE(s, nullptr);
    int stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_get_info(s, nullptr, nullptr, nullptr, &stride), 0);
    EXPECT_EQ(stride, 64);
    EXPECT_EQ(tavrix_porting_graphics_surface_fill(s, nullptr), -1);
    // Sync accepts a null surface as well as a real one, unlike the calls in the loop below.
    EXPECT_EQ(tavrix_porting_graphics_sync(nullptr), 0);
    EXPECT_EQ(tavrix_porting_graphics_sync(s), 0);
    ASSERT_EQ(tavrix_porting_graphics_surface_destroy(s), 0);

    // A destroyed or foreign handle is refused by every call.
    int foreign = 0;
    // A valid 1x1 fill, so that the handle is the one reason left for a refusal.
    TavrixFillParam fill{0, 0, 1, 1, 0, 0, nullptr};
    void* pixels = nullptr;
    // The address of a stack int stands for a pointer that did not come from create. The destroyed
    // handle still has its old value, so a call has to recognise a live surface by more than a
    // non-null pointer.
    for (void* bad : {s, static_cast<void*>(&foreign), static_cast<void*>(nullptr)}) {
        EXPECT_EQ(tavrix_porting_graphics_surface_destroy(bad), -1);
        EXPECT_EQ(tavrix_porting_graphics_surface_get_info(bad, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(tavrix_porting_graphics_surface_lock(bad, &pixels, &stride), -1);
        EXPECT_EQ(tavrix_porting_graphics_surface_unlock(bad), -1);
        EXPECT_EQ(tavrix_porting_graphics_surface_fill(bad, &fill), -1);
    }
}

TEST_F(SurfaceCalls, DestroyWaitsForTheLockHolder) {
    void* s = tavrix_porting_graphics_surface_create(1, 8, 8);
    ASSERT_NE(s, nullptr);
    void* pixels = nullptr;
    int stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(s, &pixels, &stride), 0);
    // Nothing forces the thread to reach destroy before the write below. Whether it waits for the
    // unlock or arrives after it, destroy must return 0.
    std::thread destroyer([&] { EXPECT_EQ(tavrix_porting_graphics_surface_destroy(s), 0); });
    // The holder may go on writing until it unlocks; the buffer stays valid meanwhile.
    std::memset(pixels, 0x7F, size_t(stride) * 8);
    EXPECT_EQ(tavrix_porting_graphics_surface_unlock(s), 0);
    // The join makes sure destroy has finished before the handle is tried again; a std::thread
    // still joinable at scope end would also terminate the program.
    destroyer.join();
    EXPECT_EQ(tavrix_porting_graphics_surface_get_info(s, nullptr, nullptr, nullptr, nullptr), -1);
}

// Destroying a surface that the calling thread itself holds locked would free the held lock and
// the buffer the caller is writing into: it is refused, and works once the caller has unlocked.
TEST_F(SurfaceCalls, DestroyByTheLockHolderIsRefused) {
    void* s = tavrix_porting_graphics_surface_create(1, 8, 8);
    ASSERT_NE(s, nullptr);
    void* pixels = nullptr;
    int stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(s, &pixels, &stride), 0);
    // The holder now has two locks, so two unlocks are needed: destroy is refused at depth 2 and
    // depth 1 and succeeds at 0.
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(s, &pixels, &stride), 0); // re-entrant
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(s), -1);
    std::memset(pixels, 0x7F, size_t(stride) * 8); // still the surface's buffer
    EXPECT_EQ(tavrix_porting_graphics_surface_unlock(s), 0);
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(s), -1) << "still locked once";
    EXPECT_EQ(tavrix_porting_graphics_surface_unlock(s), 0);
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(s), 0);
    EXPECT_EQ(tavrix_porting_graphics_surface_get_info(s, nullptr, nullptr, nullptr, nullptr), -1);
}
