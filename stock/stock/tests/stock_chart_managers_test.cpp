// The chart pages' managers: the K-line view's cursor and zoom moves, the time-share cursor,
// the tick list's scroll, and the pages' keys through the page table over the test market.
#include "graphics_font.h"
#include "sdk_rdfs.h"
#include "sdk_test_clock.h"
#include "stock_chart_managers.h"
#include "stock_layout.h"
#include "stock_layout_fs.h"
#include "stock_layout_kline.h"
#include "stock_xdc.h"
#include "stock_control.h"
#include "stock_market_fixture.h"
#include "stock_pages.h"
#include "stock_tech_index.h"

#include <algorithm>
#include <array>
#include <map>
#include <cairo.h>

namespace stocktest {
namespace {

// Checks the chart pages at three levels: cursor, zoom and scroll moves on plain view structures,
// page keys and file requests over a started test market, and finished paintings on a 640 x 526
// cairo surface. Missing days are bars whose open price is 0, and bar 0 is the newest. Painting
// tests point app_->paintDc at a context, call the page's painter, flush the surface and read
// pixels. The expected positions come from python scripts that repeat the mapping in float32 with
// truncation. The painting fixture extends the page fixture with fonts and a record of all texts
// drawn.
struct Bars {
  std::array<KLine, STOCK_KLINES> items{};
  explicit Bars(int count, std::initializer_list<int> missing = {}) {
    for (int i = 0; i < count; ++i) items[i].openPrice = 1000 + i;
    for (int i : missing) items[i].openPrice = 0;
  }
};

// Marks the view as having data, since the moves refuse one without it, and starts with no
// previous cursor. A cursor of -1 means that none is shown.
KSView view(int bars, int shown, int first, int last, int cursor, int maxShown = 240) {
  KSView v{};
  v.bars = bars, v.shown = shown, v.first = first, v.last = last, v.cursor = cursor, v.previousCursor = -1;
  v.maxShown = maxShown, v.flags = STOCK_VIEW_DATA;
  return v;
}

// One view before a zoom and the range and cursor expected after it. Only the zoom-out loop passes
// barSetting on.
struct ViewCase {
  const char *what;
  KSView before;
  int barSetting;
  int shown, first, last, cursor;
};

TEST(StockChartManagers, ZoomKeysChangeTheBarsShown) {
  // Wherever the zoom changes the view, last ends up as first + shown. In the fourth row 40 bars
  // become 30, the range becomes 0 to 30 and the cursor at 47 is pulled back to 30.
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
    // Exactly ten bars is the refused edge: the call returns -1 and the comparison below proves
    // that nothing in the view moved.
    EXPECT_EQ(kind, c.before.shown > 10 ? 1 : -1) << c.what;
    EXPECT_EQ(std::tuple(v.shown, v.first, v.last, v.cursor), std::tuple(c.shown, c.first, c.last, c.cursor)) << c.what;
  }
  // The first three rows already show their maximum of 240, 150 or 100 bars and keep that count.
  // The last row grows from 20 to 27: the 2 older bars that remain and 5 on the start side, which
  // moves first from 8 to 3.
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
    // The flag is set even in the rows where the number of bars stays the same.
    EXPECT_TRUE(v.flags & STOCK_VIEW_ZOOMED);
  }
}

TEST(StockChartManagers, CursorKeysStepOverEmptyBarsAndWrap) {
  // Bar 3 is the day without data, so a step in either direction has to jump over it: older from 2
  // lands on 4, newer from 4 lands on 2.
  const Bars bars(10, {3});
  // The member traded is handed to the move as it is: -1 for a stock traded today, 0 for one that
  // has not opened, whose bar 0 the cursor must leave out.
  struct Case {
    const char *what;
    bool older;
    KSView before;
    int traded;
    int first, last, cursor;
  };
  // A step past the edge of the shown range shifts the range by one: 0 to 4 with the cursor on 4
  // becomes 1 to 5 with the cursor on 5. At either end of the history the cursor wraps round, from
  // 9 to 0 and from 0 to 9.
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
    // The move also records its direction in the flags.
    EXPECT_TRUE(v.flags & (c.older ? STOCK_VIEW_OLDER : STOCK_VIEW_NEWER)) << c.what;
  }
  KSView none = view(10, 5, 0, 4, -1);
  // Overwrites STOCK_VIEW_DATA, so the view counts as having no data and must keep its cursor.
  none.flags = 1;
  EXPECT_EQ(KSView_older(&none, bars.items.data(), -1), -1) << "no data: no move";
  EXPECT_EQ(none.cursor, -1);
}

// Short histories: whatever the keys, the cursor stays on a bar and the shown range within
// the 241 items.
TEST(StockChartManagers, IndexesStayWithinTheBarsWhateverTheKeys) {
  // No bar, one bar where each step wraps, two bars, and twelve, which is still far fewer than the
  // 80 shown.
  for (int count : {0, 1, 2, 12}) {
    const Bars bars(count);
    KSView v = view(count, 80, 0, 79, -1);
    for (int step = 0; step < 400; ++step) {
      // A fixed but uneven mix of keys. Steps 0 to 3 give cases 0, 3, 2 and 1; the step / 13 term
      // shifts that order every thirteen steps, so longer runs do not simply repeat it.
      switch ((step * 7 + step / 13) % 4) {
        case 0: KSView_older(&v, bars.items.data(), -1); break;
        // Every third step passes 0, the stock that has not opened, so that start position is
        // exercised as well.
        case 1: KSView_newer(&v, bars.items.data(), step % 3 ? -1 : 0); break;
        case 2: KSView_zoomIn(&v); break;
        default: KSView_zoomOut(&v, 80); break;
      }
      ASSERT_GE(v.cursor, -1) << count << " bars, step " << step;
      // With no bars the limit is 0 and not -1: the cursor may then rest on item 0, which exists
      // in the array although it holds no bar.
      ASSERT_LE(v.cursor, std::max(count - 1, 0)) << count << " bars, step " << step;
      // The range is held within the array's indexes 0 to 240, not within the bars in use; a view
      // of 80 over two bars is normal.
      ASSERT_TRUE(v.first >= 0 && v.first <= 240 && v.last >= 0 && v.last <= 240) << count << " bars, step " << step;
    }
  }
}

// The second argument of the cursor moves is the last traded minute. The cursor runs from 0 to
// that minute, never past 240, and wraps at both ends.
TEST(StockChartManagers, TimeShareCursorScaleAndTickScroll) {
  FSView v{};
  // Starts on the last traded minute, so the first move to the right already has to wrap.
  v.flags = STOCK_VIEW_DATA, v.cursor = 120, v.scale = 1;
  EXPECT_EQ(FSView_right(&v, 120), 1);
  EXPECT_EQ(v.cursor, 0) << "right at the last traded minute wraps";
  EXPECT_EQ(FSView_left(&v, 120), 1);
  EXPECT_EQ(std::pair(v.cursor, v.previousCursor), std::pair(120, -1)) << "left at minute 0 jumps to the last";
  EXPECT_EQ(FSView_left(&v, 120), 1);
  EXPECT_EQ(std::pair(v.cursor, v.previousCursor), std::pair(119, 120));
  // The last minute passed is 300, yet 240 is the end of the day and the cursor goes to 0 instead
  // of 241.
  v.cursor = 240;
  FSView_right(&v, 300);
  EXPECT_EQ(v.cursor, 0) << "never past minute 240";
  // Without a cursor, the first move to the right shows it at minute 0.
  v.cursor = -1;
  FSView_right(&v, 10);
  EXPECT_EQ(v.cursor, 0);
  v.flags = 1;
  EXPECT_EQ(FSView_left(&v, 10), -1);
  // Twelve steps up from 1 would reach 13 and twelve down from 10 would reach -2; the scale has to
  // stop at 10 and at 0.
  for (int i = 0; i < 12; ++i) FSView_scale(&v, 1);
  EXPECT_EQ(v.scale, 10);
  for (int i = 0; i < 12; ++i) FSView_scale(&v, 0);
  EXPECT_EQ(v.scale, 0);

  // One scroll step: the state before it, the expected return value and the newest row expected
  // afterwards.
  struct Scroll {
    bool back;
    StockTickScroll before;
    int kind, newest;
  };
  // Back from 20 by a page of 8 gives 12. From 10 it stops at 7, the lowest position that still
  // fills eight rows, 0 to 7. Forward from 7 would reach 15 and stops at 12. A list already at or
  // beyond its end returns -1 and stays put.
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

TEST(StockKLinePane, PriceRangeWideningAndLineColours) {
  struct Case {
    int32_t high, low;  // of the one bar; 0 = no bar
    int32_t maHigh;     // a valid price average above the bar, 0 = none
    int32_t wantHigh, wantLow;
  };
  // The last row takes its high from the average, 2600 + 50 = 2650, and its low from the bar, 1500
  // - 50 = 1450. The first row's low of exactly 1000 is the edge that still widens by a
  // percentage, to 995.
  const Case cases[] = {
      {2000, 1000, 0, 2009, 995},     // a low of 1000: by 0.5 % (2000 x 1.005 is just below 2010 in binary)
      {2000, 1001, 0, 2050, 951},     // above 1000: by 50
      {0, 0, 0, 0, 0},                // no bar: both 0
      {2000, 1500, 2600, 2650, 1450}, // the averages widen the range
  };
  for (const Case &c : cases) {
    KLineSet set{};
    // A high of 0 leaves the whole set zeroed, which is how a range without bars looks.
    if (c.high) set.KLines[0] = KLine{20260101, c.high, c.low, c.low, c.high, 1, 1};
    set.ma.info.lineCount = 1;
    // The flag marks the average as valid; rows without an average leave both value and flag at 0.
    if (c.maHigh) set.ma.out[0].values[0] = c.maHigh, set.ma.out[0].flags[0] = 1;
    // Starting from -1 shows that both results are written even without a bar, where 0 is
    // expected.
    int32_t high = -1, low = -1;
    layoutRX_priceRange(&set, 0, 1, &high, &low);
    EXPECT_EQ(std::pair(high, low), std::pair(c.wantHigh, c.wantLow)) << c.high << "/" << c.low;
  }
  // Eight lines have a colour and index 8 is the first beyond them, giving 0. A negative index
  // gives -1 instead.
  const int colours[] = {5015, 5032, 5021, 5016, 5015, 5014, 5013, 5001, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(layoutRX_lineColor(i), colours[i]) << i;
  EXPECT_EQ(layoutRX_lineColor(-1), -1);
}

// The pages' keys over the started test market, the stocks sorted by serial.
class StockChartPagesTest : public BoxFilesMarketTest {
 protected:
  void SetUp() override {
    // Names MarketTest instead of the direct base, so a SetUp in BoxFilesMarketTest does not run;
    // TearDown goes to the same class.
    MarketTest::SetUp();
    // The application made by the set-up goes first, because startOverMarket receives the address
    // of the same pointer.
    model_deleteApplication(app_);
    sdk_testClock_hold(1);
    startOverMarket(market_ / "market", &app_);
    ASSERT_EQ(model_sort(app_, STOCK_COL_QH, 0), 0);
    // The page keys step from the first stock to the last, and the tests tell the two apart, so
    // one stock is not enough.
    ASSERT_GE(app_->sortResult.count, 2);
    // The page table outlives a test. Clearing it before the chart pages are installed, and again
    // in TearDown, keeps entries of one test out of the next.
    stock_clearPageEntries();
    layout_installPainters();
    stock_installChartPages();
  }
  void TearDown() override {
    stock_clearPageEntries();
    sdk_testClock_reset();
    MarketTest::TearDown();
  }
  // Looks the page up anew for each key, so a key after a page switch reaches the new page. The
  // value -100 stands for no entry or no handler and cannot be confused with the -1 of a handler
  // that refuses the key.
  int key(int k, int kind = 7) {
    StockPageEntry *e = stock_pageEntry(app_->stInterParam.page);
    return e && e->procKey ? e->procKey(kind, k, "") : -100;
  }
  const SortResult &sorted() const { return app_->sortResult; }
  // Runs a python3 script over `input` (json in `d`, the float32 rounding `f` and the
  // truncation `t` defined first); the json it writes.
  nlohmann::json python(const std::string &name, const std::string &body, const nlohmann::json &input) {
    // All three files are named after the call, so two calls in one test need different names to
    // keep their files apart.
    const fs::path in = market_ / (name + "-in.json"), out = market_ / (name + "-out.json"),
                   script = market_ / (name + ".py");
    // Both streams are temporaries and close at the end of their statement, so the files are
    // complete before the script is started.
    std::ofstream(in) << input.dump();
    // Python computes in doubles. Passing a value through four bytes with f rounds it as a C float
    // would, and t cuts towards zero like a C cast; without both, positions could differ by a
    // pixel.
    std::ofstream(script) << "import json, struct, sys\n"
                             "f = lambda v: struct.unpack('f', struct.pack('f', v))[0]\n"
                             "t = lambda v: int(v)\n"
                             "d = json.load(open(sys.argv[1]))\n"
                          << body;
    const std::string command =
        std::string(STOCK_PYTHON) + " '" + script.string() + "' '" + in.string() + "' '" + out.string() + "'";
    // An EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(std::system(command.c_str()), 0) << name;
    return nlohmann::json::parse(readFile(out));
  }
};

TEST_F(StockChartPagesTest, KeysSwitchPagesStepStocksAndHideTheChartInformation) {
  // Starts on the first stock in sorted order, so that the later PAGE_UP has to wrap to the last.
  control_SetCurQh(static_cast<uint16_t>(sorted().pairs[0].qh));
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_FS, 0), 0);
  EXPECT_EQ(stock_chartViews()->fs.cursor, -1);
  EXPECT_EQ(stock_chartViews()->fs.scale, 1);
  // The same handler is reached, but the message kind is not one it acts on, so it answers -1 and
  // the page stays.
  EXPECT_EQ(key(STOCK_KEY_UP, 5), -1) << "a key message of another kind";
  EXPECT_EQ(key(STOCK_KEY_OK, 2), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);
  EXPECT_EQ(stock_chartViews()->ks.maxShown, 240);

  // PAGE_UP on the first stock wraps to the last and enters the page again; PAGE_DOWN back.
  EXPECT_EQ(key(STOCK_KEY_PAGE_UP), 0);
  const int last = sorted().count - 1;
  EXPECT_EQ(app_->curQh, sorted().pairs[last].qh);
  // The position is an index into the sorted list, not a serial, and is found again when the page
  // is entered.
  EXPECT_EQ(stock_chartViews()->ks.position, last) << "the page entered again finds the stock";
  EXPECT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ(app_->curQh, sorted().pairs[0].qh);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);

  // BACK with the chart information shown only hides it; then BACK leaves for the quotes.
  app_->stInterParam.chartInfo = 1;
  // The first BACK is used up by hiding the information; the page must not change yet.
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(app_->stInterParam.chartInfo, 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_KLINE);
  // BACK leaves for the quote table as it was saved on the page's (last) entry.
  control_SetCurQh(static_cast<uint16_t>(sorted().pairs[1].qh));
  // The current stock was just changed to the second one, yet the first comes back. That proves
  // the stock is taken from the saved state and not from the present selection.
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_QUOTES);
  EXPECT_EQ(app_->curQh, sorted().pairs[0].qh) << "the saved stock";

  // Carousel updates reach a page only while it is shown.
  EXPECT_EQ(KSDataManager_FileUpdate(&stock_chartViews()->ks, 11, 0, 0), -1);
  EXPECT_EQ(FSManager_FsFileUpdate(&stock_chartViews()->fs, 12, 0, 0), -1);
}

// The chart files' requests: bad rows, kinds, items and stocks are refused; a stock without
// an index record leaves the time-share page without data.
TEST_F(StockChartPagesTest, FileRequestsRefuseBadRowsKindsItemsAndStocks) {
  const uint16_t serial = static_cast<uint16_t>(sorted().pairs[0].qh);
  // Each of the first four calls spoils one argument: the row, the kind, then the serial below and
  // above the valid range. The fifth uses the same row and kind with a valid serial and succeeds
  // with 9.
  EXPECT_EQ(control_OpenFSFile(app_, serial, 3, STOCK_KIND_FS), -1);
  EXPECT_EQ(control_OpenFSFile(app_, serial, 2, 15), -1);
  EXPECT_EQ(control_OpenFSFile(app_, 0, 2, STOCK_KIND_FS), -1);
  EXPECT_EQ(control_OpenFSFile(app_, 999, 2, STOCK_KIND_FS), -1) << "beyond the index data";
  EXPECT_EQ(control_OpenFSFile(app_, serial, 2, STOCK_KIND_FS), 9);
  EXPECT_EQ(control_openKindFiles(app_, 15, 0, 0), -1);
  // The count itself is used as the index, the first one past the last entry; the next call shows
  // that index 0 works.
  EXPECT_EQ(control_openKindFiles(app_, STOCK_KIND_HELP, app_->fatCount[2][STOCK_KIND_HELP], 0), -1);
  EXPECT_EQ(control_openKindFiles(app_, STOCK_KIND_HELP, 0, 0), 9);
  // An accepted request copies the name of the matching entry into its file slot.
  EXPECT_STREQ(app_->files[2][STOCK_KIND_HELP][0].name, app_->fat[2][STOCK_KIND_HELP][0].cFileName);

  // Entering the page still succeeds for a serial without an index record; only the view's flags
  // show that there is no data.
  control_SetCurQh(999);
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_FS, 0), 0);
  EXPECT_EQ(stock_chartViews()->fs.flags, 1u) << "no data";
}

// The candle pane on a real cairo surface: every shown bar's body, shadows and colour where
// an independent float32 mapping, computed by python from the pane and the prices, puts them.
TEST_F(StockChartPagesTest, CandlesLieWhereTheirPricesPutThem) {
  // The tests fills the application's live bars directly, so no file has to be requested or read
  // for this painting.
  KLineSet &set = app_->klines;
  set = KLineSet{};
  const int count = 30;
  for (int i = 0; i < count; ++i) {
    KLine &k = set.KLines[i];
    // Since (i * 7) % 11 runs through 0 to 10 in mixed order, neighbouring bars differ clearly in
    // height: bar 0 has base 10000, bar 1 has 12100 and bar 2 has 10900.
    const int base = 10000 + 300 * ((i * 7) % 11);
    // Bars 0, 3, 6 and so on fall. Bar 3 has base 13000, so it opens at 13000 + 400 + 60 = 13460
    // and closes at 13000.
    const bool rising = i % 3 != 0;
    k.date = 20260101 + i;
    k.openPrice = rising ? base : base + 400 + 20 * i;
    k.closePrice = rising ? base + 400 + 20 * i : base;
    // The upper and lower shadows differ from each other and from bar to bar, so swapped or
    // shifted shadows would show up.
    k.high = std::max(k.openPrice, k.closePrice) + 150 + 10 * i;
    k.low = std::min(k.openPrice, k.closePrice) - 120 - 5 * i;
    k.curAmount = 5000 + 1700 * ((i * 5) % 13);
  }
  // Bar 13 keeps its place in the count of 30, so its column must stay empty and its neighbours
  // must not close the gap.
  set.KLines[13] = KLine{};  // a day without trading
  set.count = count;
  KSView &v = stock_chartViews()->ks;
  // The view is set by hand instead of entering the page; it shows all thirty bars without a
  // cursor.
  v = KSView{};
  v.first = 0, v.last = count, v.cursor = -1, v.bars = count, v.flags = STOCK_VIEW_DATA;
  // Asks for all parts of the page to be painted. The end of the test paints again with bit 0
  // alone.
  app_->stInterParam.repaintFlags = 0xFFFF;
  // The test market's layout percentages make panes wider than the page: a pane of the page.
  StockRect *paneSlot = control_getRect(app_, 4030, 4031);
  ASSERT_NE(paneSlot, nullptr);
  *paneSlot = StockRect{20, 40, 560, 240};
  *control_getRect(app_, 4030, 4032) = StockRect{20, 290, 560, 120};
  *control_getRect(app_, 4030, 4033) = StockRect{20, 412, 560, 100};

  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 526);
  StockXdc *dc = xdc_createForCairo(surface);
  ASSERT_NE(dc, nullptr);
  // The painters find their target here. It is set only around a painting and cleared afterwards.
  app_->paintDc = dc;
  ASSERT_EQ(stock_pageEntry(STOCK_PAGE_KLINE)->paint(), 0) << "both panes through the page's row";
  app_->paintDc = nullptr;
  // Pixel memory may be read directly only after cairo has flushed its pending drawing.
  cairo_surface_flush(surface);
  const auto *data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Rows are stride bytes apart, which need not equal width times four; each pixel is one 32-bit
  // word in the machine's byte order.
  auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride)[x]; };

  const StockRect pane = *control_getRect(app_, 4030, 4031);
  const StockColorScheme *scheme = control_getColorScheme();
  const uint32_t background = model_schemeColor(scheme, 5001), rise = model_schemeColor(scheme, 5014),
                 fall = model_schemeColor(scheme, 5016);
  // With equal colours the checks below could not tell a falling bar from a rising one.
  ASSERT_NE(rise, fall);
  // The value axes' grid rows cross the panes: a pixel of theirs is no candle's.
  const uint32_t grid = model_schemeColor(scheme, 5021);
  // A grid line may cross any checked spot, so its colour counts as empty just like the
  // background.
  auto blank = [&](uint32_t p) { return p == background || p == grid; };

  // The expected geometry: plot (x, y + 26, w - 65, h - 26); bars end .. first - 1 from the left
  // edge to the right one, prices high .. low from the top down, float32 scales, truncation.
  nlohmann::json bars = nlohmann::json::array();
  // The empty day is passed on as well, so the indexes in the script agree with those of the set.
  for (int i = 0; i < count; ++i) {
    const KLine &k = set.KLines[i];
    bars.push_back({k.openPrice, k.closePrice, k.high, k.low, k.curAmount});
  }
  const StockRect volumes = *control_getRect(app_, 4030, 4032);
  const nlohmann::json input{{"pane", {pane.x, pane.y, pane.w, pane.h}},
                             {"volumes", {volumes.x, volumes.y, volumes.w, volumes.h}},
                             {"bars", bars}};
  // For the pane 20, 40, 560, 240 the plot starts at x 20 and is 495 wide. With end 30, sx is -31
  // / 495 and ox is 20 + 479 = 499, so the newest bar lies at 499, bar 1 at 484 and bar 29 at 36.
  // The distance of 15 gives a half width of 5. A low above 1000 widens the price range by 50 on
  // both sides.
  const std::string script =
      "bars = d['bars']; end = len(bars); first = 0\n"
      "def mapping(pane, lo, hi):\n"
      "    x, y, w, h = pane; px, py, pw, ph = x, y + 26, w - 65, h - 26\n"
      "    sx = f(f(first - 1 - end) / f(pw)); ox = px - t(f(f(end) / sx))\n"
      "    sy = f(f(hi - lo) / f(ph)); oy = py + t(f(f(hi) / sy))\n"
      "    return (lambda i: t(f(f(i) / sx)) + ox), (lambda v: oy - t(f(f(v) / sy)))\n"
      "live = [b for b in bars if b[0] != 0]\n"
      "hi = max(b[2] for b in live); lo = min(b[3] for b in live)\n"
      "hi, lo = (hi + 50, lo - 50) if lo > 1000 else (t(hi * 1.005), t(lo * 0.995))\n"
      "X, Y = mapping(d['pane'], lo, hi)\n"
      "_, V = mapping(d['volumes'], 0, t(max(b[4] for b in bars) * 1.005))\n"
      "half = abs(X(1) - X(0)) // 3\n"
      "res = []\n"
      "for i, (o, c, hg, lw, vol) in enumerate(bars):\n"
      "    if o == 0: continue\n"
      "    res.append({'i': i, 'x': X(i), 'high': Y(hg), 'low': Y(lw), 'top': min(Y(o), Y(c)), 'bottom': max(Y(o), Y(c)),\n"
      "                'half': half, 'falling': c < o, 'volTop': V(vol), 'volBottom': V(0)})\n"
      "json.dump(res, open(sys.argv[2], 'w'))\n";
  const auto expected = python("candles", script, input);
  // The script leaves out the bar with open price 0. From there on positions in the list are one
  // behind the bar numbers, which is why the result carries its own index i.
  ASSERT_EQ(expected.size(), static_cast<size_t>(count - 1));

  // A line of width 1 on a whole coordinate covers the pixel before it or the one at it.
  auto near = [&](int x, int y, uint32_t c) { return pixel(x, y) == c || pixel(x - 1, y) == c; };
  int risingSeen = 0, fallingSeen = 0;
  for (const auto &e : expected) {
    const int i = e["i"], x = e["x"], high = e["high"], low = e["low"], top = e["top"], bottom = e["bottom"],
              half = e["half"];
    const bool falling = e["falling"];
    const uint32_t c = falling ? fall : rise;
    // The checks at x - half, x and x + half need a body wide enough for three distinct columns.
    ASSERT_GE(half, 2);
    // The body must be tall enough for its middle row to lie clear of the top and bottom edges, or
    // a hollow body would look filled.
    ASSERT_GT(bottom - top, 4) << "bar " << i;
    // The shadows reach the high and the low and stop there.
    EXPECT_TRUE(near(x, high + 1, c) || near(x, high, c)) << "bar " << i << " upper shadow";
    EXPECT_TRUE(near(x, low - 1, c)) << "bar " << i << " lower shadow";
    // Two rows above the high, because the line's end may still cover the row next to it.
    EXPECT_TRUE(blank(pixel(x, high - 2))) << "bar " << i << " above the high";
    // The lowest shadow may end near the pane's border, and pixels outside the pane say nothing
    // about the candle.
    if (low + 2 < pane.y + pane.h) {
      EXPECT_TRUE(blank(pixel(x, low + 2))) << "bar " << i << " below the low";
    }
    const int mid = (top + bottom) / 2;
    if (falling) {
      ++fallingSeen;
      // The centre and both edges of the body prove that it is filled across its full width.
      for (int dx : {-half, 0, half}) EXPECT_EQ(pixel(x + dx, mid), c) << "bar " << i << " filled body";
      EXPECT_EQ(pixel(x, top), c) << "bar " << i << " body top";
      EXPECT_EQ(pixel(x - half, bottom - 1), c) << "bar " << i << " body bottom";
      EXPECT_TRUE(blank(pixel(x - half, top - 1))) << "bar " << i << " above the body's corner";
    } else {
      ++risingSeen;
      EXPECT_TRUE(blank(pixel(x, mid))) << "bar " << i << " hollow body";
      // The outline may fall on either of two columns. If both were background, combining them
      // would give the background again.
      EXPECT_NE(pixel(x - half + 1, mid) | pixel(x - half, mid), background) << "bar " << i << " outline";
      EXPECT_TRUE(blank(pixel(x - half - 1, mid))) << "bar " << i << " outside the outline";
    }
    // The volume bar: from its volume's row down to the zero row, in the day's colour.
    const int volTop = e["volTop"], volBottom = e["volBottom"];
    // As with the body, the middle of the volume bar must not touch its outline.
    ASSERT_GT(volBottom - volTop, 4) << "bar " << i;
    if (falling) {
      EXPECT_EQ(pixel(x, volTop), c) << "bar " << i << " volume top";
      // Two rows above the zero row, so the axis itself cannot pass for the bar.
      EXPECT_EQ(pixel(x, volBottom - 2), c) << "bar " << i << " volume bottom";
    } else {
      EXPECT_TRUE(blank(pixel(x, (volTop + volBottom) / 2))) << "bar " << i << " hollow volume bar";
      EXPECT_NE(pixel(x, volTop) | pixel(x, volTop + 1), background) << "bar " << i << " volume outline";
    }
    EXPECT_TRUE(blank(pixel(x, volTop - 2))) << "bar " << i << " above its volume";
  }
  // Guards against a loop that checked only one kind: of the 29 bars drawn, ten fall and nineteen
  // rise.
  EXPECT_GT(risingSeen, 5);
  EXPECT_GT(fallingSeen, 5);
  // The day without trading leaves its column empty.
  const int gapX = expected[12]["x"].get<int>() + (expected[13]["x"].get<int>() - expected[12]["x"].get<int>()) / 2;
  // Entries 12 and 13 of the list are bars 12 and 14, at x 308 and 276; halfway lies 292, the
  // column of the empty bar 13. The scan begins below the title rows.
  for (int y = pane.y + 27; y < pane.y + pane.h; ++y) ASSERT_TRUE(blank(pixel(gapX, y))) << y;

  // Without the data repaint bit: the background only.
  app_->stInterParam.repaintFlags = 0x1;
  app_->paintDc = dc;
  // Paints over the same surface, so the first picture has to be covered and not merely left
  // undrawn.
  ASSERT_EQ(DrawRX(app_), 1);
  app_->paintDc = nullptr;
  cairo_surface_flush(surface);
  const auto &e = expected[0];
  // Bar 0 falls and its body was filled in the first painting, so background here proves that the
  // candle is gone.
  EXPECT_EQ(pixel(e["x"].get<int>(), (e["top"].get<int>() + e["bottom"].get<int>()) / 2), background);
  xdc_destroy(dc);
  cairo_surface_destroy(surface);
}

// Entering the K-line page asks for the stock's K-line file; until it arrives the page has no
// data, and its arrival resets the view over the bars read.
TEST_F(StockChartPagesTest, TheKLineFileIsRequestedOnEntryAndItsArrivalShowsTheBars) {
  const int serial = static_cast<int>(sorted().pairs[0].qh);
  control_SetCurQh(static_cast<uint16_t>(serial));
  // Fixes the period before the page is entered, because entering is what requests the file.
  app_->klinePeriod = STOCK_PERIOD_DAY;
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_KLINE, 0), 0);
  // A reference to the live view: the same variable shows the state before and after the file
  // arrives.
  const KSView &v = stock_chartViews()->ks;
  EXPECT_EQ(v.flags, 1u) << "requested, not yet read";
  EXPECT_EQ(app_->klines.count, 0);
  EXPECT_EQ(std::string(app_->files[2][STOCK_KIND_KF]->name), "/" + stock(serial)["kline_file"].get<std::string>());
  // Each round handles one poll event. The bound of 20 ends the loop if the list never empties,
  // and the checks below then fail instead of the test hanging.
  for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard)
    model_procReadEvent(app_, app_->hPoll.handles[0]);
  EXPECT_GT(app_->klines.count, 1);
  EXPECT_EQ(v.flags, static_cast<uint32_t>(STOCK_VIEW_DATA)) << "the file's arrival";
  // The view starts at the newest bar with 80 shown, so the last index is 79 and not 80 as it is
  // after a zoom.
  EXPECT_EQ(std::tuple(v.bars, v.first, v.last, v.shown), std::tuple(app_->klines.count, 0, 79, 80));
}


// The time-share scales and texts that do not need a page: the price range against the
// previous close, the volume scale with its unit and the turnover text.
TEST(StockTimeShare, PriceRangeVolumeScaleAndTurnoverTexts) {
  // Builds a day from price and volume pairs, numbering the minutes from 1. Items after the given
  // ones stay zero.
  auto minutes = [](std::initializer_list<std::pair<int32_t, int32_t>> priceVolume) {
    std::array<FsItem, STOCK_FS_ITEMS> items{};
    int i = 0;
    for (auto [p, v] : priceVolume) items[i].dqjg = p, items[i].volume = v, items[i].minute = static_cast<uint8_t>(i + 1), ++i;
    return items;
  };
  // The expected values are, in order, the largest move, its share in tenths of a percent, the
  // half height of the scale, the price at the bottom and the figure at the bottom left.
  struct RangeCase {
    const char *what;
    std::array<FsItem, STOCK_FS_ITEMS> items;
    int count;
    int32_t previous;
    FsPriceRange want;
  } ranges[] = {
      {"within 0.5 %: the 1.4 % floor", minutes({{10050, 1}, {9990, 1}, {10020, 1}}), 3, 10000, {140, 14, 147, 9853, 14}},
      {"a 3 % move", minutes({{10300, 1}, {0, 0}, {9900, 1}}), 3, 10000, {300, 30, 315, 9685, 30}},
      {"minutes past the count do not count", minutes({{10010, 1}, {20000, 1}}), 1, 10000, {140, 14, 147, 9853, 14}},
      {"no previous close: no percent, bottom cut at 0", minutes({{500, 1}}), 1, 0, {500, 0, 525, 0, 0}},
      {"no data and no previous close", minutes({}), 0, 0, {0, 0, 1, 0, 0}},
      {"a move past the previous close cuts the bottom", minutes({{300, 1}}), 1, 100, {200, 2000, 210, 0, 0}},
      {"prices out of all proportion stay within the range", minutes({{INT32_MAX, 1}}), 1, 1,
       {INT32_MAX / 4, INT32_MAX, 563714456, 0, 0}},
  };
  for (const RangeCase &c : ranges) {
    FsPriceRange r{};
    layoutFS_priceRange(c.items.data(), c.count, c.previous, &r);
    // First row: the largest move is 50, below the floor of 10000 * 0.014 = 140. That is 14 tenths
    // of a percent, the span is 140 * 1.05 = 147 and the bottom 10000 - 147 = 9853. In the second
    // row the minute with price 0 is skipped; counted, it would be a move of 10000.
    EXPECT_EQ(std::tuple(r.move, r.percent, r.span, r.bottom, r.leftBottom),
              std::tuple(c.want.move, c.want.percent, c.want.span, c.want.bottom, c.want.leftBottom))
        << c.what;
  }

  // The scale uses items 1 to count, so a count of 2 reads the second and third item and never the
  // opening one.
  struct VolumeCase {
    const char *what;
    std::array<FsItem, STOCK_FS_ITEMS> items;
    int count;
    int32_t top, unit;
  } volumes[] = {
      {"100000: unit 1, top 100500", minutes({{1, 5}, {1, 100000}, {1, 7}}), 2, 100500, 1},
      {"2500000: unit 100", minutes({{1, 0}, {1, 2500000}}), 1, 2512500, 100},
      {"the opening minute does not set the scale", minutes({{1, 9000000}, {1, 40}}), 1, 40, 1},
      {"a minute without a price does not count", minutes({{1, 1}, {0, 500000}, {1, 20}}), 2, 20, 1},
      {"no volume", minutes({{1, 0}}), 0, 0, 1},
      {"above 100000000: unit 10000", minutes({{1, 0}, {1, 200000000}}), 1, 201000000, 10000},
      {"the largest volume", minutes({{1, 0}, {1, INT32_MAX}}), 1, INT32_MAX, 10000},
  };
  for (const VolumeCase &c : volumes) {
    int32_t top = -1, unit = -1;
    layoutFS_volumeScale(c.items.data(), c.count, &top, &unit);
    // The top is the largest volume times 1.005, truncated: 40 gives 40.2 and stays 40. A volume
    // of exactly 100000 still has unit 1, and the largest possible one is held at INT32_MAX
    // instead of overflowing.
    EXPECT_EQ(std::pair(top, unit), std::pair(c.top, c.unit)) << c.what;
  }

  const struct {
    int32_t volume, average;
    const char *text;
  } amounts[] = {
      {5000, 12340, "617\xCD\xF2"},            // 6170000: 617万
      {10, 500, "500"},                        // below ten thousand: the number
      {0, 12340, "0"},
      {9000, 200000, "1.0\xD2\xDA"},           // 180000000: 亿, the division truncated
      {20000, 12340, "2468\xCD\xF2"},          // above 10000 hands: thousands
      {10000, 2000000000, "20000.0\xD2\xDA"},   // the product needs more than 32 bits
      {2000000, 2000000000, "4000000.0\xD2\xDA"},
  };
  // The amount is volume * average / 10: 5000 * 12340 / 10 = 6170000, and 10 * 500 / 10 = 500.
  for (const auto &a : amounts) {
    char text[32];
    layoutFS_amountText(a.volume, a.average, text, sizeof text);
    EXPECT_STREQ(text, a.text) << a.volume << " hands at " << a.average;
  }
}

// One text as drawString handed it to the observer: the position of its top left corner before any
// font offset, and its GBK bytes.
struct Drawn {
  int x, y;
  std::string text;
};

// The time-share page over the test market on a real cairo surface, the texts handed to the
// drawing context recorded.
class StockChartPaintTest : public StockChartPagesTest {
 protected:
  // The box's font image beside the market, so that texts are drawn (and seen).
  static void SetUpTestSuite() {
    MarketTest::SetUpTestSuite();
    std::error_code linked;
    // The error code overload does not throw, so a link that cannot be made, for example across
    // file systems, falls back to a copy.
    fs::create_hard_link(STOCK_FONT_IMAGE, market_ / "xfont.dat", linked);
    if (linked) fs::copy_file(STOCK_FONT_IMAGE, market_ / "xfont.dat");
    // The temporary stream closes here, so the file is complete when the settings are read again
    // two lines below.
    std::ofstream(market_ / "config.ini") << "debug-stock-level = 7\nffs-root-dir = /ffs\ntavrix-font-file = /xfont.dat\n";
    // Settings read earlier are dropped first, so that the file just written takes effect.
    sdk_ini_exit();
    sdk_ini_initialize();
    ASSERT_EQ(McFileSys_setRoot(market_.c_str()), 1);
  }
  void SetUp() override {
    StockChartPagesTest::SetUp();
    // A failed ASSERT in the base only leaves that function. Without this check the set-up would
    // go on with an application that may not exist.
    if (HasFatalFailure()) return;
    ASSERT_EQ(sdk_rdfs_init(), 0);
    ASSERT_EQ(graphics_font_init(), 1);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 526);
    dc_ = xdc_createForCairo(surface_);
    ASSERT_NE(dc_, nullptr);
    // The test market's layout percentages make panes wider than the page: panes of the page.
    *control_getRect(app_, 4040, 4041) = StockRect{10, 20, 460, 300};  // its h is the plot's bottom edge
    *control_getRect(app_, 4040, 4042) = StockRect{10, 305, 460, 150};
    *control_getRect(app_, 4040, 4043) = StockRect{475, 20, 160, 380};
    *control_getRect(app_, 4040, 4045) = StockRect{475, 100, 160, 380};
    scheme_ = control_getColorScheme();
    // The observer is a plain function pointer, so the lambda captures nothing and gets the
    // fixture through the context argument. It copies the text, whose buffer belongs to the
    // caller.
    xdc_setTextObserver(
        [](int x, int y, const char *text, int length, void *self) {
          static_cast<StockChartPaintTest *>(self)->drawn_.push_back({x, y, std::string(text, static_cast<size_t>(length))});
        },
        this);
  }
  void TearDown() override {
    // The observer holds a pointer to this fixture and must be gone before the fixture is.
    xdc_setTextObserver(nullptr, nullptr);
    // Both may still be null if the set-up stopped early. The context goes before the font system
    // is shut down, since it may own a selected font.
    if (dc_) xdc_destroy(dc_);
    if (surface_) cairo_surface_destroy(surface_);
    graphics_font_finalize();
    sdk_rdfs_exit();
    StockChartPagesTest::TearDown();
  }
  // Enters the page on a stock and reads its time-share file.
  void enter(int serial) {
    control_SetCurQh(static_cast<uint16_t>(serial));
    ASSERT_EQ(control_gotoInterface(STOCK_PAGE_FS, 0), 0);
    for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard)
      model_procReadEvent(app_, app_->hPoll.handles[0]);
  }
  void paint(int page = STOCK_PAGE_FS) {
    // The searches below therefore see only the texts of the latest painting.
    drawn_.clear();
    // A separate cairo context clears the surface, so a clip left in dc_ does not limit it. The
    // source operator is needed because blending a fully transparent colour would change nothing.
    cairo_t *cr = cairo_create(surface_);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    app_->paintDc = dc_;
    ASSERT_EQ(stock_pageEntry(page)->paint(), 0);
    app_->paintDc = nullptr;
    cairo_surface_flush(surface_);
  }
  uint32_t pixel(int x, int y) {
    const auto *data = cairo_image_surface_get_data(surface_);
    return reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_))[x];
  }
  uint32_t colour(int id) const { return model_schemeColor(scheme_, id); }
  // Accepts the colour anywhere in the 3 x 3 pixels around the point, for lines that may fall one
  // pixel beside it. The point must lie at least one pixel inside the surface.
  bool around(int x, int y, uint32_t c) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (pixel(x + dx, y + dy) == c) return true;
    return false;
  }
  // Counts exact matches only, so pixels blended by antialiasing are left out.
  int count(uint32_t c, int x, int y, int w, int h) {
    int n = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) n += pixel(i, j) == c;
    return n;
  }
  // The texts after the one equal to `caption`, in drawing order.
  std::string after(const std::string &caption, int skip = 0) const {
    // Takes the first text equal to the caption. With skip 1 it passes over one further text, as
    // where two captions are drawn before their values.
    for (size_t i = 0; i + 1 + skip < drawn_.size(); ++i)
      if (drawn_[i].text == caption) return drawn_[i + 1 + skip].text;
    return "<none>";
  }
  // The pointer leads into drawn_ and is valid only until the next painting.
  const Drawn *find(const std::string &text) const {
    for (const Drawn &d : drawn_)
      if (d.text == text) return &d;
    return nullptr;
  }
  int serialOf(const std::string &code) {
    for (const auto &s : truth_["stocks"])
      if (s["code"] == code) return s["serial"];
    // No stock has this code; 0 is also a serial that control_OpenFSFile refuses.
    return 0;
  }
  int textHeight(const std::string &text) {
    StockFontImpl *font = control_getFont(app_, 0);
    StockFontImpl *previous = xdc_selectFont(dc_, font);
    int w = 0, h = 0;
    xdc_getStringSize(dc_, &w, &h, text.c_str(), static_cast<int>(text.size()));
    // The earlier font is put back before the measuring font is released. Otherwise the context
    // would keep a freed font and release it once more when destroyed.
    xdc_selectFont(dc_, previous);
    xdc_releaseFont(font);
    return h;
  }

  cairo_surface_t *surface_ = nullptr;
  StockXdc *dc_ = nullptr;
  const StockColorScheme *scheme_ = nullptr;
  std::vector<Drawn> drawn_;
};

// A generator stock's day: its time-share file asked for on entry and read, then the price
// and average curves, the volume bars and the axes' end labels where an independent float32
// mapping, computed by python from the stock's known minutes, puts them.
TEST_F(StockChartPaintTest, TheCurvesAndBarsLieWhereTheMinutesPutThem) {
  const int serial = serialOf("600036");
  const auto &truth = stock(serial);
  control_SetCurQh(static_cast<uint16_t>(serial));
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_FS, 0), 0);
  const FSView &v = stock_chartViews()->fs;
  EXPECT_EQ(v.flags, 1u) << "requested, not yet read";
  const std::string requested = app_->files[2][STOCK_KIND_FS]->name;
  const std::string fsFile = truth["fs_file"];
  EXPECT_EQ(requested.substr(0, 10), "/HQOUTPUT/") << requested;
  // Only the start and the end of the path are checked, so the directories in between are left
  // open.
  EXPECT_EQ(requested.substr(requested.size() - fsFile.size()), fsFile);
  for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard)
    model_procReadEvent(app_, app_->hPoll.handles[0]);
  EXPECT_EQ(v.flags, static_cast<uint32_t>(STOCK_VIEW_DATA)) << "the file's arrival";
  // One sample shows that item i of the file is minute i of the known data.
  ASSERT_EQ(app_->pFSData.fsItem[5].dqjg, truth["minutes"][5]["price"].get<int>());

  paint();
  nlohmann::json prices = nlohmann::json::array(), averages = nlohmann::json::array(),
                 volumes = nlohmann::json::array();
  for (const auto &m : truth["minutes"]) {
    prices.push_back(m["price"]);
    averages.push_back(m["average"]);
    volumes.push_back(m["volume"]);
  }
  StockQuote q{};
  // The script needs the quote's time to know how many minutes have passed.
  ASSERT_EQ(stock3_getQuote(nullptr, static_cast<uint16_t>(serial), &q, nullptr), 0);
  const StockRect price = *control_getRect(app_, 4040, 4041), vol = *control_getRect(app_, 4040, 4042);
  const nlohmann::json input{{"price", {price.x, price.y, price.w, price.h}},
                             {"volume", {vol.x, vol.y, vol.w, vol.h}},
                             {"previous", truth["quote"]["values"][13]},
                             {"time", q.time},
                             {"th", textHeight("0")},
                             {"prices", prices},
                             {"averages", averages},
                             {"volumes", volumes}};
  // The clock becomes a minute index with the midday break left out: 11:30 gives 690 - 570 = 120,
  // 13:00 gives 780 - 660 = 120 and 14:30 gives 210, so n is 211. In the pane 10, 20, 460, 300 the
  // plot is 355 wide from x 50, and minute 0 lies at 51. The price plot's height is h - y - 26 =
  // 254, because this rectangle's h is a bottom edge.
  const std::string script =
      "def mapping(left, top, width, height, lo, hi):\n"
      "    sx = f(f(240 - -1) / f(width)); ox = left - t(f(f(-1) / sx))\n"
      "    sy = f(f(hi - lo) / f(height)) if hi != lo else 1.0; oy = top + t(f(f(hi) / sy))\n"
      "    return (lambda i: t(f(f(i) / sx)) + ox), (lambda v: oy - t(f(f(v) / sy)))\n"
      "hh, mm = divmod(d['time'], 100)\n"
      "n = min(mm + 60 * hh - 660, 240) + 1 if hh > 12 else min(mm + 60 * hh - 570, 120) + 1\n"
      "prev = d['previous']; prices = d['prices']\n"
      "move = max([abs(p - prev) for p in prices[:n] if p] + [t(prev * 0.014)])\n"
      "percent = t(move / prev * 1000)\n"
      "span = t(move * 1.05)\n"
      "x, y, w, h = d['price']\n"
      "X, Y = mapping(x + 40, y + 26, w - 105, h - y - 26, prev - span, prev + span)\n"
      "def label(v):\n"
      "    q = v // 1000\n"
      "    fmt = '%0.3f' if q < 10 else '%0.2f' if q < 100 else '%0.1f' if q < 1000 else '%0.0f'\n"
      "    return fmt % (v / 1000)\n"
      "vx, vy, vw, vh = d['volume']; y1 = vy + 1\n"
      "top = max(d['volumes'][i] for i in range(1, n + 1) if prices[i])\n"
      "unit = 10000 if top > 100000000 else 1000 if top > 10000000 else 100 if top > 1000000 else 10 if top > 100000 else 1\n"
      "top = t(top * 1.005)\n"
      "_, V = mapping(vx + 40, y1 + 26, vw - 105, vh - 26 - d['th'], 0, top)\n"
      "checks = [{'i': i, 'x': X(i), 'price': Y(prices[i]), 'average': Y(d['averages'][i]),\n"
      "           'volume': V(d['volumes'][i]), 'zero': V(0)} for i in (3, 40, 90, 121, 150, n - 2)]\n"
      "json.dump({'n': n, 'checks': checks, 'rightTop': label(prev + span), 'rightBottom': label(prev - span),\n"
      "           'leftTop': '%0.1f%%' % (percent / 10), 'unit': 'X%d' % unit, 'cursorX': X(0)}, open(sys.argv[2], 'w'))\n";
  const auto expected = python("fs", script, input);
  ASSERT_EQ(expected["n"].get<int>(), 211) << "the quotes' 14:30";

  const uint32_t priceColour = colour(5015), averageColour = colour(5032);
  // The six minutes lie on both sides of the midday break, the last one just before the end of the
  // curve.
  for (const auto &e : expected["checks"]) {
    const int i = e["i"], x = e["x"];
    EXPECT_TRUE(around(x, e["price"], priceColour)) << "minute " << i << " price at " << x << "," << e["price"];
    EXPECT_TRUE(around(x, e["average"], averageColour)) << "minute " << i << " average";
    const int top = e["volume"], zero = e["zero"];
    // Leaves room for three separate rows inside the bar; a shorter one could pass on its end
    // pixels alone.
    ASSERT_GT(zero - top, 3) << "minute " << i;
    // Top, middle and bottom prove an unbroken bar, which is drawn in the same colour as the
    // average line.
    for (int row : {top + 1, (top + zero) / 2, zero - 1})
      EXPECT_TRUE(pixel(x, row) == averageColour || pixel(x - 1, row) == averageColour) << "minute " << i << " bar row " << row;
  }
  for (const char *label : {"rightTop", "rightBottom", "leftTop", "unit"})
    EXPECT_NE(find(expected[label].get<std::string>()), nullptr) << label << " " << expected[label];
  // The title shows the last minute's price and average.
  const int last = expected["n"].get<int>() - 1;
  const char *f = layout_threeDecimals(app_) ? "%0.3f" : "%0.2f";
  char title[64];
  std::snprintf(title, sizeof title, f, truth["minutes"][last]["price"].get<int>() / 1000.0);
  EXPECT_NE(find(std::string("\xB7\xD6\xCA\xB1<\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6 ") + title), nullptr) << title;

  // The cursor at minute 0: the information column shows "09:30" and the line is drawn.
  stock_chartViews()->fs.cursor = 0;
  paint();
  EXPECT_EQ(after("\xCA\xB1\xBC\xE4"), "09:30");  // 时间
  const int x0 = expected["cursorX"];
  // The scan covers 246 rows. Asking for more than 200 needs a nearly full line, which the price
  // curve crossing this column could not supply.
  int cursorRows = 0;
  for (int yy = price.y + 30; yy < price.h - 4; ++yy) cursorRows += around(x0, yy, priceColour);
  EXPECT_GT(cursorRows, 200) << "the cursor line at minute 0";
}

// An index: no average line and no decimals in the title; its quote panel with the rising,
// flat and falling counts of its own market. A stock: its quote panel's rows and the tick list.
TEST_F(StockChartPaintTest, IndexPanelCountsAndTheTickList) {
  enter(serialOf("1A0001"));
  paint();
  const StockRect price = *control_getRect(app_, 4040, 4041), panel = *control_getRect(app_, 4040, 4043);
  // The inside of the plot only, x 50 to 404 and y 46 to 299, so titles and axis labels in the
  // same colours are not counted.
  const int x0 = price.x + 40, t = price.y + 26, W = price.w - 105, H = price.h - price.y - 26;
  EXPECT_EQ(count(colour(5032), x0, t, W, H), 0) << "no average line for an index";
  EXPECT_GT(count(colour(5015), x0, t, W, H), 200) << "its price line";
  const auto &index = stock(serialOf("1A0001"));
  char title[64];
  std::snprintf(title, sizeof title, "%0.0f", index["minutes"][210]["price"].get<int>() / 1000.0);
  EXPECT_NE(find(std::string("\xB7\xD6\xCA\xB1<\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6 ") + title), nullptr) << title;

  // The counts of market 0's A shares, B shares and funds, from the generator's quotes.
  int rise = 0, flat = 0, fall = 0;
  for (const auto &s : truth_["stocks"]) {
    // Only market 0 and types up to 2 count for this index.
    if (s["market"] != 0 || s["type"].get<int>() > 2) continue;
    const auto &v = s["quote"]["values"];
    const int open = v[14], latest = v[12], previous = v[13];
    // A stock without an open, latest or previous price counts as flat, like one whose price did
    // not change.
    if (open == 0 || latest == 0 || previous == 0 || latest == previous) ++flat;
    else ++(latest > previous ? rise : fall);
  }
  // Without one rising or falling stock the comparisons below would match zeros and prove little.
  ASSERT_GT(rise + fall, 0);
  EXPECT_EQ(after("\xC9\xCF\xD5\xC7\xBC\xD2\xCA\xFD"), std::to_string(rise));  // 上涨家数
  EXPECT_EQ(after("\xC6\xBD\xC5\xCC\xBC\xD2\xCA\xFD"), std::to_string(flat));  // 平盘家数
  EXPECT_EQ(after("\xCF\xC2\xB5\xF8\xBC\xD2\xCA\xFD"), std::to_string(fall));  // 下跌家数
  // Thirteen rows of H / 13: the last caption on row 13.
  const int R = control_getRect(app_, 4040, 4045)->h / 13;
  const Drawn *lastRow = find("\xCF\xC2\xB5\xF8\xBC\xD2\xCA\xFD");
  ASSERT_NE(lastRow, nullptr);
  // With a height of 380 a row is 380 / 13 = 29 high, so the thirteenth caption lies at 20 + 2 +
  // 12 * 29 = 370.
  EXPECT_EQ(std::pair(lastRow->x, lastRow->y), std::pair(panel.x, panel.y + 2 + 12 * R));
  // A falling or rising index shows its change without a sign.
  EXPECT_EQ(after("\xD6\xB8\xCA\xFD\xD5\xC7\xB5\xF8").find('-'), std::string::npos);  // 指数涨跌

  // Another index counts only its own market; an index of neither code shows blanks.
  enter(serialOf("399001"));
  paint();
  int rise1 = 0;
  for (const auto &s : truth_["stocks"]) {
    if (s["market"] != 1 || s["type"].get<int>() > 2) continue;
    const auto &v = s["quote"]["values"];
    // The same rule for market 1, where only the rising stocks are needed.
    rise1 += v[14] != 0 && v[12] != 0 && v[13] != 0 && v[12].get<int>() > v[13].get<int>();
  }
  EXPECT_EQ(after("\xC9\xCF\xD5\xC7\xBC\xD2\xCA\xFD"), std::to_string(rise1));

  // A stock: nineteen rows of H / 19, the order book's levels in hands.
  const int serial = serialOf("600036");
  const auto &s = stock(serial);
  enter(serial);
  paint();
  const int R19 = control_getRect(app_, 4040, 4045)->h / 19;
  const Drawn *outer = find("\xCD\xE2\xC5\xCC");  // 外盘
  ASSERT_NE(outer, nullptr);
  // Nineteen rows of 380 / 19 = 20 each: the last caption lies at 20 + 2 + 18 * 20 = 382.
  EXPECT_EQ(outer->y, panel.y + 2 + 18 * R19);
  const auto &sq = s["quote"]["values"];
  const int bids = sq[7].get<int>() + sq[9].get<int>() + sq[11].get<int>() + sq[29].get<int>() + sq[31].get<int>();
  const int asks = sq[1].get<int>() + sq[3].get<int>() + sq[5].get<int>() + sq[33].get<int>() + sq[35].get<int>();
  // With an empty order book the ratio would divide by zero, so it is not checked.
  if (bids + asks != 0) {
    char ratio[32];
    // Bids of 300 against asks of 100 give +50.00%. A minus sign comes from the number itself, so
    // only the plus is added by hand.
    std::snprintf(ratio, sizeof ratio, "%s%0.2f%%", bids > asks ? "+" : "", (bids - asks) * 100.0 / (bids + asks));
    EXPECT_EQ(after("\xCE\xAF\xB1\xC8", 1), ratio) << "委比 after its caption and 委差";
  }
  EXPECT_EQ(after("\xC2\xF2\xD2\xBB", 1), std::to_string(sq[7].get<int>() / 100)) << "买一's volume in hands";

  // The tick list: the newest minute first, rows 19 apart from y + h - 19 while they fit.
  app_->stInterParam.chartInfo = 1;
  StockRect &ticks = *control_getRect(app_, 4040, 4045);
  // A lower pane than before, so that the rows do not all fit and the page size is decided by the
  // height. The lowest row lies at 100 + 200 - 19 = 281.
  ticks = StockRect{475, 100, 160, 200};
  paint();
  const int th = textHeight("09:30");
  const Drawn *newest = find("14:30");
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(std::pair(newest->x, newest->y), std::pair(ticks.x + 1, ticks.y + 181));
  int rows = 0;
  // Counts rows upwards as long as their text stays below the heading. With a text height of 20
  // the rows are 281, 262 and so on up to 148; the next, 129, would start above the limit of 118
  // and ends the count at eight.
  for (int Y = ticks.y + 181; Y - th >= ticks.y + 18; Y -= 19) ++rows;
  EXPECT_EQ(stock_chartViews()->ticks.pageSize, rows);
  if (th == 20) {
    EXPECT_EQ(rows, 8);
  }
  // Rows are recognised by their left edge and the form of their text, five characters with a
  // colon in the middle, and are collected in drawing order from the bottom up.
  std::vector<int> rowYs;
  for (const Drawn &d : drawn_)
    if (d.x == ticks.x + 1 && d.text.size() == 5 && d.text[2] == ':') rowYs.push_back(d.y);
  ASSERT_EQ(static_cast<int>(rowYs.size()), rows);
  EXPECT_EQ(rowYs.back(), ticks.y + 181 - 19 * (rows - 1));
  // Scrolled back by the user the list stays where it is.
  StockTickScroll &scroll = stock_chartViews()->ticks;
  // An older minute than the latest. A painting that reset the list to the newest minute would put
  // 14:30 back into the lowest row.
  scroll.newest = 100;
  paint();
  char price100[32];
  std::snprintf(price100, sizeof price100, layout_threeDecimals(app_) ? "%0.3f" : "%0.2f",
                s["minutes"][100]["price"].get<int>() / 1000.0);
  ASSERT_GT(drawn_.size(), 3u);
  const Drawn *firstRow = nullptr;
  for (const Drawn &d : drawn_)
    if (d.x == ticks.x + 1 && d.y == ticks.y + 181) firstRow = &d;
  ASSERT_NE(firstRow, nullptr);
  EXPECT_NE(firstRow->text, "14:30");
  const Drawn *priceDrawn = find(price100);
  ASSERT_NE(priceDrawn, nullptr) << price100;
  // The price of minute 100 on the lowest row shows that the scroll position itself is the newest
  // row listed.
  EXPECT_EQ(priceDrawn->y, ticks.y + 181);
}


// A suspended stock (its quote past ten minutes without an open price): blank title values,
// three spaces for the average, and no tick rows.
TEST_F(StockChartPaintTest, ASuspendedStockShowsBlanks) {
  const int serial = serialOf("000063");
  ASSERT_TRUE(stock(serial)["suspended"].get<bool>());
  enter(serial);
  // A cursor within the day makes the cursor column appear, where the average has to be blank as
  // well.
  stock_chartViews()->fs.cursor = 5;
  paint();
  EXPECT_NE(find("\xB7\xD6\xCA\xB1<\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6      "), nullptr) << "分时<分时走势 and blanks";
  EXPECT_NE(find(" \xBE\xF9\xBC\xDB     "), nullptr) << "均价 and blanks";
  EXPECT_EQ(after("\xBE\xF9\xBC\xDB"), "   ") << "the average in the cursor column";
  app_->stInterParam.chartInfo = 1;
  paint();
  // No row is laid out at all, instead of rows with empty texts.
  EXPECT_EQ(stock_chartViews()->ticks.pageSize, 0);
}

TEST(StockKLinePane, PriceTextsAndIndicatorExtremes) {
  // The surface is tiny because only the formatted texts are compared, not pixels.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
  StockXdc *dc = xdc_createForCairo(surface);
  const struct {
    int32_t value;
    int three;
    const char *text;
  } prices[] = {{0, 1, "  "}, {1000000, 1, "1000"}, {999999, 0, "1000.00"}, {12340, 0, "12.34"}, {12345, 1, "12.345"}};
  for (const auto &p : prices) {
    char text[32];
    EXPECT_EQ(layoutRX_formatPrice(dc, p.value, 0, p.three, text, nullptr), 1);
    EXPECT_STREQ(text, p.text) << p.value;
  }
  char text[32];
  EXPECT_EQ(layoutRX_formatPrice(nullptr, 1, 0, 0, text, nullptr), -1);
  xdc_destroy(dc);
  cairo_surface_destroy(surface);
}

// The K-line page of a generator stock with the fonts: the titles, the MACD bars coloured by
// sign and WR drawn with 0 at the top where an independent float32 mapping puts them, the
// cursor day's column and an empty history.
TEST_F(StockChartPaintTest, IndicatorPaneTitlesAndTheDayColumn) {
  const int serial = serialOf("600036");
  control_SetCurQh(static_cast<uint16_t>(serial));
  app_->klinePeriod = STOCK_PERIOD_DAY;
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_KLINE, 0), 0);
  for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard)
    model_procReadEvent(app_, app_->hPoll.handles[0]);
  KLineSet &set = app_->klines;
  ASSERT_GT(set.count, 40);
  ASSERT_EQ(app_->techParams.selected, 1) << "MACD";
  *control_getRect(app_, 4030, 4031) = StockRect{20, 40, 560, 200};
  *control_getRect(app_, 4030, 4032) = StockRect{20, 245, 560, 100};
  *control_getRect(app_, 4030, 4033) = StockRect{20, 350, 560, 150};
  *control_getRect(app_, 4030, 4034) = StockRect{};
  KSView &v = stock_chartViews()->ks;
  // Shows exactly 40 bars, the number the script below uses as its end.
  v.first = 0, v.last = 40, v.cursor = -1;
  app_->stInterParam.repaintFlags = 0xFFFF;
  auto paintPage = [&] { paint(STOCK_PAGE_KLINE); };
  paintPage();
  ASSERT_FALSE(drawn_.empty());
  // Compares only the start of a text, since the numbers that follow in a title depend on the
  // data.
  auto titled = [&](const std::string &head) {
    for (const Drawn &d : drawn_)
      if (d.text.rfind(head, 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(titled("\xC8\xD5\xCF\xDF MA(")) << "日线 MA(...)<";
  EXPECT_TRUE(titled("AMOUNT(") || titled("VOL(")) << "the volume averages";
  EXPECT_TRUE(titled("MACD(12,26,9)<"));
  EXPECT_NE(find(">"), nullptr);

  // The indicator pane's mapping, computed by python from its values and the pane.
  StockFontImpl *font = control_getFont(app_, 4);
  StockFontImpl *previous = xdc_selectFont(dc_, font);
  int tw = 0, th = 0;
  xdc_getStringSize(dc_, &tw, &th, "200", 3);
  // The measuring font is taken out of the context before its release, so the context is not left
  // with a freed font.
  xdc_selectFont(dc_, previous);
  xdc_releaseFont(font);
  auto valuesOf = [&](int line) {
    nlohmann::json out = nlohmann::json::array();
    for (int i = 0; i < 40; ++i) {
      // A value that is not valid becomes a JSON null, which the script reads as None and leaves
      // out of the range and the checks.
      const TechIndexValue &x = set.selected.out[i];
      out.push_back(x.flags[line] == 1 && x.values[line] != STOCK_TECH_NO_VALUE ? nlohmann::json(x.values[line]) : nlohmann::json());
    }
    return out;
  };
  const StockRect zb = *control_getRect(app_, 4030, 4033);
  // One script serves both indicators. The range grows outwards for either sign: a top of -1000
  // moves to -995 and a bottom of -1000 to -1005. With wr set, the top is 0 and the bottom 100000,
  // which makes the scale negative and puts 0 on the first plot row. The first and last bars are
  // left out of the checks.
  const std::string script =
      "x, y, w, h = d['pane']; y += 1\n"
      "px, py, pw, ph = x, y + 26, w - 65, h - 26 - d['th']\n"
      "lines = d['lines']; end = 40; first = 0\n"
      "vals = [v for l in lines for v in l if v is not None]\n"
      "hi, lo = max(vals), min(vals)\n"
      "hi = t(hi * 0.995) if hi < 0 else t(hi * 1.005)\n"
      "lo = t(lo * 1.005) if lo < 0 else t(lo * 0.995)\n"
      "if d['wr']: hi, lo = 0, 100000\n"
      "sx = f(f(first - 1 - end) / f(pw)); ox = px - t(f(f(end) / sx))\n"
      "sy = f(f(hi - lo) / f(ph)); oy = py + t(f(f(hi) / sy))\n"
      "X = lambda i: t(f(f(i) / sx)) + ox\n"
      "Y = lambda v: oy - t(f(f(v) / sy))\n"
      "res = [{'i': i, 'x': X(i), 'zero': Y(0), 'y': Y(lines[d['line']][i])}\n"
      "       for i in range(1, end - 1) if lines[d['line']][i] is not None]\n"
      "json.dump(res, open(sys.argv[2], 'w'))\n";
  const nlohmann::json macdIn{{"pane", {zb.x, zb.y, zb.w, zb.h}}, {"th", th}, {"wr", false}, {"line", 2},
                              {"lines", {valuesOf(0), valuesOf(1), valuesOf(2)}}};
  const auto macd = python("macd", script, macdIn);
  ASSERT_GT(macd.size(), 20u);
  int positive = 0, negative = 0;
  for (const auto &e : macd) {
    const int x = e["x"], zero = e["zero"], y = e["y"];
    // Bars shorter than three pixels have their middle so close to the zero line that the colour
    // there would prove nothing.
    if (std::abs(zero - y) < 3) continue;
    // Rows count downwards, so a y smaller than the zero row means a positive value.
    const uint32_t c = colour(y < zero ? 5047 : 5046);
    (y < zero ? positive : negative)++;
    const int mid = (zero + y) / 2;
    EXPECT_TRUE(pixel(x, mid) == c || pixel(x - 1, mid) == c) << "day " << e["i"] << " bar of " << (y < zero ? "+" : "-");
  }
  EXPECT_GT(positive + negative, 10);

  // WR: 0 at the top of the pane.
  app_->techParams.selected = TIT_WR;
  // The old results are cleared and the type is set before the computation, so that no MACD value
  // remains among those read by valuesOf.
  set.selected = TechIndexBlock{};
  techIndex_setType(&set.selected.info, TIT_WR);
  ASSERT_GE(techIndex_compute(&set, TIT_WR), 0);
  paintPage();
  const nlohmann::json wrIn{{"pane", {zb.x, zb.y, zb.w, zb.h}}, {"th", th}, {"wr", true}, {"line", 0},
                            {"lines", {valuesOf(0), valuesOf(1)}}};
  const auto wr = python("wr", script, wrIn);
  ASSERT_GT(wr.size(), 20u);
  int onLine = 0;
  for (const auto &e : wr) onLine += around(e["x"], e["y"], colour(5043));
  // A quarter of the points may miss, for example where another line is drawn over this one.
  EXPECT_GT(onLine, static_cast<int>(wr.size()) * 3 / 4);
  // The pane starts at 350, so the row is 350 + 1 + 26 = 377.
  EXPECT_EQ(wr[0]["zero"].get<int>(), zb.y + 1 + 26) << "0 at the top";
  EXPECT_TRUE(titled("W/R(10,6)<"));

  // The cursor day's column: its date, close and change against the day before.
  v.cursor = 3;
  paintPage();
  // Bars run from newest to oldest, so the day before bar 3 is bar 4.
  const KLine &day = set.KLines[3], &before = set.KLines[4];
  char date[16], close[16];
  // The date is one number: 20260105 / 100 % 100 is 1 and 20260105 % 100 is 5, which is drawn as
  // 01 05.
  std::snprintf(date, sizeof date, "%02d %02d", day.date / 100 % 100, day.date % 100);
  std::snprintf(close, sizeof close, layout_threeDecimals(app_) ? "%0.3f" : "%0.2f", day.closePrice / 1000.0);
  EXPECT_EQ(after("\xCA\xB1\xBC\xE4"), date);   // 时间
  EXPECT_EQ(after("\xCA\xD5\xC5\xCC"), close);  // 收盘
  const std::string change = after("\xD5\xC7\xB7\xF9");  // 涨幅
  ASSERT_FALSE(change.empty());
  // On an unchanged close the first character is compared with itself, so no sign is demanded.
  EXPECT_EQ(change[0], day.closePrice > before.closePrice ? '+' : day.closePrice < before.closePrice ? '-' : change[0]);
  char cell[32];
  std::snprintf(cell, sizeof cell, "%d/%02d/%02d", day.date / 10000, day.date / 100 % 100, day.date % 100);
  EXPECT_NE(find(cell), nullptr) << "the cursor's date under the indicator pane";

  // No day with data: panes, captions and axes, no candle.
  v.cursor = -1;
  // Only the bars are cleared; the count keeps its value, so the page has to recognise empty days
  // by their zero prices.
  std::memset(set.KLines, 0, sizeof set.KLines);
  paintPage();
  const StockRect pane = *control_getRect(app_, 4030, 4031);
  // Leaves out the 65 columns of the value axis at the right and the title rows, where the same
  // colours would not mean a candle.
  EXPECT_EQ(count(colour(5014), pane.x, pane.y + 27, pane.w - 65, pane.h - 28) +
                count(colour(5016), pane.x, pane.y + 27, pane.w - 65, pane.h - 28),
            0);
  EXPECT_FALSE(drawn_.empty());
}

}  // namespace
}  // namespace stocktest
