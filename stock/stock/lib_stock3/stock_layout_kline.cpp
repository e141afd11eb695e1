// The K-line page's candle pane.
#include "stock_layout_kline.h"

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_layout_fs.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_plugin_core.h"
#include "stock_tech_index.h"
#include "stock_util.h"
#include "stock_xdc.h"

#include "sdk_print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

using namespace stocklayout;

namespace {

// Paints the K-line page from the loaded bars, their averages and the selected indicator. One
// repaint runs three panes, price, volume and indicator, and then the right-hand column. The panes
// take their visible bars from one shared view, where index 0 is the newest bar, and use the same
// horizontal mapping so that a day lines up from pane to pane. The repaint flags decide between
// bare headings and real data, and whether the cursor is shown. With a cursor set, an information
// column covers the value axes of the upper two panes.
constexpr int kLastBar = STOCK_KLINES - 1;
constexpr int kTitleHeight = 26;
// Width kept free at the right of the plot. The value axis uses it, and DrawRXInfo covers it
// exactly with the cursor's figures, so both depend on this number.
constexpr int kAxisWidth = 65;
constexpr uint32_t kRepaintData = 0x2;

// A zero opening price marks an unused slot in the bar array; the painters skip such slots.
bool hasBar(const KLine &k) { return k.openPrice != 0; }

// A backstop for loops over the bar array: it logs, breaks into the debugger and ends the loop
// before an index beyond the last bar is read. Ranges from shownRange cannot trigger it, but
// layoutRX_priceRange accepts an end from its caller.
bool pastItems(int i) {
  if (i <= kLastBar) return false;
  STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
  STOCK_LOG("[STOCK][STOCK30]error nDate > MAX_DAY_LINE_NUM\n");
  sdk_debugBreak();
  return true;
}

// A pane's plot area and its mapping of bars (end .. first - 1, the newest shown at the right)
// and values (low .. high, the high at the top).
struct PaneMap {
  // Declared before the map because the constructor computes them first and then passes them to
  // the map's setup.
  int px, py, pw, ph;
  StockChartMap map{};
  PaneMap(const StockRect &pane, int first, int end, int32_t low, int32_t high)
      : px(pane.x), py(pane.y + kTitleHeight), pw(pane.w - kAxisWidth), ph(pane.h - kTitleHeight) {
    // The horizontal range runs from `end` at the left to first - 1 at the right, one step beyond
    // the shown bars on both sides. For bars 0 to 59 the edges are 60 and -1, so the outer candles
    // keep room for their width.
    stock_chartMapInit(&map, px, py, pw, ph, end, first - 1, low, high);
  }
  std::pair<int, int> at(int bar, int value) const {
    int x = 0, y = 0;
    stock_chartMap(&map, bar, value, &x, &y);
    return {x, y};
  }
  // A third of the distance between bars on either side of the centre. Bars 10 pixels apart give
  // 3, a body 7 wide and a gap of 3; below 3 pixels it becomes 0.
  int half() const { return std::abs(at(1, 0).first - at(0, 0).first) / 3; }
};

// A candle body or volume bar from row top to row bottom: filled for a falling day, outlined
// for a rising one.
void drawBody(StockXdc *dc, int x, int half, int top, int bottom, bool falling, uint32_t colour) {
  // At least one pixel, so a day that closed at its opening price still shows a line.
  const int height = std::max(bottom - top, 1);
  if (falling) xdc_fillRect(dc, x - half, top, 2 * half + 1, height, colour);
  else xdc_drawRect(dc, x - half, top, 2 * half + 1, height, colour);
}

// The shown range of the K-line view, within the items.
std::pair<int, int> shownRange() {
  const KSView &view = stock_chartViews()->ks;
  // Both limits are forced into the array whatever the view holds. The range is half open, and an
  // end below the start is raised to it, which gives an empty range rather than a backward one.
  const int first = std::clamp(static_cast<int>(view.first), 0, kLastBar);
  return {first, std::clamp(static_cast<int>(view.last), first, static_cast<int>(STOCK_KLINES))};
}

// The price averages' or volume averages' lines between neighbouring valid days.
void drawAverages(StockXdc *dc, const PaneMap &m, const TechIndexBlock &block, int first, int end,
                  const StockColorScheme *scheme) {
  const int lines = std::min(block.info.lineCount, 5);
  for (int i = first; i + 1 < end && !pastItems(i + 1); ++i)
    for (int j = 0; j < lines; ++j) {
      const TechIndexValue &a = block.out[i], &b = block.out[i + 1];
      // A segment needs a valid value at both ends, so a line starts with the first day that has
      // enough history instead of dropping to zero. Clipping is left to the caller.
      if (a.flags[j] != 1 || b.flags[j] != 1) continue;
      const auto [x1, y1] = m.at(i + 1, b.values[j]);
      const auto [x2, y2] = m.at(i, a.values[j]);
      xdc_drawLine(dc, x1, y1, x2, y2, model_schemeColor(scheme, layoutRX_lineColor(j)), 1);
    }
}

// All bits are set, so this value also passes the data and title tests: a repaint with it draws
// everything except the cursor line and the information column.
constexpr uint32_t kNoCursor = 0xFFFFFFFFu;
constexpr uint32_t kTitleBits = 0x1 | 0x10 | 0x20;
constexpr const char *kWan = "\xCD\xF2";  // "万"
constexpr const char *kYi = "\xD2\xDA";   // "亿"

uint32_t repaintMode(const AppStock3 *app) { return app->stInterParam.repaintFlags; }
// Needs the data bit and at least one title bit: 0x2 alone gives the bare heading, 0x12 the
// figures.
bool titleShowsValues(const AppStock3 *app) {
  const uint32_t mode = repaintMode(app);
  return (mode & kRepaintData) && (mode & kTitleBits);
}
bool emptyPane(const StockRect *r) { return r->x == 0 && r->y == 0 && r->w == 0 && r->h == 0; }

// The day whose values the titles show: the cursor's, else the newest.
int titleDay() {
  const int cursor = stock_chartViews()->ks.cursor;
  // An unset or out-of-range cursor falls back to day 0, the newest, so the result can index the
  // bar arrays directly.
  return cursor >= 0 && cursor <= kLastBar ? cursor : 0;
}

// "NAME(p1,p2,...)<"
std::string blockHead(const TechIndexInfo &info) {
  // The length is bounded by the field's size, so a name that fills the field without a terminator
  // is still read correctly.
  std::string text = std::string(info.name, strnlen(info.name, sizeof info.name)) + "(";
  // At most three parameters are shown, and a negative count gives empty brackets.
  for (int k = 0; k < std::clamp(info.paramCount, 0, 3); ++k) {
    if (k) text += ",";
    text += std::to_string(info.params[k]);
  }
  return text + ")<";
}

std::string lineName(const TechIndexInfo &info, int j) {
  // There are four stored names but up to five lines, so a fifth line gets an empty name instead
  // of a read past the array.
  return j < 4 ? std::string(info.lineNames[j], strnlen(info.lineNames[j], sizeof info.lineNames[j])) : std::string();
}

int32_t lineValue(const TechIndexBlock &block, int day, int j) {
  const TechIndexValue &v = block.out[day];
  // The "no value" marker becomes 0, which the price and volume titles show as blank space when
  // they print averages.
  return v.values[j] == STOCK_TECH_NO_VALUE ? 0 : v.values[j];
}

// The pieces of a title from (x, y), each after the previous one's measured width; a piece
// that would pass `limit` ends the title there.
class TitleLine {
 public:
  // A limit of 0 means no limit. The limit is an absolute x position, not a width.
  TitleLine(StockXdc *dc, int x, int y, int limit) : dc_(dc), x_(x), y_(y), limit_(limit) {}
  bool add(const std::string &text, uint32_t colour) {
    if (stopped_) return false;
    // Once a piece does not fit, the title stays closed, so a shorter piece such as the final ">"
    // cannot slip in after a gap. The assignment inside the return sets the flag and yields false.
    // At x 100 with a limit of 150, a piece 60 wide closes it.
    if (limit_ > 0 && x_ + measure(dc_, text).w > limit_) return !(stopped_ = true);
    x_ += drawText(dc_, x_, y_, text, colour).w;
    return true;
  }

 private:
  StockXdc *dc_;
  int x_, y_, limit_;
  bool stopped_ = false;
};

void priceTitle(AppStock3 *app, StockXdc *dc, const StockColorScheme *scheme, const StockRect &pane) {
  const uint32_t flat = model_schemeColor(scheme, 5015);
  if (!titleShowsValues(app)) {
    drawText(dc, pane.x, pane.y + 6, "K\xCF\xDF\xD7\xDF\xCA\xC6", flat);  // "K线走势"
    return;
  }
  static constexpr const char *kPeriods[] = {"\xC8\xD5\xCF\xDF", "\xD6\xDC\xCF\xDF", "\xD4\xC2\xCF\xDF"};
  // Clamped because it indexes the three period names.
  const int period = std::clamp(static_cast<int>(app->klinePeriod), 0, 2);
  const TechIndexBlock &ma = app->klines.ma;
  TitleLine title(dc, pane.x, pane.y + 6, 0);
  title.add(std::string(kPeriods[period]) + " " + blockHead(ma.info), flat);
  const bool isMa = std::strcmp(ma.info.name, "MA") == 0;
  const int day = titleDay();
  for (int j = 0; j < std::clamp(ma.info.lineCount, 0, 5); ++j) {
    const int32_t v = lineValue(ma, day, j);
    const char *name = j < 4 ? ma.info.lineNames[j] : "";
    std::string text;
    // Averages named "MA" are prices in thousandths; other overlays print their raw integers. The
    // brackets build a std::string first, since adding two plain character pointers would not
    // compile.
    if (!isMa) text = name + (" " + std::to_string(v));
    else if (v == 0) text = std::string(name) + "   ";
    else if (v / 1000 < 10000) text = name + format(app->stInterParam.type == 4 ? " %0.1f" : " %0.2f", v / 1000.0);
    else text = name + format(" %0.0f", v / 1000.0);
    title.add(text + " ", model_schemeColor(scheme, layoutRX_lineColor(j)));
  }
  title.add(">", flat);
}

void volumeTitle(AppStock3 *app, StockXdc *dc, const StockColorScheme *scheme, const StockRect &pane) {
  const uint32_t flat = model_schemeColor(scheme, 5015);
  if (!titleShowsValues(app)) {
    drawText(dc, pane.x, pane.y + 6, "K\xCF\xDF\xB3\xC9\xBD\xBB\xC1\xBF", flat);  // "K线成交量"
    return;
  }
  const TechIndexBlock &amount = app->klines.amount;
  const bool day = app->klinePeriod == STOCK_PERIOD_DAY;
  // Unlike the other two titles this one has a limit, the pane's right edge.
  TitleLine title(dc, pane.x, pane.y + 6, pane.x + pane.w);
  title.add(blockHead(amount.info), flat);
  const int d = titleDay();
  for (int j = 0; j < std::clamp(amount.info.lineCount, 0, 5); ++j) {
    const int32_t v = lineValue(amount, d, j);
    const std::string name = "MA" + std::to_string(j + 1);
    std::string text;
    // Day bars hold hands, other periods tens of hands. A weekly 25000 is therefore 250000 hands
    // and prints as 25万 through the division by 1000, while a daily 250000 reaches the same text
    // through 10000.
    if (v == 0) text = name + "   ";
    else if (!day) text = v <= 10000 ? name + " " + std::to_string(int64_t{v} * 10) : name + " " + std::to_string(v / 1000) + kWan;
    else text = v <= 100000 ? name + " " + std::to_string(v) : name + " " + std::to_string(v / 10000) + kWan;
    // Leaving the loop saves measuring further pieces; the closing ">" below is then refused as
    // well.
    if (!title.add(text + " ", model_schemeColor(scheme, layoutRX_lineColor(j)))) break;
  }
  title.add(">", flat);
}

// Shared by the indicator's title and its curves, so a name and its line have the same colour. It
// has four entries, and users must keep the index within them.
constexpr int kIndicatorColours[] = {5043, 5044, 5045, 5054};

std::string indicatorValue(int type, int id, int32_t v) {
  const int32_t q = v / 1000;
  if (type == 4) return format(q < 100 ? " %0.1f" : " %0.0f", v / 1000.0);
  // Larger values give up decimals to save width: 12345 shows as 12.3, while for type 1 a value of
  // 9876 keeps three decimals as 9.876. Negative values fall through to the longer forms.
  if (q >= 10) return format(" %0.1f", v / 1000.0);
  if (type == 1) return format(" %0.3f", v / 1000.0);
  return format(" %0.2f", v / (id == TIT_WR ? 100.0 : 1000.0));
}

void indicatorTitle(AppStock3 *app, StockXdc *dc, const StockColorScheme *scheme, const StockRect &pane) {
  const uint32_t flat = model_schemeColor(scheme, 5015);
  if (!titleShowsValues(app)) {
    drawText(dc, pane.x, pane.y + 6, "\xD6\xB8\xB1\xEA", flat);  // "指标"
    return;
  }
  const KLineSet &set = app->klines;
  const TechIndexBlock &block = set.selected;
  TitleLine title(dc, pane.x, pane.y + 6, 0);
  title.add(blockHead(block.info), flat);
  // Without a cursor and without a newest bar there is nothing to report, so only the name and
  // parameters appear.
  const bool values = stock_chartViews()->ks.cursor >= 0 || hasBar(set.KLines[0]);
  if (!values) {
    title.add("   >", flat);
    return;
  }
  const int day = titleDay();
  const int id = app->techParams.selected;
  for (int j = 0; j < std::clamp(block.info.lineCount, 0, 5); ++j) {
    const TechIndexValue &v = block.out[day];
    // Both the flag and the marker are checked, and a missing value is printed as a formatted
    // zero.
    const int32_t value = v.flags[j] == 1 && v.values[j] != STOCK_TECH_NO_VALUE ? v.values[j] : 0;
    title.add(lineName(block.info, j) + indicatorValue(app->stInterParam.type, id, value) + " ",
              model_schemeColor(scheme, kIndicatorColours[std::min(j, 3)]));
  }
  title.add(">", flat);
}

// Saves the clip and puts it back at the end of a scope.
class ScopedClip {
 public:
  ScopedClip(StockXdc *dc, int x, int y, int w, int h) : dc_(dc) {
    // The old clip has to be read before the new one replaces it.
    xdc_getClip(dc_, &x1_, &y1_, &x2_, &y2_);
    xdc_setClip(dc_, x, y, w, h);
  }
  // The clip is read as two corners but set as a corner with width and height, hence the
  // subtractions.
  ~ScopedClip() { xdc_setClip(dc_, x1_, y1_, x2_ - x1_, y2_ - y1_); }
  // A copy would restore the clip a second time at its own end of life.
  ScopedClip(const ScopedClip &) = delete;
  ScopedClip &operator=(const ScopedClip &) = delete;

 private:
  StockXdc *dc_;
  int x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
};

}  // namespace

// `buffer` must hold at least 32 bytes. Zero gives two spaces, and from 1000000 (a price of 1000)
// the decimals are dropped: 12340 reads "12.34", 1234560 reads "1235". `colour` may be null when
// the caller does not need it.
int layoutRX_formatPrice(StockXdc *dc, int32_t value, int32_t reference, int threeDecimals, char *buffer,
                         uint32_t *colour) {
  if (!dc || !buffer) return -1;
  std::string text = value == 0 ? "  "
                     : value >= 1000000 ? format("%0.0f", value / 1000.0)
                                        : format(threeDecimals ? "%0.3f" : "%0.2f", value / 1000.0);
  std::snprintf(buffer, 32, "%s", text.c_str());
  if (colour) *colour = stock_compareColor(control_getColorScheme(), value, reference);
  return 1;
}

void GetRXZBMaxMin(int32_t *max, int32_t *min, AppStock3 *app) {
  if (!max || !min) return;
  // Start values that real data replaces. If one is still there at the end, nothing was found and
  // 0 is returned for it, so a null record or an empty range yields 0 and 0.
  constexpr int32_t kHighStart = static_cast<int32_t>(0x80000001u), kLowStart = 0x7FFFFFFF;
  int32_t high = kHighStart, low = kLowStart;
  if (app) {
    const TechIndexBlock &block = app->klines.selected;
    const auto [first, end] = shownRange();
    for (int i = first; i < end && !pastItems(i); ++i)
      for (int j = 0; j < std::clamp(block.info.lineCount, 0, 5); ++j) {
        const TechIndexValue &v = block.out[i];
        if (!v.flags[j]) continue;
        if (v.values[j] != 0x7FFFFFFF) high = std::max(high, v.values[j]);
        if (v.values[j] != 0x7FFFFFFE) low = std::min(low, v.values[j]);
      }
  }
  *max = high == kHighStart ? 0 : high;
  *min = low == kLowStart ? 0 : low;
}

// Gives a colour number, not a colour; the caller looks it up in the scheme. A negative index
// returns -1 and one above 7 returns 0.
int layoutRX_lineColor(int index) {
  static constexpr int kColors[] = {5015, 5032, 5021, 5016, 5015, 5014, 5013, 5001};
  if (index < 0) return -1;
  return index < 8 ? kColors[index] : 0;
}

// Finds the range of highs, lows and price averages in first .. end - 1 and widens it. A range
// without bars gives 0 and 0.
void layoutRX_priceRange(const KLineSet *set, int first, int end, int32_t *high, int32_t *low) {
  int32_t hi = 0, lo = 80000000;
  for (int i = std::max(first, 0); i < end && !pastItems(i); ++i) {
    const KLine &k = set->KLines[i];
    if (!hasBar(k)) continue;
    hi = std::max(hi, k.high);
    lo = std::min(lo, k.low);
    // The averages count too, because a long average can lie outside the shown candles and would
    // otherwise be cut off at the pane's edge.
    const TechIndexValue &ma = set->ma.out[i];
    for (int j = 0; j < std::min(set->ma.info.lineCount, 5); ++j)
      if (ma.flags[j] == 1 && ma.values[j] != STOCK_TECH_NO_VALUE) {
        hi = std::max(hi, ma.values[j]);
        lo = std::min(lo, ma.values[j]);
      }
  }
  if (hi == 0 && lo == 80000000) hi = lo = 0;
  STOCK_LOG("[STOCK][STOCK30] GetRXMaxMin MAX= %d,min= %d\n", hi, lo);
  if (hi > 0 && lo > 0) {
    // Above 1.000 a fixed 0.05 is added on both sides, so 10000 to 12000 becomes 9950 to 12050,
    // and a flat range still gets some height. For cheaper prices that would flatten the candles,
    // so they get 0.5 %: 800 to 1000 becomes about 796 to 1005.
    if (lo > 1000) {
      hi = toInt32(hi + 50.0);
      lo -= 50;
    } else {
      hi = toInt32(hi * 1.005);
      lo = toInt32(lo * 0.995);
    }
  }
  *high = hi;
  *low = lo;
}

// Returns -1 without the record, its context, the colours or the rectangle. Otherwise it returns
// 1, also when it stops early for lack of data.
int DrawRX(AppStock3 *app) {
  if (!app || !app->paintDc) return -1;
  const StockColorScheme *scheme = control_getColorScheme();
  const StockRect *pane = control_getRect(app, 4030, 4031);
  if (!scheme || !pane) return -1;
  StockXdc *dc = app->paintDc;
  auto colour = [scheme](int id) { return model_schemeColor(scheme, id); };
  xdc_fillRect(dc, pane->x, pane->y, pane->w, pane->h, colour(5001));
  if (pane->x == 0 && pane->y == 0 && pane->w == 0 && pane->h == 0) return 1;

  const KLineSet &set = app->klines;
  const auto [first, end] = shownRange();
  int32_t high = 0, low = 0;
  layoutRX_priceRange(&set, first, end, &high, &low);
  const bool data = (repaintMode(app) & kRepaintData) != 0;
  const PaneMap m(*pane, first, end, low, high);
  {
    ScopedFont font(app, dc, 3);
    priceTitle(app, dc, scheme, *pane);
    // The axis is drawn even without data, with both limits at 0, so the pane keeps its frame
    // while bars are loading.
    const LayoutAxis axis{m.px + m.pw, m.py, m.px + m.pw, m.py + m.ph, LAYOUT_AXIS_PRICE, m.px, 0,
                          data ? low : 0, data ? high : 0, 0, 0, 0};
    layout_drawAxis(&axis, app);
  }
  if (!data) return 1;

  const int half = m.half();
  int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
  // Keeps candles and averages off the title, the frame and the axis column. The clip is restored
  // by hand below, so a return added in between would leave it set for later drawing.
  xdc_setClip(dc, m.px, m.py + 1, m.pw, m.ph - 1);
  for (int i = first; i < end && !pastItems(i); ++i) {
    const KLine &k = set.KLines[i];
    if (!hasBar(k)) continue;
    // A close equal to the open counts as rising here, in colour and in shape.
    const bool falling = k.closePrice < k.openPrice;
    const uint32_t c = colour(falling ? 5016 : 5014);
    const auto [x, yHigh] = m.at(i, k.high);
    const int yLow = m.at(i, k.low).second;
    const int yOpen = m.at(i, k.openPrice).second, yClose = m.at(i, k.closePrice).second;
    // Screen rows grow downwards, so the smaller row is the upper end of the body whichever way
    // the day went. The wicks stop at the body, which keeps an outlined candle hollow.
    const int top = std::min(yOpen, yClose), bottom = std::max(yOpen, yClose);
    xdc_drawLine(dc, x, yHigh, x, top, c, 1);
    xdc_drawLine(dc, x, bottom, x, yLow, c, 1);
    drawBody(dc, x, half, top, bottom, falling, c);
  }
  drawAverages(dc, m, set.ma, first, end, scheme);
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  if (repaintMode(app) == kNoCursor) return 1;
  // Comes after the candles and the axis because it paints over the axis column.
  DrawRXInfo(app);
  const int cursor = stock_chartViews()->ks.cursor;
  if (cursor >= 0) {
    const int x = m.at(cursor, 0).first;
    xdc_drawLine(dc, x, m.py + 1, x, m.py + m.ph - 1, colour(5015), 1);
  }
  return 1;
}

int DrawRXVolume(AppStock3 *app) {
  if (!app || !app->paintDc) return -1;
  const StockColorScheme *scheme = control_getColorScheme();
  const StockRect *pane = control_getRect(app, 4030, 4032);
  if (!scheme || !pane) return -1;
  StockXdc *dc = app->paintDc;
  auto colour = [scheme](int id) { return model_schemeColor(scheme, id); };
  xdc_fillRect(dc, pane->x, pane->y, pane->w, pane->h + 1, colour(5001));
  if (emptyPane(pane)) return 1;
  const bool data = (repaintMode(app) & kRepaintData) != 0;
  const KLineSet &set = app->klines;
  const auto [first, end] = shownRange();
  int32_t most = 0;
  // Without the data bit no bar is read and the maximum stays 0.
  for (int i = first; data && i < end && !pastItems(i); ++i) most = std::max(most, set.KLines[i].curAmount);
  const bool day = app->klinePeriod == STOCK_PERIOD_DAY;
  // Picks the multiplier for the axis labels, which shortens them as the volume grows. Other
  // periods store tens of hands, so their unit is ten times larger: a maximum of 250000 gives 10
  // for days and 100 for weeks.
  const int unit = day ? (most < 100001 ? 1 : most < 1000001 ? 10 : most < 10000001 ? 100 : most < 100000001 ? 1000 : 10000)
                       : (most < 100001 ? 10 : most < 1000001 ? 100 : most < 10000001 ? 1000 : 10000);
  // Half a per cent of headroom, so the tallest bar stays clear of the pane's top.
  const int32_t high = toInt32(most * 1.005);
  const PaneMap m(*pane, first, end, 0, high);
  {
    ScopedFont font(app, dc, 3);
    volumeTitle(app, dc, scheme, *pane);
    const LayoutAxis axis{m.px + m.pw, m.py, m.px + m.pw, m.py + m.ph, LAYOUT_AXIS_VOLUME, m.px, 0, 0, high, 0, 0, unit};
    layout_drawAxis(&axis, app);
  }
  if (!data) return 1;
  const int half = m.half();
  int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
  xdc_setClip(dc, m.px, m.py, m.pw, m.ph - 1);
  for (int i = first; i < end && !pastItems(i); ++i) {
    const KLine &k = set.KLines[i];
    if (k.curAmount <= 0) continue;
    const bool falling = k.closePrice < k.openPrice;
    const uint32_t c = colour(falling ? 5016 : 5014);
    const auto [x, top] = m.at(i, k.curAmount);
    const int bottom = m.at(i, 0).second;
    // Bars closer than 3 pixels have no room for a body and shrink to a single line.
    if (half < 1) xdc_drawLine(dc, x, top, x, bottom, c, 1);
    else drawBody(dc, x, half, top, bottom, falling, c);
  }
  drawAverages(dc, m, set.amount, first, end, scheme);
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  const int cursor = stock_chartViews()->ks.cursor;
  if (repaintMode(app) != kNoCursor && cursor >= 0) {
    // Uses the same horizontal mapping as the price pane, so the two cursor lines continue each
    // other.
    const int x = m.at(cursor, 0).first;
    xdc_drawLine(dc, x, m.py + 1, x, m.py + m.ph - 1, colour(5015), 1);
  }
  return 1;
}

int DrawZB(AppStock3 *app) {
  if (!app || !app->paintDc) return -1;
  const StockColorScheme *scheme = control_getColorScheme();
  const StockRect *rect = control_getRect(app, 4030, 4033);
  if (!scheme || !rect) return -1;
  StockXdc *dc = app->paintDc;
  auto colour = [scheme](int id) { return model_schemeColor(scheme, id); };
  const uint32_t mode = repaintMode(app);
  xdc_fillRect(dc, rect->x, rect->y + 1, rect->w, rect->h, colour(5001));
  STOCK_LOG("[STOCK][STOCK30]DrawZB nReDrawMode is:%d \n", static_cast<int>(mode));
  if (emptyPane(rect)) return 1;
  // The pane starts one pixel lower than its rectangle, which leaves the row above to the volume
  // pane, whose background is filled one pixel beyond its height.
  const StockRect pane{rect->x, rect->y + 1, rect->w, rect->h};
  const bool data = (mode & kRepaintData) != 0;
  const KLineSet &set = app->klines;
  const TechIndexBlock &block = set.selected;
  const int id = app->techParams.selected;
  const auto [first, end] = shownRange();

  ScopedFont font(app, dc, 4);
  indicatorTitle(app, dc, scheme, pane);
  int32_t high = 0, low = 0;
  if (data) {
    GetRXZBMaxMin(&high, &low, app);
    STOCK_LOG("[STOCK][STOCK30] GetRXZBMaxMin max=%d,min=%d\n", high, low);
    // Widening has to follow the sign: multiplying a negative maximum by 1.005 would lower it and
    // cut the curve. -1000 therefore moves up to -995, and a minimum of -1000 moves down to -1005.
    high = toInt32(high < 0 ? high * 0.995 : high * 1.005);
    low = toInt32(low < 0 ? low * 1.005 : low * 0.995);
    // These two indicators get a fixed scale in place of the range found, so their height on
    // screen is comparable from stock to stock.
    if (id == TIT_WR) high = 0, low = 100000;  // inverted: 0 at the top
    else if (id == TIT_RSI) high = 100000, low = 0;
  }
  // One text line is reserved under the plot for the month numbers, which makes this plot area
  // shorter than the one PaneMap would compute.
  const int dateHeight = measure(dc, "200").h;
  const int px = pane.x, py = pane.y + kTitleHeight, pw = pane.w - kAxisWidth, ph = pane.h - kTitleHeight - dateHeight;
  const LayoutAxis axis{px + pw, py, px + pw, py + ph, id + LAYOUT_AXIS_INDICATOR, px, 0, low / 10, high / 10, 0, 0, 0};
  layout_drawAxis(&axis, app);
  StockChartMap map{};
  stock_chartMapInit(&map, px, py, pw, ph, end, first - 1, low, high);
  auto at = [&map](int i, int32_t v) {
    std::pair<int, int> p;
    stock_chartMap(&map, i, v, &p.first, &p.second);
    return p;
  };
  if (!data) return 1;
  {
    // Ends with this block, so that the ticks and month numbers under the plot are not clipped.
    ScopedClip clip(dc, px, py, pw, ph + 1);
    const int lines = std::clamp(block.info.lineCount, 0, 5);
    auto valid = [&block](int i, int j) {
      const TechIndexValue &v = block.out[i];
      return v.flags[j] == 1 && v.values[j] != STOCK_TECH_NO_VALUE;
    };
    for (int i = first; i + 1 < end && !pastItems(i + 1); ++i) {
      if (!hasBar(set.KLines[i])) continue;
      for (int j = 0; j < lines && j < 4; ++j) {
        // A fourth line is drawn for TIT_DMI alone, and a fifth is not drawn as a curve.
        if (j == 3 && id != TIT_DMI) break;
        // The third MACD line is a histogram: a vertical stroke from the zero level to the value,
        // with one colour above zero and another below. It needs just this bar's value, whereas
        // the curves need the neighbour's as well.
        if (j == 2 && id == TIT_MACD) {
          if (!valid(i, 2)) continue;
          const int32_t v = block.out[i].values[2];
          const auto [x, zero] = at(i, 0);
          const int y = at(i, v).second;
          xdc_drawLine(dc, x, zero, x, y, colour(v > 0 ? 5047 : 5046), 1);
          continue;
        }
        if (!valid(i, j) || !valid(i + 1, j)) continue;
        const auto [x1, y1] = at(i + 1, block.out[i + 1].values[j]);
        const auto [x2, y2] = at(i, block.out[i].values[j]);
        xdc_drawLine(dc, x1, y1, x2, y2, colour(kIndicatorColours[j]), 1);
      }
    }
  }
  // The date axis: a tick where the month changes, the newer month's number on every third
  // change (a year change for monthly bars).
  int changes = 0;
  // Starts at the second shown bar because it compares each bar with the newer one before it.
  for (int i = first + 1; i + 1 < end && !pastItems(i); ++i) {
    const int32_t newer = set.KLines[i - 1].date, older = set.KLines[i].date;
    // Dates are numbers of year, month and day, so dividing by 100 leaves year and month: 20240301
    // and 20240229 give 202403 and 202402, a change. The tick goes to the older bar. A date of 0
    // means no bar.
    if (newer / 100 == older / 100 || older == 0) continue;
    const int x = at(i, 0).first;
    xdc_drawLine(dc, x, py + ph, x, py + ph + 3, colour(5021), 2);
    const bool label = app->klinePeriod == STOCK_PERIOD_MONTH ? newer / 10000 != older / 10000
                                                               : changes % 3 == 0 && newer > 0;
    // Counted before the label test, so changes without a number still count towards the next
    // third one.
    ++changes;
    if (!label) continue;
    const std::string month = formatInt("%02ld", static_cast<long>(newer / 100 % 100));
    drawText(dc, x - measure(dc, month).w / 2, py + ph + 2, month, colour(5022));
  }
  const int cursor = stock_chartViews()->ks.cursor;
  if (cursor >= 0 && cursor <= kLastBar) {
    const int32_t date = set.KLines[cursor].date;
    char text[32];
    std::snprintf(text, sizeof text, "%d/%02d/%02d", date / 10000, date / 100 % 100, date % 100);
    const int x = at(cursor, 0).first;
    int w = 0, h = 0;
    // Starts at the cursor but is moved left near the right edge, so the date box ends inside the
    // plot. The width is measured before font.restore(), that is, in the font used for this pane.
    const int cx = std::min(x, px + pw - 1 - measure(dc, text).w);
    font.restore();
    layout_drawCell(text, colour(5015), colour(5002), cx, py + ph, &w, &h, LAYOUT_CELL_LIST, app);
    // The date box also appears on a repaint without a cursor; only the line is left out.
    if (mode != kNoCursor) xdc_drawLine(dc, x, py + 1, x, py + ph, colour(5015), 1);
  }
  return 1;
}

// Describes the bar under the cursor in a column over the right edge of the price and volume
// panes. Without a valid cursor or a stock in the list it draws nothing and leaves the axes
// visible.
int DrawRXInfo(AppStock3 *app) {
  if (!app || !app->paintDc) return -1;
  const StockColorScheme *scheme = control_getColorScheme();
  const StockRect *pane = control_getRect(app, 4030, 4031), *volumes = control_getRect(app, 4030, 4032);
  if (!scheme || !pane || !volumes) return -1;
  const int c = stock_chartViews()->ks.cursor;
  if (c < 0 || c > kLastBar || app->sortResult.count == 0) return 1;
  StockXdc *dc = app->paintDc;
  auto colour = [scheme](int id) { return model_schemeColor(scheme, id); };
  const int right = pane->x + pane->w, x = right - kAxisWidth, y = pane->y, h = pane->h + volumes->h;
  xdc_fillRect(dc, x, y, kAxisWidth, h + 1, colour(5001));
  xdc_drawRect(dc, x, y, kAxisWidth, h, colour(5021));
  ScopedFont font(app, dc, 3);
  const KLine &k = app->klines.KLines[c];
  // The next index is the previous bar, whose close is the reference for colours and the
  // percentage. The oldest slot has none, so 0 stands for "unknown" and the change stays blank.
  const int32_t reference = c < kLastBar ? app->klines.KLines[c + 1].closePrice : 0;
  const bool three = layout_threeDecimals(app) != 0;
  const bool day = app->klinePeriod == STOCK_PERIOD_DAY;
  auto price = [&](int32_t v) {
    char text[32];
    uint32_t c2 = 0;
    layoutRX_formatPrice(dc, v, reference, three, text, &c2);
    return std::pair<std::string, uint32_t>(text, c2);
  };
  const int64_t volume = k.curAmount, turnover = k.amount;
  std::string volumeText = "  ", turnoverText = "  ";
  if (volume != 0) {
    // Volumes of other periods are in tens of hands, so the limits are a tenth of the daily ones:
    // 25000 shows as 25万, just as 250000 does for a day.
    if (!day) volumeText = volume <= 9999 ? formatInt("%ld", static_cast<long>(volume * 10))
                           : volume > 9999999 ? format("%0.1f", volume / 10000000.0) + kYi
                                              : format("%0.0f", volume / 1000.0) + kWan;
    else volumeText = volume <= 99999 ? formatInt("%ld", static_cast<long>(volume))
                      : volume > 99999999 ? format("%0.1f", volume / 100000000.0) + kYi
                                          : format("%0.0f", volume / 10000.0) + kWan;
  }
  if (turnover != 0) {
    // Units differ by period: 万 for longer periods and a tenth of that for days. So 25000 means
    // 2.5亿 in a weekly bar, while a daily bar needs 250000 for the same text.
    if (!day) turnoverText = turnover < 10000 ? format("%0.0f", static_cast<double>(turnover)) + kWan
                             : turnover > 9999999 ? format("%0.0f", turnover / 10000.0) + kYi
                                                  : format("%0.1f", turnover / 10000.0) + kYi;
    else turnoverText = turnover <= 99999 ? format("%0.0f", turnover / 10.0) + kWan
                        : turnover > 99999999 ? format("%0.0f", turnover / 100000.0) + kYi
                                              : format("%0.1f", turnover / 100000.0) + kYi;
  }
  std::string change = "   ";
  uint32_t changeColour = colour(5015);
  if (reference != 0 && k.closePrice != 0) {
    // The size is computed without a sign and the sign is put in front. Closing at 10500 after
    // 10000 gives "+5.00%"; from 10 % up one decimal is dropped, so 11000 gives "+10.0%".
    const double p = std::llabs(int64_t{k.closePrice} - reference) * 100.0 / reference;
    change = std::string(reference < k.closePrice ? "+" : reference > k.closePrice ? "-" : "") +
             format(p < 10 ? "%0.2f%%" : "%0.1f%%", p);
    changeColour = stock_compareColor(scheme, k.closePrice, reference);
  }
  const auto open = price(k.openPrice), high = price(k.high), low = price(k.low), close = price(k.closePrice);
  const struct Row {
    const char *caption;
    std::string value;
    uint32_t colour;
    // Pixels by which the next row moves up under this value, to fit the eight pairs into the
    // column.
    int advance;
  } rows[] = {
      {"\xCA\xB1\xBC\xE4", formatInt("%02ld ", static_cast<long>(k.date / 100 % 100)) +
                               formatInt("%02ld", static_cast<long>(k.date % 100)), colour(5032), 2},  // 时间
      {"\xBF\xAA\xC5\xCC", open.first, open.second, 2},                                             // 开盘
      {"\xD7\xEE\xB8\xDF", high.first, high.second, 2},                                             // 最高
      {"\xD7\xEE\xB5\xCD", low.first, low.second, 2},                                               // 最低
      {"\xCA\xD5\xC5\xCC", close.first, close.second, 2},                                           // 收盘
      {"\xD7\xDC\xCA\xD6", volumeText, colour(5032), 2},                                            // 总手
      {"\xBD\xF0\xB6\xEE", turnoverText, colour(5032), 1},                                          // 金额
      {"\xD5\xC7\xB7\xF9", change, changeColour, 2},                                                // 涨幅
  };
  int line = y;
  for (const Row &row : rows) {
    // Moves `line` past the caption, so the value goes below it instead of beside it.
    layout_drawLabelRight(dc, scheme, row.caption, right, &line);
    line += drawTextRight(dc, right, line, row.value, row.colour).h - row.advance;
  }
  return 1;
}

int layoutRX_draw(AppStock3 *app) {
  if (!app || !app->paintDc) return -1;
  stock_clearSurface();
  // The volume pane has to come before the price pane. DrawRX ends with the information column,
  // which reaches down over the volume pane's axis; filling the volume background afterwards would
  // erase its lower part.
  DrawRXVolume(app);
  DrawRX(app);
  DrawZB(app);
  // The flag swaps the column between the tick list and the quote panel.
  if (app->stInterParam.chartInfo) layoutFS_drawTickList(app);
  else layoutHQ_drawQuotePanel(app);
  return 1;
}
