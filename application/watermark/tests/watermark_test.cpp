// The version watermark on the real window system under a private Xvfb, with the box's font
// image: the version text at its top-right place in the stack buffer the windows paint, its
// blinking moved through by the test clock, a screen-size change, the blink ending at once,
// the test build's information panel, and no overlay without a version text.
#include "watermark.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"
#include "../../../wrapperos/eventmanager/tests/em_test_util.h"
#include "gfx_window.h"
#include "graphics_font.h"
#include "mc_event.h"
#include "mc_thread.h"
#include "sdk_module.h"
#include "sdk_rdfs.h"
#include "sdk_test_clock.h"
#include "window_demo/window_stage.h"
#include "xvfb_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Place {
  int x = 0, y = 0, width = 0, height = 0, visible = 0;
};

// A full-screen page under the overlay, as MainFrame stands in the box: it paints its clip a
// dark grey, so whatever the overlay leaves is painted over again.
int backdropProc(void *, int message, uintptr_t, uintptr_t) {
  if (message != XWND_MSG_PAINT) return 0;
  GfxPaintContext pc{};
  if (gfx_window_get_paint_context(gfx_window_get_main_frame(), &pc) != 0 || !pc.pixels) return 1;
  for (int y = pc.clipY; y < pc.clipY + pc.clipHeight; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pc.pixels) + static_cast<size_t>(y) * pc.pitch);
    for (int x = pc.clipX; x < pc.clipX + pc.clipWidth; ++x) row[x] = 0xFF202020;
  }
  return 1;
}

class WatermarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.name().empty()) << "Xvfb did not start";
    std::string pattern = (fs::temp_directory_path() / "watermark-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    Watermark_stop();
    Watermark_finalize();
    if (backdrop_) gfx_window_destroy(backdrop_);
    if (started_) {
      graphics_font_finalize();
      sdk_rdfs_exit();
    }
    stage_.stop();
    sdk_testClock_reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // The window system and the font manager over the box's font image, with `config`.
  void start(const std::string &config) {
    fs::create_directories(root_);
    fs::copy_file(WATERMARK_FONT_IMAGE, root_ / "xfont.dat", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(stage_.start(server_.name(), root_, "tavrix-font-file = xfont.dat\ndebug-watermark-level = 7\n" + config));
    sdktest::Capture::install();
    ASSERT_EQ(sdk_rdfs_init(), 0);
    ASSERT_EQ(graphics_font_init(), 1);
    started_ = true;
    GfxWindowCreate c{};
    c.callback = backdropProc;
    c.width = 1280;
    c.height = 720;
    c.name = "MainFrame";
    backdrop_ = gfx_window_create(&c);
    ASSERT_NE(backdrop_, nullptr);
    gfx_window_show(backdrop_, XWND_SHOW_SHOW);
  }

  // Serves loop 1 (this thread's) until `done` holds, or gives up after `limit`.
  bool pumpUntil(const std::function<bool()> &done, std::chrono::seconds limit = 60s) {
    return emtest::serveLoopUntil(done, limit);
  }
  // Text pixels (the overlay's green) in [x0, x1) × [y0, y1) of the stack buffer.
  static int textPixels(int x0, int y0, int x1, int y1) {
    McSurface *stack = gfx_window_get_stack_surface();
    if (!stack) return -1;
    McSurfaceInfo info{};
    McSurface_getInfo(stack, &info);
    const auto *bytes = static_cast<const uint8_t *>(McSurface_getBuffer(stack));
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(y1, info.height); ++y) {
      const auto *row = reinterpret_cast<const uint32_t *>(bytes + static_cast<size_t>(y) * info.pitch);
      for (int x = std::max(0, x0); x < std::min(x1, info.width); ++x) {
        const int r = (row[x] >> 16) & 0xFF, g = (row[x] >> 8) & 0xFF, b = row[x] & 0xFF;
        if (g > 0x40 && g > r + 0x30 && g > b) ++count;
      }
    }
    return count;
  }
  static Place place() {
    Place p;
    EXPECT_EQ(Watermark_getPlace(&p.x, &p.y, &p.width, &p.height, &p.visible), 1);
    return p;
  }
  // Width of `text` in the overlay's font (Arial, `size` pixels).
  static int measure(const std::u16string &text, int size) { return measureIn("Arial", text, size); }
  // The same in another family ("" for the configured default face).
  static int measureIn(const char *family, const std::u16string &text, int size) {
    GraphicsFont font{};
    GraphicsFont_init(&font);
    GraphicsFont_setFamily(&font, family);
    GraphicsFont_setPixelSize(&font, size);
    cairo_font_face_t *face = FontManager_createFontFace(&font);
    const int width = FontManager_measureText(&font, reinterpret_cast<const uint16_t *>(text.data()),
                                              static_cast<int>(text.size()));
    FontManager_releaseFontFace(&font, face);
    return width;
  }
  // Waits until the blink thread has begun the period it logs with `line`.
  bool waitForPeriod(const std::string &line) {
    return pumpUntil([&] { return sdktest::Capture::all().find(line) != std::string::npos; });
  }
  static int liveThreads(const char *name) {
    McThreadInfo rows[128];
    const int n = std::min(ktx_thread_table(rows, 128), 128);
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (std::string(rows[i].name) == name && rows[i].state <= MC_THREAD_RUNNING) ++count;
    return count;
  }
  // A thread that has posted its last command may still be on its way out: waits (30 s at
  // most) until none named `name` is left.
  static bool threadsEnd(const char *name) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (liveThreads(name) != 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  XvfbServer server_;
  fs::path root_;
  WindowStage stage_;
  bool started_ = false;
  GfxWindow *backdrop_ = nullptr;
};

const char kVersionConfig[] = "set-system-info = yes\nsystem-info-version-show = Tavrix 3.0.1 test\n"
                              "system-info-uvo-lib-type = release\n";

TEST_F(WatermarkTest, TheVersionTextBlinksAtTheTopRightAndFollowsTheScreenSize) {
  start(kVersionConfig);
  ASSERT_EQ(Watermark_initialize(), 1);
  ASSERT_NE(sdk_getModuleOps("Watermark"), nullptr);
  ASSERT_EQ(Watermark_start(), 1);
  // The place for 1280 × 720: w the text's width, h = max(20, 720 / 20), right-aligned with
  // 0.4 w to spare, 0.6 h from the top.
  const int w = measure(u"Tavrix 3.0.1 test", 24);
  ASSERT_GT(w, 100);
  Place p = place();
  EXPECT_EQ(p.width, w);
  EXPECT_EQ(p.height, 36);
  EXPECT_EQ(p.x, 1280 - w - static_cast<int>(0.4 * w));
  EXPECT_EQ(p.y, 21);
  ASSERT_TRUE(pumpUntil([&] { return textPixels(p.x, p.y, p.x + p.width, p.y + p.height) > 50; }))
      << textPixels(0, 0, 1280, 720);
  EXPECT_EQ(textPixels(0, 0, 1280, 720), textPixels(p.x, p.y, p.x + p.width, p.y + p.height))
      << "nothing is drawn outside the band";

  // 60 s on, then 20 s off, then on again.
  ASSERT_TRUE(waitForPeriod("[Watermark] _run waittime:60000 visiable:1\n"));
  sdk_testClock_advance(60000);
  EXPECT_TRUE(pumpUntil([&] { return place().visible == 0 && textPixels(0, 0, 1280, 720) == 0; }))
      << textPixels(0, 0, 1280, 720);
  ASSERT_TRUE(waitForPeriod("[Watermark] _run waittime:20000 visiable:0\n"));
  sdk_testClock_advance(20000);
  EXPECT_TRUE(pumpUntil([&] { return place().visible == 1 && textPixels(p.x, p.y, p.x + p.width, p.y + p.height) > 50; }));

  // 720 × 576: the overlay moves to the new top-right place.
  GfxScreenSize size{720, 576};
  EXPECT_EQ(gfx_window_send_message(nullptr, XWND_MSG_MANAGER, XWND_MANAGER_SCREEN_SIZE, reinterpret_cast<uintptr_t>(&size)), 2);
  p = place();
  EXPECT_EQ(p.height, 28);
  EXPECT_EQ(p.y, 16);
  EXPECT_EQ(p.x, 720 - w - static_cast<int>(0.4 * w));
  EXPECT_TRUE(pumpUntil([&] { return textPixels(p.x, p.y, p.x + p.width, p.y + p.height) > 50; }));
}

TEST_F(WatermarkTest, AScreenSizeChangeWhileHiddenTakesEffectWhenTheTextShowsAgain) {
  start(kVersionConfig);
  ASSERT_EQ(Watermark_initialize(), 1);
  ASSERT_EQ(Watermark_start(), 1);
  const int w = measure(u"Tavrix 3.0.1 test", 24);
  ASSERT_TRUE(waitForPeriod("[Watermark] _run waittime:60000 visiable:1\n"));
  sdk_testClock_advance(60000);
  ASSERT_TRUE(waitForPeriod("[Watermark] _run waittime:20000 visiable:0\n"));
  GfxScreenSize size{720, 576};
  EXPECT_EQ(gfx_window_send_message(nullptr, XWND_MSG_MANAGER, XWND_MANAGER_SCREEN_SIZE, reinterpret_cast<uintptr_t>(&size)), 2);
  EXPECT_EQ(place().x, 1280 - w - static_cast<int>(0.4 * w)) << "hidden: not laid out yet";
  sdk_testClock_advance(20000);
  Place p;
  EXPECT_TRUE(pumpUntil([&] {
    p = place();
    return p.visible == 1 && p.x == 720 - w - static_cast<int>(0.4 * w) &&
           textPixels(p.x, p.y, p.x + p.width, p.y + p.height) > 50;
  })) << p.x << "," << p.y;
  EXPECT_EQ((std::array<int, 2>{p.y, p.height}), (std::array<int, 2>{16, 28}));
}

TEST_F(WatermarkTest, DisableDuringTheHiddenPhaseEndsTheThreadAtOnce) {
  start(kVersionConfig);
  ASSERT_EQ(Watermark_initialize(), 1);
  ASSERT_EQ(Watermark_start(), 1);
  EXPECT_EQ(liveThreads("watermark"), 1);
  ASSERT_TRUE(waitForPeriod("[Watermark] _run waittime:60000 visiable:1\n"));
  sdk_testClock_advance(60000);
  ASSERT_TRUE(waitForPeriod("[Watermark] _run waittime:20000 visiable:0\n"));
  const auto before = std::chrono::steady_clock::now();
  auto *table = static_cast<WatermarkInterface *>(sdk_getModuleOps("Watermark"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->disable(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the 20 s wait was not cut short";
  EXPECT_EQ(liveThreads("watermark"), 0);
  EXPECT_EQ(table->enable(), 0);
  EXPECT_EQ(liveThreads("watermark"), 1);
  EXPECT_EQ(place().visible, 1);
}

TEST_F(WatermarkTest, ATestBuildShowsTheInformationPanelForTenSeconds) {
  start("set-system-info = yes\nsystem-info-soc-type = SOC-77\n");  // the library type stays the test build's
  ASSERT_EQ(Watermark_initialize(), 1);
  ASSERT_EQ(Watermark_start(), 1);
  const Place p = place();
  EXPECT_EQ((std::array<int, 4>{p.x, p.y, p.width, p.height}), (std::array<int, 4>{0, 0, 1280, 720}));
  ASSERT_TRUE(pumpUntil([&] { return textPixels(0, 0, 1280, 720) > 500; }));
  EXPECT_EQ(textPixels(0, 0, 1280, 60), 0) << "the panel stands in the middle";
  EXPECT_EQ(liveThreads("watermark"), 0) << "no blinking in a test build";
  sdk_testClock_advance(10000);
  EXPECT_TRUE(pumpUntil([&] { return place().visible == 0 && textPixels(0, 0, 1280, 720) == 0; }));
  EXPECT_TRUE(threadsEnd("watermark_delay"));
  EXPECT_EQ(Watermark_stop(), 1);
  EXPECT_EQ(Watermark_getPlace(nullptr, nullptr, nullptr, nullptr, nullptr), 0) << "the window went at the stop";
}

TEST_F(WatermarkTest, StoppingDuringThePanelDoesNotWaitItsTenSeconds) {
  start("");
  ASSERT_EQ(Watermark_initialize(), 1);
  ASSERT_EQ(Watermark_start(), 1);
  EXPECT_EQ(liveThreads("watermark_delay"), 1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Watermark_stop(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(liveThreads("watermark_delay"), 0);
}

TEST_F(WatermarkTest, AVersionTextOverSixtyUnitsIsCut) {
  start("set-system-info = yes\nsystem-info-uvo-lib-type = release\nsystem-info-version-show = " + std::string(80, 'W') +
        "\n");
  ASSERT_EQ(Watermark_initialize(), 1);
  EXPECT_EQ(place().width, measure(std::u16string(60, u'W'), 24));
}

// The overlay draws in Arial while Arial has the text's characters; a Chinese version text, and
// the panel's Chinese labels, are drawn in the configured default face, which has them (Arial
// would draw boxes). The version band is as wide as the text in the face that draws it.
struct FaceRow {
  const char *name;
  const char *config;       // after "set-system-info = yes"
  const char16_t *version;  // null: the panel
  bool defaultFace;
};

class WatermarkFaceTest : public WatermarkTest, public ::testing::WithParamInterface<FaceRow> {};

TEST_P(WatermarkFaceTest, TextsArialLacksAreDrawnInTheDefaultFace) {
  const FaceRow &r = GetParam();
  start(std::string("set-system-info = yes\n") + r.config);
  ASSERT_EQ(Watermark_initialize(), 1);
  const bool switched = sdktest::Capture::all().find(
                            "[Watermark] _layout: Arial lacks characters of the text, the default face draws it\n") !=
                        std::string::npos;
  EXPECT_EQ(switched, r.defaultFace);
  if (r.version) { EXPECT_EQ(place().width, r.defaultFace ? measureIn("", r.version, 24) : measure(r.version, 24)); }
  if (r.defaultFace && r.version) { EXPECT_NE(measureIn("", r.version, 24), measure(r.version, 24)); }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WatermarkFaceTest,
    ::testing::Values(FaceRow{"LatinVersion", "system-info-uvo-lib-type = release\nsystem-info-version-show = Tavrix 3.0.1 test\n",
                              u"Tavrix 3.0.1 test", false},
                      FaceRow{"ChineseVersion", "system-info-uvo-lib-type = release\nsystem-info-version-show = 机顶盒 3.0\n",
                              u"机顶盒 3.0", true},
                      FaceRow{"Panel", "", nullptr, true}),
    [](const ::testing::TestParamInfo<FaceRow> &info) { return std::string(info.param.name); });

TEST_F(WatermarkTest, WithoutAVersionTextNothingIsMade) {
  start("set-system-info = yes\nsystem-info-uvo-lib-type = release\n");
  ASSERT_EQ(Watermark_initialize(), 1);
  EXPECT_NE(sdk_getModuleOps("Watermark"), nullptr) << "the table is registered all the same";
  EXPECT_EQ(Watermark_getPlace(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(sdktest::Capture::all().find("[Watermark] _new failure.\n"), std::string::npos);
  EXPECT_EQ(Watermark_start(), 1);
  EXPECT_EQ(liveThreads("watermark"), 0);
  EXPECT_EQ(Watermark_enable(), 0);
  EXPECT_EQ(liveThreads("watermark"), 0);
  EXPECT_TRUE(pumpUntil([] { return true; }));
  EXPECT_EQ(textPixels(0, 0, 1280, 720), 0);
  EXPECT_EQ(Watermark_stop(), 0);
  EXPECT_EQ(Watermark_finalize(), 0);
  EXPECT_EQ(sdk_getModuleOps("Watermark"), nullptr);
}

}  // namespace
