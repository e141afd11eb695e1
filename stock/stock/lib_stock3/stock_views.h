/* The views of the stock screen that are not charts or settings: the status bar with the code
 * input's keyboard and list, the news and help pages and the loading progress. They draw into
 * the paint's drawing context with the current colour scheme. */
#ifndef STOCK_VIEWS_H
#define STOCK_VIEWS_H

#include <stdint.h>

#include "app_stock3.h"

/* The status bar in pen 5013 and the normal font (the paints counted while running): 0, -1
 * without a drawing context or colour scheme. */
int layout_paintStatusBar(AppStock3 *app);
/* Refreshes the index figures, then paints the typed-code line, the notice, the current stock
 * with the clock, the index strip, the letter keyboard and the list. 1. */
int StatusBar_paintAll(AppStock3 *app);
/* The notice line alone. 0. */
int StatusBar_paintMessage(AppStock3 *app);
/* The news and help pages and the loading progress (black, with the yellow bar at
 * ((X + W) / 4, (H + Y) × 4 / 5) filling W × percent / 200 of its W / 2): message 33 paints,
 * others do nothing; 0. */
int News_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
int Help_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
int Progress_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
/* Fills the painters of the news, help and loading pages' rows. */
void stock_installViews(void);

#endif
