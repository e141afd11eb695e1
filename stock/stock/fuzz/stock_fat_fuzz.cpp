// The directory fat.dat (carousel input) through model_dealFat, then every table walked, and
// the controller's stage 2 and loading percentage over the tables it listed.
#include "fuzz_env.h"
#include "stock_control.h"
#include "stock_model.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzzenv::setUp(""), true);
  (void)ready;
  AppStock3 *app = model_newApplication(nullptr);
  if (!app) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  StockFile file{};
  file.pBuffer = bytes.data();
  file.dataLength = static_cast<int32_t>(size);
  model_dealFat(app, &file);
  size_t total = 0;
  for (int m = 0; m < STOCK_MARKETS; ++m)
    for (int k = 0; k < STOCK_KINDS; ++k)
      for (int i = 0; app->fat[m][k] && app->files[m][k] && i < app->fatCount[m][k]; ++i)
        total += std::strlen(app->fat[m][k][i].cFileName) + static_cast<size_t>(app->files[m][k][i].handle);
  if (total == static_cast<size_t>(-1)) __builtin_trap();
  app->startStage = 1;
  control_getInitFiles2();
  ScheduleManager_caculate(&app->schedule);
  if (app->schedule.percent < 0) __builtin_trap();
  model_deleteApplication(app);
  return 0;
}
