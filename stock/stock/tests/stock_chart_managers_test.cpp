// The chart pages' managers: the K-line view's cursor and zoom moves, the time-share cursor,
// the tick list's scroll, and the pages' keys through the page table over the test market.
#include "sdk_test_clock.h"
#include "stock_chart_managers.h"
#include "stock_layout.h"
#include "stock_layout_kline.h"
#include "stock_xdc.h"
#include "stock_control.h"
#include "stock_market_fixture.h"
#include "stock_pages.h"

#include <array>
#include <cairo.h>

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

TEST(StockKLinePane, PriceRangeWideningAndLineColours) {
  struct Case {
    int32_t high, low;  // of the one bar; 0 = no bar
    int32_t maHigh;     // a valid price average above the bar, 0 = none
    int32_t wantHigh, wantLow;
  };
  const Case cases[] = {
      {2000, 1000, 0, 2009, 995},     // a low of 1000: by 0.5 % (2000 x 1.005 is just below 2010 in binary)
      {2000, 1001, 0, 2050, 951},     // above 1000: by 50
      {0, 0, 0, 0, 0},                // no bar: both 0
      {2000, 1500, 2600, 2650, 1450}, // the averages widen the range
  };
  for (const Case &c : cases) {
    KLineSet set{};
    if (c.high) set.KLines[0] = KLine{20260101, c.high, c.low, c.low, c.high, 1, 1};
    set.ma.info.lineCount = 1;
    if (c.maHigh) set.ma.out[0].values[0] = c.maHigh, set.ma.out[0].flags[0] = 1;
    int32_t high = -1, low = -1;
    layoutRX_priceRange(&set, 0, 1, &high, &low);
    EXPECT_EQ(std::pair(high, low), std::pair(c.wantHigh, c.wantLow)) << c.high << "/" << c.low;
  }
  const int colours[] = {5015, 5032, 5021, 5016, 5015, 5014, 5013, 5001, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(layoutRX_lineColor(i), colours[i]) << i;
  EXPECT_EQ(layoutRX_lineColor(-1), -1);
}

// The pages' keys over the started test market, the stocks sorted by serial.
class StockChartPagesTest : public BoxFilesMarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    model_deleteApplication(app_);
    sdk_testClock_hold(1);
    startOverMarket(market_ / "market", &app_);
    ASSERT_EQ(model_sort(app_, STOCK_COL_QH, 0), 0);
    ASSERT_GE(app_->sortResult.count, 2);
    stock_clearPageEntries();
    layout_installPainters();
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
  EXPECT_EQ(key(STOCK_KEY_OK, 2), 0);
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

// The candle pane on a real cairo surface: every shown bar's body, shadows and colour where
// an independent float32 mapping, computed by python from the pane and the prices, puts them.
TEST_F(StockChartPagesTest, CandlesLieWhereTheirPricesPutThem) {
  KLineSet &set = app_->klines;
  set = KLineSet{};
  const int count = 30;
  for (int i = 0; i < count; ++i) {
    KLine &k = set.KLines[i];
    const int base = 10000 + 300 * ((i * 7) % 11);
    const bool rising = i % 3 != 0;
    k.date = 20260101 + i;
    k.openPrice = rising ? base : base + 400 + 20 * i;
    k.closePrice = rising ? base + 400 + 20 * i : base;
    k.high = std::max(k.openPrice, k.closePrice) + 150 + 10 * i;
    k.low = std::min(k.openPrice, k.closePrice) - 120 - 5 * i;
    k.curAmount = 5000 + 1700 * ((i * 5) % 13);
  }
  set.KLines[13] = KLine{};  // a day without trading
  set.count = count;
  KSView &v = stock_chartViews()->ks;
  v = KSView{};
  v.first = 0, v.last = count, v.cursor = -1, v.bars = count, v.flags = STOCK_VIEW_DATA;
  app_->stInterParam.repaintFlags = 0xFFFF;
  // The test market's layout percentages make panes wider than the page: a pane of the page.
  StockRect *paneSlot = control_getRect(app_, 4030, 4031);
  ASSERT_NE(paneSlot, nullptr);
  *paneSlot = StockRect{20, 40, 560, 240};
  *control_getRect(app_, 4030, 4032) = StockRect{20, 290, 560, 120};

  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 526);
  StockXdc *dc = xdc_createForCairo(surface);
  ASSERT_NE(dc, nullptr);
  app_->paintDc = dc;
  ASSERT_EQ(stock_pageEntry(STOCK_PAGE_KLINE)->paint(), 0) << "both panes through the page's row";
  app_->paintDc = nullptr;
  cairo_surface_flush(surface);
  const auto *data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride)[x]; };

  const StockRect pane = *control_getRect(app_, 4030, 4031);
  const StockColorScheme *scheme = control_getColorScheme();
  const uint32_t background = model_schemeColor(scheme, 5001), rise = model_schemeColor(scheme, 5014),
                 fall = model_schemeColor(scheme, 5016);
  ASSERT_NE(rise, fall);

  // The expected geometry: plot (x, y + 26, w - 65, h - 26); bars end .. first - 1 from the left
  // edge to the right one, prices high .. low from the top down, float32 scales, truncation.
  nlohmann::json bars = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    const KLine &k = set.KLines[i];
    bars.push_back({k.openPrice, k.closePrice, k.high, k.low, k.curAmount});
  }
  const fs::path in = market_ / "candles-in.json", out = market_ / "candles-out.json";
  const StockRect volumes = *control_getRect(app_, 4030, 4032);
  std::ofstream(in) << nlohmann::json{{"pane", {pane.x, pane.y, pane.w, pane.h}},
                                      {"volumes", {volumes.x, volumes.y, volumes.w, volumes.h}},
                                      {"bars", bars}}
                           .dump();
  const std::string script =
      "import json, struct, sys\n"
      "f = lambda v: struct.unpack('f', struct.pack('f', v))[0]\n"
      "t = lambda v: int(v)\n"
      "d = json.load(open(sys.argv[1]))\n"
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
  std::ofstream(market_ / "candles.py") << script;
  const std::string command = std::string(STOCK_PYTHON) + " '" + (market_ / "candles.py").string() + "' '" +
                              in.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto expected = nlohmann::json::parse(readFile(out));
  ASSERT_EQ(expected.size(), static_cast<size_t>(count - 1));

  // A line of width 1 on a whole coordinate covers the pixel before it or the one at it.
  auto near = [&](int x, int y, uint32_t c) { return pixel(x, y) == c || pixel(x - 1, y) == c; };
  int risingSeen = 0, fallingSeen = 0;
  for (const auto &e : expected) {
    const int i = e["i"], x = e["x"], high = e["high"], low = e["low"], top = e["top"], bottom = e["bottom"],
              half = e["half"];
    const bool falling = e["falling"];
    const uint32_t c = falling ? fall : rise;
    ASSERT_GE(half, 2);
    ASSERT_GT(bottom - top, 4) << "bar " << i;
    // The shadows reach the high and the low and stop there.
    EXPECT_TRUE(near(x, high + 1, c) || near(x, high, c)) << "bar " << i << " upper shadow";
    EXPECT_TRUE(near(x, low - 1, c)) << "bar " << i << " lower shadow";
    EXPECT_EQ(pixel(x, high - 2), background) << "bar " << i << " above the high";
    if (low + 2 < pane.y + pane.h) {
      EXPECT_EQ(pixel(x, low + 2), background) << "bar " << i << " below the low";
    }
    const int mid = (top + bottom) / 2;
    if (falling) {
      ++fallingSeen;
      for (int dx : {-half, 0, half}) EXPECT_EQ(pixel(x + dx, mid), c) << "bar " << i << " filled body";
      EXPECT_EQ(pixel(x, top), c) << "bar " << i << " body top";
      EXPECT_EQ(pixel(x - half, bottom - 1), c) << "bar " << i << " body bottom";
      EXPECT_EQ(pixel(x - half, top - 1), background) << "bar " << i << " above the body's corner";
    } else {
      ++risingSeen;
      EXPECT_EQ(pixel(x, mid), background) << "bar " << i << " hollow body";
      EXPECT_NE(pixel(x - half + 1, mid) | pixel(x - half, mid), background) << "bar " << i << " outline";
      EXPECT_EQ(pixel(x - half - 1, mid), background) << "bar " << i << " outside the outline";
    }
    // The volume bar: from its volume's row down to the zero row, in the day's colour.
    const int volTop = e["volTop"], volBottom = e["volBottom"];
    ASSERT_GT(volBottom - volTop, 4) << "bar " << i;
    if (falling) {
      EXPECT_EQ(pixel(x, volTop), c) << "bar " << i << " volume top";
      EXPECT_EQ(pixel(x, volBottom - 2), c) << "bar " << i << " volume bottom";
    } else {
      EXPECT_EQ(pixel(x, (volTop + volBottom) / 2), background) << "bar " << i << " hollow volume bar";
      EXPECT_NE(pixel(x, volTop) | pixel(x, volTop + 1), background) << "bar " << i << " volume outline";
    }
    EXPECT_EQ(pixel(x, volTop - 2), background) << "bar " << i << " above its volume";
  }
  EXPECT_GT(risingSeen, 5);
  EXPECT_GT(fallingSeen, 5);
  // The day without trading leaves its column empty.
  const int gapX = expected[12]["x"].get<int>() + (expected[13]["x"].get<int>() - expected[12]["x"].get<int>()) / 2;
  for (int y = pane.y + 27; y < pane.y + pane.h; ++y) ASSERT_EQ(pixel(gapX, y), background) << y;

  // Without the data repaint bit: the background only.
  app_->stInterParam.repaintFlags = 0x1;
  app_->paintDc = dc;
  ASSERT_EQ(DrawRX(app_), 1);
  app_->paintDc = nullptr;
  cairo_surface_flush(surface);
  const auto &e = expected[0];
  EXPECT_EQ(pixel(e["x"].get<int>(), (e["top"].get<int>() + e["bottom"].get<int>()) / 2), background);
  xdc_destroy(dc);
  cairo_surface_destroy(surface);
}

// Entering the K-line page asks for the stock's K-line file; until it arrives the page has no
// data, and its arrival resets the view over the bars read.
TEST_F(StockChartPagesTest, TheKLineFileIsRequestedOnEntryAndItsArrivalShowsTheBars) {
  const int serial = static_cast<int>(sorted().pairs[0].qh);
  control_SetCurQh(static_cast<uint16_t>(serial));
  app_->klinePeriod = STOCK_PERIOD_DAY;
  ASSERT_EQ(control_gotoInterface(STOCK_PAGE_KLINE, 0), 0);
  const KSView &v = stock_chartViews()->ks;
  EXPECT_EQ(v.flags, 1u) << "requested, not yet read";
  EXPECT_EQ(app_->klines.count, 0);
  EXPECT_EQ(std::string(app_->files[2][STOCK_KIND_KF]->name), "/" + stock(serial)["kline_file"].get<std::string>());
  for (int guard = 0; guard < 20 && app_->hPoll.nPollCount > 0; ++guard)
    model_procReadEvent(app_, app_->hPoll.handles[0]);
  EXPECT_GT(app_->klines.count, 1);
  EXPECT_EQ(v.flags, static_cast<uint32_t>(STOCK_VIEW_DATA)) << "the file's arrival";
  EXPECT_EQ(std::tuple(v.bars, v.first, v.last, v.shown), std::tuple(app_->klines.count, 0, 79, 80));
}

}  // namespace
}  // namespace stocktest
