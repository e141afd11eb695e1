// The stock application object: created by the plug-in core over its page, it holds the run
// state and the current interface, ticks the file polls, the prefetch, the deferred save and
// the start-up time-out, and hands keys and paints to the interface showing.
#include "app_stock3_object.h"

#include "stock_commands.h"
#include "stock_control.h"
#include "stock_log.h"
#include "stock_model.h"
#include "stock_pages.h"
#include "stock_plugin_core.h"
#include "stock_quote_list.h"
#include "stock_views.h"
#include "stock_xdc.h"

#include "dsmcc_file.h"
#include "sdk_ini.h"
#include "sdk_print.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr const char *kSource = "app_stock3.cpp";
// Compared with the age of curQhTime by a strict greater-than, so at exactly 500 ms the prefetch
// still waits for a later tick. A fresh time stamp restarts the wait.
constexpr int64_t kPrefetchDelayMs = 500;
// Ten minutes. Unsigned 32-bit like waitedMs, so the comparison mixes no signs.
constexpr uint32_t kReopenAfterMs = 600000;

// Remote keys the viewer passes on to the page.
constexpr int kPassedOn[][2] = {{258, 258}, {304, 305}, {309, 309}, {336, 337}, {563, 570},
                                {592, 597}, {768, 779}, {800, 805}, {1024, 1039}};

// Both ends of a range belong to it: 304 and 305 match, 306 does not. Key 308 lies between two
// ranges and so reaches its command in appStock3_procIrkey.
bool passedOn(int key) {
  for (const auto &r : kPassedOn)
    if (key >= r[0] && key <= r[1]) return true;
  return false;
}

// The milliseconds since a file was opened: open times are the clock's low 32 bits, so the
// difference is taken modulo 2^32 and stays right when the clock passes a 32-bit boundary.
uint32_t waitedMs(int64_t now, int32_t openTime) {
  // With an open time of -16 (0xFFFFFFF0) and a clock of 0x100000010, the low words give 0x10 -
  // 0xFFFFFFF0 = 0x20, that is 32 ms.
  return static_cast<uint32_t>(now) - static_cast<uint32_t>(openTime);
}

// Call with the stock lock held. In carousel mode the lock is given up during the poll, so the
// handle is read first and the caller must look `file` up again before using it. In local mode
// nothing is polled: a positive handle counts as ready.
int pollHandle(AppStock3 *app, StockFile *file) {
  if (app->localMode) return file->handle > 0 ? 1 : 0;
  const int handle = file->handle;
  stock_unlock();
  const int result = dsmcc_server_poll(handle);
  stock_lock();
  return result;
}

// The status line shows, and with it the code input, which sees keys before the page.
bool inputBoxActive(const AppStock3 *app) { return (app->statusMode & 3) != 0; }

// Without a registered handler the result is -1. The key dispatch takes 0 alone as "used", so the
// key then goes on to the page.
int inputKey(int kind, int key, const char *text) {
  const StockStatusEntry *e = stock_statusEntry();
  return e && e->inputKey ? e->inputKey(kind, key, text) : -1;
}

// The painter of an interface: its row in the page table (0 when it has none).
int paintInterface(int page) {
  const StockPageEntry *e = stock_pageEntry(page);
  return e && e->paint ? e->paint() : 0;
}

// The settings page's position panel (its items 22 to 29) is selected: it previews the window
// on the whole screen.
bool positionPanelShown(const AppStock3 *app) {
  const int item = app->settingManager.selected;
  return app->stInterParam.page == STOCK_PAGE_SETTINGS && item >= 22 && item <= 29;
}

// The video window shows through the page: its rectangle left transparent, the advert over it,
// then the status bar over both while the code input shows. True when the bar was painted.
bool paintVideoHole(AppStock3 *app, StockXdc *dc, bool pictureAllowed) {
  // The page number indexes videoVisible, which has 12 entries, so its range is tested before the
  // lookup.
  const int page = app->stInterParam.page;
  if (!app->videoShown || page < 0 || page >= 12 || !app->videoVisible[page] || app->runState != 2 ||
      app->videoFullScreen)
    return false;
  // When the picture is not allowed, the hole and the advert stay as they are, but the status bar
  // below may still be painted. currentVideo is checked here because it indexes videoItems.
  if (pictureAllowed && !positionPanelShown(app) && app->currentVideo >= 0 && app->currentVideo < STOCK_VIDEO_ITEMS) {
    const VideoItem &v = app->videoItems[app->currentVideo];
    // xdc_fillRect replaces the pixels' alpha, so colour 0 cuts a transparent hole instead of
    // blending nothing over the page. The advert has to follow, or this fill would erase it.
    xdc_fillRect(dc, v.x + app->appRect.x, v.y, v.w, v.h, 0);
    const PicAdMgr &ad = app->picAd;
    if (ad.picture) xdc_drawImage(ad.picture, 15, ad.x + app->appRect.x, ad.y, ad.w, ad.h, dc);
  }
  if (!inputBoxActive(app)) return false;
  layout_paintStatusBar(app);
  return true;
}

}  // namespace

extern "C" {

// Local mode needs the setting to be present and different from "NO" in any letter case: "no"
// keeps the carousel, "1" or "yes" reads from the directory. The null directory tells the model
// that the carousel is used.
AppStock3 *appStock3_new(int x, int y, int w, int h) {
  std::string localDir;
  bool local = false;
  if (const char *use = sdk_ini_getString("stock3_use_localfile")) {
    local = strcasecmp(use, "NO") != 0;
    const char *dir = sdk_ini_getString("stock3_localfile_dir");
    localDir = dir ? dir : "..\\stock";
    // localDir in the record holds 512 bytes, so 511 characters leave room for the terminator.
    if (localDir.size() > 511) localDir.resize(511);
  }
  AppStock3 *app = model_newApplication(local ? localDir.c_str() : nullptr);
  if (!app) {
    STOCK_LOG("%s(%d) : assert failed\n", kSource, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    return nullptr;
  }
  // Set before the window is created, because appStock3_createWindow takes the window's rectangle
  // from appRect. The later appStock3_setRect derives the display and paint rectangles.
  app->appRect = StockRect{x, y, w, h};
  appStock3_createWindow(app);
  appStock3_setRect(app, x, y, w, h);
  app->runState = 0;
  app->restart = 0;
  appStock3_init(app);
  return app;
}

int appStock3_init(AppStock3 *app) {
  if (!app) return -1;
  app->rollSpeed = 200;
  app->initTimeMs = sdk_time_getMs();
  // Run state 1 enables the start-up step in appStock3_procTimer and the progress reports in
  // appStock3_onFileRead. Keys tied to the running viewer wait for state 2.
  app->runState = 1;
  app->loadStage = 3;
  ScheduleManager_reset(&app->schedule);
  app->repaintEnabled = 1;
  control_gotoInterface(STOCK_PAGE_LOADING, 0);
  control_initSysParam1();
  // The file requests at the end are reached only with the scratch buffer present; without it the
  // start ends here with -1.
  if (!app->scratch) {
    STOCK_LOG("[STOCK][STOCK30] failed to allocate me->global_buffer!\n");
    STOCK_LOG("%s(%d) : assert failed\n", kSource, __LINE__);
    STOCK_LOG("[STOCK][STOCK30] calloc failed\n");
    return -1;
  }
  model2_setColorItem(app, 5001, 0x000000);
  model2_setColorItem(app, 5013, 0x00FFFF);
  model2_setColorItem(app, 5021, 0x800000);
  model2_setColorItem(app, 5011, 0xFFFF00);
  model_getInitFiles_1();
  control_openFatFiles();
  return 0;
}

int appStock3_release(AppStock3 *app) {
  if (!app) return 0;
  control_releaseSysParam();
  model_releaseFiles(app);
  return 0;
}

// The order matters: files and parameters are released while the record is intact, the window is
// destroyed through app->window, and the record itself goes last because the steps before it read
// it.
void appStock3_delete(AppStock3 *app) {
  if (!app) return;
  appStock3_release(app);
  stock_closePageBox();
  appStock3_destroyWindow(app);
  model_deleteApplication(app);
}

int appStock3_createWindow(AppStock3 *app) {
  if (!app) return 0;
  const StockWindowParams params = {0,       app,         appStock3_proc, app->appRect.x, app->appRect.y,
                                    app->appRect.w, app->appRect.h, 0x402, "Stock3 Application", 0};
  // The window may be null afterwards; appStock3_procPaint tests for that and paints nothing.
  app->window = xwnd_create(&params);
  xwnd_invalidatePage(app->window, 0x2002);
  xwnd_invalidatePage(app->window, 0x2003);
  stock_enterDvbMode(2, 1);
  return 1;
}

int appStock3_destroyWindow(AppStock3 *app) {
  // Pairs with the stock_enterDvbMode(2, 1) of window creation and runs even without an
  // application. Clearing the window pointer below keeps a second call from destroying it twice.
  stock_leaveDvbMode(2);
  if (app && app->window) {
    xwnd_destroy(app->window);
    app->window = nullptr;
  }
  return 0;
}

// The ini offsets change the display rectangle alone, and they apply only if "stock-dx" exists. dw
// and dh are subtracted from the size: x 0, w 640 with dx 10 and dw 20 gives x 10, w 620, a margin
// of 10 on both sides.
int appStock3_setRect(AppStock3 *app, int x, int y, int w, int h) {
  if (!app) return 0;
  app->appRect = app->paintRect = StockRect{x, y, w, h};
  app->displayRect = app->appRect;
  if (sdk_ini_getString("stock-dx"))
    app->displayRect = StockRect{x + sdk_ini_getInt("stock-dx"), y + sdk_ini_getInt("stock-dy"),
                                 w - sdk_ini_getInt("stock-dw"), h - sdk_ini_getInt("stock-dh")};
  return 1;
}

// Returns 1 on success and -1 otherwise, leaving the outputs untouched. A width or height of 0 in
// the chosen rectangle is reported as the full page size, so callers get no empty area from an
// unset rectangle.
int appStock3_getScreenRect(int *x, int *y, int *w, int *h) {
  AppStock3 *app = appStock3_getApp();
  if (!app) {
    STOCK_FAILED_RETURN(kSource);
    return -1;
  }
  if (!x || !y || !w || !h) return -1;
  static constexpr StockRect kWholeScreen{0, 0, STOCK_PAGE_WIDTH, STOCK_PAGE_HEIGHT};
  const StockRect &r = positionPanelShown(app) ? kWholeScreen : app->displayRect;
  *x = r.x;
  *y = r.y;
  *w = r.w ? r.w : STOCK_PAGE_WIDTH;
  *h = r.h ? r.h : STOCK_PAGE_HEIGHT;
  return 1;
}

// Zero stops more than painting: the timer then also skips the status line's tick, the video
// preview and the start-up step, so loading progress stands still until it is set again.
int appStock3_setRepaint(AppStock3 *app, int value) {
  if (app) app->repaintEnabled = static_cast<uint8_t>(value);
  return 1;
}

AppStock3 *appStock3_getApp(void) { return appStock3_current(); }

int appStock3_hasApp(void) { return appStock3_current() ? 1 : 0; }

int appStock3_procGlobal(int message, uintptr_t p1, uintptr_t p2) {
  return appStock3_proc(appStock3_getApp(), message, p1, p2);
}

// Returns -1 without an application, 1 when the branch reported a nonzero result and 2 otherwise.
// For keys, 1 therefore means a passed-on key; keys the viewer acts on itself give 2.
int appStock3_proc(AppStock3 *app, int message, uintptr_t p1, uintptr_t p2) {
  if (!app) return -1;
  if (message != STOCK_MSG_TICK && message != STOCK_MSG_PAINT)
    STOCK_LOG("[STOCK][STOCK30] appStock3_proc :msg = %d,p1=%d,p2=%d \n", message, static_cast<int>(p1),
              static_cast<int>(p2));
  int handled = 0;
  switch (message) {
    case STOCK_MSG_TICK:
      if (p1 == STOCK_KEY_TICK) break;
      // Runs before appStock3_pollFiles: this pass clears the "just opened" flag of the files it
      // visits, so the second pass takes up those it did not reach or that were opened meanwhile.
      appStock3_procTimer(app);
      if (!app->localMode) appStock3_pollFiles(app);
      // The quote list's share: a resort left pending by a quote update.
      if (app->runState == 2)
        if (StockPageEntry *e = stock_pageEntry(STOCK_PAGE_QUOTES); e && e->fileUpdate) e->fileUpdate(1, 0, 0);
      break;
    case 2:
    case 7:
      handled = appStock3_procIrkey(app, 7, static_cast<int>(p1), p2);
      break;
    case STOCK_MSG_CHAR:
      handled = appStock3_procIrkey(app, 5, static_cast<int>(p1), p2);
      break;
    case STOCK_MSG_FILE:
    case 256:
      // p2 is the address of the file name for these two codes, so a zero p2 is ignored before it
      // is read as text.
      if ((p1 == 49 || p1 == 1043) && p2) {
        const char *name = reinterpret_cast<const char *>(p2);
        STOCK_LOG("[STOCK][STOCK30] [DVB FILE CHANGE] FILENAME=%s,time=%d \n", name,
                  static_cast<int>(sdk_time_getMs()));
        model_fileChanged(app, name);
      }
      break;
    case STOCK_MSG_PAINT:
      handled = appStock3_procPaint(app, message, static_cast<uint32_t>(p1), static_cast<uint32_t>(p2));
      break;
    default:
      break;
  }
  return handled ? 1 : 2;
}

// Keys are offered in a fixed order: passed-on keys, the three keys of command 2103 in any run
// state, the running viewer's own keys, the code input, then the page. The first four stages can
// end the dispatch.
int appStock3_procIrkey(AppStock3 *app, int message, int key, uintptr_t p2) {
  if (!app) return 0;
  STOCK_LOG("[STOCK][STOCK30]appStock3_procIrkey msg = 0x%0x,p1=0x%0x,p2=0x%0x\n", message, key,
            static_cast<unsigned>(p2));
  if (passedOn(key)) return 9;
  CommandItem *commands = app->commandItems;
  if (key == 308 || key == 339 || key == 520) {
    control_executeCommand(commands, 2103);
    return 0;
  }
  if (app->runState == 2) {
    if (key == 512 || key == 513) {
      app->stInterParam.selfSelect = 0;
      control_gotoInterface(STOCK_PAGE_MENU, 1);
      return 0;
    }
    // The colour keys' commands: input box, video, self-selected stock, next indicator.
    constexpr int kKeyCommands[][2] = {{560, 2100}, {835, 2100}, {832, 2101}, {833, 2102}};
    for (const auto &k : kKeyCommands)
      if (key == k[0]) {
        control_executeCommand(commands, k[1]);
        return 0;
      }
    // Does not return, unlike the keys above: after its command the same key still goes to the
    // code input and the page.
    if (key == 834) control_executeCommand(commands, 2007);
  }
  const char *text = reinterpret_cast<const char *>(p2);
  if (inputBoxActive(app) && inputKey(message, key, text) == 0) return 0;  // the code input used it
  // Read here and not at the top, because a command or the code input may have switched the page.
  const int page = app->stInterParam.page;
  if (page >= STOCK_PAGE_MENU && page <= STOCK_PAGE_SETTINGS)
    if (StockPageEntry *e = stock_pageEntry(page); e && e->procKey) e->procKey(message, key, text);
  return 0;
}

int appStock3_procPaint(AppStock3 *app, int, uint32_t, uint32_t) {
  // Leaves the repaint flags alone, as does a missing context, so a request made while painting is
  // off is served by a later paint.
  if (!app || !app->repaintEnabled) return 0;
  StockXdc *dc = app->window ? xwnd_getDC(app->window) : nullptr;
  if (!dc) return 0;
  app->paintDc = dc;
  const StockRect &pr = app->pendingRegion.w && app->pendingRegion.h ? app->pendingRegion : app->pageRect;
  xdc_setClip(dc, pr.x, pr.y, pr.w, pr.h);
  uint32_t &flags = app->stInterParam.repaintFlags;
  const bool running = app->runState == 2;
  const bool boxActive = inputBoxActive(app);
  bool statusDue = true, messageDue = false;
  // A repaint of the status bar or of its notice alone leaves the advert where it is.
  const bool pictureAllowed = flags != 2 && flags != 4;
  // With the code input showing, a bar request needs no page repaint: flags 2 becomes 0, the page
  // is skipped, and the bar is painted further down. Without the input flag 2 stays set, and the
  // interface is repainted where the bar was.
  if ((flags & 2) && running && boxActive) flags &= ~6u;
  // Flag 4 asks for the notice alone. It is moved into messageDue, so flags 4 becomes 0 and does
  // not cause a page repaint. Painting the whole bar below can make the separate notice
  // unnecessary.
  if ((flags & 4) && running) {
    messageDue = true;
    flags &= ~4u;
  }
  int result = 0;
  const int page = app->stInterParam.page;
  if (flags || app->stInterParam.repaint) {
    result = paintInterface(page);
    if (page == STOCK_PAGE_SETTINGS || page == STOCK_PAGE_LOADING) statusDue = messageDue = false;
    if (running && ((flags & 2) || statusDue)) {
      if (boxActive) {
        layout_paintStatusBar(app);
        statusDue = messageDue = false;
      }
      flags &= ~6u;
    }
  }
  if (running) {
    // Must come after the interface, whose painting would otherwise cover the transparent
    // rectangle. A true result means the bar is already drawn over it and is not painted again.
    if (paintVideoHole(app, dc, pictureAllowed)) statusDue = false;
    // Before the viewer runs there is no status bar: the loading page has the whole screen.
    if (statusDue && boxActive) {
      layout_paintStatusBar(app);
      messageDue = false;
    }
    if (messageDue) StatusBar_paintMessage(app);
  }
  flags = 0;
  app->stInterParam.repaint = 0;
  // Opens the clip to the whole page again, so that later drawing through this context is not cut
  // to the region just painted.
  xdc_setClip(dc, 0, 0, STOCK_PAGE_WIDTH, STOCK_PAGE_HEIGHT);
  return result;
}

void appStock3_procTimer(AppStock3 *app) {
  if (!app) return;
  const int64_t now = sdk_time_getMs();
  if (app->prefetchPending && now - app->curQhTime > kPrefetchDelayMs) {
    // Cleared before the call, so a prefetch requested during it stays pending.
    app->prefetchPending = 0;
    control_prefetchOC(app->curQh);
  }
  for (int i = 0; i < app->hPoll.nPollCount; ++i) {
    const int handle = app->hPoll.handles[i];
    StockFile *file = model_findStockFile(app, handle);
    if (!file) continue;
    file->flags &= ~1u;
    const int polled = pollHandle(app, file);
    if (polled > 0) {
      STOCK_LOG("[STOCK][STOCK30][poll success]: file %s poll successful\n", app->hPoll.names[i]);
      appStock3_onFileRead(app, handle);
      // A read can change the poll table under this loop, so it normally ends here and the rest
      // wait for a later pass. On the quotes page it goes on, and several files can arrive in one
      // tick.
      if (app->stInterParam.page != STOCK_PAGE_QUOTES) break;
      continue;
    }
    // The lock was released around the poll: the record is looked up again.
    file = model_findStockFile(app, handle);
    if (file && file->handle > 0 && waitedMs(now, file->openTime) > kReopenAfterMs) {
      STOCK_LOG("[STOCK][STOCK30]poll file %.255s time out!,reopen\n", file->name);
      // A copy, because the record that holds the name is itself handed to the open. The break
      // then limits the loop to one reopening per tick.
      const std::string name = file->name;
      stockFileOpen(name.c_str(), file);
      break;
    }
  }
  // The code input's tick steps the notice and expires the message; until the input is
  // there the status line ticks itself.
  if (app->repaintEnabled) {
    if (stock_statusEntry()->inputKey) inputKey(0, 0, nullptr);
    else StatusBar_tick(&app->statusBar, now);
    // The settings page previews the video window while it shows.
    if (app->stInterParam.page == STOCK_PAGE_SETTINGS && app->runState == 2 && app->videoShown) stock_videoTick();
  }
  if (app->repaintEnabled && app->stInterParam.page == STOCK_PAGE_LOADING && app->runState == 1) {
    // Kept from before the step, so the loading page is repainted only when the percentage changed
    // and not on every tick.
    const int percent = app->schedule.percent;
    control_startupTick(app);
    ScheduleManager_caculate(&app->schedule);
    if (app->schedule.percent != percent) control_invalidate(0);
  }
  // The time is cut to 32 bits to match lastChangeMs, which is stored in that width.
  control_saveIfDue(app, static_cast<uint32_t>(now));
}

// Polls just the files whose bit 0 is still set after appStock3_procTimer, which gives a newly
// opened file its first poll without waiting for the next tick.
void appStock3_pollFiles(AppStock3 *app) {
  if (!app || app->localMode) return;
  for (int i = 0; i < app->hPoll.nPollCount; ++i) {
    const int handle = app->hPoll.handles[i];
    StockFile *file = model_findStockFile(app, handle);
    if (!file || !(file->flags & 1u)) continue;
    const int polled = pollHandle(app, file);
    // The lock was free during the poll, so the old pointer may no longer belong to this handle.
    file = model_findStockFile(app, handle);
    if (!file) continue;
    file->flags &= ~1u;
    if (polled > 0) {
      STOCK_LOG("[STOCK][STOCK30] : file %s poll successful\n", app->hPoll.names[i]);
      appStock3_onFileRead(app, handle);
      break;  // the poll table changed
    }
  }
}

int appStock3_onFileRead(AppStock3 *app, int handle) {
  const int read = model_procReadEvent(app, handle);
  // The run state is tested after the read, so a read that ends the loading state reports no
  // progress. Any nonzero read result is shown as a failure.
  if (app && app->runState == 1) ScheduleManager_showResult(&app->schedule, "", read == 0 ? 0 : -1);
  return 0;
}

int appStock3_reportMemory(AppStock3 *app) {
  if (!app) return -1;
  STOCK_LOG("[STOCK][STOCK30] AppStock3 struct have used memory %d bytes\n", STOCK_APP_RECORD_BYTES);
  STOCK_LOG("[STOCK][STOCK30] AppStock3 record in this build: %zu bytes\n", sizeof(AppStock3));
  // The sum starts from the fixed record size; the size in this build is logged above but not
  // added.
  int64_t total = STOCK_APP_RECORD_BYTES;
  if (app->scratch) {
    STOCK_LOG("[STOCK][STOCK30] global_buffer have used memory %d bytes\n", STOCK_GLOBAL_BUFFER_BYTES);
    total += STOCK_GLOBAL_BUFFER_BYTES;
  }
  // Sizes that are unset or negative count as 0, so they cannot lower the sum.
  auto positive = [](int64_t v) { return v > 0 ? v : 0; };
  int64_t fat = 0, codes = 0, quotes = 0, types = 0, news = 0, help = 0, advert = 0, menus = 0;
  // Counts the tables present for the common files, not their entries: three directory tables and
  // two file tables give 3 × 60 + 2 × 284 = 748.
  for (int k = 0; k < STOCK_KINDS; ++k) fat += (app->fat[2][k] ? 60 : 0) + (app->files[2][k] ? 284 : 0);
  for (int m = 0; m < 2; ++m) {
    codes += positive(app->code[m].total);
    for (int k = 0; k < STOCK_FILES_PER_MARKET; ++k) quotes += positive(app->quotes[m].sizes[k]);
    for (const StockTypeList &list : app->stCodeData[m]) types += static_cast<uint16_t>(list.count);
  }
  if (app->ZxData) news += positive(app->zxDataSize);
  // A cursor of its own: the list is only read.
  for (const ZxIndexHead *node = app->ZxIndexHeadList; node; node = node->next) news += 84;
  if (app->help.pList) help += 72;
  if (app->help.pBuffer) help += positive(app->help.length);
  if (app->picAd.picture) advert += positive(app->picAd.picture->length);
  // Bounded by the field, so a path that fills all 64 bytes without a terminator is not read past
  // its end.
  advert += static_cast<int64_t>(strnlen(app->picAd.path, sizeof app->picAd.path));
  for (const auto &row : app->triMenus)
    for (const MenuItem *entry : row) menus += entry ? 44 : 0;
  const struct {
    const char *name;
    int64_t bytes;
  } counts[] = {
      {"FatMgr", fat},
      {"CodeBuf", codes},
      {"HQBuf", quotes},
      {"OCIndex", positive(app->ocindex.total)},
      {"TypeCode", types},
      {"SortResult", app->sortResult.size},
      {"ZxData", news},
      {"helpData", help},
      {"PicAdMgr", advert},
      {"ScheduleManager image", 0},
      {"tri-level menu", menus},
  };
  for (const auto &c : counts) {
    // Empty stores are neither logged nor added; the row with the constant 0 therefore prints
    // nothing.
    if (c.bytes <= 0) continue;
    STOCK_LOG("[STOCK][STOCK30] %s have used memory %d bytes\n", c.name, static_cast<int>(c.bytes));
    total += c.bytes;
  }
  STOCK_LOG("[STOCK][STOCK30] total have used memory %d bytes\n", static_cast<int>(total));
  return 0;
}

}  // extern "C"
