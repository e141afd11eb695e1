// The stock pages' paint entries and the drawing they share: text cells, captions, chart axes
// and the value range of a K-line series.
#include "stock_layout.h"
#include "stock_text_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "stock_commands.h"
#include "stock_control.h"
#include "stock_layout_fs.h"
#include "stock_layout_kline.h"
#include "stock_layout_list.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_util.h"
#include "stock_xdc.h"

namespace {

// Turns paint messages into calls of the page bodies and supplies the cells, captions and axes
// those bodies draw with. layout_installPainters puts argument-free entries into the page table;
// each hands the current application to paintPage, which sets the default pen and font, runs the
// body and puts both back. The helpers keep no state between calls: context and colours are passed
// in or looked up through the application. They undo their own pen and font changes, so a body
// finds both as it left them.
constexpr int kPaintMessage = 33;

// Colours of a selected cell by style, tested in this order: the background and, where the
// style changes it, the text colour item (0 keeps the caller's text colour).
struct SelectedStyle {
  int flag, background, text;
};
// Several style flags may be set at once and the first matching row wins: a selected cell with
// both LAYOUT_CELL_LIST and LAYOUT_CELL_CENTRED gets text colour 5012, not 5011.
constexpr SelectedStyle kSelectedStyles[] = {
    {LAYOUT_CELL_SELECT_FILL, 5002, 0}, {LAYOUT_CELL_SELECT_TEXT, 5002, 5012}, {LAYOUT_CELL_LIST, 5002, 5012},
    {LAYOUT_CELL_CENTRED, 5002, 5011},  {LAYOUT_CELL_SELECT_FILL2, 5002, 0},
};

uint32_t colour(const StockColorScheme *scheme, int item) { return model_schemeColor(scheme, item); }

int textLength(const char *text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// Draws text in a colour, the pen put back after.
void drawIn(StockXdc *dc, int x, int y, const char *text, uint32_t c) {
  // The swap leaves the old pen colour in this variable, which is how the second call puts it
  // back.
  uint32_t pen = c;
  xdc_swapColor(dc, &pen);
  drawString(dc, x, y, text, textLength(text));
  xdc_swapColor(dc, &pen);
}

// A font of a type selected for the duration of a scope, the previous one selected back.
class ScopedFont {
 public:
  ScopedFont(AppStock3 *app, StockXdc *dc, int type) : dc_(dc), font_(control_getFont(app, type)) {
    previous_ = xdc_selectFont(dc_, font_);
  }
  ~ScopedFont() { restore(); }
  // May be called before the scope ends: clearing font_ makes the destructor's later call do
  // nothing, so the font is not released twice. The previous font is selected first, so the
  // context no longer uses the one being released.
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

using PageBody = void (*)(AppStock3 *app);

// The page bodies are drawn by the pages' own modules; until one is there the page paints
// only its frame of pen and font.
int paintPage(AppStock3 *app, int message, PageBody body) {
  if (message != kPaintMessage) return 0;
  if (!app) return -1;
  const StockColorScheme *scheme = model_currentColorScheme(app);
  StockXdc *dc = layout_dc(app);
  if (!scheme || !dc) return -1;
  uint32_t pen = colour(scheme, 5013);
  xdc_swapColor(dc, &pen);
  {
    ScopedFont font(app, dc, 0);
    if (body) body(app);
  }
  xdc_swapColor(dc, &pen);
  return 0;
}

// Scale labels.
std::string format(const char *f, double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, f, v);
  return buffer;
}

std::string priceLabel(int32_t v, int percent) {
  if (percent) return format("%0.1f%%", v / 10.0);
  const int32_t q = v / 1000;
  const char *f = q >= 100000 ? "%0.0f" : q < 10 ? "%0.3f" : q < 100 ? "%0.2f" : q < 1000 ? "%0.1f" : "%0.0f";
  return format(f, v / 1000.0);
}

// v is in hundredths. Its absolute value decides the decimals, so negative values change form at
// the same points: 1234560 gives 12345.6 and -12345678 gives -123456. Below 10000 the market type
// decides.
std::string indicatorLabel(int32_t v, int marketType) {
  const int32_t q = std::abs(v / 100);
  if (q >= 100000) return std::to_string(v / 100);
  if (q >= 10000) return format("%0.1f", v / 100.0);
  return format(marketType == 1 ? "%0.3f" : marketType == 4 ? "%0.1f" : "%0.2f", v / 100.0);
}

double volumeUnit(int32_t top) {
  return top > 100000000 ? 10000 : top > 10000000 ? 1000 : top > 1000000 ? 100 : top > 100000 ? 10 : 1;
}

}  // namespace

StockXdc *layout_dc(AppStock3 *app) {
  if (!app) return nullptr;
  return app->paintDc ? app->paintDc : app->window;
}

int layout_threeDecimals(const AppStock3 *app) {
  if (!app) return 0;
  const int type = app->stInterParam.type;
  return type == 2 || type == 5 || (type == 1 && app->stInterParam.market == 0) ? 1 : 0;
}

int layoutMenu_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  return paintPage(app, message, [](AppStock3 *a) { layoutMenu_draw(a); });
}
int layoutList_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  return paintPage(app, message, [](AppStock3 *a) { layoutList_drawCurrent(a); });
}
int layoutRX_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  return paintPage(app, message, [](AppStock3 *a) { layoutRX_draw(a); });
}
int layoutFS_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  return paintPage(app, message, [](AppStock3 *a) { layoutFS_draw(a); });
}
int layoutF10_paint(AppStock3 *app, int message, uint32_t, uint32_t) {
  return paintPage(app, message, [](AppStock3 *a) { layoutF10_draw(a); });
}

// The table's painters take no arguments, so each one asks for the current application when it
// paints, not when it is installed. A page without a table entry is skipped.
void layout_installPainters(void) {
  struct Row {
    int page;
    int (*paint)(void);
  };
  static constexpr Row kRows[] = {
      {STOCK_PAGE_MENU, [] { return layoutMenu_paint(appStock3_current(), kPaintMessage, 0, 0); }},
      {STOCK_PAGE_QUOTES, [] { return layoutList_paint(appStock3_current(), kPaintMessage, 0, 0); }},
      {STOCK_PAGE_KLINE, [] { return layoutRX_paint(appStock3_current(), kPaintMessage, 0, 0); }},
      {STOCK_PAGE_FS, [] { return layoutFS_paint(appStock3_current(), kPaintMessage, 0, 0); }},
      {STOCK_PAGE_F10, [] { return layoutF10_paint(appStock3_current(), kPaintMessage, 0, 0); }},
  };
  for (const Row &r : kRows)
    if (StockPageEntry *e = stock_pageEntry(r.page)) e->paint = r.paint;
}

void layout_drawCell(const char *text, uint32_t textColour, uint32_t background, int x, int y, int *width,
                     int *height, int flags, AppStock3 *app) {
  StockXdc *dc = layout_dc(app);
  const StockColorScheme *scheme = model_currentColorScheme(app);
  if (!dc || !scheme || !width || !height) return;
  const int length = textLength(text);
  int tw = 0, th = 0;
  if (length > 0) {
    xdc_getStringSize(dc, &tw, &th, text, length);
    if (*width == 0) *width = tw;
    if (*height == 0) *height = th;
  }
  const uint32_t pageBackground = colour(scheme, 5001);
  if (flags & LAYOUT_CELL_SELECTED) {
    background = pageBackground;
    bool styled = false;
    for (const SelectedStyle &s : kSelectedStyles)
      if (flags & s.flag) {
        background = colour(scheme, s.background);
        if (s.text) textColour = colour(scheme, s.text);
        styled = true;
        break;
      }
    if (!styled) textColour = colour(scheme, 5013);
  }
  // A cell in the page's own background is not filled, so whatever was drawn there before shows
  // through; the caller must have cleared the area.
  if (background != pageBackground) xdc_fillRect(dc, x, y, *width, *height, background);
  if (!(flags & (LAYOUT_CELL_NO_BORDER | LAYOUT_CELL_LIST))) xdc_drawRect(dc, x, y, *width, *height, colour(scheme, 5053));
  if (length == 0) return;
  // Shift from the exact centre. For text 40 wide in a cell 100 wide the text starts 30 in when
  // centred, 35 in with an offset or without a border, and 28 in otherwise.
  const int offset = flags & (LAYOUT_CELL_OFFSET | LAYOUT_CELL_NO_BORDER) ? 5 : flags & LAYOUT_CELL_CENTRED ? 0 : -2;
  drawIn(dc, x + (*width - tw) / 2 + offset, y + (*height - th) / 2 + 2, text, textColour);
}

// Captions stack by calling again with the same y variable: a text 16 high moves it down 14. On -1
// it is left unchanged.
int layout_drawLabelRight(StockXdc *dc, const StockColorScheme *scheme, const char *text, int rightX, int *y) {
  if (!dc || !scheme || !text || !*text || !y || rightX < 0 || *y < 0) return -1;
  int tw = 0, th = 0;
  xdc_getStringSize(dc, &tw, &th, text, textLength(text));
  drawIn(dc, rightX - tw, *y, text, colour(scheme, 5015));
  *y += th - 2;
  return 1;
}

int layout_drawLabel(StockXdc *dc, const StockColorScheme *scheme, const char *text, int x, int y) {
  if (!dc || !scheme || !text || !*text || x < 0 || y < 0) return -1;
  drawIn(dc, x, y, text, colour(scheme, 5015));
  return 1;
}

// A vertical axis gets value labels from top to bottom with horizontal grid lines, a level time
// axis gets clock labels, and the vertical grid lines depend on gridLeft and gridRight alone. Past
// the check app cannot be null, because layout_dc returns null for it.
int layout_drawAxis(const LayoutAxis *a, AppStock3 *app) {
  const StockColorScheme *scheme = model_currentColorScheme(app);
  StockXdc *dc = layout_dc(app);
  if (!a || !scheme || !dc) return -1;
  const int marketType = app->stInterParam.type;
  const uint32_t lineColour = colour(scheme, 5021), labelColour = colour(scheme, 5022);
  ScopedFont font(app, dc, 3);
  if (!a->labelsOnly) {
    xdc_drawLine(dc, a->x1, a->y1, a->x2, a->y2, lineColour, 1);
    if (a->gridLeft) xdc_drawLine(dc, a->gridLeft, a->y1, a->gridLeft, a->y2, lineColour, 1);
  }
  if (a->x1 == a->x2) {
    const int n = a->kind == LAYOUT_AXIS_VOLUME || a->kind >= LAYOUT_AXIS_INDICATOR ? 4 : 5;
    std::string previous;
    for (int i = 0; i < n; ++i) {
      const int xi = a->x1 + (a->x2 - a->x1) * i / (n - 1), yi = a->y1 + (a->y2 - a->y1) * i / (n - 1);
      if (!a->labelsOnly) xdc_drawLine(dc, a->gridLeft, yi, xi, yi, lineColour, 1);
      // Equal ends on a percent axis ask for a scale mirrored around zero: a top of 20 gives 20,
      // 10, 0, 10, 20, shown as 2.0% down to 0.0% and back up. Otherwise the values fall evenly
      // from top to bottom. The 64-bit sums keep top minus bottom from overflowing.
      int64_t v = a->percent && a->bottom == a->top
                      ? std::llabs(int64_t{a->top} - 2 * int64_t{a->top} * i / (n - 1))
                      : int64_t{a->top} - (int64_t{a->top} - a->bottom) * i / (n - 1);
      std::string label;
      if (a->kind == LAYOUT_AXIS_PRICE || a->kind == LAYOUT_AXIS_UPDOWN) {
        label = priceLabel(static_cast<int32_t>(v), a->percent);
      } else if (a->kind >= LAYOUT_AXIS_INDICATOR) {
        label = indicatorLabel(static_cast<int32_t>(v), marketType);
      } else if (a->kind == LAYOUT_AXIS_VOLUME || a->kind == LAYOUT_AXIS_COUNT) {
        if (i == n - 1) v = 0;
        const double unit = a->kind == LAYOUT_AXIS_VOLUME ? volumeUnit(a->top) : 1;
        label = format("%0.0f", static_cast<double>(v) / unit);
      } else {
        continue;
      }
      // Neighbouring rows with the same text are labelled once. A volume axis with a top of 0
      // therefore prints 0 on its first row and never reaches the unit box below.
      if (label == previous) continue;
      previous = label;
      // Row numbers stand in for values: of five rows, 0 and 1 count as above the reference, 2 as
      // equal and 3 and 4 as below.
      const uint32_t c = a->kind == LAYOUT_AXIS_UPDOWN ? stock_compareColor(scheme, n / 2, i) : labelColour;
      int tw = 0, th = 0;
      xdc_getStringSize(dc, &tw, &th, label.c_str(), static_cast<int>(label.size()));
      // Labels end 65 to the right of the axis, the column the time-share charts keep free for
      // them; a labels-only percent axis starts its text at the axis instead.
      int lx = xi - tw + 65, ly = yi - th / 2;
      if (i == n - 1 && a->kind < LAYOUT_AXIS_INDICATOR) {
        ly = yi - th;
        if (a->labelsOnly && a->percent) {
          lx = xi;
        } else if (label == "0" && a->unit > 0) {
          // The zero at the foot of the scale gives way to the factor the other labels are to be
          // multiplied by, such as X100. The text has changed, so it is measured again.
          label = "X" + std::to_string(a->unit);
          xdc_getStringSize(dc, &tw, &th, label.c_str(), static_cast<int>(label.size()));
          xdc_fillRect(dc, xi + 1, yi - th, tw + 10, th + 5, colour(scheme, 5001));
          xdc_drawRect(dc, xi - tw + 64, yi - th, tw, th, labelColour);
          lx = xi - tw + 65;
          ly = yi - th + 2;
        }
      } else if (a->labelsOnly && a->percent) {
        lx = xi;
      }
      drawIn(dc, lx, ly, label.c_str(), c);
    }
  }
  if (a->gridLeft && a->gridRight) {
    const int l = a->gridLeft, r = a->gridRight, step = (r - l + 1) / 8;
    for (int j = 1; j <= 7; ++j) {
      // Counting from both edges and halving for the middle keeps the rounding of step from adding
      // up on one side: from 40 to 360 the step is 40 and the lines fall at 79, 119, 159, 199,
      // 240, 280 and 320.
      const int x = j <= 3 ? l + j * step - 1 : j == 4 ? l + (r - l + 1) / 2 - 1 : r - (8 - j) * step;
      xdc_drawLine(dc, x, a->y1, x, a->y2, lineColour, 1);
    }
  }
  font.restore();
  if (a->kind == LAYOUT_AXIS_TIME && a->y1 == a->y2) {
    // The times are an hour of trading apart, so they fall on the quarters of the axis. They are
    // drawn after font.restore(), in the caller's font, and centred by the width of the first.
    static constexpr const char *kTimes[] = {"09:30", "10:30", "11:30", "14:00", "15:00"};
    int w = 0, h = 0;
    xdc_getStringSize(dc, &w, &h, kTimes[0], 5);
    for (int i = 0; i < 5; ++i)
      drawIn(dc, a->x1 + (a->x2 - a->x1) * i / 4 - w / 2, a->y1 + 2, kTimes[i], labelColour);
  }
  return 1;
}

// The caller must seed *max and *min, since they are only widened here; when no item is present
// the seeds come back unchanged.
void layout_getSeriesRange(const KLineSet *set, int first, int end, int32_t *max, int32_t *min) {
  if (!set || !max || !min) return;
  if (first < 0) first = 0;
  if (end > STOCK_KLINES) end = STOCK_KLINES;
  for (int i = first; i < end; ++i) {
    const KLine &k = set->KLines[i];
    if (k.date == 0) continue;
    if (k.high > *max) *max = k.high;
    if (k.low < *min) *min = k.low;
    const TechIndexValue &ma = set->ma.out[i];
    for (int j = 0; j < 5; ++j) {
      if (!ma.flags[j] || ma.values[j] == STOCK_TECH_NO_VALUE) continue;
      if (ma.values[j] > *max) *max = ma.values[j];
      if (ma.values[j] < *min) *min = ma.values[j];
    }
  }
}
