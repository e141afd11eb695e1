// The code input over the started test market: typing, the list of matches and its pages,
// carrying out a row, the letter keyboard and the invalid-command message.
#include "stock_key_input.h"
#include "stock_keys.h"
#include "stock_viewer_pages.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

class StockKeyInputTest : public stocktest::ViewerOverMarketTest {
 protected:
  StatusBar &bar() { return app_->statusBar; }
  KeyInput &input() { return app_->statusBar.input; }
  int press(int key) { return KeyInput_procIrkeyEvent(&bar(), 7, key, ""); }
  void type(const std::string &digits) {
    for (char c : digits) press(272 + (c - '0'));
  }
  void clear() {
    while (bar().text[0]) press(STOCK_KEY_BACK);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (int i = 0; i < input().rowCount; ++i) out.emplace_back(input().rows[i].key);
    return out;
  }
};

TEST_F(StockKeyInputTest, TypedDigitsListPrefixMatchesFirstAndPageThroughTheRest) {
  type("00");
  EXPECT_STREQ(bar().text, "00");
  EXPECT_TRUE(input().flags & STOCK_INPUT_ACTIVE);
  // Codes beginning with "00" (the second market's) before those only holding it, walk order.
  EXPECT_EQ(keys(), (std::vector<std::string>{"000001", "000002", "000063", "1A0001", "600000"}));
  EXPECT_EQ((std::array<int, 4>{input().exact, input().firstMatch, input().lastMatch, input().pageState}),
            (std::array<int, 4>{0, 1, 5, 0}));
  // The list box ends where the input field ends, its bottom just under the quote area;
  // the keyboard's place is left of it.
  const StockRect field = *control_getRect(app_, 4080, 4082), quotes = *control_getRect(app_, 4020, 4022);
  const StockRect list = app_->inputListRect, board = app_->keyboardRect;
  EXPECT_EQ(list.x + list.w, field.x - 2 + field.w);
  EXPECT_EQ((std::array<int, 2>{list.y + list.h, list.h}), (std::array<int, 2>{quotes.y + quotes.h + 1, 110}));
  EXPECT_EQ((std::array<int, 4>{board.x, board.y, board.w, board.h}),
            (std::array<int, 4>{list.x - 273, quotes.y + quotes.h - 93, 270, 90}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(press(STOCK_KEY_DOWN), 0);
  EXPECT_EQ(input().selected, 4);
  press(STOCK_KEY_DOWN);  // past the 5th row: the next page
  EXPECT_EQ(keys(), (std::vector<std::string>{"600036", "900901", "500001", "580001", "399001"}));
  EXPECT_EQ(input().selected, 0);
  for (int i = 0; i < 5; ++i) press(STOCK_KEY_DOWN);  // nothing after: the rows and row stay
  EXPECT_EQ(keys(), (std::vector<std::string>{"600036", "900901", "500001", "580001", "399001"}));
  EXPECT_EQ(input().selected, 4);
  EXPECT_EQ(input().pageState, 2);
  for (int i = 0; i < 5; ++i) press(STOCK_KEY_UP);  // back over row 0: the first page, last row
  EXPECT_EQ(keys().front(), "000001");
  EXPECT_EQ(input().selected, 4);
  EXPECT_EQ(KeyInput_search(&input(), nullptr, 0), -1);

  // A 7th character is ignored; the equal code is row 0 and OK shows that stock.
  clear();
  type("6000369");
  EXPECT_STREQ(bar().text, "600036");
  ASSERT_GE(input().rowCount, 1);
  EXPECT_EQ(input().exact, 1);
  EXPECT_EQ(input().firstMatch, 0);
  EXPECT_STREQ(input().rows[0].key, "600036");
  EXPECT_EQ(press(STOCK_KEY_OK), 0);
  EXPECT_EQ(app_->curQh, 3);
  EXPECT_STREQ(bar().text, "");
  EXPECT_EQ(input().flags & (STOCK_INPUT_ACTIVE | STOCK_INPUT_KEYBOARD), 0u);

  // A command's key text puts the command in row 0.
  type("06");
  ASSERT_GE(input().rowCount, 1);
  EXPECT_EQ(input().exact, 1);
  EXPECT_STREQ(input().rows[0].key, "06");
  EXPECT_EQ(input().rows[0].qh, 0);

  // BACK on the last character closes the input.
  clear();
  type("5");
  EXPECT_EQ(press(STOCK_KEY_BACK), -1);
  EXPECT_STREQ(bar().text, "");
  EXPECT_EQ(input().flags & (STOCK_INPUT_ACTIVE | STOCK_INPUT_KEYBOARD), 0u);
}

TEST_F(StockKeyInputTest, TheLetterKeyboardTypesClosesAndUnknownTextIsAnInvalidCommand) {
  // The input box command opens the keyboard while the status line shows.
  app_->statusMode = 1;
  ASSERT_EQ(control_executeCommand(app_->commandItems, 2100), 0);
  ASSERT_TRUE(input().flags & STOCK_INPUT_KEYBOARD);
  input().keyRow = input().keyColumn = 0;
  press(STOCK_KEY_RIGHT);
  EXPECT_EQ(press(STOCK_KEY_OK), 0);  // "B"
  EXPECT_STREQ(bar().text, "B");
  EXPECT_TRUE(input().flags & STOCK_INPUT_KEYBOARD);
  ASSERT_GT(input().rowCount, 0) << "BGQZ";
  EXPECT_STREQ(input().rows[0].key, "580001");
  press(STOCK_KEY_DOWN), press(STOCK_KEY_DOWN), press(STOCK_KEY_DOWN);
  for (int i = 0; i < 12; ++i) press(STOCK_KEY_RIGHT);
  EXPECT_EQ((std::pair(input().keyRow, input().keyColumn)), std::pair(2, 7)) << "the last row ends at 关闭";
  press(STOCK_KEY_LEFT);
  EXPECT_EQ(press(STOCK_KEY_OK), 0);  // 确认 carries out the selected row
  EXPECT_EQ(app_->curQh, 6);
  press(STOCK_KEY_RIGHT);
  press(STOCK_KEY_OK);
  EXPECT_FALSE(input().flags & STOCK_INPUT_KEYBOARD);
  EXPECT_TRUE(input().flags & STOCK_INPUT_ACTIVE) << "the list stays while it has rows";

  // The command opens the keyboard again and closes it; the typed text keeps its list.
  ASSERT_EQ(control_executeCommand(app_->commandItems, 2100), 0);
  EXPECT_TRUE(input().flags & STOCK_INPUT_KEYBOARD);
  ASSERT_EQ(control_executeCommand(app_->commandItems, 2100), 0);
  EXPECT_FALSE(input().flags & STOCK_INPUT_KEYBOARD);
  EXPECT_STREQ(bar().text, "B");
  EXPECT_TRUE(input().flags & STOCK_INPUT_ACTIVE);

  // Letters matching nothing: OK shows the message, which the next key clears.
  clear();
  KeyInput_procIrkeyEvent(&bar(), 5, 'v', nullptr);
  KeyInput_procIrkeyEvent(&bar(), 5, '#', nullptr);
  EXPECT_STREQ(bar().text, "V");
  EXPECT_EQ(input().rowCount, 0);
  press(STOCK_KEY_OK);
  EXPECT_STREQ(bar().text, "\xCE\xDE\xD0\xA7\xC3\xFC\xC1\xEE");
  EXPECT_TRUE(bar().flags & 0x1u);
  type("6");
  EXPECT_STREQ(bar().text, "6");
  EXPECT_FALSE(bar().flags & 0x1u);
  EXPECT_EQ(control_isDigits("600036"), 1);
  EXPECT_EQ(control_isDigits("60A"), 0);
}

}  // namespace
