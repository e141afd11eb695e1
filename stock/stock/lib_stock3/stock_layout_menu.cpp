// The menu page: the bar of top items along rectangle 4011, the selected item's sub-menu
// dropped under it and the third level beside the selected sub-menu entry, each list moved
// into the room that rectangles 4011 and 4012 leave.
#include "stock_commands.h"

#include "stock_control.h"
#include "stock_layout.h"
#include "stock_model.h"
#include "stock_plugin_core.h"
#include "stock_xdc.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char *kArrow = "\xA1\xFA";  // "→"
constexpr int kCellStyle = LAYOUT_CELL_CENTRED;
// A list pushed left to fit can end at a negative x, so the marker lies far below usable
// coordinates instead of being -1.
constexpr int kNoOrigin = -100000;  // a list that reported no selected entry

// The room of the lists: across to w - x of 4011, down to its h + 4012's h - its y.
bool menuRoom(AppStock3 *app, int *roomW, int *roomH) {
  const StockRect *bar = control_getRect(app, 4010, 4011);
  const StockRect *body = control_getRect(app, 4010, 4012);
  if (!bar || !body) return false;
  *roomW = bar->w - bar->x;
  *roomH = bar->h + body->h - bar->y;
  return true;
}

// Returns 0 when there is no drawing context, which leaves the rows at their plain width.
int arrowWidth(AppStock3 *app) {
  int w = 0, h = 0;
  if (StockXdc *dc = layout_dc(app)) xdc_getStringSize(dc, &w, &h, kArrow, 2);
  return w;
}

}  // namespace

// Writes outX and outY only when the selected entry is actually drawn, so the caller presets them
// and can tell a missing selection by the unchanged values.
int layoutMenu_drawBar(int selected, int maxCount, int *outX, int *outY, const MenuItem *entries, const int *widths,
                       AppStock3 *app) {
  const StockColorScheme *scheme = app ? model_currentColorScheme(app) : nullptr;
  const StockRect *bar = app ? control_getRect(app, 4010, 4011) : nullptr;
  if (!scheme || !bar || !outX || !outY || !entries || !widths) return -1;
  const uint32_t text = model_schemeColor(scheme, 5011), background = model_schemeColor(scheme, 5001);
  int x = bar->x + 1;
  const int y = bar->y + 1;
  const int count = std::min(maxCount, static_cast<int>(STOCK_MAIN_MENUS));
  for (int i = 0; i < count && entries[i].id != 0; ++i) {
    // The buffer is one byte longer than the field and zeroed, so a name that fills the field
    // without a terminator still ends.
    char name[sizeof entries[i].name + 1] = {};
    std::memcpy(name, entries[i].name, strnlen(entries[i].name, sizeof entries[i].name));
    int w = widths[i], h = STOCK_MENU_ROW;
    layout_drawCell(name, text, background, x, y, &w, &h, kCellStyle | (i == selected ? LAYOUT_CELL_SELECTED : 0), app);
    if (i == selected) *outX = x, *outY = y + STOCK_MENU_ROW;
    x += w;
  }
  return 1;
}

// An empty list returns 1 with outX and outY untouched, and layoutMenu_draw then opens no further
// level.
int layoutMenu_drawList(int x, int y, int selected, int maxCount, int *outX, int *outY, const MenuItem *entries,
                        int width, int mainIndex, int level, AppStock3 *app) {
  (void)level;
  const StockColorScheme *scheme = app ? model_currentColorScheme(app) : nullptr;
  int roomW = 0, roomH = 0;
  if (!scheme || !outX || !outY || !entries || !menuRoom(app, &roomW, &roomH)) return -1;
  int count = 0;
  while (count < maxCount && entries[count].id != 0) ++count;
  if (count == 0) return 1;
  bool marked = false;
  // Marks exist for sub-menu entries only; the third level passes -1 as mainIndex and skips the
  // lookup.
  for (int m = 0; m < count && mainIndex >= 0; ++m) marked = marked || stock3_getMenuMark(&app->menu, mainIndex, m);
  // The arrow widens every row; the list is then moved so that all of it is inside the room.
  if (marked) width += arrowWidth(app);
  // With room 600, width 120 and x 500 the list would end at 620, so x becomes 479 and the right
  // edge 599.
  if (x + width > roomW) x = roomW - width - 1;
  if (y + STOCK_MENU_ROW * count > roomH) y = roomH - STOCK_MENU_ROW * count - 2;
  const uint32_t text = model_schemeColor(scheme, 5011), background = model_schemeColor(scheme, 5001);
  for (int m = 0; m < count; ++m) {
    const MenuItem &e = entries[m];
    // Room for a full name, the two bytes of the arrow and the terminator.
    char label[sizeof e.name + 3] = {};
    const size_t n = strnlen(e.name, sizeof e.name);
    std::memcpy(label, e.name, n);
    if (mainIndex >= 0 && stock3_getMenuMark(&app->menu, mainIndex, m)) std::memcpy(label + n, kArrow, 2);
    int w = width, h = STOCK_MENU_ROW;
    const int top = y + STOCK_MENU_ROW * m;
    layout_drawCell(label, text, background, x, top, &w, &h, kCellStyle | (m == selected ? LAYOUT_CELL_SELECTED : 0), app);
    // The next level starts at the right edge of this row, taken after the list was moved, so it
    // stays attached.
    if (m == selected) *outX = x + width, *outY = top;
  }
  return 1;
}

int layoutMenu_draw(AppStock3 *app) {
  const StockColorScheme *scheme = app ? model_currentColorScheme(app) : nullptr;
  StockXdc *dc = app ? layout_dc(app) : nullptr;
  if (!scheme || !dc) return -1;
  const StockRect *bar = control_getRect(app, 4010, 4011);
  if (!bar || (bar->x == 0 && bar->y == 0 && bar->w == 0 && app->pageRect.h == 0)) return 1;
  StockFontImpl *font = control_getFont(app, 0);
  // All early returns lie above this point; from here on the old font must be selected again
  // before the new one is released.
  StockFontImpl *previous = xdc_selectFont(dc, font);
  int widths[STOCK_MAIN_MENUS] = {}, subWidth = 0, thirdWidth = 0;
  stock3_getMenuRoom(&app->menu, widths, &subWidth, &thirdWidth);
  xdc_fillRect(dc, 0, 0, STOCK_PAGE_WIDTH, STOCK_PAGE_HEIGHT, model_schemeColor(scheme, 5001));
  MainMenu &menu = app->menu;
  // The value indexes subMenus and triMenus below, so it is forced into range first.
  const int top = std::clamp(menu.top, 0, STOCK_MAIN_MENUS - 1);
  // Counts the open levels: sub 2 with third -1 gives 2, and both negative gives 1, where no
  // sub-menu row is highlighted.
  const int depth = 1 + (menu.sub >= 0) + (menu.third >= 0);
  int x = kNoOrigin, y = kNoOrigin;
  layoutMenu_drawBar(top, STOCK_MAIN_MENUS, &x, &y, app->mainMenus, widths, app);
  int nextX = kNoOrigin, nextY = kNoOrigin;
  // x keeps the marker when the bar ended before the selected entry, and then no list is dropped.
  if (x != kNoOrigin) {
    const int sub = depth == 1 ? -1 : menu.sub;
    layoutMenu_drawList(x, y, sub, STOCK_SUB_MENUS, &nextX, &nextY, app->subMenus[top], subWidth, top, 0, app);
  }
  // The pointer is null for a sub-menu entry without a third level. Otherwise that level is shown
  // as soon as the entry is selected, with no row highlighted until depth is 3.
  const MenuItem *third = menu.sub >= 0 && menu.sub < STOCK_SUB_MENUS ? app->triMenus[top][menu.sub] : nullptr;
  if (third && nextX != kNoOrigin)
    layoutMenu_drawList(nextX, nextY, depth == 3 ? menu.third : -1, STOCK_TRI_MENUS, &x, &y, third, thirdWidth, -1, 1,
                        app);
  xdc_selectFont(dc, previous);
  if (font) xdc_releaseFont(font);
  return 1;
}
