// The quote table page's list: the view over the sorted stocks and its keys.
#include "stock_quote_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stock_control.h"
#include "stock_layout.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_xdc.h"

#include "sdk_print.h"

namespace {

// Keeps a window of rows, first up to but not including end, over the application's sorted stocks,
// and moves it and its cursor by key. A key that moves the cursor makes that row's stock current
// through makeCurrent, saves the view and asks for a repaint, so the saved copy is ready when a
// chart returns to the list. Carousel updates either postpone a sort or place the window around
// the current stock again. The status line's message, marquee and index figures live here too,
// driven by the tick. QuoteList_installPage connects both parts to the page rows and must run
// before they are called through them.
constexpr int kFirstColumnId = 3000;
// Four characters of the system charset, measured for the row height.
constexpr const char *kSample = "\xB9\xC9\xC6\xB1\xB4\xFA\xC2\xEB";  // "股票代码"

// The application whose list it is: the current one.
AppStock3 *owner(QuoteList *) { return appStock3_current(); }

// Gives 0 while there is no pair array, so a row tested against this count can be used as an index
// without a null check of its own.
int count(const AppStock3 *app) { return app->sortResult.pairs ? app->sortResult.count : 0; }

// A row outside the list leaves the current stock as it was, which lets callers pass the cursor of
// an empty list, -1.
void makeCurrent(AppStock3 *app, int row) {
  if (row >= 0 && row < count(app)) control_SetCurQh(static_cast<uint16_t>(app->sortResult.pairs[row].qh));
}

// Without a drawing context or font the height comes out as 4, the bare margin, so it stays above
// zero for the division in pageRows.
int rowHeight(AppStock3 *app) {
  StockFontImpl *font = control_getFont(app, 0);
  int h = 0, w = 0;
  if (StockXdc *dc = layout_dc(app); dc && font) {
    StockFontImpl *previous = xdc_selectFont(dc, font);
    xdc_getStringSize(dc, &w, &h, kSample, 8);
    // The previous font goes back into the context before this one is released, so the context is
    // not left holding a released font.
    xdc_selectFont(dc, previous);
  }
  if (font) xdc_releaseFont(font);
  return h + 4;
}

// Only whole rows count: a rectangle 400 high with rows of 26 gives 15. A missing rectangle gives
// 0.
int pageRows(AppStock3 *app, int height) {
  const StockRect *r = control_getRect(app, 4020, 4022);
  return r && height > 0 ? r->h / height : 0;
}

// The sort with the opposite mode, then page 2 entered again.
int resort(QuoteList *list, AppStock3 *app) {
  model_sort(app, app->stInterParam.sortColumn, app->stInterParam.sortMode == 0 ? 1 : 0);
  QuoteList_save(list);
  // The cursor keeps its row number, but after the sort that row may hold another stock, so the
  // current stock is taken from it again.
  makeCurrent(app, list->view.cursor);
  return control_gotoInterface(STOCK_PAGE_QUOTES, 1);
}

}  // namespace

int QuoteList_columnWidth(const AppStock3 *app, int column) {
  if (!app || column < 0 || column >= STOCK_LIST_ITEMS) return 0;
  // A width of 300 becomes 255 and one of -5 becomes 0; the right key takes 0 to mean that there
  // is no column to slide to.
  return std::clamp(app->columnWidths[column], 0, 255);
}

int QuoteList_init(QuoteList *list) {
  AppStock3 *app = owner(list);
  if (!app || !list) return -1;
  QuoteListView &v = list->view;
  v.rowHeight = rowHeight(app);
  // Needs the row height set just above.
  v.rowsPerPage = pageRows(app, v.rowHeight);
  v.first = 0;
  v.mark = 0;
  const int n = count(app);
  if (n == 0) {
    // An empty list is marked by cursor and first at -1 with end at 0. Otherwise, with 17 rows per
    // page and 40 stocks, end is 17 and rows 0 to 16 show.
    v.cursor = v.first = -1;
    v.end = n;
  } else {
    v.cursor = 0;
    v.end = std::min(v.rowsPerPage, n);
    makeCurrent(app, 0);
  }
  const int sortColumn = app->stInterParam.sortColumn;
  v.sortColumnIndex = -1;
  for (int i = 0; i < STOCK_LIST_ITEMS; ++i) {
    const StockListItem &item = app->listItems[i];
    // With sort column 3002, columns 3000 and 3001 start hidden unless they are fixed, so the
    // sorted column stands next to the fixed ones.
    list->shown[i] = item.fix || item.id >= sortColumn ? 1 : 0;
    // The index stays -1 when the sort column's id is below 3000 or is not among the items.
    if (item.id == sortColumn && item.id >= kFirstColumnId) v.sortColumnIndex = i;
  }
  return 0;
}

// Keeps the sort's parameters and the view but not the sorted rows themselves, which is why
// QuoteList_restore has to sort again.
int QuoteList_save(QuoteList *list) {
  AppStock3 *app = owner(list);
  if (!app || !list) return -1;
  const StockInterParam &p = app->stInterParam;
  list->saved.qh = app->curQh;
  list->saved.market = p.market, list->saved.type = p.type, list->saved.sortMode = p.sortMode;
  list->saved.selfSelect = p.selfSelect, list->saved.sortColumn = p.sortColumn;
  list->saved.view = list->view;
  return 0;
}

int QuoteList_restore(QuoteList *list) {
  AppStock3 *app = owner(list);
  if (!app || !list) return -1;
  StockInterParam &p = app->stInterParam;
  p.market = list->saved.market, p.type = list->saved.type, p.sortMode = list->saved.sortMode;
  control_SetCurQh(list->saved.qh);
  p.selfSelect = list->saved.selfSelect, p.sortColumn = list->saved.sortColumn;
  model_sort(app, p.sortColumn, p.sortMode);
  QuoteListView &v = list->view;
  v = list->saved.view;
  // The saved view may carry the mark of the last key, which described a partial repaint; a return
  // to the page starts without it.
  v.mark = 0;
  // The self-selected list may have changed length meanwhile, so its window starts at the top
  // again, reusing the saved row height.
  if (p.selfSelect) {
    const int n = count(app);
    v.first = 0;
    v.rowsPerPage = pageRows(app, v.rowHeight);
    v.cursor = v.first = n == 0 ? -1 : 0;
    v.end = std::min(v.rowsPerPage, n);
    v.sortColumnIndex = -1;
    list->savedSelf = 0;
  }
  // Replaces the view restored above and makes the first row's stock current instead of the saved
  // one.
  if (p.bInInputStock) QuoteList_init(list);
  return 0;
}

// Keys that switch page, sort again or change nothing return from inside the switch; the others
// fall out of it to the shared tail. The mark tells what changed: 0 the whole window, 1 the two
// rows in rows[], 2 the columns.
int QuoteList_procIrkeyEvent(QuoteList *list, int kind, int key, const char *) {
  AppStock3 *app = owner(list);
  if (!app || !list || (kind != 2 && kind != 7)) return -1;
  QuoteListView &v = list->view;
  v.mark = 0;
  // The span is taken before the window moves, so first and end can be rebuilt from each other
  // with the window's size unchanged.
  const int n = count(app), span = v.end - v.first;
  int redrawRow = 0;  // the first of the two rows repainted, counted from the heading
  switch (key) {
    case STOCK_KEY_OK:
      if (v.cursor < 0) return -1;
      QuoteList_save(list);
      app->stInterParam.bInInputStock = 0;
      return control_gotoInterface(STOCK_PAGE_FS, 1);
    case STOCK_KEY_BACK:
      app->stInterParam.selfSelect = 0;
      app->stInterParam.bInInputStock = 0;
      return control_gotoInterface(STOCK_PAGE_MENU, 1);
    case STOCK_KEY_RIGHT:
      // Hides the leftmost scrollable column still shown, provided its right neighbour has a
      // width. The loop ends at STOCK_LIST_ITEMS - 3, so this key leaves the last two columns
      // alone.
      for (int c = 0; c < STOCK_LIST_ITEMS - 2; ++c)
        if (!app->listItems[c].fix && list->shown[c] && QuoteList_columnWidth(app, c + 1) > 0) {
          list->shown[c] = 0;
          break;
        }
      v.mark = 2;
      break;
    case STOCK_KEY_LEFT:
      // Shows the hidden column that stands directly before a shown one, undoing one press of the
      // right key.
      for (int c = 0; c < STOCK_LIST_ITEMS - 2; ++c)
        if (!app->listItems[c].fix && !list->shown[c] && list->shown[c + 1]) {
          list->shown[c] = 1;
          break;
        }
      v.mark = 2;
      break;
    case STOCK_KEY_PAGE_UP: {
      if (v.first == 0) return resort(list, app);
      // The cursor moves as far as the window and so keeps its screen line: first 5, span 17 and
      // cursor 12 give first 0 and cursor 7.
      const int first = std::max(v.first - span, 0), moved = v.first - first;
      v.first = first, v.end = first + span, v.cursor -= moved;
      break;
    }
    case STOCK_KEY_PAGE_DOWN:
      if (v.rowsPerPage >= n) return 0;  // one page holds them all
      if (v.end == n) {
        v.first = 0, v.end = v.rowsPerPage, v.cursor = 1;
      } else {
        // The last step is cut short at the list's end: with 35 stocks, span 10, end 30 and cursor
        // 24, the window becomes 25 to 35 and the cursor 29, still on the fifth line.
        const int end = std::min(v.end + span, n), moved = end - v.end;
        v.end = end, v.first = end - span, v.cursor = std::min(v.cursor + moved, v.end - 1);
      }
      break;
    case STOCK_KEY_HOME: v.end = span, v.first = 0, v.cursor = 0; break;
    case STOCK_KEY_END: v.end = n, v.first = n - span, v.cursor = n - 1; break;
    case STOCK_KEY_UP:
      if (v.cursor == 0) return resort(list, app);
      if (v.cursor < 0) return -1;
      --v.cursor;
      v.mark = 1, v.rows[0] = v.cursor, v.rows[1] = v.cursor + 1;
      redrawRow = v.cursor + 1 - v.first;
      if (v.cursor < v.first) {
        // Leaving the window scrolls it by up to three rows; every line then shows another stock,
        // so the two-row mark is dropped.
        v.first = std::max(v.first - 3, 0), v.end = v.first + span, v.mark = 0;
      }
      break;
    case STOCK_KEY_DOWN:
      // Covers the empty list as well, where both sides are -1.
      if (v.cursor >= n - 1) return -1;
      ++v.cursor;
      v.mark = 1, v.rows[0] = v.cursor - 1, v.rows[1] = v.cursor;
      redrawRow = v.cursor - v.first;
      if (v.cursor >= v.end) {
        v.end = std::min(v.end + 3, n), v.first = v.end - span, v.mark = 0;
      }
      break;
    default: return -1;
  }
  const uint16_t before = app->curQh;
  makeCurrent(app, v.cursor);
  QuoteList_save(list);
  const StockRect *r = control_getRect(app, 4020, 4021);
  if (v.mark == 1 && r) {
    // With the rectangle at y 60, rows of 24 and redrawRow 4, the strip starts at 156 and is 48
    // high.
    list->redrawY = r->y + redrawRow * v.rowHeight;
    list->redrawH = 2 * v.rowHeight;
    control_invalidateRect(r->x, list->redrawY, r->w, list->redrawH);
  } else {
    control_invalidate(1);
  }
  // The status line names the current stock: it shows the new one too, not only the rows.
  if (app->curQh != before) control_invalidate(2);
  return 0;
}

int QuoteList_fileUpdate(QuoteList *list, int kind, int first, int last) {
  AppStock3 *app = owner(list);
  if (!app || !list || kind != 1) return 0;
  StockInterParam &p = app->stInterParam;
  QuoteListView &v = list->view;
  const bool onPage = p.page == STOCK_PAGE_QUOTES;
  if (first == 0 && last == 0) {
    // Many updates of a sorted list thus cost one sort, run when the 0..0 range arrives with the
    // page showing; elsewhere the request stays pending.
    if (p.quotePending && onPage) {
      p.quotePending = 0;
      model_sort(app, p.sortColumn, p.sortMode);
      control_invalidate(1);
    }
    return 0;
  }
  auto inRange = [&](int qh) { return qh >= first && qh <= last; };
  for (const StockCode &index : app->indexCache)
    if (index.serial != 0 && inRange(index.serial)) {
      control_invalidate(2);
      break;
    }
  const int n = count(app);
  // Rows outside the list give -1, which lets v.end, one past the window, be looked up even at the
  // list's end.
  auto rowQh = [&](int row) { return row >= 0 && row < n ? static_cast<int>(app->sortResult.pairs[row].qh) : -1; };
  if (p.sortColumn == kFirstColumnId && !p.selfSelect) {
    if (!inRange(rowQh(v.first)) && !inRange(rowQh(v.end))) return -1;
  } else if (!p.selfSelect) {
    if (n == 0 || last < app->sortResult.minQh || first > app->sortResult.maxQh) return -1;
    // The time is that of the first postponed update; later ones do not push it forward.
    if (!p.quotePending) p.quotePendingTime = static_cast<int32_t>(sdk_time_getMs());
    p.quotePending = 1;
    return 0;
  }
  int row = -1;
  for (int s = 0; s < n && row < 0; ++s)
    if (rowQh(s) == app->curQh) row = s;
  const int span = v.end - v.first;
  // Near either end the window rests against that end. In between, the cursor keeps its line:
  // first 10, cursor 14 and the stock now at row 20 give first 16. A current stock that is no
  // longer listed gives row -1 and the top window.
  if (row < span) {
    v.first = 0, v.end = span;
  } else if (row > n - span) {
    v.end = n, v.first = n - span;
  } else {
    const int offset = v.cursor - v.first;
    v.first = row - offset, v.end = v.first + span;
  }
  v.cursor = row;
  v.mark = 0;
  if (onPage && !p.quotePending) control_invalidate(1);
  return 0;
}

int StatusBar_showMessage(StatusBar *bar, const char *text) {
  if (!bar) return 0;
  if (text) {
    bar->flags |= 0x1;
    bar->messageShown = 1;
    bar->messageTime = sdk_time_getMs();
    std::snprintf(bar->text, sizeof bar->text, "%s", text);
  } else if (bar->flags & 0x1) {
    bar->flags &= ~0x1u;
    bar->messageShown = 0;
    bar->text[0] = '\0';
    bar->messageTime = 0xFFFF;
  }
  return 0;
}

int StatusBar_expireMessage(StatusBar *bar, int64_t nowMs) {
  // A message shown at 10000 survives a tick at 12000 and goes at 12001.
  if (!bar || !bar->messageShown || nowMs - bar->messageTime <= 2000) return 0;
  StatusBar_showMessage(bar, nullptr);
  control_invalidate(2);
  return 1;
}

void StatusBar_setText(StatusBar *bar, const char *text) {
  AppStock3 *app = appStock3_current();
  if (!bar) return;
  if (!text && app) text = app->pageTexts[12];
  if (!text) return;
  if (bar->scrollText && std::strcmp(bar->scrollText, text) == 0) return;
  // The copy is made before the old text is freed, so a failed allocation leaves the old notice
  // scrolling.
  char *copy = strdup(text);
  if (!copy) return;
  std::free(bar->scrollText);
  bar->scrollText = copy;
  bar->scrollOffset = 0;
  // A width of 0 makes StatusBar_scroll do nothing, so a text that could not be measured stays
  // still.
  bar->textW = bar->textH = 0;
  if (StockXdc *dc = app ? layout_dc(app) : nullptr; dc && dc->font)
    xdc_getStringSize(dc, &bar->textW, &bar->textH, copy, static_cast<int>(std::strlen(copy)));
}

void StatusBar_scroll(StatusBar *bar, int x, int y, int w, int h) {
  if (!bar || bar->scrollOffset > 0 || bar->textW <= 0) return;
  bar->scrollX = x + bar->scrollOffset + w;
  bar->scrollY = y + (h - bar->textH) / 2;
  // The offset drops after the position is taken, so the first step stands at the right edge. With
  // x 0 and w 600 the text starts at 600, then 580.
  bar->scrollOffset -= 20;
  const int end = bar->scrollX + bar->textW;
  // Once the tail passes the middle, a second copy follows half a width behind it: an end of 280
  // in a width of 600 puts that copy at 580.
  if (end < x + w / 2 && end >= x) {
    bar->wrap = 1;
    bar->secondX = end + w / 2;
  }
  if (end < x) {
    bar->scrollOffset = 0;
    bar->wrap = -1;
  }
}

int StatusBar_fileUpdate(StatusBar *bar, int kind) {
  if (!bar) return 0;
  if (kind == 7 || kind == 3) {
    bar->scrollOffset = 0, bar->wrap = -1, bar->secondX = 0;
    if (kind == 7) control_invalidate(3);
  } else {
    StatusBar_update(bar);
  }
  if (kind != 7) control_invalidate(2);
  return 0;
}

int StatusBar_update(StatusBar *bar) {
  AppStock3 *app = appStock3_current();
  if (!bar || !app) return 0;
  bar->quoteTime = app->systemTime;
  static constexpr const char *kIndexCodes[2] = {"1A0001", "399001"};
  for (int k = 0; k < 2; ++k) {
    int32_t *index = bar->indexes[k];
    // Set before the lookups, so either continue below leaves the index marked as unread.
    index[STOCK_INDEX_LATEST] = -1;
    uint16_t qh = 0;
    int type = 0;
    StockQuote quote{};
    if (control_findCode(app, &qh, &type, kIndexCodes[k], 2) != 0) continue;
    if (stock3_getQuoteRecord(app, qh, &quote) != 0 || quote.serial == 0) continue;
    index[STOCK_INDEX_LATEST] = quote.values[STOCK_QUOTE_LATEST];
    index[STOCK_INDEX_AMOUNT] = quote.values[23];
    index[STOCK_INDEX_CHANGE] = quote.values[STOCK_QUOTE_LATEST] - quote.values[STOCK_QUOTE_PREVIOUS_CLOSE];
  }
  StockCode code{};
  stock3_getCode(app, app->curQh, &code);
  std::memcpy(bar->code, code.code, sizeof bar->code);
  std::memcpy(bar->name, code.name, sizeof bar->name);
  // The copies above fill the whole arrays, so the last byte is forced to zero.
  bar->code[sizeof bar->code - 1] = bar->name[sizeof bar->name - 1] = '\0';
  return 0;
}

int StatusBar_tick(StatusBar *bar, int64_t nowMs) {
  AppStock3 *app = appStock3_current();
  if (!bar || !app || app->stInterParam.page == STOCK_PAGE_SETTINGS) return 0;
  const int64_t step = bar->stepMs > 0 ? bar->stepMs : app->rollSpeed;
  if (nowMs - bar->scrollTime > step) {
    // Set to now, not advanced by one step, so a late tick causes one step and no burst to catch
    // up.
    bar->scrollTime = nowMs;
    if (const StockRect *area = control_getRect(app, 4080, 4083)) {
      StatusBar_scroll(bar, area->x, area->y, area->w, area->h);
      control_invalidate(3);
    }
  } else {
    StatusBar_expireMessage(bar, nowMs);
  }
  return 0;
}

void StatusBar_release(StatusBar *bar) {
  if (!bar) return;
  std::free(bar->scrollText);
  // Cleared so that a second release is harmless and a later StatusBar_setText does not compare
  // with freed text.
  bar->scrollText = nullptr;
}

void QuoteList_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_QUOTES);
  if (!e) return;
  // The handlers capture nothing, as plain function pointers require, so each looks up the current
  // application when called and gives -1 without one.
  e->init = [](int) {
    AppStock3 *app = appStock3_current();
    return app ? QuoteList_init(&app->quoteList) : -1;
  };
  e->procKey = [](int kind, int key, const char *text) {
    AppStock3 *app = appStock3_current();
    return app ? QuoteList_procIrkeyEvent(&app->quoteList, kind, key, text) : -1;
  };
  stock_statusEntry()->setText = [](const char *text) {
    AppStock3 *app = appStock3_current();
    if (!app) return -1;
    StatusBar_setText(&app->statusBar, text);
    return 0;
  };
  stock_statusEntry()->fileUpdate = [](int kind) {
    AppStock3 *app = appStock3_current();
    return app ? StatusBar_fileUpdate(&app->statusBar, kind) : -1;
  };
  e->fileUpdate = [](int kind, int first, int last) {
    AppStock3 *app = appStock3_current();
    return app ? QuoteList_fileUpdate(&app->quoteList, kind, first, last) : -1;
  };
}
