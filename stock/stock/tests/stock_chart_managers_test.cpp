// The chart pages' managers: the K-line view's cursor and zoom moves, the time-share cursor,
// the tick list's scroll, and the pages' keys through the page table over the test market.
#include "sdk_test_clock.h"
#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_market_fixture.h"
#include "stock_pages.h"

#include <array>

namespace stocktest {
namespace {

struct Bars {
  std::array<KLine, STOCK_KLINES> items{};
  explicit Bars(int count, std::initializer_list<int> missing = {}) {
    for (int i = 0; i < count; ++i) items[i].openPrice = 1000 + i;
    for (int i : missing) items[i].openPrice = 0;
  }
};

KSView view(int bars, int shown, int first, int last, int cursor, int maxShown = 240) {
  KSView v{};
  v.bars = bars, v.shown = shown, v.first = first, v.last = last, v.cursor = cursor, v.previousCursor = -1;
  v.maxShown = maxShown, v.flags = STOCK_VIEW_DATA;
  return v;
}

struct ViewCase {
  const char *what;
  KSView before;
  int barSetting;
  int shown, first, last, cursor;
};

TEST(StockChartManagers, ZoomKeysChangeTheBarsShown) {
  const ViewCase in[] = {
      {"cursor in the middle: 5 off each side", view(200, 80, 0, 80, 40), 80, 70, 0, 70, 40},
      {"no cursor, 12 shown: 10 off the end side", view(200, 12, 0, 11, -1), 80, 2, 0, 2, -1},
      {"no cursor, 10 to the end: 5 off it", view(200, 12, 0, 9, -1), 80, 7, 0, 7, -1},
      {"cursor near the end: 10 off the start side, cursor pulled in", view(200, 40, 10, 50, 47), 80, 30, 0, 30, 30},
      {"ten or fewer: unchanged", view(200, 10, 0, 9, 4), 80, 10, 0, 9, 4},
  };
  for (const ViewCase &c : in) {
    KSView v = c.before;
    const int kind = KSView_zoomIn(&v);
    EXPECT_EQ(kind, c.before.shown > 10 ? 1 : -1) << c.what;
    EXPECT_EQ(std::tuple(v.shown, v.first, v.last, v.cursor), std::tuple(c.shown, c.first, c.last, c.cursor)) << c.what;
  }
  const ViewCase out[] = {
      {"at 240 shown", view(241, 240, 0, 240, -1, 240), 80, 240, 0, 240, -1},
      {"at 150 shown", view(241, 150, 0, 150, -1, 150), 80, 150, 0, 150, -1},
      {"at 100 shown", view(241, 100, 0, 100, -1, 100), 80, 100, 0, 100, -1},
      {"older bars beyond: 10 more", view(200, 70, 0, 70, -1), 80, 80, 0, 80, -1},
      {"short history, both sides: 5 each", view(30, 30, 6, 30, -1), 80, 40, 1, 41, -1},
      {"2 older beyond, start side 8: those 2 and 5", view(200, 20, 8, 198, -1), 80, 27, 3, 30, -1},
  };
  for (const ViewCase &c : out) {
    KSView v = c.before;
    EXPECT_EQ(KSView_zoomOut(&v, c.barSetting), 1) << c.what;
    EXPECT_EQ(std::tuple(v.shown, v.first, v.last, v.cursor), std::tuple(c.shown, c.first, c.last, c.cursor)) << c.what;
    EXPECT_TRUE(v.flags & STOCK_VIEW_ZOOMED);
  }
}

TEST(StockChartManagers, CursorKeysStepOverEmptyBarsAndWrap) {
  const Bars bars(10, {3});
  struct Case {
    const char *what;
    bool older;
    KSView before;
    int traded;
    int first, last, cursor;
  };
  const Case cases[] = {
      {"older, no cursor, traded today: the first shown", true, view(10, 5, 0, 4, -1), -1, 0, 4, 0},
      {"older, no cursor, not opened: the one after", true, view(10, 5, 0, 4, -1), 0, 0, 4, 1},
      {"older over an empty bar", true, view(10, 5, 0, 6, 2), -1, 0, 6, 4},
      {"older past the last shown scrolls", true, view(10, 5, 0, 4, 4), -1, 1, 5, 5},
      {"older at the oldest bar wraps", true, view(10, 5, 4, 9, 9), -1, 0, 5, 0},
      {"newer steps", false, view(10, 5, 0, 6, 6), -1, 0, 6, 5},
      {"newer over an empty bar", false, view(10, 5, 0, 6, 4), -1, 0, 6, 2},
      {"newer before the first shown scrolls", false, view(10, 5, 3, 8, 3), -1, 2, 7, 2},
      {"newer at the newest wraps to the oldest", false, view(10, 5, 0, 4, 0), -1, 4, 10, 9},
  };
  for (const Case &c : cases) {
    KSView v = c.before;
    const int kind = c.older ? KSView_older(&v, bars.items.data(), c.traded) : KSView_newer(&v, bars.items.data(), c.traded);
    EXPECT_EQ(kind, 1) << c.what;
    EXPECT_EQ(std::tuple(v.first, v.last, v.cursor), std::tuple(c.first, c.last, c.cursor)) << c.what;
    EXPECT_TRUE(v.flags & (c.older ? STOCK_VIEW_OLDER : STOCK_VIEW_NEWER)) << c.what;
  }
  KSView none = view(10, 5, 0, 4, -1);
  none.flags = 1;
  EXPECT_EQ(KSView_older(&none, bars.items.data(), -1), -1) << "no data: no move";
  EXPECT_EQ(none.cursor, -1);
}

// Short histories: whatever the keys, the cursor stays on a bar and the shown range within
// the 241 items.
TEST(StockChartManagers, IndexesStayWithinTheBarsWhateverTheKeys) {
  for (int count : {0, 1, 2, 12}) {
    const Bars bars(count);
    KSView v = view(count, 80, 0, 79, -1);
    for (int step = 0; step < 400; ++step) {
      switch ((step * 7 + step / 13) % 4) {
        case 0: KSView_older(&v, bars.items.data(), -1); break;
        case 1: KSView_newer(&v, bars.items.data(), step % 3 ? -1 : 0); break;
        case 2: KSView_zoomIn(&v); break;
        default: KSView_zoomOut(&v, 80); break;
      }
      ASSERT_GE(v.cursor, -1) << count << " bars, step " << step;
      ASSERT_LE(v.cursor, std::max(count - 1, 0)) << count << " bars, step " << step;
      ASSERT_TRUE(v.first >= 0 && v.first <= 240 && v.last >= 0 && v.last <= 240) << count << " bars, step " << step;
    }
  }
}

TEST(StockChartManagers, TimeShareCursorScaleAndTickScroll) {
  FSView v{};
  v.flags = STOCK_VIEW_DATA, v.cursor = 120, v.scale = 1;
  EXPECT_EQ(FSView_right(&v, 120), 1);
  EXPECT_EQ(v.cursor, 0) << "right at the last traded minute wraps";
  EXPECT_EQ(FSView_left(&v, 120), 1);
  EXPECT_EQ(std::pair(v.cursor, v.previousCursor), std::pair(120, -1)) << "left at minute 0 jumps to the last";
  EXPECT_EQ(FSView_left(&v, 120), 1);
  EXPECT_EQ(std::pair(v.cursor, v.previousCursor), std::pair(119, 120));
  v.cursor = 240;
  FSView_right(&v, 300);
  EXPECT_EQ(v.cursor, 0) << "never past minute 240";
  v.cursor = -1;
  FSView_right(&v, 10);
  EXPECT_EQ(v.cursor, 0);
  v.flags = 1;
  EXPECT_EQ(FSView_left(&v, 10), -1);
  for (int i = 0; i < 12; ++i) FSView_scale(&v, 1);
  EXPECT_EQ(v.scale, 10);
  for (int i = 0; i < 12; ++i) FSView_scale(&v, 0);
  EXPECT_EQ(v.scale, 0);

  struct Scroll {
    bool back;
    StockTickScroll before;
    int kind, newest;
  };
  const Scroll scrolls[] = {
      {true, {0, 8, 30}, -1, 0}, {true, {20, 8, 30}, 0, 12}, {true, {10, 8, 30}, 0, 7},
      {false, {7, 8, 12}, 0, 12}, {false, {12, 8, 12}, -1, 12}, {false, {20, 8, 12}, -1, 12},
  };
  for (const Scroll &s : scrolls) {
    StockTickScroll t = s.before;
    EXPECT_EQ(s.back ? StockTickScroll_back(&t) : StockTickScroll_forward(&t), s.kind) << s.before.newest;
    EXPECT_EQ(t.newest, s.newest) << s.before.newest;
  }
}

// The pages' keys over the started test market, the stocks sorted by serial.
class StockChartPagesTest : public BoxFilesMarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    model_deleteApplication(app_);
    app_ = model_newApplication((market_ / "market").c_str());
    ASSERT_NE(app_, nullptr);
    sdk_testClock_hold(1);
    control_gotoInterface(STOCK_PAGE_LOADING, 0);
    control_initSysParam1();
    ASSERT_EQ(model_getInitFiles_1(), 0);
    ASSERT_EQ(control_openFatFiles(), 0);
    for (int guard = 0; guard < 200 && app_->hPoll.nPollCount > 0; ++guard)
      model_procReadEvent(app_, app_->hPoll.handles[0]);
    ASSERT_EQ(app_->runState, 2);
    ASSERT_EQ(model_sort(app_, STOCK_COL_QH, 0), 0);
    ASSERT_GE(app_->sortResult.count, 2);
    stock_clearPageEntries();
    stock_installChartPages();
  }
  void TearDown() override {
    stock_clearPageEntries();
    sdk_testClock_reset();
    MarketTest::TearDown();
  }
  int key(int k, int kind = 7) {
    StockPageEntry *e = stock_pageEntry(app_->stInterParam.page);
    return e && e->procKey ? e->procKey(kind, k, "") : -100;
  }
  const SortResult &sorted() const { return app_->sortResult; }
};

TEST_F(StockChartPagesTest, KeysSwitchPagesStepStocksAndHideTheChartInformation) {
  control_SetCurQh(static_cast<uint16_t>(sorted().pairs[0].qh));
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_FS, 0), 0);
  EXPECT_EQ(stock_chartViews()->fs.cursor, -1);
  EXPECT_EQ(stock_chartViews()->fs.scale, 1);
  EXPECT_EQ(key(STOCK_KEY_UP, 5), -1) << "a key message of another kind";
  EXPECT_EQ(key(STOCK_KEY_SELECT, 2), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);
  EXPECT_EQ(stock_chartViews()->ks.maxShown, 240);

  // PAGE_UP on the first stock wraps to the last and enters the page again; PAGE_DOWN back.
  EXPECT_EQ(key(STOCK_KEY_PAGE_UP), 0);
  const int last = sorted().count - 1;
  EXPECT_EQ(app_->curQh, sorted().pairs[last].qh);
  EXPECT_EQ(stock_chartViews()->ks.position, last) << "the page entered again finds the stock";
  EXPECT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ(app_->curQh, sorted().pairs[0].qh);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);

  // BACK with the chart information shown only hides it; then BACK leaves for the quotes.
  app_->stInterParam.chartInfo = 1;
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(app_->stInterParam.chartInfo, 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_QUOTES);

  // Carousel updates reach a page only while it is shown.
  EXPECT_EQ(KSDataManager_FileUpdate(&stock_chartViews()->ks, 11, 0, 0), -1);
  EXPECT_EQ(FSManager_FsFileUpdate(&stock_chartViews()->fs, 12, 0, 0), -1);
}

}  // namespace
}  // namespace stocktest
