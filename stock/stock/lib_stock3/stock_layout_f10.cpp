// The F10 page: the section title buttons in one or two rows over rectangle 4051 and the
// shown section's text in rectangle 4052 below, or a prompt while the file is on its way or
// when it holds nothing.
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_model.h"
#include "stock_text_pages.h"
#include "stock_xdc.h"

#include <algorithm>

namespace {

using stocklayout::drawText;
using stocklayout::ScopedFont;

// 正在下载F10文件,请稍侯片刻(按返回键可返回).........
constexpr const char *kWaiting =
    "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8"
    "F10\xCE\xC4\xBC\xFE,\xC7\xEB\xC9\xD4\xBA\xEE\xC6\xAC\xBF\xCC(\xB0\xB4\xB7\xB5\xBB\xD8\xBC\xFC\xBF\xC9\xB7\xB5\xBB\xD8).........";
// 无此数据，按返回键返回.........
constexpr const char *kNoData = "\xCE\xDE\xB4\xCB\xCA\xFD\xBE\xDD\xA3\xAC\xB0\xB4\xB7\xB5\xBB\xD8\xBC\xFC\xB7\xB5\xBB\xD8.........";

bool empty(const StockRect &r) { return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0; }

}  // namespace

extern "C" int layoutF10_draw(AppStock3 *app) {
  if (!app) return -1;
  const StockColorScheme *scheme = model_currentColorScheme(app);
  StockXdc *dc = layout_dc(app);
  if (!scheme || !dc) return -1;
  const StockRect *titles = control_getRect(app, 4050, 4051), *text = control_getRect(app, 4050, 4052);
  if (!titles || !text || empty(*text)) return 0;
  const int x = titles->x, y = titles->y, w = titles->w, h1 = titles->h, H = h1 + text->h;
  auto colour = [scheme](int id) { return model_schemeColor(scheme, id); };
  xdc_fillRect(dc, x, y, w, H, colour(5001));
  const F10Manager *f10 = stock_f10Manager();
  const F10Data &data = app->stF10Data;
  // The prompts' point takes its x from the page height and its y from the width.
  const int promptX = H / 2 - 70, promptY = w / 2 - 70;
  if (!f10->loaded) {
    drawText(dc, promptX, promptY, kWaiting, colour(5013));
    return 1;
  }
  if (data.buffer_len <= 0 || data.sTitleNum <= 0 || !data.valid) {
    drawText(dc, promptX, promptY, kNoData, colour(5013));
    return 1;
  }
  ScopedFont font(app, dc, 0);
  const int count = std::max(8, static_cast<int>(data.sTitleNum)), B = w / 8;
  int secondRowX = x;
  for (int i = 0; i < count; ++i) {
    const bool shown = i == f10->shown;
    if (shown) {
      // A section without text shows the no-data prompt in place of its text.
      if (data.titles[i].length <= 0) {
        drawText(dc, promptX, promptY, kNoData, colour(5013));
      } else {
        ScopedFont textFont(app, dc, 5);
        uint32_t pen = colour(5012);
        xdc_swapColor(dc, &pen);
        TextArea area = f10->area;
        TextArea_draw(&area, dc, scheme);
        xdc_swapColor(dc, &pen);
      }
    }
    const char *title = i < data.sTitleNum && i < STOCK_F10_TITLES ? data.titles[i].title : "";
    int bh = h1 / 2, bw = B, bx = x + i * B, by = y;
    if (i >= 8) {
      bw = i >= 14 ? B - 2 : B;
      bx = secondRowX;
      secondRowX += bw;
      // Kept as the layout gives it: the second row and its closing line from the page's
      // top, not from the rectangle's.
      by = h1 / 2;
      xdc_drawLine(dc, x, h1, w, h1, colour(5021), 1);
    }
    layout_drawCell(title, colour(shown ? 5013 : 5011), colour(5001), bx, by, &bw, &bh, LAYOUT_CELL_CENTRED, app);
  }
  return 1;
}
