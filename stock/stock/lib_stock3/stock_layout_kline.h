/* The K-line page's panes: the candles with their price averages, and the volumes. */
#ifndef STOCK_LAYOUT_KLINE_H
#define STOCK_LAYOUT_KLINE_H

#include <stdint.h>

#include "app_stock3.h"

/* The pane's value range over bars first .. end - 1 (day highs and lows and the valid price
 * averages), widened by 50 each side above a low of 1000, else by 0.5 %; 0 and 0 without a bar. */
void layoutRX_priceRange(const KLineSet *set, int first, int end, int32_t *high, int32_t *low);
/* The colour id of price average line `index` (-1 for a negative index, 0 past the table). */
int layoutRX_lineColor(int index);
/* The K-line pane (rectangle 4030/4031) into the application's paint context: background,
 * then, with repaint bit 0x2, the candles and shadows of the shown bars (the newest shown at
 * the right), the price averages and the cursor line. 1, or -1 without a context or scheme. */
int DrawRX(AppStock3 *app);
/* The volume pane (4030/4032): background, then with repaint bit 0x2 each shown day's volume
 * bar from 0 (the scale's top 0.5 % above the largest volume), the volume averages and the
 * cursor line. 1, or -1 without a context or scheme. */
int DrawRXVolume(AppStock3 *app);
/* The indicator pane (4030/4033, from one pixel lower): the selected indicator's title, axis
 * and lines (MACD's third line as bars coloured by sign, WR with 0 at the top, RSI over
 * 0 .. 100000), the month ticks of the date axis and the cursor's date. 1, or -1. */
int DrawZB(AppStock3 *app);
/* The selected indicator's highest and lowest values over the shown bars (0 and 0 without). */
void GetRXZBMaxMin(int32_t *max, int32_t *min, AppStock3 *app);
/* The cursor day's column at the candle pane's right: date, prices, volume, turnover and
 * change against the day before. 1, or -1; nothing without a cursor or stocks. */
int DrawRXInfo(AppStock3 *app);
/* The text of a price ("  " for 0, no decimals from 1000.000) into buffer (32 bytes) and, when
 * `colour` is given, its rise/fall colour against `reference`. 1, or -1 without a context. */
int layoutRX_formatPrice(struct StockXdc *dc, int32_t value, int32_t reference, int threeDecimals, char *buffer,
                         uint32_t *colour);
/* The K-line page's paint: the plug-in surface cleared, the volume, candle and indicator
 * panes, then the tick list (chart information shown) or the quote panel. */
int layoutRX_draw(AppStock3 *app);

#endif
