// The K-line page's candle pane.
#include "stock_layout_kline.h"

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_util.h"
#include "stock_xdc.h"

#include "sdk_print.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kLastBar = STOCK_KLINES - 1;
constexpr int kTitleHeight = 26;
constexpr int kAxisWidth = 65;
constexpr uint32_t kRepaintData = 0x2;

bool hasBar(const KLine &k) { return k.openPrice != 0; }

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
  int px, py, pw, ph;
  StockChartMap map{};
  PaneMap(const StockRect &pane, int first, int end, int32_t low, int32_t high)
      : px(pane.x), py(pane.y + kTitleHeight), pw(pane.w - kAxisWidth), ph(pane.h - kTitleHeight) {
    stock_chartMapInit(&map, px, py, pw, ph, end, first - 1, low, high);
  }
  std::pair<int, int> at(int bar, int value) const {
    int x = 0, y = 0;
    stock_chartMap(&map, bar, value, &x, &y);
    return {x, y};
  }
  int half() const { return std::abs(at(1, 0).first - at(0, 0).first) / 3; }
};

// A candle body or volume bar from row top to row bottom: filled for a falling day, outlined
// for a rising one.
void drawBody(StockXdc *dc, int x, int half, int top, int bottom, bool falling, uint32_t colour) {
  const int height = std::max(bottom - top, 1);
  if (falling) xdc_fillRect(dc, x - half, top, 2 * half + 1, height, colour);
  else xdc_drawRect(dc, x - half, top, 2 * half + 1, height, colour);
}

// The shown range of the K-line view, within the items.
std::pair<int, int> shownRange() {
  const KSView &view = stock_chartViews()->ks;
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
      if (a.flags[j] != 1 || b.flags[j] != 1) continue;
      const auto [x1, y1] = m.at(i + 1, b.values[j]);
      const auto [x2, y2] = m.at(i, a.values[j]);
      xdc_drawLine(dc, x1, y1, x2, y2, model_schemeColor(scheme, layoutRX_lineColor(j)), 1);
    }
}

}  // namespace

int layoutRX_lineColor(int index) {
  static constexpr int kColors[] = {5015, 5032, 5021, 5016, 5015, 5014, 5013, 5001};
  if (index < 0) return -1;
  return index < 8 ? kColors[index] : 0;
}

void layoutRX_priceRange(const KLineSet *set, int first, int end, int32_t *high, int32_t *low) {
  int32_t hi = 0, lo = 80000000;
  for (int i = std::max(first, 0); i < end && !pastItems(i); ++i) {
    const KLine &k = set->KLines[i];
    if (!hasBar(k)) continue;
    hi = std::max(hi, k.high);
    lo = std::min(lo, k.low);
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
    if (lo > 1000) {
      hi += 50;
      lo -= 50;
    } else {
      hi = static_cast<int32_t>(hi * 1.005);
      lo = static_cast<int32_t>(lo * 0.995);
    }
  }
  *high = hi;
  *low = lo;
}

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
  if (!(app->stInterParam.repaintFlags & kRepaintData)) return 1;

  const PaneMap m(*pane, first, end, low, high);
  const int half = m.half();
  int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
  xdc_setClip(dc, m.px, m.py + 1, m.pw, m.ph - 1);
  for (int i = first; i < end && !pastItems(i); ++i) {
    const KLine &k = set.KLines[i];
    if (!hasBar(k)) continue;
    const bool falling = k.closePrice < k.openPrice;
    const uint32_t c = colour(falling ? 5016 : 5014);
    const auto [x, yHigh] = m.at(i, k.high);
    const int yLow = m.at(i, k.low).second;
    const int yOpen = m.at(i, k.openPrice).second, yClose = m.at(i, k.closePrice).second;
    const int top = std::min(yOpen, yClose), bottom = std::max(yOpen, yClose);
    xdc_drawLine(dc, x, yHigh, x, top, c, 1);
    xdc_drawLine(dc, x, bottom, x, yLow, c, 1);
    drawBody(dc, x, half, top, bottom, falling, c);
  }
  drawAverages(dc, m, set.ma, first, end, scheme);
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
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
  if (pane->x == 0 && pane->y == 0 && pane->w == 0 && pane->h == 0) return 1;
  if (!(app->stInterParam.repaintFlags & kRepaintData)) return 1;

  const KLineSet &set = app->klines;
  const auto [first, end] = shownRange();
  int32_t most = 0;
  for (int i = first; i < end && !pastItems(i); ++i) most = std::max(most, set.KLines[i].curAmount);
  const auto high = static_cast<int32_t>(most * 1.005);
  const PaneMap m(*pane, first, end, 0, high);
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
    if (half < 1) xdc_drawLine(dc, x, top, x, bottom, c, 1);
    else drawBody(dc, x, half, top, bottom, falling, c);
  }
  drawAverages(dc, m, set.amount, first, end, scheme);
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  const int cursor = stock_chartViews()->ks.cursor;
  if (cursor >= 0) {
    const int x = m.at(cursor, 0).first;
    xdc_drawLine(dc, x, m.py + 1, x, m.py + m.ph - 1, colour(5015), 1);
  }
  return 1;
}

int layoutRX_draw(AppStock3 *app) {
  if (!app || !app->paintDc) return -1;
  DrawRXVolume(app);
  DrawRX(app);
  return 1;
}
