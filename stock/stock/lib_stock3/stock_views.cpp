// The views of the stock screen that are not charts or settings: the status bar (typed code,
// notice, current stock and clock, the two exchanges' index strip, the code input's letter
// keyboard and list), the news and help pages and the loading progress. Texts are GB2312.
#include "stock_views.h"

#include "stock_control.h"
#include "stock_layout.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"
#include "stock_quote_list.h"
#include "stock_util.h"
#include "stock_xdc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kPaintMessage = 33;

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kBarFrame = 0xFF800000u;
constexpr uint32_t kBarFill = 0xFFFFFF00u;
constexpr uint32_t kProgressText = 0xFF00FFFFu;
constexpr uint32_t kUnderlay = 255;  // the keyboard's and list's first fill, as a colour value
constexpr int kBarHeight = 20;

constexpr const char *kCurrentStock = "[\xB5\xB1\xC7\xB0\xB9\xC9\xC6\xB1]";  // "[当前股票]"
constexpr const char *kMarketLabels[2] = {"\xBB\xA6", "\xC9\xEE"};          // "沪", "深"
constexpr const char *kYi = "\xD2\xDA";                                      // "亿"
constexpr const char *kUp = "\xA1\xFC";                                      // "↑"
constexpr const char *kDown = "\xA1\xFD";                                    // "↓"
constexpr const char *kNewsTitle = "\xD7\xCA\xD1\xB6";                       // "资讯"
constexpr const char *kNewsCategories[4] = {
    "\xC9\xEE\xBD\xBB\xCB\xF9\xB9\xAB\xB8\xE6",  // "深交所公告"
    "\xC9\xCF\xD6\xA4\xCB\xF9\xB9\xAB\xB8\xE6",  // "上证所公告"
    "\xB9\xC9\xC6\xC0",                          // "股评"
    "\xC6\xE4\xCB\xFC\xD7\xCA\xD1\xB6",          // "其它资讯"
};
constexpr const char *kHelpLoading =  // "正在下载帮助文件,请稍侯片刻........."
    "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8\xB0\xEF\xD6\xFA\xCE\xC4\xBC\xFE,\xC7\xEB\xC9\xD4\xBA\xEE\xC6\xAC\xBF\xCC.........";
constexpr const char *kHelpFailed =  // "帮助文件下载失败........."
    "\xB0\xEF\xD6\xFA\xCE\xC4\xBC\xFE\xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC.........";
constexpr const char *kAbout = "\xB9\xD8\xD3\xDA";                  // "关于"
constexpr const char *kSystemHelp = "\xCF\xB5\xCD\xB3\xB0\xEF\xD6\xFA";  // "系统帮助"
constexpr const char *kStageNames[3] = {
    "\xBD\xD3\xCA\xDC\xCE\xC4\xBC\xFE",  // "接受文件"
    "\xD5\xFD\xD4\xDA\xBD\xD3\xCA\xDC...",  // "正在接受..."
    "\xBD\xE2\xCE\xF6\xCE\xC4\xBC\xFE",  // "解析文件"
};
constexpr const char *kStatusTexts[3] = {
    "\xB3\xC9\xB9\xA6",                                                  // "成功"
    "\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xD6\xD8\xD0\xC2\xBD\xF8\xC8\xEB",  // "失败，请重新进入"
    " ",
};
constexpr const char *kLoading =  // "股票系统正在初始化, 已完成 "
    "\xB9\xC9\xC6\xB1\xCF\xB5\xCD\xB3\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF, \xD2\xD1\xCD\xEA\xB3\xC9 ";
constexpr const char *kCannotStart =  // "非常抱歉,打开股票失败! 请重新进入"
    "\xB7\xC7\xB3\xA3\xB1\xA7\xC7\xB8,\xB4\xF2\xBF\xAA\xB9\xC9\xC6\xB1\xCA\xA7\xB0\xDC! \xC7\xEB\xD6\xD8\xD0\xC2\xBD\xF8\xC8\xEB";
constexpr const char *kServerStarting =  // "前端服务器正在初始化! 请稍等"
    "\xC7\xB0\xB6\xCB\xB7\xFE\xCE\xF1\xC6\xF7\xD5\xFD\xD4\xDA\xB3\xF5\xCA\xBC\xBB\xAF! \xC7\xEB\xC9\xD4\xB5\xC8";

// The letter keyboard: 10 keys a row of 27 × 30 pixels; the last row's two word keys are 54 wide.
constexpr int kKeyWidth = 27, kKeyHeight = 30, kKeyCount = 28;

// Everything a view needs: the context, the scheme and the application.
struct View {
  AppStock3 *app;
  StockXdc *dc;
  const StockColorScheme *scheme;
  uint32_t colour(int item) const { return model_schemeColor(scheme, item); }
};

// A rectangle counts as absent only when all four numbers are zero; one with a position but no
// size still passes.
bool drawable(const StockRect *r) { return r && (r->x || r->y || r->w || r->h); }

int length(const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

std::pair<int, int> measure(StockXdc *dc, const char *text) {
  int w = 0, h = 0;
  stock_textExtent(dc, &w, &h, text, length(text));
  return {w, h};
}

// Draws a text as it is (never as a format) in a colour; the pen is put back.
void text(StockXdc *dc, int x, int y, const char *t, uint32_t colour) {
  uint32_t pen = colour;
  // The swap leaves the former colour in `pen`, so the same call made again after drawing puts it
  // back.
  xdc_swapColor(dc, &pen);
  stock_drawText(dc, x, y, "%s", t);
  xdc_swapColor(dc, &pen);
}

void centred(StockXdc *dc, const StockRect &r, const char *t, uint32_t colour) {
  const auto [w, h] = measure(dc, t);
  // A text larger than the rectangle gives a negative margin and sticks out equally on both sides:
  // width 100 and text 140 start it 20 pixels to the left.
  text(dc, r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, t, colour);
}

// The pen colour and a font of a type for the length of a scope.
class PenAndFont {
 public:
  PenAndFont(AppStock3 *app, StockXdc *dc, uint32_t pen, int fontType) : dc_(dc), pen_(pen) {
    xdc_swapColor(dc_, &pen_);
    font_ = control_getFont(app, fontType);
    // Without a font of this type the selected one stays in use, and the destructor then has only
    // the pen to restore.
    if (font_) previous_ = xdc_selectFont(dc_, font_);
  }
  ~PenAndFont() {
    if (font_) {
      // The earlier font is selected again before this one is released, so the context is not left
      // with a released font. Nested scopes unwind in reverse order, each restoring what it found.
      xdc_selectFont(dc_, previous_);
      xdc_releaseFont(font_);
    }
    xdc_swapColor(dc_, &pen_);
  }
  // A copy would restore the pen and release the font a second time.
  PenAndFont(const PenAndFont &) = delete;
  PenAndFont &operator=(const PenAndFont &) = delete;

 private:
  StockXdc *dc_;
  uint32_t pen_;
  StockFontImpl *font_ = nullptr;
  StockFontImpl *previous_ = nullptr;
};

// The clip in force when it was made, put back when it goes.
class SavedClip {
 public:
  explicit SavedClip(StockXdc *dc) : dc_(dc) { xdc_getClip(dc_, &x1_, &y1_, &x2_, &y2_); }
  // The clip is read as two corners but set as a position and a size, hence the differences.
  ~SavedClip() { xdc_setClip(dc_, x1_, y1_, x2_ - x1_, y2_ - y1_); }
  SavedClip(const SavedClip &) = delete;
  SavedClip &operator=(const SavedClip &) = delete;

 private:
  StockXdc *dc_;
  int x1_ = 0, y1_ = 0, x2_ = 0, y2_ = 0;
};

bool viewOf(AppStock3 *app, View *out) {
  if (!app) return false;
  *out = View{app, layout_dc(app), model_currentColorScheme(app)};
  // A view without a drawing context or a colour scheme is refused, so the painters use both
  // without checking.
  return out->dc && out->scheme;
}

// Turns an absent or all-zero rectangle into null, so each painter can skip a part the layout does
// not place with one test.
const StockRect *rect(AppStock3 *app, int group, int id) {
  const StockRect *r = control_getRect(app, group, id);
  return drawable(r) ? r : nullptr;
}

StockRect appRect(const AppStock3 *app) {
  StockRect r = app->appRect;
  // A size that is not set falls back to the standard page size, each dimension on its own; the
  // position is kept.
  if (r.w <= 0) r.w = STOCK_PAGE_WIDTH;
  if (r.h <= 0) r.h = STOCK_PAGE_HEIGHT;
  return r;
}

void frame(const View &v, const StockRect &r) {
  xdc_fillRect(v.dc, r.x, r.y, r.w, r.h, v.colour(5001));
  xdc_drawRect(v.dc, r.x, r.y, r.w, r.h, v.colour(5015));
}

// The typed code (or a short message) between brackets.
void paintTypedCode(const View &v) {
  const StockRect *r = rect(v.app, 4080, 4082);
  if (!r) return;
  xdc_fillRect(v.dc, r->x, r->y, r->w, r->h, v.colour(5001));
  const auto [bw, bh] = measure(v.dc, "[");
  const int y = r->y + (r->h - bh) / 2;
  text(v.dc, r->x + bw, y, "[", v.colour(5032));
  // The closing bracket ends one bracket width before the right edge, mirroring the opening one.
  // The typed text starts at three widths, leaving one width free after the opening bracket.
  text(v.dc, r->x + r->w - 2 * bw, y, "]", v.colour(5032));
  const StatusBar &bar = v.app->statusBar;
  if (bar.text[0]) {
    // One byte longer than the field, so the copy is terminated even when the typed text fills it.
    char typed[sizeof bar.text + 1] = {};
    std::memcpy(typed, bar.text, sizeof bar.text);
    text(v.dc, r->x + 3 * bw, y, typed, v.colour(5032));
  }
  xdc_drawRect(v.dc, r->x, r->y, r->w, r->h, v.colour(5015));
}

// The notice: where the marquee has put it, or waiting at the right edge before it scrolls.
void paintNotice(const View &v) {
  const StockRect *r = rect(v.app, 4080, 4083);
  if (!r) return;
  // Must come before the new clip is set, as it saves the one in force. The clip keeps the
  // scrolling text from running into the neighbouring fields.
  SavedClip clip(v.dc);
  xdc_setClip(v.dc, r->x, r->y, r->w, r->h);
  xdc_fillRect(v.dc, r->x, r->y, r->w, r->h, v.colour(5001));
  StatusBar &bar = v.app->statusBar;
  if (bar.scrollText) {
    // A negative offset means that scrolling has begun and the positions in the status bar are
    // valid; with wrap 1 a second copy of the text follows at secondX.
    if (bar.scrollOffset < 0) {
      text(v.dc, bar.scrollX, bar.scrollY, bar.scrollText, v.colour(5032));
      if (bar.wrap == 1) text(v.dc, bar.secondX, bar.scrollY, bar.scrollText, v.colour(5032));
    } else {
      // The measured size is stored in the status bar and not just used here, so painting a
      // waiting notice also updates textW and textH.
      stock_textExtent(v.dc, &bar.textW, &bar.textH, bar.scrollText, length(bar.scrollText));
      text(v.dc, r->x + r->w, r->y + (r->h - bar.textH) / 2, bar.scrollText, v.colour(5032));
    }
  }
  xdc_drawRect(v.dc, r->x, r->y, r->w, r->h - 1, v.colour(5015));
}

void paintHeaderAndClock(const View &v) {
  const StatusBar &bar = v.app->statusBar;
  if (const StockRect *r = rect(v.app, 4080, 4084)) {
    frame(v, *r);
    char line[64];
    // The precision limits the read to the field, so a code or name that fills its array without a
    // terminator is still handled.
    std::snprintf(line, sizeof line, "%s %.*s %s %.*s", kCurrentStock, static_cast<int>(strnlen(bar.code, sizeof bar.code)),
                  bar.code, "-", static_cast<int>(strnlen(bar.name, sizeof bar.name)), bar.name);
    centred(v.dc, *r, line, v.colour(5032));
  }
  if (const StockRect *r = rect(v.app, 4080, 4085)) {
    frame(v, *r);
    char clock[16];
    // The seconds are dropped: 93015 gives 9 and 30, shown as 09:30.
    std::snprintf(clock, sizeof clock, "%02d:%02d", (bar.quoteTime / 10000) % 100, (bar.quoteTime / 100) % 100);
    centred(v.dc, *r, clock, v.colour(5032));
  }
}

// One exchange's half of the index strip: label, turnover, index value and its change.
void paintIndex(const View &v, const StockRect &half, int market) {
  const int32_t *index = v.app->statusBar.indexes[market];
  const char *label = kMarketLabels[market];
  const auto [lw, lh] = measure(v.dc, label);
  const int y = half.y + (half.h - lh) / 2;
  xdc_drawRect(v.dc, half.x + 1, y, lw + 2, lh, v.colour(5015));
  text(v.dc, half.x + 2, y, label, v.colour(5032));

  char buffer[48];
  // 1234567 is shown as 12.3 with its unit. The text is measured after formatting so that it ends
  // at the right edge of the half.
  std::snprintf(buffer, sizeof buffer, "%0.1f%s", index[STOCK_INDEX_AMOUNT] / 100000.0, kYi);
  text(v.dc, half.x + half.w - measure(v.dc, buffer).first, y, buffer, v.colour(5032));

  const int32_t latest = index[STOCK_INDEX_LATEST], change = index[STOCK_INDEX_CHANGE];
  // A negative index value is shown as blanks, which still take up width, so the change after it
  // keeps its place in the line.
  if (latest < 0) std::snprintf(buffer, sizeof buffer, "  ");
  else std::snprintf(buffer, sizeof buffer, "%0.2f ", latest / 1000.0);
  const int x = half.x + lw + 3;
  // The index value takes its colour from the change and not from its own sign, with the even
  // colour for a change of 0.
  text(v.dc, x, y, buffer, stock_compareColor(v.scheme, change, 0));
  if (v.app->settings.fontSizeMode == 1) return;  // the large font has no room for the change
  const int after = x + measure(v.dc, buffer).first + 3;
  // The arrow carries the sign, so the number is printed without it: -12340 becomes a down arrow
  // and 12.34. A change of 0 gets the up arrow. Converting to double before abs keeps the smallest
  // int32 from overflowing.
  std::snprintf(buffer, sizeof buffer, "%s%0.2f ", change >= 0 ? kUp : kDown, std::abs(static_cast<double>(change)) / 1000.0);
  text(v.dc, after, y, buffer, v.colour(change >= 0 ? 5014 : 5016));
}

void paintIndexStrip(const View &v) {
  const StockRect *r = rect(v.app, 4080, 4081);
  if (!r) return;
  frame(v, *r);
  const int half = r->w / 2;
  paintIndex(v, StockRect{r->x, r->y, half, r->h}, 0);
  // The second half takes what is left of an odd width: 241 splits into 120 and 121.
  paintIndex(v, StockRect{r->x + half, r->y, r->w - half, r->h}, 1);
}

void underlay(const View &v, const StockRect &r, int top, int frameColour) {
  // The clip set here stays in force after the return, for the keys or rows the caller draws next.
  // The caller must therefore hold a SavedClip before calling.
  xdc_setClip(v.dc, r.x - 1, r.y - top, r.w + 1, r.h + 1);
  xdc_fillRect(v.dc, r.x - 1, r.y - top, r.w + 1, r.h + 1, kUnderlay);
  xdc_fillRect(v.dc, r.x - 1, r.y - top, r.w + 1, r.h + 1, v.colour(5015));
  xdc_drawRect(v.dc, r.x - 1, r.y - top, r.w + 1, r.h + 1, v.colour(frameColour));
}

void paintKeyboard(const View &v) {
  const KeyInput &input = v.app->statusBar.input;
  const StockRect &r = v.app->keyboardRect;
  if (!(input.flags & STOCK_INPUT_KEYBOARD) || !drawable(&r)) return;
  SavedClip clip(v.dc);
  underlay(v, r, 1, 5053);
  // The cursor's row and column become the loop's index, so row 2, column 6 is 26, the confirm
  // key, and column 7 is 27, the close key.
  const int selected = input.keyRow * 10 + input.keyColumn;
  for (int i = 0; i < kKeyCount; ++i) {
    const int row = i / 10, column = i % 10;
    char label[8] = {};
    stock_letterPadLabel(row, column, label);
    int x = r.x + column * kKeyWidth, w = kKeyWidth, h = kKeyHeight;
    // The two word keys follow the six letters of the last row: they start at 162 and 216 and are
    // 54 wide, so the row ends at 270 like the rows of ten.
    if (i >= 26) x = r.x + 6 * kKeyWidth + (i - 26) * 2 * kKeyWidth, w = 2 * kKeyWidth;
    // Width and height are passed by address, which is why they are set afresh for each key.
    layout_drawCell(label, v.colour(5001), v.colour(i == selected ? 5015 : 5048), x, r.y + row * kKeyHeight, &w, &h,
                    LAYOUT_CELL_OFFSET | LAYOUT_CELL_SELECT_FILL, v.app);
  }
}

void paintCandidates(const View &v) {
  const KeyInput &input = v.app->statusBar.input;
  const StockRect &r = v.app->inputListRect;
  // The count is limited to the size of the row array, so the loops below stay inside it whatever
  // the input record holds.
  const int rows = std::clamp(input.rowCount, 0, static_cast<int>(STOCK_INPUT_ROWS));
  if (!(input.flags & STOCK_INPUT_ACTIVE) || rows == 0 || !drawable(&r)) return;
  std::string names[STOCK_INPUT_ROWS], codes[STOCK_INPUT_ROWS];
  int widestCode = 0, tallest = 0;
  // All rows are measured before any is drawn, because they share the height of the tallest text
  // and one code column as wide as the widest code.
  for (int i = 0; i < rows; ++i) {
    const KeyInputRow &row = input.rows[i];
    // The length is bounded by the field, which need not be terminated. The three spaces belong to
    // the drawn text.
    names[i] = std::string(row.label, strnlen(row.label, sizeof row.label)) + "   ";
    codes[i] = std::string(row.key, strnlen(row.key, sizeof row.key));
    const int nameHeight = measure(v.dc, names[i].c_str()).second;
    const auto [cw, ch] = measure(v.dc, codes[i].c_str());
    widestCode = std::max(widestCode, cw);
    tallest = std::max({tallest, nameHeight, ch});
  }
  SavedClip clip(v.dc);
  underlay(v, r, 3, 5014);
  for (int i = 0; i < rows; ++i) {
    if (i == input.selected)
      xdc_fillRect(v.dc, r.x, r.y + (tallest - 1) * i, r.w - 1, tallest + 2, v.colour(5048));
    const int y = r.y + i * tallest;
    text(v.dc, r.x + 1, y, names[i].c_str(), v.colour(5001));
    // All codes start at the same x, set by the widest: in a list 200 wide with a widest code of
    // 48 the column begins at 151.
    text(v.dc, r.x + r.w - widestCode - 1, y, codes[i].c_str(), v.colour(5001));
  }
}

// Runs a painter with the default pen and font type 0 in place and restores both after it. Returns
// -1 without a usable view, otherwise the painter's result. The parameter is a plain function
// pointer, so a lambda passed here cannot capture.
int withPenAndFont(AppStock3 *app, int (*body)(const View &)) {
  View v{};
  if (!viewOf(app, &v)) return -1;
  PenAndFont frameOf(app, v.dc, v.colour(5013), 0);
  return body(v);
}

int paintAll(const View &v) {
  // The update comes first because the painters below read the status bar's fields.
  StatusBar_update(&v.app->statusBar);
  PenAndFont font(v.app, v.dc, v.colour(5013), 3);
  paintTypedCode(v);
  paintNotice(v);
  paintHeaderAndClock(v);
  paintIndexStrip(v);
  // The keyboard and the candidate list come last, so that they lie over the parts of the bar
  // already drawn.
  paintKeyboard(v);
  paintCandidates(v);
  return 1;
}

int paintNews(const View &v) {
  AppStock3 *app = v.app;
  const StockRect page = appRect(app);
  xdc_fillRect(v.dc, page.x, page.y, page.w, page.h, v.colour(5001));
  const StockRect *title = rect(app, 4060, 4061), *column = rect(app, 4060, 4063);
  // The array may hold nulls for parts the layout does not place; those get no outline.
  for (const StockRect *r : {title, column, rect(app, 4060, 4062), rect(app, 4060, 4064)})
    if (r) xdc_drawRect(v.dc, r->x, r->y, r->w, r->h, v.colour(5021));
  ZXDataManager &news = app->news;
  if (title) text(v.dc, title->x + title->w / 3, title->y + title->h / 3, kNewsTitle, v.colour(5013));
  if (column && title) {
    for (int i = 0; i < 4; ++i) {
      int w = title->w - 2, h = 40;
      // Categories count from 1 while the loop counts from 0, so a category of 0 marks no cell.
      const int style = 0x700 | (news.category == i + 1 ? LAYOUT_CELL_SELECTED : 0);
      // The cells are stacked from the bottom of the title in steps of 40: with a title 30 high
      // they start 30, 70, 110 and 150 below the top of the page.
      layout_drawCell(kNewsCategories[i], v.colour(5011), v.colour(5001), column->x + 1, page.y + title->h + i * 40, &w, &h,
                      style, app);
    }
  }
  uint32_t pen = v.colour(5012);
  xdc_swapColor(v.dc, &pen);
  // An articleShown of -1 means that the list of titles is on view; any other value selects the
  // article's text.
  TextArea *area = news.articleShown != -1 ? &news.article : &news.titles;
  if (area->text) TextArea_draw(area, v.dc, v.scheme);
  xdc_swapColor(v.dc, &pen);
  return 0;
}

// The help page shown: its text bounded by the help text's length.
void showHelpPage(const View &v, HelpManager &help, const StockRect *area, int page) {
  if (!area || !help.pages || !help.text) return;
  const HelpEntry &entry = help.pages[page];
  const int32_t total = std::max(help.textLength, 0);
  // The offset and length come from the help data and are cut to the text really held. With 1000
  // bytes of text, offset 900 and length 300 give 100 bytes; offset 1200 gives an empty page.
  const int32_t offset = std::clamp(entry.offset, 0, total);
  const int32_t size = std::clamp(entry.length, 0, total - offset);
  // The view is set and laid out only while the flag is clear. A change of page must therefore
  // clear it, or the area goes on drawing the earlier page.
  if (!(help.area.flags & TEXTAREA_LAID_OUT)) {
    TextArea_SetView(&help.area, area->x, area->y + 7, area->w, area->h,
                     reinterpret_cast<const char *>(help.text) + offset, size);
    TextArea_layout(&help.area, v.dc);
  }
  uint32_t pen = v.colour(5012);
  xdc_swapColor(v.dc, &pen);
  TextArea_draw(&help.area, v.dc, v.scheme);
  xdc_swapColor(v.dc, &pen);
}

int paintHelp(const View &v) {
  AppStock3 *app = v.app;
  HelpManager &help = app->helpView;
  const StockRect page = appRect(app);
  xdc_fillRect(v.dc, page.x, page.y, page.w, page.h, v.colour(5001));
  // 0 means the file is still awaited and a negative value that it failed; each has its own
  // message and nothing else of the page is drawn.
  if (help.loaded <= 0) {
    text(v.dc, page.h / 2 - 70, page.w / 2 - 70, help.loaded == 0 ? kHelpLoading : kHelpFailed, v.colour(5013));
    return 0;
  }
  const StockRect *bar = rect(app, 4070, 4071), *area = rect(app, 4070, 4072);
  if (!bar) return 0;
  // The bar is divided into eight cells, the first for the heading and the rest for the page
  // titles: 640 gives cells of 80.
  const int cellW = bar->w / 8;
  int w = cellW, h = bar->h;
  layout_drawCell(help.about ? kAbout : kSystemHelp, v.colour(5013), v.colour(5001), bar->x, bar->y, &w, &h, 0x500, app);
  const int pages = std::max(help.pageCount, 0);
  if (help.about) {
    // The about text has no page titles, so no loop bounds the page number and it is checked here
    // before it is used as an index.
    if (help.page >= 0 && help.page < pages) showHelpPage(v, help, area, help.page);
    return 0;
  }
  int x = bar->x + cellW;
  for (int i = 0; i < pages; ++i) {
    // From the seventh page on, the cells are two pixels narrower, 78 instead of 80 on a bar of
    // 640.
    int cw = i >= 6 ? cellW - 2 : cellW, ch = bar->h;
    const bool selected = i == help.page;
    // The body is drawn from inside the loop, which keeps its index in range. If help.page matches
    // no page, the titles appear without a text.
    if (selected) showHelpPage(v, help, area, i);
    const HelpEntry &entry = help.pages[i];
    char title[sizeof entry.title + 1] = {};
    std::memcpy(title, entry.title, sizeof entry.title);
    layout_drawCell(title, v.colour(5013), v.colour(5001), x, bar->y, &cw, &ch, selected ? 0x504 : 0x500, app);
    // Advances by the width as it stands after the call, which received it by address, so the next
    // title follows the cell as drawn.
    x += cw;
  }
  return 0;
}

}  // namespace

int layout_paintStatusBar(AppStock3 *app) {
  View v{};
  if (!viewOf(app, &v)) return -1;
  if (app->runState == 2) {
    // Starting again from 0 after a million keeps the paint counter, used here only for the log,
    // from overflowing.
    if (++app->statusPaints > 1000000) app->statusPaints = 0;
    STOCK_LOG("[STOCK][STOCK30] layout_paintStatusBar %d\n", app->statusPaints);
  }
  // Sets the outer pen and font; paintAll selects its own font inside this scope and puts this one
  // back before returning.
  PenAndFont frameOf(app, v.dc, v.colour(5013), 0);
  paintAll(v);
  return 0;
}

int StatusBar_paintAll(AppStock3 *app) {
  View v{};
  // Returns 1 without a view too, the same as after painting, so the result does not tell whether
  // anything was drawn.
  if (!viewOf(app, &v)) return 1;
  return paintAll(v);
}

int StatusBar_paintMessage(AppStock3 *app) {
  // Repaints the notice alone and skips StatusBar_update, so a step of the marquee does not redraw
  // the whole bar. The result is dropped: 0 is returned even when there was no view.
  withPenAndFont(app, [](const View &v) {
    PenAndFont font(v.app, v.dc, v.colour(5032), 3);
    paintNotice(v);
    return 0;
  });
  return 0;
}

int News_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  if (message != kPaintMessage) return 0;
  withPenAndFont(app, paintNews);
  return 0;
}

int Help_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  if (message != kPaintMessage) return 0;
  withPenAndFont(app, paintHelp);
  // Painted after the page, because paintHelp first fills the whole page rectangle and would cover
  // any part of the bar inside it.
  StatusBar_paintAll(app);
  return 0;
}

int Progress_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  // Needs only a drawing context. It avoids viewOf and uses fixed colours, so the progress can be
  // shown while there is no colour scheme.
  StockXdc *dc = app ? layout_dc(app) : nullptr;
  if (message != kPaintMessage || !dc) return 0;
  const StockRect r = appRect(app);
  xdc_fillRect(dc, r.x, r.y, r.w, r.h, kBlack);
  PenAndFont frameOf(app, dc, kProgressText, 0);
  const ScheduleManager &s = app->schedule;
  // For a page of 640 × 526 at 0, 0 the bar starts at 160, 420 and is 320 wide.
  const int barX = (r.x + r.w) / 4;
  const int barY = (r.h + r.y) * 4 / 5;
  const int percent = std::clamp(s.percent, 0, 100);
  xdc_drawRect(dc, barX, barY, r.w / 2, kBarHeight, kBarFrame);
  // The full bar is half the page width, so the percentage is divided by 200: at 50 percent of a
  // 640 page the filled part is 160 of 320. The 64-bit product cannot overflow.
  xdc_fillRect(dc, barX, barY, static_cast<int>(int64_t{r.w} * percent / 200), kBarHeight, kBarFill);
  if (s.flag == 1) {
    // The state is limited to 0..2, since it picks one of three stage names.
    std::string line = std::string(kStageNames[std::clamp(s.state, 0, 2)]) + " " +
                       std::string(s.text, strnlen(s.text, sizeof s.text)) + " " + kStatusTexts[1];
    for (char &c : line)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    text(dc, barX, barY + 25, line.c_str(), kProgressText);
  }
  char main[128];
  // The failure message takes precedence over the server's starting message, and both replace the
  // percentage.
  if (s.flag == 3) std::snprintf(main, sizeof main, "%s", kCannotStart);
  else if (app->loadStage == 3) std::snprintf(main, sizeof main, "%s", kServerStarting);
  else std::snprintf(main, sizeof main, "%s %d%%", kLoading, percent);
  text(dc, barX, barY - 25, main, kProgressText);
  STOCK_LOG("[STOCK][STOCK30] [DrawInterface_SetSchedule] = %s ,time= %d\n", main, s.count);
  char elapsed[32];
  const int minutes = s.count / 60, seconds = s.count % 60;
  // Pads the seconds by choosing the format: 125 gives 2:05 and 130 gives 2:10. Minutes do not
  // roll over into hours, so 3725 gives 62:05.
  std::snprintf(elapsed, sizeof elapsed, seconds > 9 ? "%d:%d" : "%d:0%d", minutes, seconds);
  const auto [tw, th] = measure(dc, elapsed);
  // Starts three text widths from the right edge and three heights from the bottom, leaving two of
  // each free beyond the text.
  text(dc, r.x + r.w - 3 * tw, r.y + r.h - 3 * th, elapsed, kProgressText);
  return 0;
}

void stock_installViews(void) {
  const struct {
    int page;
    int (*paint)(void);
  } rows[] = {
      {STOCK_PAGE_NEWS, [] { return News_paint(appStock3_current(), kPaintMessage, 0, 0); }},
      {STOCK_PAGE_HELP, [] { return Help_paint(appStock3_current(), kPaintMessage, 0, 0); }},
      {STOCK_PAGE_LOADING, [] { return Progress_paint(appStock3_current(), kPaintMessage, 0, 0); }},
  };
  for (const auto &row : rows)
    if (StockPageEntry *e = stock_pageEntry(row.page)) e->paint = row.paint;
}
