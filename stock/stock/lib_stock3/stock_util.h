/* The stock viewer's block store and the small routines its model and page layouts share:
 * the field copier of the carousel file formats, dates, paths, rounding, the chart
 * coordinate mapping, the letter pad, the rise/fall colour and counter, and the text
 * forwarders to the drawing context.
 *
 * Stock results: 0 success, -1 a failed read or a bad argument, -3 no memory. Logs go under
 * "debug-stock-level" at level 7, every line beginning "[STOCK][STOCK30]". */
#ifndef STOCK_UTIL_H
#define STOCK_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "stock_xdc.h"

#define STOCK_BLOCK_SIZE 4096
/* The current block is kept in one byte, so a store addresses at most 256 blocks. */
#define STOCK_BLOCK_MAX_COUNT 256

enum { BLOCK_SEEK_SET = 0, BLOCK_SEEK_CUR = 1, BLOCK_SEEK_END = 2 };

/* A byte store made of 4096-byte blocks, read and written at the position of the last seek:
 * a read or a write does not move the position. */
typedef struct BlockBuffer {
  char name[16];
  int32_t blockCount;
  uint8_t **blocks;
  uint8_t currentBlock;
  int32_t offset; /* in the current block, 0..4095 */
} BlockBuffer;

/* A store of `size` bytes (size / 4096 + 1 blocks, zeroed), or null for a size below 1 or
 * above 256 blocks' worth, or when memory is short (nothing stays allocated). */
BlockBuffer *blockBuffer_create(const char *name, long size);
void blockBuffer_destroy(BlockBuffer *store);
/* BLOCK_SEEK_SET to a position inside the store; a position beyond it, and the two other
 * origins (logged), leave the position where it was. */
void blockBuffer_seek(BlockBuffer *store, long position, int origin);
/* Copy `length` bytes from (read) or to (write) the position of the last seek. The bytes
 * not copied because the blocks ran out are returned: 0 when all were copied. Nothing is
 * read or written outside the blocks. */
long blockBuffer_read(void *destination, BlockBuffer *store, long length);
long blockBuffer_write(BlockBuffer *store, const void *source, long length);

/* Copies size × count bytes; returns that count, or 0 (copying nothing) for a null pointer. */
size_t stock_copyBytes(void *destination, const void *source, size_t size, size_t count);
/* Every '\' of the path becomes '/', in place. */
void stock_pathToSlash(char *path);
/* YYYYMMDD into its parts; 0. */
int stock_splitDate(int32_t date, int *year, int *month, int *day);
/* Rounds half away from zero: 2.5 → 3, -2.5 → -3, -2.4 → -2. */
int32_t stock_roundFloat(float value);

/* Values to pixels of a chart pane: scales are values per pixel, origins pixels. */
typedef struct StockChartMap {
  float scaleX;
  float scaleY;
  int32_t originX;
  int32_t originY;
} StockChartMap;

/* Maps [minX, maxX] onto `width` pixels from `left` and [minY, maxY] onto `height` pixels
 * from `top` (the maximum at the top). An axis whose width or height is 0, or whose minimum
 * equals its maximum, gets scale 1, so its values map from the left (x) or top (y) edge by
 * their distance from the minimum (x) or maximum (y); the other axis maps as usual. Pixels
 * saturate at -2^20 and 2^20. */
void stock_chartMapInit(StockChartMap *map, int left, int top, int width, int height, int minX, int maxX,
                        int minY, int maxY);
void stock_chartMap(const StockChartMap *map, int x, int y, int *pixelX, int *pixelY);

/* The label of the on-screen letter pad's key at (row, column), GB2312: rows "A".."J",
 * "K".."T", "U".."Z" + confirm + close + two blank keys. Copied into `out` (at least 5
 * bytes) for rows 0..2 and columns 0..9, else `out` is left as it is. Returns 1. */
int stock_letterPadLabel(int row, int column, char *out);

/* A colour scheme of the layout configuration: its name and 29 colour words 0xAARRGGBB,
 * addressed by ColorItem id through the configuration's table. */
#define STOCK_COLOR_WORDS 29
typedef struct StockColorScheme {
  char name[64];
  uint32_t words[STOCK_COLOR_WORDS];
} StockColorScheme;

enum { STOCK_COLOR_RISE = 6, STOCK_COLOR_EVEN = 7, STOCK_COLOR_FALL = 8, STOCK_COLOR_SELECTED_ROW = 2 };

/* The rise (word 6), unchanged (7) or fall (8) colour of `scheme` for value against
 * reference; 0 without a scheme. */
uint32_t stock_compareColor(const StockColorScheme *scheme, int32_t value, int32_t reference);

/* The in-memory copies of a stock's quote record and code record. */
#define STOCK_QUOTE_VALUES 40
typedef struct StockQuote {
  uint16_t serial;
  char code[7];
  uint16_t time; /* HHMM */
  int32_t values[STOCK_QUOTE_VALUES];
} StockQuote;
typedef struct StockCode {
  uint16_t serial;
  char code[7];
  char name[9];
  uint8_t type; /* 0..25: 0, 1 and 2 are ordinary stocks */
  char abbreviation[7];
  int32_t averageVolume;
} StockCode;

enum { STOCK_QUOTE_LATEST = 12, STOCK_QUOTE_PREVIOUS_CLOSE = 13, STOCK_QUOTE_OPEN = 14 };

/* Adds 1 to exactly one counter for an ordinary stock (type 0, 1 or 2): unchanged when it
 * has not opened, has no price or no previous close, or the price equals the previous
 * close; rise when above; fall when below. The result of stock3_getQuote over the current
 * application; -1 without context. */
int stock_countRiseFall(void *context, uint16_t serial, int *unchanged, int *rise, int *fall);

/* Formats its one argument into the format and draws the text with its top-left at (x, y). */
int stock_drawText(StockXdc *dc, int x, int y, const char *format, ...) __attribute__((format(printf, 4, 5)));
/* The text's width and its font height plus 5. */
int stock_textExtent(StockXdc *dc, int *width, int *height, const char *text, int length);

#endif
