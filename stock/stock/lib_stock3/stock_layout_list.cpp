// The quote table's texts: market names and the column rules of a row.
#include "stock_layout_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "stock_control.h"
#include "stock_layout.h"
#include "stock_quote_list.h"
#include "stock_model.h"
#include "stock_util.h"

namespace {

// Market names by market type, GB2312: market 0 ("沪") and market 1 ("深").
constexpr const char *kMarketNames[6][2] = {
    {"\xBB\xA6" "A", "\xC9\xEE" "A"},           {"\xBB\xA6" "B", "\xC9\xEE" "B"},
    {"\xBB\xA6\xBB\xF9", "\xC9\xEE\xBB\xF9"}, {"\xBB\xA6\xD5\xAE", "\xC9\xEE\xD5\xAE"},
    {"\xBB\xA6\xD6\xB8", "\xC9\xEE\xD6\xB8"}, {"\xBB\xA6\xC8\xA8", "\xC9\xEE\xC8\xA8"},
};
constexpr const char *kWan = "\xCD\xF2";  // "万"
constexpr const char *kYi = "\xD2\xDA";   // "亿"
constexpr const char *kBlank = "  ";

constexpr int kIndexType = 4;
constexpr const char *kRowNumberHeading = "\xD0\xF2\xBA\xC5";  // "序号"
constexpr const char *kDescending = "\xA1\xFD";                // "↓"
constexpr const char *kAscending = "\xA1\xFC";                 // "↑"

bool emptyRect(const StockRect *r) { return !r || (r->x == 0 && r->y == 0 && r->w == 0 && r->h == 0); }

enum { Q_ASK1 = 0, Q_ASK1_VOLUME = 1, Q_BID1 = 6, Q_BID1_VOLUME = 7, Q_HIGH = 15, Q_LOW = 16, Q_VOLUME = 17,
       Q_CURRENT_VOLUME = 18, Q_AMOUNT = 23 };

}  // namespace

int layoutList_getMarketName(AppStock3 *app, char *buffer) {
  if (!app || !buffer) return -1;
  const int type = app->stInterParam.type, market = app->stInterParam.market == 1 ? 1 : 0;
  if (type >= 0 && type <= 5) std::strcpy(buffer, kMarketNames[type][market]);
  return 0;
}

int layoutList_columnText(AppStock3 *app, int columnId, int row, const StockQuote *quote, const StockCode *code,
                          char *out, size_t size, uint32_t *colour) {
  const StockColorScheme *scheme = model_currentColorScheme(app);
  if (!scheme || !quote || !code || !out || size == 0 || !colour) return -1;
  const int32_t *v = quote->values;
  const int32_t latest = v[STOCK_QUOTE_LATEST], previous = v[STOCK_QUOTE_PREVIOUS_CLOSE], open = v[STOCK_QUOTE_OPEN];
  const int minutes = stock_timeToMinute(quote->time);
  const bool suspended = minutes > 10 && open == 0;
  const bool index = app->stInterParam.type == kIndexType;
  const char *priceFormat = layout_threeDecimals(app) ? "%0.3f" : "%0.2f";
  auto upDown = [&](int32_t value) { return stock_compareColor(scheme, value, previous); };
  auto price = [&](int32_t value) { std::snprintf(out, size, priceFormat, value / 1000.0); };
  auto text = [&](const char *t) { std::snprintf(out, size, "%s", t); };
  auto bounded = [&](const char *field, size_t n) {
    std::snprintf(out, size, "%.*s", static_cast<int>(strnlen(field, n)), field);
  };
  switch (columnId) {
    case 3001: bounded(code->code, sizeof code->code), *colour = model_schemeColor(scheme, 5051); return 1;
    case 3002: bounded(code->name, sizeof code->name), *colour = model_schemeColor(scheme, 5051); return 1;
    case 3003: price(previous), *colour = model_schemeColor(scheme, 5051); return 1;
    case 3004:
    case 3005:
    case 3006:
    case 3007: {
      const int32_t value = columnId == 3004 ? open : columnId == 3005 ? v[Q_HIGH] : columnId == 3006 ? v[Q_LOW] : latest;
      suspended ? text(kBlank) : price(value);
      *colour = upDown(value);
      return 1;
    }
    case 3008:
      if (suspended) text(kBlank);
      else if (latest != 0) price(latest - previous);
      else text(layout_threeDecimals(app) ? "0.000" : "0.00");
      *colour = latest != 0 ? upDown(latest) : model_schemeColor(scheme, 5015);
      return 1;
    case 3009:
      *colour = upDown(latest);
      if (suspended) {
        text(kBlank);
      } else if (previous != 0 && latest != 0) {
        std::snprintf(out, size, "%s%0.2f%%", latest > previous ? "+" : "",
                      (latest - static_cast<double>(previous)) * 100.0 / previous);
      } else {
        text("0.00%");
        *colour = model_schemeColor(scheme, 5015);
      }
      return 1;
    case 3010: std::snprintf(out, size, "%d", row + 1), *colour = 0; return 1;
    case 3011: {
      const int32_t amount = v[Q_AMOUNT];
      if (suspended) text(kBlank);
      else if (amount < 100001) std::snprintf(out, size, "%0.0f%s", amount / 10.0, kWan);
      else std::snprintf(out, size, "%0.1f%s", amount / 100000.0, kYi);
      *colour = model_schemeColor(scheme, 5052);
      return 1;
    }
    case 3012: {
      *colour = model_schemeColor(scheme, 5050);
      if (suspended) return text(kBlank), 1;
      const int64_t volume = v[Q_VOLUME], average = code->averageVolume;
      if (volume == 0 || minutes == 0 || average == 0) return text("0.00"), 1;
      const int64_t divisor = average < 240 ? minutes * average / 240 : minutes * (average / 240);
      if (divisor == 0) return text("0.00"), 1;
      const float ratio = static_cast<float>(volume) / static_cast<float>(divisor);
      std::snprintf(out, size, ratio > 1000 ? "%0.1f" : "%0.2f", static_cast<double>(ratio));
      return 1;
    }
    case 3013: {
      if (index) return text(kBlank), *colour = model_schemeColor(scheme, 5015), 1;
      const int64_t bid = int64_t{v[7]} + v[9] + v[11] + v[29] + v[31];
      const int64_t ask = int64_t{v[1]} + v[3] + v[5] + v[33] + v[35];
      const double ratio = bid + ask == 0 ? 0 : static_cast<double>(bid - ask) * 100.0 / static_cast<double>(bid + ask);
      std::snprintf(out, size, "%s%0.2f%%", ratio > 0 ? "+" : "", ratio);
      *colour = model_schemeColor(scheme, ratio > 0.000001 ? 5014 : ratio < -0.000001 ? 5016 : 5015);
      return 1;
    }
    case 3014:
      suspended ? text(kBlank) : (void)std::snprintf(out, size, "%0.0f", static_cast<double>(v[Q_VOLUME]));
      *colour = model_schemeColor(scheme, 5049);
      return 1;
    case 3015:
      suspended ? text(kBlank) : (void)std::snprintf(out, size, "%0.0f", static_cast<double>(v[Q_CURRENT_VOLUME]));
      *colour = 0;
      return 1;
    case 3016:
    case 3017: {
      const int32_t value = columnId == 3016 ? v[Q_BID1] : v[Q_ASK1];
      index ? text(kBlank) : price(value);
      *colour = model_schemeColor(scheme, columnId == 3016 ? 5052 : 5051);
      return 1;
    }
    case 3018:
    case 3019: {
      const int32_t volume = columnId == 3018 ? v[Q_BID1_VOLUME] : v[Q_ASK1_VOLUME];
      index ? text(kBlank) : (void)std::snprintf(out, size, "%d", volume / 100);
      *colour = model_schemeColor(scheme, columnId == 3018 ? 5051 : 5050);
      return 1;
    }
    default: return 0;
  }
}

int layoutList_drawCurrent(AppStock3 *app) { return app ? layoutList_draw(app) : -1; }

int layoutList_draw(AppStock3 *app) {
  const StockColorScheme *scheme = model_currentColorScheme(app);
  StockXdc *dc = layout_dc(app);
  if (!app || !scheme || !dc) return -1;
  const StockRect *top = control_getRect(app, 4020, 4021), *below = control_getRect(app, 4020, 4022);
  if (!top || !below || (emptyRect(top) && emptyRect(below))) return 1;
  const QuoteList &list = app->quoteList;
  const QuoteListView &v = list.view;
  const bool rowsOnly = v.mark == 1;
  const int x = top->x, w = top->w;
  int y = top->y, h = top->h + below->h;
  if (rowsOnly) y = list.redrawY, h = list.redrawH;
  int cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  xdc_getClip(dc, &cx1, &cy1, &cx2, &cy2);
  xdc_setClip(dc, x, y, w, h);
  const uint32_t background = model_schemeColor(scheme, 5001), plain = model_schemeColor(scheme, 5013);
  xdc_fillRect(dc, x, y, w, h, background);
  int rowHeight = v.rowHeight;
  const StockInterParam &p = app->stInterParam;
  auto named = [&](int i) { return i < STOCK_LIST_ITEMS && app->listItems[i].name[0] != '\0'; };
  if (!rowsOnly) {
    int X = x, E = x;
    auto heading = [&](int i, const char *suffix) {
      char text[40];
      const StockListItem &item = app->listItems[i];
      std::snprintf(text, sizeof text, "%.*s%s", static_cast<int>(strnlen(item.name, sizeof item.name)), item.name, suffix);
      if (std::strcmp(text, kRowNumberHeading) == 0) layoutList_getMarketName(app, text);
      int cw = QuoteList_columnWidth(app, i), ch = rowHeight;
      layout_drawCell(text, plain, background, X, y, &cw, &ch, LAYOUT_CELL_LIST, app);
    };
    for (int i = 0; named(i); ++i) {
      const StockListItem &item = app->listItems[i];
      const int width = QuoteList_columnWidth(app, i);
      if (width <= 0) continue;
      if (item.fix) {
        E += width + 1;
        heading(i, "");
        X += width + 1;
      } else if (list.shown[i]) {
        E += width + 1;
        if (E <= w) heading(i, item.id == p.sortColumn ? (p.sortMode != 0 ? kDescending : kAscending) : "");
        X += width + 1;
        if (named(i + 1) && X + QuoteList_columnWidth(app, i + 1) > w) {
          heading(i + 1, "");
          break;
        }
      }
    }
    y += rowHeight;
  }
  int result = 0;
  StockFontImpl *font = control_getFont(app, 0);
  StockFontImpl *previous = xdc_selectFont(dc, font);
  const int count = app->sortResult.pairs ? app->sortResult.count : 0;
  const int from = rowsOnly ? v.rows[0] : v.first, to = rowsOnly ? v.rows[1] + 1 : v.end;
  for (int s = std::max(from, 0); count > 0 && s < std::min(to, count); ++s, y += rowHeight) {
    StockQuote quote{};
    StockCode code{};
    if (stock3_getQuote(nullptr, static_cast<uint16_t>(app->sortResult.pairs[s].qh), &quote, &code) != 0) {
      result = -1;
      break;
    }
    const bool selected = s == v.cursor;
    const int flags = LAYOUT_CELL_LIST | (selected ? LAYOUT_CELL_SELECTED : 0);
    const uint32_t cellBackground = selected ? model_schemeColor(scheme, 5002) : background;
    uint32_t running = model_schemeColor(scheme, 5049);
    int X = x, E = x;
    for (int i = 0; named(i) && X <= w; ++i) {
      const int width = QuoteList_columnWidth(app, i);
      if (!list.shown[i] || width <= 0) continue;
      E += width + 1;
      if (E > w + 50) break;
      char text[64] = {};
      uint32_t colour = 0;
      if (layoutList_columnText(app, app->listItems[i].id, s, &quote, &code, text, sizeof text, &colour) == 1) {
        int cw = width, ch = rowHeight;
        layout_drawCell(text, colour ? colour : running, cellBackground, X, y, &cw, &ch, flags, app);
        running = plain;
      }
      X += width + 1;
    }
    result = selected ? s : 0;
  }
  xdc_selectFont(dc, previous);
  if (font) xdc_releaseFont(font);
  xdc_setClip(dc, cx1, cy1, cx2 - cx1, cy2 - cy1);
  return result;
}
