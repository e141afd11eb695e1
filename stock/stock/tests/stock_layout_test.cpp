// The pages' shared drawing on a real surface: text cells (sizes written back, selected
// styles, exact centring, texts drawn as they are), captions, the chart axes' labels (the
// texts handed to drawString), their colours and positions read as pixels, the grid, the
// value range of a K-line series and the paint entries' frame.
#include "stock_test_env.h"

#include "sdk_test_clock.h"

#include "stock_control.h"
#include "stock_layout.h"
#include "stock_layout_list.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_quote_list.h"

#include <cstring>
#include <string>
#include <vector>

namespace stocktest {
namespace {

class LayoutTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    app_ = newDrawingApp(8, 5, 3);
    ASSERT_NE(app_, nullptr);
    for (auto [id, value] : kColours) model2_setColorItem(app_, id, value);
    scheme_ = model_currentColorScheme(app_);
    ASSERT_NE(scheme_, nullptr);
    font_ = control_getFont(app_, 0);
    ASSERT_NE(font_, nullptr);
    xdc_selectFont(dc_, font_);
    observeTexts();
  }
  void TearDown() override {
    xdc_setTextObserver(nullptr, nullptr);
    xdc_selectFont(dc_, nullptr);
    xdc_releaseFont(font_);
    model_deleteApplication(app_);
    DrawTest::TearDown();
  }
  uint32_t c(int item) const { return model_schemeColor(scheme_, item) | 0xFF000000u; }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Drawn &d : drawn_) out.push_back(d.text);
    return out;
  }
  // Pixels of exactly this colour inside (x, y, w, h).
  int count(uint32_t colour, int x, int y, int w, int h) {
    int n = 0;
    for (int j = std::max(0, y); j < std::min(526, y + h); ++j)
      for (int i = std::max(0, x); i < std::min(640, x + w); ++i) n += pixel(i, j) == colour;
    return n;
  }
  std::pair<int, int> measure(const std::string &text) {
    int w = 0, h = 0;
    xdc_getStringSize(dc_, &w, &h, text.c_str(), static_cast<int>(text.size()));
    return {w, h};
  }

  static constexpr std::pair<int, uint32_t> kColours[] = {
      {5001, 0x000000}, {5002, 0x204080}, {5011, 0xFFFF00}, {5012, 0x00FF00}, {5013, 0x00FFFF},
      {5014, 0xFF0000}, {5015, 0xFFFFFF}, {5016, 0x00C000}, {5021, 0x800000}, {5022, 0xC0C0C0},
      {5053, 0x808080},
  };
  AppStock3 *app_ = nullptr;
  const StockColorScheme *scheme_ = nullptr;
  StockFontImpl *font_ = nullptr;
};

TEST_F(LayoutTest, CellsTakeTheMeasuredSizeAndDrawTheirSelectedStyles) {
  // A zero size takes the text's measure and keeps it on the next call.
  const auto [tw, th] = measure("600000");
  int w = 0, h = 0;
  layout_drawCell("600000", c(5049), c(5001), 20, 30, &w, &h, 0, app_);
  EXPECT_EQ(w, tw);
  EXPECT_EQ(h, th);
  layout_drawCell("600000", c(5049), c(5001), 20, 30, &w, &h, 0, app_);
  EXPECT_EQ(std::pair(w, h), std::pair(tw, th));
  // Not filled (its background is the page's), outlined in 5053, the text 2 left of centre.
  EXPECT_NE(pixel(20 + w / 2, 31) & 0x00FFFFFF, 0u) << "outlined";
  EXPECT_EQ(pixel(20 + w / 2, 30 + h - 1) >> 24, 0u) << "the page background is not filled";
  ASSERT_EQ(drawn_.size(), 2u);
  EXPECT_EQ(drawn_[1].x, 20 - 2);
  EXPECT_EQ(drawn_[1].y, 30 + 2);

  struct Case {
    int flags;
    uint32_t fill;  // 0: not filled
    int text;       // colour item of the text
    int dx;         // text x from the centred position
    bool border;
  } cases[] = {
      {0x4, 0, 5013, -2, true},            // selected without a style: page background, text 5013
      {0x4 | 0x200, 5002, 5011, 0, true},  // centred exactly
      {0x4 | 0x100, 5002, 5012, -2, false},
      {0x4 | 0x80, 5002, 5012, -2, true},
      {0x4 | 0x10, 5002, 5049, -2, true},  // the caller's text colour kept
      {0x4 | 0x20, 0, 5013, 5, false},
      {0x200, 0x112233, 5049, 0, true},    // not selected: the caller's colours
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.flags);
    clear();
    drawn_.clear();
    int cw = 120, ch = 40;
    layout_drawCell("600000", c(5049), 0xFF112233, 200, 100, &cw, &ch, k.flags, app_);
    const uint32_t fill = k.fill == 0 ? 0 : k.fill == 0x112233 ? 0xFF112233 : c(static_cast<int>(k.fill));
    EXPECT_EQ(pixel(203, 138), fill);
    // The outline is antialiased across rows 100 and 101: present or the fill.
    if (k.border)
      EXPECT_NE(pixel(260, 101), fill);
    else
      EXPECT_EQ(pixel(260, 101), fill);
    ASSERT_EQ(drawn_.size(), 1u);
    EXPECT_EQ(drawn_[0].x, 200 + (120 - tw) / 2 + k.dx);
    EXPECT_EQ(drawn_[0].y, 100 + (40 - th) / 2 + 2);
    EXPECT_GT(count(c(k.text), 200, 100, 120, 40), 0) << "text colour";
  }

  // A name with format characters is drawn as it is; an empty text only fills and outlines.
  drawn_.clear();
  w = h = 0;
  layout_drawCell("50%s%d", c(5049), c(5001), 0, 0, &w, &h, 0, app_);
  ASSERT_EQ(texts(), std::vector<std::string>{"50%s%d"});
  clear();
  int ew = 30, eh = 20;
  layout_drawCell("", c(5049), c(5002), 300, 300, &ew, &eh, 0, app_);
  EXPECT_EQ(pixel(305, 315), c(5002));
  EXPECT_NE(pixel(315, 301), c(5002)) << "outlined";
  EXPECT_EQ(drawn_.size(), 1u);
}

TEST_F(LayoutTest, CaptionsEndAtTheirRightEdgeAndAdvance) {
  const auto [tw, th] = measure("\xCF\xD6\xBC\xDB");  // "现价"
  int y = 50;
  ASSERT_EQ(layout_drawLabelRight(dc_, scheme_, "\xCF\xD6\xBC\xDB", 400, &y), 1);
  EXPECT_EQ(drawn_.at(0).x, 400 - tw);
  EXPECT_EQ(drawn_.at(0).y, 50);
  EXPECT_EQ(y, 50 + th - 2);
  EXPECT_GT(count(c(5015), 400 - tw, 50, tw, th), 0);
  ASSERT_EQ(layout_drawLabel(dc_, scheme_, "A", 10, 10), 1);
  EXPECT_EQ(drawn_.at(1).x, 10);
  int bad = -1;
  EXPECT_EQ(layout_drawLabelRight(dc_, scheme_, "A", 400, &bad), -1);
  EXPECT_EQ(layout_drawLabelRight(dc_, scheme_, "", 400, &y), -1);
  EXPECT_EQ(layout_drawLabelRight(nullptr, scheme_, "A", 400, &y), -1);
  EXPECT_EQ(layout_drawLabel(dc_, nullptr, "A", 0, 0), -1);
  EXPECT_EQ(layout_drawLabel(dc_, scheme_, "A", -1, 0), -1);
  EXPECT_EQ(drawn_.size(), 2u);
}

TEST_F(LayoutTest, AxisLabelsTheirColoursAndPositions) {
  struct Case {
    const char *name;
    LayoutAxis axis;
    std::vector<std::string> labels;
  } cases[] = {
      {"kind 5 price", {500, 100, 500, 300, 5, 0, 0, 950, 1050, 0, 0, 0}, {"1.050", "1.025", "1.000", "0.975", "0.950"}},
      {"percent", {40, 100, 40, 300, 5, 0, 0, 32, 32, 1, 1, 0}, {"3.2%", "1.6%", "0.0%", "1.6%", "3.2%"}},
      {"volume with unit box", {500, 100, 500, 400, 2, 0, 0, 0, 250000, 0, 0, 10}, {"25000", "16667", "8333", "X10"}},
      {"volume without unit", {500, 100, 500, 400, 2, 0, 0, 0, 250000, 0, 0, 0}, {"25000", "16667", "8333", "0"}},
      {"narrow range once", {500, 100, 500, 300, 1, 0, 0, 1000, 1001, 0, 0, 0}, {"1.001", "1.000"}},
      {"large prices", {500, 100, 500, 300, 1, 0, 0, 0, 2000000, 0, 0, 0}, {"2000", "1500", "1000", "500.0", "0.000"}},
      {"count", {500, 100, 500, 300, 4, 0, 0, 10, 50, 0, 0, 0}, {"50", "40", "30", "20", "0"}},
      {"indicator", {500, 100, 500, 400, 8, 0, 0, -300, 300, 0, 0, 0}, {"3.00", "1.00", "-1.00", "-3.00"}},
      {"time", {100, 450, 500, 450, 6, 0, 0, 0, 0, 0, 0, 0}, {"09:30", "10:30", "11:30", "14:00", "15:00"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    drawn_.clear();
    clear();
    ASSERT_EQ(layout_drawAxis(&k.axis, app_), 1);
    EXPECT_EQ(texts(), k.labels);
  }

  // The kind-5 labels: rise above the middle, flat at it, fall below; at x - tw + 65, centred
  // on their tick.
  clear();
  drawn_.clear();
  LayoutAxis price{500, 100, 500, 300, 5, 0, 0, 950, 1050, 0, 0, 0};
  layout_drawAxis(&price, app_);
  const int colours[] = {5014, 5014, 5015, 5016, 5016};
  ASSERT_EQ(drawn_.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto [tw, th] = measure(drawn_[i].text);
    const int yi = 100 + 200 * i / 4;
    EXPECT_EQ(drawn_[i].x, 500 - tw + 65);
    EXPECT_EQ(drawn_[i].y, i == 4 ? yi - th : yi - th / 2);
    EXPECT_GT(count(c(colours[i]), drawn_[i].x, drawn_[i].y, tw, th), 0);
    for (int other : {5014, 5015, 5016}) {
      if (other == colours[i]) continue;
      EXPECT_EQ(count(c(other), drawn_[i].x, drawn_[i].y, tw, th), 0) << other;
    }
  }
  // The axis line in 5021.
  EXPECT_GT(count(c(5021), 499, 150, 2, 1), 0);

  // The unit box: cleared to the page background and outlined in the label colour.
  clear();
  drawn_.clear();
  LayoutAxis volume{300, 100, 300, 400, 2, 0, 0, 0, 250000, 0, 0, 10};
  xdc_fillRect(dc_, 0, 0, 640, 526, 0xFF445566);
  layout_drawAxis(&volume, app_);
  const auto [bw, bh] = measure("X10");
  EXPECT_EQ(drawn_.back().x, 300 - bw + 65);
  EXPECT_EQ(drawn_.back().y, 400 - bh + 2);
  EXPECT_EQ(pixel(300 + bw + 8, 400 - bh + 2), c(5001));
  EXPECT_NE(pixel(300 - bw + 70, 400 - bh + 1), c(5001)) << "the box outline";
  EXPECT_EQ(pixel(300 - bw + 70, 400 - bh + 4), c(5001));

  // Without the record or a scheme: -1, nothing drawn.
  EXPECT_EQ(layout_drawAxis(&price, nullptr), -1);
  EXPECT_EQ(layout_drawAxis(nullptr, app_), -1);
}

TEST_F(LayoutTest, AxisGridRowsAndColumns) {
  LayoutAxis axis{600, 100, 600, 300, 5, 100, 499, 950, 1050, 0, 0, 0};
  layout_drawAxis(&axis, app_);
  const uint32_t line = c(5021);
  // The rows at the five ticks from the grid's left x to the axis.
  for (int yi : {100, 150, 200, 250, 300}) EXPECT_GT(count(line, 120, yi - 1, 1, 2), 0) << yi;
  EXPECT_EQ(count(line, 120, 120, 1, 20), 0);
  // The grid's left line and the seven columns (step 50): 149, 199, 249, 299, 349, 399, 449.
  // A vertical line at x fills the pixel column x - 1.
  std::vector<int> columns;
  for (int x = 0; x < 640; ++x)
    if (count(line, x, 120, 1, 1)) columns.push_back(x + 1);
  EXPECT_EQ(columns, (std::vector<int>{100, 149, 199, 249, 299, 349, 399, 449, 600}));
  // Labels only: no lines at all.
  clear();
  axis.labelsOnly = 1;
  axis.gridRight = 0;
  layout_drawAxis(&axis, app_);
  EXPECT_EQ(count(line, 0, 0, 640, 526), 0);
}

TEST_F(LayoutTest, SeriesRangeOverPresentItems) {
  KLineSet set{};
  int32_t max = 1000, min = 900;
  layout_getSeriesRange(&set, 0, STOCK_KLINES, &max, &min);
  EXPECT_EQ(std::pair(max, min), std::pair(1000, 900)) << "no present item";
  set.KLines[0] = {20240102, 1200, 950, 1000, 1000, 0, 0};
  set.KLines[1] = {20240101, 1100, 800, 1000, 1000, 0, 0};
  set.KLines[2] = {20231229, 5000, 100, 1000, 1000, 0, 0};  // outside the range asked
  set.ma.out[0].values[0] = 1300, set.ma.out[0].flags[0] = 1;
  set.ma.out[0].values[1] = 9999, set.ma.out[0].flags[1] = 0;  // not drawn
  set.ma.out[1].values[0] = STOCK_TECH_NO_VALUE, set.ma.out[1].flags[0] = 1;
  set.ma.out[1].values[2] = 700, set.ma.out[1].flags[2] = 1;
  max = 0, min = 100000;
  layout_getSeriesRange(&set, 0, 2, &max, &min);
  EXPECT_EQ(std::pair(max, min), std::pair(1300, 700));
  max = 0, min = 100000;
  layout_getSeriesRange(&set, 1, 2, &max, &min);
  EXPECT_EQ(std::pair(max, min), std::pair(1100, 700));
  layout_getSeriesRange(&set, -5, 1000, &max, &min);  // clamped to the set
  EXPECT_EQ(std::pair(max, min), std::pair(5000, 100));
}

TEST_F(LayoutTest, PaintEntriesRestorePenAndFont) {
  uint32_t pen = 0xFF010203;
  xdc_swapColor(dc_, &pen);
  using Paint = int (*)(AppStock3 *, int, uint32_t, uint32_t);
  for (Paint paint : {layoutMenu_paint, layoutList_paint, layoutRX_paint, layoutFS_paint, layoutF10_paint}) {
    EXPECT_EQ(paint(app_, 33, 0, 0), 0);
    EXPECT_EQ(paint(app_, 34, 0, 0), 0);
    EXPECT_EQ(paint(nullptr, 33, 0, 0), -1);
    EXPECT_EQ(dc_->font, font_);
    uint32_t now = 0xFF010203;
    xdc_swapColor(dc_, &now);
    EXPECT_EQ(now, 0xFF010203u);
  }
  app_->currentColor = -1;
  EXPECT_EQ(layoutList_paint(app_, 33, 0, 0), -1);
  app_->currentColor = 0;

  stock_clearPageEntries();
  layout_installPainters();
  for (int page : {STOCK_PAGE_MENU, STOCK_PAGE_QUOTES, STOCK_PAGE_KLINE, STOCK_PAGE_FS, STOCK_PAGE_F10})
    EXPECT_NE(stock_pageEntry(page)->paint, nullptr) << page;
  EXPECT_EQ(stock_pageEntry(STOCK_PAGE_NEWS)->paint, nullptr);
  stock_clearPageEntries();
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

TEST_F(LayoutTest, MarketNamesOfTheCurrentMarketAndType) {
  struct Case {
    int market, type;
    const char *name;
  } cases[] = {
      {0, 0, "\xBB\xA6" "A"}, {1, 0, "\xC9\xEE" "A"}, {0, 1, "\xBB\xA6" "B"}, {1, 2, "\xC9\xEE\xBB\xF9"},
      {0, 3, "\xBB\xA6\xD5\xAE"}, {1, 4, "\xC9\xEE\xD6\xB8"}, {0, 5, "\xBB\xA6\xC8\xA8"},
      {0, 6, "keep"}, {1, -1, "keep"},
  };
  for (const Case &k : cases) {
    app_->stInterParam.market = k.market, app_->stInterParam.type = k.type;
    char buffer[16] = "keep";
    ASSERT_EQ(layoutList_getMarketName(app_, buffer), 0);
    EXPECT_STREQ(buffer, k.name) << k.market << "/" << k.type;
  }
  char buffer[8];
  EXPECT_EQ(layoutList_getMarketName(nullptr, buffer), -1);
  EXPECT_EQ(layoutList_getMarketName(app_, nullptr), -1);
}

TEST_F(LayoutTest, QuoteTableColumnTexts) {
  // An open stock at 10:00: previous close 10.000, latest 10.500, five order levels.
  StockQuote q{};
  q.time = 1000;
  int32_t *v = q.values;
  v[STOCK_QUOTE_PREVIOUS_CLOSE] = 10000, v[STOCK_QUOTE_LATEST] = 10500, v[STOCK_QUOTE_OPEN] = 10100;
  v[15] = 10600, v[16] = 9900, v[17] = 120000, v[18] = 300, v[23] = 250000;
  v[0] = 10510, v[1] = 5000, v[6] = 10490, v[7] = 15000;  // best ask and bid
  StockCode code{};
  std::memcpy(code.code, "600000", 7);
  std::memcpy(code.name, "5%s\xD2\xF8", 5);  // a name with a format in it
  code.averageVolume = 2400000;
  const int minutes = stock_timeToMinute(1000);
  ASSERT_GT(minutes, 0);
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%0.2f",
                static_cast<double>(120000.0f / static_cast<float>(minutes * (2400000 / 240))));
  struct Case {
    int id;
    const char *text;
    int colour;  // 0: the row's running colour
  } cases[] = {
      {3001, "600000", 5051}, {3002, "5%s\xD2\xF8", 5051}, {3003, "10.00", 5051}, {3004, "10.10", 5014},
      {3005, "10.60", 5014}, {3006, "9.90", 5016}, {3007, "10.50", 5014}, {3008, "0.50", 5014},
      {3009, "+5.00%", 5014}, {3010, "8", 0}, {3011, "2.5\xD2\xDA", 5052}, {3012, ratio, 5050},
      {3013, "+50.00%", 5014}, {3014, "120000", 5049}, {3015, "300", 0}, {3016, "10.49", 5052},
      {3017, "10.51", 5051}, {3018, "150", 5051}, {3019, "50", 5050},
  };
  auto check = [&](const Case &k) {
    SCOPED_TRACE(k.id);
    char out[64] = {};
    uint32_t colour = 1;
    ASSERT_EQ(layoutList_columnText(app_, k.id, 7, &q, &code, out, sizeof out, &colour), 1);
    EXPECT_STREQ(out, k.text);
    EXPECT_EQ(colour, k.colour ? model_schemeColor(scheme_, k.colour) : 0u);
  };
  for (const Case &k : cases) check(k);
  char out[8];
  uint32_t colour = 0;
  EXPECT_EQ(layoutList_columnText(app_, 3020, 0, &q, &code, out, sizeof out, &colour), 0);
  EXPECT_EQ(layoutList_columnText(app_, 3001, 0, nullptr, &code, out, sizeof out, &colour), -1);

  // Three decimals for a fund, a warrant and a B share on market 0; amounts below 100001 in 万.
  app_->stInterParam.type = 2;
  v[23] = 55555;
  for (const Case &k : {Case{3007, "10.500", 5014}, Case{3011, "5556\xCD\xF2", 5052}}) check(k);
  app_->stInterParam.type = 1, app_->stInterParam.market = 1;
  check({3007, "10.50", 5014});
  app_->stInterParam.market = 0;
  check({3007, "10.500", 5014});

  // An index list: no order book.
  app_->stInterParam.type = 4;
  for (int id : {3013, 3016, 3017, 3018, 3019}) check({id, "  ", id == 3013 ? 5015 : id == 3016 ? 5052 : id == 3019 ? 5050 : 5051});
  app_->stInterParam.type = 0;

  // No average daily volume: the ratio reads 0.00; no latest price: flat change texts.
  code.averageVolume = 0;
  check({3012, "0.00", 5050});
  v[STOCK_QUOTE_LATEST] = 0;
  check({3008, "0.00", 5015});
  check({3009, "0.00%", 5015});

  // Suspended (past ten minutes, not opened): blanks in the prices, change, amount, volume and
  // ratio; code, name and previous close stay.
  v[STOCK_QUOTE_OPEN] = 0, v[STOCK_QUOTE_LATEST] = 10500;
  for (int id : {3004, 3005, 3006, 3007, 3008, 3009, 3011, 3012, 3014, 3015}) {
    char blank[8] = {};
    ASSERT_EQ(layoutList_columnText(app_, id, 0, &q, &code, blank, sizeof blank, &colour), 1);
    EXPECT_STREQ(blank, "  ") << id;
  }
  check({3003, "10.00", 5051});
  check({3001, "600000", 5051});
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

// The quote list over 20 self-selected stocks (qh 100..119, in that order since none has a
// quote), eight rows a page, columns code and name fixed, then 3004, 3007 (the sort column),
// 3008, 3009.
class QuoteListTest : public LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    rowHeight_ = measure("\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB").second + 4;
    app_->pageRects[9] = StockRect{10, 40, 600, 30};                   // 4021
    app_->pageRects[10] = StockRect{10, 70, 600, rowHeight_ * 8 + 3};  // 4022
    const std::pair<int, int> columns[] = {{3001, 1}, {3002, 1}, {3004, 0}, {3007, 0}, {3008, 0}, {3009, 0}};
    for (int i = 0; i < 6; ++i) {
      app_->listItems[i].id = columns[i].first;
      app_->listItems[i].fix = static_cast<uint8_t>(columns[i].second);
      std::snprintf(app_->listItems[i].name, sizeof app_->listItems[i].name, "c%d", i);
      app_->columnWidths[i] = 60;
    }
    fill(20);
    QuoteList_installPage();
    app_->stInterParam.page = STOCK_PAGE_QUOTES;
  }
  void TearDown() override {
    stock_clearPageEntries();
    LayoutTest::TearDown();
  }
  void fill(int n) {
    app_->stInterParam.selfSelect = 1;
    std::memset(&app_->select, 0, sizeof app_->select);
    for (int i = 0; i < n; ++i) {
      const std::string code = "6" + std::to_string(100000 + i).substr(1);  // six digits
      std::memcpy(app_->select.zqdmList[i], code.c_str(), sizeof app_->select.zqdmList[i]);
      app_->select.qh[i] = static_cast<uint16_t>(100 + i);
    }
    model_sort(app_, 3007, 1);
    ASSERT_EQ(app_->sortResult.count, n);
    ASSERT_EQ(QuoteList_init(&app_->quoteList), 0);
  }
  int key(int k) { return QuoteList_procIrkeyEvent(&app_->quoteList, 2, k, nullptr); }
  const QuoteListView &view() const { return app_->quoteList.view; }
  int rowHeight_ = 0;
};

TEST_F(QuoteListTest, InitLaysOutThePageAndShowsColumnsFromTheSortColumn) {
  EXPECT_EQ(view().rowHeight, rowHeight_);
  EXPECT_EQ(view().rowsPerPage, 8);
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}), (std::array<int, 3>{0, 0, 8}));
  EXPECT_EQ(app_->curQh, 100);
  EXPECT_EQ(view().sortColumnIndex, 3);
  const std::vector<int> shown(app_->quoteList.shown, app_->quoteList.shown + 6);
  EXPECT_EQ(shown, (std::vector<int>{1, 1, 0, 1, 1, 1}));
  // A width above 8 bits is clamped, not wrapped.
  app_->columnWidths[0] = 300;
  EXPECT_EQ(QuoteList_columnWidth(app_, 0), 255);
}

TEST_F(QuoteListTest, KeysScrollPageAndJump) {
  struct Step {
    int key, result, cursor, first, end, mark;
  } steps[] = {
      {STOCK_KEY_DOWN, 0, 1, 0, 8, 1},        {STOCK_KEY_END, 0, 19, 12, 20, 0},
      {STOCK_KEY_DOWN, -1, 19, 12, 20, 0},    {STOCK_KEY_PAGE_DOWN, 0, 1, 0, 8, 0},  // wraps to the second row
      {STOCK_KEY_PAGE_DOWN, 0, 9, 8, 16, 0},  {STOCK_KEY_PAGE_DOWN, 0, 13, 12, 20, 0},
      {STOCK_KEY_PAGE_UP, 0, 5, 4, 12, 0},    {STOCK_KEY_UP, 0, 4, 4, 12, 1},
      {STOCK_KEY_UP, 0, 3, 1, 9, 0},          // leaves the page: three rows up
      {STOCK_KEY_HOME, 0, 0, 0, 8, 0},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.key);
    ASSERT_EQ(key(s.key), s.result);
    EXPECT_EQ((std::array<int, 4>{view().cursor, view().first, view().end, view().mark}),
              (std::array<int, 4>{s.cursor, s.first, s.end, s.mark}));
    if (s.result == 0) {
      EXPECT_EQ(app_->curQh, 100 + s.cursor);
    }
  }
  // Down past the last row shown: the page moves three rows.
  for (int i = 0; i < 8; ++i) key(STOCK_KEY_DOWN);
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}), (std::array<int, 3>{8, 3, 11}));

  // One step repaints two rows only: the cursor's and the one it left.
  key(STOCK_KEY_HOME);
  app_->pendingRegion = StockRect{};
  app_->stInterParam.repaintFlags = 0;
  key(STOCK_KEY_DOWN);
  EXPECT_EQ((std::array<int, 4>{app_->pendingRegion.x, app_->pendingRegion.y, app_->pendingRegion.w, app_->pendingRegion.h}),
            (std::array<int, 4>{10, 40 + rowHeight_, 600, 2 * rowHeight_}));
  // The status line names the current stock: it is due again, with the stock the cursor left.
  EXPECT_EQ(app_->stInterParam.repaintFlags & 0x02, 0x02u);
  app_->pendingRegion = StockRect{};
  key(STOCK_KEY_DOWN);
  key(STOCK_KEY_UP);
  EXPECT_EQ(app_->pendingRegion.y, 40 + 2 * rowHeight_);
  EXPECT_EQ(app_->quoteList.saved.view.cursor, 1) << "the state is saved after a key";

  // Other kinds and keys are not handled.
  EXPECT_EQ(QuoteList_procIrkeyEvent(&app_->quoteList, 5, STOCK_KEY_DOWN, nullptr), -1);
  EXPECT_EQ(key(0x41), -1);
}

TEST_F(QuoteListTest, ColumnsSlideRightAndBack) {
  auto shown = [&] { return std::vector<int>(app_->quoteList.shown, app_->quoteList.shown + 6); };
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  EXPECT_EQ(view().mark, 2);
  EXPECT_EQ(shown(), (std::vector<int>{1, 1, 0, 0, 1, 1}));
  key(STOCK_KEY_RIGHT);
  EXPECT_EQ(shown(), (std::vector<int>{1, 1, 0, 0, 0, 1}));
  // The last column has no column with a width after it: nothing more hides.
  ASSERT_EQ(key(STOCK_KEY_RIGHT), 0);
  EXPECT_EQ(shown(), (std::vector<int>{1, 1, 0, 0, 0, 1}));
  key(STOCK_KEY_LEFT);
  EXPECT_EQ(shown(), (std::vector<int>{1, 1, 0, 0, 1, 1}));
}

TEST_F(QuoteListTest, UpOnTheFirstRowResortsAndEntersAgain) {
  key(STOCK_KEY_DOWN);
  key(STOCK_KEY_UP);
  ASSERT_EQ(app_->stInterParam.sortMode, 1);
  ASSERT_EQ(key(STOCK_KEY_UP), 0);
  EXPECT_EQ(app_->stInterParam.sortMode, 0);
  EXPECT_EQ(app_->stInterParam.sortColumn, 3007);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_QUOTES);
  EXPECT_EQ(app_->quoteList.saved.sortMode, 0) << "saved after the sort";
  // PAGE_UP on the first page does the same, back to descending.
  for (int i = 0; i < 3; ++i) key(STOCK_KEY_DOWN);
  ASSERT_EQ(key(STOCK_KEY_PAGE_UP), 0);
  EXPECT_EQ(app_->stInterParam.sortMode, 1);
  EXPECT_EQ(view().cursor, 0) << "the page laid out again";

  // OK opens the time-share page of the cursor's stock; BACK leaves for the menu.
  key(STOCK_KEY_DOWN);
  app_->stInterParam.bInInputStock = 1;
  EXPECT_EQ(key(STOCK_KEY_OK), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_FS);
  EXPECT_EQ(app_->stInterParam.bInInputStock, 0);
  EXPECT_EQ(app_->quoteList.saved.view.cursor, 1);
  EXPECT_EQ(key(STOCK_KEY_BACK), 0);
  EXPECT_EQ(app_->stInterParam.page, STOCK_PAGE_MENU);
  EXPECT_EQ(app_->stInterParam.selfSelect, 0);
}

TEST_F(QuoteListTest, FewStocksAndAnEmptyList) {
  fill(4);
  EXPECT_EQ(view().end, 4);
  const QuoteListView before = view();
  EXPECT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}),
            (std::array<int, 3>{before.cursor, before.first, before.end}));
  fill(0);
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}), (std::array<int, 3>{-1, -1, 0}));
  EXPECT_EQ(key(STOCK_KEY_OK), -1);
  EXPECT_EQ(key(STOCK_KEY_DOWN), -1);
  EXPECT_EQ(key(STOCK_KEY_PAGE_DOWN), 0);
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

// The table drawn from the list's view: row numbers first (heading "序号"), latest prices
// (every quote reads 0 here: the test application has no quote files).
class QuoteTableTest : public QuoteListTest {
 protected:
  void SetUp() override {
    QuoteListTest::SetUp();
    app_->listItems[0].id = 3010;
    std::strcpy(app_->listItems[0].name, "\xD0\xF2\xBA\xC5");
  }
  std::vector<std::string> drawTable() {
    drawn_.clear();
    EXPECT_GE(layoutList_draw(app_), 0);
    return texts();
  }
};

TEST_F(QuoteTableTest, HeadingRowsSelectionAndTwoRowRepaint) {
  // The heading: the market name for "序号", the sort arrow on the sort column.
  std::vector<std::string> t = drawTable();
  ASSERT_GE(t.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 5),
            (std::vector<std::string>{"\xBB\xA6" "A", "c1", "c3\xA1\xFD", "c4", "c5"}));
  app_->stInterParam.sortMode = 0;
  EXPECT_EQ(drawTable().at(2), "c3\xA1\xFC");
  // Eight rows: the row number and the three price columns of each.
  const std::vector<std::string> rows(t.begin() + 5, t.end());
  ASSERT_EQ(rows.size(), 8u * 4);
  EXPECT_EQ(rows[0], "1");
  EXPECT_EQ(rows[4], "2");
  EXPECT_EQ(rows[1], "0.00");

  // The selected row is filled with 5002, the others with the page background.
  const int rh = rowHeight_, row0 = 40 + rh;
  EXPECT_EQ(pixel(62, row0 + 1), c(5002));
  EXPECT_EQ(pixel(62, row0 + rh + 1), c(5001));
  EXPECT_GT(count(c(5012), 10, row0, 60, rh), 0) << "its text in 5012";

  // A step down repaints the two rows only.
  key(STOCK_KEY_DOWN);
  xdc_fillRect(dc_, 0, 0, 640, 526, 0);
  t = drawTable();
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0], "1");
  EXPECT_EQ(t[4], "2");
  EXPECT_EQ(ink(), (std::array<int, 4>{10, row0, 610, row0 + 2 * rh}));
  EXPECT_EQ(pixel(62, row0 + rh + 1), c(5002)) << "the cursor's row";

  // Columns wider than the table: the first one that does not fit is shown cut in the heading;
  // rows draw a column while its right edge stays within 50 pixels past the width.
  key(STOCK_KEY_HOME);
  for (int i = 0; i < 6; ++i) app_->columnWidths[i] = 200;
  t = drawTable();
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 3), (std::vector<std::string>{"\xBB\xA6" "A", "c1", "c4"}));
  EXPECT_EQ(std::vector<std::string>(t.begin() + 3, t.begin() + 5), (std::vector<std::string>{"1", "0.00"}));

  // Empty rectangles: nothing drawn.
  app_->pageRects[9] = StockRect{};
  app_->pageRects[10] = StockRect{};
  drawn_.clear();
  EXPECT_EQ(layoutList_draw(app_), 1);
  EXPECT_TRUE(drawn_.empty());
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

TEST_F(QuoteListTest, QuoteUpdatesThatTouchOrMissTheList) {
  // Self-selected: every update touches; the view follows the current stock's row.
  app_->curQh = 117;
  app_->stInterParam.repaintFlags = 0;
  ASSERT_EQ(QuoteList_fileUpdate(&app_->quoteList, 1, 500, 600), 0);
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}), (std::array<int, 3>{17, 12, 20}));
  EXPECT_NE(app_->stInterParam.repaintFlags, 0u) << "the table repainted";
  app_->curQh = 103;
  QuoteList_fileUpdate(&app_->quoteList, 1, 1, 2);
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}), (std::array<int, 3>{3, 0, 8}));
  EXPECT_EQ(QuoteList_fileUpdate(&app_->quoteList, 7, 100, 119), 0) << "other kinds do nothing";

  // Sorted on a value: an update inside the list's qh range leaves a resort pending for the
  // next zero-range call; one outside it does not touch the list.
  app_->stInterParam.selfSelect = 0;
  const QuoteListView before = view();
  EXPECT_EQ(QuoteList_fileUpdate(&app_->quoteList, 1, 200, 210), -1);
  EXPECT_EQ(app_->stInterParam.quotePending, 0);
  EXPECT_EQ(QuoteList_fileUpdate(&app_->quoteList, 1, 90, 100), 0);
  EXPECT_EQ(app_->stInterParam.quotePending, 1);
  EXPECT_EQ(view().cursor, before.cursor);
  app_->stInterParam.repaintFlags = 0;
  EXPECT_EQ(QuoteList_fileUpdate(&app_->quoteList, 1, 0, 0), 0);
  EXPECT_EQ(app_->stInterParam.quotePending, 0);
  EXPECT_NE(app_->stInterParam.repaintFlags, 0u);
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

TEST_F(QuoteListTest, StatusMessageClearsAfterTwoSecondsAndTheNoticeWraps) {
  sdk_testClock_hold(1);
  StatusBar &bar = app_->statusBar;
  StatusBar_showMessage(&bar, "\xB4\xED\xCE\xF3");
  EXPECT_EQ(bar.flags & 0x1, 0x1u);
  EXPECT_STREQ(bar.text, "\xB4\xED\xCE\xF3");
  sdk_testClock_advance(2000);
  EXPECT_EQ(StatusBar_expireMessage(&bar, sdk_time_getMs()), 0) << "2,000 ms: still shown";
  sdk_testClock_advance(1);
  app_->stInterParam.repaintFlags = 0;
  EXPECT_EQ(StatusBar_expireMessage(&bar, sdk_time_getMs()), 1);
  EXPECT_EQ(bar.messageShown, 0);
  EXPECT_EQ(bar.text[0], '\0');
  EXPECT_NE(app_->stInterParam.repaintFlags, 0u) << "the status line repainted";
  sdk_testClock_reset();

  // The notice is copied (the caller's buffer may go); equal content keeps the scroll.
  std::string notice = "NOTICE";
  stock_statusEntry()->setText(notice.c_str());
  notice = "xxxxxx";
  ASSERT_NE(bar.scrollText, nullptr);
  EXPECT_STREQ(bar.scrollText, "NOTICE");
  const int width = bar.textW;
  ASSERT_GT(width, 0);
  StatusBar_scroll(&bar, 100, 500, 400, 20);
  EXPECT_EQ(bar.scrollX, 500);
  EXPECT_EQ(bar.scrollOffset, -20);
  StatusBar_setText(&bar, "NOTICE");
  EXPECT_EQ(bar.scrollOffset, -20);
  // Steps of 20 pixels until the text's end is in the left half (a second copy) and then
  // out of the area (restart).
  bool wrapped = false;
  for (int i = 0; i < 100 && bar.scrollOffset != 0; ++i) {
    StatusBar_scroll(&bar, 100, 500, 400, 20);
    if (bar.wrap == 1 && !wrapped) {
      wrapped = true;
      EXPECT_LT(bar.scrollX + width, 300);
      EXPECT_EQ(bar.secondX, bar.scrollX + width + 200);
    }
  }
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(bar.wrap, -1);
  EXPECT_EQ(bar.scrollOffset, 0);
  StatusBar_setText(&bar, "OTHER");
  EXPECT_STREQ(bar.scrollText, "OTHER");
}

}  // namespace
}  // namespace stocktest

namespace stocktest {
namespace {

TEST_F(QuoteListTest, RestoreBringsBackTheSavedStockSortAndView) {
  for (int i = 0; i < 10; ++i) key(STOCK_KEY_DOWN);
  app_->stInterParam.selfSelect = 0;  // a market list
  QuoteList_save(&app_->quoteList);
  const QuoteListView saved = view();
  app_->stInterParam.market = 1, app_->stInterParam.type = 4, app_->stInterParam.sortMode = 0;
  app_->curQh = 5;
  app_->quoteList.view.cursor = app_->quoteList.view.first = 0;  // a chart page moved nothing saved
  ASSERT_EQ(QuoteList_restore(&app_->quoteList), 0);
  EXPECT_EQ(app_->curQh, 110);
  EXPECT_EQ((std::array<int, 3>{app_->stInterParam.market, app_->stInterParam.type, app_->stInterParam.sortMode}),
            (std::array<int, 3>{0, 0, 1}));
  EXPECT_EQ((std::array<int, 3>{view().cursor, view().first, view().end}),
            (std::array<int, 3>{saved.cursor, saved.first, saved.end}));

  // The status line's files: the notice restarts on kinds 7 and 3.
  app_->statusBar.scrollOffset = -60;
  StatusBar_fileUpdate(&app_->statusBar, 3);
  EXPECT_EQ((std::array<int, 2>{app_->statusBar.scrollOffset, app_->statusBar.wrap}), (std::array<int, 2>{0, -1}));
}

}  // namespace
}  // namespace stocktest
