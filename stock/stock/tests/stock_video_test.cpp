// The video window inside the stock page: its placement as the graphics layer's media area on
// the 1280 × 720 screen and as the AV manager's main window location, its stop, the alpha's
// bounds and the advert's open.
#include "avmgr.h"
#include "dvbc_neighbours.h"
#include "fake_display.h"
#include "mc_transport.h"
#include "sdk_module.h"
#include "stock_commands.h"
#include "stock_control.h"
#include "stock_model.h"

#include "../../../sdk/basesdk/tests/sdk_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

int g_stockActive = 1;
int stockActive() { return g_stockActive; }

std::vector<int> g_stops;
int recordStop(int force) {
  g_stops.push_back(force);
  return 1;
}

class StockVideo : public fake::GraphicsTest {
 protected:
  void SetUp() override {
    fake::GraphicsTest::SetUp();
    start("debug-stock-level = 7\n");
    sdktest::Capture::install();
    ASSERT_EQ(McTransport_initialize(), 0);
    sdk_modBridge_initialize();
    ASSERT_EQ(AVManager_initialize(), 1);
    mass_graphics_setStockActiveHook(stockActive);
    mass_graphics_setPageViewWidth(640);
    dtx_graphics_setStockArea(0, 0, 1280, 720);
    player_.stopAV = recordStop;
    dvbcore_setPlayerNeighbour(&player_);
    g_stops.clear();
    stock_setPageRect(0, 0, 640, 526);
    app_ = model_newApplication(nullptr);
    ASSERT_NE(app_, nullptr);
  }
  void TearDown() override {
    model_deleteApplication(app_);
    dvbcore_setPlayerNeighbour(nullptr);
    dtx_graphics_setStockMediaArea(0, 0, 0, 0);
    mass_graphics_setStockActiveHook(nullptr);
    mass_graphics_setPageViewWidth(0);
    AVManager_finalize();
    McTransport_finalize();
    sdk_modBridge_finalize();
    fake::GraphicsTest::TearDown();
  }
  // The screen after the presentation's next update: the media area is painted red.
  uint32_t screenAt(int x, int y) {
    McRect r{0, 0, 10, 10};
    McGraphics_updateRegion(&r);
    return display_->screen->at(x, y);
  }
  std::array<int32_t, 4> mainLocation() {
    AVManager *me = AVManager_getHandle();
    AVMwindow *w = AVManager_window(me, AVManager_getSample(me, 5));
    if (!w) return {-1, -1, -1, -1};
    return {w->location[0], w->location[1], w->location[2], w->location[3]};
  }

  DvbcPlayerNeighbour player_{};
  AppStock3 *app_ = nullptr;
};

constexpr uint32_t kMediaFill = 0xFFFF0000u;

TEST_F(StockVideo, TheVideoItemIsPlacedOnTheScreenAndStopped) {
  ASSERT_NE(AVManager_getSample(AVManager_getHandle(), 5), 0);
  struct Case {
    std::array<int, 4> page, item, screen;
  } cases[] = {
      {{0, 0, 640, 526}, {320, 263, 320, 263}, {640, 360, 640, 360}},
      {{0, 0, 640, 526}, {420, 60, 200, 150}, {840, 82, 400, 205}},
      {{100, 50, 320, 263}, {320, 263, 320, 263}, {520, 248, 320, 180}},
      {{0, 0, 640, 526}, {0, 0, 0, 0}, {0, 0, 0, 0}},     // full screen: unchanged
      {{0, 0, 640, 526}, {10, 20, 0, 50}, {10, 20, 0, 50}}, // a zero width: unchanged
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.item[0] * 1000 + c.item[2]);
    stock_setPageRect(c.page[0], c.page[1], c.page[2], c.page[3]);
    stock_media_location(c.item[0], c.item[1], c.item[2], c.item[3]);
    EXPECT_EQ(mainLocation(), (std::array<int32_t, 4>{c.screen[0], c.screen[1], c.screen[2], c.screen[3]}));
    if (c.screen[2] > 0 && c.screen[3] > 0) {
      EXPECT_EQ(screenAt(c.screen[0] + 1, c.screen[1] + 1), kMediaFill);
      EXPECT_EQ(screenAt(c.screen[0] + c.screen[2] - 1, c.screen[1] + c.screen[3] - 1), kMediaFill);
    }
  }
  stock_setPageRect(0, 0, 640, 526);
  stock_media_location(320, 263, 320, 263);
  ASSERT_EQ(screenAt(700, 400), kMediaFill);
  stock_videoStop();
  EXPECT_NE(screenAt(700, 400), kMediaFill) << "the media area is cleared";
  EXPECT_EQ(g_stops, std::vector<int>{0});
  EXPECT_EQ(stock_videoPlay(1, 257, 256, 256, 0), 1);
}

TEST_F(StockVideo, AlphaOutsideItsRangeChangesNothing) {
  for (int alpha : {101, -1, 0, 100, 50}) {
    SCOPED_TRACE(alpha);
    sdktest::Capture::clear();
    stock_graphics_set_alpha(alpha);
    const std::string log = sdktest::Capture::all();
    EXPECT_NE(log.find("stock_graphics_set_alpha enter alpha = " + std::to_string(alpha)), std::string::npos);
    const bool changed = log.find("stock_graphics_set_alpha = " + std::to_string(alpha)) != std::string::npos;
    EXPECT_EQ(changed, alpha >= 0 && alpha <= 100);
  }
}

// The red key's step through the video window: shown in its item's rectangle, full screen,
// sound only, off, as the viewer's flags, the AV manager's main window and the screen's
// media area show it.
TEST_F(StockVideo, TheVideoStepShowsFillsSoundsAndCloses) {
  app_->videoItems[0] = VideoItem{0x02590000, 1, 256, 257, 256, 1, 0, 420, 60, 200, 150};
  app_->videoItems[1] = VideoItem{0x02590000, 2, 300, 301, 300, 0, 0, 0, 0, 0, 0};
  app_->videoCount = 2, app_->videoFlagged = 0, app_->videoOther = 1;
  app_->settings.videoAlpha = 40;
  app_->menu = MainMenu{1, 2, -1};
  struct Step {
    int visible, audio, full;
    std::array<int32_t, 4> window;
    bool filled;
    size_t stops;
  } steps[] = {
      {1, 0, 0, {840, 82, 400, 205}, true, 1},  // shown in the item's rectangle
      {1, 0, 1, {0, 0, 0, 0}, false, 2},        // full screen
      {0, 1, 0, {0, 0, 0, 0}, false, 3},        // sound only
      {0, 0, 0, {0, 0, 0, 0}, false, 4},        // off
      {1, 0, 0, {840, 82, 400, 205}, true, 5},  // and shown again
  };
  int n = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(++n);
    EXPECT_EQ(control_executeCommand(app_->commandItems, 2101), 0);
    EXPECT_EQ(app_->videoShown, s.visible);
    EXPECT_EQ(app_->audioOnly, s.audio);
    EXPECT_EQ(app_->videoFullScreen, s.full);
    EXPECT_EQ(mainLocation(), s.window);
    EXPECT_EQ(screenAt(841, 83) == kMediaFill, s.filled);
    EXPECT_EQ(g_stops.size(), s.stops) << "every step stops what played before";
    EXPECT_EQ(app_->menu.sub, -1) << "the open menus close";
  }
  // An item without a rectangle shows full screen; the step then goes to sound only.
  app_->videoItems[0].x = app_->videoItems[0].y = app_->videoItems[0].w = app_->videoItems[0].h = 0;
  EXPECT_EQ(control_executeCommand(app_->commandItems, 1097), 0);
  EXPECT_EQ(app_->videoFullScreen, 1);
  EXPECT_EQ(control_executeCommand(app_->commandItems, 2101), 0);
  EXPECT_EQ(app_->audioOnly, 1);
  // 1100 plays the picture's item for its sound, the window left as it is.
  EXPECT_EQ(control_executeCommand(app_->commandItems, 1100), 0);
  EXPECT_EQ(app_->audioOnly, 1);
  EXPECT_EQ(app_->videoShown, 0);
  EXPECT_EQ(control_executeCommand(app_->commandItems, 1096), 0);
  EXPECT_EQ(app_->audioOnly, 0);
  EXPECT_EQ(mainLocation(), (std::array<int32_t, 4>{0, 0, 0, 0}));
}

}  // namespace
