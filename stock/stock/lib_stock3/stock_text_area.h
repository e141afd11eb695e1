/* The text area: a block of 8-bit text split at "\n" inside a rectangle, paged vertically
 * by half pages and horizontally by half widths, with an optional selected line. The text is
 * not copied: the owner keeps its buffer alive, keeps the area in its own record and resets
 * it (TextArea_reset) before reusing it. */
#ifndef STOCK_TEXT_AREA_H
#define STOCK_TEXT_AREA_H

#include <stdint.h>

#include "stock_util.h"

enum { TEXTAREA_LAID_OUT = 1, TEXTAREA_SELECT_MODE = 2, TEXTAREA_SELECT_MOVING = 4 };

typedef struct TextArea {
  int32_t x, y, width, height; /* the view: the given rectangle shrunk by 5 on every side */
  const char *text;
  int32_t textLength;
  int32_t lineCount;
  int32_t pageLines; /* view height / line height (0 for a line height of 0) */
  int32_t firstLine;
  int32_t endLine; /* after the last line shown */
  int32_t textWidth; /* widest line + 1280 */
  int32_t lineHeight;
  int32_t offset; /* 0 or negative: the horizontal shift */
  int32_t flags;  /* TEXTAREA_* */
  int32_t selected;
} TextArea;

void TextArea_reset(TextArea *area);
/* 0, or -1 for a null area or one already laid out. */
int TextArea_SetView(TextArea *area, int x, int y, int w, int h, const char *text, int length);
void TextArea_setSelectMode(TextArea *area, int on);
/* The selected line in selection mode, else -1. */
int TextArea_getSelected(const TextArea *area);
/* 0 with the line's first byte and length, -1 when there is no such line. */
int TextArea_getLine(const TextArea *area, int index, const char **start, int *length);
/* 0, or -1 for a null area or one already laid out; measures with the drawing context. */
int TextArea_layout(TextArea *area, StockXdc *dc);
/* Draws the shown lines in the pen colour; the selected line's row is filled with the
 * scheme's selection colour (ColorItem 5002) first. -1 without scheme, area or context. */
int TextArea_draw(TextArea *area, StockXdc *dc, const StockColorScheme *scheme);
/* Each 0 when something changed or the move stayed on the page, -1 when it could not move. */
int TextArea_pageDown(TextArea *area);
int TextArea_pageUp(TextArea *area);
int TextArea_pageRight(TextArea *area);
int TextArea_pageLeft(TextArea *area);
int TextArea_selectNext(TextArea *area);
int TextArea_selectPrev(TextArea *area);

#endif
