/* The stock pages' shared drawing: the paint entry of each page, the text cell, the captions,
 * the chart axis with its grid and scale labels, and the value range of a K-line series. All
 * draw in page coordinates through the application's paint context (the window's context
 * outside a paint) with the colours of the current colour scheme. */
#ifndef STOCK_LAYOUT_H
#define STOCK_LAYOUT_H

#include <stdint.h>

#include "app_stock3.h"

struct StockXdc;

/* Cell styles of layout_drawCell. */
enum {
  LAYOUT_CELL_SELECTED = 0x4,
  LAYOUT_CELL_OFFSET = 0x8,
  LAYOUT_CELL_SELECT_FILL = 0x10,
  LAYOUT_CELL_NO_BORDER = 0x20,
  LAYOUT_CELL_SELECT_TEXT = 0x80,
  LAYOUT_CELL_LIST = 0x100,
  LAYOUT_CELL_CENTRED = 0x200,
  LAYOUT_CELL_SELECT_FILL2 = 0x800,
};

/* Axis kinds of layout_drawAxis. */
enum { LAYOUT_AXIS_PRICE = 1, LAYOUT_AXIS_VOLUME = 2, LAYOUT_AXIS_COUNT = 4, LAYOUT_AXIS_UPDOWN = 5,
       LAYOUT_AXIS_TIME = 6, LAYOUT_AXIS_INDICATOR = 8 };

/* The paint entries of the menu, quote table, K-line, time-share and F10 pages: message 33
 * paints (0), any other message does nothing (0); -1 without the record or colour scheme. */
int layoutMenu_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
int layoutList_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
int layoutRX_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
int layoutFS_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
int layoutF10_paint(AppStock3 *app, int message, uint32_t p1, uint32_t p2);
/* Fills the painters of the page table's rows 1..5 with the entries above. */
void layout_installPainters(void);

/* The drawing context the layouts draw into: the paint under way, else the window's. */
struct StockXdc *layout_dc(AppStock3 *app);

/* A text cell at (x, y): a zero *width or *height takes the measured text size (written
 * back). The text is drawn as it is, never used as a format. */
void layout_drawCell(const char *text, uint32_t textColour, uint32_t background, int x, int y, int *width,
                     int *height, int flags, AppStock3 *app);
/* A caption in the flat colour ending at rightX; *y advances by the text height - 2. 1, or -1
 * for a missing context, scheme or text, a negative x or y, or an empty text. */
int layout_drawLabelRight(struct StockXdc *dc, const StockColorScheme *scheme, const char *text, int rightX, int *y);
int layout_drawLabel(struct StockXdc *dc, const StockColorScheme *scheme, const char *text, int x, int y);

/* A chart axis from (x1, y1) to (x2, y2) with its grid between gridLeft and gridRight (0:
 * none) and its scale labels from bottom to top. 1, or -1 without record or scheme. */
typedef struct LayoutAxis {
  int x1, y1, x2, y2;
  int kind;
  int gridLeft, gridRight;
  int32_t bottom, top;
  int labelsOnly, percent;
  int unit; /* the multiplier shown in the bottom box of a volume axis; 0 for none */
} LayoutAxis;
int layout_drawAxis(const LayoutAxis *axis, AppStock3 *app);

/* Raises *max and lowers *min over the items first..end-1 of the set that are present: their
 * high, low and drawn moving-average values. */
void layout_getSeriesRange(const KLineSet *set, int first, int end, int32_t *max, int32_t *min);

/* The three-decimal rule of the current market and type: 1 when prices show three decimals. */
int layout_threeDecimals(const AppStock3 *app);

#endif
