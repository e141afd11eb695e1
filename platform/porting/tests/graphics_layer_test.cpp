// The graphics layer over the simulator's real display calls under a private Xvfb: the layer
// starts on the calls the box installs, and a blit into its stack buffer plus a region update
// reaches the TV window (read back from the X window) and the layer's own screen dump.
#include <gtest/gtest.h>

#include "mc_file.h"
#include "mc_graphics.h"
#include "sdk_ini.h"
#include "tavrix_porting.h"
#include "wbx_display_porting.h"
#include "wbx_graphics.h"
#include "wbx_surface_calls.h"
#include "xvfb_window.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The pixel (x, y) of a 24-bit bottom-up BMP as 0xRRGGBB.
uint32_t bmpPixel(const std::vector<uint8_t>& bmp, int x, int y) {
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(bmp[at]) | static_cast<uint32_t>(bmp[at + 1]) << 8 |
               static_cast<uint32_t>(bmp[at + 2]) << 16 | static_cast<uint32_t>(bmp[at + 3]) << 24;
    };
    const uint32_t offset = word(10), width = word(18), height = word(22);
    const size_t row = (width * 3 + 3) & ~3u;
    const size_t at = offset + (height - 1 - static_cast<size_t>(y)) * row + static_cast<size_t>(x) * 3;
    if (at + 2 >= bmp.size()) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(bmp[at + 2]) << 16 | static_cast<uint32_t>(bmp[at + 1]) << 8 | bmp[at];
}

class GraphicsLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new XvfbServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("graphics_layer_" + std::to_string(rd()));
        std::filesystem::create_directories(root_);
        McFileSys_setRoot(root_.c_str());
        std::ofstream(root_ / "config.ini") << "frame-to-bmp = yes\n";
        sdk_ini_exit();
        sdk_ini_setPortingDirectory(root_.c_str());
        sdk_ini_initialize();
        window_ = std::make_unique<XWindow>(server_->name(), 1280, 720);
        ASSERT_TRUE(window_->ok());
        // The entries the box installs at start-up.
        tavrix_porting_resetOps();
        WbxSurfaceCalls_install();
        WbxGraphics_install();
        WbxDisplayPorting_install();
    }
    void TearDown() override {
        McGraphics_finalize();
        window_.reset();
        tavrix_porting_resetOps();
        sdk_ini_exit();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static XvfbServer* server_;
    std::filesystem::path root_;
    std::unique_ptr<XWindow> window_;
};

XvfbServer* GraphicsLayerTest::server_ = nullptr;

TEST_F(GraphicsLayerTest, BlitIntoTheStackBufferAndUpdateReachTheWindow) {
    ASSERT_EQ(McGraphics_initialize(), 1);
    ASSERT_EQ(mass_graphics_frameCount(), 3);
    void* stack = mass_graphics_stackBuffer();
    ASSERT_NE(stack, nullptr);
    // The current frame buffer is the graphics screen the window shows.
    EXPECT_EQ(mass_graphics_currentFrameBuffer(), WbxGraphics_getShownSurface(0));
    McGraphicsMode mode{};
    ASSERT_EQ(McGraphics_getMode(&mode), 1);
    EXPECT_EQ(mode.width, 1280);
    EXPECT_EQ(mode.height, 720);
    ASSERT_TRUE(WbxGraphics_setScreenVisible(WbxGraphics_getShownSurface(1), false));  // no video

    // A red source blitted into the stack buffer at (200, 100), 300x200, then the region update.
    void* source = dtx_graphics_surface_create(nullptr, nullptr, 300, 200);
    ASSERT_NE(source, nullptr);
    McFillParam red{0, 0, 300, 200, 0xFFE02010u, 0, nullptr};
    ASSERT_EQ(dtx_graphics_surface_fill(source, &red), 1);
    McBltParam blit{200, 100, 300, 200, 0, 0, 300, 200, 0, 0, 0, nullptr};
    ASSERT_EQ(dtx_graphics_surface_blt(stack, source, &blit), 1);
    ASSERT_EQ(dtx_graphics_surface_sync(stack), 1);
    dtx_graphics_surface_close(source);
    McRect area{0, 0, 1280, 720};
    EXPECT_EQ(McGraphics_updateRegion(&area), 0);
    ASSERT_TRUE(waitUntil([] { return WbxGraphics_pendingPresents() == 0; }));

    EXPECT_TRUE(near(window_->pixel(350, 200), 0xE02010)) << std::hex << window_->pixel(350, 200);
    EXPECT_TRUE(near(window_->pixel(900, 500), 0x7F8F3F)) << std::hex << window_->pixel(900, 500);  // key colour

    // The layer's own dump of the stack buffer holds the same picture.
    std::filesystem::path dump;
    for (const auto& entry : std::filesystem::directory_iterator(root_))
        if (entry.path().extension() == ".bmp") dump = entry.path();
    ASSERT_FALSE(dump.empty()) << "no screen dump";
    std::ifstream in(dump, std::ios::binary);
    const std::vector<uint8_t> bmp{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bmpPixel(bmp, 350, 200), 0xE02010u);
    EXPECT_EQ(bmpPixel(bmp, 900, 500), 0u);
}

}  // namespace
