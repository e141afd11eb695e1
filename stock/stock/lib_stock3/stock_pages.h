/* The stock pages' managers, one row per page type: entered and left by the controller's page
 * switch, handed keys, painted, and told of carousel updates of their data. A null entry (a
 * page whose manager is not there) does nothing. The status line keeps a row of its own. */
#ifndef STOCK_PAGES_H
#define STOCK_PAGES_H

#include <stdint.h>

enum {
  STOCK_PAGE_NONE = 0, STOCK_PAGE_MENU = 1, STOCK_PAGE_QUOTES = 2, STOCK_PAGE_KLINE = 3, STOCK_PAGE_FS = 4,
  STOCK_PAGE_F10 = 5, STOCK_PAGE_NEWS = 6, STOCK_PAGE_HELP = 7, STOCK_PAGE_SETTINGS = 8, STOCK_PAGE_BACK = 10,
  STOCK_PAGE_LOADING = 11, STOCK_PAGE_TYPES = 12,
};

typedef struct StockPageEntry {
  int (*init)(int argument);     /* entering the page */
  int (*release)(void);          /* leaving it for another page */
  int (*procKey)(int kind, int key, const char *text);
  int (*paint)(void);
  /* A carousel file of `kind` changed (serials first..last for the quotes). */
  int (*fileUpdate)(int kind, int first, int last);
} StockPageEntry;

/* The status line: its scrolling text, its carousel updates (kinds 7 and 13) and the code
 * input's key handler, which sees every key while the status line shows (0: the input used
 * the key) and, with kind 0, the periodic tick (the marquee step and the message's expiry). */
typedef struct StockStatusEntry {
  int (*setText)(const char *text);
  int (*fileUpdate)(int kind);
  int (*inputKey)(int kind, int key, const char *text);
} StockStatusEntry;

/* The row of a page type (0..11; null outside), filled by the page's manager. */
StockPageEntry *stock_pageEntry(int page);
StockStatusEntry *stock_statusEntry(void);
/* Empties every row. */
void stock_clearPageEntries(void);

#endif
