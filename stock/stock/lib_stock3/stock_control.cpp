// The controller's start-up and end: the single files and the stores of the file table, the
// start-up flags as the model reports each file, the system init that leaves the viewer
// running on the menu page, and the release of everything the start-up allocated.
#include "stock_control.h"
#include "app_stock3_object.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"
#include "stock_tech_index.h"

#include "mc_mem.h"
#include "storage_manager.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool allReceived(const uint8_t *received, int count) {
  for (int k = 0; k < count && k < STOCK_FILES_PER_MARKET; ++k)
    if (!received[k]) return false;
  return true;
}

int fileCount(const AppStock3 *app, int market, int kind) {
  const int n = app->files[market][kind] ? app->fatCount[market][kind] : 0;
  return n < STOCK_FILES_PER_MARKET ? n : STOCK_FILES_PER_MARKET;
}

void openAll(AppStock3 *app, int market, int kind, int limit) {
  StockFile *files = app->files[market][kind];
  FatItem *items = app->fat[market][kind];
  if (!files || !items) return;
  for (int k = 0; k < app->fatCount[market][kind] && k < limit; ++k) stockFileOpen(items[k].cFileName, &files[k]);
}

// The model's hooks: start-up progress, arrivals and notifications go to the controller.
void hookOpened(void *context, const char *path, int result) {
  ScheduleManager_showFile(&static_cast<AppStock3 *>(context)->schedule, path, result);
}
void hookClosed(void *context, const char *path) {
  ScheduleManager_show(&static_cast<AppStock3 *>(context)->schedule, path, 0);
}
void hookReceived(void *context, int kind) { model_fileReceived(static_cast<AppStock3 *>(context), kind); }
void hookUpdate(void *context, int kind, int first, int last) {
  control_fileUpdate(static_cast<AppStock3 *>(context), kind, first, last);
}
void hookStatusText(void *context, int caption) {
  auto *app = static_cast<AppStock3 *>(context);
  StockStatusEntry *status = stock_statusEntry();
  if (!status->setText) return;
  const int slot = caption >= 0 && caption < 12 ? caption : 9;
  status->setText(app->pageTexts[slot]);
}

}  // namespace

void control_installHooks(AppStock3 *app) {
  if (!app) return;
  app->hooks = StockControllerHooks{app, &hookOpened, &hookClosed, &hookReceived, &hookUpdate, &hookStatusText};
}

int model_getInitFiles_1(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  app->startStage = 0;
  const int created = model_createSingleFiles(app);
  if (created != 0) return created;
  stockFileOpen("/index.gif", app->files[2][STOCK_KIND_INDEXGIF]);
  stockFileOpen("/system.dat", app->files[2][STOCK_KIND_SYSTEM]);
  return 0;
}

int control_openFatFiles(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  app->startStage = 1;
  app->loadStage = 4;
  if (!app->files[2][STOCK_KIND_FAT] || !app->files[2][STOCK_KIND_CONFIG]) return -1;
  stockFileOpen("/fat.dat", app->files[2][STOCK_KIND_FAT]);
  stockFileOpen("/config.xml", app->files[2][STOCK_KIND_CONFIG]);
  return 0;
}

int control_getInitFiles2(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  app->startStage = 2;
  for (int m = 0; m < 2; ++m)
    for (int kind : {STOCK_KIND_CODE, STOCK_KIND_JSHQ})
      for (int k = STOCK_FILES_PER_MARKET; k < app->fatCount[m][kind]; ++k)
        STOCK_LOG("[STOCK][STOCK30] market %d kind %d: file %s beyond the first ten left out\n", m, kind,
                  app->fat[m][kind] ? app->fat[m][kind][k].cFileName : "");
  const int stores = model_createStores(app);
  if (stores != 0) return stores;
  for (int m = 0; m < 2; ++m) openAll(app, m, STOCK_KIND_CODE, STOCK_FILES_PER_MARKET);
  for (int m = 0; m < 2; ++m) openAll(app, m, STOCK_KIND_JSHQ, STOCK_FILES_PER_MARKET);
  openAll(app, 2, STOCK_KIND_OCINDEX, STOCK_FILES_PER_MARKET);
  openAll(app, 2, STOCK_KIND_AD, app->fatCount[2][STOCK_KIND_AD]);
  return 0;
}

void model_fileReceived(AppStock3 *app, int kind) {
  if (!app) return;
  switch (kind) {
    case STOCK_KIND_CODE:
      if (allReceived(app->code[0].received, fileCount(app, 0, kind)) &&
          allReceived(app->code[1].received, fileCount(app, 1, kind)))
        app->bFileInitCode = 1;
      break;
    case STOCK_KIND_JSHQ:
      if (allReceived(app->quotes[0].received, fileCount(app, 0, kind)) &&
          allReceived(app->quotes[1].received, fileCount(app, 1, kind)))
        app->bFileInitJSHQ = 1;
      break;
    case STOCK_KIND_OCINDEX:
      if (allReceived(app->ocindex.received, fileCount(app, 2, kind))) app->bFileInitOCIndex = 1;
      break;
    case STOCK_KIND_CONFIG: app->bFileInitConfig = 1; break;
    case STOCK_KIND_KF: app->bFileInitKF = 1; break;
    case STOCK_KIND_FS: app->bFileInitFS = 1; break;
    case STOCK_KIND_SYSTEM: app->bFileInitSys = 1; break;
    case STOCK_KIND_FAT: app->bFileInitFat = 1; break;
    default: break;
  }
  if (app->runState == 1) ScheduleManager_show(&app->schedule, nullptr, 0);
  if (app->runState == 1 && app->bFileInitSys && app->bFileInitFat && app->startStage == 1) {
    const int result = control_getInitFiles2();
    if (result != 0) STOCK_LOG("[STOCK][STOCK30] control_getInitFiles2 failed: %d\n", result);
  }
  if (app->bFileInitOCIndex && app->bFileInitCode && app->bFileInitConfig && app->bFileInitJSHQ &&
      app->runState == 1) {
    if (control_systemInit() == 0) control_updateSelectQh(app);
  }
}

int control_initSysParam1(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  StockInterParam &p = app->stInterParam;
  p.page = STOCK_PAGE_LOADING;
  p.market = 0;
  p.type = 0;
  app->menu = MainMenu{0, -1, -1};  // the bar's first item, no sub-menu open
  app->settings.klineRangeMode = 0;
  techIndex_InitParams(&app->techParams);
  std::memcpy(app->settings.techParams, app->techParams.params, sizeof app->settings.techParams);
  app->settings.techIndex = 1;
  app->settings.fontSizeMode = 0;
  int32_t alpha = 0;
  if (StorageManager_getValue2("STOCK_Alpha", &alpha) == 1) app->storedAlpha = alpha;
  techIndex_setType(&app->klines.ma.info, 16);
  techIndex_setType(&app->klines.amount.info, 17);
  if (app->settings.klineBars == 0) app->settings.klineBars = 80;
  std::memset(app->videoVisible, 1, sizeof app->videoVisible);
  app->pageTexts[12] = nullptr;
  app->settings.videoAlpha = 50;
  p.sortColumn = STOCK_COL_QH;
  const int restored = control_restore();
  // The pages paint in the saved schemes from the start, as they do after an apply on the
  // settings page.
  app->currentColor = app->settings.color;
  app->currentLayout = app->settings.layout;
  return restored;
}

int control_systemInit(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  STOCK_LOG("[STOCK][STOCK30]:system init start!!!,time = %d\n", static_cast<int>(sdk_time_getMs()));
  if (app->fontCache) xdc_releaseFont(app->fontCache);
  app->fontCache = nullptr;
  control_measureColumns(app);
  app->nMarkStockNum[0] = app->code[0].total / 30;
  app->nMarkStockNum[1] = app->code[1].total / 30;
  app->nMarkStockNum[2] = app->nMarkStockNum[0] + app->nMarkStockNum[1];
  const int typed = control_initTypeCode();
  if (typed != 0) return -2;
  if (!app->sortResult.pairs) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate memory for SortResult!\n");
    return -2;
  }
  app->sortResult.count = 0;
  model_sort(app, STOCK_COL_QH, 0);
  const StockTypeList &first = app->stCodeData[0][0];
  control_SetCurQh(first.filled > 0 ? first.qh[0] : 0);
  control_getAbsPosition();
  control_gotoInterface(STOCK_PAGE_MENU, 1);
  app->prefetchLimit = 16;
  STOCK_LOG("[STOCK][STOCK30] you can prefech OC max number:%d--------- \n", app->prefetchLimit);
  app->runState = 2;
  app->loadStage = 5;
  control_invalidate(0);
  STOCK_LOG("[STOCK][STOCK30]:system init succeed!!!, time=%d \n", static_cast<int>(sdk_time_getMs()));
  appStock3_reportMemory(app);
  long used = static_cast<long>(sizeof(AppStock3)) + STOCK_SCRATCH_SIZE;
  for (const StockFileStore *s : {&app->code[0], &app->code[1], &app->ocindex}) used += s->total;
  for (const StockQuoteStores &q : app->quotes)
    for (int32_t size : q.sizes)
      if (size > 0) used += size;
  used += app->sortResult.size;
  STOCK_LOG("[STOCK][STOCK30] AppStock3 memory: record=%ld, stores=%ld\n", static_cast<long>(sizeof(AppStock3)),
            used - static_cast<long>(sizeof(AppStock3)));
  STOCK_LOG("[STOCK][STOCK30] init after ... Total used memory=%d, available=%d\n", static_cast<int>(used),
            static_cast<int>(McMem_getFreeSize()));
  return 0;
}

int control_startupFailed(AppStock3 *app) {
  if (!app) return -1;
  stock_showPageBox(100, 140, 450, 140, "ui://stock_init_error.htm");
  std::strncpy(app->pageBoxUrl, "ui://stock_init_error.htm", sizeof app->pageBoxUrl - 1);
  STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
  STOCK_LOG("[STOCK][STOCK30] init error\n");
  app->runState = 0;
  return 0;
}

int control_releaseSysParam(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  app->savePending = 0;
  control_save(1);
  control_dumpZqdmList(&app->select);
  if (app->audioOnly || app->videoShown) stock_videoStop();
  model_releaseConfig(app);
  app->runState = 0;
  app->startStage = 0;
  app->bFileInitSys = app->bFileInitFat = app->bFileInitConfig = app->bFileInitCode = 0;
  app->bFileInitJSHQ = app->bFileInitFS = app->bFileInitKF = 0;
  for (StockFileStore &s : app->code) {
    if (s.store) blockBuffer_destroy(s.store);
    s = StockFileStore{};
  }
  for (StockQuoteStores &q : app->quotes) {
    for (BlockBuffer *b : q.stores)
      if (b) blockBuffer_destroy(b);
    q = StockQuoteStores{};
  }
  control_releaseTypeCode(app);
  std::free(app->pageTexts[12]);
  app->pageTexts[12] = nullptr;
  if (app->ocindex.store) blockBuffer_destroy(app->ocindex.store);
  app->ocindex = StockFileStore{};
  model_releaseTexts(app);
  for (int i = 0; i < 12; ++i) {
    std::free(app->pageTexts[i]);
    app->pageTexts[i] = nullptr;
  }
  stock_adUnload(&app->picAd);
  if (app->fontCache) xdc_releaseFont(app->fontCache);
  app->fontCache = nullptr;
  return 0;
}
