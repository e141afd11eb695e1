// The time-share decoder and the minute update: the first input byte is the current stock's
// serial, the next 171 bytes its quote record, the rest the time-share file; model_dealFS
// decodes it, then model_getFSFromJSHQ applies the quote; the time-share page is painted over
// the minutes with the cursor at the file's first byte.
#include "stock_fuzz_input.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzzenv::setUp(""), true);
  (void)ready;
  if (size < 1 + STOCK_QUOTE_RECORD || size > 2 * STOCK_KF_BUFFER_SIZE) return 0;
  AppStock3 *app = stockfuzz::appWithQuote(data[0] ? data[0] : 1, data + 1);
  if (!app) return 0;
  std::vector<uint8_t> buffer;
  StockFile file = stockfuzz::fileOf(buffer, data + 1 + STOCK_QUOTE_RECORD, size - 1 - STOCK_QUOTE_RECORD);
  model_dealFS(app, &file);
  model_getFSFromJSHQ();
  // Every index stays within the day; the quote's minute never gets a negative volume.
  for (const FsItem &item : app->pFSData.fsItem)
    if (item.minute > STOCK_FS_ITEMS) __builtin_trap();
  const int minute = stock_timeToMinute(static_cast<unsigned>(data[1 + 9] | data[1 + 10] << 8));
  if (app->pFSData.fsItem[minute - 1].volume < 0) __builtin_trap();
  stockfuzz::paintChart(app, 4, size > 1 + STOCK_QUOTE_RECORD ? data[1 + STOCK_QUOTE_RECORD] - 1 : -1);
  model_deleteApplication(app);
  return 0;
}
