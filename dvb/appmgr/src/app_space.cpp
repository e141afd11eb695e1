// Space in the application cache and the application NVRAM: saving a received package into
// the cache, installing finished downloads or evicting older content when a package does not
// fit, freeing NVRAM records, and the memory report.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app_download_entries.h"
#include "app_eit_files.h"
#include "app_nvram.h"
#include "app_package.h"
#include "app_package_source.h"
#include "app_text.h"
#include "datastream.h"
#include "sdk_ffs.h"
#include "sdk_print.h"
#include "sdk_time.h"

using namespace appmgr;

namespace {

constexpr const char *kDapxDir = "appDAPXPath";
constexpr int kCopyChunk = 0xC000;

void report(const char *path) {
  if (auto removal = appmgr_downloadEntries().reportRemoval) removal(path);
}

int64_t appFree() { return sdk_ffs_app_free_space(1); }

double megabytes(int64_t n) { return double(n) / (1024.0 * 1024.0); }

int priorityOf(const AppRegItem *x) { return int((x->flags & APP_FLAG_PRIORITY_MASK) >> APP_FLAG_PRIORITY_SHIFT); }

AppRegisterManager *registryOf(AppMgrEngine *) {
  AppDownloadManager *manager = appmgr_downloadManager();
  return manager ? manager->registry : nullptr;
}

// Whether the download's packages fit once unpacked: each file's unpacked size must be free
// while the saved package it replaces is released.
bool downloadFits(const AppDownload *d, int64_t free) {
  if (d == nullptr || d->countlks == 0) return false;
  for (uint16_t i = 0; i < d->countlks; ++i) {
    const AppDownloadFile &f = d->files[i];
    if (free < f.unpackedSize) return false;
    free = free - f.unpackedSize + f.flashCost;
  }
  return true;
}

int todayNumber() {
  int64_t seconds = sdk_time_getWallClock(nullptr);
  SdkTm *tm = sdk_localtime(&seconds);
  if (tm == nullptr) return 0;
  return (tm->tm_year + 1900) * 10000 + (tm->tm_mon + 1) * 100 + tm->tm_mday;
}

void removeItemDirectory(AppRegItem *x) {
  char dir[512];
  std::snprintf(dir, sizeof dir, "SLD_%u/%s", unsigned(x->drvid), textOf(x->entry.text));
  APPMGR_LOG("APPMANAGER.AppCachefreespace url:%s[size=%d]\n", dir, x->size);
  sdk_ffs_app_remove_dir(dir);
  report(dir);
  x->flags &= ~(APP_FLAG_INSTALLED | APP_FLAG_NVRAM_INSTALLED | APP_FLAG_UPDATE_CHECKED);
}


// Deletes one ready EIT data file unless its date is today: true when deleted.
bool freeEitFile(const char *root, int64_t date, uint32_t frequency, uint8_t &ready, int today) {
  if (!ready || date == today) return false;
  char path[512];
  std::snprintf(path, sizeof path, "%s%d/%x-%u.dat", root, int(date), unsigned(frequency >> 16), unsigned(date));
  APPMGR_LOG("APPMANAGER.AppCachefreespace free eit_data:%s\n", path);
  sdk_ffs_app_remove(path);
  report(path);
  ready = 0;
  removeDateDirectory(root, date);
  return true;
}

// The EIT data of an EIT-data item that is not today's: whether a file went and whether a
// date of it is today.
void freeEitData(AppRegisterManager *m, AppRegItem *x, int today, bool &deleted, bool &hasToday) {
  AppEitInfo *info = x->eitinfo;
  const char *root = textOf(m->eitDataPath);
  deleted = hasToday = false;
  switch (info->mode) {
    case EITINFO_ONLY:
      hasToday = info->date.one == today;
      deleted = freeEitFile(root, info->date.one, info->frequency.one, info->ready.one, today);
      break;
    case EITINFO_DATE:
      for (uint8_t i = 0; i < info->count; ++i) hasToday = hasToday || info->date.list[i] == today;
      for (uint8_t i = 0; i < info->count && !deleted; ++i)
        deleted = freeEitFile(root, info->date.list[i], info->frequency.one, info->ready.list[i], today);
      break;
    case EITINFO_FREQ:
      hasToday = info->date.one == today;
      for (uint8_t i = 0; i < info->count; ++i)
        deleted = freeEitFile(root, info->date.one, info->frequency.list[i], info->ready.list[i], today) || deleted;
      break;
    default:
      break;
  }
}

void eraseRecord(AppText32 &name) {
  if (name.text != nullptr && *name.text) {
    if (uint8_t *at = AppManagerNvram_openFile(name.text, APP_NVRAM_TYPE_APP, nullptr, nullptr)) {
      AppManagerNvram_erase(at);
      AppManagerNvram_close(at);
    }
  }
  AppText32_set(&name, "");
}

bool eraseItemRecords(AppRegItem *x) {
  bool any = false;
  for (uint16_t i = 0; i < x->numlks; ++i) {
    AppText32 &saved = x->links[i]->savedapx;
    if (saved.text != nullptr && *saved.text) any = true;
    eraseRecord(saved);
  }
  return any;
}

}  // namespace

extern "C" {

int AppDownloadManager_saveToAppCache(AppDownloadManager *manager, AppDownload *d, const void *source, int size) {
  if (manager == nullptr || d == nullptr || d->currentFile == nullptr) return 0;
  AppDownloadFile *file = d->currentFile;
  auto fail = [&] {
    if (AppDownloadAddress *a = AppDownload_answeringAddress(d)) a->status = STATUS_DERROR;
    return 0;
  };
  if (file->sourceKind == APP_SOURCE_APPFS) {
    APPMGR_LOG("APPMANAGER.saveToAppCache storage status error!!, %s(%d)\n", file->localPath, file->sourceKind);
    return fail();
  }
  if (!checkFreeSpace(manager, size)) {
    APPMGR_LOG("APPMANAGER.saveToAppCache pserhaps need more freespace, %s\n", textOf(file->name));
    return fail();
  }
  file->flashCost = app_manager_flash_cost(size);
  const uint32_t base = uint32_t(sdk_time_getMs());
  char path[sizeof file->localPath];
  for (uint32_t counter = 0;; ++counter) {
    std::snprintf(path, sizeof path, "%s/%x.dapx", kDapxDir, unsigned(base + counter));
    if (!sdk_ffs_app_file_exist(path)) break;
  }
  APPMGR_LOG("APPMANAGER.saveToAppCache filename from '%s' to '%s'\n", textOf(file->name), path);
  sdk_ffs_app_dir_create_path(kDapxDir);
  int out = sdk_ffs_app_open(path, "w");
  if (out <= 0) {
    APPMGR_LOG("APPMANAGER.saveToAppCache save to appcache error!!! %s\n", path);
    return fail();
  }
  bool ok = true;
  {
    PackageFile in(source, file->sourceKind);
    PackageSource reader = in.reader();
    WorkBuffer buffer(manager->engine,
                      "[DVBCORE][APPMANAGER][AppDownloadManager_saveToAppCache]me->pAppMgrEngine->flag_buffer_hold ==1 !!!\n");
    ok = in.open() && buffer.data() != nullptr;
    int copied = 0;
    for (int n; ok && (n = reader.read(buffer.data(), kCopyChunk)) > 0; copied += n)
      ok = sdk_ffs_app_write(out, buffer.data(), n) == n;
    ok = ok && copied == size;
  }
  sdk_ffs_app_close(out);
  if (!ok) {
    APPMGR_LOG("APPMANAGER.saveToAppCache save to appcache error!!! %s\n", path);
    sdk_ffs_app_remove(path);
    file->flashCost = 0;
    return fail();
  }
  putText(file->localPath, sizeof file->localPath, path);
  file->sourceKind = APP_SOURCE_APPFS;
  return 1;
}

int checkFreeSpace(AppDownloadManager *manager, int need) {
  if (manager == nullptr) return 0;
  const AppPackageEntries &hooks = *appmgr_getPackageEntries();
  std::set<AppDownload *> tried;
  while (appFree() < need) {
    APPMGR_LOG("APPMANAGER.checkFreeSpace me->dapxFileCount=%d freespace=%lld need=%d\n", manager->dapxFileCount,
               static_cast<long long>(appFree()), need);
    AppDownload *finished = nullptr;
    for (uint16_t i = 0; i < manager->numDownloads && finished == nullptr; ++i) {
      AppDownload *d = manager->listDownloads[i];
      if (d && d->dstatus == STATUS_DSUCCESS && d->force_dtype != APP_FORCE_WAIT && d->nums > 0 && !tried.count(d))
        finished = d;
    }
    if (finished == nullptr || hooks.install == nullptr) break;
    tried.insert(finished);
    APPMGR_LOG("APPMANAGER.checkFreeSpace intstall file to empty space time: %lld\n",
               static_cast<long long>(sdk_time_getMs()));
    hooks.install(finished, nullptr, 0, int(finished->items[0]->flags & APP_FLAG_STORAGE_MASK), 0);
  }
  if (appFree() >= need) return 1;
  return AppCachefreespace(manager->engine, need, nullptr, nullptr);
}

int AppCachefreespace(AppMgrEngine *engine, int need, AppDownload *download, AppRegItem *item) {
  APPMGR_LOG("APPMANAGER.AppCachefreespace start: %lld\n", static_cast<long long>(sdk_time_getMs()));
  AppRegisterManager *m = registryOf(engine);
  int64_t free = appFree();
  auto needLine = [&] {
    APPMGR_LOG("APPMANAGER.AppCachefreespace need freespace:%d, freespace:(%lld)%f(M)\n", need,
               static_cast<long long>(free), megabytes(free));
  };
  if (free > need || m == nullptr || m->numItems == 0) {
    needLine();
    return 1;
  }
  if (downloadFits(download, free)) return 1;
  const int today = todayNumber();

  // The cached EIT section files, oldest first.
  const AppPackageEntries &hooks = *appmgr_getPackageEntries();
  while (free <= need && hooks.freeOldestEitSection && hooks.freeOldestEitSection(engine)) free = appFree();
  if (free > need) {
    needLine();
    return 1;
  }

  if (item != nullptr && (item->flags & APP_FLAG_INSTALLED) && item->productId != APP_KEYPRODUCT_UI &&
      item->productId != APP_KEYPRODUCT_EIT_DATA && !(item->flags & APP_FLAG_IN_NVRAM)) {
    removeItemDirectory(item);
    free = appFree();
    APPMGR_LOG("APPMANAGER.AppCachefreespace current freespace:%lld\n", static_cast<long long>(free));
    if (free > need) {
      needLine();
      APPMGR_LOG("APPMANAGER.AppCachefreespace end2: %lld\n", static_cast<long long>(sdk_time_getMs()));
      return 1;
    }
    if (downloadFits(download, free)) return 1;
  }

  // Eviction by priority, level 0 first.
  std::vector<AppRegItem *> passedOver;
  const AppRegItem *current = m->pCurrentApp;
  const int64_t now = sdk_time_getMs();
  int result = 0;
  for (int level = 0; level <= 2 && !result;) {
    AppRegItem *chosen = nullptr;
    for (uint16_t i = 0; i < m->numItems; ++i) {
      AppRegItem *x = m->items[i];
      if (x == nullptr || !(x->flags & APP_FLAG_INSTALLED) || x->productId == APP_KEYPRODUCT_UI ||
          priorityOf(x) != level || (x->flags & APP_FLAG_IN_NVRAM) || x == current)
        continue;
      if (current != nullptr && x->productId == 1) {
        chosen = x;
        break;
      }
      if (x->last_open_time < now && (chosen == nullptr || x->last_open_time < chosen->last_open_time)) chosen = x;
    }
    if (chosen == nullptr) {
      ++level;
      continue;
    }
    if (chosen->productId == APP_KEYPRODUCT_EIT_DATA && chosen->eitinfo != nullptr) {
      bool deleted = false, hasToday = false;
      freeEitData(m, chosen, today, deleted, hasToday);
      if (deleted) chosen->flags &= ~(APP_FLAG_INSTALLED | APP_FLAG_NVRAM_INSTALLED);
      if (!hasToday) chosen->flags &= ~APP_FLAG_UPDATE_CHECKED;
      if (hasToday || !deleted) {
        // Passed over for the rest of this call; a deletion has cleared its installed bit.
        if (!deleted) passedOver.push_back(chosen);
        chosen->flags &= ~APP_FLAG_INSTALLED;
        if (!deleted) continue;
      }
    } else {
      removeItemDirectory(chosen);
    }
    free = appFree();
    APPMGR_LOG("APPMANAGER.AppCachefreespace current freespace:%lld\n", static_cast<long long>(free));
    if (free > need || downloadFits(download, free)) result = 1;
  }
  for (AppRegItem *x : passedOver) x->flags |= APP_FLAG_INSTALLED;
  if (!result) {
    DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, long(__LINE__));
    APPMGR_LOG("APPMANAGER.AppCachefreespace Not enough space for appcache. need:%d, freespace:%lld\n", need,
               static_cast<long long>(free));
  }
  needLine();
  APPMGR_LOG("APPMANAGER.AppCachefreespace end: %lld\n", static_cast<long long>(sdk_time_getMs()));
  return result;
}

int Nvramfreespace(AppMgrEngine *engine, int need, AppDownload *download, AppRegItem *item) {
  APPMGR_LOG("APPMANAGER.Nvramfreespace start: %lld\n", static_cast<long long>(sdk_time_getMs()));
  AppRegisterManager *m = registryOf(engine);
  if (download != nullptr && item != nullptr && (item->flags & APP_FLAG_STORAGE_MASK) == APP_STORAGE_NVRAM)
    eraseItemRecords(item);
  int64_t free = AppManagerNvram_getFreeSpace();
  auto line = [&](const char *tag) {
    APPMGR_LOG("APPMANAGER.Nvramfreespace%s need freespace:%d, freespace:(%lld)%f(M)\n", tag, need,
               static_cast<long long>(free), megabytes(free));
  };
  if (free >= need) {
    line("1");
    return 1;
  }
  // Records no NVRAM item names.
  std::set<std::string> named;
  for (uint16_t i = 0; m != nullptr && i < m->numItems; ++i) {
    AppRegItem *x = m->items[i];
    if (x == nullptr || !(x->flags & APP_FLAG_IN_NVRAM)) continue;
    for (uint16_t k = 0; k < x->numlks; ++k) {
      std::string name = textOf(x->links[k]->savedapx.text);
      for (char &c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (!name.empty()) named.insert(name);
    }
  }
  std::vector<std::string> orphans;
  char name[APP_NVRAM_NAME_ROOM + 2] = {0};
  for (uint8_t *p = AppManagerNvram_getByAppId(nullptr, APP_NVRAM_TYPE_APP, name); p;
       p = AppManagerNvram_getByAppId(p, APP_NVRAM_TYPE_APP, name)) {
    std::string lower = name;
    for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!named.count(lower)) orphans.emplace_back(name);
  }
  for (const std::string &orphan : orphans) {
    AppText32 text{};
    text.text = text.room;
    AppText32_set(&text, orphan.c_str());
    eraseRecord(text);
  }
  free = AppManagerNvram_getFreeSpace();
  if (free >= need) {
    line("2");
    return 1;
  }
  int result = 0;
  // The largest item of each level, lowest first; an item whose records are gone frees
  // nothing when it comes up again, which ends its level.
  for (int level = 0; level <= 2 && !result && m != nullptr; ++level) {
    for (;;) {
      AppRegItem *largest = nullptr;
      for (uint16_t i = 0; i < m->numItems; ++i) {
        AppRegItem *x = m->items[i];
        if (x == nullptr || (x->flags & APP_FLAG_STORAGE_MASK) != APP_STORAGE_NVRAM || priorityOf(x) != level) continue;
        if (largest == nullptr || x->size > largest->size) largest = x;
      }
      if (largest == nullptr) break;
      bool freed = eraseItemRecords(largest);
      free = AppManagerNvram_getFreeSpace();
      APPMGR_LOG("APPMANAGER.Nvramfreespace current freespace:%lld\n", static_cast<long long>(free));
      if (free >= need) {
        result = 1;
        break;
      }
      if (!freed) break;
    }
  }
  if (!result)
    APPMGR_LOG("APPMANAGER.Nvramfreespace Not enough space for nvram. need:%d, freespace:%lld\n", need,
               static_cast<long long>(free));
  line("");
  APPMGR_LOG("APPMANAGER.Nvramfreespace end: %lld\n", static_cast<long long>(sdk_time_getMs()));
  return result;
}

void AppMgrEngine_printMemory(AppMgrEngine *) {
  struct Line {
    const char *label;
    int64_t total, free;
  };
  const Line lines[] = {
      {"nvram    ", AppManagerNvram_getTotalSpace(), AppManagerNvram_getFreeSpace()},
      {"oc_cache ", sdk_ffs_total_space(SDK_FFS_KIND_CACHE), sdk_ffs_free_space(SDK_FFS_KIND_CACHE)},
      {"app_cache", sdk_ffs_app_total_space(1), sdk_ffs_app_free_space(1)},
  };
  for (const Line &l : lines)
    APPMGR_LOG("APPMANAGER.memory %s total :0x%06llx(%fM), %s free :0x%06llx(%fM)\n", l.label,
               static_cast<unsigned long long>(l.total), megabytes(l.total), l.label,
               static_cast<unsigned long long>(l.free), megabytes(l.free));
}

}  // extern "C"
