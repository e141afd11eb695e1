// The small routines the stock model and page layouts share.
#include "stock_control.h"
#include "stock_log.h"
#include "stock_util.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A float truncated towards zero into int32, saturating instead of overflowing.
int32_t truncToInt(float value) {
  // NaN fails both limit tests below, so without this line it would reach the cast, whose result
  // is undefined for it.
  if (std::isnan(value)) return 0;
  // 2147483520 is the largest float below 2^31; the next one up is 2^31 itself and no longer fits.
  // Whatever gets past both limits can be cast.
  if (value >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483520.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Mapped pixels stay within +-2^20, far off any screen yet with room for the painters' sums.
int32_t saturate(int64_t value) {
  constexpr int64_t kPixelLimit = int64_t{1} << 20;
  return static_cast<int32_t>(std::clamp<int64_t>(value, -kPixelLimit, kPixelLimit));
}

// The letter pad's labels, GB2312; rows of ten keys.
constexpr const char *kPadLabels[3][10] = {
    {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"},
    {"K", "L", "M", "N", "O", "P", "Q", "R", "S", "T"},
    {"U", "V", "W", "X", "Y", "Z", "\xC8\xB7\xC8\xCF" /* confirm */, "\xB9\xD8\xB1\xD5" /* close */, " ", " "},
};

}  // namespace

size_t stock_copyBytes(void *destination, const void *source, size_t size, size_t count) {
  if (!destination || !source) return 0;
  std::memcpy(destination, source, size * count);
  return size * count;
}

void stock_pathToSlash(char *path) {
  if (!path) return;
  for (char *p = path; *p; ++p)
    if (*p == '\\') *p = '/';
}

int stock_splitDate(int32_t date, int *year, int *month, int *day) {
  // Each part is optional. 20240315 gives 2024, then 202403 % 100 = 3, then 15.
  if (year) *year = date / 10000;
  if (month) *month = date / 100 % 100;
  if (day) *day = date % 100;
  return 0;
}

int32_t stock_roundFloat(float value) {
  const int32_t t = truncToInt(value);
  // A saturated value goes back as it is, since adding or subtracting 1 below would overflow.
  if (t == std::numeric_limits<int32_t>::max() || t == std::numeric_limits<int32_t>::min()) return t;
  // Truncation went towards zero, so the rest carries the value's sign and each sign has its own
  // test. For -2.5, t is -2 and the rest -0.5, which gives -3.
  const float rest = value - static_cast<float>(t);
  if (value > 0 && rest >= 0.5f) return t + 1;
  if (value < 0 && rest <= -0.5f) return t - 1;
  return t;
}

void stock_chartMapInit(StockChartMap *map, int left, int top, int width, int height, int minX, int maxX, int minY,
                        int maxY) {
  if (!map) return;
  // A degenerate axis keeps scale 1 rather than dividing by zero.
  // The differences and sums are taken in 64 bits: the values come from the files and may be
  // anything; the pixels saturate (at +-2^20) instead of wrapping.
  auto span = [](int from, int to) { return static_cast<float>(int64_t{to} - from); };
  // With minX 0, maxX 200 and width 100 the scale is 2 values per pixel, and with left 10 the
  // origin is 10, so x = 50 maps to 25 + 10 = 35.
  map->scaleX = (width == 0 || maxX == minX) ? 1.0f : span(minX, maxX) / static_cast<float>(width);
  map->scaleY = (height == 0 || maxY == minY) ? 1.0f : span(minY, maxY) / static_cast<float>(height);
  map->originX = saturate(int64_t{left} - truncToInt(static_cast<float>(minX) / map->scaleX));
  // Pixels grow downwards, so the origin is the pixel of value 0 and values are subtracted from
  // it. With top 20, height 100 and values 1000..2000 the scale is 10 and the origin 220: 2000
  // maps to 20, 1000 to 120.
  map->originY = saturate(int64_t{top} + truncToInt(static_cast<float>(maxY) / map->scaleY));
}

void stock_chartMap(const StockChartMap *map, int x, int y, int *pixelX, int *pixelY) {
  if (!map) return;
  if (pixelX) *pixelX = saturate(int64_t{truncToInt(static_cast<float>(x) / map->scaleX)} + map->originX);
  if (pixelY) *pixelY = saturate(int64_t{map->originY} - truncToInt(static_cast<float>(y) / map->scaleY));
}

int stock_letterPadLabel(int row, int column, char *out) {
  if (out && row >= 0 && row < 3 && column >= 0 && column < 10) std::strcpy(out, kPadLabels[row][column]);
  return 1;
}

uint32_t stock_compareColor(const StockColorScheme *scheme, int32_t value, int32_t reference) {
  if (!scheme) return 0;
  if (value > reference) return scheme->words[STOCK_COLOR_RISE];
  if (value == reference) return scheme->words[STOCK_COLOR_EVEN];
  return scheme->words[STOCK_COLOR_FALL];
}

int stock_countRiseFall(void *context, uint16_t serial, int *unchanged, int *rise, int *fall) {
  if (!context) return -1;
  StockQuote quote{};
  StockCode code{};
  const int result = stock3_getQuote(context, serial, &quote, &code);
  // A failed read and a type above 2 both leave the counters alone, so a result of 0 does not
  // prove that something was counted.
  if (result != 0 || code.type > 2) return result;
  const int32_t open = quote.values[STOCK_QUOTE_OPEN];
  const int32_t price = quote.values[STOCK_QUOTE_LATEST];
  const int32_t previous = quote.values[STOCK_QUOTE_PREVIOUS_CLOSE];
  int *counter = unchanged;
  if (open != 0 && price != 0 && previous != 0) counter = price > previous ? rise : price < previous ? fall : unchanged;
  // The chosen counter may be null, in which case that outcome is simply not counted.
  if (counter) ++*counter;
  return result;
}

int stock_drawText(StockXdc *dc, int x, int y, const char *format, ...) {
  if (!format) return -1;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up the first argument list, so the formatting pass needs its own copy.
  // Both lists must be ended on each way out.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  // One byte more than the measured length, for the terminator vsnprintf writes; the drawing call
  // gets the length without it.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  return drawString(dc, x, y, text.c_str(), n);
}

int stock_textExtent(StockXdc *dc, int *width, int *height, const char *text, int length) {
  return xdc_getStringSize(dc, width, height, text, length);
}
