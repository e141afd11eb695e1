// The settings page's four panels: rows of caption, "<<", value box, ">>", and the panel's
// save and default buttons, over the background of the current colour scheme.
#include "stock_layout_settings.h"

#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_model.h"
#include "stock_settings.h"
#include "stock_xdc.h"

#include <array>
#include <optional>
#include <string>

namespace {

using stocklayout::drawText;
using stocklayout::measure;
using stocklayout::ScopedFont;

constexpr int kPaintMessage = 33;
constexpr int kBoxStyle = LAYOUT_CELL_CENTRED;
constexpr int kArrowLit = LAYOUT_CELL_CENTRED | LAYOUT_CELL_SELECTED;

// Texts in the viewer's character set (GB2312).
constexpr const char *kSave = "\xB1\xA3\xB4\xE6";      // 保存
constexpr const char *kDefault = "\xC4\xAC\xC8\xCF";   // 默认
constexpr const char *kLeftRight = "\xA1\xFB\x20\xA3\xAF\xA1\xFA";  // ← ／→
constexpr const char *kDisplayCaptions[5] = {
    "\xB2\xBC\xBE\xD6\xB7\xBD\xB0\xB8\xA3\xBA",  // 布局方案：
    "\xD1\xD5\xC9\xAB\xB7\xBD\xB0\xB8\xA3\xBA",  // 颜色方案：
    "\xD7\xD6\xCC\xE5\xB4\xF3\xD0\xA1\xA3\xBA",  // 字体大小：
    "\xCF\xD4\xCA\xBE\xCC\xEC\xCA\xFD\xA3\xBA",  // 显示天数：
    "\xD6\xDC\xC6\xDA\xC9\xE8\xD6\xC3\xA3\xBA",  // 周期设置：
};
// Indexed directly by the setting's value, 0 to 3, through named(); the colour, font size and
// period names work the same way.
constexpr const char *kLayouts[4] = {"\xB1\xEA\xD7\xBC\xB7\xBD\xB0\xB8", "\xB7\xBD\xB0\xB8\xD2\xBB",
                                     "\xB7\xBD\xB0\xB8\xB6\xFE", "\xB7\xBD\xB0\xB8\xC8\xFD"};
constexpr const char *kColours[4] = {"\xB1\xEA\xD7\xBC\xD1\xD5\xC9\xAB", "\xB7\xBD\xB0\xB8\xD2\xBB",
                                     "\xB7\xBD\xB0\xB8\xB6\xFE", "\xB7\xBD\xB0\xB8\xC8\xFD"};
constexpr const char *kFontSizes[3] = {"\xD5\xFD\xB3\xA3\xD7\xD6\xCC\xE5", "\xB4\xF3\xD7\xD6\xCC\xE5",
                                       "\xD0\xA1\xD7\xD6\xCC\xE5"};
constexpr const char *kPeriods[3] = {"\xC8\xD5\xCF\xDF", "\xD6\xDC\xCF\xDF", "\xD4\xC2\xCF\xDF"};
constexpr const char *kIndexTitle = "\xBC\xBC\xCA\xF5\xD6\xB8\xB1\xEA\xD1\xA1\xD4\xF1\xA3\xBA";  // 技术指标选择：
constexpr const char *kParamCaptions[3] = {"\xB2\xCE\xCA\xFD\xD2\xBB\x3A", "\xB2\xCE\xCA\xFD\xB6\xFE\x3A",
                                           "\xB2\xCE\xCA\xFD\xC8\xFD\x3A"};
// Indexed by the setting's value less one: 1 is MACD and 17 is AMOUNT.
constexpr const char *kIndicators[17] = {"MACD", "VR",  "RSI",   "WR",  "KDJ",  "ROC", "BIAS", "DMA",   "KD",
                                         "DMI",  "EXPMA", "MTM", "BRAR", "CR",  "PSY", "MA",   "AMOUNT"};
constexpr const char *kPositionCaptions[4] = {
    "\xBA\xE1\xD7\xF8\xB1\xEA\xA1\xBE\x20\x58\x20\xA1\xBF\xA3\xBA",  // 横坐标【 X 】：
    "\xD7\xDD\xD7\xF8\xB1\xEA\xA1\xBE\x20\x59\x20\xA1\xBF\xA3\xBA",  // 纵坐标【 Y 】：
    "\xBF\xED\xB6\xC8\xA1\xBE\x20\x57\x20\xA1\xBF\xA3\xBA",          // 宽度【 W 】：
    "\xB8\xDF\xB6\xC8\xA1\xBE\x20\x48\x20\xA1\xBF\xA3\xBA",          // 高度【 H 】：
};
// 请按← ／→键减少／增加透明度…目前透明度为:
constexpr const char *kAlphaCaption =
    "\xC7\xEB\xB0\xB4\xA1\xFB\x20\xA3\xAF\xA1\xFA\xBC\xFC\xBC\xF5\xC9\xD9\xA3\xAF\xD4\xF6\xBC\xD3\xCD\xB8\xC3\xF7"
    "\xB6\xC8\xA1\xAD\xC4\xBF\xC7\xB0\xCD\xB8\xC3\xF7\xB6\xC8\xCE\xAA\x3A";

// The values the arrows of the five row positions were last painted with.
std::array<int32_t, 5> g_arrowMemory{};

// What one paint call needs, built by panelOf and dropped when the call ends. It owns none of its
// pointers. X, Y, W and H are the application rectangle, c and r the column and row units from
// which boxes, arrows and most buttons are sized.
struct Panel {
  AppStock3 *app;
  StockXdc *dc;
  const StockColorScheme *scheme;
  const SettingManager *m;
  int X, Y, W, H, c, r;

  uint32_t colour(int id) const { return model_schemeColor(scheme, id); }
  bool selected(int item) const { return m->selected == item; }
  // w and h are taken by value because layout_drawCell receives their addresses; whatever it
  // writes there stays out of the caller's layout.
  void cell(const std::string &text, int x, int y, int w, int h, int style) const {
    layout_drawCell(text.c_str(), colour(5011), colour(5001), x, y, &w, &h, style, app);
  }
  // A value box or button, highlighted while selected.
  void box(int item, const std::string &text, int x, int y, int w, int h) const {
    cell(text, x, y, w, h, kBoxStyle | (selected(item) ? LAYOUT_CELL_SELECTED : 0));
  }
  // The arrows of the row at `position` (0-4) for `item`. Every row's position remembers
  // the selected value; on the selected row the arrow of the way it moved since is lit.
  void arrows(int position, int item, int leftX, int rightX, int y) const {
    int leftStyle = 0, rightStyle = 0;
    // The old value has to be read before the slot is overwritten two lines below, or the two
    // could never differ.
    const int32_t before = g_arrowMemory[position];
    // A selection outside the item range yields -1 instead of an access beyond the values array.
    const int32_t now = m->selected >= 0 && m->selected < STOCK_SETTING_ITEMS ? m->values[m->selected] : -1;
    g_arrowMemory[position] = now;
    // The conditional picks which style variable gets assigned. Going from 50 to 49 lights the
    // left arrow, going from 49 to 50 the right one, and an equal value also counts as right.
    if (selected(item)) (now < before ? leftStyle : rightStyle) = kArrowLit;
    cell("<<", leftX, y, c, r, leftStyle);
    cell(">>", rightX, y, c, r, rightStyle);
  }
  // The default button's item number is the save button's plus one, so a panel passing 6 uses 6
  // and 7. Both numbers must stay free of other items for the highlight to be unambiguous.
  void buttons(int okItem, int okX, int defaultX, int y, int w, int h) const {
    box(okItem, kSave, okX, y, w, h);
    box(okItem + 1, kDefault, defaultX, y, w, h);
  }
  void line(int x1, int y1, int x2, int y2) const { xdc_drawLine(dc, x1, y1, x2, y2, colour(5021), 1); }
  void background() const { xdc_fillRect(dc, X, Y, W, H, colour(5001)); }
};

// The panel's drawing state over the application rectangle: column W / 21, row H / 17.
std::optional<Panel> panelOf(AppStock3 *app) {
  StockXdc *dc = layout_dc(app);
  const StockColorScheme *scheme = app ? model_currentColorScheme(app) : nullptr;
  // The scheme is null whenever app is, so this test also protects the read of appRect below.
  if (!dc || !scheme) return std::nullopt;
  const StockRect &a = app->appRect;
  // A rectangle of 630 by 510 gives a column of 30 and a row of 30; the divisions drop remainders.
  return Panel{app, dc, scheme, &app->settingManager, a.x, a.y, a.w, a.h, a.w / 21, a.h / 17};
}

// A value outside the table gives an empty text, so the box is still drawn but stays blank.
std::string named(const char *const *names, int count, int32_t v) { return v >= 0 && v < count ? names[v] : ""; }
std::string number(int32_t v) { return std::to_string(v); }

// A row caption ending 12 pixels (a half column more) left of the box; 20 further left when
// there is room.
int captionX(const Panel &p, int boxX, const char *widest) {
  // With boxX 200, a column of 30 and a caption 100 wide, x is 200 - 15 - 100 - 12 = 73 and the
  // result 53. An x of 15 would be returned unchanged. Callers pass the same caption for all rows
  // of a panel, which gives the rows a common left edge.
  const int x = boxX - p.c / 2 - measure(p.dc, widest).w - 12;
  return x > 20 ? x - 20 : x;
}

}  // namespace

extern "C" {

// Rows are items 1 to 5 and the buttons 6 and 7. The order of the values array must match both
// kDisplayCaptions and these item numbers, since one k selects all three.
int SettingLayout_paintDisplay(AppStock3 *app) {
  const std::optional<Panel> panel = panelOf(app);
  if (!panel) return -1;
  const Panel &p = *panel;
  StockXdc *dc = p.dc;
  p.background();
  const int32_t *v = p.m->values;
  const std::string values[5] = {named(kLayouts, 4, v[SETTING_LAYOUT]), named(kColours, 4, v[SETTING_COLOR]),
                                 named(kFontSizes, 3, v[SETTING_FONT_SIZE]), number(v[SETTING_KLINE_BARS]),
                                 named(kPeriods, 3, v[SETTING_KLINE_RANGE])};
  // The rows share the height above the bottom sixth. For H 510 that is 425, so S is 85 and the
  // row centres lie 42, 126, 210, 294 and 378 below Y.
  const int S = (p.H - p.H / 6) / 5, boxX = p.W / 2 - 4 * p.c;
  for (int k = 1; k <= 5; ++k) {
    const int mid = p.Y + (S / 2) * (2 * k - 1);
    // The box is two rows high and the arrows one; subtracting r and r / 2 centres both on mid.
    p.box(k, values[k - 1], boxX, mid - p.r, 8 * p.c, 2 * p.r);
    p.arrows(k - 1, k, boxX - p.c - 4, boxX + 8 * p.c + 4, mid - p.r / 2);
    const int textH = measure(dc, kDisplayCaptions[k - 1]).h;
    drawText(dc, captionX(p, boxX, kDisplayCaptions[0]), mid - textH / 2, kDisplayCaptions[k - 1], p.colour(5013));
  }
  p.line(12, p.Y + p.H - p.H / 6, p.W - 24, p.Y + p.H - p.H / 6);
  // The save button ends 12 pixels left of the middle and the default button starts 12 right of
  // it.
  p.buttons(6, p.W / 2 - 3 * p.c - 12, p.W / 2 + 12, p.H - p.H / 10, 3 * p.c, p.r);
  return 1;
}

int SettingLayout_paintAlpha(AppStock3 *app) {
  const std::optional<Panel> panel = panelOf(app);
  if (!panel) return -1;
  const Panel &p = *panel;
  StockXdc *dc = p.dc;
  p.background();
  // Caption, number and percent sign form one string, so they are measured together and the whole
  // line stays centred when the number gains a digit.
  const std::string caption = std::string(kAlphaCaption) + number(p.m->values[SETTING_ALPHA]) + "%";
  const auto size = measure(dc, caption);
  const int t = (p.H - p.H / 7) / 2 - size.h / 2;
  drawText(dc, p.W / 2 - size.w / 2, t, caption, p.colour(5013));
  p.line(12, t + 36, p.W - 24, t + 36);
  const int bw = p.W / 7, bh = p.H / 17;
  // This box shows the arrow symbols, as the value already stands in the caption. The panel does
  // not call arrows(), so the remembered values stay as they were.
  p.box(SETTING_ALPHA, kLeftRight, p.W / 2 - p.W / 14, t + 48, bw, bh);
  // The buttons flank the box's column with 5 pixels between, one box height below its lower edge.
  p.buttons(11, p.W / 2 - p.W / 14 - bw - 5, p.W / 2 + 5 + p.W / 14, t + 48 + 2 * bh, bw, bh);
  return 1;
}

int SettingLayout_paintIndex(AppStock3 *app) {
  const std::optional<Panel> panel = panelOf(app);
  if (!panel) return -1;
  const Panel &p = *panel;
  StockXdc *dc = p.dc;
  p.background();
  // T closes the top section holding the indicator choice; E is what remains above the bottom
  // seventh. With Y 0 and H 510, T is 85, E 353 and e 58, which puts the parameter rows at 143,
  // 259 and 375.
  const int T = p.Y + p.H / 6, E = p.H - T - p.H / 7, e = E / 6;
  const int boxX = p.W / 2 - 4 * p.c, leftX = boxX - 5 - p.c, rightX = p.W / 2 + 4 * p.c + 5;
  const int32_t index = p.m->values[SETTING_TECH_INDEX];
  // Values count from 1, so 0 becomes -1 here and leaves the box blank.
  p.box(SETTING_TECH_INDEX, named(kIndicators, 17, index - 1), boxX, T / 2 - p.r, 8 * p.c, 2 * p.r);
  p.arrows(0, SETTING_TECH_INDEX, leftX, rightX, T / 2 - p.r / 2);
  // The first parameter caption's width sets the left edge for all three.
  const int captionLeft = leftX - 5 - measure(dc, kParamCaptions[0]).w;
  for (int k = 0; k < 3; ++k) {
    // Relies on the three parameter items having consecutive numbers.
    const int item = SETTING_TECH_PARAM1 + k, mid = T + e * (2 * k + 1);
    p.box(item, number(p.m->values[item]), boxX, mid - p.r, 8 * p.c, 2 * p.r);
    p.arrows(k + 1, item, leftX, rightX, mid - p.r / 2);
    drawText(dc, captionLeft, mid - measure(dc, kParamCaptions[k]).h / 2, kParamCaptions[k], p.colour(5013));
  }
  drawText(dc, captionLeft - p.W / 13, T / 2 - measure(dc, kIndexTitle).h / 2, kIndexTitle, p.colour(5013));
  const int lineLeft = p.W / 42 + p.X, lineRight = p.W - 2 * p.X - 2 * (p.W / 42);
  p.line(lineLeft, T, lineRight, T);
  p.line(lineLeft, rightX, lineRight, rightX);  // the second line's y as the layout gives it
  p.buttons(19, p.W / 2 - 3 * p.c - 5, p.W / 2 + 5, p.H - p.H / 10, 3 * p.c, p.r);
  return 1;
}

// Clears paintRect where the other panels clear the application rectangle, because the preview
// frame is placed by the edited values and not by the panel. The fill must come before the frame,
// and the rows are painted over it.
int SettingLayout_paintPosition(AppStock3 *app) {
  const std::optional<Panel> panel = panelOf(app);
  if (!panel) return -1;
  const Panel &p = *panel;
  StockXdc *dc = p.dc;
  const StockRect &paint = app->paintRect;
  xdc_fillRect(dc, paint.x, paint.y, paint.w, paint.h, p.colour(5001));
  const int32_t *v = p.m->values;
  // The preview of the window's new place.
  xdc_drawRect(dc, v[SETTING_X_OFFSET], v[SETTING_Y_OFFSET], v[SETTING_WIDTH], v[SETTING_HEIGHT], p.colour(5011));
  // For H 510, P is 438 / 4 = 109 and the row centres are 54, 162, 270 and 378.
  const int P = (p.H - p.H / 7) / 4, boxX = p.W / 2 + p.X - 4 * p.c;
  for (int k = 1; k <= 4; ++k) {
    // The four items must be numbered consecutively in the order of kPositionCaptions: x, y,
    // width, height.
    const int item = SETTING_X_OFFSET + k - 1, mid = (P / 2) * (2 * k - 1);
    // The boxes and buttons of this panel lie X further right than their x.
    p.box(item, number(v[item]), boxX + p.X, mid - p.r, 8 * p.c, 2 * p.r);
    p.arrows(k - 1, item, boxX + p.X - p.c - 4, boxX + 8 * p.c + 4 + p.X, mid - p.r / 2);
    const int textH = measure(dc, kPositionCaptions[k - 1]).h;
    drawText(dc, captionX(p, boxX, kPositionCaptions[0]), mid - textH / 2, kPositionCaptions[k - 1], p.colour(5013));
  }
  p.line(p.W / 35 + 2 * p.X, 4 + 4 * P, p.W - 2 * (p.W / 35 + p.X) - p.X, 4 + 4 * P);
  p.buttons(27, p.W / 2 - 3 * p.c - 4 + p.X, p.W / 2 + 4 + p.X, p.H - p.H / 10, 3 * p.c, p.r);
  return 1;
}

int SettingLayout_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  // Tested before app is used, so other messages return 0 even without a record.
  if (message != kPaintMessage) return 0;
  StockXdc *dc = layout_dc(app);
  const StockColorScheme *scheme = app ? model_currentColorScheme(app) : nullptr;
  if (!dc || !scheme) return -1;
  uint32_t pen = model_schemeColor(scheme, 5013);
  // The call exchanges the colour with the one in pen, so pen holds the previous colour until the
  // second call puts it back.
  xdc_swapColor(dc, &pen);
  {
    // The inner block ends the font's lifetime before the colour is exchanged back.
    ScopedFont font(app, dc, 0);
    // The panels' results are dropped, and an unknown panel number paints nothing; the function
    // returns 0 either way.
    switch (app->settingManager.panel) {
      case 1: SettingLayout_paintDisplay(app); break;
      case 2: SettingLayout_paintAlpha(app); break;
      case 3: SettingLayout_paintIndex(app); break;
      case 4: SettingLayout_paintPosition(app); break;
      default: break;
    }
  }
  xdc_swapColor(dc, &pen);
  return 0;
}

}  // extern "C"
