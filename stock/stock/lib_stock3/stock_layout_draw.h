// Small drawing helpers of the chart and quote layouts: a font selected for a scope, texts
// in a colour (left- or right-aligned), and one-value formatting.
#ifndef STOCK_LAYOUT_DRAW_H
#define STOCK_LAYOUT_DRAW_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app_stock3.h"
#include "stock_control.h"
#include "stock_xdc.h"

namespace stocklayout {

// A font of a type selected for the duration of a scope, the previous one selected back.
class ScopedFont {
 public:
  ScopedFont(AppStock3 *app, StockXdc *dc, int type) : dc_(dc), font_(control_getFont(app, type)) {
    previous_ = xdc_selectFont(dc_, font_);
  }
  ~ScopedFont() { restore(); }
  void restore() {
    if (!font_) return;
    xdc_selectFont(dc_, previous_);
    xdc_releaseFont(font_);
    font_ = nullptr;
  }
  ScopedFont(const ScopedFont &) = delete;
  ScopedFont &operator=(const ScopedFont &) = delete;

 private:
  StockXdc *dc_;
  StockFontImpl *font_;
  StockFontImpl *previous_ = nullptr;
};

// A scaled value within int32: the files' values may be anything, and a double outside the
// range must not be converted as it is.
inline int32_t toInt32(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

inline std::string format(const char *f, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, f, v);
  return buffer;
}

inline std::string formatInt(const char *f, long v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, f, v);
  return buffer;
}

struct TextSize {
  int w = 0, h = 0;
};

inline TextSize measure(StockXdc *dc, const std::string &text) {
  TextSize s;
  if (!text.empty()) xdc_getStringSize(dc, &s.w, &s.h, text.c_str(), static_cast<int>(text.size()));
  return s;
}

// Draws text at (x, y) in a colour, the pen put back after; the text's measured size.
inline TextSize drawText(StockXdc *dc, int x, int y, const std::string &text, uint32_t colour) {
  const TextSize s = measure(dc, text);
  if (text.empty()) return s;
  uint32_t pen = colour;
  xdc_swapColor(dc, &pen);
  drawString(dc, x, y, text.c_str(), static_cast<int>(text.size()));
  xdc_swapColor(dc, &pen);
  return s;
}

// Draws text ending at rightX.
inline TextSize drawTextRight(StockXdc *dc, int rightX, int y, const std::string &text, uint32_t colour) {
  return drawText(dc, rightX - measure(dc, text).w, y, text, colour);
}

}  // namespace stocklayout

#endif
