// The screen of the simulator under a private Xvfb with Mesa: the graphics device started
// through the porting calls, the test playing the graphics layer, pixels read from the X window.
#include <gtest/gtest.h>

#include "tavrix_porting.h"
#include "wbx_display_porting.h"
#include "wbx_egl.h"
#include "wbx_gl_check.h"
#include "wbx_graphics.h"
#include "wbx_logfile.h"
#include "wbx_screen.h"
#include "wbx_surface_calls.h"
#include "wbx_system.h"
#include "xvfb_window.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

// Sanitizer builds: presenting into a window that is already gone (the window-gone test) makes
// the GL driver's X requests fail, and libxcb's records of those errors are never freed by the
// driver. Blocks that libxcb allocates itself are left out of the leak check.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libxcb.so\n"; }
// Thread-sanitizer builds: Mesa's software driver (not instrumented) synchronises its own worker
// threads in ways the sanitizer cannot see, and destroys its fences' locks after they were last
// used on one of those threads. Races inside the driver are left out.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() { return "race:swrast_dri.so\n"; }

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kKey = 0x7F8F3F;

// A 24-bit BMP whose top `split` rows are one colour and the others another (0xRRGGBB).
std::vector<uint8_t> twoToneBmp(int w, int h, int split, uint32_t top, uint32_t bottom) {
    const int rowBytes = (w * 3 + 3) & ~3;
    const uint32_t size = 54 + static_cast<uint32_t>(rowBytes * h);
    std::vector<uint8_t> out(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    out[26] = 1;
    out[28] = 24;
    // The file's rows go from the bottom up.
    for (int y = 0; y < h; ++y) {
        const uint32_t c = h - 1 - y < split ? top : bottom;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &out[54 + static_cast<size_t>(y * rowBytes + x * 3)];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    }
    return out;
}

std::vector<uint8_t> solidBmp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t c = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
    return twoToneBmp(w, h, h, c, c);
}

const std::vector<uint8_t>& startupBytes() {
    static const std::vector<uint8_t> bytes = solidBmp(16, 9, 200, 30, 40);
    return bytes;
}

// The start-up picture the resource callback hands out; a test may put another in place.
const std::vector<uint8_t>* g_startup = &startupBytes();

const void* loadResource(const char* name, size_t* size) {
    if (std::strcmp(name, "startup") != 0) return nullptr;
    *size = g_startup->size();
    return g_startup->data();
}

// Queues a present and waits until every queued present has been carried out.
void presentAndWait() {
    ASSERT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), 0);
    ASSERT_TRUE(waitUntil([] { return WbxGraphics_pendingPresents() == 0; }));
}

void fill(void* surface, int x, int y, int w, int h, uint32_t colour) {
    TavrixFillParam p{};
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.colour = colour;
    ASSERT_EQ(tavrix_porting_graphics_surface_fill(surface, &p), 0);
}

// A mid-grey frame in the 1280x720 video surface: Y = U = V = 128.
void greyVideo(WbxSurface* video) {
    void* planes = nullptr;
    int stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(video, &planes, &stride), 0);
    std::memset(planes, 128, 1280 * 720 * 3 / 2);
    ASSERT_EQ(tavrix_porting_graphics_surface_unlock(video), 0);
}

class DisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new XvfbServer;
        WbxSurfaceCalls_install();
        WbxGraphics_install();
        WbxSystem_setCallback("LoadSysResource", reinterpret_cast<void*>(&loadResource));
    }
    static void TearDownTestSuite() {
        WbxSystem_setCallback("LoadSysResource", nullptr);
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_FALSE(server_->name().empty()) << "Xvfb did not start";
        window_ = std::make_unique<XWindow>(server_->name(), 1280, 720);
        ASSERT_TRUE(window_->ok());
        ASSERT_EQ(tavrix_porting_graphics_initialize(), 0);
    }
    void TearDown() override {
        tavrix_porting_graphics_finalize();
        window_.reset();
    }
    // The graphics layer's part: prepare and show a 1280x720 frame buffer.
    void* showGraphics(int format = WBX_FORMAT_ARGB8888) {
        TavrixGraphicsPrepare prepare{1280, 720, format, nullptr};
        EXPECT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE, &prepare), 0);
        TavrixGraphicsShow show{0, prepare.surface};
        EXPECT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SHOW_SURFACE, &show), 0);
        return prepare.surface;
    }
    static XvfbServer* server_;
    std::unique_ptr<XWindow> window_;
};

XvfbServer* DisplayTest::server_ = nullptr;

TEST_F(DisplayTest, StartupPictureUntilFirstContentThenKeyColourWhereTransparent) {
    // The device starts once and opens its 1280x720 YUV video screen.
    EXPECT_EQ(tavrix_porting_graphics_initialize(), 0);
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 1280);
    EXPECT_EQ(video->height, 720);
    EXPECT_EQ(video->format, WBX_FORMAT_YUV420P);
    EXPECT_EQ(WbxGraphics_getScreenCount(), 1);

    // Before any graphics screen, the window is cleared to the key colour.
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(640, 360), kKey)) << std::hex << window_->pixel(640, 360);

    // Showing the graphics screen puts the start-up picture on the window without a present
    // of its own (the window had been presented before, so its size was known).
    void* graphics = showGraphics();
    EXPECT_TRUE(waitUntil([&] { return near(window_->pixel(100, 100), 0xC81E28); }, 10s))
        << std::hex << window_->pixel(100, 100);
    TavrixGraphicsPrepare again{1280, 720, WBX_FORMAT_ARGB8888, nullptr};
    ASSERT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE, &again), 0);
    EXPECT_EQ(again.surface, graphics);
    EXPECT_EQ(WbxGraphics_getScreenCount(), 2);

    // The start-up picture stays through fills of colour 0 and pixels written by lock alone.
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 100), 0xC81E28)) << std::hex << window_->pixel(100, 100);
    fill(graphics, 0, 0, 1280, 720, 0);
    void* pixels = nullptr;
    int stride = 0;
    ASSERT_EQ(tavrix_porting_graphics_surface_lock(graphics, &pixels, &stride), 0);
    static_cast<uint32_t*>(pixels)[0] = 0xFFFFFFFF;
    ASSERT_EQ(tavrix_porting_graphics_surface_unlock(graphics), 0);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 100), 0xC81E28)) << std::hex << window_->pixel(100, 100);

    // The video hidden, a fill: transparent pixels show the key colour, the fill its colour.
    ASSERT_TRUE(WbxGraphics_setScreenVisible(video, false));
    fill(graphics, 0, 0, 1280, 720, 0);
    fill(graphics, 640, 0, 640, 720, 0xFF2040C0);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 360), kKey)) << std::hex << window_->pixel(100, 360);
    EXPECT_TRUE(near(window_->pixel(1000, 360), 0x2040C0)) << std::hex << window_->pixel(1000, 360);

    // After a graphics reset every GL object is rebuilt before the frame is drawn.
    WbxDisplayer_simulateReset();
    fill(graphics, 0, 0, 640, 720, 0xFF10E010);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 360), 0x10E010)) << std::hex << window_->pixel(100, 360);
    EXPECT_TRUE(near(window_->pixel(1000, 360), 0x2040C0)) << std::hex << window_->pixel(1000, 360);
}

// On the render thread: whether the displayer holds its start-up picture decoded.
void readStartupHeld(void* arg) {
    WbxDisplayer* d = WbxDisplayer_create(); // the device's own displayer, one more reference
    *static_cast<int*>(arg) = d && d->startupPicture ? 1 : 0;
    WbxDisplayer_release(d);
}

int startupHeld() {
    int held = -1;
    WbxRenderCall call{readStartupHeld, &held};
    EXPECT_TRUE(WbxGraphics_send(WBX_CMD_CALL, &call));
    return held;
}

TEST_F(DisplayTest, TheStartupPictureIsLetGoOnceDrawnOverAndDecodedAgainForALaterScreen) {
    void* first = showGraphics();
    EXPECT_TRUE(waitUntil([&] { return near(window_->pixel(100, 100), 0xC81E28); }, 10s))
        << std::hex << window_->pixel(100, 100);
    EXPECT_EQ(startupHeld(), 1);

    // The middleware's first content replaces it on the window: nothing shows it any more.
    fill(first, 0, 0, 1280, 720, 0xFF3060A0);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 100), 0x3060A0)) << std::hex << window_->pixel(100, 100);
    EXPECT_EQ(startupHeld(), 0);

    // A screen made later has it again until it is drawn over in its turn.
    TavrixGraphicsPrepare prepare{640, 360, WBX_FORMAT_ARGB8888, nullptr};
    ASSERT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE, &prepare), 0);
    EXPECT_EQ(startupHeld(), 1);
    TavrixGraphicsShow show{0, prepare.surface};
    ASSERT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SHOW_SURFACE, &show), 0);
    fill(prepare.surface, 0, 0, 640, 360, 0xFF10E010);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 100), 0x10E010)) << std::hex << window_->pixel(100, 100);
    EXPECT_EQ(startupHeld(), 0);
}

TEST_F(DisplayTest, AStartupPictureOfTheScreensSizeShowsUprightInEveryTextureOrder) {
    // Red above blue, at the screen's own size: loaded into the screen's texture as it is.
    const std::vector<uint8_t> picture = twoToneBmp(1280, 720, 360, 0xC81E28, 0x2040C0);
    for (int format : {WBX_FORMAT_ARGB8888, WBX_FORMAT_ABGR8888, WBX_FORMAT_XRGB8888}) {
        tavrix_porting_graphics_finalize();
        g_startup = &picture;
        ASSERT_EQ(tavrix_porting_graphics_initialize(), 0);
        showGraphics(format);
        EXPECT_TRUE(waitUntil([&] { return near(window_->pixel(100, 100), 0xC81E28); }, 10s))
            << format << ": " << std::hex << window_->pixel(100, 100);
        EXPECT_TRUE(near(window_->pixel(1200, 600), 0x2040C0)) << format << ": " << std::hex << window_->pixel(1200, 600);
        EXPECT_TRUE(near(window_->pixel(640, 359), 0xC81E28)) << format << ": " << std::hex << window_->pixel(640, 359);
        EXPECT_TRUE(near(window_->pixel(640, 360), 0x2040C0)) << format << ": " << std::hex << window_->pixel(640, 360);
    }
    g_startup = &startupBytes();
}

TEST_F(DisplayTest, VideoRectangleMovesTheYuvPicture) {
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    ASSERT_NE(video, nullptr);
    XWindow::fitWidth.store(0);
    XWindow::fitHeight.store(0);
    void* graphics = showGraphics();
    // The first graphics screen, shown while the window's size is not known, sizes the window.
    EXPECT_EQ(XWindow::fitWidth.load(), 1280);
    EXPECT_EQ(XWindow::fitHeight.load(), 720);
    fill(graphics, 0, 0, 1, 1, 0x01000000); // content, all but transparent
    greyVideo(video);

    struct Case {
        WbxRect32 rect;
        int insideX, insideY, outsideX, outsideY;
    };
    const Case cases[] = {
        {{0, 0, 640, 360}, 100, 100, 1000, 600},
        {{640, 360, 640, 360}, 1000, 600, 100, 100},
        {{0, 0, 0, 0}, 1000, 100, -1, -1}, // all zero: the whole screen
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WbxGraphics_setVideoRect(video, &c.rect));
        presentAndWait();
        EXPECT_TRUE(near(window_->pixel(c.insideX, c.insideY), 0x808080, 4))
            << c.rect.x << "," << c.rect.y << ": " << std::hex << window_->pixel(c.insideX, c.insideY);
        if (c.outsideX >= 0) {
            EXPECT_TRUE(near(window_->pixel(c.outsideX, c.outsideY), kKey))
                << c.rect.x << "," << c.rect.y << ": " << std::hex << window_->pixel(c.outsideX, c.outsideY);
        }
    }
}

TEST_F(DisplayTest, VideoWindowLocationCallMovesTheVideoPicture) {
    WbxDisplayPorting_install();
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    ASSERT_NE(video, nullptr);
    void* graphics = showGraphics();
    fill(graphics, 0, 0, 1, 1, 0x01000000); // content, all but transparent
    greyVideo(video);

    const int display = tavrix_porting_display_open(0);
    const int window = tavrix_porting_display_open_window(display);
    TavrixVideoWindowLocation at{100, 50, 640, 360};
    ASSERT_EQ(tavrix_porting_video_window_ioctl(display, window, TAVRIX_WIN_SET_LOCATION, &at), 0);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(400, 200), 0x808080, 4)) << std::hex << window_->pixel(400, 200);
    EXPECT_TRUE(near(window_->pixel(50, 25), kKey)) << std::hex << window_->pixel(50, 25);
    EXPECT_TRUE(near(window_->pixel(1000, 600), kKey)) << std::hex << window_->pixel(1000, 600);

    // Refused: no record, a negative size, the window's information and an unknown op. Taken
    // without a change on the screen: visibility, aspect ratio, transparency and stacking.
    // The picture stays.
    TavrixVideoWindowLocation negative{0, 0, -5, 360};
    EXPECT_EQ(tavrix_porting_video_window_ioctl(display, window, TAVRIX_WIN_SET_LOCATION, nullptr), -1);
    EXPECT_EQ(tavrix_porting_video_window_ioctl(display, window, TAVRIX_WIN_SET_LOCATION, &negative), -1);
    for (int op : {TAVRIX_WIN_GET_INFO, 0, 7})
        EXPECT_EQ(tavrix_porting_video_window_ioctl(display, window, op, &at), -1) << op;
    for (int op : {TAVRIX_WIN_SET_VISABLE, TAVRIX_WIN_SET_ASPECT_RATIO, TAVRIX_WIN_SET_TRANSPARENT,
                   TAVRIX_WIN_SET_Z_ORDER})
        EXPECT_EQ(tavrix_porting_video_window_ioctl(display, window, op, nullptr), 0) << op;
    // The display's picture controls (device to alpha) are taken; the 3D controls are not.
    for (int op = 1; op <= 20; ++op) EXPECT_EQ(tavrix_porting_display_ioctl(display, op, nullptr), 0) << op;
    for (int op : {0, 21, 24, 37, 41}) EXPECT_EQ(tavrix_porting_display_ioctl(display, op, nullptr), -1) << op;
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(400, 200), 0x808080, 4)) << std::hex << window_->pixel(400, 200);

    // With the device stopped there is no video screen to move.
    tavrix_porting_graphics_finalize();
    EXPECT_EQ(tavrix_porting_video_window_ioctl(display, window, TAVRIX_WIN_SET_LOCATION, &at), -1);
}

TEST_F(DisplayTest, FormatsWithFourBytePixelsAreConvertedOnUpload) {
    // An RGB565 screen shows its colours, reduced to the format's precision.
    void* graphics = showGraphics(WBX_FORMAT_RGB565);
    fill(graphics, 0, 0, 1280, 720, 0xFF00FF00);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(640, 360), 0x00FF00)) << std::hex << window_->pixel(640, 360);

    struct Case {
        int32_t format;
        uint32_t argb;
        uint32_t rgba;
    };
    const Case cases[] = {
        {WBX_FORMAT_XRGB8888, 0x00112233, 0xFF332211},
        {WBX_FORMAT_ARGB4444, 0x80F01F2F, 0x882211FF},
        {WBX_FORMAT_ARGB1555, 0x7FFFFFFF, 0x00FFFFFF},
        {WBX_FORMAT_RGB565, 0x00FF00FF, 0xFFFF00FF},
    };
    for (const Case& c : cases) EXPECT_EQ(WbxScreen_convertPixel(c.format, c.argb), c.rgba) << c.format;
}

void blockUntilReleased(void* arg) {
    auto* flags = static_cast<std::atomic<int>*>(arg);
    flags[0].store(1);
    while (flags[1].load() == 0) std::this_thread::sleep_for(1ms);
}

TEST_F(DisplayTest, PresentsNeverWaitAndOverflowIsDropped) {
    showGraphics();
    std::atomic<int> flags[2] = {0, 0};
    WbxRenderCall call{blockUntilReleased, flags};
    std::thread busy([&] { WbxGraphics_send(WBX_CMD_CALL, &call); });
    ASSERT_TRUE(waitUntil([&] { return flags[0].load() == 1; }));
    const uint64_t done = WbxGraphics_presentsDone(), dropped = WbxGraphics_presentsDropped();
    // The render thread is held: every present returns at once.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(tavrix_porting_graphics_osd_update(0, 0, 1280, 720), 0);
    EXPECT_EQ(WbxGraphics_pendingPresents(), 32);
    EXPECT_EQ(WbxGraphics_presentsDropped() - dropped, 8u);
    EXPECT_EQ(flags[1].load(), 0); // nothing above waited for the render thread
    flags[1].store(1);
    busy.join();
    ASSERT_TRUE(waitUntil([] { return WbxGraphics_pendingPresents() == 0; }));
    EXPECT_EQ(WbxGraphics_presentsDone() - done, 32u);
}

void provokeGlError(void*) { WBX_GL_CHECK(glEnable(0x1234)); }

TEST_F(DisplayTest, GlErrorPrintsTheCheckLine) {
    char path[] = "/tmp/display_test_log_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    WbxLogfile_setDebuggerOutput(fd);
    WbxRenderCall call{provokeGlError, nullptr};
    ASSERT_TRUE(WbxGraphics_send(WBX_CMD_CALL, &call));
    WbxLogfile_setDebuggerOutput(2);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    EXPECT_NE(text.str().find("[PLATFORM][wbxEGL] glEnable(0x1234) failed (GL_INVALID_ENUM:0x0500) "), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("display_test.cpp("), std::string::npos) << text.str();
}

TEST_F(DisplayTest, IoctlAndCallErrors) {
    void* plain = tavrix_porting_graphics_surface_create(WBX_FORMAT_ARGB8888, 64, 64);
    ASSERT_NE(plain, nullptr);
    // A blit to the graphics screen before one is shown fails.
    TavrixBlitParam blit{};
    blit.dwidth = blit.swidth = 8;
    blit.dheight = blit.sheight = 8;
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(nullptr, plain, &blit), -1);
    TavrixGraphicsShow show{0, plain};
    EXPECT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SHOW_SURFACE, &show), -1);
    EXPECT_FALSE(WbxGraphics_showScreen(nullptr, 2));
    TavrixGraphicsAlpha alpha{250};
    EXPECT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SET_ALPHA, &alpha), 0);
    EXPECT_EQ(tavrix_porting_graphics_ioctl(5, &alpha), -1);
    EXPECT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SET_ALPHA, nullptr), -1);
    EXPECT_EQ(tavrix_porting_graphics_sync(nullptr), 0);

    // A blit with no destination goes to the shown graphics screen's surface.
    void* graphics = showGraphics();
    fill(plain, 0, 0, 64, 64, 0xFFFF0000);
    EXPECT_EQ(tavrix_porting_graphics_surface_blit(nullptr, plain, &blit), 0);
    // A screen's surface is not destroyed by surface_destroy.
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(graphics), 0);
    EXPECT_EQ(WbxGraphics_getShownSurface(0), graphics);
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(plain), 0);

    // Picture slots: a bad slot and a full slot leave the request empty.
    EXPECT_EQ(WbxGraphics_loadPicture(8, startupBytes().data(), startupBytes().size(), 0), nullptr);
    WbxPicture* picture = WbxGraphics_loadPicture(0, startupBytes().data(), startupBytes().size(), 0);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(WbxGraphics_loadPicture(0, startupBytes().data(), startupBytes().size(), 0), nullptr);
    WbxPictureInfo info{};
    EXPECT_TRUE(WbxGraphics_getPictureInfo(picture, &info));
    EXPECT_EQ(info.width, 16);
    WbxGraphics_freePicture(picture);
    EXPECT_FALSE(WbxGraphics_getPictureInfo(picture, &info));

    tavrix_porting_graphics_finalize();
    EXPECT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), -1);
    EXPECT_EQ(WbxGraphics_getScreenCount(), 0);
}

struct BlendCheck {
    WbxSurface* dst;
    WbxSurface* src;
    uint8_t rgba[4];
};

WbxScreen* screenOf(WbxSurface* surface) {
    for (int i = 0; i < WbxGraphics_getScreenCount(); ++i) {
        WbxScreen* s = WbxGraphics_getScreen(i);
        if (s && s->surface == surface) return s;
    }
    return nullptr;
}

// On the render thread: an opaque blue destination, a half-transparent red source blended
// over it, and the destination's pixel read back from its framebuffer.
void blendOverDestination(void* arg) {
    auto* check = static_cast<BlendCheck*>(arg);
    WbxScreen* dst = screenOf(check->dst);
    WbxScreen* src = screenOf(check->src);
    if (!dst || !src) return;
    const WbxFillParam blue = {0, 0, 64, 64, 0xFF0000FF, 0, nullptr};
    const WbxFillParam red = {0, 0, 64, 64, 0x80FF0000, 0, nullptr};
    WbxScreen_fill(dst, &blue);
    WbxScreen_fill(src, &red);
    const WbxBlitParam blend = {8, 8, 32, 32, 0, 0, 32, 32, 0, 0, 1, nullptr};
    WbxScreen_blit(dst, src, &blend);
    glBindFramebuffer(GL_FRAMEBUFFER, dst->m_framebuffer);
    glReadPixels(20, 40, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, check->rgba); // inside the blit, rows counted from the bottom
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(DisplayTest, BlendingTransformReadsTheDestinationsOldPixels) {
    WbxSurface* dst = WbxGraphics_openScreenSurface(64, 64, WBX_FORMAT_ARGB8888, 2);
    WbxSurface* src = WbxGraphics_openScreenSurface(64, 64, WBX_FORMAT_ABGR8888, 2);
    ASSERT_NE(dst, nullptr);
    ASSERT_NE(src, nullptr);
    BlendCheck check{dst, src, {0, 0, 0, 0}};
    WbxRenderCall call{blendOverDestination, &check};
    ASSERT_TRUE(WbxGraphics_send(WBX_CMD_CALL, &call));
    // Red at alpha 128/255 over opaque blue.
    EXPECT_NEAR(check.rgba[0], 128, 3);
    EXPECT_NEAR(check.rgba[1], 0, 3);
    EXPECT_NEAR(check.rgba[2], 127, 3);
    EXPECT_NEAR(check.rgba[3], 255, 3);
    EXPECT_TRUE(WbxGraphics_closeScreenSurface(src));
    EXPECT_FALSE(WbxGraphics_closeScreenSurface(WbxGraphics_getShownSurface(1))); // video stays
}

int linkedPrograms(const WbxContext2D* c) {
    int n = 0;
    for (const auto& p : c->composite) n += p.program != 0;
    for (const auto& p : c->transform) n += p.program != 0;
    for (const auto& p : c->outrender) n += p.program != 0;
    return n + (c->videorder.program != 0);
}

struct LinkCheck {
    BlendCheck blend;
    int atStart = -1;  // programs linked right after the context was made again
    int afterDraws = -1;
};

// On the render thread: the screen's drawing context made again, then the blend drawn with it.
void blendWithAFreshContext(void* arg) {
    auto* check = static_cast<LinkCheck*>(arg);
    WbxScreen* dst = screenOf(check->blend.dst);
    if (!dst) return;
    WbxContext2D_releaseGL(dst->ctx2d);
    if (!WbxContext2D_initGL(dst->ctx2d)) return;
    check->atStart = linkedPrograms(dst->ctx2d);
    blendOverDestination(&check->blend);
    check->afterDraws = linkedPrograms(dst->ctx2d);
}

// A drawing context links none of its programs when it is made: each draw links the one it
// needs, and draws with the programs linked then give the same pixels.
TEST_F(DisplayTest, EachProgramIsLinkedByItsFirstDraw) {
    WbxSurface* dst = WbxGraphics_openScreenSurface(64, 64, WBX_FORMAT_ARGB8888, 2);
    WbxSurface* src = WbxGraphics_openScreenSurface(64, 64, WBX_FORMAT_ABGR8888, 2);
    ASSERT_NE(dst, nullptr);
    ASSERT_NE(src, nullptr);
    LinkCheck check{{dst, src, {0, 0, 0, 0}}};
    WbxRenderCall call{blendWithAFreshContext, &check};
    ASSERT_TRUE(WbxGraphics_send(WBX_CMD_CALL, &call));
    EXPECT_EQ(check.atStart, 0);
    EXPECT_GE(check.afterDraws, 1);
    EXPECT_LE(check.afterDraws, 3) << "the fills and the blend need a program each, not all 35";
    EXPECT_NEAR(check.blend.rgba[0], 128, 3);
    EXPECT_NEAR(check.blend.rgba[1], 0, 3);
    EXPECT_NEAR(check.blend.rgba[2], 127, 3);
    EXPECT_NEAR(check.blend.rgba[3], 255, 3);
    EXPECT_TRUE(WbxGraphics_closeScreenSurface(src));
    EXPECT_TRUE(WbxGraphics_closeScreenSurface(dst));
}

TEST_F(DisplayTest, AVideoScreenTakesItsPictureStorageWithItsFirstFrame) {
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    ASSERT_NE(video, nullptr);
    void* graphics = showGraphics();
    fill(graphics, 0, 0, 1, 1, 0x01000000); // content, all but transparent
    presentAndWait();
    // Nothing played yet: the cleared layer's colour everywhere under the transparent graphics.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {640, 360}, {1279, 719}})
        EXPECT_TRUE(near(window_->pixel(x, y), 0xB4BE86)) << x << "," << y << ": " << std::hex << window_->pixel(x, y);
    WbxScreen* screen = screenOf(video);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->textureSized, 0) << "no storage for the picture before its first frame";
    // A fill of part of it is a picture of its own: the upper half blue (through the studio-range
    // fill and the full-range shader), the rest as it was.
    const WbxFillParam upper = {0, 0, 1280, 360, 0xFF2040C0, 0, nullptr};
    ASSERT_TRUE(WbxSurface_fill(video, &upper));
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(640, 100), 0x2040C0, 16)) << std::hex << window_->pixel(640, 100);
    EXPECT_TRUE(near(window_->pixel(640, 600), 0xB4BE86)) << std::hex << window_->pixel(640, 600);
    EXPECT_EQ(screen->textureSized, 1);
    greyVideo(video);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(640, 360), 0x808080, 4)) << std::hex << window_->pixel(640, 360);
    EXPECT_TRUE(near(window_->pixel(1270, 710), 0x808080, 4)) << std::hex << window_->pixel(1270, 710);
}

// On the render thread: whether the displayer has its present without GL.
void readSoftPresent(void* arg) {
    WbxDisplayer* d = WbxDisplayer_create();
    *static_cast<int*>(arg) = d && d->softPresent ? 1 : 0;
    WbxDisplayer_release(d);
}

TEST_F(DisplayTest, APresentWithoutGlShowsWhatTheComposeWould) {
    WbxSurface* video = WbxGraphics_getShownSurface(1);
    ASSERT_NE(video, nullptr);
    void* graphics = showGraphics();
    // Bands of 160 pixels over every kind of alpha: clear, all but clear, partly, all but opaque
    // and opaque.
    const uint32_t bands[8] = {0x00000000, 0x01FFFFFF, 0x40FF0000, 0x8000FF00,
                               0xBF2040C0, 0xFE808080, 0xFF102030, 0xFFF0E0D0};
    auto drawBands = [&] {
        for (int i = 0; i < 8; ++i) fill(graphics, i * 160, 0, 160, 720, bands[i]);
    };
    drawBands();
    presentAndWait();  // the first content leaves the start-up picture through GL
    auto grab = [&] {
        std::vector<uint32_t> got;
        for (int i = 0; i < 8; ++i) got.push_back(window_->pixel(i * 160 + 80, 360));
        return got;
    };
    // Each layer under the graphics, presented once through GL and once without it: the same
    // picture, to a unit's rounding.
    struct Case {
        const char* what;
        bool videoShown;
        uint32_t videoFill;  // 0: the cleared layer
        uint32_t alphaPercent;
    };
    const Case cases[] = {
        {"video hidden", false, 0, 100},
        {"cleared video", true, 0, 100},
        {"video of one colour", true, 0xFF2080C0, 100},
        {"video of one colour under half-transparent graphics", true, 0xFF2080C0, 50},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WbxGraphics_setScreenVisible(video, c.videoShown));
        if (c.videoFill) {
            const WbxFillParam whole = {0, 0, 1280, 720, c.videoFill, 0, nullptr};
            ASSERT_TRUE(WbxSurface_fill(video, &whole));
        } else {
            ASSERT_TRUE(WbxGraphics_clearScreen(video));
        }
        ASSERT_TRUE(WbxGraphics_setAlpha(c.alphaPercent));
        WbxDisplayer_allowSoftPresent(false);
        drawBands();
        presentAndWait();
        const std::vector<uint32_t> composed = grab();
        WbxDisplayer_allowSoftPresent(true);
        drawBands();
        presentAndWait();
        const std::vector<uint32_t> soft = grab();
        for (int i = 0; i < 8; ++i)
            EXPECT_TRUE(near(soft[i], composed[i], 1))
                << c.what << ", band " << i << ": " << std::hex << soft[i] << " for " << composed[i];
        if (!c.videoShown) {
            EXPECT_EQ(soft[0], kKey) << std::hex << soft[0];
        }
    }
    EXPECT_EQ(WbxGraphics_setAlpha(100), true);
    int made = -1;
    WbxRenderCall call{readSoftPresent, &made};
    ASSERT_TRUE(WbxGraphics_send(WBX_CMD_CALL, &call));
    EXPECT_EQ(made, 1);

    // Graphics drawn while presents go without GL, then a video picture: GL composes the new
    // graphics over it, not the last ones it had loaded.
    ASSERT_TRUE(WbxGraphics_setScreenVisible(video, false));
    fill(graphics, 0, 0, 1280, 720, 0xFF3060A0);
    presentAndWait();
    fill(graphics, 0, 0, 1280, 720, 0x00000000);
    fill(graphics, 0, 0, 640, 720, 0xFFC06030);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(1000, 360), kKey)) << std::hex << window_->pixel(1000, 360);
    ASSERT_TRUE(WbxGraphics_setScreenVisible(video, true));
    greyVideo(video);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 360), 0xC06030)) << std::hex << window_->pixel(100, 360);
    EXPECT_TRUE(near(window_->pixel(1000, 360), 0x808080, 4)) << std::hex << window_->pixel(1000, 360);
    // The video cleared again: its colour is read anew, the graphics stay.
    ASSERT_TRUE(WbxGraphics_clearScreen(video));
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(100, 360), 0xC06030)) << std::hex << window_->pixel(100, 360);
    EXPECT_TRUE(near(window_->pixel(1000, 360), 0xB4BE86)) << std::hex << window_->pixel(1000, 360);
}

TEST_F(DisplayTest, SecondGraphicsScreenTakesTheFirstPicture) {
    void* first = showGraphics();
    fill(first, 0, 0, 1280, 720, 0xFF3060A0);
    presentAndWait();
    TavrixGraphicsPrepare prepare{640, 360, WBX_FORMAT_ARGB8888, nullptr};
    ASSERT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_PREPARE_SURFACE, &prepare), 0);
    ASSERT_NE(prepare.surface, first);
    TavrixGraphicsShow show{0, prepare.surface};
    ASSERT_EQ(tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SHOW_SURFACE, &show), 0);
    presentAndWait();
    // The new screen shows the old picture, scaled, until something is drawn into it.
    EXPECT_TRUE(near(window_->pixel(1200, 700), 0x3060A0)) << std::hex << window_->pixel(1200, 700);
}

TEST(TextureDump, NamesClampingAndHeader) {
    char root[] = "/tmp/display_dump_XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    setenv("BOX_FS_ROOT", root, 1);
    const std::string dir = std::string(WbxSystem_fsRoot()) + "image/";
    uint8_t pixels[10 * 2 * 4];
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i);
    auto count = [&] {
        int n = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    auto size = [&](const std::string& name) {
        struct stat st {};
        return stat((dir + name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1L;
    };
    WbxGLES_dumpTexture("screen", pixels, 10, 2, 40, 0, 0, 0, 2, GL_BGRA_EXT, GL_UNSIGNED_BYTE, false);
    const int before = count();
    WbxGLES_dumpTexture("screen", pixels, 10, 2, 40, 0, 0, 4, 2, GL_BGRA_EXT, GL_UNSIGNED_BYTE, false);
    WbxGLES_dumpTexture(nullptr, pixels, 10, 2, 40, 0, 0, 4, 2, GL_BGRA_EXT, GL_UNSIGNED_BYTE, true);
    WbxGLES_dumpTexture(nullptr, pixels, 10, 2, 40, -5, 0, 20, 2, GL_RGBA, GL_UNSIGNED_BYTE, false);
    WbxGLES_dumpTexture(nullptr, pixels, 10, 2, 40, 0, 0, 2, 2, GL_LUMINANCE, GL_UNSIGNED_BYTE, false);
    EXPECT_EQ(count() - before, 4);
    // In a process of its own (as ctest runs it) these are the first dumps: 0000 to 0003.
    if (before == 0) {
        EXPECT_EQ(size("gles-0000-screen-[BGRA_EXT-UNSIGNED_BYTE-4X2].bmp"), 58 + 32);
        EXPECT_EQ(size("gles-0001-[BGRA_EXT-UNSIGNED_BYTE-4X2].bmp"), 58 + 32);
        EXPECT_EQ(size("gles-0002-[RGBA-UNSIGNED_BYTE-10X2].bmp"), 58 + 80);
        EXPECT_EQ(size("gles-0003-[LUMINANCE-UNSIGNED_BYTE-2X2].bmp"), 58); // header alone
    }
    EXPECT_STREQ(WbxGLES_enumName(0x8363), "UNSIGNED_SHORT_5_6_5");
    EXPECT_EQ(WbxGLES_enumName(0x1234), nullptr);
    std::string cleanup = std::string("rm -rf '") + root + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

TEST_F(DisplayTest, WindowGoneBeforeTheDeviceStopsIsNotFatal) {
    void* graphics = showGraphics();
    fill(graphics, 0, 0, 1280, 720, 0xFF204060);
    presentAndWait();
    window_.reset(); // the shell's window goes first
    presentAndWait();
    tavrix_porting_graphics_finalize();
    EXPECT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), -1);
    // Without a window the device does not start.
    EXPECT_EQ(tavrix_porting_graphics_initialize(), -1);
}

// The render thread's GL set-up started ahead of the device's start: the start takes that
// device over and draws with it; one dropped before any start leaves the next start to make
// its own; without a window nothing is prepared.
TEST_F(DisplayTest, APreparedDeviceIsTakenOverOrDropped) {
    tavrix_porting_graphics_finalize();
    ASSERT_FALSE(WbxGraphics_isRunning());

    ASSERT_TRUE(WbxGraphics_prepare());
    EXPECT_TRUE(WbxGraphics_prepare()) << "a second prepare keeps the first";
    EXPECT_FALSE(WbxGraphics_isRunning()) << "prepared is not started: no call reaches it yet";
    ASSERT_EQ(tavrix_porting_graphics_initialize(), 0);
    ASSERT_NE(WbxGraphics_getShownSurface(1), nullptr);
    void* graphics = showGraphics();
    fill(graphics, 0, 0, 1280, 720, 0xFF204060);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(640, 360), 0x204060)) << std::hex << window_->pixel(640, 360);
    tavrix_porting_graphics_finalize();

    ASSERT_TRUE(WbxGraphics_prepare());
    WbxGraphics_dropPrepared();
    WbxGraphics_dropPrepared();  // nothing left to drop
    ASSERT_EQ(tavrix_porting_graphics_initialize(), 0);
    graphics = showGraphics();
    fill(graphics, 0, 0, 1280, 720, 0xFF60A020);
    presentAndWait();
    EXPECT_TRUE(near(window_->pixel(640, 360), 0x60A020)) << std::hex << window_->pixel(640, 360);
    tavrix_porting_graphics_finalize();

    window_.reset();
    EXPECT_FALSE(WbxGraphics_prepare());
    WbxGraphics_dropPrepared();
}

// A window being made: a get waits until the window is published, or withdrawn (the shell
// could not make it), and answers at once when nothing is expected.
TEST(DisplayHostWait, AGetWaitsForTheExpectedWindowOnly) {
    struct Case {
        const char* name;
        bool publish;  // the window is published (true) or withdrawn (false) while a get waits
    };
    for (const Case& c : {Case{"published", true}, Case{"withdrawn", false}}) {
        SCOPED_TRACE(c.name);
        WbxDisplayHost_set(nullptr);
        WbxDisplayHost_expect();
        std::atomic<int> answer{-1};
        WbxDisplayHost got{};
        std::thread getter([&] { answer.store(WbxDisplayHost_get(&got) ? 1 : 0); });
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(answer.load(), -1) << "the get answered before the window was settled";
        WbxDisplayHost host{};
        host.window = 0x2a;
        WbxDisplayHost_set(c.publish ? &host : nullptr);
        getter.join();
        EXPECT_EQ(answer.load(), c.publish ? 1 : 0);
        if (c.publish) { EXPECT_EQ(got.window, 0x2au); }
    }
    WbxDisplayHost_set(nullptr);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(WbxDisplayHost_get(nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "nothing expected: no wait";
}

// An X connection about to be opened waits while the toolkit starts, and not otherwise.
TEST(DisplayHostWait, AnXConnectionWaitsOnlyWhileTheToolkitStarts) {
    auto before = std::chrono::steady_clock::now();
    WbxDisplayHost_awaitToolkit();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "no toolkit starting: no wait";
    WbxDisplayHost_toolkitStarting();
    std::atomic<bool> through{false};
    std::thread opener([&] {
        WbxDisplayHost_awaitToolkit();
        through.store(true);
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(through.load()) << "the connection went ahead of the toolkit's start";
    WbxDisplayHost_toolkitStarted();
    opener.join();
    EXPECT_TRUE(through.load());
    before = std::chrono::steady_clock::now();
    WbxDisplayHost_awaitToolkit();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "started: no wait";
}

// Presents, lookups, blits to the shown screen, expose handling and video-window moves from two
// threads while the device stops and starts again: no call may reach a freed device (the
// sanitizer builds check that), and once a stop has returned every call answers "not running".
TEST_F(DisplayTest, CallsFromTwoThreadsSurviveStopAndRestart) {
    WbxDisplayPorting_install();
    void* source = tavrix_porting_graphics_surface_create(WBX_FORMAT_ARGB8888, 64, 64);
    ASSERT_NE(source, nullptr);
    fill(source, 0, 0, 64, 64, 0xFF00FF00);
    std::atomic<bool> quit{false};
    std::atomic<uint64_t> calls{0};
    auto caller = [&](int which) {
        TavrixBlitParam blit{};
        blit.dwidth = blit.swidth = 64;
        blit.dheight = blit.sheight = 64;
        const TavrixVideoWindowLocation location{10, 20, 320, 180};
        while (!quit.load()) {
            tavrix_porting_graphics_osd_update(0, 0, 1280, 720);
            if (WbxSurface* shown = WbxGraphics_getShownSurface(which)) WbxGraphics_setScreenVisible(shown, true);
            tavrix_porting_graphics_surface_blit(nullptr, source, &blit);
            tavrix_porting_video_window_ioctl(0, 0, TAVRIX_WIN_SET_LOCATION, const_cast<TavrixVideoWindowLocation*>(&location));
            WbxDisplayHost_exposed();
            WbxGraphics_getScreenCount();
            WbxGraphics_getPictureSlotCount();
            TavrixGraphicsAlpha alpha{static_cast<uint32_t>(calls.load() % 101)};
            tavrix_porting_graphics_ioctl(TAVRIX_GRAPHICS_SET_ALPHA, &alpha);
            calls.fetch_add(1);
        }
    };
    std::thread first(caller, 0), second(caller, 1);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        showGraphics();
        const uint64_t before = calls.load();
        ASSERT_TRUE(waitUntil([&] { return calls.load() > before + 20; }));
        tavrix_porting_graphics_finalize();
        // Stopped: nothing answers as if it were running.
        EXPECT_FALSE(WbxGraphics_isRunning());
        EXPECT_EQ(tavrix_porting_graphics_osd_update(0, 0, 0, 0), -1);
        EXPECT_EQ(WbxGraphics_getShownSurface(0), nullptr);
        EXPECT_EQ(WbxGraphics_getScreenCount(), 0);
        ASSERT_EQ(tavrix_porting_graphics_initialize(), 0);
    }
    quit.store(true);
    first.join();
    second.join();
    EXPECT_EQ(tavrix_porting_graphics_surface_destroy(source), 0);
}

TEST(ScreenGeometry, RectanglesAndConfigAttributes) {
    WbxTexRect t;
    const WbxRect32 r = {10, 20, 30, 40};
    WbxScreen_mapRect(&t, &r, 100, 200, false);
    EXPECT_FLOAT_EQ(t.left, 0.1f);
    EXPECT_FLOAT_EQ(t.top, 0.7f);
    EXPECT_FLOAT_EQ(t.right, 0.4f);
    EXPECT_FLOAT_EQ(t.bottom, 0.9f);
    WbxScreen_mapRect(&t, &r, 100, 200, true);
    EXPECT_FLOAT_EQ(t.top, 0.9f);
    EXPECT_FLOAT_EQ(t.bottom, 0.7f);
    WbxRect32 f;
    WbxScreen_flipRect(&f, &r, 200);
    EXPECT_EQ(f.y, 140);
    EXPECT_EQ(f.height, 40);

    struct Case {
        WbxEGLDescription d;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, {0x3040, 4, 0x3020, 32, 0x3024, 8, 0x3023, 8, 0x3022, 8, 0x3021, 8, 0x3025, 0, 0x3026, 0, 0x3038}},
        {{0, 1, 1, 0}, {0x3040, 4, 0x3024, 8, 0x3023, 8, 0x3022, 8, 0x3021, 0, 0x3025, 24, 0x3026, 8, 0x3038}},
    };
    for (const Case& c : cases) {
        int32_t out[32];
        const int n = WbxEGL_configAttributes(&c.d, out, 32);
        EXPECT_EQ(std::vector<int32_t>(out, out + n), c.want);
    }
}

} // namespace
