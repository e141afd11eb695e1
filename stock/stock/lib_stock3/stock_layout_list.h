/* The quote table's texts: the market names and the text and colour of each column of a row. */
#ifndef STOCK_LAYOUT_LIST_H
#define STOCK_LAYOUT_LIST_H

#include <stddef.h>
#include <stdint.h>

#include "app_stock3.h"

/* The current market's and type's name ("沪A" ... "深权", GB2312) over `buffer` (at least 5
 * bytes) when the type is 0..5; other types leave it. 0, or -1 without record or buffer. */
int layoutList_getMarketName(AppStock3 *app, char *buffer);

/* The quote table in rectangles 4021 and 4022 from the list's view: the heading (not in a
 * two-row repaint) and the rows. -1 without record or scheme (or when a row's quote cannot be
 * read: the rows end there); 1 for empty rectangles; else the selected row when it was the
 * last row drawn, or 0. */
int layoutList_draw(AppStock3 *app);
int layoutList_drawCurrent(AppStock3 *app);

/* The text of column `columnId` (3001..3019) for the stock on table row `row` (0-based), into
 * `out`, and its colour into *colour (0: the row's running colour). 1, or 0 for a column that
 * draws nothing; -1 without record, scheme or output. Names and codes are copied as they are. */
int layoutList_columnText(AppStock3 *app, int columnId, int row, const StockQuote *quote, const StockCode *code,
                          char *out, size_t size, uint32_t *colour);

#endif
