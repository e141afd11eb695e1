// The right-hand column of the chart pages: the quote panel (order book and the day's figures,
// or an index's figures with the rising, flat and falling counts) and the tick list.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_layout_fs.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_util.h"

using namespace stocklayout;

namespace {

// Paints the right-hand column of the chart pages for the current stock. The panel's entry point
// fetches the quote and code once, derives a row height from the rectangle's height, and passes a
// small drawing context to one of two table painters, chosen by security type. Both painters count
// rows from 1 and turn values into text before drawing them. Prices are integers in thousandths,
// and rising, equal and falling values take colours 5014, 5015 and 5016. The tick list works
// separately: it reads the minute items and both follows and updates the scroll position kept with
// the chart views.
constexpr int kIndexType = 4;
constexpr const char *kWan = "\xCD\xF2";  // "万"
constexpr const char *kYi = "\xD2\xDA";   // "亿"

// Quote positions.
enum {
  // Indexes into StockQuote::values. The order book has no names here: a level's price sits at an
  // even position and its volume directly after it, as the level table in stockPanel relies on.
  Q_LATEST = 12, Q_PREVIOUS = 13, Q_OPEN = 14, Q_HIGH = 15, Q_LOW = 16, Q_VOLUME = 17, Q_OUTER = 19, Q_INNER = 20,
  Q_AMOUNT = 23, Q_AVERAGE = 36,
};

// Null counts as empty, so after this test a caller can read the rectangle without a separate null
// check.
bool emptyRect(const StockRect *r) { return !r || (r->x == 0 && r->y == 0 && r->w == 0 && r->h == 0); }

// Volumes in hands: plain, in ten thousands or in hundred millions.
std::string handsText(int64_t v) {
  // There is no plain form here: 4000 would come out as zero ten-thousands. Callers therefore
  // print smaller volumes themselves and come here from 100000 up.
  if (v >= 100000000) return format("%0.1f", v / 100000000.0) + kYi;
  return format("%0.0f", v / 10000.0) + kWan;
}

// Ten units make one 万, so a unit is a thousand: 25000 gives "2500万" and 250000 gives "2.5亿". The
// division by 10 truncates, so amounts below 10 read "0万".
std::string amountText(int64_t amount) {
  if (amount >= 100000) return format("%0.1f", amount / 100000.0) + kYi;
  return formatInt("%ld", static_cast<long>(amount / 10)) + kWan;
}

// Three steps keep the text short enough for half a panel: 9500 stays "9500", 25000 becomes
// "2.5万", and from 100000 handsText drops the decimal or moves to 亿.
std::string outerText(int64_t v) {
  if (v < 10000) return format("%0.0f", static_cast<double>(v));
  if (v >= 100000) return handsText(v);
  return format("%0.1f", v / 10000.0) + kWan;
}

// What both painters need to place and colour a cell. It is filled by position in
// layoutHQ_drawQuotePanel, so the order of the fields matters. It holds borrowed pointers and
// lives for one paint.
struct Panel {
  AppStock3 *app;
  StockXdc *dc;
  const StockColorScheme *scheme;
  int x, y, w, rowHeight;
  int32_t previous;
  uint32_t colour(int id) const { return model_schemeColor(scheme, id); }
  // The 64-bit arguments let the same rule colour prices and the summed order volumes.
  uint32_t upDown(int64_t v, int64_t reference) const {
    return v > reference ? colour(5014) : v == reference ? colour(5015) : colour(5016);
  }
  // Rows count from 1, with the text 2 pixels below the row's frame: with y = 100 and rows of 20,
  // row 3 starts at 142.
  int line(int n) const { return y + 2 + (n - 1) * rowHeight; }
  // Right edge of the left value column and left edge of the second caption column.
  // layoutHQ_drawLevel computes the same position by itself, so change both together or the order
  // book prices leave the column.
  int middle() const { return x + w / 2 + 10; }
  void caption(int n, const char *text, int at) const { layout_drawLabel(dc, scheme, text, at, line(n)); }
  void value(int n, int rightX, const std::string &text, uint32_t c) const { drawTextRight(dc, rightX, line(n), text, c); }
};

// Draws 13 rows in three frames of 1, 9 and 3, matching the divisor 13 used for the row height.
// Row 1 holds the code and name drawn by the caller.
void indexPanel(const Panel &p, const StockQuote &q, const StockCode &code) {
  const int32_t *v = q.values;
  const int x = p.x, y = p.y, w = p.w, R = p.rowHeight, right = x + w;
  xdc_drawRect(p.dc, x, y, w, R, p.colour(5021));
  xdc_drawRect(p.dc, x, y + R, w, 9 * R, p.colour(5021));
  xdc_drawRect(p.dc, x, y + 10 * R, w, 3 * R, p.colour(5021));
  const int32_t latest = v[Q_LATEST], previous = v[Q_PREVIOUS];
  const uint32_t latestColour = p.upDown(latest, previous);
  // Widened before subtracting so that the difference cannot overflow. The sign is dropped because
  // the colour shows the direction.
  const int64_t change = std::llabs(int64_t{latest} - previous);
  auto price = [](int32_t value) { return value != 0 ? format("%0.2f", value / 1000.0) : std::string(); };
  int flat = 0, rise = 0, fall = 0;
  int first = 0, count = 0;
  const std::string c = code.code;
  // The counts are summed over a market's run of serial numbers. The first market starts at 1 and
  // the second directly after it: with 1000 stocks in the first, 399001 counts from 1001. Other
  // indexes keep count 0.
  if (c == "1A0001") first = 1, count = p.app->nMarkStockNum[0];
  else if (c == "399001") first = p.app->nMarkStockNum[0] + 1, count = p.app->nMarkStockNum[1];
  for (int s = first; count > 0 && s < first + count; ++s)
    stock_countRiseFall(p.app, static_cast<uint16_t>(s), &flat, &rise, &fall);
  // Separates "not counted" from a real zero: an index without a stock range shows blanks, while a
  // market with no rising stock shows 0.
  const bool counted = count > 0;
  const struct Row {
    const char *caption;
    std::string value;
    uint32_t colour;
  } rows[] = {
      {"\xD7\xEE\xD0\xC2\xD6\xB8\xCA\xFD", price(latest), latestColour},  // 最新指数
      {"\xD6\xB8\xCA\xFD\xD5\xC7\xB5\xF8", latest != 0 ? format("%0.2f", change / 1000.0) : "0.00", latestColour},
      {"\xD6\xB8\xCA\xFD\xD5\xC7\xB7\xF9",  // 指数涨幅
       latest != 0 && previous != 0
           ? std::string(latest > previous ? "+" : "") + format("%0.2f%%", change * 100.0 / previous)
           : "   ",
       latestColour},
      {"\xD7\xF2\xC8\xD5\xCA\xD5\xC5\xCC", price(previous), p.colour(5015)},         // 昨日收盘
      {"\xBD\xF1\xC8\xD5\xBF\xAA\xC5\xCC", price(v[Q_OPEN]), p.upDown(v[Q_OPEN], previous)},  // 今日开盘
      {"\xD7\xEE\xB8\xDF\xD6\xB8\xCA\xFD", price(v[Q_HIGH]), p.upDown(v[Q_HIGH], previous)},  // 最高指数
      {"\xD7\xEE\xB5\xCD\xD6\xB8\xCA\xFD", price(v[Q_LOW]), p.upDown(v[Q_LOW], previous)},    // 最低指数
      {"\xD7\xDC\xB3\xC9\xBD\xBB\xC1\xBF", v[Q_VOLUME] != 0 ? formatInt("%ld", v[Q_VOLUME]) : "", latestColour},
      {"\xD7\xDC\xB3\xC9\xBD\xBB\xB6\xEE",  // 总成交额
       v[Q_AMOUNT] == 0             ? ""
       : v[Q_AMOUNT] >= 100000 ? format("%0.1f", v[Q_AMOUNT] / 100000.0) + kYi
                               : format("%0.0f", v[Q_AMOUNT] / 10.0) + kWan,
       latestColour},
      {"\xC9\xCF\xD5\xC7\xBC\xD2\xCA\xFD", counted ? formatInt("%ld", rise) : "   ", p.colour(5014)},   // 上涨家数
      {"\xC6\xBD\xC5\xCC\xBC\xD2\xCA\xFD", counted ? formatInt("%ld", flat) : "    ", p.colour(5015)},  // 平盘家数
      {"\xCF\xC2\xB5\xF8\xBC\xD2\xCA\xFD", counted ? formatInt("%ld", fall) : "    ", p.colour(5016)},  // 下跌家数
  };
  // Row 1 is taken by the code and name, so the twelve entries fill rows 2 to 13. Their order
  // decides which frame they fall into.
  int n = 2;
  for (const Row &row : rows) {
    p.caption(n, row.caption, x);
    p.value(n, right, row.value, row.colour);
    ++n;
  }
}

// Fills rows 2 to 19: the order ratio, ten order book levels, then seven rows of mostly paired
// figures. `three` selects three decimals for prices.
void stockPanel(const Panel &p, const StockQuote &q, const StockCode &code, bool three) {
  const int32_t *v = q.values;
  const int x = p.x, y = p.y, w = p.w, R = p.rowHeight, right = x + w, M = p.middle();
  // The first term is widened, which makes the whole sum 64-bit; five large 32-bit volumes could
  // overflow otherwise. The positions are the volume slots of the levels listed in kLevels.
  const int64_t bids = int64_t{v[7]} + v[9] + v[11] + v[29] + v[31];
  const int64_t asks = int64_t{v[1]} + v[3] + v[5] + v[33] + v[35];
  // Pairs of start row (from 0) and height in rows. They join without gaps and add up to 19, the
  // divisor used for the row height, so adding a row means changing both.
  static constexpr int kFrames[][2] = {{0, 1}, {1, 1}, {2, 5}, {7, 5}, {12, 6}, {18, 1}};
  for (const auto &f : kFrames) xdc_drawRect(p.dc, x, y + f[0] * R, w, f[1] * R, p.colour(5021));

  // The order ratio and difference.
  const uint32_t orderColour = p.upDown(bids, asks);
  p.caption(2, "\xCE\xAF\xB1\xC8", x);  // 委比
  p.caption(2, "\xCE\xAF\xB2\xEE", M);  // 委差
  // Without orders on either side the ratio would divide by zero, so both cells stay blank.
  if (bids + asks != 0) {
    // Only the plus has to be added, as a negative number prints its own sign. Bids of 300 and
    // asks of 100 give 200 * 100 / 400, shown as "+50.00%", and a difference of 2 after the
    // division by 100.
    p.value(2, M, std::string(bids > asks ? "+" : "") + format("%0.2f%%", (bids - asks) * 100.0 / (bids + asks)),
            orderColour);
    p.value(2, right, formatInt("%ld", static_cast<long>((bids - asks) / 100)), orderColour);
  }

  // Asks 5 .. 1, then bids 1 .. 5, as (price, volume) positions.
  static constexpr struct {
    const char *caption;
    // Position of the level's price; its volume is read from the next position, so the two must
    // stay adjacent.
    int price;
  } kLevels[] = {
      {"\xC2\xF4\xCE\xE5", 34}, {"\xC2\xF4\xCB\xC4", 32}, {"\xC2\xF4\xC8\xFD", 4}, {"\xC2\xF4\xB6\xFE", 2},
      {"\xC2\xF4\xD2\xBB", 0},  {"\xC2\xF2\xD2\xBB", 6},  {"\xC2\xF2\xB6\xFE", 8}, {"\xC2\xF2\xC8\xFD", 10},
      {"\xC2\xF2\xCB\xC4", 28}, {"\xC2\xF2\xCE\xE5", 30},
  };
  int n = 3;
  for (const auto &level : kLevels) {
    p.caption(n, level.caption, x);
    layoutHQ_drawLevel(p.dc, v[level.price], p.previous, v[level.price + 1], p.line(n), x, w, three);
    ++n;
  }

  const char *priceFormat = three ? "%0.3f" : "%0.2f";
  auto price = [&](int32_t value) {
    if (value == 0) return std::string();
    // Prices from 10001 up lose their decimals so that they fit the column; 10000.50 still shows
    // them. Zero means no price and gives an empty cell.
    return format(value / 1000 >= 10001 ? "%0.0f" : priceFormat, value / 1000.0);
  };
  const int32_t latest = v[Q_LATEST], previous = v[Q_PREVIOUS];
  const uint32_t latestColour = p.upDown(latest, previous);

  // The average: the quote's, else the last minute's, else amount over volume.
  std::string average = "  ";
  // Kept in thousandths beside the text, because the colour is chosen by comparing it with the
  // previous close, which has that scale.
  int64_t averageValue = 0;
  if (v[Q_AVERAGE] != 0) {
    const float a = static_cast<float>(v[Q_AVERAGE]) / 1000.0f;
    average = format(priceFormat, a);
    averageValue = static_cast<int64_t>(a * 1000.0f);
  } else if (v[Q_VOLUME] != 0) {
    const int minute = stock_timeToMinute(static_cast<unsigned>(stock3_getQuoteField(p.app, q.serial, STOCK_COL_TIME)));
    // Minutes count from 1 and items from 0. A time outside the session's range gives a null item,
    // and the amount over volume is used instead.
    const FsItem *item = minute >= 1 && minute <= STOCK_FS_ITEMS ? &p.app->pFSData.fsItem[minute - 1] : nullptr;
    // The amount is in thousands and the volume in hands of 100, so the quotient needs 1000 / 100
    // = 10 to become a price per share. A volume of 500 with an amount of 600 gives 12.00.
    const double a = item && item->jj != 0 ? item->jj / 1000.0 : static_cast<double>(v[Q_AMOUNT]) / v[Q_VOLUME] * 10;
    average = format(priceFormat, a);
    averageValue = static_cast<int64_t>(a * 1000);
  }

  // The volume ratio: the day's volume against the average minute's.
  std::string ratio;
  const int minutes = stock_timeToMinute(q.time);
  const int64_t dayAverage = code.averageVolume;
  if (v[Q_VOLUME] != 0 && minutes != 0 && dayAverage != 0) {
    // Expected volume up to now, with 240 trading minutes in a day. Small averages are multiplied
    // first, since dividing 100 by 240 would give 0: at minute 120 the result is 50. Larger ones
    // divide first, so 480 at minute 30 gives 60.
    const int64_t divisor = dayAverage >= 240 ? minutes * (dayAverage / 240) : minutes * dayAverage / 240;
    if (divisor != 0) ratio = format("%0.2f", static_cast<float>(v[Q_VOLUME]) / static_cast<float>(divisor));
  }
  const int64_t change = std::llabs(int64_t{latest} - previous);
  const int64_t volume = v[Q_VOLUME];
  const struct Row {
    const char *leftCaption;
    std::string left;
    uint32_t leftColour;
    const char *rightCaption;
    std::string right;
    uint32_t rightColour;
  } rows[] = {
      {"\xD7\xEE\xD0\xC2", price(latest), latestColour,  // 最新
       "\xBE\xF9\xBC\xDB", average, p.upDown(averageValue, previous)},  // 均价
      {"\xD5\xC7\xB5\xF8", latest != 0 ? format(priceFormat, change / 1000.0) : "", latestColour,  // 涨跌
       "\xD7\xF2\xCA\xD5", price(previous), p.colour(5032)},                                     // 昨收
      {"\xB7\xF9\xB6\xC8",  // 幅度
       latest != 0 && previous != 0 ? std::string(latest > previous ? "+" : "") +
                                          format("%0.2f%%", (int64_t{latest} - previous) * 100.0 / previous)
                                    : "  ",
       latestColour, "\xBD\xF1\xBF\xAA", price(v[Q_OPEN]), p.upDown(v[Q_OPEN], previous)},  // 今开
      {"\xD7\xDC\xCA\xD6", volume >= 100000 ? handsText(volume) : formatInt("%ld", static_cast<long>(volume)),  // 总手
       latestColour, "\xD7\xEE\xB8\xDF", price(v[Q_HIGH]), p.upDown(v[Q_HIGH], previous)},                     // 最高
      {"\xBD\xF0\xB6\xEE", amountText(v[Q_AMOUNT]), latestColour,                                                // 金额
       "\xD7\xEE\xB5\xCD", price(v[Q_LOW]), p.upDown(v[Q_LOW], previous)},                                     // 最低
      {"\xC1\xBF\xB1\xC8", ratio, p.upDown(v[Q_LOW], previous), nullptr, "", 0},                               // 量比
      {"\xCD\xE2\xC5\xCC", outerText(v[Q_OUTER]), p.colour(5014),                                              // 外盘
       "\xC4\xDA\xC5\xCC", outerText(v[Q_INNER]), p.colour(5016)},                                             // 内盘
  };
  n = 13;
  for (const Row &row : rows) {
    p.caption(n, row.leftCaption, x);
    p.value(n, M, row.left, row.leftColour);
    // A null right caption marks a row with one figure only, and its right half is left undrawn.
    if (row.rightCaption) {
      p.caption(n, row.rightCaption, M);
      p.value(n, right, row.right, row.rightColour);
    }
    ++n;
  }
}

}  // namespace

int layoutHQ_drawLevel(StockXdc *dc, int32_t price, int32_t previousClose, int32_t volume, int y, int x, int w,
                       int threeDecimals) {
  const StockColorScheme *scheme = control_getColorScheme();
  if (!dc || !scheme) return -1;
  // An unfilled level stays blank. If just one of the two is zero, the level is still drawn.
  if (price == 0 && volume == 0) return 1;
  const uint32_t c = stock_compareColor(scheme, price, previousClose);
  drawTextRight(dc, x + w / 2 + 10, y, format(threeDecimals ? "%0.3f" : "%0.2f", price / 1000.0), c);
  // The quote's level volumes are in single shares; dividing by 100 gives hands and truncates an
  // odd remainder.
  drawTextRight(dc, x + w, y, formatInt("%ld", static_cast<long>(volume / 100)), c);
  return 1;
}

// Returns -1 when it lacks the record, its context or the colours, and 1 when there is nothing to
// paint. Pages other than the two chart pages leave the surface untouched.
int layoutHQ_drawQuotePanel(AppStock3 *app) {
  StockXdc *dc = app ? layout_dc(app) : nullptr;
  const StockColorScheme *scheme = control_getColorScheme();
  if (!dc || !scheme) return -1;
  const int page = app->stInterParam.page;
  if (page != STOCK_PAGE_FS && page != STOCK_PAGE_KLINE) return 1;
  const StockRect *region = page == STOCK_PAGE_FS ? control_getRect(app, 4040, 4043) : control_getRect(app, 4030, 4034);
  // The height comes from the time-share page's rectangle on both pages, so the panel's own
  // rectangle supplies just position and width.
  const StockRect *heightOf = control_getRect(app, 4040, 4045);
  if (app->sortResult.count == 0 || emptyRect(region) || !heightOf) return 1;
  // Zero-filled first, so fields the lookup does not set read as 0, which the painters treat as
  // "no value". Its result is not checked here.
  StockQuote q{};
  StockCode code{};
  stock3_getQuote(nullptr, app->curQh, &q, &code);
  const int H = heightOf->h;
  const bool index = code.type == kIndexType;
  // Integer division leaves a few spare pixels at the bottom: a height of 400 gives rows of 21 for
  // a stock, with 1 pixel over.
  const Panel p{app, dc, scheme, region->x, region->y, region->w, H / (index ? 13 : 19), q.values[Q_PREVIOUS]};
  xdc_fillRect(dc, p.x, p.y, p.w, H, p.colour(5001));
  drawText(dc, p.x, p.line(1), std::string(code.code) + "   " + code.name, p.colour(5032));
  const int type = code.type;
  const bool three = type == 2 || type == 5 || (type == 1 && app->stInterParam.market == 0);
  if (index) indexPanel(p, q, code);
  else stockPanel(p, q, code, three);
  return 1;
}

int layoutFS_drawTickList(AppStock3 *app) {
  StockXdc *dc = app ? layout_dc(app) : nullptr;
  const StockColorScheme *scheme = control_getColorScheme();
  if (!dc || !scheme) return -1;
  const StockRect *region = app->stInterParam.page == STOCK_PAGE_KLINE ? control_getRect(app, 4030, 4036)
                                                                       : control_getRect(app, 4040, 4045);
  if (app->sortResult.count == 0 || emptyRect(region)) return 1;
  auto colour = [scheme](int id) { return model_schemeColor(scheme, id); };
  StockQuote q{};
  StockCode code{};
  int minutes = 0;
  // A failed lookup or serial 0 leaves minutes at 0, which starts the list at item 0. The clamp
  // keeps the later index within the item array.
  if (stock3_getQuote(nullptr, app->curQh, &q, &code) == 0 && q.serial != 0)
    minutes = std::clamp(stock_timeToMinute(q.time), 0, static_cast<int>(STOCK_FS_ITEMS));
  StockTickScroll &scroll = stock_chartViews()->ticks;
  // A position of 0, or one resting on the old limit, moves on to the latest minute, so the list
  // follows the session. Elsewhere it stays put: at 100 with a limit of 119, new minutes change
  // neither number.
  if (scroll.newest == 0 || scroll.newest == scroll.limit) scroll.newest = scroll.limit = std::max(minutes - 1, 0);
  const int x = region->x, y = region->y, w1 = region->w - 1, h1 = region->h - 1;
  xdc_fillRect(dc, x, y, w1, h1, colour(5001));
  xdc_drawRect(dc, x, y, w1, 23, colour(5021));
  xdc_drawRect(dc, x, y + 23, w1, h1 - 23, colour(5021));
  drawText(dc, x, y + 2, std::string(q.code) + "   " + code.name, colour(5032));
  const TextSize time = measure(dc, "09:30");
  // Reset before the early return, so an empty list reports no rows instead of the count from an
  // earlier paint.
  scroll.pageSize = 0;
  // More than ten minutes into the session with no opening price, the stock is taken as not
  // trading and only the frames and heading remain.
  const bool suspended = minutes > 10 && q.values[Q_OPEN] == 0;
  if (!(app->fsLoaded & 1u) || suspended) return 1;
  const int type = app->stInterParam.type;
  const char *priceFormat = layout_threeDecimals(app) ? "%0.3f" : type == kIndexType ? "%0.0f" : "%0.2f";
  const FsItem *items = app->pFSData.fsItem;
  // Rows are laid from the bottom upwards, newest lowest, 19 pixels apart.
  int Y = y + h1 - 18;
  // Stops before a row would reach the heading. With a height of 200 and text 14 high, rows stand
  // at offsets 181, 162 and so on down to 48; the next, 29, fails the test, so eight fit.
  for (int i = std::min(scroll.newest, STOCK_FS_ITEMS - 1); i >= 0 && Y - time.h >= y + 18; --i) {
    const FsItem &m = items[i];
    // Hours and minutes share one number: 935 is split by 100 into "09:" and "35".
    const int hhmm = stock_minuteToTime(m.minute);
    drawText(dc, x + 1, Y, formatInt("%02ld:", hhmm / 100) + formatInt("%02ld", hhmm % 100), colour(5015));
    drawText(dc, x + 1 + time.w + 20, Y, format(priceFormat, m.dqjg / 1000.0),
             stock_compareColor(scheme, m.dqjg, q.values[Q_PREVIOUS]));
    drawTextRight(dc, x + w1 - 2, Y, format("%0.0f", static_cast<double>(m.volume)), colour(5014));
    ++scroll.pageSize;
    Y -= 19;
  }
  return 1;
}
