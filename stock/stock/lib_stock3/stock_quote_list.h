/* The quote table page's list: its view over the sorted stocks, the keys that scroll, page,
 * resort and slide its columns, and the copy kept while a chart is open. */
#ifndef STOCK_QUOTE_LIST_H
#define STOCK_QUOTE_LIST_H

#include "app_stock3.h"
#include "stock_keys.h"


/* Lays the view out over the sorted list: row height from the normal font, rows per page from
 * rectangle 4022, the cursor on the first stock (made current), the columns from the sort
 * column on shown. 0, or -1 without the application. */
int QuoteList_init(QuoteList *list);
int QuoteList_save(QuoteList *list);
/* Back from a chart: the saved market, type, sort and stock, sorted again; the saved view
 * (laid out afresh for the self-selected stocks). 0, or -1 without the application. */
int QuoteList_restore(QuoteList *list);
/* A key of message kind 2 or 7: 0 handled, -1 not handled, or the page switch's result. */
int QuoteList_procIrkeyEvent(QuoteList *list, int kind, int key, const char *text);
/* Quotes qh first..last changed (kind 1; other kinds do nothing): 0, or -1 when the list is
 * not touched. The range 0..0 runs a resort left pending by an update of a sorted list. */
int QuoteList_fileUpdate(QuoteList *list, int kind, int first, int last);
/* A column's width in pixels, kept in 8 bits: wider columns are clamped at 255. */
int QuoteList_columnWidth(const AppStock3 *app, int column);
/* The status line's message: a text (at most 15 bytes kept) shows it, null clears it. 0. */
int StatusBar_showMessage(StatusBar *bar, const char *text);
/* Clears a message shown more than 2,000 ms before `nowMs` and repaints the status line; 1
 * when cleared. */
int StatusBar_expireMessage(StatusBar *bar, int64_t nowMs);
/* The notice text (null: the per-page text of slot 12), copied; the scroll restarts only for
 * a new content. */
void StatusBar_setText(StatusBar *bar, const char *text);
/* One marquee step over the area (x, y, w, h). */
void StatusBar_scroll(StatusBar *bar, int x, int y, int w, int h);
void StatusBar_release(StatusBar *bar);
/* Refreshes the quote time, the two market indexes (latest -1 when one cannot be read) and the
 * current stock's code and name. 0. */
int StatusBar_update(StatusBar *bar);
/* The status line's share of the periodic tick (not on the settings page): one marquee step
 * over rectangle 4083 once more than the step interval (the configured speed unless set)
 * passed since the last, else the message's expiry. 0. */
int StatusBar_tick(StatusBar *bar, int64_t nowMs);
/* A carousel file of `kind` changed: kinds 7 and 3 restart the notice (7 repaints it), every
 * kind but 7 repaints the status line. 0. */
int StatusBar_fileUpdate(StatusBar *bar, int kind);

/* Fills page 2's init and key rows. */
void QuoteList_installPage(void);

#endif
