// The time-share page's body: the price chart, its cursor information column and the volume
// chart.
#include "stock_layout_fs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"
#include "stock_util.h"

using namespace stocklayout;

namespace {

// Draws the time-share page from the current quote and the application's minute records: price and
// average lines, volume bars, then a quote panel or a tick list. Each chart part builds its own
// FsFrame through frameOf and takes its scale from layoutFS_priceRange or layoutFS_volumeScale,
// which only compute. Drawing the price chart also fills empty minutes in the shared records, and
// the cursor column and volume chart drawn after it read the filled values. Prices are held in
// thousandths.
constexpr int kLastMinute = STOCK_FS_ITEMS - 1;
constexpr int kFsGroup = 4040;
// Compared with the whole flags word, not tested as a bit. With all bits set the data bit is set
// too, so the charts are drawn but the cursor line and column are left out.
constexpr uint32_t kNoCursorColumn = 0xFFFFFFFFu;

// The value titles leave their bracket open; the price chart draws the closing one as a text of
// its own, because the average comes between in another colour.
constexpr const char *kTitleValue = "\xB7\xD6\xCA\xB1<\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6 ";  // "分时<分时走势 "
constexpr const char *kTitleBlank = "\xB7\xD6\xCA\xB1<\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6      ";
constexpr const char *kTitleIndexBlank = "\xB7\xD6\xCA\xB1<\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6 ----";
constexpr const char *kAverageValue = "\xBE\xF9\xBC\xDB ";          // "均价 "
constexpr const char *kAverageBlank = " \xBE\xF9\xBC\xDB     ";     // " 均价     "
constexpr const char *kTitle = "\xB7\xD6\xCA\xB1\xD7\xDF\xCA\xC6";  // "分时走势"
constexpr const char *kTimeCaption = "\xCA\xB1\xBC\xE4";            // "时间"
constexpr const char *kPriceCaption = "\xCF\xD6\xBC\xDB";           // "现价"
constexpr const char *kAverageCaption = "\xBE\xF9\xBC\xDB";         // "均价"
constexpr const char *kChangeCaption = "\xD5\xC7\xB5\xF8";          // "涨跌"
constexpr const char *kVolume = "\xB3\xC9\xBD\xBB\xC1\xBF";         // "成交量"
constexpr const char *kAmountCaption = "\xB3\xC9\xBD\xBB\xB6\xEE";  // "成交额"
constexpr const char *kWan = "\xCD\xF2";                            // "万"
constexpr const char *kYi = "\xD2\xDA";                             // "亿"
constexpr const char *kVolumeTitle = "\xB7\xD6\xCA\xB1\xB3\xC9\xBD\xBB\xC1\xBF";  // "分时成交量"
constexpr const char *kVolumeValue = "<\xB3\xC9\xBD\xBB\xC1\xBF ";                // "<成交量 "
constexpr const char *kVolumeBlank = "<\xB3\xC9\xBD\xBB\xC1\xBF     >";

// Just these two codes are treated as indexes: they get no average line or average title, and
// their title price has no decimals.
bool isIndexCode(const char *code) { return std::strcmp(code, "1A0001") == 0 || std::strcmp(code, "399001") == 0; }

// What every part of the page reads: the quote, the minute count and the view.
struct FsFrame {
  AppStock3 *app = nullptr;
  StockXdc *dc = nullptr;
  const StockColorScheme *scheme = nullptr;
  StockQuote quote{};
  int minutes = 0;  // N: 1..241, 0 when the quote cannot be read
  int value = 0;    // the minute whose values the titles show
  bool suspended = false;
  bool index = false;
  bool data = false;
  bool showValues = false;
  FSView *view = nullptr;
  FsItem *items = nullptr;

  uint32_t colour(int id) const { return model_schemeColor(scheme, id); }
  uint32_t upDown(int32_t v) const { return stock_compareColor(scheme, v, previousClose()); }
  int32_t previousClose() const { return quote.values[STOCK_QUOTE_PREVIOUS_CLOSE]; }
  const char *priceFormat() const { return layout_threeDecimals(app) ? "%0.3f" : "%0.2f"; }
};

// -1: no record, context or scheme; 0: nothing to draw; 1: drawn.
int frameOf(AppStock3 *app, FsFrame *f) {
  if (!app) return -1;
  f->app = app;
  f->dc = layout_dc(app);
  f->scheme = control_getColorScheme();
  if (!f->dc || !f->scheme) return -1;
  if (app->sortResult.count == 0) return 0;
  f->view = &stock_chartViews()->fs;
  f->items = app->pFSData.fsItem;
  // Without a readable quote minutes stays 0 and the frame still counts as drawable, so the page
  // keeps its background and axes.
  if (stock3_getQuote(nullptr, app->curQh, &f->quote, nullptr) == 0 && f->quote.serial != 0)
    f->minutes = std::clamp(stock_timeToMinute(f->quote.time), 0, static_cast<int>(STOCK_FS_ITEMS));
  const int cursor = f->view->cursor;
  // Without a cursor the latest minute is shown: 120 minutes give index 119. The value indexes the
  // records, so the clamp catches both the -1 that 0 minutes would give and a cursor past the last
  // minute.
  f->value = std::clamp(cursor < 0 ? f->minutes - 1 : cursor, 0, kLastMinute);
  // A missing opening price counts as a suspension only after more than ten minutes.
  f->suspended = f->minutes > 10 && f->quote.values[STOCK_QUOTE_OPEN] == 0;
  f->index = isIndexCode(f->quote.code);
  f->data = (f->view->flags & STOCK_VIEW_HAS_DATA) != 0;
  f->showValues = f->data && (f->view->flags & (0x1 | STOCK_VIEW_FS_CURSOR)) != 0;
  return 1;
}

bool emptyRect(const StockRect *r) { return !r || (r->x == 0 && r->y == 0 && r->w == 0 && r->h == 0); }

int gridRight(AppStock3 *app) {
  const StockRect *side = control_getRect(app, kFsGroup, 4045);
  return (side ? side->x : 0) - 65;
}

// The x of a minute over a plot of minutes -1 .. 240.
int minuteX(int left, int top, int width, int height, int minute) {
  // Only x is used, so the value range is left empty. The minute range has to match the charts'
  // own maps, or the cursor line would not meet the plotted points.
  StockChartMap map{};
  stock_chartMapInit(&map, left, top, width, height, -1, kLastMinute, 0, 0);
  int x = 0, y = 0;
  stock_chartMap(&map, minute, 0, &x, &y);
  return x;
}

// From 1000 upwards the decimals are dropped so that the text stays short: 1234560 gives 1235.
std::string priceText(const FsFrame &f, int32_t price) {
  return format(price / 1000 >= 1000 ? "%0.0f" : f.priceFormat(), price / 1000.0);
}

}  // namespace

// The range reaches equally far above and below the previous close. With a close of 10000 and
// 10500 as the farthest price, move is 500, percent is 50 (5.0%), span is 525 with 5 % headroom,
// and bottom is 9475. Minutes with a zero price are ignored.
void layoutFS_priceRange(const FsItem *items, int minutes, int32_t previousClose, FsPriceRange *out) {
  if (!out) return;
  *out = FsPriceRange{};
  int64_t d = 0;
  for (int i = 0; items && i < std::min(minutes, static_cast<int>(STOCK_FS_ITEMS)); ++i)
    if (items[i].dqjg != 0) d = std::max<int64_t>(d, std::llabs(int64_t{items[i].dqjg} - previousClose));
  // At least 1.4 % each way, so that on a quiet day tiny moves do not fill the whole chart.
  d = std::max<int64_t>(d, static_cast<int64_t>(previousClose * 0.014));
  // The files' prices may be anything: the range stays within int32 around the previous close.
  d = std::min<int64_t>(d, INT32_MAX / 4);
  out->move = static_cast<int32_t>(d);
  out->percent = previousClose != 0 ? toInt32(static_cast<double>(d) / previousClose * 1000) : 0;
  if (d != 0) d = static_cast<int64_t>(static_cast<double>(d) * 1.05);
  // Keeps the span at 1 or more, even with no prices and no previous close to measure from.
  if (d < 10) d += 1;
  out->span = static_cast<int32_t>(d);
  const int64_t bottom = int64_t{previousClose} - d;
  out->leftBottom = out->percent;
  out->bottom = bottom < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(bottom, INT32_MAX));
  // A bottom cut off at 0 is no longer symmetrical. With leftBottom at 0 and a non-zero percent,
  // layout_drawAxis counts straight down to zero instead of mirroring.
  if (bottom < 0) out->leftBottom = 0;
}

// Minute 0 is left out of the maximum, and the volume chart caps its bar instead. A largest volume
// of 2500000 gives a top of 2512500 and a unit of 100, which the axis labels as 25125, 16750, 8375
// and X100.
void layoutFS_volumeScale(const FsItem *items, int minutes, int32_t *top, int32_t *unit) {
  int32_t m = 0;
  for (int i = 1; items && i <= std::min(minutes, kLastMinute); ++i)
    if (items[i].dqjg != 0) m = std::max(m, items[i].volume);
  if (m < 1) m = 0;
  const int32_t u = m > 100000000 ? 10000 : m > 10000000 ? 1000 : m > 1000000 ? 100 : m > 100000 ? 10 : 1;
  // 0.5 % above in whole numbers: 100000 gives 100500 (a double product would truncate to 100499).
  if (m != 0) m = static_cast<int32_t>(std::min<int64_t>(int64_t{m} * 1005 / 1000, INT32_MAX));
  if (top) *top = m;
  if (unit) *unit = u;
}

// Volume times average divided by 10 is the amount: 5000 at 12340 gives 6170000, written as 617
// and kWan.
void layoutFS_amountText(int32_t volume, int32_t average, char *out, int size) {
  if (!out || size <= 0) return;
  std::string text;
  // Hands times thousandths overflow 32 bits for large minutes: the products are 64-bit.
  if (volume <= 10000) {
    const int64_t a = int64_t{volume} * average / 10;
    text = a > 100000000 ? format("%0.1f", static_cast<double>(a / 100000000)) + kYi
           : a > 10000   ? format("%0.0f", static_cast<double>(a / 10000)) + kWan
           : a > 0       ? formatInt("%ld", static_cast<long>(a))
                         : "0";
  } else {
    // Large volumes are divided by 1000 first, so the limits and divisors here are 1000 times
    // smaller: 20000 at 12340 gives 24680, written as 2468 and kWan.
    const int64_t a = int64_t{volume / 1000} * average / 10;
    text = a > 100000 ? format("%0.1f", static_cast<double>(a / 100000)) + kYi
           : a > 10   ? format("%0.0f", static_cast<double>(a / 10)) + kWan
           : a > 0    ? formatInt("%ld", static_cast<long>(a))
                      : "0";
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
}

// The surface is cleared first, since that would wipe anything already drawn. The price chart goes
// before the volume chart because it fills the gaps in the minute records.
int layoutFS_draw(AppStock3 *app) {
  if (!app || !layout_dc(app)) return -1;
  stock_clearSurface();
  layoutFS_drawPriceChart(app);
  layoutFS_drawVolumeChart(app);
  if (app->stInterParam.chartInfo == 0) layoutHQ_drawQuotePanel(app);
  else layoutFS_drawTickList(app);
  return 1;
}

int layoutFS_drawPriceChart(AppStock3 *app) {
  FsFrame f;
  const int state = frameOf(app, &f);
  if (state <= 0) return state < 0 ? -1 : 1;
  const StockRect *rect = control_getRect(app, kFsGroup, 4041);
  if (emptyRect(rect)) return 1;
  const int x = rect->x, y = rect->y, w = rect->w, h = rect->h;
  // The plot leaves 40 on the left for percent labels and 65 on the right for prices: a rectangle
  // 600 wide at x 0 has its plot from 40 to 535.
  const int x0 = x + 40, t = y + 26, W = w - 105, H = h - y - 26;  // h is the plot's bottom edge
  const int cursorX = minuteX(x0, t, W, H, f.value);
  StockXdc *dc = f.dc;
  const FsItem &at = f.items[f.value];

  ScopedFont font(app, dc, 3);
  xdc_fillRect(dc, x, y, w, h + 1, f.colour(5001));
  int tx = x0;
  if (f.showValues) {
    std::string first, second;
    if (!f.index) {
      first = f.suspended ? kTitleBlank : kTitleValue + format(f.priceFormat(), at.dqjg / 1000.0);
      second = f.suspended ? kAverageBlank : kAverageValue + format(f.priceFormat(), at.jj / 1000.0);
    } else {
      first = f.suspended ? kTitleIndexBlank : kTitleValue + format("%0.0f", at.dqjg / 1000.0);
    }
    // Each text starts where the last one ended. An index has an empty second text, which measures
    // 0, so the bracket follows the price directly.
    tx += drawText(dc, tx, y + 5, first, f.colour(5015)).w;
    tx += drawText(dc, tx, y + 5, second, f.colour(5032)).w;
    drawText(dc, tx, y + 5, ">", f.colour(5015));
  } else {
    drawText(dc, tx, y + 5, kTitle, f.colour(5015));
  }
  font.restore();

  const int32_t previous = f.previousClose();
  FsPriceRange range{};
  if (f.data) layoutFS_priceRange(f.items, f.minutes, previous, &range);
  if (f.data) {
    // Equal ends, as leftBottom normally gives, make this a mirrored scale of percent moves;
    // labelsOnly leaves the lines to the right axis.
    const LayoutAxis left{x, t, x, t + H, LAYOUT_AXIS_UPDOWN, 0, 0, range.leftBottom, range.percent, 1, 1, 0};
    layout_drawAxis(&left, app);
  }
  const int32_t top = static_cast<int32_t>(std::min<int64_t>(int64_t{previous} + range.span, INT32_MAX));
  // Without data or a previous close both ends are 0, so the frame and grid still appear but only
  // one label does.
  const bool scaled = previous != 0 && f.data;
  const LayoutAxis right{x + w - 65, t, x + w - 65, t + H, LAYOUT_AXIS_UPDOWN, x0, gridRight(app),
                         scaled ? range.bottom : 0, scaled ? top : 0, 0, 0, 0};
  layout_drawAxis(&right, app);
  // Marks the previous close, as the range is even around it unless the bottom was cut off at 0.
  xdc_drawLine(dc, x0, t + H / 2, x + w - 65, t + H / 2, f.colour(5021), 2);
  if (!f.data) return 1;

  int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
  xdc_setClip(dc, x0, t, W, H - 1);
  StockChartMap map{};
  stock_chartMapInit(&map, x0, t, W, H, -1, kLastMinute, range.bottom, top);
  FsItem *items = f.items;
  // These writes go to the application's own records, not to a copy. Minute 0 falls back to the
  // previous close, and its average to its price, which gives the later minutes something to carry
  // forward.
  if (items[0].dqjg == 0) items[0].dqjg = previous;
  if (items[0].jj == 0) items[0].jj = items[0].dqjg;
  int px = 0, py = 0, ax = 0, ay = 0;
  // minutes is a count and can be one more than the last index, hence the second bound.
  for (int i = 0; i <= kLastMinute && i <= f.minutes; ++i) {
    if (i > 0) {
      // The minute before has already been filled, so a gap of any length repeats the last known
      // price and average.
      if (items[i].dqjg == 0) items[i].dqjg = items[i - 1].dqjg;
      if (items[i].jj == 0) items[i].jj = items[i - 1].jj;
    }
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    stock_chartMap(&map, i, items[i].dqjg, &x1, &y1);
    stock_chartMap(&map, i, items[i].jj, &x2, &y2);
    // The first segment starts at its own point, so no line comes in from the corner.
    if (i == 0) px = x1, py = y1, ax = x2, ay = y2;
    if (range.move != 0) xdc_drawLine(dc, px, py, x1, y1, f.colour(5015), 2);
    if (!f.index) xdc_drawLine(dc, ax, ay, x2, y2, f.colour(5032), 2);
    px = x1, py = y1, ax = x2, ay = y2;
  }
  // xdc_getClip gives two corners while xdc_setClip takes a corner and a size, hence the
  // differences.
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  if (f.view->flags != kNoCursorColumn) {
    layoutFS_drawCursorInfo(app);
    if (f.view->cursor != -1) xdc_drawLine(dc, cursorX, t, cursorX, t + H, f.colour(5015), 1);
  }
  return 1;
}

int layoutFS_drawCursorInfo(AppStock3 *app) {
  FsFrame f;
  const int state = frameOf(app, &f);
  if (state <= 0) return state < 0 ? -1 : 1;
  const int c = f.view->cursor;
  const StockRect *rect = control_getRect(app, kFsGroup, 4041);
  if (c < 0 || c > kLastMinute || emptyRect(rect)) return 1;
  StockXdc *dc = f.dc;
  const int r = rect->x + rect->w, y = rect->y, h = rect->h;
  // Covers the right axis's label column, so this has to be drawn after that axis.
  xdc_fillRect(dc, r - 65, y, 65, h - y + 1, f.colour(5001));
  xdc_drawRect(dc, r - 65, y, 65, h - y, f.colour(5021));
  const FsItem &m = f.items[c];
  const int32_t previous = f.previousClose();
  const int hhmm = stock_minuteToTime(m.minute);
  char amount[32];
  layoutFS_amountText(m.volume, m.jj, amount, sizeof amount);
  // The change is shown without a sign and only its colour tells up from down: 12340 against a
  // close of 12000 gives 0.34. An index's average has a fixed colour, as it is not compared with
  // the close.
  const struct Row {
    const char *caption;
    std::string value;
    uint32_t colour;
  } rows[] = {
      {kTimeCaption, formatInt("%02ld:", hhmm / 100) + formatInt("%02ld", hhmm % 100), f.colour(5032)},
      {kPriceCaption, priceText(f, m.dqjg), f.upDown(m.dqjg)},
      {kAverageCaption, f.suspended ? "   " : priceText(f, m.jj), f.index ? f.colour(5015) : f.upDown(m.jj)},
      {kChangeCaption,
       m.dqjg != 0 && previous != 0 ? format(f.priceFormat(), std::llabs(int64_t{m.dqjg} - previous) / 1000.0) : "   ",
       f.upDown(m.dqjg)},
      {kVolume, m.volume >= 10000 ? format("%0.0f", m.volume / 10000.0) + kWan : format("%0.0f", m.volume),
       f.colour(5032)},
      {kAmountCaption, amount, f.colour(5032)},
  };
  int line = y;
  for (const Row &row : rows) {
    // The caption moves line down by its height less 2 and the value below does the same, so with
    // text 16 high each pair takes 28.
    layout_drawLabelRight(dc, f.scheme, row.caption, r, &line);
    line += drawTextRight(dc, r, line, row.value, row.colour).h - 2;
  }
  return 1;
}

int layoutFS_drawVolumeChart(AppStock3 *app) {
  FsFrame f;
  const int state = frameOf(app, &f);
  if (state <= 0) return state < 0 ? -1 : 1;
  const StockRect *rect = control_getRect(app, kFsGroup, 4042);
  if (emptyRect(rect)) return 1;
  StockXdc *dc = f.dc;
  const int x = rect->x, y1 = rect->y + 1, w = rect->w, h = rect->h;
  const int x0 = x + 40, W = w - 105, t = y1 + 26;
  const int cursorX = minuteX(x0, t, W, h - 26, f.value);
  const FsItem &at = f.items[f.value];

  ScopedFont font(app, dc, 3);
  xdc_fillRect(dc, x, y1, w, h, f.colour(5001));
  int titleHeight = 0;
  if (f.showValues) {
    const TextSize caption = drawText(dc, x0, y1 + 5, kVolume, f.colour(5015));
    titleHeight = caption.h;
    drawText(dc, x0 + caption.w, y1 + 5,
             f.suspended ? std::string(kVolumeBlank) : kVolumeValue + format("%0.0f", at.volume) + ">",
             f.colour(5015));
  } else {
    drawText(dc, x0, y1 + 5, kVolumeTitle, f.colour(5015));
  }
  font.restore();

  int32_t top = 0, unit = 1;
  layoutFS_volumeScale(f.items, f.minutes, &top, &unit);
  // Measured after font.restore(), in the font layout_drawAxis uses for the clock labels, so the
  // strip left below base is one line of that text high.
  const int th = measure(dc, formatInt("%ld", static_cast<long>(top))).h;
  const int base = y1 + h - th;
  const LayoutAxis axis{x + w - 65, t, x + w - 65, base, LAYOUT_AXIS_VOLUME, x0, gridRight(app),
                        0, f.data ? top : 0, 0, 0, f.data ? static_cast<int>(unit) : 0};
  layout_drawAxis(&axis, app);
  const LayoutAxis times{x0, base, x0 + W, base, LAYOUT_AXIS_TIME, 0, 0, 0, 0, 0, 0, 0};
  layout_drawAxis(&times, app);

  if (f.data) {
    int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
    xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
    xdc_setClip(dc, x0, y1 + 27, W, h - 27 - titleHeight);
    StockChartMap map{};
    // Top and height add up to base, which puts zero volume on the time axis.
    stock_chartMapInit(&map, x0, t, W, h - 26 - th, -1, kLastMinute, 0, top);
    for (int i = 0; i <= kLastMinute && i <= f.minutes; ++i) {
      const FsItem &m = f.items[i];
      if (m.dqjg == 0) continue;
      // The scale ignores minute 0, so a larger volume there is drawn at full height instead of
      // beyond the plot.
      const int32_t v = i == 0 && m.volume >= top ? top : m.volume;
      int bx = 0, yZero = 0, yValue = 0;
      stock_chartMap(&map, i, 0, &bx, &yZero);
      stock_chartMap(&map, i, v, &bx, &yValue);
      if (yZero != yValue) xdc_drawLine(dc, bx, yZero, bx, yValue, f.colour(5032), 1);
    }
    xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  }
  // Unlike in the price chart, the cursor line is drawn here even when the view has no data.
  if (f.view->flags != kNoCursorColumn && f.view->cursor != -1)
    xdc_drawLine(dc, cursorX, t, cursorX, base, f.colour(5015), 1);
  return 1;
}
