// The chart pages' managers: the view moves of the time-share and K-line pages and their page
// table rows (entry, keys, carousel updates).
#include "stock_chart_managers.h"

#include "stock_control.h"
#include "stock_layout_kline.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_quote_list.h"
#include "stock_tech_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Turns keys and file arrivals into changes of two chart views, time-share and K-line, and asks
// for a repaint when something changed. Entering a page runs its Init, which requests the current
// stock's files and resets the view; the file update handler later marks the data as arrived, and
// the key handler moves the cursor, window or scale. The view functions work only on the
// structures passed to them, while the managers around them read the application object. File
// opens answer 0 for already loaded, 9 for requested and -1 for failure.
constexpr int kLastItem = STOCK_KLINES - 1;  // 240
constexpr int kLastMinute = STOCK_FS_ITEMS - 1;

// Both pages share the ticks scroll state in here, so each Init sets it back to 0.
StockChartViews g_views;

// An index outside the items also counts as empty, which keeps callers from reading beyond the
// array.
bool empty(const KLine *items, int i) { return i < 0 || i > kLastItem || items[i].openPrice == 0; }

// While the cursor's bar is empty, step toward older (+1) or newer (-1) bars, within the items.
void skip(KSView *v, const KLine *items, int step) {
  // With no filled bar in that direction, the cursor stops at index 0 or 240, still on an empty
  // bar.
  while (empty(items, v->cursor)) {
    const int next = v->cursor + step;
    if (next < 0 || next > kLastItem) break;
    v->cursor = next;
  }
}

// Keeps the indexes within the items and the cursor within the bars.
void bound(KSView *v) {
  // A cursor of -1 means none is shown and is left alone. With no bars lastBar is 0, so a set
  // cursor falls to 0.
  const int lastBar = std::clamp(v->bars - 1, 0, kLastItem);
  if (v->cursor >= 0) v->cursor = std::min(v->cursor, lastBar);
  if (v->cursor < -1) v->cursor = -1;
  v->first = std::clamp(v->first, 0, kLastItem);
  v->last = std::clamp(v->last, 0, kLastItem);
  v->shown = std::clamp(v->shown, 0, static_cast<int>(STOCK_KLINES));
}

// Zoom steps come in fives: 7 gives 5 and 12 gives 10.
int fiveOrTen(int n) { return n <= 10 ? 5 : 10; }

AppStock3 *app() { return appStock3_current(); }

// The current stock's position in the sorted list, 0 when it is not there.
int sortPosition(AppStock3 *a) {
  const SortResult &r = a->sortResult;
  for (int i = 0; r.pairs && i < r.count; ++i)
    if (r.pairs[i].qh == a->curQh) return i;
  return 0;
}

// PAGE_UP / PAGE_DOWN: the previous or next listed stock (wrapping) becomes current and the
// page is entered again. -1 when the key is neither.
int stepStock(AppStock3 *a, int32_t *position, int key, int page) {
  // Returns 9 when nothing is listed or the position stays the same, as with a single stock.
  // PAGE_UP steps back and any other key steps forward, so callers pass only the two page keys.
  // With 5 stocks, forward from 4 gives 0 and back from 0 gives 4.
  const int count = a->sortResult.count;
  if (count <= 0 || !a->sortResult.pairs) return 9;
  int p = std::clamp(*position, 0, count - 1);
  if (key == STOCK_KEY_PAGE_UP) p = p == 0 ? count - 1 : p - 1;
  else p = p + 1 >= count ? 0 : p + 1;
  if (p == *position) return 9;
  *position = p;
  // The stock is set before the page is entered, because the Init functions open files for
  // a->curQh.
  control_SetCurQh(static_cast<uint16_t>(a->sortResult.pairs[p].qh));
  return control_gotoInterface(page, 0);
}

// BACK without a cursor: back to the quote table as it was when the chart was entered.
int leaveToQuotes(AppStock3 *a) {
  // Counterpart of the QuoteList_save that both Init functions call.
  QuoteList_restore(&a->quoteList);
  return control_gotoInterface(STOCK_PAGE_QUOTES, 0);
}

// BACK with the chart information shown: hide it.
int hideChartInfo(AppStock3 *a) {
  a->stInterParam.chartInfo = 0;
  control_invalidate(0);
  return 0;
}

// Links the view moves to painting: a negative result means nothing moved and skips the repaint,
// while 0 or 1 is passed on to control_invalidate. The key handler gets 0 either way.
int invalidateFor(int kind) {
  if (kind >= 0) control_invalidate(kind);
  return 0;
}

// The view's reset after its data arrived: the bars shown from the setting.
void resetBars(AppStock3 *a, KSView *v) {
  // A setting of 0 is replaced by 80 in the settings themselves, so later zooms compare against 80
  // too. That gives first 0 and last 79. The flags are assigned, not added, which drops earlier
  // cursor, zoom and quote marks.
  if (a->settings.klineBars == 0) a->settings.klineBars = 80;
  v->shown = std::min<int>(a->settings.klineBars, STOCK_KLINES);
  v->first = 0;
  v->last = std::clamp(v->shown - 1, 0, kLastItem);
  v->flags = STOCK_VIEW_DATA;
  v->bars = a->klines.count;
}

// These wrappers bind the handlers to g_views, so the page table can hold plain function pointers.
int fsInit() { return FSManager_Init(&g_views.fs); }
int fsKey(int kind, int key, const char *text) { return FSManager_procIrkeyEvent(&g_views.fs, kind, key, text); }
int fsUpdate(int kind, int first, int last) { return FSManager_FsFileUpdate(&g_views.fs, kind, first, last); }
int ksInit() { return KSDataManager_Init(&g_views.ks); }
int ksKey(int kind, int key, const char *text) { return KSDataManager_procIrkeyEvent(&g_views.ks, kind, key, text); }
int ksUpdate(int kind, int first, int last) { return KSDataManager_FileUpdate(&g_views.ks, kind, first, last); }

}  // namespace

// Returns 0 when the wanted file is already in the slot or the slot has no entry or file, 9 after
// requesting it, and -1 for bad arguments or an unknown stock.
int control_OpenFSFile(AppStock3 *a, uint16_t qh, int row, int kind) {
  if (!a || row < 0 || row >= STOCK_MARKETS || kind < 0 || kind > 14) return -1;
  // The model reads the chart files for this stock.
  a->currentSerial = qh;
  OCIndexRecord record{};
  const int found = control_getOCIndexStruct(a, qh, &record);
  STOCK_LOG("[STOCK][STOCK30] control_OpenFSFile qh = %d\n", qh);
  if (found != 0) {
    STOCK_LOG("[STOCK][STOCK30] control_OpenFSFile qh = %d,not found the qh\n", qh);
    return -1;
  }
  // Cleared before either path, so the previous stock's minutes cannot be drawn while the new file
  // is awaited.
  std::memset(a->pFSData.fsItem, 0, sizeof a->pFSData.fsItem);
  FatItem *item = a->fat[row][kind];
  StockFile *file = a->files[row][kind];
  if (!item || !file) return 0;
  // The first test matters because strstr finds an empty name in any string, which would pass off
  // whatever is in the slot as this stock's file.
  if (record.fsFileName[0] && std::strstr(item->cFileName, record.fsFileName)) {
    STOCK_LOG("[STOCK][STOCK30] control_OpenFSFile 1 \n");
    a->fsLoaded |= 1u;
    if (kind == STOCK_KIND_FS && file->pBuffer) model_dealFS(a, file);
    return 0;
  }
  STOCK_LOG("[STOCK][STOCK30] control_OpenFSFile 2 \n");
  // Bit 0 of fsLoaded stays off until the file is there, and the buffer's first four bytes are
  // wiped so its old start is gone before the new request.
  a->fsLoaded &= ~1u;
  if (file->pBuffer && file->bufferSize >= 4) std::memset(file->pBuffer, 0, 4);
  char path[160];
  std::snprintf(path, sizeof path, "/HQOUTPUT/%s%s", a->dirs[STOCK_DIR_FS], record.fsFileName);
  stockFileOpen(path, file);
  // With the name blank, the comparison above fails, so a repeated call requests the file again
  // rather than taking the old buffer as a match.
  item->cFileName[0] = '\0';
  return 9;
}

// Opens the minute file first, without letting its result affect the return value, then the daily
// file. Both use row 2 of the file tables.
int control_OpenKFFile(AppStock3 *a, uint16_t qh) {
  if (!a) return -1;
  STOCK_LOG("[STOCK][STOCK30] [control_OpenKFFile] enter\n");
  a->currentSerial = qh;
  control_OpenFSFile(a, qh, 2, STOCK_KIND_FS);
  StockCode code{};
  stock3_getCode(a, qh, &code);
  char path[160];
  // The serial picks the market prefix: up to nMarkStockNum[0] it is sh, above that sz. The
  // precision of 6 bounds the code, so it need not be terminated. Code 000001 with a low serial
  // ends the path in sh000001.dat.
  std::snprintf(path, sizeof path, "/HQOUTPUT/%s%s%.6s.dat", a->dirs[STOCK_DIR_KF], qh > a->nMarkStockNum[0] ? "sz" : "sh",
                code.code);
  KLineSet &set = a->klines;
  std::memset(set.KLines, 0, sizeof set.KLines);
  // The indicator values go; their heads (names, parameters, lines) are set again.
  set.ma = set.amount = set.selected = TechIndexBlock{};
  techIndex_setType(&set.ma.info, TIT_MA);
  techIndex_setType(&set.amount.info, TIT_AMOUNT);
  techIndex_setType(&set.selected.info, a->techParams.selected);
  set.count = 0;
  FatItem *item = a->fat[2][STOCK_KIND_KF];
  StockFile *file = a->files[2][STOCK_KIND_KF];
  if (!item || !file) return -1;
  // The whole path is compared here, so the same code under the other market prefix counts as a
  // different file.
  if (std::strcmp(item->cFileName, path) == 0) {
    STOCK_LOG("[STOCK][STOCK30] control_OpenKFFile 1\n");
    return 0;
  }
  STOCK_LOG("[STOCK][STOCK30] control_OpenKFFile 2\n");
  if (file->pBuffer && file->bufferSize >= 4) std::memset(file->pBuffer, 0, 4);
  stockFileOpen(path, file);
  item->cFileName[0] = '\0';
  return 9;
}

int control_openKindFiles(AppStock3 *a, int kind, int item, int) {
  if (!a || kind < 0 || kind > 14) return -1;
  FatItem *items = a->fat[2][kind];
  StockFile *files = a->files[2][kind];
  const int count = a->fatCount[2][kind];
  if (!items || !files || count <= 0) return -1;
  // An item past the kind's entries has no file to open.
  if (item < 0 || item >= count) return -1;
  // Item 0 stands for all entries and any other item for itself alone. With 3 entries, item 0
  // opens 0, 1 and 2, while item 2 opens only 2.
  const int from = item, to = item != 0 ? item : count - 1;
  int opened = -1;
  for (int i = from; i <= to; ++i) opened = stockFileOpen(items[i].cFileName, &files[i]);
  return opened == 0 ? 9 : opened;
}

StockChartViews *stock_chartViews(void) { return &g_views; }

// Moves the cursor to a higher index, which is an older bar. traded is -1 when the quote has an
// opening price and 0 when it has none; in the latter case the first move lands on first + 1
// instead of first. Returns -1 without data, otherwise 1 even if too few bars allow a move.
int KSView_older(KSView *v, const KLine *items, int traded) {
  if (!(v->flags & STOCK_VIEW_HAS_DATA)) return -1;
  const int B = v->bars;
  if (v->cursor < 0) {
    if (traded == -1) {
      v->cursor = v->first;
    } else if (B > 1) {
      v->cursor = v->first + 1;
      skip(v, items, 1);
    }
  } else if (v->cursor < B - 1 && B > 1) {
    v->previousCursor = v->cursor;
    ++v->cursor;
    skip(v, items, 1);
    // The window slides once the cursor reaches its end: with first 0 and last 79, moving from 78
    // to 79 gives first 1 and last 80.
    if (v->last <= v->cursor) {
      ++v->last;
      ++v->first;
    }
  } else if (B > 1) {
    // Past the oldest bar the cursor wraps to the newest, index 0, or index 1 when traded is 0.
    v->cursor = 0;
    v->first = 0;
    if (traded == 0) ++v->cursor;
    skip(v, items, 1);
    v->last = v->first + v->shown;
  }
  v->flags |= STOCK_VIEW_OLDER;
  bound(v);
  return 1;
}

// Counterpart of KSView_older, moving toward index 0 and wrapping from there to the oldest bar.
int KSView_newer(KSView *v, const KLine *items, int traded) {
  if (!(v->flags & STOCK_VIEW_HAS_DATA)) return -1;
  const int B = v->bars;
  // With no opening price today, bar 0 is left out of the walk. Treating 1 as 0 sends this press
  // straight to the wrap below.
  if (traded == 0 && v->cursor == 1) v->cursor = 0;
  if (v->cursor < 0) {
    if (traded == 0 && B > 1) {
      v->cursor = v->first + 1;
      skip(v, items, 1);
    } else if (traded == -1) {
      v->cursor = v->first;
    }
  } else if (v->cursor < 1 || B < 2) {
    if (B > 1) {
      if (traded == 0) --v->cursor;
      skip(v, items, -1);
      // With 200 bars and 80 shown, the wrap gives cursor 199, first 119 and last 200.
      v->cursor = B - 1;
      v->first = std::max(v->cursor - v->shown, 0);
      v->last = v->first + 1 + v->shown;
    }
  } else {
    v->previousCursor = v->cursor;
    --v->cursor;
    skip(v, items, -1);
    // Only when the cursor passes the window's newer edge does the window move, by one bar.
    if (v->cursor < v->first) {
      --v->first;
      --v->last;
    }
  }
  v->flags |= STOCK_VIEW_NEWER;
  bound(v);
  return 1;
}

// R counts the bars from the cursor to the older edge and N those to the newer edge. With at least
// 6 on both sides each gives up 5; otherwise the roomier side gives up 5 or 10. Without a cursor,
// first 0 and last 79 make R 80 and N -1, so 10 bars go and shown falls from 80 to 70.
int KSView_zoomIn(KSView *v) {
  if (v->shown <= 10) return -1;
  int R = v->last - v->cursor, N = v->cursor - v->first;
  if (R >= 6 && N >= 6) {
    R = N = 5;
  } else if (R < 6) {
    R = 0;
    N = fiveOrTen(N);
  } else {
    N = 0;
    R = fiveOrTen(R);
  }
  v->shown -= R + N;
  v->first = std::max(v->first - N, 0);
  v->last = v->first + v->shown;
  if (v->cursor > v->last) v->cursor = v->last;
  v->flags |= STOCK_VIEW_ZOOMED;
  bound(v);
  return 1;
}

// O is the number of older bars beyond the window and N the number of newer ones before it. With
// 200 bars, first 0 and last 79, O is 121 and N is 0, so O becomes 10 and shown grows from 80 to
// 90.
int KSView_zoomOut(KSView *v, int barSetting) {
  if (v->shown <= 0) return -1;
  int O = std::max(v->bars - v->last, 0), N = v->first;
  // With fewer bars than the setting, O is fixed at 5 so the window can still widen.
  if (v->bars < barSetting) O = 5;
  if (O >= 5 && N >= 5) {
    O = N = 5;
  } else if (O < 5) {
    if (N > 4) N = fiveOrTen(N);
  } else {
    O = fiveOrTen(O);
  }
  v->shown += O + N;
  v->first -= N;
  if (v->first < 1) v->first = 0;
  v->last = v->first + v->shown;
  if (v->last > v->maxShown) v->last = v->shown = v->maxShown;
  v->flags |= STOCK_VIEW_ZOOMED;
  bound(v);
  return 1;
}

// From no cursor or minute 0 it jumps to lastMinute, otherwise it steps back one. With lastMinute
// 100, a press at 0 gives 100 and the next gives 99.
int FSView_left(FSView *v, int lastMinute) {
  if (!(v->flags & STOCK_VIEW_HAS_DATA)) return -1;
  if (v->cursor < 1) {
    v->cursor = std::clamp(lastMinute, 0, kLastMinute);
    v->previousCursor = -1;
  } else {
    v->previousCursor = v->cursor;
    --v->cursor;
    v->flags |= STOCK_VIEW_FS_CURSOR;
  }
  return 1;
}

int FSView_right(FSView *v, int lastMinute) {
  if (!(v->flags & STOCK_VIEW_HAS_DATA)) return -1;
  // Stops at the last traded minute as well as the array's end, so the cursor never steps into
  // minutes still to come; from there it wraps to 0.
  if (v->cursor < kLastMinute && v->cursor < lastMinute) {
    v->previousCursor = v->cursor;
    ++v->cursor;
  } else {
    v->cursor = 0;
  }
  v->flags |= STOCK_VIEW_FS_CURSOR;
  return 1;
}

// Keeps the scale within 0 to 10. The result is 0 even at a limit, so the key handler compares the
// scale before and after to decide on a repaint.
int FSView_scale(FSView *v, int up) {
  if (up && v->scale < 10) ++v->scale;
  else if (!up && v->scale > 0) --v->scale;
  return 0;
}

// newest is the index of the last tick on the page, and the floor of pageSize - 1 keeps a page
// full. With pages of 10, going back from 25 gives 15, then 9.
int StockTickScroll_back(StockTickScroll *s) {
  if (s->newest < 1) {
    s->newest = 0;
    return -1;
  }
  s->newest = std::max(s->newest - s->pageSize, s->pageSize - 1);
  return 0;
}

// The last step may be shorter than a page: with limit 25 and pages of 10, 9 goes to 19 and then
// 25. While limit is still the 0 set by Init, this returns -1 and nothing is repainted.
int StockTickScroll_forward(StockTickScroll *s) {
  if (s->newest >= s->limit) {
    s->newest = s->limit;
    return -1;
  }
  s->newest = std::min(s->newest + s->pageSize, s->limit);
  return 0;
}

// Returns 0 even when the file could not be opened; the page is then entered with flags at 1, as
// it is while a request is pending.
int FSManager_Init(FSView *m) {
  AppStock3 *a = app();
  if (!a || !m) return -1;
  m->position = sortPosition(a);
  STOCK_LOG("[STOCK][STOCK30] FSManager_Init control_OpenFSFile qh = %d\n", a->curQh);
  const int opened = control_OpenFSFile(a, a->curQh, 2, STOCK_KIND_FS);
  QuoteList_save(&a->quoteList);
  if (opened != 0 && opened != 9) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30] Open FS File Error! ,qh = %d\n", a->curQh);
  }
  m->flags = opened == 0 ? STOCK_VIEW_DATA : 1;
  m->cursor = m->previousCursor = -1;
  m->scale = 1;
  g_views.ticks.newest = g_views.ticks.limit = 0;
  return 0;
}

// Updates are dropped unless this page is showing. A kind 1 update covers the serials first to
// last inclusive and matters only if the current stock is among them.
int FSManager_FsFileUpdate(FSView *m, int kind, int first, int last) {
  AppStock3 *a = app();
  if (!a || !m || a->stInterParam.page != STOCK_PAGE_FS) return -1;
  if (kind == 1 && a->curQh >= first && a->curQh <= last) {
    STOCK_LOG("[STOCK][STOCK30] [FSManager_FsFileUpdate] 收到行情文件!");
    m->flags |= STOCK_VIEW_NEW_QUOTE;
    control_invalidate(1);
  } else if (kind == 12) {
    STOCK_LOG("[STOCK][STOCK30]  FSManager_FsFileUpdate  分时文件!\n");
    m->flags |= STOCK_VIEW_DATA;
    control_invalidate(1);
  }
  return 0;
}

int FSManager_procIrkeyEvent(FSView *m, int kind, int key, const char *) {
  AppStock3 *a = app();
  if (!a || !m || (kind != 7 && kind != 2)) return -1;
  StockQuote q{};
  // L is the index of the latest traded minute, one less than the minute count from the quote's
  // time, or 0 when the quote cannot be read. It limits both cursor moves.
  const int L = stock3_getQuote(nullptr, a->curQh, &q, nullptr) == 0 ? stock_timeToMinute(q.time) - 1 : 0;
  if (a->stInterParam.chartInfo == 1) {
    switch (key) {
      case STOCK_KEY_BACK: return hideChartInfo(a);
      case STOCK_KEY_UP: return invalidateFor(StockTickScroll_back(&g_views.ticks));
      case STOCK_KEY_DOWN: return invalidateFor(StockTickScroll_forward(&g_views.ticks));
      default: return 0;  // with the chart information shown the other keys do nothing here
    }
  }
  switch (key) {
    case STOCK_KEY_BACK:
      // The first BACK only removes the cursor; a further one leaves the page.
      if (m->cursor >= 0) {
        m->cursor = -1;
        m->flags &= ~static_cast<uint32_t>(STOCK_VIEW_FS_CURSOR);
        control_invalidate(0);
        return 0;
      }
      return leaveToQuotes(a);
    case STOCK_KEY_OK: return control_gotoInterface(STOCK_PAGE_KLINE, 0);
    case STOCK_KEY_UP:
    case STOCK_KEY_DOWN: {
      const int before = m->scale;
      FSView_scale(m, key == STOCK_KEY_UP);
      if (m->scale != before) control_invalidate(0);
      return 0;
    }
    case STOCK_KEY_LEFT: return invalidateFor(FSView_left(m, L));
    case STOCK_KEY_RIGHT: return invalidateFor(FSView_right(m, L));
    case STOCK_KEY_PAGE_UP:
    case STOCK_KEY_PAGE_DOWN: return stepStock(a, &m->position, key, STOCK_PAGE_FS);
    default: return 0;
  }
}

// Unlike FSManager_Init it returns the open result itself, so the caller can see 9 or -1. A range
// mode outside 0 to 2 falls back to a limit of 240 bars.
int KSDataManager_Init(KSView *m) {
  AppStock3 *a = app();
  if (!a || !m) return -1;
  static constexpr int kMaxShown[] = {240, 150, 100};
  const int mode = a->settings.klineRangeMode;
  m->maxShown = kMaxShown[mode >= 0 && mode <= 2 ? mode : 0];
  m->position = sortPosition(a);
  STOCK_LOG("[STOCK][STOCK30] KSDataManager_Init control_OpenKFFile xh:%d\n", m->position);
  const int opened = control_OpenKFFile(a, a->curQh);
  QuoteList_save(&a->quoteList);
  if (opened == 0) {
    resetBars(a, m);
  } else {
    if (opened != 9) {
      STOCK_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(__LINE__));
      STOCK_LOG("[STOCK][STOCK30] Open FS File Error! ,qh = %d\n", a->curQh);
    }
    m->flags = 1;
  }
  m->bars = a->klines.count;
  m->cursor = m->previousCursor = -1;
  g_views.ticks.newest = g_views.ticks.limit = 0;
  return opened;
}

// Kind 11 restarts the window from the newest bar, because the bar count may have changed. Kind 12
// needs a repaint only while the chart information is shown.
int KSDataManager_FileUpdate(KSView *m, int kind, int first, int last) {
  AppStock3 *a = app();
  if (!a || !m || a->stInterParam.page != STOCK_PAGE_KLINE) return -1;
  if (kind == 1 && a->curQh >= first && a->curQh <= last) {
    m->flags |= STOCK_VIEW_NEW_QUOTE;
    control_invalidate(0);
  } else if (kind == 11) {
    resetBars(a, m);
    control_invalidate(1);
  } else if (kind == 12 && a->stInterParam.chartInfo == 1) {
    control_invalidate(0);
  }
  return 0;
}

int KSDataManager_procIrkeyEvent(KSView *m, int kind, int key, const char *) {
  AppStock3 *a = app();
  if (!a || !m || (kind != 7 && kind != 2)) return -1;
  StockQuote q{};
  const int read = stock3_getQuote(nullptr, a->curQh, &q, nullptr);
  // A failed read passes its own code on as traded. Otherwise a nonzero opening price gives -1 and
  // a zero one 0, the two values the cursor moves test for.
  const int traded = read != 0 ? read : (q.values[STOCK_QUOTE_OPEN] != 0 ? -1 : 0);
  const bool info = a->stInterParam.chartInfo == 1;
  // Taken again on each key, since the moves and zooms rely on the current count of bars.
  m->bars = a->klines.count;
  switch (key) {
    case STOCK_KEY_BACK:
      if (info) return hideChartInfo(a);
      if (m->cursor >= 0) {
        m->cursor = -1;
        control_invalidate(0);
        return 0;
      }
      return leaveToQuotes(a);
    case STOCK_KEY_OK: return control_gotoInterface(STOCK_PAGE_FS, 0);
    case STOCK_KEY_PAGE_UP:
    case STOCK_KEY_PAGE_DOWN: return stepStock(a, &m->position, key, STOCK_PAGE_KLINE);
    case STOCK_KEY_LEFT: return invalidateFor(KSView_older(m, a->klines.KLines, traded));
    case STOCK_KEY_RIGHT: return invalidateFor(KSView_newer(m, a->klines.KLines, traded));
    case STOCK_KEY_UP:
      // With the chart information shown, UP and DOWN scroll the ticks instead of zooming, while
      // LEFT, RIGHT, OK and the page keys keep working, unlike on the time-share page.
      if (info) return invalidateFor(StockTickScroll_back(&g_views.ticks));
      return invalidateFor(KSView_zoomIn(m));
    case STOCK_KEY_DOWN:
      if (info) return invalidateFor(StockTickScroll_forward(&g_views.ticks));
      return invalidateFor(KSView_zoomOut(m, a->settings.klineBars));
    default: return 0;
  }
}

// Fills the two page table rows and skips a row that stock_pageEntry does not supply. The lambdas
// drop the int argument, which neither Init uses.
void stock_installChartPages(void) {
  if (StockPageEntry *e = stock_pageEntry(STOCK_PAGE_FS)) {
    e->init = [](int) { return fsInit(); };
    e->procKey = fsKey;
    e->fileUpdate = fsUpdate;
  }
  if (StockPageEntry *e = stock_pageEntry(STOCK_PAGE_KLINE)) {
    e->init = [](int) { return ksInit(); };
    e->procKey = ksKey;
    e->fileUpdate = ksUpdate;
  }
}
