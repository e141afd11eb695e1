// The settings page's working copy over the started test market: entering a panel through its
// command, the keys' ranges, wraps and the position panel's linked width and height, the
// Default and OK buttons, and the save 20 s after an apply.
#include "stock_chart_managers.h"
#include "stock_commands.h"
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_market_fixture.h"
#include "stock_viewer_pages.h"
#include "stock_quote_list.h"
#include "stock_settings.h"

#include "sdk_test_clock.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

namespace {

class StockSettingsTest : public stocktest::ViewerOverMarketTest {
 protected:
  static void SetUpTestSuite() {
    ViewerOverMarketTest::SetUpTestSuite();
    // The position panel's defaults come from the box's configuration.
    std::ofstream(market_ / "config.ini", std::ios::app) << "stock-dx = 10\nstock-dy = 4\nstock-dw = 30\nstock-dh = 16\n";
    sdk_ini_exit();
    sdk_ini_initialize();
  }
  // Opens a panel as the menu's command does (1091-1094).
  void open(int panel) {
    ASSERT_EQ(control_executeCommand(app_->commandItems, 1090 + panel), 0);
    ASSERT_EQ(app_->stInterParam.page, STOCK_PAGE_SETTINGS);
    ASSERT_EQ(m().panel, panel);
  }
  SettingManager &m() { return app_->settingManager; }
  int key(int k) { return SettingManager_procIrkeyEvent(&m(), 7, k, ""); }
  void select(int item) {
    while (m().selected < item && key(STOCK_KEY_DOWN) != -1) {
    }
    ASSERT_EQ(m().selected, item);
  }
  int32_t value(int item) { return m().values[item]; }
};

TEST_F(StockSettingsTest, PanelsStartAtTheirFirstItemWithTheSavedValues) {
  app_->settings.videoAlpha = 70;
  app_->settings.klineBars = 200;  // a damaged saved value: shown and applied as the default
  open(1);
  EXPECT_EQ(m().selected, 1);
  EXPECT_EQ(m().end, 7);
  EXPECT_EQ(value(SETTING_KLINE_BARS), 50);
  EXPECT_EQ(value(6), -1);
  EXPECT_EQ(value(SETTING_ALPHA), 70);
  // The colour schemes are the configuration's.
  const int schemes = static_cast<int>(truth_["config"]["colors"].size());
  EXPECT_EQ(m().range[SETTING_COLOR][1], schemes - 1);
  EXPECT_EQ(app_->statusMode, 0u);
  // A panel number outside 1-4 keeps the selection.
  ASSERT_EQ(key(STOCK_KEY_DOWN), 0);
  ASSERT_EQ(SettingManager_Init(&m(), 9), 0);
  EXPECT_EQ(m().panel, 1);
  EXPECT_EQ(m().selected, 2);
  EXPECT_EQ(SettingManager_setDefault(&m(), 0), -1);
  EXPECT_EQ(SettingManager_setDefault(&m(), 5), -1);
}

TEST_F(StockSettingsTest, KeysMoveWithinTheRangesAndWrapExceptOnThePositionPanel) {
  struct Step {
    int panel, item, start, key, want, ret;
  } steps[] = {
      {1, SETTING_FONT_SIZE, 2, STOCK_KEY_RIGHT, 0, 0},     // wraps to the minimum
      {1, SETTING_FONT_SIZE, 0, STOCK_KEY_LEFT, 2, 0},      // and back to the maximum
      {1, SETTING_KLINE_BARS, 90, STOCK_KEY_PAGE_DOWN, 100, 0},
      {1, SETTING_KLINE_BARS, 91, STOCK_KEY_PAGE_DOWN, 91, -1},  // 91 + 9 is not below 100
      {1, SETTING_KLINE_BARS, 60, STOCK_KEY_PAGE_UP, 50, 0},
      {1, SETTING_KLINE_BARS, 59, STOCK_KEY_PAGE_UP, 59, -1},
      {2, SETTING_ALPHA, 100, STOCK_KEY_RIGHT, 0, 0},
      {3, SETTING_TECH_PARAM2, 100, STOCK_KEY_RIGHT, 1, 0},
      {4, SETTING_X_OFFSET, 40, STOCK_KEY_RIGHT, 40, -1},   // the position items never wrap
      {4, SETTING_X_OFFSET, 0, STOCK_KEY_LEFT, 0, -1},
      {4, SETTING_Y_OFFSET, 40, STOCK_KEY_PAGE_DOWN, 40, -1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(::testing::Message() << "panel " << s.panel << " item " << s.item << " from " << s.start << " key " << s.key);
    open(s.panel);
    ASSERT_NO_FATAL_FAILURE(select(s.item));
    m().values[s.item] = s.start;
    EXPECT_EQ(key(s.key), s.ret);
    EXPECT_EQ(value(s.item), s.want);
  }
}

TEST_F(StockSettingsTest, TheOffsetsMoveTheSizesAndTheirMaxima) {
  open(4);
  ASSERT_EQ(value(SETTING_WIDTH), 610) << "640 less stock-dw, the saved size being unset";
  // Raising the x offset by 10 lowers the width and its maximum by 10; one step by 1.
  m().values[SETTING_WIDTH] = 640;
  m().range[SETTING_WIDTH][1] = 640;
  ASSERT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ(value(SETTING_X_OFFSET), 10);
  EXPECT_EQ(value(SETTING_WIDTH), 630);
  EXPECT_EQ(m().range[SETTING_WIDTH][1], 630);
  ASSERT_EQ(key(STOCK_KEY_LEFT), 0);
  EXPECT_EQ((std::array<int32_t, 2>{value(SETTING_WIDTH), m().range[SETTING_WIDTH][1]}), (std::array<int32_t, 2>{631, 631}));
  ASSERT_EQ(key(STOCK_KEY_PAGE_UP), -1) << "0 is not below 9 - 9";

  // PAGE_UP on the width: 631 -> 621 -> 611 (counter 20) -> ... stops once the width is at
  // most 20 above its minimum (560) with the counter at 20.
  ASSERT_NO_FATAL_FAILURE(select(SETTING_WIDTH));
  std::vector<int32_t> widths;
  while (key(STOCK_KEY_PAGE_UP) == 0) widths.push_back(value(SETTING_WIDTH));
  EXPECT_EQ(widths, (std::vector<int32_t>{621, 611, 601, 591, 581, 571}));
  EXPECT_EQ(m().widthCounter, 20);
  // PAGE_DOWN gives 10 of the counter back, and PAGE_UP may shrink once more.
  ASSERT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ(m().widthCounter, 10);
  ASSERT_EQ(key(STOCK_KEY_PAGE_UP), 0);
  EXPECT_EQ(value(SETTING_WIDTH), 571);
  EXPECT_EQ(key(STOCK_KEY_PAGE_UP), -1);
  // Going up from Default skips OK: both are one row.
  ASSERT_NO_FATAL_FAILURE(select(27));
  EXPECT_EQ(key(STOCK_KEY_DOWN), -1);
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  EXPECT_EQ(m().selected, 28);
  ASSERT_EQ(key(STOCK_KEY_UP), 0);
  EXPECT_EQ(m().selected, 26);

  // Default: the configuration's offsets and sizes, applied at once.
  ASSERT_NO_FATAL_FAILURE(select(27));
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  ASSERT_EQ(key(STOCK_KEY_OK), 0);
  const StockSettings &s = app_->settings;
  EXPECT_EQ((std::array<int32_t, 4>{s.windowX, s.windowY, s.windowW, s.windowH}), (std::array<int32_t, 4>{10, 4, 610, 510}));
  EXPECT_EQ(m().range[SETTING_WIDTH][1], 630);
}

TEST_F(StockSettingsTest, IndicatorParametersFollowTheIndexAndDefaultRestoresThem) {
  app_->settings.techParams[7][0] = 30;
  app_->settings.techParams[7][1] = 5;
  app_->settings.techParams[2][0] = 40;
  open(3);
  sdktest::Capture::clear();
  for (int i = 0; i < 6; ++i) ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  ASSERT_EQ(value(SETTING_TECH_INDEX), 7);
  EXPECT_EQ((std::array<int32_t, 3>{value(16), value(17), value(18)}), (std::array<int32_t, 3>{30, 5, 0}));
  EXPECT_NE(sdktest::Capture::all().find("SettingManager_procIrkeyEvent index 7 param[1]:30 param[2]:5 param[3]:0"),
            std::string::npos);
  // LEFT at index 1 wraps to 15; PAGE_UP from 15 to 5.
  m().values[SETTING_TECH_INDEX] = 1;
  ASSERT_EQ(key(STOCK_KEY_LEFT), 0);
  EXPECT_EQ(value(SETTING_TECH_INDEX), 15);
  ASSERT_EQ(key(STOCK_KEY_PAGE_UP), 0);
  EXPECT_EQ(value(SETTING_TECH_INDEX), 5);
  ASSERT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  ASSERT_EQ(key(STOCK_KEY_LEFT), 0);
  ASSERT_EQ(key(STOCK_KEY_LEFT), 0);
  ASSERT_EQ(key(STOCK_KEY_LEFT), 0);
  ASSERT_EQ(value(SETTING_TECH_INDEX), 12);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(key(STOCK_KEY_LEFT), 0);
  ASSERT_EQ(value(SETTING_TECH_INDEX), 7);
  // Default on the panel: 10, 0, 0 for index 7, kept and applied; index 2 untouched.
  ASSERT_NO_FATAL_FAILURE(select(19));
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  ASSERT_EQ(key(STOCK_KEY_OK), 0);
  EXPECT_EQ((std::array<int32_t, 3>{value(16), value(17), value(18)}), (std::array<int32_t, 3>{10, 0, 0}));
  const auto &saved = app_->settings.techParams;
  EXPECT_EQ((std::array<int32_t, 3>{saved[7][0], saved[7][1], saved[7][2]}), (std::array<int32_t, 3>{10, 0, 0}));
  EXPECT_EQ(app_->techParams.params[7][0], 10);
  EXPECT_EQ(saved[2][0], 40);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_SETTINGS);
}

TEST_F(StockSettingsTest, OkAppliesAndReturnsToTheMenuBackDiscards) {
  // With the video full screen, OK on the video panel changes the plug-in's alpha at once.
  app_->videoShown = 1;
  app_->videoFullScreen = 1;
  open(2);
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  const int32_t alpha = value(SETTING_ALPHA);
  ASSERT_NO_FATAL_FAILURE(select(11));
  sdktest::Capture::clear();
  EXPECT_EQ(key(STOCK_KEY_OK), -1);
  EXPECT_NE(sdktest::Capture::all().find("stock_graphics_set_alpha enter alpha = " + std::to_string(alpha)), std::string::npos);
  EXPECT_EQ(app_->settings.videoAlpha, alpha);
  EXPECT_EQ(app_->storedAlpha, alpha);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);

  // BACK leaves without applying.
  open(1);
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  const int layout = app_->settings.layout;
  key(STOCK_KEY_BACK);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
  EXPECT_EQ(app_->settings.layout, layout);

  // The second colour scheme, applied: the pages paint in it, and the file is written more
  // than 20 s after the apply.
  app_->runState = 2;
  open(1);
  ASSERT_NO_FATAL_FAILURE(select(SETTING_COLOR));
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  ASSERT_EQ(value(SETTING_COLOR), 1);
  ASSERT_NO_FATAL_FAILURE(select(6));
  sdktest::Capture::clear();
  EXPECT_EQ(key(STOCK_KEY_OK), -1);
  EXPECT_EQ(app_->settings.color, 1);
  EXPECT_EQ(model_currentColorScheme(app_), &app_->colors[1]);
  EXPECT_EQ(app_->savePending, 1);
  auto now = [] { return static_cast<uint32_t>(sdk_time_getMs()); };
  sdk_testClock_advance(20000);
  EXPECT_EQ(control_saveIfDue(app_, now()), 0);
  sdk_testClock_advance(1000);
  EXPECT_EQ(control_saveIfDue(app_, now()), 1);
  EXPECT_NE(sdktest::Capture::all().find("set CRC 0x"), std::string::npos);
}

}  // namespace
