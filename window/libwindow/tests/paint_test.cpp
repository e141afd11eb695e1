// Invalidation, the paint pass (one blit, one sync and one OSD update per pass), moves and
// the screen-size change with the display-mode switch.
#include "window_test_env.h"

using namespace wintest;

namespace {

std::array<int, 4> corners(const WindowRegistry *n) { return {n->dirtyX1, n->dirtyY1, n->dirtyX2, n->dirtyY2}; }

TEST_F(WindowTest, InvalidationWithZeroSizeTakesTheWindowsSize) {
  boot();
  TestWindow *a = make("a", 0, 0, 200, 100, 0);
  repaint();
  window_manager_lock();
  WindowManager_invalidate(wm(), a->window, 10, 10, 0, 0);
  window_manager_unlock();
  EXPECT_EQ(corners(node(a)), (std::array<int, 4>{10, 10, 200, 100}));
  EXPECT_TRUE(wm()->flags & kWmPaintPending);
}

struct PassCase {
  const char *name;
  std::vector<std::array<int, 5>> invalidations;  // window index, x, y, w, h (window coordinates)
  std::vector<Call> paints;
  McRect flushed;
};

// Window 0 lies at (0, 0, 200, 200), window 1 above it at (150, 150, 200, 200).
TEST_F(WindowTest, OnePassFlushesTheBoundingBoxOnce) {
  boot();
  TestWindow *low = make("low", 0, 0, 200, 200, 0, nullptr, 0xFF0000FF);
  TestWindow *high = make("high", 150, 150, 200, 200, 0, nullptr, 0xFFFF0000);
  TestWindow *w[] = {low, high};
  const PassCase cases[] = {
      {"two areas of one window",
       {{0, 0, 0, 10, 10}, {0, 100, 100, 10, 10}},
       {{"low", XWND_MSG_PAINT, 0, pack(110, 110)}},
       {0, 0, 110, 110}},
      {"the window above repaints what it covers",
       {{0, 140, 140, 40, 40}},
       {{"low", XWND_MSG_PAINT, pack(140, 140), pack(40, 40)}, {"high", XWND_MSG_PAINT, 0, pack(30, 30)}},
       {140, 140, 40, 40}},
      {"two overlapping windows",
       {{0, 100, 100, 100, 100}, {1, 0, 0, 100, 100}},
       {{"low", XWND_MSG_PAINT, pack(100, 100), pack(100, 100)}, {"high", XWND_MSG_PAINT, 0, pack(100, 100)}},
       {100, 100, 150, 150}},
  };
  settle();
  for (const PassCase &c : cases) {
    SCOPED_TRACE(c.name);
    repaint();
    calls_.clear();
    resetDisplayCounts();
    for (const auto &inv : c.invalidations)
      gfx_window_invalidate_rect(w[inv[0]]->window, inv[1], inv[2], inv[3], inv[4]);
    window_manager_flush_timer();
    EXPECT_EQ(namesOf(XWND_MSG_PAINT).size(), c.paints.size());
    std::vector<Call> paints;
    for (const Call &call : calls_)
      if (call.message == XWND_MSG_PAINT) paints.push_back(call);
    EXPECT_EQ(paints, c.paints);
    EXPECT_EQ(display_->blits, 1);
    EXPECT_EQ(display_->syncs, 1);
    ASSERT_EQ(display_->osdUpdates.size(), 1u);
    const McRect &r = display_->osdUpdates[0];
    EXPECT_EQ((std::array<int, 4>{r.x, r.y, r.width, r.height}),
              (std::array<int, 4>{c.flushed.x, c.flushed.y, c.flushed.width, c.flushed.height}));
  }
  // On the screen the window above covers the one below.
  EXPECT_EQ(screenAt(120, 120), 0xFF0000FFu);
  EXPECT_EQ(screenAt(160, 160), 0xFFFF0000u);
  // A pass with nothing invalid flushes nothing.
  resetDisplayCounts();
  repaint();
  EXPECT_EQ(display_->blits, 0);
}

TEST_F(WindowTest, PausedAndSuspendedPaints) {
  boot();
  TestWindow *a = make("a", 0, 0, 100, 100, XWND_STYLE_SYSEVENT);
  TestWindow *b = make("b", 50, 50, 100, 100, XWND_STYLE_SYSEVENT);
  settle();
  // A window that pauses the pass from its paint handler stops it: the windows above wait
  // and the timer is asked again.
  bool pause = true;
  a->hook = [&](int message, uintptr_t, uintptr_t) {
    if (message == XWND_MSG_PAINT && pause)
      gfx_window_send_message(nullptr, XWND_MSG_MANAGER, XWND_MANAGER_PAUSE_PAINT, 0);
    return -1;
  };
  calls_.clear();
  resetDisplayCounts();
  gfx_window_invalidate_rect(a->window, 0, 0, 100, 100);
  window_manager_flush_timer();
  EXPECT_EQ(namesOf(XWND_MSG_PAINT), (std::vector<std::string>{"a"}));
  EXPECT_EQ(display_->blits, 0);
  EXPECT_TRUE(gfx_window_get_invalid(a->window));
  EXPECT_TRUE(gfx_window_get_invalid(b->window));
  pause = false;
  calls_.clear();
  window_manager_flush_timer();
  EXPECT_EQ(namesOf(XWND_MSG_PAINT), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(display_->blits, 1);
  EXPECT_FALSE(gfx_window_get_invalid(a->window));

  // With the paint-suspended flag the partial paint waits for the next pass after it clears.
  gfx_window_set_paint_suspended(1);
  calls_.clear();
  gfx_window_invalidate_rect(a->window, 0, 0, 10, 10);
  window_manager_flush_timer();
  EXPECT_TRUE(namesOf(XWND_MSG_PAINT).empty());
  EXPECT_TRUE(gfx_window_get_invalid(a->window));
  gfx_window_set_paint_suspended(0);
  gfx_window_invalidate_rect(a->window, 50, 50, 1, 1);
  window_manager_flush_timer();
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), Call{"a", XWND_MSG_PAINT, 0, pack(51, 51)}), calls_.end());
}

TEST_F(WindowTest, MovingAWindowRepaintsTheUncoveredArea) {
  boot();
  TestWindow *below = make("below", 0, 0, 400, 400, 0, nullptr, 0xFF00FF00);
  TestWindow *moving = make("moving", 0, 0, 100, 100, 0, nullptr, 0xFFFF0000);
  gfx_window_invalidate_rect(below->window, 0, 0, 0, 0);
  window_manager_flush_timer();
  EXPECT_EQ(screenAt(50, 50), 0xFFFF0000u);
  calls_.clear();
  resetDisplayCounts();
  gfx_window_set_rect(moving->window, 200, 200, 100, 100);
  window_manager_flush_timer();
  EXPECT_EQ(screenAt(50, 50), 0xFF00FF00u) << "the area left behind shows the window below";
  EXPECT_EQ(screenAt(250, 250), 0xFFFF0000u);
  EXPECT_EQ(display_->blits, 1);
  // A posted move carries the rectangle packed in two words.
  gfx_window_post_message(moving->window, XWND_MSG_SETDIMENSION, pack(10, 20), pack(30, 40));
  repaint();
  EXPECT_EQ((std::array<int, 4>{moving->window->x, moving->window->y, moving->window->width, moving->window->height}),
            (std::array<int, 4>{10, 20, 30, 40}));
}

// Records the "avmgr" and "vod" calls around a display-mode switch.
struct Recorder {
  std::vector<std::string> calls;
  int32_t video[4] = {100, 50, 320, 240};
  int32_t *videoPtr = video;
};
Recorder *g_rec = nullptr;
int g_sample;

void *avHandle(int kind, int arg) {
  g_rec->calls.push_back("handle " + std::to_string(kind) + " " + std::to_string(arg));
  return &g_sample;
}
void *avSample(void *handle, int kind, int arg) {
  g_rec->calls.push_back("sample " + std::to_string(handle == &g_sample) + " " + std::to_string(kind) + " " +
                         std::to_string(arg));
  return &g_sample;
}
int avCtl(void *sample, int command, uintptr_t arg) {
  g_rec->calls.push_back("ctl " + std::to_string(sample == &g_sample) + " " + std::to_string(command));
  if (command == 10) *reinterpret_cast<int32_t **>(arg) = g_rec->videoPtr;
  if (command == 4) g_rec->calls.push_back("rect " + std::to_string(reinterpret_cast<int32_t *>(arg)[2]));
  return 0;
}
int vodPost(int kind, uintptr_t p1, uintptr_t p2) {
  g_rec->calls.push_back("vod " + std::to_string(kind) + " " + std::to_string(p1 >> 16) + "x" +
                         std::to_string(p1 & 0xFFFF) + " " + std::to_string(p2));
  return 0;
}

TEST_F(WindowTest, ScreenSizeChangeAndDisplayModeSwitch) {
  boot();
  Recorder rec;
  g_rec = &rec;
  void *av[8] = {reinterpret_cast<void *>(avHandle), reinterpret_cast<void *>(avSample), nullptr, nullptr,
                 nullptr, nullptr, nullptr, reinterpret_cast<void *>(avCtl)};
  void *vod[32] = {};
  vod[31] = reinterpret_cast<void *>(vodPost);
  SdkModule avRecord{}, vodRecord{};
  avRecord.table = av;
  vodRecord.table = vod;
  ASSERT_EQ(sdk_registerModule("avmgr", &avRecord), 1);
  ASSERT_EQ(sdk_registerModule("vod", &vodRecord), 1);
  TestWindow *page = make("MainFrame", 0, 0, 1280, 720, kViewStyle);
  repaint();
  calls_.clear();

  struct Case {
    int w, h;
    int result;
    int widthAfter, heightAfter;
  } cases[] = {{640, 526, 2, 640, 526}, {640, 526, 0, 640, 526}, {1920, 1080, 1, 1280, 720}, {1920, 1080, 0, 1280, 720}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    GfxScreenSize size{c.w, c.h};
    EXPECT_EQ(gfx_window_send_message(nullptr, XWND_MSG_MANAGER, XWND_MANAGER_SCREEN_SIZE,
                                      reinterpret_cast<uintptr_t>(&size)),
              c.result);
    EXPECT_EQ(wm()->width, c.widthAfter);
    EXPECT_EQ(wm()->height, c.heightAfter);
    if (c.result == 1) {
      EXPECT_EQ((std::array<int, 2>{size.width, size.height}), (std::array<int, 2>{1280, 720}));
    }
  }
  std::vector<Call> system;
  for (const Call &call : calls_)
    if (call.window == "MainFrame" && (call.message == XWND_MSG_SYSTEM || call.message == XWND_MSG_STATE))
      system.push_back(call);
  EXPECT_EQ(system, (std::vector<Call>{{"MainFrame", XWND_MSG_SYSTEM, XWND_SYSTEM_SCREEN_SIZE, pack(640, 526)},
                                       {"MainFrame", XWND_MSG_STATE, XWND_STATE_RESIZED, pack(640, 526)},
                                       {"MainFrame", XWND_MSG_SYSTEM, XWND_SYSTEM_SCREEN_SIZE, pack(1280, 720)},
                                       {"MainFrame", XWND_MSG_STATE, XWND_STATE_RESIZED, pack(1280, 720)}}));
  int w = 0, h = 0, pw = 0, ph = 0;
  EXPECT_EQ(gfx_window_get_page_view_rect(0, &w, &h, &pw, &ph), 0);
  EXPECT_EQ((std::array<int, 4>{w, h, pw, ph}), (std::array<int, 4>{1280, 720, 640, 526}));
  EXPECT_EQ(gfx_window_is_resized(), 1);

  // The switch happens at the next composite, with the video window kept in place.
  GfxScreenSize small{640, 526};
  EXPECT_EQ(gfx_window_send_message(nullptr, XWND_MSG_MANAGER, XWND_MANAGER_SCREEN_SIZE, reinterpret_cast<uintptr_t>(&small)), 2);
  resetDisplayCounts();
  repaint();
  McGraphicsMode mode{};
  McGraphics_getMode(&mode);
  EXPECT_EQ(mode.width, 640);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"handle 5 0", "sample 1 5 0", "ctl 1 10", "vod 1 640x526 0", "ctl 1 4",
                                                 "rect 320"}));
  EXPECT_EQ(display_->blits, 1);
  EXPECT_EQ(wm()->dispFlags & kWmModeChangePending, 0u);

  // Without the neighbours the switch still happens.
  sdk_unregisterModule("avmgr");
  sdk_unregisterModule("vod");
  rec.calls.clear();
  GfxScreenSize big{1920, 1080};
  EXPECT_EQ(gfx_window_send_message(nullptr, XWND_MSG_MANAGER, XWND_MANAGER_SCREEN_SIZE, reinterpret_cast<uintptr_t>(&big)), 1);
  repaint();
  McGraphics_getMode(&mode);
  EXPECT_EQ(mode.width, 1280);
  EXPECT_TRUE(rec.calls.empty());
  g_rec = nullptr;
  (void)page;
}

TEST_F(WindowTest, ScreenUpdateIsCutToTheScreen) {
  boot();
  resetDisplayCounts();
  window_manager_update(0, 0, 5000, 100, 0);
  ASSERT_EQ(display_->osdUpdates.size(), 1u);
  EXPECT_EQ(display_->osdUpdates[0].width, 1280);
}

}  // namespace
