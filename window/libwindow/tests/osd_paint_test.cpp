// The OSD painter over the memory display: items of the UI image (a folder given as
// "zip-ui-path"), the thread "OSDP", placement by display mode and the stop's page event.
#include "window_test_env.h"

#include "gif_decoder.h"
#include "hwsurface.h"
#include "image_manager.h"
#include "osd_paint.h"
#include "sdk_rdfs.h"
#include "sdk_print.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// What the porting display saw, with a lock of its own: the thread "OSDP" draws beside the
// test thread.
struct Recorder {
  std::mutex lock;
  std::vector<McRect> updates;
  std::vector<int64_t> times;
};
Recorder *g_rec = nullptr;

int recordBlit(void *dst, void *src, const TavrixBlitParam *b) {
  std::lock_guard<std::mutex> hold(g_rec->lock);
  return fake::blit(dst, src, b);
}
int recordUpdate(int x, int y, int w, int h) {
  std::lock_guard<std::mutex> hold(g_rec->lock);
  g_rec->updates.push_back(McRect{x, y, w, h});
  g_rec->times.push_back(sdk_time_getMs());
  return 0;
}

struct Posted {
  int code;
  uintptr_t p1, p2;
};
std::mutex g_postLock;
std::vector<Posted> g_posted;
int recordPost(int code, uintptr_t p1, uintptr_t p2) {
  std::lock_guard<std::mutex> hold(g_postLock);
  g_posted.push_back(Posted{code, p1, p2});
  return 1;
}

class OsdPaintTest : public wintest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    g_rec = &rec_;
    TAVRIX_PORTING_SET(graphics_surface_blit, recordBlit);
    TAVRIX_PORTING_SET(graphics_osd_update, recordUpdate);
    {
      std::lock_guard<std::mutex> hold(g_postLock);
      g_posted.clear();
    }
    static void *control[21] = {};
    control[1] = reinterpret_cast<void *>(&recordPost);
    static SdkModule record{nullptr, nullptr, nullptr, nullptr, control};
    sdk_registerModule("control", &record);
    std::filesystem::create_directories(dir_ / "ui");
    // Three frames of 20 ms, and a still picture; both large enough (over 900 pixels) for
    // their frames to sit on device surfaces, which is what the painter blits from.
    gif("-delay 2 -size 40x30 xc:red xc:lime xc:blue -loop 0", "anim.gif");
    gif("-size 40x30 xc:yellow", "still.gif");
    image_manager_register_decoder(IMAGE_TYPE_GIF, gif_decoder_create);
    ASSERT_EQ(graphics_image_init(), 1);
  }
  void TearDown() override {
    if (WindowManager_get()) window_manager_exit();
    if (cairoUp_) cairo_finalize();
    sdk_rdfs_exit();
    graphics_image_finalize();
    sdk_unregisterModule("control");
    WindowTest::TearDown();
    g_rec = nullptr;
  }
  void gif(const std::string &args, const std::string &name) {
    const std::string cmd = std::string(LIBWINDOW_CONVERT) + " " + args + " " + (dir_ / "ui" / name).string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void bootWithUi(const std::string &config = "") {
    boot("zip-ui-path = ui\n" + config);
    // Frames sit on device surfaces of the graphics layer.
    cairo_initialize();
    cairoUp_ = true;
    ASSERT_EQ(sdk_rdfs_init(), 0);
  }
  size_t updates() {
    std::lock_guard<std::mutex> hold(rec_.lock);
    return rec_.updates.size();
  }
  McRect lastUpdate() {
    std::lock_guard<std::mutex> hold(rec_.lock);
    return rec_.updates.empty() ? McRect{} : rec_.updates.back();
  }
  bool waitFor(const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  Recorder rec_;
  bool cairoUp_ = false;
  const int32_t rect_[4] = {10, 20, 30, 40};
};

TEST_F(OsdPaintTest, ItemsAreNamedWithoutPrefixSlashOrCase) {
  bootWithUi();
  OsdPaintItem *a = osd_paint_load("ui://anim.gif", rect_);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(osd_paint_load("/ANIM.GIF", rect_), a);
  EXPECT_EQ(osd_paint_load("Anim.gif", rect_), a);
  EXPECT_STREQ(a->name, "anim.gif");
  EXPECT_EQ(a->frameCount, 3);
  EXPECT_EQ(a->srcRect.w, 40);
  EXPECT_EQ(a->loadRect.h, 40);
  EXPECT_NE(osd_paint_load("ui://still.gif", rect_), a);

  // A missing file gives an item that never draws; starting and stopping it is harmless.
  OsdPaintItem *missing = osd_paint_load("ui://none.gif", rect_);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->frameCount, 0);
  EXPECT_EQ(osd_paint_start(missing), missing);
  EXPECT_EQ(updates(), 0u);
  EXPECT_EQ(osd_paint_stop(missing), 0);

  // Bad arguments.
  EXPECT_EQ(osd_paint_load(nullptr, rect_), nullptr);
  EXPECT_EQ(osd_paint_load("ui://anim.gif", nullptr), nullptr);
  EXPECT_EQ(osd_paint_start(nullptr), nullptr);
  EXPECT_EQ(osd_paint_stop(nullptr), -1);
}

TEST_F(OsdPaintTest, CallsWithoutAPainterFail) {
  // No window module: no painter.
  EXPECT_EQ(osd_paint_load("ui://anim.gif", rect_), nullptr);
  EXPECT_EQ(osd_paint_wakeups(), -1);
  EXPECT_EQ(osd_paint_update(1), 0);
  OsdPaintItem item{};
  EXPECT_EQ(osd_paint_start(&item), nullptr);
  EXPECT_EQ(osd_paint_stop(&item), -1);
}

TEST_F(OsdPaintTest, IdleThreadSleepsUntilAnItemRuns) {
  bootWithUi();
  OsdPaintItem *a = osd_paint_load("ui://anim.gif", rect_);
  ASSERT_NE(a, nullptr);
  // Loaded but not started: the thread waits without limit. Screen updates draw nothing.
  osd_paint_update(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(osd_paint_wakeups(), 0);
  EXPECT_EQ(updates(), 0u);

  // Running: timed waits.
  ASSERT_EQ(osd_paint_start(a), a);
  ASSERT_TRUE(waitFor([] { return osd_paint_wakeups() >= 3; }));

  // Stopped: one more wake-up for the signal, then none.
  ASSERT_EQ(osd_paint_stop(a), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // lets the signal land
  const int after = osd_paint_wakeups();
  const size_t drawn = updates();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(osd_paint_wakeups(), after);
  EXPECT_EQ(updates(), drawn);
}

TEST_F(OsdPaintTest, FramesOfTwentyMillisecondsComeAtMostEveryMinimumTime) {
  bootWithUi();
  OsdPaintItem *a = osd_paint_load("ui://anim.gif", rect_);
  ASSERT_NE(a, nullptr);
  const int64_t begin = sdk_time_getMs();
  ASSERT_EQ(osd_paint_start(a), a);
  ASSERT_TRUE(waitFor([this] { return updates() >= 10; }));
  const int64_t end = sdk_time_getMs();
  const size_t n = updates();
  // One forced paint at the start, then one per 50 ms at most (20 ms frames would give 2.5
  // times as many).
  EXPECT_LE(static_cast<int64_t>(n), (end - begin) / 50 + 2) << "in " << (end - begin) << " ms";
  ASSERT_EQ(osd_paint_stop(a), 0);
  EXPECT_EQ(a->frameDelay, 50);
  // The frames cycle: the index stays below the count.
  EXPECT_GE(a->frameIndex, 0);
  EXPECT_LT(a->frameIndex, 3);
}

TEST_F(OsdPaintTest, ItemsArePlacedByTheDisplayMode) {
  struct Case {
    McGraphicsMode mode;
    McRect expected;
  };
  const Case cases[] = {
      {{1280, 720}, {575, 295, 130, 130}},
      {{640, 526}, {287, 215, 65, 94}},
  };
  bootWithUi();
  OsdPaintItem *a = osd_paint_load("ui://still.gif", rect_);
  ASSERT_NE(a, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode.width);
    ASSERT_EQ(McGraphics_setMode(&c.mode, 1), 1);
    ASSERT_EQ(osd_paint_start(a), a);
    const McRect got = lastUpdate();
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    // The picture is stretched over the whole rectangle of the screen.
    {
      std::lock_guard<std::mutex> hold(rec_.lock);
      fake::Surface *screen = display_->screen;
      ASSERT_NE(screen, nullptr);
      EXPECT_EQ(screen->at(c.expected.x, c.expected.y) & 0xFFFFFF, 0xFFFF00u);
      EXPECT_EQ(screen->at(c.expected.x + c.expected.width - 1, c.expected.y + c.expected.height - 1) & 0xFFFFFF,
                0xFFFF00u);
    }
    ASSERT_EQ(osd_paint_stop(a), 0);
  }
}

TEST_F(OsdPaintTest, StopPostsThePackedRectangle) {
  bootWithUi();
  OsdPaintItem *a = osd_paint_load("ui://still.gif", rect_);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(osd_paint_start(a), a);
  EXPECT_EQ(osd_paint_start(a), a) << "a running item is returned unchanged";
  ASSERT_EQ(osd_paint_stop(a), 0);
  EXPECT_EQ(osd_paint_stop(a), 0) << "stopping a stopped item posts nothing";
  std::lock_guard<std::mutex> hold(g_postLock);
  ASSERT_EQ(g_posted.size(), 1u);
  EXPECT_EQ(g_posted[0].code, 0x8014);
  EXPECT_EQ(g_posted[0].p1, (575u << 16) | 295u);
  EXPECT_EQ(g_posted[0].p2, (130u << 16) | 130u);
}

TEST_F(OsdPaintTest, ScreenUpdatesRedrawRunningItems) {
  bootWithUi("osd-paint-min-time = 100000\n");
  OsdPaintItem *a = osd_paint_load("ui://anim.gif", rect_);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(osd_paint_start(a), a);
  // The thread's first timed paint (lastPaint 0 is never), then nothing for 100 s.
  ASSERT_TRUE(waitFor([this] { return updates() >= 2; }));
  const size_t before = updates();
  // A screen update of the window system draws every running item at once, due or not.
  osd_paint_update(0);
  EXPECT_EQ(updates(), before + 1);
  ASSERT_EQ(osd_paint_stop(a), 0);
}

}  // namespace
