// The K-line and time-share fuzzers' input: a leading byte, the current stock's 171-byte
// quote record, then the file; and the chart page painted over what was read.
#ifndef STOCK_FUZZ_INPUT_H
#define STOCK_FUZZ_INPUT_H

#include "fuzz_env.h"
#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_layout_fs.h"
#include "stock_layout_kline.h"
#include "stock_model.h"
#include "stock_xdc.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace stockfuzz {

// An application whose current stock `serial` has `quote` as its stored quote record.
inline AppStock3 *appWithQuote(uint16_t serial, const uint8_t *quote) {
  AppStock3 *app = model_newApplication(fuzzenv::dir().c_str());
  if (!app) return nullptr;
  app->currentSerial = serial;
  app->quotes[0].stores[0] = blockBuffer_create("quote", STOCK_QUOTE_RECORD);
  if (app->quotes[0].stores[0]) {
    blockBuffer_seek(app->quotes[0].stores[0], 0, BLOCK_SEEK_SET);
    blockBuffer_write(app->quotes[0].stores[0], quote, STOCK_QUOTE_RECORD);
    app->serialRange[0][0] = StockSerialRange{serial, serial};
  }
  return app;
}

// A file record over `buffer` holding the bytes as read (at most the file buffer's size).
inline StockFile fileOf(std::vector<uint8_t> &buffer, const uint8_t *data, size_t size) {
  buffer.assign(STOCK_KF_BUFFER_SIZE, 0);
  const size_t length = std::min(size, buffer.size());
  std::memcpy(buffer.data(), data, length);
  StockFile file{};
  file.pBuffer = buffer.data();
  file.bufferSize = STOCK_KF_BUFFER_SIZE;
  file.dataLength = static_cast<int32_t>(length);
  return file;
}

// Paints the chart page `page` (3 K-line, 4 time-share) of the application's current stock
// into a 640 x 526 surface with the panes at fixed places, the cursor at `cursor` (-1 none),
// then its tick list. The tick list's scroll stays within the day.
inline void paintChart(AppStock3 *app, int page, int cursor) {
  static constexpr std::pair<int, uint32_t> kColours[] = {
      {5001, 0x000000}, {5002, 0x204080}, {5013, 0x00FFFF}, {5014, 0xFF0000}, {5015, 0xFFFFFF},
      {5016, 0x00C000}, {5021, 0x800000}, {5022, 0xC0C0C0}, {5032, 0xFFFF00}, {5043, 0xFFFFFF},
      {5044, 0xFFFF00}, {5045, 0xFF00FF}, {5046, 0x00FF00}, {5047, 0xFF0000}, {5054, 0x00FFFF},
  };
  for (auto [id, value] : kColours) model2_setColorItem(app, id, value);
  static constexpr struct {
    int group, id;
    StockRect rect;
  } kRects[] = {
      {4030, 4031, {0, 0, 575, 240}},  {4030, 4032, {0, 240, 575, 130}}, {4030, 4033, {0, 370, 575, 150}},
      {4030, 4034, {575, 0, 65, 300}}, {4030, 4036, {575, 0, 65, 300}},  {4040, 4041, {0, 0, 470, 300}},
      {4040, 4042, {0, 305, 470, 200}}, {4040, 4043, {475, 0, 165, 500}}, {4040, 4045, {475, 0, 165, 500}},
  };
  for (const auto &r : kRects)
    if (StockRect *slot = control_getRect(app, r.group, r.id)) *slot = r.rect;
  app->sortResult.count = 1;
  app->curQh = app->currentSerial;
  app->stInterParam.page = page;
  app->stInterParam.repaintFlags = 0xFFFF;
  StockChartViews *views = stock_chartViews();
  views->fs = FSView{0, 1, cursor % STOCK_FS_ITEMS, -1, STOCK_VIEW_DATA};
  const int bars = std::clamp(static_cast<int>(app->klines.count), 0, static_cast<int>(STOCK_KLINES));
  views->ks = KSView{bars, 0, bars, cursor < bars ? cursor : -1, -1, STOCK_VIEW_DATA, 0, 240, bars};
  views->ticks = StockTickScroll{};
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 526);
  StockXdc *dc = xdc_createForCairo(surface);
  app->paintDc = dc;
  for (int info = 0; dc && info < 2; ++info) {
    app->stInterParam.chartInfo = info;
    if (page == 4) layoutFS_draw(app);
    else layoutRX_draw(app);
  }
  app->paintDc = nullptr;
  if (dc) xdc_destroy(dc);
  cairo_surface_destroy(surface);
  const StockTickScroll &t = views->ticks;
  if (t.newest < 0 || t.newest >= STOCK_FS_ITEMS || t.pageSize < 0 || t.pageSize > STOCK_FS_ITEMS) __builtin_trap();
}

}  // namespace stockfuzz

#endif
