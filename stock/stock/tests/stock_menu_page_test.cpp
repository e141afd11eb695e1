// The menu page's pixels on a real surface: the bar's cells of the shared widths along
// rectangle 4011, the selected item filled, its sub-menu dropped under it, the third level
// beside the selected entry, the arrow that widens a list, and lists moved into the room.
#include "stock_commands.h"
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_model.h"
#include "stock_test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using stocktest::DrawTest;

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kPage = 0x000000, kSelected = 0x204080, kText = 0xFFFF00, kBorder = 0x808080;
const std::string kArrow = "\xA1\xFA";

class MenuPageTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    app_ = newDrawingApp(6, 4, 3);
    ASSERT_NE(app_, nullptr);
    for (auto [id, value] : {std::pair{5001, kPage}, {5002, kSelected}, {5011, kText}, {5053, kBorder}})
      model2_setColorItem(app_, id, value);
    setMenu(app_->mainMenus[0], 1000, "Quotes");
    setMenu(app_->mainMenus[1], 1070, "Mine");
    setMenu(app_->mainMenus[2], 1080, "Help");
    for (auto [k, name] : {std::pair{0, "A shares"}, {1, "Top lists"}, {2, "B"}}) setMenu(app_->subMenus[0][k], 1001 + k, name);
    app_->triMenus[0][1] = static_cast<MenuItem *>(std::calloc(STOCK_TRI_MENUS, sizeof(MenuItem)));
    setMenu(app_->triMenus[0][1][0], 10211, "By change");
    setMenu(app_->triMenus[0][1][1], 10212, "By volume ratio");
    for (int k = 0; k < 10; ++k) setMenu(app_->subMenus[1][k], 1071 + k, ("Entry " + std::to_string(k)).c_str());
    room(StockRect{20, 30, 600, 40}, 400);
    font_ = control_getFont(app_, 0);
    observeTexts();
  }
  void TearDown() override {
    if (font_) xdc_releaseFont(font_);
    model_deleteApplication(app_);
    DrawTest::TearDown();
  }
  static void setMenu(MenuItem &item, int id, const char *name) {
    item.id = id;
    std::snprintf(item.name, sizeof item.name, "%s", name);
  }
  // Rectangle 4011 and the height of 4012.
  void room(StockRect bar, int bodyHeight) {
    *control_getRect(app_, 4010, 4011) = bar;
    control_getRect(app_, 4010, 4012)->h = bodyHeight;
  }
  int textWidth(const std::string &text) {
    StockFontImpl *previous = xdc_selectFont(dc_, font_);
    int w = 0, h = 0;
    xdc_getStringSize(dc_, &w, &h, text.c_str(), static_cast<int>(text.size()));
    xdc_selectFont(dc_, previous);
    return w;
  }
  void paint(MainMenu selection) {
    app_->menu = selection;
    drawn_.clear();
    ASSERT_EQ(layoutMenu_paint(app_, 33, 0, 0), 0);
  }
  int count(uint32_t colour, int x, int y, int w, int h) {
    int n = 0;
    for (int j = std::max(0, y); j < std::min(526, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(640, x + w); ++i) n += pixel(i, j) == (colour | kOpaque);
    return n;
  }
  // The first and last column of row y filled in the selected colour (-1, -1: none). The
  // cells' borders are stroked over their edges, so the fill shows within two pixels of them.
  std::pair<int, int> fillSpan(int y) {
    std::pair<int, int> span{-1, -1};
    for (int x = 0; x < 640; ++x)
      if (pixel(x, y) == (kSelected | kOpaque)) {
        if (span.first < 0) span.first = x;
        span.second = x;
      }
    return span;
  }
  const Drawn *find(const std::string &text) const {
    for (const Drawn &d : drawn_)
      if (d.text == text) return &d;
    return nullptr;
  }
  std::vector<int> widths() {
    std::vector<int> w(STOCK_MAIN_MENUS);
    int sub = 0, third = 0;
    EXPECT_EQ(stock3_getMenuRoom(&app_->menu, w.data(), &sub, &third), 0);
    subWidth_ = sub, thirdWidth_ = third;
    return w;
  }

  AppStock3 *app_ = nullptr;
  StockFontImpl *font_ = nullptr;
  int subWidth_ = 0, thirdWidth_ = 0;
};

TEST_F(MenuPageTest, TheBarSharesItsWidthAndTheSelectedItemDropsItsList) {
  app_->menu = MainMenu{0, -1, -1};
  const std::vector<int> w = widths();
  const std::vector<std::string> labels = {"Quotes", "Mine", "Help"};
  const int share = w[0] - textWidth(labels[0]);
  EXPECT_GT(share, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w[i] - textWidth(labels[i]), share) << i;
  EXPECT_EQ(w[3], 0);
  EXPECT_LE(600 - (w[0] + w[1] + w[2]), 2) << "the rest of 4011's width is shared out";
  EXPECT_EQ(subWidth_, std::max({w[0], textWidth("A shares"), textWidth("Top lists"), textWidth("B")}) + 10);

  // Depth 1: the bar with item 0 filled, its list under it without a highlight.
  paint(MainMenu{0, -1, -1});
  const int x0 = 21, y0 = 31;
  EXPECT_GT(count(kSelected, x0, y0, w[0], 30), w[0] * 30 / 2) << "the selected item is filled";
  EXPECT_EQ(count(kSelected, x0 + w[0], y0, w[1] + w[2], 30), 0);
  const auto bar = fillSpan(y0 + 15);
  EXPECT_NEAR(bar.first, x0, 2);
  EXPECT_NEAR(bar.second, x0 + w[0] - 1, 1) << "the cell is as wide as its share";
  const int listW = subWidth_ + textWidth(kArrow);
  EXPECT_EQ(count(kSelected, 0, y0 + 30, 640, 526 - y0 - 30), 0) << "no entry of the list is highlighted";
  ASSERT_NE(find("Top lists" + kArrow), nullptr);
  ASSERT_NE(find("A shares"), nullptr);
  EXPECT_EQ(find("B" + kArrow), nullptr);
  EXPECT_EQ(find("By change"), nullptr) << "no third level at depth 1";

  // Depth 2: entry 1 filled, its third level beside it without a highlight; depth 3 fills it.
  app_->menu = MainMenu{0, 1, -1};
  widths();
  paint(MainMenu{0, 1, -1});
  const int row1 = y0 + 30 + 30;
  const auto entry = fillSpan(row1 + 15);
  EXPECT_NEAR(entry.first, x0, 2);
  EXPECT_NEAR(entry.second, x0 + listW - 1, 1) << "the arrow widens every row";
  const Drawn *third = find("By change");
  ASSERT_NE(third, nullptr);
  const int thirdX = x0 + listW;
  EXPECT_GT(third->x, thirdX);
  EXPECT_LT(third->x, thirdX + thirdWidth_);
  EXPECT_GT(third->y, row1);
  EXPECT_LT(third->y, row1 + 30);
  EXPECT_EQ(thirdWidth_, textWidth("By volume ratio") + 10);
  EXPECT_EQ(count(kSelected, thirdX, row1, thirdWidth_, 60), 0);
  paint(MainMenu{0, 1, 0});
  EXPECT_GT(count(kSelected, thirdX, row1, thirdWidth_, 30), thirdWidth_ * 30 / 2);
  EXPECT_EQ(count(kSelected, thirdX, row1 + 30, thirdWidth_, 30), 0);

  // An item without entries drops nothing.
  paint(MainMenu{2, -1, -1});
  EXPECT_EQ(count(kPage, 0, y0 + 32, 640, 526 - y0 - 32), 640 * (526 - y0 - 32));
  int x = -1, y = -1;
  EXPECT_EQ(layoutMenu_drawList(10, 10, 0, 10, &x, &y, app_->subMenus[2], 100, 2, 0, app_), 1);
  EXPECT_EQ(x, -1) << "and reports no origin";
  EXPECT_EQ(layoutMenu_draw(nullptr), -1);
}

TEST_F(MenuPageTest, ListsAreMovedIntoTheRoom) {
  // A list too long for the room (4011's h + 4012's h - its y = 210) is moved up.
  room(StockRect{20, 30, 600, 40}, 200);
  paint(MainMenu{1, 9, -1});
  const Drawn *last = find("Entry 9");
  ASSERT_NE(last, nullptr);
  const int top = 210 - 30 * 10 - 2;
  EXPECT_GT(last->y, top + 270);
  EXPECT_LT(last->y, top + 300);
  EXPECT_GT(count(kSelected, 0, top + 270, 640, 30), 0) << "the selected last row";
  EXPECT_EQ(count(kSelected, 0, top + 300, 640, 526 - top - 300 - 0), 0);

  // A list running past the right of the room (w - x of 4011 = 110) ends one pixel inside it.
  room(StockRect{20, 30, 130, 40}, 400);
  app_->menu = MainMenu{1, 0, -1};
  const std::vector<int> w = widths();
  ASSERT_GT(21 + w[0] + subWidth_, 110) << "the item's list would run past the room";
  paint(MainMenu{1, 0, -1});
  const int left = 110 - subWidth_ - 1;
  const auto entry = fillSpan(75);
  EXPECT_NEAR(entry.first, left, 2);
  EXPECT_NEAR(entry.second, left + subWidth_ - 1, 1);
  const Drawn *first = find("Entry 0");
  ASSERT_NE(first, nullptr);
  EXPECT_GT(first->x, left);
  EXPECT_LT(first->x + textWidth("Entry 0"), 110);
}

}  // namespace
