// The saved state's readers: the input written as app_stock.ini with a matching check value
// (so the checks pass and the fields are read), then the restore and the page's reader. The
// restored values must lie in their ranges and every handed-out code must be terminated.
#include "fuzz_env.h"
#include "sdk_file.h"
#include "sdk_file_crc.h"
#include "stock_control.h"
#include "stock_model.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzzenv::setUp("ffs-root-dir = /ffs\n"), true);
  (void)ready;
  if (size > 4096) return 0;
  if (sdk_file_replace(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, data, static_cast<int>(size), 0) != 0) return 0;
  sdk_file_crc_store(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, nullptr);
  AppStock3 *app = model_newApplication(fuzzenv::dir().c_str());
  if (!app) return 0;
  control_restore();
  const StockSettings &s = app->settings;
  if (s.layout > 5 || s.color > 5 || s.klineBars == 0 || s.techIndex < 1 || s.techIndex > 15 || s.videoAlpha < 0 ||
      s.videoAlpha > 100 || s.klineRangeMode < 0 || s.klineRangeMode > 2 || s.windowX < 0 || s.windowX > 640 ||
      s.windowY < 0 || s.windowY > 526 || s.windowW < 0 || s.windowW > 640 || s.windowH < 0 || s.windowH > 526)
    __builtin_trap();
  for (const auto &code : app->select.zqdmList)
    if (std::memchr(code, 0, sizeof code) == nullptr) __builtin_trap();
  // The file again (the restore may have deleted it), for the page's reader.
  sdk_file_replace(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, data, static_cast<int>(size), 0);
  sdk_file_crc_store(STOCK_SAVE_FILE, SDK_FILE_AREA_AUX, nullptr);
  SelectStock records[STOCK_SELECT_MAX] = {};
  const int n = tavrix_stock3_get_preperty(0, records);
  if (n < 0 || n > STOCK_SELECT_MAX) __builtin_trap();
  for (int i = 0; i < n; ++i)
    if (std::memchr(records[i].code, 0, sizeof records[i].code) == nullptr || records[i].market < 1 ||
        records[i].market > 2)
      __builtin_trap();
  model_deleteApplication(app);
  return 0;
}
