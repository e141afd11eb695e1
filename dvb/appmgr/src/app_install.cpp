// Installation of finished downloads and the download sweep: the items a package described
// join the registry, its files are unpacked into the application cache or the application
// NVRAM, pages hear the outcome; the sweep installs, times out, stops and frees downloads and
// ends a download wave.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>

#include "app_engine.h"
#include "app_engine_internal.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

namespace appmgr {
namespace {

constexpr int kProductSkin = 8;
constexpr int kProductFallback = 6;

AppMgrEngine *engineOf(const AppDownload *d) { return d && d->manager ? d->manager->engine : nullptr; }

int productClass(int productId) {
  switch (productId) {
    case 0: case 2: case 3: case 4: case 7: return 0;
    case 5: return 2;
    default: return 1;
  }
}

int appFileSize(const char *path) {
  const int handle = sdk_ffs_app_open(path, "rb");
  if (handle < 0) return -1;
  const int size = sdk_ffs_app_size(handle);
  sdk_ffs_app_close(handle);
  return size;
}

int storageOf(const AppRegItem *x) { return x ? static_cast<int>(x->flags & APP_FLAG_STORAGE_MASK) : 0; }
void setStorage(AppRegItem *x, int s) { x->flags = (x->flags & ~APP_FLAG_STORAGE_MASK) | (static_cast<uint32_t>(s) & APP_FLAG_STORAGE_MASK); }
int updateState(const AppRegItem *x) { return static_cast<int>((x->flags & APP_FLAG_UPDATE_STATE_MASK) >> APP_FLAG_UPDATE_STATE_SHIFT); }
void setUpdateState(AppRegItem *x, int s) {
  x->flags = (x->flags & ~APP_FLAG_UPDATE_STATE_MASK) | ((static_cast<uint32_t>(s) & 3) << APP_FLAG_UPDATE_STATE_SHIFT);
}
int infoMsg(const AppDownload *d) { return static_cast<int>((d->flags & APP_DOWNLOAD_SECTIONS_MASK) >> APP_DOWNLOAD_SECTIONS_SHIFT); }
bool silent(const AppDownload *d) { return (d->flags & APP_DOWNLOAD_SILENT) != 0; }
bool quickOrDownload(int style) { return style == APP_INSTALL_QUICK || style == APP_INSTALL_DOWNLOAD; }

const char *firstUrl(const AppDownload *d) { return d->numAddresses > 0 && d->addresses[0].url ? d->addresses[0].url : ""; }
const char *firstName(const AppDownload *d) { return d->countlks > 0 && d->files[0].name ? d->files[0].name : ""; }

// Removes the downloaded package files (application file system copies) from index on.
void removeLocalFiles(AppDownload *d, int from, bool all) {
  for (int i = from; i < d->countlks; ++i) {
    AppDownloadFile &f = d->files[i];
    if (!all && f.sourceKind != APP_SOURCE_APPFS) continue;
    if (f.sourceKind == APP_SOURCE_APPFS && f.localPath[0] != '\0') {
      sdk_ffs_app_remove(f.localPath);
      if (d->manager->dapxFileCount > 0) --d->manager->dapxFileCount;
      f.localPath[0] = '\0';
    }
  }
}

void setFileStatus(AppDownloadFile &f, int status) {
  for (uint16_t a = 0; a < f.numAddresses; ++a) f.addresses[a].status = status;
  f.status = status;
}

bool pendingOfStyle(const AppDownloadManager *m, int style, const AppDownload *besides) {
  for (uint16_t i = 0; i < m->numDownloads; ++i) {
    const AppDownload *o = m->listDownloads[i];
    if (o != besides && o->install_style == style && (o->dstatus & APP_STATUS_CLASS_MASK) == APP_STATUS_PENDING)
      return true;
  }
  return false;
}

bool inUpdateList(const AppRegisterManager *rm, const AppRegItem *x) {
  for (uint16_t i = 0; i < rm->numUpdates; ++i)
    if (rm->updateList[i] == x) return true;
  return false;
}

int failEnd(AppDownload *d, AppMgrEngine *me) {
  APPMGR_LOG("APPMANAGER.install id=%d end time: %lld\n", d->regid, static_cast<long long>(sdk_time_getMs()));
  if (d->install_style == APP_INSTALL_IMPORT) {
    if (me) setBootStatus(me, APP_BOOT_FAILED);
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.install id=%d failed!!\n", d->regid);
    pageEvent(APP_EVENT_IMPORT_FAILED, 0);
  } else if (d->install_style == APP_INSTALL_ALLINFO) {
    if (me && !pendingOfStyle(d->manager, APP_INSTALL_ALLINFO, d)) setBootStatus(me, APP_BOOT_FAILED);
  }
  return 0;
}

// Merges the parsed items into the registry (step 3 of an install).
void mergeItems(AppDownload *d, bool infoOnly, const char *word) {
  AppRegisterManager *rm = d->registry ? d->registry : d->manager->registry;
  for (uint16_t i = 0; i < d->nums; ++i) {
    AppRegItem *p = d->items[i];
    if (p == nullptr) continue;
    d->items[i] = nullptr;
    if (infoOnly) p->flags &= ~APP_FLAG_IN_NVRAM;
    AppRegItem *r = nullptr;
    if (p->numlks > 0 && p->numUrls > 0) {
      const int keep = infoOnly && i > 0 ? 1 : 0;
      r = p->productId == APP_KEYPRODUCT_EIT_DATA ? registerManagerAddEitData(rm, p, d->install_style, keep)
                                                   : registerManagerAdd(rm, p, d->install_style, keep);
      if (r != nullptr && infoMsg(d) == APP_DOWNLOAD_BOTH && d->regitem == nullptr) d->regitem = r;
      if (r != nullptr && d->regitem && d->regitem->productId == APP_KEYPRODUCT_UNDEFINED) d->regitem = r;
      APPMGR_LOG("APPMANAGER.%s addRegItem old|new = 0x%x|0x%x\n", word,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)), static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
    }
    if (r != nullptr && infoOnly && updateState(r) != 2 &&
        (d->install_style == APP_INSTALL_QUICK || d->install_style == APP_INSTALL_ALLINFO) &&
        (r->monitorType == 10 || r->monitorType == 11))
      setUpdateState(r, 1);
    if (r == p) {
      if (infoOnly) {
        APPMGR_LOG("APPMANAGER.install/preload [download new app]: regid:%d, monitortype:%d\n", p->id,
                   p->monitorType == 10 ? 2 : 3);
        if (AppDownload *n = download(d->manager, p, nullptr, APP_INSTALL_QUICK, 6)) n->flags |= APP_DOWNLOAD_SILENT;
      }
      continue;
    }
    if (r != nullptr) r->flags |= (p->flags & APP_FLAG_SAVED);
    AppRegItem_delete(p);
  }
  d->nums = 0;
}

int installInfoOnly(AppDownload *d, AppMgrEngine *me) {
  AppDownloadManager *m = d->manager;
  AppRegisterManager *rm = m->registry;
  d->dstatus = STATUS_IFINISH;
  if (quickOrDownload(d->install_style)) {
    APPMGR_LOG("APPMANAGER.msg.install_success regid:%d\n", d->regid);
    if (!silent(d)) {
      pageEvent(APP_EVENT_INSTALL_SUCCESS, d->regid);
      APPMGR_LOG("UVO_DVB_APPMANAGER_INSTALL_SUCCESS = %d, regid = %d\n", APP_EVENT_INSTALL_SUCCESS, d->regid);
    }
  }
  APPMGR_LOG("APPMANAGER.install end time: %lld\n", static_cast<long long>(sdk_time_getMs()));
  bool allInfo = false;
  const bool all = d->regitem && d->regitem->productId == kProductSkin;
  for (uint16_t i = 0; i < d->countlks; ++i)
    if (d->install_style != APP_INSTALL_ALLINFO && d->files[i].name &&
        strcasecmp(d->files[i].name, APP_ALLINFO_PACKAGE) == 0)
      allInfo = true;
  removeLocalFiles(d, 0, all);
  if (d->install_style == APP_INSTALL_ALLINFO || allInfo) {
    rm->nextMonitorTime = sdk_time_getMs();
    rm->flags |= APP_REGMGR_COMPLETE | APP_REGMGR_MONITOR_AT_ONCE;
    if ((m->flags & APP_DLMGR_REFRESH_MASK) == 0) m->flags |= 1u << APP_DLMGR_REFRESH_SHIFT;
  }
  if (allInfo) return 1;
  if (me) setBootStatus(me, APP_BOOT_DONE);
  APPMGR_LOG("APPMANAGER.install appinfo [%d]\n", APP_EVENT_UPDATED);
  pageEvent(APP_EVENT_UPDATED, 0);
  m->flags |= APP_DLMGR_REGISTRY_CHECKED;
  return 1;
}

void installEvents(AppDownload *d, AppRegItem *q, AppMgrEngine *me, int usedUrl) {
  AppDownloadManager *m = d->manager;
  AppRegisterManager *rm = m->registry;
  const int style = d->install_style;
  const int force = d->force_dtype;
  const bool outsideMid = !(q->productId >= 2 && q->productId <= 5) && q->productId != 7;
  if ((m->flags & APP_DLMGR_REGISTRY_CHECKED) && (style == APP_INSTALL_RECHECK || style == APP_INSTALL_CHECK) &&
      outsideMid && (me == nullptr || bootStatus(me) != APP_BOOT_ALLINFO) &&
      (!usedUrl || (force != APP_FORCE_UPDATE && force != APP_FORCE_WAIT) || force == APP_FORCE_URGENT)) {
    const bool found = inUpdateList(rm, q);
    APPMGR_LOG("APPMANAGER.install updateListLen = %d, found = %d, usedurl = %d, force_dtype = %d\n", rm->numUpdates,
               found ? 1 : 0, usedUrl, force);
    if (!found && !usedUrl) {
      dvbcore_broadcastMessage(32, 546, 0);
      APPMGR_LOG("APPMANAGER.DVB_MESSAGE_APPMGR_APP_UPDATED: set uvocore to refresh buffer\n");
      pageEvent(APP_EVENT_UPDATED, q->id);
    } else {
      removeUpdateApp(rm, q);
      APPMGR_LOG("APPMANAGER.install AfterDelete updateListLen = %d, found = %d, usedurl = %d, force_dtype = %d\n",
                 rm->numUpdates, found ? 1 : 0, usedUrl, force);
      APPMGR_LOG("APPMANAGER.msg.monitor_success regid:%d\n", d->regid);
      if (force != APP_FORCE_URGENT) {
        dvbcore_broadcastMessage(32, 546, 0);
        APPMGR_LOG("APPMANAGER.monitorUpdate [%d] usedurl:%d, force_dtype:%d\n", q->id, usedUrl, force);
      }
      pageEvent(APP_EVENT_UPDATED, q->id);
    }
  }
  if (quickOrDownload(style)) {
    if (silent(d)) {
      pageEvent(APP_EVENT_UPDATED, q->id);
    } else {
      APPMGR_LOG("APPMANAGER.msg.install_success2 regid:%d\n", d->regid);
      pageEvent(APP_EVENT_INSTALL_SUCCESS, q->id);
      DVBC_LOG("UVO_DVB_APPMANAGER_INSTALL_SUCCESS = %d, regid = %d\n", APP_EVENT_INSTALL_SUCCESS, q->id);
    }
  } else if (style == APP_INSTALL_IMPORT) {
    m->flags &= ~APP_DLMGR_IMPORT_PENDING;
    if (rm->pCurrentApp == nullptr) AppRegisterManager_setCurrentApp(rm, q);
    char url[160];
    if (q->mainpage.text && q->mainpage.text[0] != '\0') {
      std::snprintf(url, sizeof url, "app://%s%d/%s", "SLD_", q->drvid, q->mainpage.text);
    } else {
      char dir[96];
      AppRegItem_getLocalDir(q, dir, sizeof dir, 1);
      const size_t n = std::strlen(dir);
      std::snprintf(url, sizeof url, "app://%s%sindex.htm", dir, n && dir[n - 1] != '/' ? "/" : "");
    }
    DVBC_FREE(rm->importUrl);
    rm->importUrl = DVBC_STRDUP(url);
    if (me) {
      me->flags |= APP_ENGINE_IMPORT_READY;
      me->importRegid = d->regid;
    }
    APPMGR_LOG("APPMANAGER.install open import url: %s\n", url);
    pageEvent(APP_EVENT_IMPORT_READY, d->regid);
  }
}

int installFiles(AppDownload *d, AppMgrEngine *me, const void *stream, size_t length, const char *word) {
  AppDownloadManager *m = d->manager;
  AppRegisterManager *rm = m->registry;
  AppRegItem *q = d->regitem;
  if (q == nullptr) return failEnd(d, me);
  if (q->productId == APP_KEYPRODUCT_EIT_DATA) {
    if (rm->eitDataPath == nullptr) {
      char dir[96];
      AppRegItem_getLocalDir(q, dir, sizeof dir, 1);
      rm->eitDataPath = DVBC_STRDUP(dir);
    }
    if (storageOf(q) == APP_STORAGE_NVRAM) {
      APPMGR_LOG("[AppDownload_install]me->regitem->storage == APP_STORAGE_NVRAM!!!\n");
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.install/preload EIT_data's storage is APP_STORAGE_NVRAM, "
                      "switch to APP_STORAGE_APPCACHE forcibly!!!!\n");
      setStorage(q, APP_STORAGE_APPCACHE);
    }
  }
  const int cls = productClass(q->productId);
  if (q->productId == kProductSkin) {
    setStorage(q, APP_STORAGE_APPCACHE);
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.install/preload did not defined OPTION_APPMANAGER_DOWNLOAD_SKIN "
                    "but download skin!!!\n");
  }
  bool nvram = false;
  if (storageOf(q) == APP_STORAGE_NVRAM && cls == 1) {
    nvram = nvramRoom(d, d->nvramNeed);
    if (!nvram) {
      APPMGR_LOG("APPMANAGER.%s Not enough space to save to nvram!\n", word);
      q->flags &= ~APP_FLAG_IN_NVRAM;
    }
  }
  const bool space = nvram || q->productId == 2 || q->productId == 3 || cacheRoom(d, d->cacheNeed);
  if (!space) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.%s Not enough space to unZip the file \"%s%s\"\n", word, firstUrl(d),
                    firstName(d));
    d->dstatus = STATUS_INOT;
    if (quickOrDownload(d->install_style) && !silent(d)) {
      pageEvent(APP_EVENT_DOWNLOAD_FAILED, d->regid);
      APPMGR_LOG("APPMANAGER.AppDownload_install post UVO_DVB_APPMANAGER_DOWNLOAD_FAILED!\n");
    }
    removeLocalFiles(d, 0, false);
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.%s check appCacheFreeSpace failed.\n", word);
    return failEnd(d, me);
  }
  // The item counts as installed only once every file entry is unpacked.
  bool copiedToNvram = false;
  int usedUrl = 0;
  for (uint16_t i = 0; i < d->countlks; ++i) {
    AppDownloadFile &f = d->files[i];
    AppUnpackRequest r{};
    r.sourceKind = f.sourceKind;
    r.linkIndex = i;
    r.nvramCopy = nvram ? 1 : 0;
    r.productClass = cls;
    r.update = d->force_dtype == APP_FORCE_UPDATE || d->force_dtype == APP_FORCE_WAIT;
    r.style = d->install_style;
    bool opened = true;
    if (f.sourceKind == APP_SOURCE_APPFS) {
      r.path = f.localPath;
      const int size = f.localPath[0] ? appFileSize(f.localPath) : -1;
      opened = size > 0;
      r.size = opened ? static_cast<size_t>(size) : 0;
    } else if (f.sourceKind == APP_SOURCE_NOT_RECEIVED) {
      opened = false;
    } else {
      r.path = f.name;
      r.stream = stream;
      r.size = length;
      opened = stream != nullptr || f.sourceKind == APP_SOURCE_NVRAM;
    }
    if (!opened) {
      setFileStatus(f, STATUS_DERROR);
      d->dstatus = STATUS_DERROR;
      if (f.sourceKind == APP_SOURCE_APPFS)
        DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.%s open file '%s' failed.\n", word, f.localPath);
      else
        DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.%s stream:0x%x, fd = %d, open filed.\n", word,
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(stream)), -1);
      q->flags &= ~APP_FLAG_INSTALLED;
      setUpdateState(q, 0);
      return failEnd(d, me);
    }
    r.archiveOffset = f.archiveOffset + 5;
    r.archiveLength = r.size > r.archiveOffset ? r.size - r.archiveOffset : 0;
    const int result = unpackPackage(q, r, &usedUrl);
    if (result == 0) {
      setFileStatus(f, STATUS_INOT);
      d->dstatus = STATUS_INOT;
      q->flags &= ~APP_FLAG_INSTALLED;
      setUpdateState(q, 0);
      if (quickOrDownload(d->install_style) && !silent(d)) {
        pageEvent(APP_EVENT_INSTALL_FAILED, 0);
        APPMGR_LOG("APPMANAGER.install post message UVO_DVB_APPMANAGER_INSTALL_FAILED: %d\n", APP_EVENT_INSTALL_FAILED);
      }
      if (f.sourceKind == APP_SOURCE_APPFS) removeLocalFiles(d, i, false);
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.%s failed.\n", word);
      return failEnd(d, me);
    }
    if (result & 2) copiedToNvram = true;
    setFileStatus(f, STATUS_IFINISH);
    if (f.sourceKind == APP_SOURCE_APPFS && f.localPath[0] != '\0') {
      sdk_ffs_app_remove(f.localPath);
      f.localPath[0] = '\0';
      if (m->dapxFileCount > 0) --m->dapxFileCount;
    }
  }
  q->flags |= APP_FLAG_INSTALLED;
  setUpdateState(q, 2);
  if (copiedToNvram) {
    q->flags |= APP_FLAG_IN_NVRAM;
    if (me) me->flags |= APP_ENGINE_REGISTRY_DIRTY;
  }
  d->dstatus = STATUS_IFINISH;
  const bool keyWave = (m->flags & APP_DLMGR_KEY_WAVE) != 0;
  if (keyWave) {
    for (uint16_t i = 0; i < rm->numMainApps; ++i) {
      if ((rm->mainApps[i] & INT32_MIN) == 0 && rm->mainApps[i] == q->productId) {
        rm->mainApps[i] |= INT32_MIN;
        break;
      }
    }
  }
  if (q->productId == kProductFallback) {
    char dir[96];
    AppRegItem_getLocalDir(q, dir, sizeof dir, 1);
    DVBC_FREE(rm->fallbackDir);
    rm->fallbackDir = DVBC_STRDUP(dir);
    dvbcore_appInstalledHook();
  }
  installEvents(d, q, me, usedUrl);
  if (!keyWave) {
    ++m->requestCounter;
    m->nextRequestTime = sdk_time_getMs() + 500;
  }
  if (copiedToNvram) AppMgrEngine_save(rm);
  printAppInfo(q);
  APPMGR_LOG("APPMANAGER.%s id=%d end time: %lld\n", word, d->regid, static_cast<long long>(sdk_time_getMs()));
  return 1;
}

// Stops every transfer of the download and puts its files back in the queue.
void requeue(AppDownload *d) {
  AppDownloadManager *m = d->manager;
  if (m->currentLink == d) m->currentLink = nullptr;
  if (m->currentHttp == d) m->currentHttp = nullptr;
  if (m->currentCarousel == d) m->currentCarousel = nullptr;
  d->flags &= ~APP_DOWNLOAD_IN_PROGRESS;
  for (uint16_t i = 0; i < d->countlks; ++i) {
    AppDownloadFile &f = d->files[i];
    for (uint16_t a = 0; a < f.numAddresses; ++a) {
      f.addresses[a].status = STATUS_QUEUE;
      if (f.handles && f.handles[a]) {
        APPMGR_LOG("APPMANAGER.AppDownloadManager_check stop download downloadId = %d ,download->dstatus = %d.\n",
                   d->downloadId, d->dstatus);
        cancelTransfers(m, d, 0);
        f.handles[a] = nullptr;
      }
    }
    f.status = STATUS_QUEUE;
  }
  removeLocalFiles(d, 0, false);
}

void releaseReferences(AppDownloadManager *m, AppDownload *d) {
  if (m->currentLink == d) m->currentLink = nullptr;
  if (m->currentHttp == d) m->currentHttp = nullptr;
  if (m->currentCarousel == d) m->currentCarousel = nullptr;
}

void endWave(AppDownloadManager *m) {
  AppRegisterManager *rm = m->registry;
  AppMgrEngine *me = m->engine;
  const int64_t now = sdk_time_getMs();
  for (int i = AppRegisterManager_getCount(rm) - 1; i >= 0; --i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x && x->productId == APP_KEYPRODUCT_UNDEFINED) uninstallRegitem(rm, x, 1);
  }
  for (int i = 0; i < AppRegisterManager_getCount(rm); ++i) {
    AppRegItem *x = AppRegisterManager_getItem(rm, i);
    if (x && (x->monitorType == 10 || x->monitorType == 11)) x->next_check_time = now + x->monitorInterval;
  }
  rm->nextMonitorTime = now;
  rm->flags |= APP_REGMGR_COMPLETE;
  const bool keyWave = (m->flags & APP_DLMGR_KEY_WAVE) != 0;
  if (m->requestCounter != 0 || keyWave) {
    if (me) {
      me->bootDeadline = 0;
      me->flags |= APP_ENGINE_KEY_ENABLE;
    }
    bool missing = false;
    for (uint16_t i = 0; i < rm->numMainApps; ++i)
      if ((rm->mainApps[i] & INT32_MIN) == 0) missing = true;
    if (keyWave && me && AppMgrEngine_startupFinished(me) == 0 && missing)
      pageEvent(APP_EVENT_KEYAPP_MISSING, 0);
    else
      pageEvent(APP_EVENT_ALL_FINISHED, 0);
    m->flags |= APP_DLMGR_REGISTRY_CHECKED;
    APPMGR_LOG("APPMANAGER.downloadManager_check ALL_FINISHED: %lld\n", static_cast<long long>(now));
    if (me && me->startKind != APP_START_NONE) {
      me->startKind = APP_START_NONE;
      APPMGR_LOG("APPMANAGER.downloadManager_check BOOT FINISHED: %lld\n", static_cast<long long>(now));
      if (AppMgrEngine_startupFinished(me) == 0) {
        APPMGR_LOG("APPMANAGER.downloadManager_check BOOT FINISHED.:%ld\n", static_cast<long>(now));
        taskFinished(me);
      }
    }
  }
  m->requestCounter = 0;
  m->flags &= ~(APP_DLMGR_WAVE | APP_DLMGR_KEY_WAVE);
  if (me) AppMgrEngine_setStartupFinished(me, 1);
  if (me && (me->flags & APP_ENGINE_REGISTRY_DIRTY)) {
    APPMGR_LOG("APPMANAGER.saveRegister\n");
    AppMgrEngine_save(rm);
    me->flags &= ~APP_ENGINE_REGISTRY_DIRTY;
  }
}

}  // namespace
}  // namespace appmgr

using namespace appmgr;

extern "C" int AppDownload_install(AppDownload *d, const void *stream, size_t length) {
  if (d == nullptr || d->manager == nullptr) return 0;
  AppMgrEngine *me = engineOf(d);
  const int sections = infoMsg(d);
  const AppRegItem *first = d->nums > 0 ? d->items[0] : nullptr;
  const char *word = sections == APP_DOWNLOAD_BOTH && storageOf(first) != APP_STORAGE_NVRAM ? "preload" : "install";
  if (!(sections & APP_DOWNLOAD_INFO_ONLY)) APPMGR_LOG("[AppDownload_install]!me || !(me->flag_info_msg & 0x1 \n");
  APPMGR_LOG("APPMANAGER.%s %s%s priority :%d time: %lld\n", word, firstUrl(d), firstName(d),
             first ? static_cast<int>((first->flags & APP_FLAG_PRIORITY_MASK) >> APP_FLAG_PRIORITY_SHIFT) : 3,
             static_cast<long long>(sdk_time_getMs()));
  const bool infoOnly = sections == APP_DOWNLOAD_INFO_ONLY;
  AppRegisterManager *rm = d->manager->registry;
  if (infoOnly) {
    for (int i = 0; i < AppRegisterManager_getCount(rm); ++i)
      AppRegisterManager_getItem(rm, i)->flags &= ~APP_FLAG_FROM_ALLINFO;
    APPMGR_LOG("AppDownload_install clean flag_from_allinfo! num=%d \n", AppRegisterManager_getCount(rm));
  }
  mergeItems(d, infoOnly, word);
  if (d->regitem) d->regitem->flags &= ~APP_FLAG_IN_MONITOR;
  if (infoOnly) return installInfoOnly(d, me);
  return installFiles(d, me, stream, length, word);
}

extern "C" void AppDownloadManager_check(AppDownloadManager *m, int report) {
  if (m == nullptr) return;
  AppRegisterManager *rm = m->registry;
  const int64_t now = sdk_time_getMs();
  // Install pass: the first finished download that installs ends it. A download that times
  // out now stays listed until the next sweep, so that its end can still be seen.
  std::vector<const AppDownload *> timedOut;
  for (uint16_t i = 0; i < m->numDownloads; ++i) {
    AppDownload *d = m->listDownloads[i];
    if (d->dstatus == STATUS_QUEUE || d->dstatus == STATUS_DOWNING || d->dstatus != STATUS_DSUCCESS) continue;
    if (d->install_style == APP_INSTALL_DOWNLOAD || d->force_dtype == APP_FORCE_WAIT) {
      if (d->deadline != 0 && d->deadline < now) {
        d->dstatus = STATUS_IOUT;
        timedOut.push_back(d);
      }
      continue;
    }
    if (d->regitem && d->regitem->monitorType == 20 && d->regitem == rm->pCurrentApp) continue;
    if (AppDownload_install(d, nullptr, 0) == 1) break;
  }
  // Rebuild pass.
  const int refresh = static_cast<int>((m->flags & APP_DLMGR_REFRESH_MASK) >> APP_DLMGR_REFRESH_SHIFT);
  bool removed = false;
  for (uint16_t i = 0; i < m->numDownloads;) {
    AppDownload *d = m->listDownloads[i];
    const int s = d->dstatus;
    const bool allInfoRefresh = refresh == 1 && d->install_style == APP_INSTALL_ALLINFO;
    const bool failed = s == STATUS_DFAILED || s == STATUS_DERROR;
    const bool kept = s == STATUS_QUEUE || s == STATUS_DOWNING || s == STATUS_DSUCCESS;
    if (s == STATUS_EXIST || (allInfoRefresh && !kept) || (allInfoRefresh && failed)) {
      AppMgrEngine_printTS(m->engine, "redownload");
      APPMGR_LOG("APPMANAGER.redownload id = %d\n", d->downloadId);
      if (d->regitem) d->regitem->flags &= ~APP_FLAG_UPDATE_CHECKED;
      requeue(d);
      if (s == STATUS_EXIST && (d->install_style == APP_INSTALL_RECHECK || d->install_style == APP_INSTALL_QUICK) &&
          !silent(d))
        pageEvent(APP_EVENT_INSTALL_SUCCESS, d->regid);
    } else if (kept || std::find(timedOut.begin(), timedOut.end(), d) != timedOut.end()) {
      ++i;
      continue;
    }
    if (d->regitem) {
      AppRegItem *x = d->regitem;
      x->flags &= ~APP_FLAG_IN_MONITOR;
      if ((x->monitorType == 10 || x->monitorType == 11) && (rm->flags & APP_REGMGR_COMPLETE)) {
        x->next_check_time = now + x->monitorInterval;
        if (rm->nextMonitorTime == 0 || x->next_check_time < rm->nextMonitorTime) rm->nextMonitorTime = x->next_check_time;
      }
      APPMGR_LOG("APPMANAGER.check downloadid = %d, regid:%d to reset update_checked:%d\n", d->downloadId, x->id,
                 (x->flags & APP_FLAG_UPDATE_CHECKED) ? 1 : 0);
      x->flags &= ~APP_FLAG_UPDATE_CHECKED;
    }
    releaseReferences(m, d);
    removeLocalFiles(d, 0, false);
    APPMGR_LOG("APPMANAGER.check delete download id = %d\n", d->downloadId);
    AppDownload_delete(d);
    removed = true;
  }
  if (refresh == 1) m->flags = (m->flags & ~APP_DLMGR_REFRESH_MASK) | (2u << APP_DLMGR_REFRESH_SHIFT);
  if (removed && m->numDownloads > 0) m->flags |= APP_DLMGR_REQUEST_SCAN;
  if (m->numDownloads == 0) m->nextRequestTime = 0;
  if (report && (m->flags & APP_DLMGR_FIRST_SWEEP) == 0) {
    bool allKey = true;
    for (uint16_t i = 0; i < m->numDownloads; ++i)
      if ((m->listDownloads[i]->flags & APP_DOWNLOAD_KEY_APP) == 0) allKey = false;
    if (allKey) {
      m->flags |= APP_DLMGR_FIRST_SWEEP;
      if (m->numDownloads > 0) m->flags |= APP_DLMGR_REQUEST_SCAN;
    }
  }
  if (m->numDownloads == 0 && (m->flags & APP_DLMGR_WAVE)) endWave(m);
}
