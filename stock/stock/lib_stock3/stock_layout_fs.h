/* The time-share page's body: the price chart with its title and cursor information column,
 * the volume chart under it, and on the right the quote panel or the tick list. */
#ifndef STOCK_LAYOUT_FS_H
#define STOCK_LAYOUT_FS_H

#include <stdint.h>

#include "app_stock3.h"

/* The price chart's vertical range over minutes 0 .. minutes - 1 against the previous close:
 * the largest move (at least 1.4 % of the previous close), that move in tenths of a per cent,
 * the widened half range and the bottom value (0 at the lowest, when the left axis's bottom
 * becomes 0 too). */
typedef struct FsPriceRange {
  int32_t move;       /* D before widening */
  int32_t percent;    /* P */
  int32_t span;       /* D after widening: the chart runs bottom .. previous close + span */
  int32_t bottom;     /* B */
  int32_t leftBottom; /* the left axis's bottom: percent, or 0 when B was cut at 0 */
} FsPriceRange;
void layoutFS_priceRange(const FsItem *items, int minutes, int32_t previousClose, FsPriceRange *out);
/* The volume chart's top (the largest volume of minutes 1 .. minutes with a price, 0.5 %
 * above) and the unit multiplier shown under its axis. */
void layoutFS_volumeScale(const FsItem *items, int minutes, int32_t *top, int32_t *unit);
/* The turnover text of a minute of `volume` hands at `average` thousandths ("617万"). */
void layoutFS_amountText(int32_t volume, int32_t average, char *out, int size);

/* Each 1, or -1 without the record, its context or the colour scheme; 1 without drawing for
 * an empty stock list or an all-zero rectangle. */
int layoutFS_draw(AppStock3 *app);
int layoutFS_drawPriceChart(AppStock3 *app);
int layoutFS_drawCursorInfo(AppStock3 *app);
int layoutFS_drawVolumeChart(AppStock3 *app);

/* The right-hand column: the quote panel (rectangle 4043 on the time-share page, 4034 on the
 * K-line page, both as tall as rectangle 4045) and the tick list (4045, 4036 on the K-line
 * page). */
int layoutHQ_drawQuotePanel(AppStock3 *app);
int layoutHQ_drawLevel(struct StockXdc *dc, int32_t price, int32_t previousClose, int32_t volume, int y, int x, int w,
                       int threeDecimals);
int layoutFS_drawTickList(AppStock3 *app);

#endif
