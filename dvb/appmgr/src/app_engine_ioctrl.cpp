// The engine's command entry: downloads by URL, installs, uninstalls, the registry queries of
// pages, the start-up end, work control, the transport-stream switches and hidden-search
// results of the SI engine and the carousel changes of the DVB message module; with the small
// routines they use (the current transport stream, the component-tag lookup, the automatic
// mounting of carousels) and the prompt and channel-URL forwarders.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_engine.h"
#include "app_engine_internal.h"
#include "app_keys.h"
#include "app_nvram.h"
#include "app_prompt.h"
#include "app_paths.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "dsmcc_manager.h"
#include "dsmcc_oc_ctrl.h"
#include "dvb_delivery.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_guards.h"
#include "dvbc_shell.h"
#include "sdk_file.h"
#include "sdk_print.h"

namespace appmgr {
namespace {

// workControl passes this to tsSwitched in place of a tune result. It is nonzero, so it takes the
// success path, but the steps that belong to a real tune (cancelling carousel transfers, moving
// the boot status on) are skipped for it.
constexpr uintptr_t kReevaluate = 0x7FFFFFFF;
// Counts the terminating zero, so the longest path taken is 255 characters. Command 15 also hands
// this size on for the caller's own buffer, which must therefore hold 256 bytes.
constexpr size_t kPathRoom = 256;

// The argument is the address of the caller's result slot, and a zero address drops the result. T
// decides how many bytes are written, so it must match the type the caller put there.
template <typename T>
void put(uintptr_t argument, T value) {
  if (argument != 0) *reinterpret_cast<T *>(argument) = value;
}

// A slot holding an int on the way in and the item it names (or null) on the way out.
template <typename F>
void lookUp(uintptr_t argument, F &&find) {
  if (argument == 0) return;
  // The key is read before the same slot is overwritten with the pointer. Only 32 bits are read
  // but a whole pointer is written, so the caller's slot must be pointer-sized.
  const int key = *reinterpret_cast<int32_t *>(argument);
  *reinterpret_cast<uintptr_t *>(argument) = reinterpret_cast<uintptr_t>(find(key));
}

bool startsNoCase(const char *text, const char *prefix) {
  return text && strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// The origin ("scheme://host[:port]") of an http(s) URL.
size_t originLength(const char *url) {
  const char *scheme = std::strstr(url, "://");
  if (scheme == nullptr) return 0;
  const char *host = scheme + 3;
  const char *end = host;
  while (*end && *end != '/' && *end != '\\' && *end != '?' && *end != '#') ++end;
  return end == host ? 0 : static_cast<size_t>(end - url);
}

bool sameOrigin(const char *a, const char *b) {
  const size_t n = originLength(a);
  return n != 0 && n == originLength(b) && strncasecmp(a, b, n) == 0;
}

// Searches by the item's id, not by its index. Commands 5 and 18 use it, while command 13 takes an
// index.
AppRegItem *itemById(AppRegisterManager *rm, int id) {
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x && x->id == id) return x;
  }
  return nullptr;
}

AppDownload *downloadByRegid(AppDownloadManager *dm, int id) {
  for (uint16_t i = 0; i < dm->numDownloads; ++i)
    if (dm->listDownloads[i]->regid == id) return dm->listDownloads[i];
  return nullptr;
}

// The item an "app://" base names (or the current application, or the first of product 1);
// null when the base names a source location that does not exist.
AppRegItem *targetItem(AppRegisterManager *rm, const char *base, bool *refused) {
  *refused = false;
  if (base != nullptr && startsNoCase(base, "app://")) {
    const char *rest = base + 6;
    char rewritten[kPathRoom + 16];
    // A base that already has the "SLD_" form goes to the registry as it stands. Any other must
    // first have its location text replaced by the location's id.
    if (!startsNoCase(rest, "SLD_")) {
      const AppSourceLocation *found = nullptr;
      size_t used = 0;
      for (uint8_t i = 0; i < rm->numLocations; ++i) {
        const AppSourceLocation &l = rm->locations[i];
        const char *text = l.text ? l.text : l.room;
        const size_t n = std::strlen(text);
        // The longest matching location text wins, so with locations "disk" and "disk/apps" a base
        // under "disk/apps" is resolved by the second, whatever their order in the table. Empty
        // texts are skipped because they would match everything.
        if (n > 0 && strncasecmp(rest, text, n) == 0 && n > used) {
          found = &l;
          used = n;
        }
      }
      if (found == nullptr) {
        *refused = true;
        return nullptr;
      }
      // With location "disk" of id 3, "disk/game/a.htm" has used = 4. The separator is stepped
      // over and the result is "SLD_3/game/a.htm".
      const char *tail = rest + used;
      if (*tail == '/' || *tail == '\\') ++tail;
      std::snprintf(rewritten, sizeof rewritten, "%s%d/%s", "SLD_", found->id, tail);
      rest = rewritten;
    }
    if (AppRegItem *x = AppRegisterManager_findByPath(rm, rest)) return x;
  }
  if (rm->pCurrentApp) return rm->pCurrentApp;
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x && x->productId == 1) return x;
  }
  return nullptr;
}

void downloadByUrl(AppMgrEngine *me, int op, AppDownloadCommand *c) {
  const char *label = op == 1 ? "QUICKINSTALL" : "DOWNLOAD";
  // Set before any check, so that every early return below leaves -1 as the caller's sign that no
  // download was made.
  c->id = -1;
  char path[kPathRoom] = {};
  const char *given = c->path ? c->path : "";
  std::snprintf(path, sizeof path, "%s", given);
  // A cut path names another file than the page asked for: nothing is fetched.
  if (std::strlen(given) >= kPathRoom) {
    APPMGR_LOG("[AppMgrEngine_ioctrl]strlen(dpath) >= 256 \n");
    return;
  }
  app_manager_normalize_path(path, static_cast<int>(std::strlen(path)));
  const int kind = AppMgr_urlKind(path);
  APPMGR_LOG("APPMANAGER.ioctrl new download url = %s time:%lld\n", path, static_cast<long long>(sdk_time_getMs()));
  AppRegisterManager *rm = me->pRegisterManager;
  AppRegItem *item = nullptr;
  char url[2 * kPathRoom] = {};
  // These kinds are complete addresses, so the base is ignored. All other paths are resolved
  // against the base page or handed on with an item.
  if (kind == APP_URL_UI || kind == APP_URL_HTTP || kind == APP_URL_DVB) {
    std::snprintf(url, sizeof url, "%s", path);
  } else if (c->base != nullptr && !startsNoCase(c->base, "app://")) {
    if (AppMgr_urlKind(c->base) == APP_URL_OTHER) return;
    char base[kPathRoom] = {};
    std::snprintf(base, sizeof base, "%s", c->base);
    app_manager_normalize_path(base, static_cast<int>(std::strlen(base)));
    char *cut = std::strrchr(base, '/');
    char *back = std::strrchr(base, '\\');
    if (back > cut) cut = back;
    if (cut) cut[1] = '\0';
    if (app_manager_join_url(url, sizeof url, base, path) == 0) return;
  } else {
    bool refused = false;
    item = targetItem(rm, c->base, &refused);
    // Two outcomes give no item. An unknown source location returns quietly, while having no
    // candidate application at all is reported through the breakpoint message.
    if (item == nullptr) {
      if (!refused) DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.ioctrl the regItem is NULL!!!!\n");
      return;
    }
    std::snprintf(url, sizeof url, "%s", path);
  }
  // The check comes after joining because it must judge the address that will be fetched, not the
  // text the page passed in.
  if (AppMgrEngine_urlAllowed(me, url) == 0) {
    APPMGR_LOG("APPMANAGER.ioctrl %s refused url = %s\n", label, url);
    return;
  }
  APPMGR_LOG("APPMANAGER.ioctrl %s new url = %s start : %lld\n", label, url, static_cast<long long>(sdk_time_getMs()));
  AppDownload *d = download(me->pDownloadManager, item, url, op == 1 ? APP_INSTALL_QUICK : APP_INSTALL_DOWNLOAD, 6);
  c->id = d ? d->regid : -1;
  APPMGR_LOG("APPMANAGER.ioctrl %s return id: %d\n", label, c->id);
  me->flags |= APP_ENGINE_REGISTRY_DIRTY;
}

// Operations 3 and 4 follow the same path here and differ only in the log label. The id is the one
// downloadByUrl returned, and the install starts only once that download has reached
// STATUS_DSUCCESS.
void installById(AppMgrEngine *me, int op, int id) {
  const char *label = op == 3 ? "PRELOAD" : "INSTALL";
  AppDownload *d = downloadByRegid(me->pDownloadManager, id);
  if (d == nullptr) {
    APPMGR_LOG("APPMANAGER.ioctrl %s ERROR: no found!\n", label);
    return;
  }
  if (d->dstatus != STATUS_DSUCCESS) {
    APPMGR_LOG("APPMANAGER.ioctrl %s ERROR: no download! status=%d, id=%d\n", label, d->dstatus, id);
    return;
  }
  AppDownload_install(d, nullptr, 0);
}

void uninstallById(AppMgrEngine *me, int id) {
  AppRegItem *x = itemById(me->pRegisterManager, id);
  if (x == nullptr) {
    APPMGR_LOG("APPMANAGER.UNINSTALL can not uninstall app:%d!\n", id);
    return;
  }
  // The flag has to be on the item before uninstallRegitem runs, since the item is not touched
  // again afterwards.
  if (x->productId == APP_KEYPRODUCT_EIT_DATA) x->flags |= APP_FLAG_PURGE_EIT;
  uninstallRegitem(me->pRegisterManager, x, 1);
  AppMgrEngine_save(me->pRegisterManager);
}

void deleteAll(AppMgrEngine *me) {
  // The download manager is created with a pointer to the register manager, so it is taken down
  // first and, further down, built again last.
  AppDownloadManager_delete(me->pDownloadManager);
  AppRegisterManager *rm = me->pRegisterManager;
  // Runs from the last index to the first, so that an item leaving the list does not shift those
  // still to be visited.
  for (int i = AppRegisterManager_getCount(rm) - 1; i >= 0; --i)
    if (AppRegItem *x = AppRegisterManager_getItem(rm, i)) uninstallRegitem(rm, x, 1);
  AppRegisterManager_delete(rm);
  me->pRegisterManager = AppRegisterManager_new(me);
  me->pDownloadManager = AppDownloadManager_new(me, me->pRegisterManager);
  addDefaultUi(me);
  sdk_file_delete("appManager", SDK_FILE_AREA_BASE);
  // This tests the flags of the newly created registry, not those of the deleted one.
  if (me->pRegisterManager && (me->pRegisterManager->flags & APP_REGMGR_STB_ENABLED)) setBootStatus(me, APP_BOOT_DONE);
}

void startupEnd(AppMgrEngine *me, uintptr_t argument) {
  APPMGR_LOG("APPMANAGER.ioctrl AppManager startup finished!!!\n");
  // The slot answers whether this call ended the start-up. It stays 0 when the start-up was
  // already finished and becomes 1 only after the steps below have run.
  put<int32_t>(argument, 0);
  if (AppMgrEngine_startupFinished(me) == 1) return;
  setBootStatus(me, APP_BOOT_FAILED);
  // automount_oc does nothing while the import is pending, so clearing this bit lets carousels be
  // mounted after a failed boot. A later successful tune still links the network, because
  // tsSwitched also accepts APP_BOOT_FAILED.
  me->pDownloadManager->flags &= ~APP_DLMGR_IMPORT_PENDING;
  me->pDownloadManager->flags |= APP_DLMGR_BOOT_PENDING;
  AppMgrEngine_setStartupFinished(me, 1);
  APPMGR_LOG("APPMANAGER.ioctrl BOOT FAILED: %lld\n", static_cast<long long>(sdk_time_getMs()));
  taskFinished(me);
  put<int32_t>(argument, 1);
}

int downloadCount(AppMgrEngine *me) {
  int n = 0;
  const AppDownloadManager *dm = me->pDownloadManager;
  for (uint16_t i = 0; i < dm->numDownloads; ++i) {
    const AppDownload *d = dm->listDownloads[i];
    // Downloads in these three states are left out of the count, as are silent ones, so the number
    // can be smaller than numDownloads.
    if (d->dstatus == STATUS_IOUT || d->dstatus == STATUS_EXIST || d->dstatus == STATUS_IFINISH) continue;
    if (d->flags & APP_DOWNLOAD_SILENT) continue;
    ++n;
  }
  APPMGR_LOG("APPMANAGER.[getDownloadNums] downloads = %d\n", n);
  return n;
}

// Makes the monitored items that have a URL in network group major due for a check now. A negative
// kind accepts any protocol and also clears the update state of monitored items outside the group.
// With a kind given, the state of those other items is kept.
void markMonitored(AppRegisterManager *rm, int kind, int major) {
  const int64_t now = sdk_time_getMs();
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    // Cleared before the monitor type is tested, so it applies to every item in the registry.
    x->flags &= ~APP_FLAG_UPDATE_CHECKED;
    if (x->monitorType != 10 && x->monitorType != 11) continue;
    if (kind < 0) x->flags &= ~APP_FLAG_UPDATE_STATE_MASK;
    for (uint16_t u = 0; u < x->numUrls; ++u) {
      const AppUrl *url = x->urls[u];
      if (kind >= 0 && url->protocol_type != kind) continue;
      if (url->major_id != major) continue;
      // The update state is a field inside flags, so its old value is masked out before 1 is put
      // in. One matching URL is enough, hence the break.
      x->flags = (x->flags & ~APP_FLAG_UPDATE_STATE_MASK) | (1u << APP_FLAG_UPDATE_STATE_SHIFT);
      x->next_check_time = now;
      break;
    }
  }
  rm->nextMonitorTime = now;
}

// The group number is the upper 16 bits of the network address: 0x00030002 gives 3. A zero there
// is turned into 0xFFFF, the value netid uses for no known group.
uint16_t majorOf(AppRegisterManager *rm, const char *url) {
  const uint16_t major = static_cast<uint16_t>(setNetworkAddress(rm, url) >> 16);
  return major == 0 ? 0xFFFF : major;
}

void tsSwitched(AppMgrEngine *me, uintptr_t s) {
  AppRegisterManager *rm = me->pRegisterManager;
  APPMGR_LOG("APPMANAGER.tsSwitched tune %s(%d). started appmanger = %d\n", s ? "success" : "failed", static_cast<int>(s),
             (me->flags & APP_ENGINE_STARTED) ? 1 : 0);
  if ((me->flags & APP_ENGINE_STARTED) == 0) return;
  const uint16_t old = rm->netid;
  // Forgotten up front, so that a failed tune, unknown ids or switched-off work control leave no
  // group selected. The old value is kept aside for the comparison below.
  rm->netid = 0xFFFF;
  if ((me->flags & APP_ENGINE_WORK_CONTROL) == 0) {
    if (rm->flags & APP_REGMGR_COMPLETE) {
      int32_t searching = 0;
      if (me->si) DvbSiManager_getProperty(me->si, 515, &searching);
      if (searching == 0) APPMGR_LOG("APPMANAGER.tsSwitched flagSearching = %d\n", searching);
    } else {
      APPMGR_LOG("APPMANAGER.tsSwitched flag_monitor_start = 0\n");
    }
    return;
  }
  if (s != 0) {
    uint32_t frequency = 0;
    uint16_t onid = 0xFFFF, tsid = 0xFFFF;
    getCurrentTS(me, &frequency, &onid, &tsid);
    APPMGR_LOG("APPMANAGER.tsSwitched onid:0x%x, tsid:0x%x\n", onid, tsid);
    if (onid != 0xFFFF && tsid != 0xFFFF) {
      char base[32];
      std::snprintf(base, sizeof base, "dvb://%x.%x.", onid, tsid);
      const uint16_t major = majorOf(rm, base);
      // The box is still in the same group, so netid is put back and nothing else happens: running
      // transfers go on, nothing is mounted again and the boot status stays.
      if (major == old) {
        rm->netid = old;
        APPMGR_LOG("APPMANAGER.tsSwitched same protocol:%d\n", old);
        return;
      }
      // Transfers from the carousels of the stream just left are cancelled before the new group is
      // recorded. A re-evaluation involves no tune, so its transfers are kept.
      if (s != kReevaluate) cancelTransfers(me->pDownloadManager, nullptr, 1);
      // Must be set before automount_oc, which finds the carousels to mount through netid.
      rm->netid = major;
      AppMgrEngine_printTS(me, "tsSwitched");
      bool linked = false;
      if (s != kReevaluate) {
        // A boot that was waiting for this tune is marked as reached and then linked. A boot
        // already declared failed is linked too, but its status is left as it is.
        if (bootStatus(me) == APP_BOOT_TUNING) {
          setBootStatus(me, APP_BOOT_REACHED);
          AppMgrEngine_link_network(me, nullptr, 1);
          linked = true;
        } else if (bootStatus(me) == APP_BOOT_FAILED) {
          AppMgrEngine_link_network(me, nullptr, 1);
          linked = true;
        }
      }
      automount_oc(me);
      // Asks again when no group is set after linking and mounting, so that the marking of
      // monitored items below has one to work with.
      if (rm->netid == 0xFFFF) rm->netid = majorOf(rm, base);
      if (linked) return;
    }
  }
  // A boot still in the tuning state gets here when the tune failed or the stream's ids could not
  // be found, since the successful case has returned after linking. The boot moves on to the
  // carousel status.
  if (s != kReevaluate && bootStatus(me) == APP_BOOT_TUNING) {
    setBootStatus(me, APP_BOOT_OC);
    return;
  }
  // netid can be 0xFFFF here. The negative kind then still clears the update state of monitored
  // items that have no URL in the current group.
  if (rm->flags & APP_REGMGR_COMPLETE) markMonitored(rm, -1, rm->netid);
}

void workControl(AppMgrEngine *me, uintptr_t value) {
  const bool on = value != 0;
  if (on == ((me->flags & APP_ENGINE_WORK_CONTROL) != 0)) return;
  if (on)
    me->flags |= APP_ENGINE_WORK_CONTROL;
  else
    me->flags &= ~APP_ENGINE_WORK_CONTROL;
  DVBC_LOG("APPMANAGER.IOCTL set APPMANAGER_WORK_CONTROL = %d \n", on ? 1 : 0);
  if (on) {
    // The work control bit must already be set, because tsSwitched returns early without it.
    // APP_REGMGR_COMPLETE follows only afterwards, so when it was off, this first evaluation does
    // not mark monitored items.
    tsSwitched(me, kReevaluate);
    me->pRegisterManager->flags |= APP_REGMGR_COMPLETE;
  } else {
    me->pRegisterManager->flags &= ~APP_REGMGR_COMPLETE;
    cancelTransfers(me->pDownloadManager, nullptr, 1);
  }
}

void ocTuneResult(AppMgrEngine *me, uintptr_t success) {
  // A search result counts only while the boot is waiting for one. Late or repeated results are
  // dropped.
  if (bootStatus(me) != APP_BOOT_SEARCHING) return;
  AppRegisterManager *rm = me->pRegisterManager;
  if (success == 0) {
    APPMGR_LOG("APPMANAGER.ocTuneResult search_failed: %lld\n", static_cast<long long>(sdk_time_getMs()));
    APPMGR_LOG("APPMANAGER.ocTuneResult DVB_MESSAGE_HIDE_SEARCH_FAILED\n");
    setBootStatus(me, APP_BOOT_OC);
    return;
  }
  // Set as the fallback first: if no carousel is found below, the early return leaves this status,
  // and only a found component tag raises it to APP_BOOT_REACHED.
  setBootStatus(me, APP_BOOT_OC);
  rm->netid = 0xFFFF;
  if (me->operatorId == 12) me->bootDeadline = sdk_time_getMs() + APP_BOOT_TIMEOUT_DEFAULT;
  const int p = me->boot.boot_pos;
  uint16_t onid = me->boot.onid[p], tsid = me->boot.tsid[p];
  // The ids are passed as local copies because the lookup can replace them. With a nonzero boot
  // frequency they are found anew from it, and the results are then stored in the boot entry.
  const uint8_t tag = AppMgrEngine_findComponentTag(me, &onid, &tsid, me->boot.service_id[p], me->boot.frequency[p]);
  me->boot.onid[p] = onid;
  me->boot.tsid[p] = tsid;
  if (tag == 255) {
    me->boot.onid[p] = me->boot.tsid[p] = 0;
    APPMGR_LOG("APPMANAGER.ocTuneResult can not found the valid oc service freq = 0x%x, onid/tsid/serid=0x%x/0x%x/0x%x!\n",
               me->boot.frequency[p], onid, tsid, me->boot.service_id[p]);
    return;
  }
  me->boot.component_tag[p] = tag;
  char url[64];
  std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/", onid, tsid, me->boot.service_id[p], tag);
  rm->netid = majorOf(rm, url);
  if (rm->netid == 0xFFFF) APPMGR_LOG("[AppMgrEngine_ioctrl]me->pRegisterManager->dvb_protocol_id == 0xffff!!!\n");
  APPMGR_LOG("APPMANAGER.ocTuneResult [DVB_MESSAGE_HIDE_SEARCH_SUCCESS]\n");
  setBootStatus(me, APP_BOOT_REACHED);
  AppMgrEngine_link_network(me, nullptr, 1);
}

const AppNetworkAddress *carouselGroup(AppRegisterManager *rm, uint16_t onid, uint16_t tsid, int *index) {
  char base[32];
  std::snprintf(base, sizeof base, "dvb://%x.%x.", onid, tsid);
  for (uint16_t i = 0; i < rm->numAddresses; ++i) {
    if (rm->addresses[i].kind == APP_URL_DVB && strcasecmp(rm->addresses[i].base, base) == 0) {
      *index = i;
      return &rm->addresses[i];
    }
  }
  return nullptr;
}

int groupIndex(const AppNetworkAddress *g, const char *url) {
  for (uint16_t i = 0; i < g->numSubs; ++i)
    if (strcasecmp(g->subs[i], url) == 0) return i;
  return -1;
}

bool groupHas(const AppNetworkAddress *g, const char *url) { return groupIndex(g, url) >= 0; }

void ocVersionChanged(AppMgrEngine *me, const AppCarouselIds *ids) {
  if ((me->flags & APP_ENGINE_WORK_CONTROL) == 0 || ids == nullptr) return;
  auto *dsmcc = static_cast<DSMCCManager *>(siProperty(me, 506));
  if (dsmcc == nullptr) return;
  DSMCCOCCtrl *oc = DSMCCManager_getCarouselByIds(dsmcc, ids->onid, ids->tsid, ids->service_id, ids->component_tag);
  if (oc == nullptr) return;
  const uint32_t version = DSMCCOCCtrl_getVersion(oc);
  AppRegisterManager *rm = me->pRegisterManager;
  int index = 0;
  const AppNetworkAddress *g = carouselGroup(rm, ids->onid, ids->tsid, &index);
  if (g == nullptr) return;
  char url[64];
  std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/", ids->onid, ids->tsid, ids->service_id, ids->component_tag);
  // The stored version is updated only if this carousel is listed in the group. The marking that
  // follows does not depend on that and covers monitored items with a DVB URL anywhere in the
  // group.
  const int at = groupIndex(g, url);
  if (at >= 0) {
    AppMgrEngine_printTS(me, "ocVersionChanged");
    APPMGR_LOG("APPMANAGER.ocVersion changed %x.%x.%x.%x old|new = %d|%d\n", ids->onid, ids->tsid, ids->service_id,
               ids->component_tag, static_cast<int>(g->versions[at]), static_cast<int>(version));
    g->versions[at] = static_cast<int32_t>(version);
  }
  if (rm->flags & APP_REGMGR_COMPLETE) markMonitored(rm, APP_URL_DVB, index + 1);
}

// The last component of a carousel path ("/" or "\" separated).
const char *lastComponent(const char *path) {
  // A separator at the very end does not start a new component: "a/b/" yields "b/", and
  // componentLength then stops at the slash and gives 1.
  const char *last = path;
  for (const char *p = path; *p; ++p)
    if ((*p == '/' || *p == '\\') && p[1] != '\0') last = p + 1;
  return last;
}

size_t componentLength(const char *c) {
  size_t n = 0;
  while (c[n] && c[n] != '/' && c[n] != '\\') ++n;
  return n;
}

void ocFileChanged(AppMgrEngine *me, const char *path) {
  AppRegisterManager *rm = me->pRegisterManager;
  if ((me->flags & APP_ENGINE_WORK_CONTROL) == 0 || (rm->flags & APP_REGMGR_COMPLETE) == 0 || path == nullptr) return;
  APPMGR_LOG("APPMANAGER.ocFileChanged %s\n", path);
  const char *p = path;
  // The path is read by position: an optional separator, two characters skipped, four hexadecimal
  // digits of service id, then the tag up to the first non-hexadecimal character.
  // "/xx006514/a/index.htm" gives service 0x65 and tag 0x14. Each step stops at the end of a short
  // path.
  if (*p == '/' || *p == '\\') ++p;
  for (int i = 0; i < 2 && *p; ++i) ++p;
  char sid[5] = {};
  for (int i = 0; i < 4 && *p; ++i) sid[i] = *p++;
  const auto serviceId = static_cast<uint16_t>(std::strtoul(sid, nullptr, 16));
  const auto tag = static_cast<uint8_t>(std::strtoul(p, nullptr, 16));
  uint32_t frequency = 0;
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  // The path carries no network or stream ids, so the change is taken to concern the stream tuned
  // now.
  getCurrentTS(me, &frequency, &onid, &tsid);
  int index = 0;
  const AppNetworkAddress *g = carouselGroup(rm, onid, tsid, &index);
  if (g == nullptr) return;
  char url[64];
  std::snprintf(url, sizeof url, "dvb://%x.%x.%x.%x/", onid, tsid, serviceId, tag);
  if (!groupHas(g, url)) return;
  AppMgrEngine_printTS(me, "ocFileChanged");
  APPMGR_LOG("APPMANAGER.ocFileChanged changed %x.%x.%x.%x \n", onid, tsid, serviceId, tag);
  // The changed path runs from the tag digits into the carousel: its last component is the
  // file's name, which is what a link names.
  const char *file = lastComponent(path);
  const size_t fileLength = componentLength(file);
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x->monitorType != 10 && x->monitorType != 11) continue;
    // An item qualifies if at least one of its URLs is a DVB one in this group. Its links are
    // compared only after that.
    bool sameGroup = false;
    for (uint16_t u = 0; u < x->numUrls && !sameGroup; ++u)
      sameGroup = x->urls[u]->protocol_type == APP_URL_DVB && x->urls[u]->major_id == index + 1;
    if (!sameGroup) continue;
    for (uint16_t l = 0; l < x->numlks; ++l) {
      const char *name = x->links[l]->linkname.text;
      // The whole name must match, ignoring case. The length test is needed because the comparison
      // covers only fileLength characters, and "index.html" would otherwise pass for "index.htm".
      if (name == nullptr || std::strlen(name) != fileLength || strncasecmp(name, file, fileLength) != 0) continue;
      x->flags = (x->flags & ~APP_FLAG_UPDATE_STATE_MASK) | (1u << APP_FLAG_UPDATE_STATE_SHIFT);
      x->flags &= ~APP_FLAG_UPDATE_CHECKED;
      x->next_check_time = sdk_time_getMs();
      rm->nextMonitorTime = x->next_check_time;
      // Ends the search at the first matching link, so one call marks at most one item.
      return;
    }
  }
}

int mainAppsMissing(const AppRegisterManager *rm, uint16_t *out) {
  int n = 0;
  for (uint16_t i = 0; i < rm->numMainApps; ++i) {
    // An entry with its top bit set is not counted as missing. From {0x80000005, 7} the count is 1
    // and out[0] is 7. A null out only counts, which is how command 16 gives the caller the array
    // size needed for command 17.
    if (rm->mainApps[i] & INT32_MIN) continue;
    if (out) out[n] = static_cast<uint16_t>(rm->mainApps[i] & 0x7FFFFFFF);
    ++n;
  }
  return n;
}

// The meaning of a depends on op: a plain value, an id, or the address of a slot or structure.
// Results go out through that address. The return value is 0 except for an exit confirmed with
// operation 8.
int command(AppMgrEngine *me, int op, uintptr_t a) {
  AppRegisterManager *rm = me->pRegisterManager;
  switch (op) {
    case 1:
    case 2:
      if (a) downloadByUrl(me, op, reinterpret_cast<AppDownloadCommand *>(a));
      return 0;
    case 3:
    case 4: installById(me, op, static_cast<int>(a)); return 0;
    case 5: uninstallById(me, static_cast<int>(a)); return 0;
    // The local rm points at the deleted registry after this call, so this case must return
    // without using it.
    case 6: deleteAll(me); return 0;
    case 7:
      APPMGR_LOG("APPMANAGER.ioctrl CLEAR_UPDATINGAPP nums = %d\n", rm->numUpdates);
      rm->numUpdates = 0;
      return 0;
    case 8: {
      AppRegItem *x = rm->pCurrentApp;
      if (x == nullptr || (x->flags & APP_FLAG_EXIT_PROMPTED) == 0) return 0;
      // Zero answers the exit prompt with no and just clears the mark. A nonzero value sends the
      // exit key on to the registry as confirmed. Without an open prompt neither happens.
      if (a == 0) {
        x->flags &= ~APP_FLAG_EXIT_PROMPTED;
        return 0;
      }
      AppRegisterManager_procIrKey(rm, UVO_IRKEY_EXIT, APP_KEY_EXIT_CONFIRMED);
      return 1;
    }
    case 9: startupEnd(me, a); return 0;
    case 10:
      // Copies four bytes, the terminating zero included.
      if (a) std::memcpy(reinterpret_cast<char *>(a), "1.0", 4);
      return 0;
    case 11: put<int32_t>(a, downloadCount(me)); return 0;
    case 12: put<int32_t>(a, AppRegisterManager_getCount(rm)); return 0;
    case 13: lookUp(a, [rm](int index) { return AppRegisterManager_getItem(rm, index); }); return 0;
    case 14: put<AppRegItem *>(a, rm->pCurrentApp); return 0;
    case 15:
      if (a) {
        auto *out = reinterpret_cast<char *>(a);
        // Terminated first, so the caller reads an empty string when there is no current
        // application.
        out[0] = '\0';
        if (rm->pCurrentApp) AppRegItem_getProperty(rm->pCurrentApp, 4, out, kPathRoom);
      }
      return 0;
    case 16: put<int32_t>(a, mainAppsMissing(rm, nullptr)); return 0;
    case 17:
      if (a) mainAppsMissing(rm, reinterpret_cast<uint16_t *>(a));
      return 0;
    case 18: lookUp(a, [rm](int id) { return itemById(rm, id); }); return 0;
    case 19: put<AppRegItem *>(a, rm->expiredItem); return 0;
    case 20:
      lookUp(a, [rm](int key) {
        for (uint16_t i = 0; i < rm->numIrKeys; ++i)
          if (rm->irkeys[i]->keycode == key) return rm->irkeys[i]->owner;
        // The cast gives both return statements of the lambda the same type; a bare nullptr would
        // not let its return type be deduced.
        return static_cast<AppRegItem *>(nullptr);
      });
      return 0;
    case 21: put<int32_t>(a, me->boot.boot_from == 1 ? static_cast<int32_t>(me->boot.frequency[me->boot.boot_pos]) : 0); return 0;
    case 22:
      if (a) {
        auto *ids = reinterpret_cast<uint16_t *>(a);
        // The caller must provide room for three 16-bit values. They stay 0xFFFF unless boot_from
        // is 1.
        ids[0] = ids[1] = ids[2] = 0xFFFF;
        if (me->boot.boot_from == 1) {
          const int p = me->boot.boot_pos;
          ids[0] = me->boot.onid[p];
          ids[1] = me->boot.tsid[p];
          ids[2] = me->boot.service_id[p];
        }
      }
      return 0;
    case 23: put<void *>(a, nullptr); return 0;
    case 24: workControl(me, a); return 0;
    case 25: AppPromptManager_serviceChanged(me->promptManager, reinterpret_cast<const uint16_t *>(a)); return 0;
    case 26: tsSwitched(me, a); return 0;
    case 28: ocTuneResult(me, a); return 0;
    case 29:
    case 31: ocVersionChanged(me, reinterpret_cast<const AppCarouselIds *>(a)); return 0;
    case 30: ocFileChanged(me, reinterpret_cast<const char *>(a)); return 0;
    case 32: put<int32_t>(a, (rm->flags & APP_REGMGR_STB_ENABLED) ? 1 : 0); return 0;
    case 34: put<int32_t>(a, AppManagerNvram_getTotalSpace()); return 0;
    case 35: put<int32_t>(a, AppManagerNvram_getFreeSpace()); return 0;
    case 36: put<int32_t>(a, me->importRegid & 0xFFFF); return 0;
    default: return 0;  // 27, 33 and unknown operations change nothing
  }
}

}  // namespace
}  // namespace appmgr

using namespace appmgr;

extern "C" {

int AppMgrEngine_ioctrl(AppMgrEngine *me, int op, uintptr_t argument) {
  if (me == nullptr) {
    APPMGR_LOG("[AppMgrEngine_ioctrl]me == NULL\n");
    return 0;
  }
  // Created after the null check and held until command has returned, so the whole operation runs
  // under it.
  dvbcore::CoreGuard guard;
  return command(me, op, argument);
}

// Answers 1 for an address that may be fetched and 0 otherwise, including for null or empty text.
// downloadByUrl asks here before it creates a download.
int AppMgrEngine_urlAllowed(AppMgrEngine *me, const char *url) {
  if (me == nullptr || url == nullptr || *url == '\0') return 0;
  if (startsNoCase(url, "dvb://")) return 1;
  if (startsNoCase(url, "app://"))
    return std::strstr(url, "..") == nullptr && AppRegisterManager_findByPath(me->pRegisterManager, url + 6) ? 1 : 0;
  if (startsNoCase(url, "http://") || startsNoCase(url, "https://")) {
    // Web addresses pass if they share the origin of the boot URL. Failing that, the neighbour's
    // check must answer exactly 1, and when no such check is set the address is refused.
    if (me->boot.httpUrl && sameOrigin(url, me->boot.httpUrl)) return 1;
    return neighbour().trustedOrigin && neighbour().trustedOrigin(url) == 1 ? 1 : 0;
  }
  // A path relative to an installed application ("app://" base) resolves inside its folder.
  return AppMgr_urlKind(url) == APP_URL_OTHER && std::strstr(url, "://") == nullptr &&
                 std::strstr(url, "..") == nullptr
             ? 1
             : 0;
}

// Each output may be null. Without a delivery system the frequency is 0 and both ids are 0xFFFF,
// which callers treat as an unknown stream.
void getCurrentTS(AppMgrEngine *me, uint32_t *frequency, uint16_t *onid, uint16_t *tsid) {
  uint32_t f = 0;
  uint16_t o = 0xFFFF, t = 0xFFFF;
  auto *delivery = static_cast<DeliverySystem *>(siProperty(me, 503));
  if (delivery != nullptr) {
    DeliverySystem_getProperty(delivery, 3, &f);
    // Property 510 answers three ids: original network, transport stream and service.
    uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    if (me->si) DvbSiManager_getProperty(me->si, 510, ids);
    o = ids[0];
    t = ids[1];
    // Ids above 8191, including the preset 0xFFFF, count as unusable. Both are then dropped
    // together and looked up by frequency in the NIT, so that the pair never mixes two sources.
    if (o > 8191 || t > 8191) {
      o = t = 0xFFFF;
      auto *nit = static_cast<DvbNitManager *>(siProperty(me, 501));
      uint16_t fo = 0xFFFF, ft = 0xFFFF;
      if (nit && DvbNitManager_findTS(nit, &fo, &ft, f)) {
        o = fo;
        t = ft;
      }
    }
    APPMGR_LOG("APPMANAGER.getCurrentTS frequency = 0x%x onid|tsid = 0x%x|0x%x\n", f, o, t);
  }
  if (frequency) *frequency = f;
  if (onid) *onid = o;
  if (tsid) *tsid = t;
}

uint8_t AppMgrEngine_findComponentTag(AppMgrEngine *me, uint16_t *onid, uint16_t *tsid, uint16_t serviceId,
                                      uint32_t frequency) {
  auto *nit = static_cast<DvbNitManager *>(siProperty(me, 501));
  if (nit == nullptr || onid == nullptr || tsid == nullptr) return 255;
  // A nonzero frequency overrides the caller's ids: they are blanked and the stream is searched by
  // frequency. With frequency 0 the given ids select the stream.
  if (frequency != 0) *onid = *tsid = 0xFFFF;
  DvbTSManager *ts = DvbNitManager_findTS(nit, onid, tsid, frequency);
  if (ts == nullptr) return 255;
  DvbSdtManager *sdt = DvbTSManager_getSdt(ts);
  // Without an SDT the count is 0 and the loop is skipped, so the result is 255, the same as for
  // an unknown service or one without a carousel.
  const int count = sdt ? DvbSdtManager_getServiceCount(sdt, 1) : 0;
  for (int i = 0; i < count; ++i) {
    SDTService *s = DvbSdtManager_getServiceByIndex(sdt, i);
    uint16_t ids[3] = {};
    SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
    if (ids[2] == serviceId) return carouselTag(s);
  }
  return 255;
}

int automount_oc(AppMgrEngine *me) {
  if (me == nullptr) return 0;
  AppRegisterManager *rm = me->pRegisterManager;
  AppDownloadManager *dm = me->pDownloadManager;
  const uint16_t id = rm->netid;
  // netid is one-based: 0 and 0xFFFF mean no group, and the largest valid value is numAddresses,
  // whose entry is addresses[id - 1]. Nothing is mounted while an import is pending or the refresh
  // field is 1.
  if (id == 0 || id == 0xFFFF || (dm->flags & APP_DLMGR_IMPORT_PENDING) ||
      ((dm->flags & APP_DLMGR_REFRESH_MASK) >> APP_DLMGR_REFRESH_SHIFT) == 1 || id > rm->numAddresses)
    return 0;
  auto *dsmcc = static_cast<DSMCCManager *>(siProperty(me, 506));
  const AppNetworkAddress &g = rm->addresses[id - 1];
  for (uint16_t i = 0; i < g.numSubs; ++i) {
    const char *sub = g.subs[i];
    unsigned o = 0, t = 0, sid = 0;
    if (std::sscanf(sub, "dvb://%x.%x.%x.", &o, &t, &sid) != 3) continue;
    const char *dot3 = sub + 6;
    for (int k = 0; k < 3 && dot3; ++k) dot3 = std::strchr(dot3 + (k ? 1 : 0), '.');
    if (dot3 == nullptr) continue;
    const size_t prefix = static_cast<size_t>(dot3 + 1 - sub);
    for (int j = 0; j < AppRegisterManager_getCount(rm); ++j) {
      AppRegItem *x = AppRegisterManager_getItem(rm, j);
      for (uint16_t u = 0; u < x->numUrls; ++u) {
        const AppUrl *url = x->urls[u];
        // Only the part up to the service is compared, so an item URL with a different tag on the
        // same service also matches. The tag is then read from the item's own URL, not from the
        // group's entry.
        if (url->protocol_type != APP_URL_DVB || url->major_id != id || strncasecmp(url->url, sub, prefix) != 0) continue;
        const auto tag = static_cast<uint16_t>(std::strtoul(url->url + prefix, nullptr, 16));
        DSMCCOCCtrl *oc = dsmcc ? DSMCCManager_getCarouselByIds(dsmcc, static_cast<uint16_t>(o), static_cast<uint16_t>(t),
                                                                static_cast<uint16_t>(sid), tag)
                                : nullptr;
        // A carousel that the DSM-CC manager does not hold at this moment is passed over. The
        // function still returns 1, which means the group was gone through and not that something
        // was mounted.
        if (oc == nullptr) continue;
        APPMGR_LOG("APPMANAGER.automount_oc 0x%x/0x%x/0x%x/0x%x\n", o, t, sid, tag);
        setFlagAutoMount(oc, 1);
      }
    }
  }
  return 1;
}

int AppMgrEngine_getPromptIdCount(AppMgrEngine *me, uint16_t tsid, uint16_t serviceId) {
  return me ? AppPromptManager_getCurrentIdCount(me->promptManager, tsid, serviceId) : 0;
}
int AppMgrEngine_getPromptIds(AppMgrEngine *me, uint16_t tsid, uint16_t serviceId, uint16_t *ids, int count) {
  return me ? AppPromptManager_getCurrentIds(me->promptManager, tsid, serviceId, ids, count) : 0;
}
// Passes no buffer and a length of 0, so that a caller can learn the size before asking for the
// text with AppMgrEngine_getPromptContent.
int AppMgrEngine_getPromptContentLength(AppMgrEngine *me, uint16_t tsid, uint16_t serviceId, int promptId,
                                        int defaultFlag) {
  return me ? AppPromptManager_getCurrentIdContent(me->promptManager, tsid, serviceId, static_cast<uint16_t>(promptId),
                                                   nullptr, 0, defaultFlag, 0)
            : 0;
}
int AppMgrEngine_getPromptContent(AppMgrEngine *me, uint16_t tsid, uint16_t serviceId, int promptId, int defaultFlag,
                                  char *buffer, int length) {
  // A missing buffer or a length that is not positive ends here with 0 and does not turn into a
  // length query.
  if (me == nullptr || buffer == nullptr || length <= 0) return 0;
  return AppPromptManager_getCurrentIdContent(me->promptManager, tsid, serviceId, static_cast<uint16_t>(promptId),
                                              buffer, length, defaultFlag, 1);
}

}  // extern "C"
