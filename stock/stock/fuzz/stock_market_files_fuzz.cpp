// The system, code, quote and index readers in local-file mode: the first input byte picks
// the kind, the second the size the directory gives (the file's own, or another), the rest is
// the file; it is read through model_procReadEvent, then every stored quote serial looked up.
#include "fuzz_env.h"
#include "stock_model.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = (fuzzenv::setUp(""), true);
  (void)ready;
  if (size < 2 || size > 200000) return 0;
  const int kinds[] = {STOCK_KIND_SYSTEM, STOCK_KIND_CODE, STOCK_KIND_JSHQ, STOCK_KIND_OCINDEX};
  const int kind = kinds[data[0] % 4];
  const int bodySize = static_cast<int>(size - 2);
  const int listed = data[1] < 128 ? bodySize : data[1] * 37;
  fuzzenv::writeFile("f.dat", data + 2, size - 2);
  AppStock3 *app = model_newApplication(fuzzenv::dir().c_str());
  if (!app || model_createSingleFiles(app) != 0) {
    model_deleteApplication(app);
    return 0;
  }
  StockFile *file = nullptr;
  if (kind == STOCK_KIND_SYSTEM) {
    file = &app->files[2][STOCK_KIND_SYSTEM][0];
  } else {
    const int market = kind == STOCK_KIND_OCINDEX ? 2 : data[1] & 1;
    app->fat[market][kind] = static_cast<FatItem *>(calloc(1, sizeof(FatItem)));
    app->files[market][kind] = static_cast<StockFile *>(calloc(1, sizeof(StockFile)));
    app->fatCount[market][kind] = 1;
    if (app->fat[market][kind]) {
      app->fat[market][kind][0].sMarket = static_cast<uint16_t>(market);
      app->fat[market][kind][0].sType = static_cast<uint16_t>(kind);
      app->fat[market][kind][0].size = listed;
      std::strcpy(app->fat[market][kind][0].cFileName, "/f.dat");
    }
    model_createStores(app);
    file = app->files[market][kind];
  }
  if (file && stockFileOpen("/f.dat", file) == 0) model_procReadEvent(app, file->handle);
  for (int row = 0; row < 7; ++row)
    for (int column = 0; column < 32; ++column) {
      const StockSerialRange r = app->serialRange[row][column];
      for (uint32_t serial = r.first; r.first && serial <= r.last; ++serial)
        if (const uint8_t *record = model_getJSHQRecord(app, static_cast<uint16_t>(serial)))
          if (record[170] == 0xFF && record[0] == 0xFE && serial == 0) __builtin_trap();
    }
  model_deleteApplication(app);
  return 0;
}
