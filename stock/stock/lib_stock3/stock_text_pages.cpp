#include "stock_text_pages.h"

#include "stock_chart_managers.h"
#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_layout_draw.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_quote_list.h"

#include <cstring>

namespace {

F10Manager g_f10;

// Lays the shown section's text into rectangle 4052. A section without text (its length
// kept 0 by the model) leaves the area empty: the page shows its no-data prompt.
void layOut(AppStock3 *app, F10Manager *f10) {
  TextArea_reset(&f10->area);
  const F10Data &data = app->stF10Data;
  if (!data.valid || !data.buffer || f10->shown < 0 || f10->shown >= data.sTitleNum) return;
  const F10Title &t = data.titles[f10->shown];
  if (t.length <= 0) return;
  const StockRect *rect = control_getRect(app, 4050, 4052);
  if (!rect) return;
  TextArea_SetView(&f10->area, rect->x, rect->y, rect->w, rect->h,
                   reinterpret_cast<const char *>(data.buffer) + t.offset, t.length);
  // Measured in the font the page draws the text with.
  StockXdc *dc = layout_dc(app);
  if (!dc) return;
  stocklayout::ScopedFont font(app, dc, 5);
  TextArea_layout(&f10->area, dc);
}

int invalidated(int moved) {
  if (moved != 0) return -1;
  control_invalidate(1);
  return 0;
}

}  // namespace

extern "C" {

F10Manager *stock_f10Manager(void) { return &g_f10; }

int F10Manager_release(F10Manager *f10) {
  if (f10) *f10 = F10Manager{};
  return 0;
}

int F10Manager_Init(F10Manager *f10) {
  AppStock3 *app = appStock3_current();
  if (!app || !f10) return 0;
  const int opened = control_OpenKFFile(app, app->curQh);
  // Asking for a K-line file releases the record: the section is chosen after it.
  QuoteList_save(&app->quoteList);
  f10->shown = 0;
  if (opened == 0) {
    f10->loaded = 1;
    f10->sections = app->stF10Data.sTitleNum;
    layOut(app, f10);
  } else {
    f10->loaded = 0;
    if (opened != 9) {
      STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      STOCK_LOG("[STOCK][STOCK30] Open F10 File Error! ,qh = %d\n", app->curQh);
    }
  }
  StockCode code{};
  if (stock3_getCode(app, app->curQh, &code) == 0) {
    std::memcpy(f10->code, code.code, sizeof f10->code);
    std::memcpy(f10->name, code.name, sizeof f10->name);
  }
  return 0;
}

int F10Manager_fileArrived(F10Manager *f10) {
  AppStock3 *app = appStock3_current();
  if (!app || !f10) return -1;
  f10->loaded = 1;
  f10->sections = app->stF10Data.sTitleNum;
  f10->shown = 0;
  layOut(app, f10);
  control_invalidate(1);
  return 0;
}

int F10Manager_procIrkeyEvent(F10Manager *f10, int kind, int key, const char *) {
  AppStock3 *app = appStock3_current();
  if (!app || !f10 || (kind != 7 && kind != 2)) return -1;
  const int sections = app->stF10Data.valid ? app->stF10Data.sTitleNum : 0;
  switch (key) {
    case STOCK_KEY_UP: return invalidated(TextArea_pageUp(&f10->area));
    case STOCK_KEY_DOWN: return invalidated(TextArea_pageDown(&f10->area));
    case STOCK_KEY_LEFT: return invalidated(TextArea_pageLeft(&f10->area));
    case STOCK_KEY_RIGHT: return invalidated(TextArea_pageRight(&f10->area));
    case STOCK_KEY_PAGE_UP:
    case STOCK_KEY_PAGE_DOWN:
      if (sections <= 0) return -1;
      // The section index stays within the titles kept, whatever it was.
      f10->shown = key == STOCK_KEY_PAGE_DOWN ? (f10->shown + 1) % sections : (f10->shown + sections - 1) % sections;
      if (f10->shown < 0 || f10->shown >= sections) f10->shown = 0;
      layOut(app, f10);
      control_invalidate(1);
      return 0;
    case STOCK_KEY_BACK: {
      const int previous = app->stInterParam.previousPage;
      if (previous == STOCK_PAGE_QUOTES) {
        QuoteList_restore(&app->quoteList);
        app->indexToggleQh = 0;
      }
      return control_gotoInterface(previous, 0);
    }
    default: return -1;
  }
}

void F10Manager_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_F10);
  if (!e) return;
  e->init = [](int) { return F10Manager_Init(&g_f10); };
  e->release = [] { return F10Manager_release(&g_f10); };
  e->procKey = [](int kind, int key, const char *text) { return F10Manager_procIrkeyEvent(&g_f10, kind, key, text); };
  e->fileUpdate = [](int kind, int, int) { return kind == STOCK_KIND_KF ? F10Manager_fileArrived(&g_f10) : 0; };
}

}  // extern "C"
