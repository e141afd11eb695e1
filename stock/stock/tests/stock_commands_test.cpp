// The viewer's commands and the menu's keys over the started test market: the lists and top
// lists they sort, the indicators, the self-selected stocks, the index toggle, the typed key
// texts and the jump to a stock, and the walk through the generator's three-level menu.
#include "stock_chart_managers.h"
#include "stock_commands.h"
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_market_fixture.h"
#include "stock_viewer_pages.h"
#include "stock_quote_list.h"

#include "app_stock3_object.h"
#include "sdk_test_clock.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

// Serials of the test market: market 0 holds 1..6, market 1 7..10.
constexpr uint16_t kFirstIndexQh = 1, kShare = 2, kOtherShare = 3, kSecondIndexQh = 7, kSecondMarketShare = 8;

const std::string kAdded = "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6";        // "添加成功"
const std::string kAlreadyThere = "\xD2\xD1\xBE\xAD\xB4\xE6\xD4\xDA"; // "已经存在"
const std::string kListFull = "\xD2\xD1\xCC\xED\xBC\xD3\xC2\xFA";     // "已添加满"
const std::string kRemoved = "\xC9\xBE\xB3\xFD\xB3\xC9\xB9\xA6";      // "删除成功"
const std::string kListEmpty = "\xD2\xD1\xBE\xAD\xC9\xBE\xBF\xD5";    // "已经删空"
const std::string kNotListed = "\xC3\xBB\xD3\xD0\xB8\xC3\xCF\xEE";    // "没有该项"

class StockCommandsTest : public stocktest::ViewerOverMarketTest {
 protected:
  void SetUp() override {
    ViewerOverMarketTest::SetUp();
    ASSERT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
    ASSERT_EQ(app_->nMarkStockNum[0], 6);
  }
  int run(int id) { return control_executeCommand(app_->commandItems, id); }
  int menuKey(int key, int kind = 7) { return MainMenu_procIrkeyEvent(&app_->menu, kind, key, ""); }
  std::array<int, 3> selection() const { return {app_->menu.top, app_->menu.sub, app_->menu.third}; }
  const StockInterParam &param() const { return app_->stInterParam; }
  std::string message() const { return app_->statusBar.text; }
  // Shows the chart page of a stock as the user reaches it from the list.
  void showChart(int page, uint16_t qh) {
    control_SetCurQh(qh);
    ASSERT_EQ(control_gotoInterface(page, 1), 0);
  }
};

TEST_F(StockCommandsTest, ListAndTopListCommandsSortTheirMarketAndType) {
  struct Case {
    int id, market, type, column, mode;
  } cases[] = {
      {1001, 0, 0, STOCK_COL_QH, 0},       {1007, 0, 6, STOCK_COL_QH, 0},       {1012, 1, 1, STOCK_COL_QH, 0},
      {10211, 0, 0, STOCK_COL_PERCENT, 1}, {10216, 0, 5, STOCK_COL_PERCENT, 1}, {10217, 1, 6, STOCK_COL_PERCENT, 1},
      {10220, 1, 9, STOCK_COL_PERCENT, 1}, {10221, 1, 0, STOCK_COL_PERCENT, 1}, {10226, 1, 5, STOCK_COL_PERCENT, 1},
      {10231, 0, 0, STOCK_COL_VOLUME_RATIO, 1}, {10258, 1, 7, STOCK_COL_ORDER_RATIO, 1},
      {10271, 0, 0, STOCK_COL_LATEST, 1},  {10301, 1, 0, STOCK_COL_VOLUME, 1},  {10311, 0, 0, STOCK_COL_AMOUNT, 1},
      {10346, 1, 5, 3030, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    app_->stInterParam.selfSelect = 1;
    ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
    EXPECT_EQ(run(c.id), 0);
    EXPECT_EQ(param().page, STOCK_PAGE_QUOTES);
    EXPECT_EQ(param().selfSelect, 0) << "a list leaves the self-selected stocks";
    EXPECT_EQ(param().market, c.market);
    EXPECT_EQ(param().type, c.type);
    EXPECT_EQ(param().sortColumn, c.column);
    EXPECT_EQ(param().sortMode, c.mode);
  }
  // Market 0's A shares by serial: 600000 and 600036.
  ASSERT_EQ(run(1001), 0);
  ASSERT_EQ(app_->sortResult.count, 2);
  EXPECT_EQ(app_->sortResult.pairs[0].qh, kShare);
  EXPECT_EQ(app_->curQh, kShare) << "the list's first row is current";

  // Ids outside the table, also between and after the top-list blocks, change nothing.
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  auto state = [this] {
    const StockInterParam &p = param();
    return std::array<int, 7>{p.page, p.market, p.type, p.sortColumn, p.sortMode, p.selfSelect, app_->curQh};
  };
  const auto before = state();
  for (int id : {0, -1, 1000, 1008, 1061, 1062, 1063, 1080, 1085, 1088, 1101, 10210, 10227, 10230, 10347, 10351, 99999}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(run(id), -1);
    EXPECT_EQ(state(), before);
  }
  EXPECT_EQ(run(1084), 0);
  EXPECT_EQ(run(1095), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_MENU);
}

TEST_F(StockCommandsTest, PageCommandsAndTheirArguments) {
  struct Case {
    int id, page;
  } cases[] = {{1081, STOCK_PAGE_NEWS}, {1082, STOCK_PAGE_HELP}, {1083, STOCK_PAGE_HELP}, {1086, STOCK_PAGE_SETTINGS},
               {1091, STOCK_PAGE_SETTINGS}, {1094, STOCK_PAGE_SETTINGS}, {2005, STOCK_PAGE_F10}, {2006, STOCK_PAGE_NEWS}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
    EXPECT_EQ(run(c.id), 0);
    EXPECT_EQ(param().page, c.page);
  }
  // 2004 swaps the two charts and does nothing elsewhere; 2002 flips the chart information
  // on a chart only.
  showChart(STOCK_PAGE_FS, kShare);
  EXPECT_EQ(run(2004), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);
  EXPECT_EQ(run(2004), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_FS);
  EXPECT_EQ(run(2002), 0);
  EXPECT_EQ(param().chartInfo, 1);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  EXPECT_EQ(run(2004), 0);
  EXPECT_EQ(run(2002), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_MENU);
  EXPECT_EQ(param().chartInfo, 1);
  // The K-line range steps 0, 1, 2 and back to 0.
  for (int expected : {1, 2, 0, 1}) {
    EXPECT_EQ(run(2001), 0);
    EXPECT_EQ(app_->settings.klineRangeMode, expected);
  }
}

TEST_F(StockCommandsTest, IndicatorCommandsSelectAndComputeTheIndicator) {
  struct Case {
    int id, index;
  } cases[] = {{1041, 1}, {1049, 9}, {1050, 10}, {1051, 9}, {1052, 10}, {1057, 15},
               {2011, 1}, {2012, 5}, {2017, 15}, {2018, 4}, {2025, 14}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    showChart(STOCK_PAGE_KLINE, kShare);
    EXPECT_EQ(run(c.id), 0);
    EXPECT_EQ(app_->settings.techIndex, c.index);
    EXPECT_EQ(app_->klines.lastIndex, c.index) << "the K-line set's computed indicator";
    EXPECT_EQ(param().page, STOCK_PAGE_KLINE);
  }
  // From the menu the indicators of 1041-1057 open the K-line page; 2011-2025 stay.
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  EXPECT_EQ(run(2013), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_MENU);
  EXPECT_EQ(run(1043), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);

  // 2007 steps the indicator on the K-line page only, 15 wrapping to 1.
  app_->settings.techIndex = 14;
  for (int expected : {15, 1, 2}) {
    EXPECT_EQ(run(2007), 0);
    EXPECT_EQ(app_->settings.techIndex, expected);
    EXPECT_EQ(app_->klines.lastIndex, expected);
  }
  showChart(STOCK_PAGE_FS, kShare);
  EXPECT_EQ(run(2007), 0);
  EXPECT_EQ(app_->settings.techIndex, 2);
}

TEST_F(StockCommandsTest, SelfSelectedStocksAddedAndRemovedWithTheirMessages) {
  // From the menu page the added stock is shown in the self-selected list.
  control_SetCurQh(kShare);
  EXPECT_EQ(run(1072), 0);
  EXPECT_EQ(message(), kAdded);
  EXPECT_EQ(param().page, STOCK_PAGE_QUOTES);
  EXPECT_EQ(param().selfSelect, 1);
  EXPECT_EQ(app_->sortResult.count, 1);
  EXPECT_EQ(app_->select.qh[0], kShare);
  EXPECT_EQ(app_->savePending, 1) << "written 20 s after the last change";

  // From the K-line page the page stays; the message tells what happened.
  showChart(STOCK_PAGE_KLINE, kSecondMarketShare);
  app_->stInterParam.selfSelect = 0;
  EXPECT_EQ(run(1072), 0);
  EXPECT_EQ(message(), kAdded);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);
  EXPECT_EQ(app_->select.qh[1], kSecondMarketShare);
  EXPECT_EQ(app_->select.mark_type[1], 1);
  EXPECT_EQ(run(1072), 0);
  EXPECT_EQ(message(), kAlreadyThere);
  control_SetCurQh(kOtherShare);
  EXPECT_EQ(run(1073), 0);
  EXPECT_EQ(message(), kNotListed);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);

  // GREEN on the self-selected list removes the current stock and shows the rest.
  ASSERT_EQ(run(1071), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_QUOTES);
  EXPECT_EQ(app_->curQh, kShare) << "the first self-selected stock";
  EXPECT_EQ(run(2102), 0);
  EXPECT_EQ(message(), kRemoved);
  EXPECT_EQ(app_->select.qh[0], kSecondMarketShare);
  EXPECT_EQ(app_->curQh, kSecondMarketShare);
  EXPECT_EQ(app_->sortResult.count, 1);
  EXPECT_EQ(run(2102), 0);
  EXPECT_EQ(message(), kRemoved);
  EXPECT_EQ(run(1073), 0);
  EXPECT_EQ(message(), kListEmpty);

  // With the input box open GREEN does nothing; a full list refuses the stock.
  app_->statusBar.input.flags = STOCK_INPUT_ACTIVE;
  EXPECT_EQ(run(2102), 0);
  EXPECT_EQ(app_->select.qh[0], 0);
  app_->statusBar.input.flags = 0;
  for (int i = 0; i < STOCK_SELECT_MAX; ++i) {
    app_->select.qh[i] = static_cast<uint16_t>(100 + i);
    const std::string code = std::to_string(1000000 + i).substr(1);  // six digits
    std::memcpy(app_->select.zqdmList[i], code.c_str(), sizeof app_->select.zqdmList[i]);
  }
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_KLINE, 1), 0);
  app_->stInterParam.selfSelect = 0;
  control_SetCurQh(kShare);
  EXPECT_EQ(run(2102), 0);
  EXPECT_EQ(message(), kListFull);
}

TEST_F(StockCommandsTest, TheIndexToggleReturnsToTheStockShownBefore) {
  struct Case {
    int page;
    uint16_t stock, index;
  } cases[] = {{STOCK_PAGE_FS, kShare, kFirstIndexQh},
               {STOCK_PAGE_KLINE, kSecondMarketShare, kSecondIndexQh},
               {STOCK_PAGE_FS, kSecondMarketShare, kSecondIndexQh}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stock);
    showChart(c.page, c.stock);
    EXPECT_EQ(run(2003), 0);
    EXPECT_EQ(app_->curQh, c.index);
    EXPECT_EQ(param().page, c.page);
    EXPECT_EQ(param().type, 4);
    EXPECT_EQ(run(2003), 0);
    EXPECT_EQ(app_->curQh, c.stock) << "the second toggle returns";
    EXPECT_EQ(param().page, c.page);
    EXPECT_EQ(param().type, 0);
  }
  // Off the charts the toggle does nothing; 2008 and 2009 jump to the indexes from anywhere.
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  control_SetCurQh(kShare);
  EXPECT_EQ(run(2003), 0);
  EXPECT_EQ(app_->curQh, kShare);
  EXPECT_EQ(run(2009), 0);
  EXPECT_EQ(app_->curQh, kSecondIndexQh);
  EXPECT_EQ(param().page, STOCK_PAGE_FS);
  EXPECT_EQ(param().market, 1);
  EXPECT_EQ(param().bInInputStock, 1);
  EXPECT_EQ(run(2008), 0);
  EXPECT_EQ(app_->curQh, kFirstIndexQh);
  EXPECT_EQ(param().market, 0);
}

TEST_F(StockCommandsTest, TypedTextsNameCommandsOrJumpToTheStock) {
  CommandItem *list = app_->commandItems;
  struct Case {
    const char *text;
    int market, type, column;
  } cases[] = {
      {"61", 0, 0, STOCK_COL_QH},       // the command table's 沪A股
      {"62", 0, 1, STOCK_COL_QH},       // a sub-menu entry's key text only
      {"81", 0, 0, STOCK_COL_PERCENT},  // a third-level entry's
      {"83", 0, 1, STOCK_COL_PERCENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
    EXPECT_EQ(control_executeStr(list, c.text, kSecondMarketShare), 0);
    EXPECT_EQ(param().page, STOCK_PAGE_QUOTES);
    EXPECT_EQ(param().market, c.market);
    EXPECT_EQ(param().type, c.type);
    EXPECT_EQ(param().sortColumn, c.column);
  }
  EXPECT_EQ(control_executeStr(list, "M", kShare), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);

  // A text naming nothing jumps to the caller's stock, on the K-line page when it is shown.
  EXPECT_EQ(control_executeStr(list, "600036", kSecondMarketShare), 0);
  EXPECT_EQ(app_->curQh, kSecondMarketShare);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);
  EXPECT_EQ(param().market, 1);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  EXPECT_EQ(control_gotoStock(list, "x", kShare), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_FS);
  EXPECT_EQ(param().market, 0);

  // Bad input: nothing changes.
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  sdktest::Capture::clear();
  EXPECT_EQ(control_executeStr(nullptr, "61", kShare), -1);
  EXPECT_EQ(control_executeStr(list, nullptr, kShare), -1);
  EXPECT_EQ(control_executeStr(list, "", kShare), -1) << "an empty text names no command";
  EXPECT_EQ(control_gotoStock(list, "", kShare), -1);
  EXPECT_EQ(control_gotoStock(nullptr, "x", kShare), -1);
  int logged = 0;
  for (const std::string &line : sdktest::Capture::lines()) logged += line.find("[STOCK][STOCK30]Execute Str Error.") != std::string::npos;
  EXPECT_EQ(logged, 5);
  EXPECT_EQ(control_executeStr(list, "none", 999), -1) << "a serial without code record";
  EXPECT_EQ(control_executeStr(list, "none", 0), -1);
  EXPECT_EQ(param().page, STOCK_PAGE_MENU);

  // Key texts fill their fields: a 16-byte key without its terminator matches exactly those 16
  // bytes, never what follows it. The 33rd command is read but never searched.
  CommandItem &item = list[7];
  item.id = 1012;
  std::memset(item.command, 'Q', sizeof item.command);
  list[8].id = 0x5151;  // the next entry's id bytes read "QQ"
  list[32].id = 1011;
  std::strcpy(list[32].command, "77");
  EXPECT_EQ(control_executeStr(list, "QQQQQQQQQQQQQQQQ", kShare), 0);
  EXPECT_EQ(param().market, 1);
  EXPECT_EQ(param().type, 1);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  EXPECT_EQ(control_executeStr(list, "QQQQQQQQQQQQQQQQQQ", kShare), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_FS) << "no command: the jump";
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  EXPECT_EQ(control_executeStr(list, "77", kOtherShare), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_FS);
  EXPECT_EQ(app_->curQh, kOtherShare);
}

// The generator's menus: 行情报价 (沪A股, 沪B股, 深A股, 涨幅排名 → 沪A涨幅, 深A涨幅), 自选股
// (three entries), K线分析 (技术指标 → MACD, KDJ, RSI), 资讯帮助 (two), 系统设置 (three).
TEST_F(StockCommandsTest, TheMenuKeysWalkTheThreeLevels) {
  using Sel = std::array<int, 3>;
  EXPECT_EQ(selection(), (Sel{0, -1, -1}));
  struct Step {
    int key;
    Sel after;
  } steps[] = {
      {STOCK_KEY_RIGHT, {1, -1, -1}}, {STOCK_KEY_LEFT, {0, -1, -1}},  {STOCK_KEY_LEFT, {4, -1, -1}},
      {STOCK_KEY_RIGHT, {0, -1, -1}},  // the last top item wraps to the first
      {STOCK_KEY_DOWN, {0, 0, -1}},   {STOCK_KEY_UP, {0, -1, -1}},    {STOCK_KEY_UP, {0, 3, -1}},
      {STOCK_KEY_RIGHT, {0, 3, 0}},   {STOCK_KEY_DOWN, {0, 3, 1}},    {STOCK_KEY_DOWN, {0, 3, 0}},
      {STOCK_KEY_UP, {0, 3, 1}},      {STOCK_KEY_LEFT, {0, 3, -1}},   {STOCK_KEY_OK, {0, 3, 0}},
      {STOCK_KEY_RIGHT, {1, 0, -1}},  {STOCK_KEY_DOWN, {1, 1, -1}},   {STOCK_KEY_DOWN, {1, 2, -1}},
      {STOCK_KEY_DOWN, {1, 0, -1}},   {STOCK_KEY_LEFT, {0, 0, -1}},   {STOCK_KEY_LEFT, {4, 0, -1}},
      {STOCK_KEY_RIGHT, {0, 0, -1}},  {STOCK_KEY_UP, {0, -1, -1}},    {STOCK_KEY_OK, {0, 0, -1}},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.key) + " to " + std::to_string(s.after[0]) + "," + std::to_string(s.after[1]) +
                 "," + std::to_string(s.after[2]));
    EXPECT_EQ(menuKey(s.key), 0) << "a changed selection repaints";
    EXPECT_EQ(selection(), s.after);
  }
  EXPECT_EQ(menuKey(STOCK_KEY_RIGHT, 5), -1) << "a character key";
  EXPECT_EQ(menuKey(STOCK_KEY_PAGE_UP), -1) << "a key the menu does not use";
  EXPECT_EQ(stock3_getMenuMark(&app_->menu, 0, 3), 1);
  EXPECT_EQ(stock3_getMenuMark(&app_->menu, 2, 0), 1);
  for (auto [top, entry] : {std::pair{0, 0}, {1, 0}, {10, 0}, {-1, 3}, {0, 10}, {0, -1}})
    EXPECT_EQ(stock3_getMenuMark(&app_->menu, top, entry), 0) << top << "," << entry;

  // SELECT on an entry runs its command; on the third level too. The selection stays.
  EXPECT_EQ(menuKey(STOCK_KEY_OK, 2), -1);
  EXPECT_EQ(param().page, STOCK_PAGE_QUOTES);
  EXPECT_EQ(param().type, 0);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_MENU, 1), 0);
  app_->menu = MainMenu{2, 0, 1};
  EXPECT_EQ(menuKey(STOCK_KEY_OK), -1);
  EXPECT_EQ(param().page, STOCK_PAGE_KLINE);
  EXPECT_EQ(app_->settings.techIndex, 2);

  // A damaged selection is brought into the tables before it is used.
  struct Damaged {
    MainMenu menu;
    Sel after;
  } damaged[] = {{{10, 10, 11}, {0, 0, -1}}, {{-2, -2, -2}, {0, 0, -1}}, {{0, 3, 10}, {0, 3, 10}},
                 {{0, 0, 5}, {0, 0, -1}}};
  for (const Damaged &d : damaged) {
    app_->menu = d.menu;
    EXPECT_EQ(menuKey(STOCK_KEY_PAGE_UP), -1);
    EXPECT_EQ(selection(), d.after);
  }
}

// The remote's colour keys reach their commands while the viewer runs.
TEST_F(StockCommandsTest, ColourKeysRunTheirCommands) {
  control_SetCurQh(kShare);
  EXPECT_EQ(appStock3_procIrkey(app_, 7, 833, 0), 0);  // GREEN
  EXPECT_EQ(app_->select.qh[0], kShare);
  EXPECT_EQ(param().page, STOCK_PAGE_QUOTES);
  showChart(STOCK_PAGE_KLINE, kShare);
  app_->settings.techIndex = 3;
  EXPECT_EQ(appStock3_procIrkey(app_, 7, 834, 0), 0);  // YELLOW
  EXPECT_EQ(app_->settings.techIndex, 4);
  // BLUE opens the input box, which then takes the keys; BLUE again closes it.
  EXPECT_EQ(appStock3_procIrkey(app_, 7, 835, 0), 0);
  EXPECT_EQ(app_->statusBar.input.flags & STOCK_INPUT_ACTIVE, uint32_t{STOCK_INPUT_ACTIVE});
  EXPECT_EQ(app_->statusBar.flags & 0x2u, 0x2u);
  EXPECT_EQ(appStock3_procIrkey(app_, 7, 834, 0), 0);
  EXPECT_EQ(app_->settings.techIndex, 5);
  EXPECT_EQ(appStock3_procIrkey(app_, 7, 835, 0), 0);
  EXPECT_EQ(app_->statusBar.input.flags & STOCK_INPUT_ACTIVE, 0u);
  EXPECT_EQ(app_->statusBar.flags & 0x2u, 0u);
  // MENU leaves the self-selected list for the menu page.
  app_->stInterParam.selfSelect = 1;
  EXPECT_EQ(appStock3_procIrkey(app_, 7, 513, 0), 0);
  EXPECT_EQ(param().page, STOCK_PAGE_MENU);
  EXPECT_EQ(param().selfSelect, 0);
  EXPECT_EQ(appStock3_procIrkey(app_, 7, STOCK_KEY_RIGHT, 0), 0);
  EXPECT_EQ(app_->menu.top, 1) << "the menu page's keys";
}

}  // namespace
