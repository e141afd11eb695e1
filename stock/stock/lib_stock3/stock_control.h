/* The stock viewer's controller: stocks by serial (code, quote, carousel modules), the type
 * lists and the sorted list, the search by code, the prefetch of the neighbours' modules, and
 * the saved state (the self-selected stocks and the settings in app_stock.ini).
 *
 * Serials (qh) are 1-based: market 0's stocks first, then market 1's. */
#ifndef STOCK_CONTROL_H
#define STOCK_CONTROL_H

#include <stdint.h>

#include "app_stock3.h"

/* Sort columns. */
enum {
  STOCK_COL_QH = 3000, STOCK_COL_LATEST = 3007, STOCK_COL_CHANGE = 3008, STOCK_COL_PERCENT = 3009,
  STOCK_COL_AMOUNT = 3011, STOCK_COL_VOLUME_RATIO = 3012, STOCK_COL_ORDER_RATIO = 3013, STOCK_COL_VOLUME = 3014,
  STOCK_COL_TIME = 3051, STOCK_COL_AVERAGE = 3052,
};

/* One carousel index record (22 bytes in the file). */
typedef struct OCIndexRecord {
  uint16_t qh;
  char fsFileName[16];
  uint16_t fsmoduleId;
  uint16_t kxmoduleId;
} OCIndexRecord;

/* Sets the market counts from the code stores and builds the per-market, per-type lists.
 * 0, -1 without a record, -2 when memory ran out. */
int control_initTypeCode(void);
/* Frees the type lists and the sorted list. */
void control_releaseTypeCode(AppStock3 *app);

int model_sort(AppStock3 *app, int columnId, int sortMode);
int model_fillSortResult(AppStock3 *app, int columnId);
int model_sortResult(AppStock3 *app, int sortMode);
int32_t model_getSortValue(AppStock3 *app, uint16_t qh, int columnId);
/* 1 for a column the sort accepts. */
int model_isSortColumn(int columnId);

int32_t stock3_getQuoteField(AppStock3 *app, uint16_t qh, int columnId);
int stock3_getQuoteRecord(AppStock3 *app, uint16_t qh, StockQuote *out);
int stock3_getCode(AppStock3 *app, uint16_t qh, StockCode *out);
int stock3_getQuote(void *unused, uint16_t qh, StockQuote *quote, StockCode *code);

int control_findCode(AppStock3 *app, uint16_t *qh, int *type, const char *code, int market);
int control_getMarket(AppStock3 *app, uint16_t qh, int *market);
int control_SetCurQh(uint16_t qh);
int control_getOCIndexStruct(AppStock3 *app, uint16_t qh, OCIndexRecord *out);
/* Runs with the stock lock held (released around the carousel's prefetch). */
int control_prefetchOC(uint16_t qh);
int control_uniqueIds(uint16_t *ids, int count);

/* The saved state. */
#define STOCK_SAVE_FILE "app_stock.ini"
#define STOCK_SAVE_SIZE 480
#define STOCK_SAVE_DELAY_MS 20000
/* What the page object "stock" receives: the layout of StockSelection. */
typedef struct SelectStock {
  char code[12];
  uint32_t market; /* 1 market 0, 2 market 1 */
} SelectStock;

/* The settings' defaults (font levels from `fontLevel`) and an empty self-select list. */
void control_defaultSettings(AppStock3 *app, int fontLevel);
int control_save(int force);
int control_restore(void);
void control_setFileCrc(void);
int tavrix_stock3_get_preperty(int which, SelectStock *out);
int control_addSelectStock(SelectList *list, uint16_t qh);
int control_delSelectStock(SelectList *list, uint16_t qh);
void control_updateSelectQh(AppStock3 *app);
void control_dumpSelectStocks(const SelectStock *records);
void control_dumpZqdmList(const SelectList *list);
/* The periodic procedure's part: writes a pending change once more than 20,000 ms passed
 * since the last one while the viewer runs (or config.ini's whole number of milliseconds
 * "stock-save-delay-ms", read at each call). 1 when it wrote. */
int control_saveIfDue(AppStock3 *app, uint32_t nowMs);
/* A test's stop in the save: called after each of its four steps (1..4) with the step; a
 * non-zero answer ends the save there, as a kill would. Null: none. */
void control_setSaveStepHook(int (*hook)(int step));

/* Installs tavrix_stock3_get_preperty as the page object's selection reader; the remove puts
 * back "no selection". */
void stock_installPageSeams(void);
void stock_removePageSeams(void);

/* Start-up: stage 0 (the single files, system.dat opened), stage 1 (fat.dat and config.xml
 * opened), stage 2 (the stores allocated and every market file opened). 0, -1 without a
 * record, or a negative allocation failure code (-2 code, -3 quotes or single files, -4 the
 * index store). */
int model_getInitFiles_1(void);
int control_openFatFiles(void);
int control_getInitFiles2(void);
/* The model's report of a read start-up file of `kind`: the start-up flags, stage 2 once both
 * the system file and the directory are in, and the system init once the code, quote, index
 * and configuration files are. */
void model_fileReceived(AppStock3 *app, int kind);
int control_initSysParam1(void);
/* 0, -1 without a record, -2 when memory ran out. */
int control_systemInit(void);
/* The start-up time-out: the init error page box and state 0. */
int control_startupFailed(AppStock3 *app);
/* The periodic procedure's part during start-up: the loading page's tick, and after more
 * than 30 ticks the time-out. */
int control_startupTick(AppStock3 *app);
int control_releaseSysParam(void);
/* Fills the model's hooks with the controller's entries. */
void control_installHooks(AppStock3 *app);

/* Pages. */
int control_gotoInterface(int page, int argument);
int control_closeInterface(int page);
int control_invalidate(int kind);
int control_invalidateRect(int x, int y, int w, int h);
int control_fileUpdate(AppStock3 *app, int kind, int first, int last);
int control_pageFileUpdate(int kind);

/* Fonts: type 0, 3, 4, 5 the normal level, 1 the big, 2 the small; the caller releases it
 * with xdc_releaseFont. */
StockFontImpl *control_getFont(AppStock3 *app, int fontType);
int control_fontPixel(int level);
/* The user font size text (property 10 of the DVB user) as a base level. */
int control_fontBaseLevel(const char *text);
int control_measureColumns(AppStock3 *app);

/* Layout rectangles. */
int control_getAbsPosition(void);
StockRect *control_getRect(AppStock3 *app, int groupId, int rectId);
int control_percentRect(StockRect *out, const StockRect *percent, const StockRect *parent);
StockLayoutScheme *control_getLayout(void);
StockColorScheme *control_getColorScheme(void);

/* Loading progress. */
int ScheduleManager_caculate(ScheduleManager *record);
int ScheduleManager_reset(ScheduleManager *record);
int ScheduleManager_show(ScheduleManager *record, const char *text, int flag);
int ScheduleManager_showFile(ScheduleManager *record, const char *text, int openResult);
int ScheduleManager_showResult(ScheduleManager *record, const char *text, int readResult);
int ScheduleManager_tick(ScheduleManager *record);

/* Advert, alpha and the video window. */
int stock_videoTick(void);
int stock_adLoad(PicAdMgr *advert);
int stock_adUnload(PicAdMgr *advert);
void stock_graphics_set_alpha(int alpha);
int stock_videoPlay(int serviceId, int audioPid, int videoPid, int pcrPid, int value);
void stock_videoStop(void);
int stock_media_location(int x, int y, int w, int h);

#endif
