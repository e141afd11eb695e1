// The settings panels' pixels on a real surface: the value boxes and their texts, the arrow
// lit on the side the selected value moved, the transparency caption, the separator line and
// the position panel's preview frame.
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_layout_settings.h"
#include "stock_model.h"
#include "stock_settings.h"
#include "stock_test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using stocktest::DrawTest;

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kBackground = 0x102030, kSelected = 0x804000, kCellText = 0xFFFF00, kText = 0xFFFFFF,
                   kLine = 0x00FF00;

class StockSettingsPageTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    app_ = newDrawingApp(6, 4, 3);
    ASSERT_NE(app_, nullptr);
    for (auto [id, value] : {std::pair{5001, kBackground}, {5002, kSelected}, {5011, kCellText}, {5013, kText}, {5021, kLine}})
      model2_setColorItem(app_, id, value);
    app_->appRect = app_->paintRect = StockRect{0, 0, 640, 526};
    SettingManager &m = app_->settingManager;
    std::fill(std::begin(m.values), std::end(m.values), -1);
    observeTexts();
  }
  void TearDown() override {
    model_deleteApplication(app_);
    DrawTest::TearDown();
  }
  void paint(int panel, int selected) {
    app_->settingManager.panel = panel;
    app_->settingManager.selected = selected;
    drawn_.clear();
    ASSERT_EQ(SettingLayout_paint(app_, 33, 0, 0), 0);
  }
  int count(uint32_t colour, int x, int y, int w, int h) {
    int n = 0;
    for (int j = std::max(0, y); j < std::min(526, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(640, x + w); ++i) n += pixel(i, j) == (colour | kOpaque);
    return n;
  }
  const Drawn *find(const std::string &text) const {
    for (const Drawn &d : drawn_)
      if (d.text == text) return &d;
    return nullptr;
  }
  int32_t *values() { return app_->settingManager.values; }

  AppStock3 *app_ = nullptr;
};

// The page of 640 x 526: column c = 30, row r = 30.
constexpr int c = 30, r = 30;

TEST_F(StockSettingsPageTest, DisplayPanelBoxesTextsAndSeparator) {
  int32_t *v = values();
  v[SETTING_LAYOUT] = 0, v[SETTING_COLOR] = 7, v[SETTING_FONT_SIZE] = 1, v[SETTING_KLINE_BARS] = 80, v[SETTING_KLINE_RANGE] = 2;
  paint(1, SETTING_KLINE_BARS);
  // Row pitch (526 - 87) / 5 = 87: row k's box at x 200, y 43 (2k - 1) - 30, 240 x 60.
  const int boxX = 320 - 4 * c;
  auto boxY = [](int k) { return 43 * (2 * k - 1) - r; };
  struct Row {
    int k;
    const char *text;
  } rows[] = {{1, "\xB1\xEA\xD7\xBC\xB7\xBD\xB0\xB8"}, {3, "\xB4\xF3\xD7\xD6\xCC\xE5"}, {4, "80"}, {5, "\xD4\xC2\xCF\xDF"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.k);
    const Drawn *d = find(row.text);
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->x, boxX);
    EXPECT_LT(d->x, boxX + 8 * c);
    EXPECT_GE(d->y, boxY(row.k));
    EXPECT_LT(d->y, boxY(row.k) + 2 * r);
  }
  // The colour scheme 7 is none of the four names: its box is empty.
  for (const Drawn &d : drawn_)
    EXPECT_FALSE(d.y >= boxY(2) && d.y < boxY(2) + 2 * r && d.x > boxX && d.x < boxX + 8 * c) << d.text;
  // The selected box filled in the selection colour, the others not; texts in the cell colour.
  EXPECT_GT(count(kSelected, boxX, boxY(4), 8 * c, 2 * r), 8 * c * r);
  EXPECT_EQ(count(kSelected, boxX, boxY(1), 8 * c, 2 * r), 0);
  EXPECT_GT(count(kCellText, boxX, boxY(1), 8 * c, 2 * r), 0);
  EXPECT_GT(count(kCellText, boxX, boxY(4), 8 * c, 2 * r), 0);
  // The separator at 526 - 526 / 6 from x 12 to 616, the buttons below at 526 - 52.
  EXPECT_GT(count(kLine, 300, 526 - 88, 1, 3), 0);
  EXPECT_EQ(count(kLine, 0, 526 - 88, 11, 3), 0);
  EXPECT_EQ(count(kLine, 618, 526 - 88, 22, 3), 0);
  const Drawn *save = find("\xB1\xA3\xB4\xE6");
  ASSERT_NE(save, nullptr);
  EXPECT_GE(save->y, 526 - 52);
  EXPECT_LT(save->x, 320);
  ASSERT_NE(find("\xC4\xAC\xC8\xCF"), nullptr);
  EXPECT_GT(find("\xC4\xAC\xC8\xCF")->x, 320);
}

TEST_F(StockSettingsPageTest, TheArrowOfTheWayTheValueMovedIsLit) {
  int32_t *v = values();
  v[SETTING_TECH_INDEX] = 1, v[SETTING_TECH_PARAM1] = 12, v[SETTING_TECH_PARAM2] = 26, v[SETTING_TECH_PARAM3] = 9;
  // Indicator panel: T = 87, step (526 - 87 - 75) / 6 = 60; item 16's arrows at y 147 - 15,
  // "<<" at 200 - 5 - 30, ">>" at 320 + 120 + 5.
  const int arrowY = 147 - r / 2, leftX = 200 - 5 - c, rightX = 320 + 4 * c + 5;
  auto lit = [&](int x) { return count(kSelected, x, arrowY, c, r) > 0; };
  paint(3, SETTING_TECH_PARAM1);
  v[SETTING_TECH_PARAM1] = 11;
  paint(3, SETTING_TECH_PARAM1);
  EXPECT_TRUE(lit(leftX));
  EXPECT_FALSE(lit(rightX));
  ASSERT_NE(find("11"), nullptr);
  ASSERT_NE(find("MACD"), nullptr);
  paint(3, SETTING_TECH_PARAM1);
  EXPECT_FALSE(lit(leftX));
  EXPECT_TRUE(lit(rightX));
  // A row not selected lights neither: item 17's arrows one step pair lower.
  EXPECT_EQ(count(kSelected, leftX, 267 - r / 2, c, r), 0);
  EXPECT_EQ(count(kSelected, rightX, 267 - r / 2, c, r), 0);
}

TEST_F(StockSettingsPageTest, TransparencyCaptionAndPositionPreview) {
  values()[SETTING_ALPHA] = 80;
  paint(2, SETTING_ALPHA);
  const Drawn *caption = nullptr;
  for (const Drawn &d : drawn_)
    if (d.text.size() > 3 && d.text.compare(d.text.size() - 3, 3, "80%") == 0) caption = &d;
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->text.substr(0, 4), "\xC7\xEB\xB0\xB4");
  EXPECT_LT(caption->x, 320);
  ASSERT_NE(find("\xA1\xFB\x20\xA3\xAF\xA1\xFA"), nullptr);

  int32_t *v = values();
  v[SETTING_X_OFFSET] = 10, v[SETTING_Y_OFFSET] = 4, v[SETTING_WIDTH] = 610, v[SETTING_HEIGHT] = 510;
  paint(4, SETTING_WIDTH);
  // The preview frame in the cell colour along the values' rectangle: the stroke at x + 1
  // lies half on each pixel beside it, blending the cell colour's red into the background.
  auto framed = [&](int x, int y) { return ((pixel(x, y) >> 16) & 0xFF) >= 0x80; };
  EXPECT_TRUE(framed(11, 300));
  EXPECT_TRUE(framed(300, 5));
  EXPECT_TRUE(framed(10 + 610 + 1, 300));
  EXPECT_TRUE(framed(300, 4 + 510 + 1));
  EXPECT_FALSE(framed(8, 300));
  EXPECT_FALSE(framed(300, 2));
  ASSERT_NE(find("610"), nullptr);
  ASSERT_NE(find("510"), nullptr);
}

}  // namespace
