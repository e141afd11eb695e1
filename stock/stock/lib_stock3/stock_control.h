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
 * since the last one while the viewer runs. 1 when it wrote. */
int control_saveIfDue(AppStock3 *app, uint32_t nowMs);
/* A test's stop in the save: called after each of its four steps (1..4) with the step; a
 * non-zero answer ends the save there, as a kill would. Null: none. */
void control_setSaveStepHook(int (*hook)(int step));

/* Installs tavrix_stock3_get_preperty as the page object's selection reader; the remove puts
 * back "no selection". */
void stock_installPageSeams(void);
void stock_removePageSeams(void);

#endif
