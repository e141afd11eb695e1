/* The views of the stock screen that are not charts or settings: the loading progress and the
 * status bar. They draw into the window's drawing context at the application rectangle. */
#ifndef STOCK_VIEWS_H
#define STOCK_VIEWS_H

#include "app_stock3.h"

struct StockXdc;

/* The loading progress (interface 11): black, with the yellow bar at ((X + W) / 4,
 * (H + Y) × 4 / 5) filling W × percent / 200 of its W / 2. 0. */
int Progress_paint(AppStock3 *app, struct StockXdc *dc);
/* The status bar; 1. */
int StatusBar_paintAll(AppStock3 *app, struct StockXdc *dc);

#endif
