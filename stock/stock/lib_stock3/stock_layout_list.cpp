// The quote table's texts: market names and the column rules of a row.
#include "stock_layout_list.h"

#include <cstdio>
#include <cstring>

#include "stock_layout.h"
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
