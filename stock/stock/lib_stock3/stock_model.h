/* The stock viewer's data model: carousel (or local) file access with its poll table, and the
 * readers of the directory, system, code, quote and index files.
 *
 * A file is opened into its StockFile record (registered in the poll table), polled until the
 * carousel has it, then read whole and closed by model_procReadEvent, which hands the bytes to
 * the reader of its kind. Every function runs on the stock application's thread with the stock
 * lock held; the lock is released around each call of the carousel file server. */
#ifndef STOCK_MODEL_H
#define STOCK_MODEL_H

#include <stdint.h>

#include "app_stock3.h"

/* The stock lock: a recursive mutex of the model until the plug-in core gives its own. */
void stock_lock(void);
void stock_unlock(void);

/* The application record the model functions without one work on. */
void appStock3_setCurrent(AppStock3 *app);
AppStock3 *appStock3_current(void);

/* A record with the model's fields (scratch buffer, run state 1, load stage 3), local mode
 * over `localDir` when it is not null; null when memory is short. Made current. */
AppStock3 *model_newApplication(const char *localDir);
/* Releases the files (model_releaseFiles), the stores and the record. */
void model_deleteApplication(AppStock3 *app);
/* The controller's start-up helpers: the single files of market 2 with their fixed paths
 * and buffers, and the code, quote and index stores with the offsets and expected sizes of
 * the directory's files. 0, or when memory ran out -3 (single files, quote stores), -2 (code
 * stores), -4 (the index store). */
int model_createSingleFiles(AppStock3 *app);
int model_createStores(AppStock3 *app);

/* File access. */
int model_openDVBFile(const char *path);
int model_closeDVBFile(int handle);
int model_readDVBFile(int handle, void *buffer, int capacity);
const char *model_getPollName(int handle);
int stockFileOpen(const char *path, StockFile *file);
int stockFileRead(StockFile *file, void *buffer, int capacity);
int stockFileClose(StockFile *file);
StockFile *model_findStockFile(AppStock3 *app, int handle);
int model_procReadEvent(AppStock3 *app, int handle);
int model_fileChanged(AppStock3 *app, const char *path);
int model_releaseFiles(AppStock3 *app);

/* The directory, system, code, quote and index files. */
int model_procReadFat(AppStock3 *app, StockFile *file);
int model_dealFat(AppStock3 *app, StockFile *file);
void model_readFatItem(const uint8_t *record, FatItem *item);
int model_procReadSystem(AppStock3 *app, StockFile *file);
int model_procReadCode(AppStock3 *app, StockFile *file, int market, int position);
int model_procReadJSHQ(AppStock3 *app, StockFile *file, int market, int position);
int model_procReadOCIndex(AppStock3 *app, StockFile *file, int market, int position);
/* A 171-byte copy of the quote record of `serial` in the scratch buffer, or null. */
const uint8_t *model_getJSHQRecord(AppStock3 *app, uint16_t serial);
int model_dealJSHQ(AppStock3 *app, uint16_t first, uint16_t last);

#endif

#ifndef STOCK_MODEL_CONFIG_DECLARED
#define STOCK_MODEL_CONFIG_DECLARED
/* The layout configuration config.xml. */
int model_procReadConfig(AppStock3 *app, StockFile *file);
int model_dealConfig(AppStock3 *app, StockFile *file);
/* The rectangle of (Interface Id, Rect Id) in the current layout scheme, or null. */
StockRect *model2_getRect(AppStock3 *app, int interfaceId, int rectId);
/* The slot (0..29) of (Interface Id, Rect Id), or -1; the pair of a slot (0, or -1); the
 * percentage rectangle of a slot in `scheme`, or null. */
int model_rectSlot(int interfaceId, int rectId);
int model_rectOfSlot(int slot, int *interfaceId, int *rectId);
StockRect *model_schemeRect(StockLayoutScheme *scheme, int slot);
void model2_setColorItem(AppStock3 *app, int colorItemId, uint32_t value);
int model2_setDirItem(AppStock3 *app, const char *name, const char *value);
/* The current colour scheme (the one stock_compareColor and the pages use), or null. */
const StockColorScheme *model_currentColorScheme(const AppStock3 *app);
/* The colour of a ColorItem id in the scheme; 0 without a scheme or for an unknown id. */
uint32_t model_schemeColor(const StockColorScheme *scheme, int colorItemId);
/* Frees what the configuration allocated (third-level menus, captions). */
void model_releaseConfig(AppStock3 *app);
#endif

#ifndef STOCK_MODEL_KLINE_DECLARED
#define STOCK_MODEL_KLINE_DECLARED
/* The current stock's K-line file (kind 11) and time-share file (kind 12), kept current
 * between files from its quote record. */
int model_procReadKF(AppStock3 *app, StockFile *file);
int model_dealKF(AppStock3 *app, StockFile *file);
/* The running period's candle KLines[0] from the current stock's quote (current record). */
int model_getKFFromJSHQ(void);
int model_procReadFS(AppStock3 *app, StockFile *file);
int model_dealFS(AppStock3 *app, StockFile *file);
/* The quote time's minute of the current stock's time-share from its quote (current record). */
int model_getFSFromJSHQ(void);

/* Trading minutes: slot 1 is 9:30, 121 is 11:30 (and the lunch break), 122 is 13:01, 241 is
 * 15:00; times before 9:30 are slot 1. */
int stock_timeToMinute(unsigned hhmm);
int stock_minuteToTime(int slot);
/* The Sunday on or before the date, YYYYMMDD. */
int32_t stock_weekStartDate(int year, int month, int day);
#endif

#ifndef STOCK_MODEL_TEXTS_DECLARED
#define STOCK_MODEL_TEXTS_DECLARED
/* The news index (appended to the headline list) and news text, the help file, the advert
 * text and the two pictures. 0, -1 when the read failed, -3 when memory ran out. */
/* Drops the news index's titles and their counts (the index files are read again). */
void model_releaseNewsIndex(AppStock3 *app);
int model_procReadZXINDEX(AppStock3 *app, StockFile *file, int market, int position);
int model_procReadZXData(AppStock3 *app, StockFile *file);
int model_procReadHelp(AppStock3 *app, StockFile *file);
int model_procReadAD(AppStock3 *app, StockFile *file);
int model_procReadIndexGif(AppStock3 *app, StockFile *file);
int model_procReadPicAdGif(AppStock3 *app, StockFile *file);
/* Frees the headline list, the texts and the pictures. */
void model_releaseTexts(AppStock3 *app);
#endif
