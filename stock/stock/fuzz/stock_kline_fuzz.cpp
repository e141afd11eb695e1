// The K-line decoder and the indicators: the first input byte picks the period, the next 171
// bytes are the current stock's quote record, the rest is the K-line file; model_dealKF builds
// the set, then every indicator is calculated over it; the K-line page is painted over the
// bars with the indicator and cursor the first byte picks.
#include "stock_fuzz_input.h"
#include "stock_tech_index.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzzenv::setUp(""), true);
  (void)ready;
  if (size < 1 + STOCK_QUOTE_RECORD || size > 2 * STOCK_KF_BUFFER_SIZE) return 0;
  AppStock3 *app = stockfuzz::appWithQuote(1, data + 1);
  if (!app) return 0;
  app->klinePeriod = data[0] % 3;
  app->systemDate = 20240229;
  std::vector<uint8_t> buffer;
  StockFile file = stockfuzz::fileOf(buffer, data + 1 + STOCK_QUOTE_RECORD, size - 1 - STOCK_QUOTE_RECORD);
  const int length = file.dataLength;
  model_dealKF(app, &file);
  for (int id = 1; id <= TIT_AMOUNT; ++id) {
    std::memset(app->klines.selected.out, 0, sizeof app->klines.selected.out);
    techIndex_Calculate(&app->klines, id);
  }
  const int id = data[0] / 3 % 15 + 1;
  app->techParams.selected = id;
  techIndex_setType(&app->klines.selected.info, id);
  std::memset(app->klines.selected.out, 0, sizeof app->klines.selected.out);
  techIndex_Calculate(&app->klines, id);
  stockfuzz::paintChart(app, 3, data[0] % 7 == 0 ? -1 : data[0]);
  const F10Data &f10 = app->stF10Data;
  for (int i = 0; i < f10.sTitleNum; ++i)
    if (f10.titles[i].length > 0 && f10.titles[i].offset + f10.titles[i].length > length)
      __builtin_trap();
  model_deleteApplication(app);
  return 0;
}
