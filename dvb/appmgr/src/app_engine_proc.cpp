// The engine's event procedure: the re-installation of NVRAM applications after a restart, the
// boot-channel fall-back and the boot time-out, the download scheduling, the update monitor,
// the timer service over every time the engine holds and the remote keys; with the NVRAM
// re-installation of one item, the time log and the registry printers.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "app_eit_cache.h"
#include "app_engine.h"
#include "app_engine_internal.h"
#include "app_keys.h"
#include "app_nvram.h"
#include "app_prompt.h"
#include "app_text.h"
#include "dvb_si.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_print.h"
#include "sdk_time.h"

namespace appmgr {
namespace {

// The messages the shell passes to a module's procedure, mapped to the engine's own: the tick
// (0), the timer query (1) and the remote keys (2 and 7); everything else does nothing.
enum EngineMessage { kTick = 0, kTimer = 1, kKey = 2, kOther = 3, kKeyRepeat = 7 };
// The index is the shell's message number, so entries may not be reordered: 2 gives kKey, 7 gives
// kKeyRepeat and 3 to 6 give kOther.
constexpr EngineMessage kMessageTable[] = {kTick, kTimer, kKey, kOther, kOther, kOther, kOther, kKeyRepeat};
// The range test comes before the lookup, so a negative number or one from 8 up becomes kOther
// instead of reading past the table.
constexpr EngineMessage engineMessage(int message) {
  return message >= 0 && message < static_cast<int>(std::size(kMessageTable)) ? kMessageTable[message] : kOther;
}

// The HTTP wait is a small number kept inside the flags word: 1 while the start waits for the
// network, 2 once that wait is over.
int httpWait(const AppMgrEngine *me) {
  return static_cast<int>((me->flags & APP_ENGINE_HTTP_WAIT_MASK) >> APP_ENGINE_HTTP_WAIT_SHIFT);
}
// Clears the field before writing it and leaves the other flags alone. Just the low two bits of v
// are kept, so 4 would be stored as 0.
void setHttpWait(AppMgrEngine *me, int v) {
  me->flags = (me->flags & ~APP_ENGINE_HTTP_WAIT_MASK) | ((static_cast<uint32_t>(v) & 3) << APP_ENGINE_HTTP_WAIT_SHIFT);
}

// Releases the start-up once: any state other than 0 makes a later call do nothing. The state is
// set before taskFinished, so code reached from there already sees the start-up as finished.
void finishStartup(AppMgrEngine *me, const char *line) {
  if (AppMgrEngine_startupFinished(me) != 0) return;
  AppMgrEngine_setStartupFinished(me, 2);
  APPMGR_LOG("%s%lld\n", line, static_cast<long long>(sdk_time_getMs()));
  taskFinished(me);
}

// One step of the fall-back per call, with boot_pos capped at 2. From 0 it goes to 1 and tries
// another link; from 1 it goes to 2 and ends the boot, as does a further call at 2.
void bootFallback(AppMgrEngine *me) {
  if (me->boot.boot_pos < 2) ++me->boot.boot_pos;
  APPMGR_LOG("APPMANAGER.procEvent link_network to next (time:%lld)\n", static_cast<long long>(sdk_time_getMs()));
  if (me->boot.boot_pos != 2) {
    AppMgrEngine_link_network(me, nullptr, 1);
    return;
  }
  // A following start ends as done even though no link worked, while another kind of start is
  // marked failed and the page is told.
  if (me->startKind == APP_START_FOLLOWING) {
    setBootStatus(me, APP_BOOT_DONE);
    APPMGR_LOG("APPMANAGER.procEvent BOOT FAILED: %lld\n", static_cast<long long>(sdk_time_getMs()));
    finishStartup(me, "APPMANAGER.procEvent BOOT FINISHED.:");
  } else {
    setBootStatus(me, APP_BOOT_FAILED);
    pageEvent(APP_EVENT_IMPORT_FAILED, 0);
    // The boot has failed for good: the tick drops the boot deadline at this status, so nothing
    // else would release the start-up, which would wait for its own deadline.
    finishStartup(me, "APPMANAGER.procEvent BOOT FINISHED.:");
  }
  // Marks the first import download as failed. Without the pending bit cleared below it, the tick
  // no longer runs the check and the request scheduling.
  if (AppDownload *d = firstOfStyle(me->pDownloadManager, APP_INSTALL_IMPORT)) d->dstatus = STATUS_DFAILED;
  me->pDownloadManager->flags &= ~APP_DLMGR_BOOT_PENDING;
}

// Runs from the tick once the boot deadline has passed. It drops the import download, tries the
// link once more, tells the page what is missing and releases the start-up if nothing has done so
// yet.
void bootTimeout(AppMgrEngine *me) {
  AppDownloadManager *dm = me->pDownloadManager;
  bool removed = false;
  if (AppDownload *d = firstOfStyle(dm, APP_INSTALL_IMPORT)) {
    // An import package installed already (8413 sent) is only dropped from the list: the
    // time-out reports a failed import only for one that never arrived.
    removed = d->dstatus != STATUS_IFINISH;
    // The transfers are cancelled while the download still exists, and the deletion comes last
    // because both the status test and the cancelling read it.
    cancelTransfers(dm, d, 0);
    AppDownload_delete(d);
  }
  // A deadline of 0 means none is set. Left as it was, it would bring the time-out back on the
  // next tick.
  me->bootDeadline = 0;
  // Ends the HTTP wait, so a network that comes up later no longer makes AppMgrEngine_procEvent
  // call startWith.
  if (httpWait(me) == 1) setHttpWait(me, 2);
  // The failed status is in place while the link is tried. If it is still there afterwards it
  // becomes done, which lets the tick's scheduling condition pass; a status set by the link
  // attempt is kept.
  if (me->startKind != APP_START_FOLLOWING) setBootStatus(me, APP_BOOT_FAILED);
  AppMgrEngine_link_network(me, nullptr, 1);
  if (bootStatus(me) == APP_BOOT_FAILED) setBootStatus(me, APP_BOOT_DONE);
  if (removed) {
    APPMGR_LOG("APPMANAGER.procEvent download import failed\n");
    pageEvent(APP_EVENT_IMPORT_FAILED, 0);
  } else {
    APPMGR_LOG("APPMANAGER.procEvent download keyapp failed\n");
    pageEvent(APP_EVENT_KEYAPP_MISSING, 1);
  }
  const long long now = static_cast<long long>(sdk_time_getMs());
  APPMGR_LOG("APPMANAGER.procEvent me->flag_startup_finished:%d (time:%lld)\n", AppMgrEngine_startupFinished(me), now);
  if (AppMgrEngine_startupFinished(me) == 0) {
    AppMgrEngine_setStartupFinished(me, 2);
    APPMGR_LOG("APPMANAGER.procEvent 2 BOOT FINISHED.:%lld\n", now);
    APPMGR_LOG("APPMANAGER.procEvent me->start_index:%d (time:%lld)\n", me->start_index, now);
    taskFinished(me);
  }
}

// The order matters: the fall-back excludes everything else, completions come before scheduling,
// and the deadline is tested last, after finished transfers have had their chance to change the
// boot state.
void tick(AppMgrEngine *me) {
  const int64_t now = sdk_time_getMs();
  // While this status lasts, each tick is spent on the fall-back alone; completions, monitor and
  // deadline wait for a later one.
  if ((me->flags & APP_ENGINE_STARTED) && bootStatus(me) == APP_BOOT_OC) {
    bootFallback(me);
    return;
  }
  // A boot that has already failed must not be reported a second time through bootTimeout.
  if (me->bootDeadline != 0 && bootStatus(me) == APP_BOOT_FAILED) me->bootDeadline = 0;
  AppDownloadManager *dm = me->pDownloadManager;
  // A transfer that finished is taken in here too: while an import package is on its way the
  // scheduler below is held until that package has been checked.
  AppDownloadManager_runCompletions(dm);
  // Read after the completions, so a status they change counts in this same tick.
  const int status = bootStatus(me);
  // Requests go out only with the pending bit set, a download in the list and the request time
  // strictly past. A time equal to now waits for the next tick; a time of 0 passes at once.
  if ((status == APP_BOOT_DONE || status == APP_BOOT_ALLINFO) && (dm->flags & APP_DLMGR_BOOT_PENDING) &&
      dm->numDownloads > 0 && dm->nextRequestTime < now) {
    AppDownloadManager_check(dm, 1);
    scheduleRequests(dm);
  }
  AppRegisterManager *rm = me->pRegisterManager;
  if (me->eitCache && (me->eitCache->pending > 0 || me->eitCache->inWork != nullptr))
    AppRegisterManager_procEitRequest(rm);
  // The monitor needs exactly 1 here. The value 2, set by finishStartup and bootTimeout, does not
  // start it from the tick.
  if (AppMgrEngine_startupFinished(me) == 1 && (rm->flags & APP_REGMGR_COMPLETE) &&
      (rm->nextMonitorTime == 0 || rm->nextMonitorTime <= now))
    AppRegisterManager_monitorApp(rm);
  // The clock is read again because the steps above take time, so a deadline that passed meanwhile
  // is handled in this tick.
  if (me->bootDeadline != 0 && me->bootDeadline <= sdk_time_getMs()) bootTimeout(me);
}

// Every 64-bit time the engine holds, for the timer service.
template <typename F>
void forEachTime(AppMgrEngine *me, F &&f) {
  // The callback receives references, so one walk serves both reading and shifting. The monitor
  // time is handed over even when it is 0, which is why the callbacks test for 0 themselves.
  AppRegisterManager *rm = me->pRegisterManager;
  if (rm->flags & APP_REGMGR_COMPLETE) f(rm->nextMonitorTime);
  AppDownloadManager *dm = me->pDownloadManager;
  if (dm->nextRequestTime != 0) f(dm->nextRequestTime);
  for (uint16_t i = 0; i < dm->numDownloads; ++i)
    if (dm->listDownloads[i]->deadline != 0) f(dm->listDownloads[i]->deadline);
}

// Kind 2 treats p2 as a pointer to a time and lowers it to the earliest one found: 5000 with
// stored times 7000 and 3000 becomes 3000. Kind 3 treats p2 as an amount to subtract: with 1000,
// 3000 becomes 2000. A time of 0 means unset and is skipped in both.
void timerService(AppMgrEngine *me, uintptr_t kind, uintptr_t p2) {
  if (kind == 2 && p2 != 0) {
    auto *earliest = reinterpret_cast<int64_t *>(p2);
    forEachTime(me, [&](int64_t &t) {
      if (t != 0 && t < *earliest) *earliest = t;
    });
  } else if (kind == 3) {
    const auto shift = static_cast<int64_t>(p2);
    forEachTime(me, [&](int64_t &t) {
      if (t != 0) t -= shift;
    });
  }
  // The EIT cache gets the same query after the engine's own times, so under kind 2 it sees the
  // value already lowered here.
  AppEitCache_timerQuery(me->eitCache, static_cast<int>(kind), p2);
}

// An item without any URL also counts as carousel-only, so AppRegisterManager_monitorApp holds its
// check until the update state is 1.
bool carouselOnly(const AppRegItem *x) {
  for (uint16_t i = 0; i < x->numUrls; ++i)
    if (x->urls[i]->protocol_type != APP_URL_DVB) return false;
  return true;
}

}  // namespace
}  // namespace appmgr

using namespace appmgr;

extern "C" {

int AppMgrEngine_procEvent(void *handle, int message, uintptr_t p1, uintptr_t p2) {
  auto *me = static_cast<AppMgrEngine *>(handle);
  if (me == nullptr) {
    APPMGR_LOG("[AppMgrEngine_procEvent]me== NULL\n");
    return 0;
  }
  // Done on the first message of whatever kind, ahead of the work-control test, so the stored
  // applications are registered as installed before a tick or key uses them. Clearing the bit
  // keeps it to one run.
  if ((me->flags & APP_ENGINE_NVRAM_INSTALL) && me->pRegisterManager) {
    AppRegisterManager_installFromNvram(me->pRegisterManager);
    me->flags &= ~APP_ENGINE_NVRAM_INSTALL;
  }
  AppMgrEngine_printTime("APPMANAGER.procEvent", 0);
  // Without this bit ticks, timer queries and keys all end here with 0.
  if ((me->flags & APP_ENGINE_WORK_CONTROL) == 0) return 0;
  // The wait is set to 2 before startWith, so the following messages do not start the engine
  // again.
  if (httpWait(me) == 1 && networkConnected()) {
    const bool first = configItem(48, 0) == 2;
    APPMGR_LOG("APPMANAGER.procEventBoot(%s) tmnow = %lld \n", first ? "START_APPMGR_FIRST" : "START_APPMGR_FOLLOWING",
               static_cast<long long>(sdk_time_getMs()));
    setHttpWait(me, 2);
    startWith(me, first ? APP_START_FIRST : APP_START_FOLLOWING);
  }
  switch (engineMessage(message)) {
    case kTick:
      tick(me);
      AppPromptManager_onTimer(me->promptManager, 0, 0, 0);
      return 0;
    case kTimer:
      timerService(me, p1, p2);
      AppPromptManager_onTimer(me->promptManager, 1, static_cast<int>(p1), p2);
      return 0;
    case kKey:
    case kKeyRepeat:
      // The key map answers only while key handling is on; without it no key is taken. A key
      // the map leaves (0) is not passed on by the shell: pages get their keys from the browser.
      if ((me->flags & APP_ENGINE_KEY_ENABLE) == 0) return 0;
      return AppRegisterManager_procIrKey(me->pRegisterManager, static_cast<uint16_t>(p1), APP_KEY_PRESS);
    default: return 0;
  }
}

// Returns 1 whatever the single items gave. An item that fails loses its NVRAM flag inside
// AppRegItem_installFromNvram, so a later walk skips it.
int AppRegisterManager_installFromNvram(AppRegisterManager *rm) {
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x && (x->flags & APP_FLAG_IN_NVRAM)) AppRegItem_installFromNvram(x, 0);
  }
  return 1;
}

// Works in two passes: the first opens each link's record just to learn its size, so a missing
// record fails the item before anything is unpacked; the second determines the package type and
// unpacks.
int AppRegItem_installFromNvram(AppRegItem *x, int style) {
  if (x == nullptr) return 0;
  // The shared failure exit. A null name skips the first message, and the item stops counting as
  // held in NVRAM in either case.
  auto fail = [&](const char *name) {
    if (name) DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.AppRegItem_installFromNvram check app failed :%s\n", name);
    APPMGR_LOG("APPMANAGER.AppRegItem_installFromNvram error.\n");
    x->flags &= ~APP_FLAG_IN_NVRAM;
    return 0;
  };
  // The links walked are capped at the size of this array, so sizes[i] stays in range in both
  // passes.
  int sizes[APP_LINK_INLINE * 8] = {};
  const int links = x->numlks < static_cast<int>(std::size(sizes)) ? x->numlks : static_cast<int>(std::size(sizes));
  for (int i = 0; i < links; ++i) {
    const char *name = x->links[i]->savedapx.text;
    int length = 0;
    uint8_t *record = AppManagerNvram_openFile(name, APP_NVRAM_TYPE_APP, nullptr, &length);
    if (record == nullptr) return fail(name);
    sizes[i] = length - APP_NVRAM_HEAD_SIZE;
    AppManagerNvram_close(record);
  }
  for (int i = 0; i < links; ++i) {
    const char *name = x->links[i]->savedapx.text;
    uint32_t offset = 0;
    // Finds the kind of package and where its archive section begins. A type with both low bits
    // clear fails the item.
    const int type = packageType(name, static_cast<size_t>(sizes[i]), &offset, APP_SOURCE_NVRAM);
    if ((type & 3) == 0) return fail(name);
    uint8_t *record = AppManagerNvram_openFile(name, APP_NVRAM_TYPE_APP, nullptr, nullptr);
    if (record == nullptr) return fail(name);
    APPMGR_LOG("APPMANAGER.AppRegItem_installFromNvram openfile:%s\n", name);
    AppUnpackRequest r{};
    r.sourceKind = APP_SOURCE_NVRAM;
    r.path = name;
    r.stream = record;
    r.size = static_cast<size_t>(sizes[i]);
    // The five bytes are the section head, a type byte and a four-byte length. With size 1000 and
    // offset 95 the archive starts at 100 and is 900 long; the test below keeps the unsigned
    // subtraction from wrapping.
    r.archiveOffset = offset + 5;
    r.archiveLength = r.size > r.archiveOffset ? r.size - r.archiveOffset : 0;
    r.nvramCopy = 2;
    const int p = x->productId;
    // Products 0, 2, 3, 4 and 7 give class 0, product 5 gives 2, and others such as 1 or 6 give 1.
    r.productClass = (p == 0 || p == 2 || p == 3 || p == 4 || p == 7) ? 0 : p == 5 ? 2 : 1;
    r.linkIndex = i;
    r.style = style;
    int usedUrl = 0;
    const int result = unpackPackage(x, r, &usedUrl);
    // Closed before the result is looked at, so a failed unpacking does not leave the record open.
    AppManagerNvram_close(record);
    if (result == 0) return fail(nullptr);
  }
  printAppInfo(x);
  AppRegisterManager *rm = x->parent;
  // Product 6 replaces the fall-back directory on each installation, product 5 only fills an EIT
  // path that is still null. AppMgrEngine_loadStreamOf reads files from the fall-back directory.
  if (rm && (x->productId == 6 || (x->productId == 5 && rm->eitDataPath == nullptr))) {
    char dir[96];
    AppRegItem_getLocalDir(x, dir, sizeof dir, 1);
    char **slot = x->productId == 6 ? &rm->fallbackDir : &rm->eitDataPath;
    DVBC_FREE(*slot);
    *slot = DVBC_STRDUP(dir);
    if (x->productId == 6) dvbcore_appInstalledHook();
  }
  // Reached only after each walked link has been unpacked, so a partly installed item does not
  // carry these flags.
  x->flags |= APP_FLAG_INSTALLED | APP_FLAG_NVRAM_INSTALLED;
  return 1;
}

void AppRegisterManager_monitorApp(AppRegisterManager *rm) {
  if (rm == nullptr) return;
  const int64_t now = sdk_time_getMs();
  // While the box is not enabled nothing is checked, and the next attempt comes two seconds later.
  if ((rm->flags & APP_REGMGR_STB_ENABLED) == 0) {
    rm->nextMonitorTime = now + 2000;
    return;
  }
  if (rm->engine && bootStatus(rm->engine) == APP_BOOT_FAILED) AppMgrEngine_link_network(rm->engine, nullptr, 1);
  int64_t earliest = 0;
  // Keeps the smallest time seen; 0 stands for none yet.
  auto take = [&](int64_t t) {
    if (earliest == 0 || t < earliest) earliest = t;
  };
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x == nullptr || (x->flags & APP_FLAG_FROM_ALLINFO)) continue;
    if (x->monitorType != 10 && x->monitorType != 11) continue;
    // Type 11 is checked only while its application is the current one, type 10 regardless of
    // that.
    if (x->monitorType == 11 && x != rm->pCurrentApp) continue;
    // An item seen for the first time is only scheduled: at 100000 with an interval of 60000 its
    // first check falls at 160000. The at-once flag skips this delay.
    if (x->next_check_time == 0 && (rm->flags & APP_REGMGR_MONITOR_AT_ONCE) == 0) {
      x->next_check_time = now + x->monitorInterval;
      take(x->next_check_time);
      continue;
    }
    if (x->flags & APP_FLAG_IN_MONITOR) continue;
    // Compared with the planned monitor time, not the clock: with a plan of 160000, an item due at
    // 200000 only contributes its time to the next plan.
    if (x->next_check_time > rm->nextMonitorTime) {
      take(x->next_check_time);
      continue;
    }
    x->next_check_time = now + x->monitorInterval;
    take(x->next_check_time);
    for (uint16_t u = 0; u < x->numUrls; ++u) {
      const AppUrl *url = x->urls[u];
      if (url->protocol_type == APP_URL_DVB && url->major_id == rm->netid && (!url->major_id || !url->minor_id))
        APPMGR_LOG("[AppRegisterManager_monitorApp]!appurl->major_id || !appurl->minor_id!!!\n");
    }
    // An item fed only by carousel is checked when its update state is 1. Clearing the state makes
    // one signal give one check.
    if (carouselOnly(x)) {
      const int state = static_cast<int>((x->flags & APP_FLAG_UPDATE_STATE_MASK) >> APP_FLAG_UPDATE_STATE_SHIFT);
      if (state != 1) continue;
      x->flags &= ~APP_FLAG_UPDATE_STATE_MASK;
    }
    APPMGR_LOG("APPMANAGER.monitorApp[checkUpdate]: regid:%d, monitortype:%d\n", x->id, x->monitorType);
    checkUpdate(rm, x, x->monitorType == 10 ? APP_FORCE_UPDATE : APP_FORCE_WAIT, 0);
  }
  // With no item to wait for, the monitor looks again after ten seconds. The at-once flag is
  // dropped here, after the whole list has had its use of it.
  rm->nextMonitorTime = earliest != 0 ? earliest : now + 10000;
  rm->flags &= ~APP_REGMGR_MONITOR_AT_ONCE;
}

void AppMgrEngine_printTime(const char *text, int64_t time) {
  auto line = [&](const char *kind, int64_t ms, time_t seconds) {
    struct tm t {};
    gmtime_r(&seconds, &t);
    DVBC_LOG("[DVBCORE][APPMANAGER]%s, %s: %lld[%04d%02d%02d&%02d:%02d:%02d]\n", text ? text : "", kind,
             static_cast<long long>(ms), t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  };
  // A time given by the caller is logged on each call; the limit below applies to the system time
  // alone.
  if (time != 0) line("time", time, static_cast<time_t>(time / 1000));
  static int64_t last = 0;
  const int64_t now = sdk_time_getMs();
  // At most one line in five seconds, shared by all callers: after 100000, 103000 stays quiet and
  // 105000 logs. A clock that has gone back logs at once.
  if (last != 0 && now - last < 5000 && now >= last) return;
  last = now;
  line("systime", now, static_cast<time_t>(sdk_time_getWallClock(nullptr)));
}

void printAppInfo(const AppRegItem *x) {
  if (x == nullptr) return;
  DVBC_LOG("[DVBCORE][APPMANAGER]<entry>%s</entry>\n", textOf(x->entry.text));
  DVBC_LOG("[DVBCORE][APPMANAGER]<exitpage>%s</exitpage>\n", textOf(x->exitpage.text));
  for (uint16_t i = 0; i < x->numlks; ++i)
    DVBC_LOG("[DVBCORE][APPMANAGER]<linkname>%s</linkname><savedapx>%s</savedapx>\n", textOf(x->links[i]->linkname.text),
             textOf(x->links[i]->savedapx.text));
  DVBC_LOG("[DVBCORE][APPMANAGER]<location>%s</location>\n", textOf(x->location.text));
  DVBC_LOG("[DVBCORE][APPMANAGER]<mainpage>%s</mainpage>\n", textOf(x->mainpage.text));
  DVBC_LOG("[DVBCORE][APPMANAGER]<currentTypeUrl>%s</currentTypeUrl>\n", textOf(x->currentTypeUrl.text));
  DVBC_LOG("[DVBCORE][APPMANAGER]<name>%s</name>\n", textOf(x->name.text));
  DVBC_LOG("[DVBCORE][APPMANAGER]<source>%s</source>\n", textOf(x->source.text));
  for (uint16_t i = 0; i < x->numUrls; ++i)
    DVBC_LOG("[DVBCORE][APPMANAGER]<updateUrl>%s[protocol_type|id = %d|%d.%d]</updateUrl>\n", textOf(x->urls[i]->url),
             x->urls[i]->protocol_type, x->urls[i]->major_id, x->urls[i]->minor_id);
  // The array follows struct tm: seconds first, month from 0, year from 1900. {0, 30, 12, 1, 0,
  // 124} prints 2024-01-01 12:30:00.
  DVBC_LOG("[DVBCORE][APPMANAGER]<endtime>%04d-%02d-%02d %02d:%02d:%02d</endtime>\n", x->endtime[5] + 1900,
           x->endtime[4] + 1, x->endtime[3], x->endtime[2], x->endtime[1], x->endtime[0]);
  static const char *const kEit[] = {"EITINFO_NONE", "EITINFO_ONLY", "EITINFO_DATE", "EITINFO_FREQ"};
  const int mode = x->eitinfo ? x->eitinfo->mode : EITINFO_NONE;
  // A mode outside 0 to 3 prints as the first name, which keeps the index inside the table.
  DVBC_LOG("[DVBCORE][APPMANAGER]<EitInfoStatus>%s</EitInfoStatus>\n", kEit[mode >= 0 && mode < 4 ? mode : 0]);
  for (uint16_t i = 0; i < x->numIrKeys; ++i) {
    const AppIrKey *k = x->irkey_list[i];
    DVBC_LOG("[DVBCORE][APPMANAGER]<IRKEY>%d_%d_%d = %s</IRKEY>\n", k->keycode, k->eventcode, k->key_app,
             textOf(k->url.text));
  }
  DVBC_LOG("[DVBCORE][APPMANAGER]<monitorInterval>%lld</monitorInterval><size>%d</size><drvid>%d</drvid>"
           "<productId>%d</productId><id>%d</id><version>%d.%d</version><monitorType>%02d</monitorType>"
           "<storage>%d</storage><priority>%d</priority><exitprompt>%d</exitprompt>\n",
           static_cast<long long>(x->monitorInterval), x->size, x->drvid, x->productId, x->id, x->version[0],
           x->version[1], x->monitorType, static_cast<int>(x->flags & APP_FLAG_STORAGE_MASK),
           static_cast<int>((x->flags & APP_FLAG_PRIORITY_MASK) >> APP_FLAG_PRIORITY_SHIFT),
           (x->flags & APP_FLAG_EXITPROMPT) ? 1 : 0);
}

void listRegitems(const AppRegisterManager *rm) {
  if (rm == nullptr) return;
  DVBC_LOG("[DVBCORE][APPMANAGER]registry count = %d\n", rm->numItems);
  for (uint16_t i = 0; i < rm->numItems; ++i) {
    const AppRegItem *x = rm->items[i];
    DVBC_LOG("[DVBCORE][APPMANAGER]  %s entry=%s\n", textOf(x->name.text), textOf(x->entry.text));
    for (uint16_t l = 0; l < x->numlks; ++l)
      DVBC_LOG("[DVBCORE][APPMANAGER]    linkname=%s\n", textOf(x->links[l]->linkname.text));
    for (uint16_t u = 0; u < x->numUrls; ++u)
      DVBC_LOG("[DVBCORE][APPMANAGER]    updateUrl=%s\n", textOf(x->urls[u]->url));
  }
}

void AppMgrEngine_printTS(AppMgrEngine *me, const char *tag) {
  if (me == nullptr || siProperty(me, 503) == nullptr) return;
  uint32_t frequency = 0;
  // The ids start at 0xFFFF, so that is what the line shows if getCurrentTS leaves them alone.
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  getCurrentTS(me, &frequency, &onid, &tsid);
  APPMGR_LOG("APPMANAGER.[_%s_] frequency = 0x%x onid|tsid = 0x%x|0x%x netid = %d\n", tag ? tag : "", frequency, onid,
             tsid, me->pRegisterManager ? me->pRegisterManager->netid : 0xFFFF);
}

}  // extern "C"
