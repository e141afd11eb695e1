// The viewer's numbered commands: one table of id ranges, each with its handler; the typed
// key texts that name a command; the jump to a stock; and the menu page's selection keys.
#include "stock_commands.h"

#include "stock_control.h"
#include "stock_keys.h"
#include "stock_layout.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"
#include "stock_quote_list.h"
#include "stock_tech_index.h"
#include "stock_text_pages.h"
#include "stock_xdc.h"

#include "storage_manager.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr const char *kSource = "stock_commands.cpp";

// Status-line messages of the self-selected list, in the system charset.
constexpr const char *kAdded = "\xCC\xED\xBC\xD3\xB3\xC9\xB9\xA6";        // "添加成功"
constexpr const char *kAlreadyThere = "\xD2\xD1\xBE\xAD\xB4\xE6\xD4\xDA"; // "已经存在"
constexpr const char *kListFull = "\xD2\xD1\xCC\xED\xBC\xD3\xC2\xFA";     // "已添加满"
constexpr const char *kRemoved = "\xC9\xBE\xB3\xFD\xB3\xC9\xB9\xA6";      // "删除成功"
constexpr const char *kListEmpty = "\xD2\xD1\xBE\xAD\xC9\xBE\xBF\xD5";    // "已经删空"
constexpr const char *kNotListed = "\xC3\xBB\xD3\xD0\xB8\xC3\xCF\xEE";    // "没有该项"

// These must equal the codes control_findCode caches, since indexSerial reads its answer from that
// cache.
constexpr const char *kFirstIndex = "1A0001", *kSecondIndex = "399001";

// The indicators of commands 2011-2025, in id order.
constexpr int kIndexByCommand[] = {1, 5, 7, 2, 3, 8, 15, 4, 6, 9, 10, 11, 12, 13, 14};
// The top-list blocks: 16 ids from 10211 every 20, each sorting its column descending.
constexpr int kTopListFirst = 10211, kTopListStride = 20, kTopListIds = 16;
// Indexed by block, (id - 10211) / 20, so the order must follow the top-list ranges in kCommands.
constexpr int kTopListColumns[] = {STOCK_COL_PERCENT, STOCK_COL_VOLUME_RATIO, STOCK_COL_ORDER_RATIO, STOCK_COL_LATEST,
                                   STOCK_COL_VOLUME,  STOCK_COL_AMOUNT,       3030};

// Two texts equal within a field's width, neither read past its width.
bool sameText(const char *a, size_t aWidth, const char *b, size_t bWidth) {
  // Both lengths are bounded by the field width, so a text that fills its field without a
  // terminator still compares correctly.
  const size_t la = strnlen(a, aWidth), lb = strnlen(b, bWidth);
  return la == lb && std::memcmp(a, b, la) == 0;
}

// Sort, then the quote list entered afresh.
int sortAndList(AppStock3 *app, int column, int mode) {
  // The sort comes first so that the list page is entered with the new order in place.
  model_sort(app, column, mode);
  return control_gotoInterface(STOCK_PAGE_QUOTES, 1);
}

int showList(AppStock3 *app, int market, int type, int column, int mode) {
  StockInterParam &p = app->stInterParam;
  // Must be cleared, because model_fillSortResult looks at selfSelect before it considers market
  // and type.
  p.selfSelect = 0;
  p.market = market;
  p.type = type;
  return sortAndList(app, column, mode);
}

void makeFirstSelectedCurrent(AppStock3 *app) {
  // An empty first slot keeps the present stock current instead of setting serial 0.
  if (app->select.qh[0] != 0) control_SetCurQh(app->select.qh[0]);
}

// The indicator becomes the current one and the one computed into the K-line set.
void selectIndex(AppStock3 *app, int index) {
  app->settings.techIndex = index;
  app->techParams.selected = index;
  KLineSet &set = app->klines;
  techIndex_setType(&set.selected.info, index);
  techIndex_ClearOutput(&set, STOCK_TECH_RECORDS - 1);
  techIndex_compute(&set, index);
  // Records whose output the set now holds; nextIndex compares against it to skip a needless
  // computation.
  set.lastIndex = index;
}

// Shows the self-selected list ordered by serial, with its first stock current. The result of the
// page switch is not passed on.
int showSelected(AppStock3 *app) {
  StockInterParam &p = app->stInterParam;
  p.selfSelect = 1;
  p.type = -1;
  makeFirstSelectedCurrent(app);
  sortAndList(app, STOCK_COL_QH, 0);
  return 0;
}

void saveSoon(AppStock3 *app) {
  control_invalidate(2);
  app->savePending = 1;
  control_save(0);
}

// Adds the current stock to the self-selected list. When that list is already the active one, the
// command just shows it again. The outcome goes to the status line; the answer is 0 even when the
// stock was refused.
int addSelected(AppStock3 *app) {
  StockInterParam &p = app->stInterParam;
  if (p.selfSelect == 1) return showSelected(app);
  const int added = control_addSelectStock(&app->select, app->curQh);
  // -2 means already listed; another nonzero answer is reported as a full list.
  StatusBar_showMessage(&app->statusBar, added == 0 ? kAdded : added == -2 ? kAlreadyThere : kListFull);
  // From the menu the extended list is opened at once; on other pages the viewer stays where it
  // is.
  if (p.page == STOCK_PAGE_MENU) {
    p.selfSelect = 1;
    sortAndList(app, STOCK_COL_QH, 0);
  }
  saveSoon(app);
  return 0;
}

// Removes the current stock from the self-selected list, also when another list is shown. As with
// adding, success or refusal appears in the status line alone.
int removeSelected(AppStock3 *app) {
  StockInterParam &p = app->stInterParam;
  const int removed = control_delSelectStock(&app->select, app->curQh);
  StatusBar_showMessage(&app->statusBar, removed == 0 ? kRemoved : removed == -3 ? kListEmpty : kNotListed);
  if (p.page == STOCK_PAGE_MENU || p.selfSelect == 1) {
    p.selfSelect = 1;
    // The removed stock is still current here, so the first remaining one takes its place before
    // the list is sorted and shown.
    makeFirstSelectedCurrent(app);
    sortAndList(app, STOCK_COL_QH, 0);
  }
  saveSoon(app);
  return 0;
}

// Makes qh the current stock of its market and type and opens its chart.
int jumpToStock(AppStock3 *app, uint16_t qh) {
  StockCode code{};
  // Checked before anything is changed: a refused jump leaves the list, the stock and the page as
  // they were.
  if (qh == 0 || stock3_getCode(app, qh, &code) != 0) return -1;
  StockInterParam &p = app->stInterParam;
  p.selfSelect = 0;
  control_SetCurQh(qh);
  p.type = code.type;
  int market = 0;
  control_getMarket(app, qh, &market);
  p.market = market;
  // Market, type and selfSelect must be set by now, because the sort fills the list from them.
  model_sort(app, STOCK_COL_QH, 0);
  // Makes control_prefetchOC choose the neighbours by serial instead of by position in the sorted
  // list.
  p.bInInputStock = 1;
  // The K-line page stays on the K-line; from another page the jump opens the time-share page.
  return control_gotoInterface(p.page == STOCK_PAGE_KLINE ? STOCK_PAGE_KLINE : STOCK_PAGE_FS, 1);
}

// The serial of index 0 ("1A0001") or 1 ("399001"): the cached record, looked up once when
// the cache does not hold it yet.
uint16_t indexSerial(AppStock3 *app, int k) {
  if (app->indexCache[k].serial == 0) {
    uint16_t qh = 0;
    int type = 0;
    // The local results are not used: the call is made for its side effect of filling indexCache,
    // which happens only with market 2. If the code is not found the serial stays 0, which
    // jumpToStock refuses, and the next call searches again.
    control_findCode(app, &qh, &type, k == 0 ? kFirstIndex : kSecondIndex, 2);
  }
  return app->indexCache[k].serial;
}

bool onChart(const AppStock3 *app) {
  return app->stInterParam.page == STOCK_PAGE_KLINE || app->stInterParam.page == STOCK_PAGE_FS;
}

// Switches between a stock and the index of its market. indexToggleQh holds the stock to return
// to, and 0 means no index was called up: the first press remembers serial 1200 and opens the
// index, the second jumps back to 1200.
int toggleIndex(AppStock3 *app, CommandItem *list) {
  if (!onChart(app)) return 0;
  if (app->indexToggleQh == 0) {
    app->indexToggleQh = app->curQh;
    // Serials above the first market's count belong to the second market and go to "399001", the
    // others to "1A0001".
    if (app->curQh > app->nMarkStockNum[0]) return control_executeStr(list, kSecondIndex, indexSerial(app, 1));
    return control_executeStr(list, kFirstIndex, indexSerial(app, 0));
  }
  // Back to the remembered stock, by its serial: the jump needs no typed text.
  const uint16_t back = app->indexToggleQh;
  // Cleared before the jump, so the next press starts a new round even if the jump is refused.
  app->indexToggleQh = 0;
  return jumpToStock(app, back);
}

// Steps through indicators 1 to 15 on the K-line page and does nothing on other pages. After 15
// comes 16, which wraps to 1; a stored value out of range also restarts at 1.
int nextIndex(AppStock3 *app) {
  if (app->stInterParam.page != STOCK_PAGE_KLINE) return 0;
  int index = app->settings.techIndex + 1;
  if (index >= 16 || index < 1) index = 1;
  app->settings.techIndex = index;
  app->techParams.selected = index;
  KLineSet &set = app->klines;
  techIndex_setType(&set.selected.info, index);
  techIndex_setType(&set.amount.info, TIT_AMOUNT);
  // The output is rebuilt only if the set holds another indicator's values.
  if (set.lastIndex != index) {
    techIndex_ClearOutput(&set, STOCK_TECH_RECORDS - 1);
    techIndex_compute(&set, index);
    set.lastIndex = index;
  }
  return control_invalidate(0);
}

int toggleInputBox(AppStock3 *app) {
  if (!app->statusMode) return 0;
  StatusBar &bar = app->statusBar;
  // Flipped first, so the test below sees the new state: set means the box has just been opened.
  bar.flags ^= 0x2u;
  // The box shows the code input's letter keyboard.
  if (bar.flags & 0x2u) {
    bar.input.flags |= STOCK_INPUT_ACTIVE | STOCK_INPUT_KEYBOARD;
    return control_invalidate(4);
  }
  bar.input.flags &= ~static_cast<uint32_t>(STOCK_INPUT_KEYBOARD);
  // A typed text keeps its list; an empty one or a message closes the input.
  if (!bar.text[0] || (bar.flags & 0x1u)) {
    bar.input.flags &= ~static_cast<uint32_t>(STOCK_INPUT_ACTIVE);
    StatusBar_showMessage(&bar, nullptr);
    bar.text[0] = '\0';
  }
  return control_invalidate(0);
}

// The video window.
void logVideo(const AppStock3 *app) {
  STOCK_LOG("[STOCK30] VideoMgr->bFlagVisible =%d", app->videoShown);
  STOCK_LOG("[STOCK30] VideoMgr->flag_audio = %d", app->audioOnly);
  STOCK_LOG("[STOCK30] VideoMgr->flag_full_screen =%d\n", app->videoFullScreen);
}

// Gives the item, or a shared default one when the index lies outside the loaded count or the
// array, so callers always have a valid reference.
const VideoItem &videoItem(const AppStock3 *app, int index) {
  static const VideoItem kNone{};
  return index >= 0 && index < app->videoCount && index < STOCK_VIDEO_ITEMS ? app->videoItems[index] : kNone;
}

// 1 is the answer showVideo takes as success.
int play(const VideoItem &item) {
  return stock_videoPlay(item.serviceId, item.audioPid, item.videoPid, item.pcrPid, item.frequency);
}

// Stops playback, undoes the overlay's transparency and writes the stored alpha back. The other
// video functions start with it. videoFullScreen and audioOnly are not touched here.
void closeVideo(AppStock3 *app) {
  stock_videoStop();
  stock_graphics_set_alpha(100);
  StorageManager_setValue2("STOCK_Alpha", STORAGE_TYPE_INT, app->storedAlpha);
  app->videoShown = 0;
  MainMenu_reset(&app->menu);
  stock_adUnload(&app->picAd);
  control_invalidate(0);
}

// Closes what is playing, then starts the flagged item in its window or on the full screen. The
// advertisement picture is loaded only for the windowed form, after closeVideo has unloaded the
// previous one.
void showVideo(AppStock3 *app, bool fullScreen) {
  closeVideo(app);
  app->currentVideo = app->videoFlagged;
  const VideoItem &item = videoItem(app, app->videoFlagged);
  if (item.videoFlag && play(item) == 1) {
    if (fullScreen) {
      app->videoFullScreen = 1;
      stock_media_location(0, 0, 0, 0);
      stock_graphics_set_alpha(app->settings.videoAlpha);
    } else {
      // An item whose rectangle is all zero has no window of its own and counts as full screen.
      app->videoFullScreen = item.x || item.y || item.w || item.h ? 0 : 1;
      // Only x is shifted: the item's place is relative to the left edge of the application's
      // area.
      stock_media_location(item.x + app->appRect.x, item.y, item.w, item.h);
      stock_adLoad(&app->picAd);
    }
  }
  app->videoShown = 1;
  MainMenu_reset(&app->menu);
  control_invalidate(0);
}

int videoCommand(AppStock3 *app, int id) {
  // Cleared for each command; the two sound-only cases below set it again.
  app->audioOnly = 0;
  switch (id) {
    case 1096: closeVideo(app); break;
    case 1097: showVideo(app, false); break;
    case 1098: showVideo(app, true); break;
    case 1099:
      closeVideo(app);
      play(videoItem(app, app->videoOther));
      MainMenu_reset(&app->menu);
      app->videoShown = 0;
      app->videoFullScreen = 0;
      app->audioOnly = 1;
      break;
    // From the command table only 1100 arrives here: sound only, like 1099, but from the flagged
    // item.
    default:
      STOCK_LOG("[STOCK30] video output commad_id3 is %d\n", id);
      closeVideo(app);
      play(videoItem(app, app->videoFlagged));
      MainMenu_reset(&app->menu);
      app->audioOnly = 1;
      break;
  }
  return 0;
}

// One key steps through the video states: off, window (1097), full screen (1098), sound only
// (1099), off (1096). An item without a window rectangle is already full screen after 1097, so its
// next step is 1099.
int stepVideo(AppStock3 *app) {
  const bool audio = app->audioOnly, shown = app->videoShown, full = app->videoFullScreen;
  videoCommand(app, audio ? 1096 : !shown ? 1097 : !full ? 1098 : 1099);
  logVideo(app);
  return control_invalidate(0);
}

// Only opens the question box; the viewer goes on running until the box is answered.
int askToLeave() {
  stock_showPageBox(100, 140, 450, 140, "ui://stock_msg.htm");
  STOCK_LOG("[STOCK][STOCK30] Entering Stock, Exit it ,yes or no ???");
  return 0;
}

int startupError() {
  stock_showPageBox(100, 140, 450, 140, "ui://stock_init_error.htm");
  STOCK_LOG("%s(%ld) : breakpoint!\n", kSource, static_cast<long>(__LINE__));
  STOCK_LOG("[STOCK][STOCK30] init error\n");
  return 0;
}

// One row of the command table: ids first..last run `run` with the id's offset from first.
struct CommandRange {
  // Both ends are included.
  int first, last;
  // A plain function pointer, which is why the lambdas in the table capture nothing and receive
  // the viewer as a parameter.
  int (*run)(AppStock3 *app, CommandItem *list, int id, int offset);
};

// Splits the id into block, market and type. For 10243 the block is 32 / 20 = 1 with base 10231;
// the id lies above 10236, so the market is 1, and the type is 10243 - 10241 = 2. Block 1 sorts by
// volume ratio, highest first.
int topList(AppStock3 *app, CommandItem *, int id, int) {
  const int block = (id - kTopListFirst) / kTopListStride;
  const int b = kTopListFirst + block * kTopListStride;
  const int market = id > b + 5 ? 1 : 0;
  const int type = id < b + 10 ? id - b : id - (b + 10);
  return showList(app, market, type, kTopListColumns[block], 1);
}

int indexPage(AppStock3 *app, int index) {
  // Selected before the page is entered, so the K-line set already holds this indicator's output.
  selectIndex(app, index);
  return control_gotoInterface(STOCK_PAGE_KLINE, 0);
}

// Searched from the top, so the ranges must not overlap. In the first two rows the offset is the
// stock type. Ids 1041 to 1050 choose indicators 1 to 10 and 1051 to 1057 choose 9 to 15, so 9 and
// 10 can each be reached by two ids.
constexpr CommandRange kCommands[] = {
    {1001, 1007, [](AppStock3 *a, CommandItem *, int, int o) { return showList(a, 0, o, STOCK_COL_QH, 0); }},
    {1011, 1017, [](AppStock3 *a, CommandItem *, int, int o) { return showList(a, 1, o, STOCK_COL_QH, 0); }},
    {10211, 10226, topList}, {10231, 10246, topList}, {10251, 10266, topList}, {10271, 10286, topList},
    {10291, 10306, topList}, {10311, 10326, topList}, {10331, 10346, topList},
    {1041, 1057, [](AppStock3 *a, CommandItem *, int id, int) { return indexPage(a, id <= 1050 ? id - 1040 : id - 1042); }},
    {1071, 1071, [](AppStock3 *a, CommandItem *, int, int) { return showSelected(a); }},
    {1072, 1072, [](AppStock3 *a, CommandItem *, int, int) { return addSelected(a); }},
    {1073, 1073, [](AppStock3 *a, CommandItem *, int, int) { return removeSelected(a); }},
    {1081, 1081, [](AppStock3 *, CommandItem *, int, int) { return control_gotoInterface(STOCK_PAGE_NEWS, 1); }},
    {1082, 1082, [](AppStock3 *, CommandItem *, int, int) { return control_gotoInterface(STOCK_PAGE_HELP, 1); }},
    {1083, 1083,
     [](AppStock3 *, CommandItem *, int, int) {
       // The about text in place of the help file, which is not opened again.
       HelpManager_showAbout(stock_helpManager());
       return control_gotoInterface(STOCK_PAGE_HELP, 0);
     }},
    {1084, 1084, [](AppStock3 *, CommandItem *, int, int) { return 0; }},
    {1086, 1086, [](AppStock3 *, CommandItem *, int, int) { return control_gotoInterface(STOCK_PAGE_SETTINGS, 0); }},
    {1087, 1087, [](AppStock3 *, CommandItem *, int, int) { return askToLeave(); }},
    {1091, 1094,
     [](AppStock3 *a, CommandItem *, int, int o) {
       // Ids 1091 to 1094 hand the settings page the values 1 to 4; command 1086 enters the same
       // page with 0.
       const int r = control_gotoInterface(STOCK_PAGE_SETTINGS, o + 1);
       logVideo(a);
       return r;
     }},
    {1095, 1095,
     [](AppStock3 *a, CommandItem *, int, int) {
       logVideo(a);
       return 0;
     }},
    {1096, 1100,
     [](AppStock3 *a, CommandItem *, int id, int) {
       const int r = videoCommand(a, id);
       logVideo(a);
       return r;
     }},
    {2001, 2001,
     [](AppStock3 *a, CommandItem *, int, int) {
       int &mode = a->settings.klineRangeMode;
       // Goes 0, 1, 2 and back to 0; a stored value outside that range also becomes 0.
       mode = mode >= 0 && mode < 2 ? mode + 1 : 0;
       // The K-line page is entered again to take up the new mode; elsewhere only the setting
       // changes.
       return a->stInterParam.page == STOCK_PAGE_KLINE ? control_gotoInterface(STOCK_PAGE_KLINE, 0) : 0;
     }},
    {2002, 2002,
     [](AppStock3 *a, CommandItem *, int, int) {
       if (!onChart(a)) return 0;
       a->stInterParam.chartInfo = !a->stInterParam.chartInfo;
       return control_invalidate(0);
     }},
    {2003, 2003, [](AppStock3 *a, CommandItem *list, int, int) { return toggleIndex(a, list); }},
    {2004, 2004,
     [](AppStock3 *a, CommandItem *, int, int) {
       const int page = a->stInterParam.page;
       if (page == STOCK_PAGE_FS) return control_gotoInterface(STOCK_PAGE_KLINE, 1);
       if (page == STOCK_PAGE_KLINE) return control_gotoInterface(STOCK_PAGE_FS, 1);
       return 0;
     }},
    {2005, 2005, [](AppStock3 *, CommandItem *, int, int) { return control_gotoInterface(STOCK_PAGE_F10, 1); }},
    {2006, 2006, [](AppStock3 *, CommandItem *, int, int) { return control_gotoInterface(STOCK_PAGE_NEWS, 1); }},
    {2007, 2007, [](AppStock3 *a, CommandItem *, int, int) { return nextIndex(a) < 0 ? -1 : 0; }},
    {2008, 2008,
     [](AppStock3 *a, CommandItem *list, int, int) { return control_executeStr(list, kFirstIndex, indexSerial(a, 0)); }},
    {2009, 2009,
     [](AppStock3 *a, CommandItem *list, int, int) { return control_executeStr(list, kSecondIndex, indexSerial(a, 1)); }},
    {2011, 2025,
     [](AppStock3 *a, CommandItem *, int, int o) {
       // The offset picks the indicator: 2016 has offset 5 and selects 8.
       selectIndex(a, kIndexByCommand[o]);
       return a->stInterParam.page == STOCK_PAGE_KLINE ? control_gotoInterface(STOCK_PAGE_KLINE, 0) : 0;
     }},
    {2100, 2100, [](AppStock3 *a, CommandItem *, int, int) { return toggleInputBox(a) < 0 ? -1 : 0; }},
    {2101, 2101, [](AppStock3 *a, CommandItem *, int, int) { return stepVideo(a) < 0 ? -1 : 0; }},
    {2102, 2102,
     [](AppStock3 *a, CommandItem *, int, int) {
       const uint8_t self = a->stInterParam.selfSelect;
       // Ignored while the code input is active.
       if (a->statusBar.input.flags & STOCK_INPUT_ACTIVE) return 0;
       // The same key removes on the self-selected quote list and adds everywhere else.
       return self == 1 && a->stInterParam.page == STOCK_PAGE_QUOTES ? removeSelected(a) : addSelected(a);
     }},
    {2103, 2103, [](AppStock3 *, CommandItem *, int, int) { return askToLeave(); }},
    {2104, 2104, [](AppStock3 *, CommandItem *, int, int) { return startupError(); }},
};

// Each id of 2011 to 2025 needs an entry, or the lookup by offset would read past the array.
static_assert(std::size(kIndexByCommand) == 2025 - 2011 + 1);
// Ties the column table to the last top-list row: 7 * 20 + 10211 - 20 + 16 - 1 = 10346. A new
// block needs both a column and a row.
static_assert(std::size(kTopListColumns) * kTopListStride + kTopListFirst - kTopListStride + kTopListIds - 1 == 10346);

// The menu's entries.
int lastUsed(const MenuItem *entries, int count) {
  // Entries are packed from the front and the first id of 0 ends them. An empty table also answers
  // 0, so callers must check entry 0 before using it.
  int last = 0;
  for (int i = 0; i < count && entries[i].id != 0; ++i) last = i;
  return last;
}

bool used(const MenuItem *entries, int count, int index) {
  return index >= 0 && index < count && entries[index].id != 0;
}

// Accepts only the menu inside the running viewer, because the handlers need that viewer's tables;
// another pointer, or no viewer, gives null.
AppStock3 *menuOwner(MainMenu *menu) {
  AppStock3 *app = appStock3_current();
  return app && menu == &app->menu ? app : nullptr;
}

// Null for an index out of range as well as for an entry without a third level, so callers need
// just one test.
const MenuItem *thirdLevel(const AppStock3 *app, int top, int entry) {
  if (top < 0 || top >= STOCK_MAIN_MENUS || entry < 0 || entry >= STOCK_SUB_MENUS) return nullptr;
  return app->triMenus[top][entry];
}

int measure(StockXdc *dc, const char *text, size_t width) {
  int w = 0, h = 0;
  // A label may fill its field without a terminator, so its length is bounded by the field width.
  const int length = static_cast<int>(strnlen(text, width));
  if (dc && length > 0) xdc_getStringSize(dc, &w, &h, text, length);
  return w;
}

}  // namespace

// Runs the first row whose range holds the id and passes its answer on; an id in no range gives
// -1.
int control_executeCommand(CommandItem *list, int id) {
  AppStock3 *app = appStock3_current();
  if (!app) return -1;
  STOCK_LOG("[STOCK][STOCK30] control_executeCommand commad_id3 = %d\n", id);
  for (const CommandRange &c : kCommands)
    if (id >= c.first && id <= c.last) return c.run(app, list, id, id - c.first);
  return -1;
}

int control_doCommand(CommandItem *list, int id) { return control_executeCommand(list, id); }

// Resolves a typed text in a fixed order: the key commands, then the second and third menu levels,
// and finally a jump to stock `qh`. The text itself is not searched as a stock code, so the caller
// must have found the serial already.
int control_executeStr(CommandItem *list, const char *text, uint16_t qh) {
  AppStock3 *app = appStock3_current();
  if (!text || !list || !app) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", kSource, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30]Execute Str Error.\n");
    return -1;
  }
  // An empty text names no command: unset key texts are empty too.
  if (*text) {
    // Longer texts are cut at 64 characters for the comparison.
    const size_t length = strnlen(text, 64);
    // `list` must have STOCK_COMMAND_KEYS entries; unused ones have id 0 and may stand anywhere.
    for (int i = 0; i < STOCK_COMMAND_KEYS; ++i)
      if (list[i].id != 0 && sameText(list[i].command, sizeof list[i].command, text, length))
        return control_executeCommand(list, list[i].id);
    const size_t key = sizeof(MenuItem{}.command);
    for (int t = 0; t < STOCK_MAIN_MENUS; ++t)
      for (int k = 0; k < STOCK_SUB_MENUS; ++k) {
        const MenuItem &entry = app->subMenus[t][k];
        if (entry.id != 0 && sameText(entry.command, key, text, length)) return control_executeCommand(list, entry.id);
        if (const MenuItem *third = app->triMenus[t][k])
          for (int m = 0; m < STOCK_TRI_MENUS; ++m)
            if (third[m].id != 0 && sameText(third[m].command, key, text, length))
              return control_executeCommand(list, third[m].id);
      }
  }
  return control_gotoStock(list, text, qh);
}

int control_gotoStock(CommandItem *list, const char *text, uint16_t qh) {
  AppStock3 *app = appStock3_current();
  // The text must not be empty, but the serial alone decides where the jump goes.
  if (!text || !*text || !list || !app) {
    STOCK_LOG("%s(%ld) : breakpoint!\n", kSource, static_cast<long>(__LINE__));
    STOCK_LOG("[STOCK][STOCK30]Execute Str Error.\n");
    return -1;
  }
  return jumpToStock(app, qh);
}

int MainMenu_init(MainMenu *menu) {
  AppStock3 *app = menuOwner(menu);
  if (!app) return 1;
  StockInterParam &p = app->stInterParam;
  // With no list yet, the first market's type 0 is sorted by serial and its first stock becomes
  // current, so the page does not start without one.
  if (app->sortResult.count == 0) {
    p.market = 0;
    p.type = 0;
    model_sort(app, STOCK_COL_QH, 0);
    if (app->sortResult.count > 0) control_SetCurQh(static_cast<uint16_t>(app->sortResult.pairs[0].qh));
  }
  // QuoteList_init may choose a stock of its own, so the current one is remembered, set again, and
  // only then is the list's state saved.
  const uint16_t kept = app->curQh;
  QuoteList_init(&app->quoteList);
  control_SetCurQh(kept);
  QuoteList_save(&app->quoteList);
  STOCK_LOG("[STOCK][STOCK30] $Revision: 1.1.2.15 $\n");
  return 1;
}

int MainMenu_reset(MainMenu *menu) {
  // -1 means that no entry is selected at that level; the top entry keeps its place.
  if (menu) menu->sub = menu->third = -1;
  return 0;
}

int stock3_getMenuMark(MainMenu *menu, int top, int entry) {
  AppStock3 *app = menuOwner(menu);
  if (!app) return 0;
  const MenuItem *third = thirdLevel(app, top, entry);
  return third && third[0].id != 0 ? 1 : 0;
}

// Measures the labels for the widths of the menu bar and its two lists. Without a drawing context
// the texts count as 0 wide; without the running viewer's menu or an output pointer it answers -1.
int stock3_getMenuRoom(MainMenu *menu, int widths[STOCK_MAIN_MENUS], int *subWidth, int *thirdWidth) {
  AppStock3 *app = menuOwner(menu);
  StockXdc *dc = app ? layout_dc(app) : nullptr;
  if (!app || !widths || !subWidth || !thirdWidth) return -1;
  StockFontImpl *font = control_getFont(app, 0);
  StockFontImpl *previous = dc && font ? xdc_selectFont(dc, font) : nullptr;
  const size_t label = sizeof(MenuItem{}.name);
  int used = 0, total = 0;
  for (int i = 0; i < STOCK_MAIN_MENUS; ++i) {
    widths[i] = 0;
    if (app->mainMenus[i].id == 0) break;
    widths[i] = measure(dc, app->mainMenus[i].name, label);
    total += widths[i];
    ++used;
  }
  const StockRect *bar = control_getRect(app, 4010, 4011);
  if (used > 0 && bar) {
    // Space left on the bar is shared evenly: a bar of 600 with four labels totalling 400 adds 50
    // to each. Labels wider than the bar add nothing, and a remainder of the division stays
    // unused.
    const int share = std::max(0, bar->w - total) / used;
    for (int i = 0; i < used; ++i) widths[i] += share;
  }
  const int top = std::clamp(menu->top, 0, STOCK_MAIN_MENUS - 1);
  // The list is at least as wide as the top entry it hangs from.
  int sub = widths[top];
  for (int k = 0; k < STOCK_SUB_MENUS && app->subMenus[top][k].id != 0; ++k)
    sub = std::max(sub, measure(dc, app->subMenus[top][k].name, label));
  *subWidth = sub + 10;
  int third = 0;
  if (const MenuItem *list = thirdLevel(app, top, menu->sub))
    for (int m = 0; m < STOCK_TRI_MENUS && list[m].id != 0; ++m) third = std::max(third, measure(dc, list[m].name, label));
  *thirdWidth = third + 10;
  // The earlier font is selected again before ours is released, so the context is not left with a
  // released font.
  if (dc && font) xdc_selectFont(dc, previous);
  if (font) xdc_releaseFont(font);
  return 0;
}

// Moves the selection through three states: on the bar (sub -1), in a list (third -1) and in a
// third-level list. Answers the repaint result when the selection changed, otherwise -1, even if a
// command was run.
int MainMenu_procIrkeyEvent(MainMenu *menu, int kind, int key, const char *) {
  AppStock3 *app = menuOwner(menu);
  if (!app || (kind != 7 && kind != 2)) return -1;
  // A damaged selection is brought inside the tables before it indexes them.
  if (menu->top < 0 || menu->top >= STOCK_MAIN_MENUS) menu->top = 0;
  if (menu->sub < -1 || menu->sub >= STOCK_SUB_MENUS) menu->sub = 0;
  if (menu->third < -1 || menu->third > STOCK_TRI_MENUS - 2) menu->third = -1;
  const MenuItem *tri = menu->sub >= 0 ? thirdLevel(app, menu->top, menu->sub) : nullptr;
  // A third-level position means nothing without such a list, and the last branch below reads
  // `tri` without testing it.
  if (!tri) menu->third = -1;
  // Kept to detect a change at the end. A command can change the menu too: the video commands
  // reset it, which then counts as a move and repaints.
  const MainMenu before = *menu;
  int &top = menu->top, &sub = menu->sub, &third = menu->third;
  const MenuItem *mains = app->mainMenus;
  const MenuItem *subs = app->subMenus[top];
  const int lastTop = lastUsed(mains, STOCK_MAIN_MENUS);
  const int lastSub = lastUsed(subs, STOCK_SUB_MENUS);
  // Both neighbours wrap around, from the last used entry to the first and back.
  const int nextTop = used(mains, STOCK_MAIN_MENUS, top + 1) ? top + 1 : 0;
  const int previousTop = used(mains, STOCK_MAIN_MENUS, top - 1) ? top - 1 : lastTop;
  CommandItem *list = app->commandItems;
  if (sub < 0) {
    const bool hasSub = mains[top].id != 0 && subs[0].id != 0;
    switch (key) {
      // Up enters the list from below, at its last entry.
      case STOCK_KEY_UP: if (hasSub) sub = lastSub; break;
      case STOCK_KEY_DOWN: if (hasSub) sub = 0; break;
      case STOCK_KEY_OK:
        // An entry without a list is a command itself.
        if (hasSub) sub = 0;
        else control_executeCommand(list, mains[top].id);
        break;
      case STOCK_KEY_RIGHT: top = nextTop; break;
      case STOCK_KEY_LEFT: top = previousTop; break;
      default: break;
    }
  } else if (third < 0) {
    const bool hasThird = stock3_getMenuMark(menu, top, sub) == 1;
    switch (key) {
      // Up from the first entry leaves the list and returns to the bar, whereas Down from the last
      // wraps to the first.
      case STOCK_KEY_UP: sub = sub > 0 ? sub - 1 : -1; break;
      case STOCK_KEY_DOWN: sub = sub < lastSub && used(subs, STOCK_SUB_MENUS, sub + 1) ? sub + 1 : 0; break;
      // The list stays open while moving sideways, starting at the first entry of the neighbouring
      // menu.
      case STOCK_KEY_LEFT: top = previousTop, sub = 0; break;
      case STOCK_KEY_RIGHT:
        // Right prefers to open the third level; the move to the next menu is for entries without
        // one.
        if (hasThird) third = 0;
        else top = nextTop, sub = 0;
        break;
      case STOCK_KEY_OK:
        if (hasThird) third = 0;
        else control_executeCommand(list, subs[sub].id);
        break;
      default: break;
    }
  } else {
    const int lastThird = lastUsed(tri, STOCK_TRI_MENUS);
    switch (key) {
      // Here Up wraps to the last entry; Left is the key that closes this level.
      case STOCK_KEY_UP: third = third > 0 ? third - 1 : lastThird; break;
      case STOCK_KEY_DOWN: third = used(tri, STOCK_TRI_MENUS, third + 1) ? third + 1 : 0; break;
      case STOCK_KEY_LEFT: third = -1; break;
      // Leaves both lists and opens the next menu at its first entry.
      case STOCK_KEY_RIGHT: third = -1, top = nextTop, sub = 0; break;
      case STOCK_KEY_OK: control_executeCommand(list, tri[third].id); break;
      default: break;
    }
  }
  if (menu->top != before.top || menu->sub != before.sub || menu->third != before.third) return control_invalidate(0);
  return -1;
}

void MainMenu_installPage(void) {
  StockPageEntry *e = stock_pageEntry(STOCK_PAGE_MENU);
  if (!e) return;
  // The entries look up the running viewer at each call rather than keeping a pointer, so they
  // answer -1 when none is running.
  e->init = [](int) {
    AppStock3 *app = appStock3_current();
    return app ? MainMenu_init(&app->menu) : -1;
  };
  e->procKey = [](int kind, int key, const char *text) {
    AppStock3 *app = appStock3_current();
    return app ? MainMenu_procIrkeyEvent(&app->menu, kind, key, text) : -1;
  };
}
