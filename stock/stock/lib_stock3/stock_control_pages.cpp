// The controller's pages: the page table, the page switch, the repaint marks, the carousel
// updates routed to the pages, the fonts, and the absolute layout rectangles of the active
// layout scheme.
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"

#include "dvb_user.h"
#include "graphics_font.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

StockPageEntry g_pages[STOCK_PAGE_TYPES];
StockStatusEntry g_status;

// What a repaint kind marks: its flag bits and its rectangle's (group, rect); group 0 the page.
struct InvalidateKind {
  int kind;
  uint32_t bits;
  int group, rect;
};
constexpr InvalidateKind kInvalidateKinds[] = {
    {0, 0xFFFF, 0, 0}, {1, 0x01, 4000, 4001}, {2, 0x02, 4000, 4002}, {3, 0x04, 4080, 4083},
    {4, 0x20, -1, 0},  {5, 0x20, -1, 0},      {6, 0x80, -2, 0},
};

// The parent of each rectangle: the window for 4001 and 4002, 4002 for 4081-4085, else 4001.
int parentSlot(int group, int rect) {
  if (group == 4000) return -1;
  if (group == 4080) return model_rectSlot(4000, 4002);
  (void)rect;
  return model_rectSlot(4000, 4001);
}

void addPending(AppStock3 *app, const StockRect &r) {
  if (r.w <= 0 || r.h <= 0) return;
  StockRect &p = app->pendingRegion;
  if (p.w <= 0 || p.h <= 0) {
    p = r;
    return;
  }
  const int x1 = std::min(p.x, r.x), y1 = std::min(p.y, r.y);
  const int x2 = std::max(p.x + p.w, r.x + r.w), y2 = std::max(p.y + p.h, r.y + r.h);
  p = StockRect{x1, y1, x2 - x1, y2 - y1};
}

void invalidateArea(AppStock3 *app, const StockRect &r) {
  addPending(app, r);
  xwnd_invalidate(nullptr, r.x, r.y, r.w, r.h);
}

int call(int (*entry)(int), int argument) { return entry ? entry(argument) : 0; }
int call(int (*entry)(void)) { return entry ? entry() : 0; }

bool inRange(uint16_t qh, int first, int last) { return qh >= first && qh <= last; }

// The leading number of a text, bounded; 0 without digits.
long leadingNumber(const char *text) {
  const char *p = text;
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  long n = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    n = n * 10 + (*p - '0');
    if (n > 1000000) return 1000000;
  }
  return n;
}

}  // namespace

StockPageEntry *stock_pageEntry(int page) { return page >= 0 && page < STOCK_PAGE_TYPES ? &g_pages[page] : nullptr; }
StockStatusEntry *stock_statusEntry(void) { return &g_status; }
void stock_clearPageEntries(void) {
  for (StockPageEntry &e : g_pages) e = StockPageEntry{};
  g_status = StockStatusEntry{};
}

int control_closeInterface(int page) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  STOCK_LOG("[STOCK][STOCK30] control_closeInterface ,interface=%d\n", page);
  StockInterParam &p = app->stInterParam;
  // "Back" leaves the current page for the previous one, which it must not overwrite.
  const int target = page == STOCK_PAGE_BACK ? p.previousPage : page;
  if (target == p.page) return 0;
  if (page != STOCK_PAGE_BACK) p.previousPage = p.page;
  if (p.page == STOCK_PAGE_HELP || p.page == STOCK_PAGE_NEWS || p.page == STOCK_PAGE_F10)
    call(g_pages[p.page].release);
  return 0;
}

int control_gotoInterface(int page, int argument) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  STOCK_LOG("[STOCK][STOCK30] control_gotoInterface ,interface=%d\n", page);
  control_closeInterface(page);
  StockInterParam &p = app->stInterParam;
  p.page = page;
  p.repaint = 1;
  app->statusMode = 1;
  switch (page) {
    case STOCK_PAGE_NONE:
      app->currentInterface = page;
      return 0;
    case STOCK_PAGE_MENU:
    case STOCK_PAGE_KLINE:
    case STOCK_PAGE_FS:
    case STOCK_PAGE_F10:
    case STOCK_PAGE_NEWS:
      call(g_pages[page].init, argument);
      break;
    case STOCK_PAGE_QUOTES:
    case STOCK_PAGE_HELP:
      if (argument) call(g_pages[page].init, argument);
      break;
    case STOCK_PAGE_SETTINGS:
      app->statusMode = 0;
      call(g_pages[page].init, argument);
      break;
    case STOCK_PAGE_BACK:
      p.page = p.previousPage;
      p.previousPage = 0;
      p.bInInputStock = 0;
      break;
    case STOCK_PAGE_LOADING:
      app->currentInterface = page;
      return control_invalidate(0);
    default:
      break;
  }
  app->currentInterface = p.page;
  if (g_status.setText) {
    const int slot = (app->pageTextOverride || p.page < 0 || p.page >= 12) ? 9 : p.page;
    g_status.setText(app->pageTexts[slot]);
  }
  control_invalidate(0);
  return 0;
}

int control_invalidate(int kind) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  const InvalidateKind *k = nullptr;
  for (const InvalidateKind &e : kInvalidateKinds)
    if (e.kind == kind) k = &e;
  if (!k) {
    STOCK_LOG("[STOCK][STOCK30][hsl]invalidate is error!\n");
    xwnd_invalidate(nullptr, 0, 0, 0, 0);
    return 0;
  }
  app->stInterParam.repaintFlags |= k->bits;
  StockRect r{};
  if (k->group == 0) {
    r = app->pageRect;
  } else if (k->group == -1) {
    // The code input: its keyboard and list (kind 4), its list alone (kind 5), as placed.
    r = kind == 4 ? app->inputArea : app->inputListRect;
  } else if (k->group == -2) {
    if (app->currentVideo >= 0 && app->currentVideo < STOCK_VIDEO_ITEMS) {
      const VideoItem &v = app->videoItems[app->currentVideo];
      r = StockRect{v.x, v.y, v.w + 20, v.h + 20};
    }
  } else if (const StockRect *found = control_getRect(app, k->group, k->rect)) {
    r = *found;
  }
  if (kind == 0 || kind == 1) app->quoteRowRedraw = 0;
  invalidateArea(app, r);
  return 0;
}

int control_invalidateRect(int x, int y, int w, int h) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  app->stInterParam.repaintFlags |= 0x08;
  invalidateArea(app, StockRect{x, y, w, h});
  return 0;
}

int control_fileUpdate(AppStock3 *app, int kind, int first, int last) {
  if (!app) return 0;
  const int page = app->stInterParam.page;
  const uint16_t qh = app->curQh;
  auto update = [](int row, int k, int a, int b) {
    if (g_pages[row].fileUpdate) g_pages[row].fileUpdate(k, a, b);
  };
  switch (kind) {
    case STOCK_KIND_JSHQ:
      if (page == STOCK_PAGE_FS && inRange(qh, first, last)) update(STOCK_PAGE_FS, 1, first, last);
      else if (page == STOCK_PAGE_KLINE && inRange(qh, first, last)) update(STOCK_PAGE_KLINE, 1, first, last);
      update(STOCK_PAGE_QUOTES, 1, first, last);
      break;
    case STOCK_KIND_AD:
    case STOCK_KIND_SYSTEM:
      if (g_status.fileUpdate) g_status.fileUpdate(kind);
      break;
    case STOCK_KIND_KF:
      update(STOCK_PAGE_KLINE, STOCK_KIND_KF, 0, 0);
      control_pageFileUpdate(kind);
      break;
    case STOCK_KIND_ZX:
    case STOCK_KIND_ZXINDEX:
    case STOCK_KIND_HELP:
    case STOCK_KIND_INDEXGIF:
    case STOCK_KIND_PICADGIF:
      control_pageFileUpdate(kind);
      break;
    case STOCK_KIND_FS:
      update(page == STOCK_PAGE_FS ? STOCK_PAGE_FS : STOCK_PAGE_KLINE, STOCK_KIND_FS, 0, 0);
      break;
    default:
      break;
  }
  return 0;
}

int control_pageFileUpdate(int kind) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  const int page = app->stInterParam.page;
  // The help, F10 and news pages re-lay their own data; their repaint follows.
  auto pageUpdate = [&](int repaint) {
    if (g_pages[page].fileUpdate) g_pages[page].fileUpdate(kind, 0, 0);
    return control_invalidate(repaint);
  };
  if (page == STOCK_PAGE_HELP && kind == STOCK_KIND_HELP) return pageUpdate(0);
  if (page == STOCK_PAGE_F10 && kind == STOCK_KIND_KF) return pageUpdate(1);
  if (page == STOCK_PAGE_NEWS && (kind == STOCK_KIND_ZXINDEX || kind == STOCK_KIND_ZX)) return pageUpdate(1);
  if (kind == STOCK_KIND_INDEXGIF) {
    app->startPictureReady |= 1;
    app->startPictureTime = sdk_time_getMs();
    return control_invalidate(0);
  }
  if (kind == STOCK_KIND_PICADGIF) {
    app->picAdReady = 1;
    app->picAdTime = sdk_time_getMs();
    app->stInterParam.repaintFlags = 16;
    invalidateArea(app, StockRect{app->picAd.x, app->picAd.y, app->picAd.w, app->picAd.h});
    return 0;
  }
  return -1;
}

int control_fontPixel(int level) {
  constexpr int kPixels[] = {10, 11, 15, 18, 23, 27, 34, 48};
  return kPixels[std::clamp(level, 1, 8) - 1];
}

int control_fontBaseLevel(const char *text) {
  if (!text) return 0;
  const long n = leadingNumber(text);
  if (std::strstr(text, "px") || std::strstr(text, "PX")) return static_cast<int>(std::clamp(n, 9L, 100L));
  return static_cast<int>(n % 7);
}

StockFontImpl *control_getFont(AppStock3 *app, int fontType) {
  if (!app) return nullptr;
  char size[DVBUSER_FONT_SIZE + 1] = {};
  DvbUser_getProperty(nullptr, 10, reinterpret_cast<intptr_t *>(size));
  size[DVBUSER_FONT_SIZE] = '\0';
  STOCK_LOG("[STOCK][STOCK30] control_getFont Get user.fontSize=%s.\n", size);
  const int level = control_fontBaseLevel(size);
  int32_t *levels = app->settings.fontLevels; /* big, normal, small */
  switch (app->settings.fontSizeMode) {
    case 0:
    case 5: levels[1] = level, levels[0] = level + 1, levels[2] = level - 1; break;
    case 1: levels[1] = level + 1, levels[0] = level + 2, levels[2] = level; break;
    case 2: levels[1] = level - 1, levels[0] = level, levels[2] = level - 2; break;
    default: break;
  }
  int pixel = 0;
  if (fontType == 1) pixel = control_fontPixel(levels[0]);
  else if (fontType == 2) pixel = control_fontPixel(levels[2]);
  else if (fontType >= 0 && fontType <= 5) pixel = control_fontPixel(levels[1]);
  if (fontType == 4) pixel -= 2;
  STOCK_LOG("[STOCK][STOCK30] control_getFont fontType= %d,Pixel=%d\n", fontType, pixel);
  return xdc_createFont(fontType == 5 ? "Courier10 BT" : "Courier", pixel);
}

int control_measureColumns(AppStock3 *app) {
  if (!app) return -1;
  StockFontImpl *font = control_getFont(app, 0);
  int zero = 0;
  if (font && font->desc) {
    const uint16_t digit = '0';
    zero = FontManager_measureText(font->desc, &digit, 1);
  }
  if (font) xdc_releaseFont(font);
  for (int i = 0; i < STOCK_LIST_ITEMS; ++i) app->columnWidths[i] = app->listItems[i].width * zero;
  return 0;
}

int control_percentRect(StockRect *out, const StockRect *percent, const StockRect *parent) {
  if (!out || !percent || !parent) return -1;
  // 64-bit products: the percentages are configuration input.
  auto part = [](int32_t p, int32_t whole) { return static_cast<int32_t>(static_cast<int64_t>(p) * whole / 100); };
  out->x = part(percent->x, parent->w) + parent->x;
  out->y = part(percent->y, parent->h) + parent->y;
  out->w = part(percent->w, parent->w);
  out->h = part(percent->h, parent->h);
  return 0;
}

StockLayoutScheme *control_getLayout(void) {
  AppStock3 *app = appStock3_current();
  if (!app || app->settings.layout >= STOCK_LAYOUT_SCHEMES) return nullptr;
  return &app->layouts[app->settings.layout];
}

StockColorScheme *control_getColorScheme(void) {
  AppStock3 *app = appStock3_current();
  if (!app || app->settings.color >= STOCK_COLOR_SCHEMES) return nullptr;
  return &app->colors[app->settings.color];
}

int control_getAbsPosition(void) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  if (app->settings.layout > 5) app->settings.layout = 0;
  StockLayoutScheme *scheme = &app->layouts[app->settings.layout];
  const StockRect window = app->pageRect;
  // The two top rectangles first, then the ones inside them.
  for (int pass = 0; pass < 2; ++pass)
    for (int slot = 0; slot < STOCK_RECT_SLOTS; ++slot) {
      int group = 0, rect = 0;
      if (model_rectOfSlot(slot, &group, &rect) != 0 || (group == 4000) != (pass == 0)) continue;
      const int parent = parentSlot(group, rect);
      control_percentRect(&app->pageRects[slot], model_schemeRect(scheme, slot),
                          parent < 0 ? &window : &app->pageRects[parent]);
    }
  auto at = [app](int group, int rect) -> StockRect & { return app->pageRects[model_rectSlot(group, rect)]; };
  at(4030, 4034).w = at(4000, 4001).w - at(4030, 4031).w;
  at(4030, 4036).w = at(4000, 4001).w - at(4030, 4031).w;
  at(4040, 4043).w = at(4000, 4001).w - at(4040, 4041).w;
  at(4040, 4045).w = at(4000, 4001).w - at(4040, 4041).w;
  return 0;
}

StockRect *control_getRect(AppStock3 *app, int groupId, int rectId) {
  const int slot = model_rectSlot(groupId, rectId);
  if (!app || slot < 0) {
    STOCK_LOG("[STOCK][STOCK30] rect invalid\n");
    STOCK_LOG("[STOCK][STOCK30]Error,cannot found the interface\n");
    return nullptr;
  }
  return &app->pageRects[slot];
}
