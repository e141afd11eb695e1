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
  if (!scheme) return -1;
  StockXdc *dc = app->paintDc;
  auto colour = [scheme](int id) { return model2_getColorItem(scheme, id); };
  const StockRect *pane = control_getRect(app, 4030, 4031);
  if (!pane) return -1;
  xdc_fillRect(dc, pane->x, pane->y, pane->w, pane->h, colour(5001));
  if (pane->x == 0 && pane->y == 0 && pane->w == 0 && pane->h == 0) return 1;

  const KSView &view = stock_chartViews()->ks;
  const KLineSet &set = app->klines;
  const int first = std::clamp(static_cast<int>(view.first), 0, kLastBar);
  const int end = std::clamp(static_cast<int>(view.last), first, static_cast<int>(STOCK_KLINES));
  int32_t high = 0, low = 0;
  layoutRX_priceRange(&set, first, end, &high, &low);
  if (!(app->stInterParam.repaintFlags & kRepaintData)) return 1;

  const int px = pane->x, py = pane->y + kTitleHeight, pw = pane->w - kAxisWidth, ph = pane->h - kTitleHeight;
  StockChartMap map{};
  stock_chartMapInit(&map, px, py, pw, ph, end, first - 1, low, high);
  auto at = [&map](int bar, int value) {
    int x = 0, y = 0;
    stock_chartMap(&map, bar, value, &x, &y);
    return std::pair(x, y);
  };
  const int half = std::abs(at(1, 0).first - at(0, 0).first) / 3;

  int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
  xdc_setClip(dc, px, py + 1, pw, ph - 1);
  for (int i = first; i < end && !pastItems(i); ++i) {
    const KLine &k = set.KLines[i];
    if (!hasBar(k)) continue;
    const bool falling = k.closePrice < k.openPrice;
    const uint32_t c = colour(falling ? 5016 : 5014);
    const auto [x, yHigh] = at(i, k.high);
    const int yLow = at(i, k.low).second;
    const int yOpen = at(i, k.openPrice).second, yClose = at(i, k.closePrice).second;
    const int top = std::min(yOpen, yClose), bottom = std::max(yOpen, yClose);
    xdc_drawLine(dc, x, yHigh, x, top, c, 1);
    xdc_drawLine(dc, x, bottom, x, yLow, c, 1);
    const int height = std::max(bottom - top, 1);
    if (falling) xdc_fillRect(dc, x - half, top, 2 * half + 1, height, c);
    else xdc_drawRect(dc, x - half, top, 2 * half + 1, height, c);
  }
  const int lines = std::min(set.ma.info.lineCount, 5);
  for (int i = first; i + 1 < end && !pastItems(i + 1); ++i)
    for (int j = 0; j < lines; ++j) {
      const TechIndexValue &a = set.ma.out[i], &b = set.ma.out[i + 1];
      if (a.flags[j] != 1 || b.flags[j] != 1) continue;
      const auto [x1, y1] = at(i + 1, b.values[j]);
      const auto [x2, y2] = at(i, a.values[j]);
      xdc_drawLine(dc, x1, y1, x2, y2, colour(layoutRX_lineColor(j)), 1);
    }
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  if (view.cursor >= 0) {
    const int x = at(view.cursor, 0).first;
    xdc_drawLine(dc, x, py + 1, x, py + ph - 1, colour(5015), 1);
  }
  return 1;
}
