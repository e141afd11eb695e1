/* The managers of the two chart pages: the time-share page (page 4, the day's minutes) and
 * the K-line page (page 3, the daily, weekly or monthly bars). They keep the view over the
 * current stock's data (cursor, zoom, tick list scroll) and turn the remote's keys into moves
 * of it, page switches and repaint kinds. */
#ifndef STOCK_CHART_MANAGERS_H
#define STOCK_CHART_MANAGERS_H

#include <stdint.h>

#include "app_stock3.h"
#include "stock_keys.h"

/* View flags: data present (0x1 and 0x2 together), a new quote, the cursor moved (time-share),
 * the cursor moved toward newer / older bars, zoomed. */
enum {
  STOCK_VIEW_DATA = 0x3, STOCK_VIEW_HAS_DATA = 0x2, STOCK_VIEW_NEW_QUOTE = 0x4, STOCK_VIEW_FS_CURSOR = 0x8,
  STOCK_VIEW_NEWER = 0x10, STOCK_VIEW_OLDER = 0x20, STOCK_VIEW_ZOOMED = 0x40,
};

/* The tick list's scroll: the newest row shown, the rows of a page and the scroll limit. */
typedef struct StockTickScroll {
  int32_t newest, pageSize, limit;
} StockTickScroll;

/* The time-share view. */
typedef struct FSView {
  int32_t position; /* the stock's position in the sorted list */
  int32_t scale;    /* price-scale level 0..10 */
  int32_t cursor, previousCursor; /* minute, -1 none */
  uint32_t flags;
} FSView;

/* The K-line view over the K-line set (bar i = KLines[i], bar 0 the newest). */
typedef struct KSView {
  int32_t bars;     /* B */
  int32_t position; /* the stock's position in the sorted list */
  int32_t shown;    /* S */
  int32_t cursor, previousCursor; /* C, -1 none */
  uint32_t flags;
  int32_t first, maxShown, last; /* F, the most bars shown, E */
} KSView;

typedef struct StockChartViews {
  FSView fs;
  KSView ks;
  StockTickScroll ticks; /* shared by both pages */
} StockChartViews;

/* The views of the running viewer (one viewer at a time). */
StockChartViews *stock_chartViews(void);

/* The view moves: each answers the repaint kind the move asks for, -1 for none. `items` are
 * the bars (an empty bar has open price 0); `traded` is -1 when the stock traded today, 0 when
 * it has not opened, another value when its quote could not be read; `barSetting` is the
 * bar count setting. Cursor, first and last bars stay within the 241 bars after every move. */
int KSView_older(KSView *view, const KLine *items, int traded);
int KSView_newer(KSView *view, const KLine *items, int traded);
int KSView_zoomIn(KSView *view);
int KSView_zoomOut(KSView *view, int barSetting);
/* `lastMinute` is the last traded minute. */
int FSView_left(FSView *view, int lastMinute);
int FSView_right(FSView *view, int lastMinute);
int FSView_scale(FSView *view, int up);
int StockTickScroll_back(StockTickScroll *scroll);
int StockTickScroll_forward(StockTickScroll *scroll);

/* Asks for the time-share file of stock `qh` ("/HQOUTPUT/" + time-share directory + the
 * index record's file name) into the file of (row, kind) after clearing the minutes: 0 when it
 * is the file in place (parsed again) or there is no file record, 9 when an open was
 * requested, -1 for a bad row or kind or a stock without an index record. */
int control_OpenFSFile(AppStock3 *app, uint16_t qh, int row, int kind);
/* Opens the common files of `kind` (0..14): item `item` only, or with 0 every item in turn.
 * 9 when the last open succeeded, else -1 (also for a bad kind or item, or a kind without
 * entries). */
int control_openKindFiles(AppStock3 *app, int kind, int item, int ignored);
/* Asks for the K-line file of stock `qh` ("/HQOUTPUT/" + K-line directory + "sh" or "sz" +
 * code + ".dat") after clearing the K-line set: 0 when it is the file in place, 9 when an open
 * was requested, -1 without the file record. The stock's time-share file is asked for too. */
int control_OpenKFFile(AppStock3 *app, uint16_t qh);

/* The pages' entries (the page table's rows of pages 3 and 4). */
int FSManager_Init(FSView *manager);
int FSManager_FsFileUpdate(FSView *manager, int kind, int first, int last);
int FSManager_procIrkeyEvent(FSView *manager, int kind, int key, const char *text);
int KSDataManager_Init(KSView *manager);
int KSDataManager_FileUpdate(KSView *manager, int kind, int first, int last);
int KSDataManager_procIrkeyEvent(KSView *manager, int kind, int key, const char *text);
/* Fills the rows of pages 3 and 4. */
void stock_installChartPages(void);

#endif
