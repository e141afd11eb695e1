// The loading progress and the status bar of the stock screen.
#include "stock_views.h"

#include "stock_control.h"
#include "stock_log.h"
#include "stock_xdc.h"

#include <algorithm>

namespace {
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kBarFrame = 0xFF800000u;
constexpr uint32_t kBarFill = 0xFFFFFF00u;
constexpr int kBarHeight = 20;
}  // namespace

int Progress_paint(AppStock3 *app, StockXdc *dc) {
  if (!app || !dc) return 0;
  StockRect r = app->appRect;
  if (r.w <= 0) r.w = 640;
  if (r.h <= 0) r.h = 526;
  xdc_fillRect(dc, r.x, r.y, r.w, r.h, kBlack);
  const int barX = (r.x + r.w) / 4;
  const int barY = (r.h + r.y) * 4 / 5;
  const int percent = std::clamp(app->schedule.percent, 0, 100);
  xdc_fillRect(dc, barX, barY, static_cast<int>(int64_t{r.w} * percent / 200), kBarHeight, kBarFill);
  xdc_drawRect(dc, barX, barY, r.w / 2, kBarHeight, kBarFrame);
  STOCK_LOG("[STOCK][STOCK30] [DrawInterface_SetSchedule] = %d ,time= %d\n", percent, app->schedule.count);
  return 0;
}

int StatusBar_paintAll(AppStock3 *, StockXdc *) { return 1; }
