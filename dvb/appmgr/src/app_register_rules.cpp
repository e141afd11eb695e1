// The register manager's rules: whether a newly described item replaces, joins or adds to
// the registry, EIT-data items, removal of an item with its files, the update list, and the
// owner of a local path. Runs on the DVB core's event-loop thread.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "app_download.h"
#include "app_download_entries.h"
#include "app_paths.h"
#include "app_registry.h"
#include "app_eit_files.h"
#include "app_text.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_file.h"

using namespace appmgr;

namespace {

constexpr uint16_t kGrowth = 64;

template <typename T>
bool growList(T **&array, uint16_t &capacity) {
  return growPointers<T>(array, nullptr, capacity, capacity, kGrowth);
}

bool ensureItemRoom(AppRegisterManager *m) {
  if (m->numItems < m->capItems) return true;
  if (growList(m->items, m->capItems)) return true;
  APPMGR_LOG("APPMANAGER.registerManagerAdd realloc a empty memory!\n");
  return false;
}

bool shareLink(const AppRegItem *a, const AppRegItem *b) {
  for (uint16_t i = 0; i < a->numlks; ++i)
    for (uint16_t j = 0; j < b->numlks; ++j)
      if (strcasecmp(a->links[i]->linkname.text, b->links[j]->linkname.text) == 0) return true;
  return false;
}

bool shareUrl(const AppRegItem *a, const AppRegItem *b) {
  for (uint16_t i = 0; i < a->numUrls; ++i)
    for (uint16_t j = 0; j < b->numUrls; ++j) {
      const AppUrl *x = a->urls[i], *y = b->urls[j];
      if (x->major_id == y->major_id && x->minor_id == y->minor_id &&
          compareAppUrl(x->url, y->url, x->protocol_type) == 0)
        return true;
    }
  return false;
}

bool sameVersion(const AppRegItem *a, const AppRegItem *b) {
  return a->version[0] == b->version[0] && a->version[1] == b->version[1];
}

AppRegItem *findMatch(AppRegisterManager *m, const AppRegItem *n) {
  for (uint16_t i = 0; i < m->numItems; ++i) {
    AppRegItem *r = m->items[i];
    if (r == n) continue;
    if (r->productId != n->productId &&
        (r->productId != APP_KEYPRODUCT_UNDEFINED || !shareLink(r, n) || !shareUrl(r, n)))
      continue;
    bool bothEit = r->productId == APP_KEYPRODUCT_EIT_DATA && n->productId == APP_KEYPRODUCT_EIT_DATA;
    if (bothEit) {
      if (r->id == n->id) return r;
      continue;
    }
    if (n->productId == APP_KEYPRODUCT_EIT_DATA || r->productId == APP_KEYPRODUCT_UNDEFINED) return r;
    if (std::strcmp(textOf(r->source.text), textOf(n->source.text)) == 0 &&
        std::strcmp(textOf(r->location.text), textOf(n->location.text)) == 0 &&
        (r->flags & APP_FLAG_KEY_APP) == (n->flags & APP_FLAG_KEY_APP))
      return r;
  }
  return nullptr;
}

int indexOf(const AppRegisterManager *m, const AppRegItem *item) {
  for (uint16_t i = 0; i < m->numItems; ++i)
    if (m->items[i] == item) return i;
  return -1;
}

void moveToFront(AppRegisterManager *m, AppRegItem *item) {
  int at = indexOf(m, item);
  if (at <= 0) return;
  std::memmove(m->items + 1, m->items, size_t(at) * sizeof(AppRegItem *));
  m->items[0] = item;
}

AppIrKey *copyKey(const AppIrKey *key) {
  auto *copy = static_cast<AppIrKey *>(DVBC_CALLOC(1, sizeof(AppIrKey)));
  if (copy == nullptr) return nullptr;
  *copy = *key;
  copy->url.text = copy->url.room;
  if (!copyText(copy->url, key->url)) {
    DVBC_FREE(copy);
    return nullptr;
  }
  return copy;
}

void freeKey(AppIrKey *key) {
  clearText(key->url);
  DVBC_FREE(key);
}

void freeKeys(std::vector<AppIrKey *> &copies) {
  for (AppIrKey *copy : copies) freeKey(copy);
  copies.clear();
}

// Copies of the item's remote keys, with room for them in the map, made before the registry
// changes so that a memory failure leaves it as it was.
bool prepareKeys(AppRegisterManager *m, const AppRegItem *item, std::vector<AppIrKey *> &copies) {
  for (uint16_t k = 0; k < item->numIrKeys; ++k) {
    AppIrKey *copy = copyKey(item->irkey_list[k]);
    if (copy == nullptr) {
      freeKeys(copies);
      APPMGR_LOG("APPMANAGER.registerManagerAdd realloc a empty memory!\n");
      return false;
    }
    copies.push_back(copy);
  }
  while (size_t(m->numIrKeys) + copies.size() > m->capIrKeys) {
    if (!growList(m->irkeys, m->capIrKeys)) {
      freeKeys(copies);
      APPMGR_LOG("APPMANAGER.registerManagerAdd realloc a empty memory!\n");
      return false;
    }
  }
  return true;
}

// Merges the copies into the map: an entry of the same key code and key-app byte is replaced,
// any other copy appended.
void mergeKeys(AppRegisterManager *m, AppRegItem *owner, std::vector<AppIrKey *> &copies) {
  for (AppIrKey *copy : copies) {
    copy->owner = owner;
    bool replaced = false;
    for (uint16_t i = 0; i < m->numIrKeys && !replaced; ++i) {
      if (m->irkeys[i]->keycode == copy->keycode && m->irkeys[i]->key_app == copy->key_app) {
        freeKey(m->irkeys[i]);
        m->irkeys[i] = copy;
        replaced = true;
      }
    }
    if (!replaced) m->irkeys[m->numIrKeys++] = copy;
  }
  copies.clear();
}

void report(const char *path) {
  const AppDownloadEntries &entries = appmgr_downloadEntries();
  if (entries.reportRemoval) entries.reportRemoval(path);
}

void removeFile(const char *path) {
  sdk_ffs_app_remove(path);
  report(path);
}


void removeEitFile(const char *root, int64_t date, uint32_t frequency, uint8_t &ready) {
  if (!ready) return;
  char path[512];
  std::snprintf(path, sizeof path, "%s%d/%x-%u.dat", root, int(date), unsigned(frequency >> 16), unsigned(date));
  removeFile(path);
  ready = 0;
}

void removeEitData(AppRegisterManager *m, AppRegItem *item) {
  AppEitInfo *info = item->eitinfo;
  if (info == nullptr) return;
  const char *root = textOf(m->eitDataPath);
  switch (info->mode) {
    case EITINFO_ONLY:
      removeEitFile(root, info->date.one, info->frequency.one, info->ready.one);
      removeDateDirectory(root, info->date.one);
      break;
    case EITINFO_DATE:
      for (uint8_t i = 0; i < info->count; ++i) {
        removeEitFile(root, info->date.list[i], info->frequency.one, info->ready.list[i]);
        removeDateDirectory(root, info->date.list[i]);
      }
      break;
    case EITINFO_FREQ:
      for (uint8_t i = 0; i < info->count; ++i)
        removeEitFile(root, info->date.one, info->frequency.list[i], info->ready.list[i]);
      removeDateDirectory(root, info->date.one);
      break;
    default:
      break;
  }
}

void removeApplicationDirectory(AppRegItem *item) {
  char dir[512];
  AppRegItem_getLocalDir(item, dir, sizeof dir, 1);
  sdk_ffs_app_remove_dir(dir);
  report(dir);
}

// Every EIT pair of from, added to to.
void takeEitPairs(AppRegItem *to, const AppRegItem *from) {
  const AppEitInfo *info = from->eitinfo;
  if (info == nullptr) return;
  int onlyIfPresent = to->eitinfo != nullptr ? 1 : 0;
  switch (info->mode) {
    case EITINFO_ONLY:
      AppRegItem_addEitInfo(to, info->frequency.one, info->date.one, info->ready.one, onlyIfPresent);
      break;
    case EITINFO_DATE:
      for (uint8_t i = 0; i < info->count; ++i)
        AppRegItem_addEitInfo(to, info->frequency.one, info->date.list[i], info->ready.list[i], onlyIfPresent);
      break;
    case EITINFO_FREQ:
      for (uint8_t i = 0; i < info->count; ++i)
        AppRegItem_addEitInfo(to, info->frequency.list[i], info->date.one, info->ready.list[i], onlyIfPresent);
      break;
    default:
      break;
  }
}

}  // namespace

namespace appmgr {

// Removes a date directory of the EIT data when it holds no entry.
void removeDateDirectory(const char *root, int64_t date) {
  char dir[512];
  std::snprintf(dir, sizeof dir, "%s%d/", root, int(date));
  int handle = sdk_ffs_app_open_dir(dir);
  int read = 0;
  if (handle > 0) {
    UvoFFSDirEntry entry{};
    read = sdk_ffs_app_read_dir(handle, &entry);
    sdk_ffs_app_close_dir(handle);
  }
  APPMGR_LOG("APPMANAGER.pendingdir %s dir = %d, ret = %d\n", dir, handle, read);
  if (handle > 0 && read <= 0) {
    sdk_ffs_app_remove_dir(dir);
    report(dir);
  }
}

}  // namespace appmgr

extern "C" {

AppRegItem *registerManagerAdd(AppRegisterManager *m, AppRegItem *n, int style, int keepVersion) {
  if (m == nullptr || n == nullptr) return nullptr;
  std::vector<AppIrKey *> keys;
  if (!prepareKeys(m, n, keys)) return nullptr;
  AppRegItem *result = nullptr;
  if (n->productId == APP_KEYPRODUCT_UNDEFINED) {
    if (!ensureItemRoom(m)) {
      freeKeys(keys);
      return nullptr;
    }
    m->items[m->numItems++] = n;
    AppRegisterManager_allocateId(m, n);
    result = n;
  } else if (AppRegItem *r = findMatch(m, n)) {
    if (keepVersion) {
      n->version[0] = r->version[0];
      n->version[1] = r->version[1];
    }
    n->flags = (n->flags & ~APP_FLAG_INSTALLED) | (r->flags & APP_FLAG_INSTALLED);
    if (r->numlks != n->numlks || !sameVersion(r, n)) {
      // An application list does not replace an item kept in NVRAM that is not watched; the
      // item keeps its remote keys in the map.
      if (r->numlks == n->numlks && (r->flags & APP_FLAG_IN_NVRAM) && r->monitorType == 0 &&
          style == APP_INSTALL_ALLINFO) {
        APPMGR_LOG("APPMANAGER.registerManagerAdd return regitem2\n");
        freeKeys(keys);
        return r;
      }
      const AppDownloadEntries &entries = appmgr_downloadEntries();
      for (uint16_t i = 0; i < r->numlks; ++i) {
        AppRegLink *link = r->links[i];
        if (*textOf(link->savedapx.text) == '\0') continue;
        if (entries.eraseNvramPackage) entries.eraseNvramPackage(link->savedapx.text);
        clearText(link->savedapx);
      }
      r->flags &= ~APP_FLAG_IN_NVRAM;
    } else {
      for (uint16_t i = 0; i < r->numlks; ++i)
        if (*textOf(r->links[i]->savedapx.text) != '\0') setText(n->links[i]->savedapx, r->links[i]->savedapx.text);
    }
    AppRegisterManager_removeIrKeys(m, r);
    n->last_open_time = r->last_open_time;
    APPMGR_LOG("APPMANAGER.registerManagerAdd copy regitem to regitem2\n");
    AppRegItem_copy(r, n);
    r->flags |= APP_FLAG_CURRENT;
    // The caller deletes n: a registry id it carries is r's, not its own to release.
    if (n->id == r->id) n->id = 0;
    result = r;
  } else {
    if (!ensureItemRoom(m)) {
      freeKeys(keys);
      return nullptr;
    }
    m->items[m->numItems++] = n;
    n->flags |= APP_FLAG_CURRENT;
    AppRegisterManager_allocateId(m, n);
    result = n;
  }
  moveToFront(m, result);
  mergeKeys(m, result, keys);
  APPMGR_LOG("APPMANAGER.registerManagerAdd end\n");
  return result;
}

AppRegItem *registerManagerAddEitData(AppRegisterManager *m, AppRegItem *n, int style, int keepVersion) {
  if (m == nullptr || n == nullptr || n->productId != APP_KEYPRODUCT_EIT_DATA) return nullptr;
  for (uint16_t i = 0; i < m->numItems; ++i) {
    AppRegItem *p = m->items[i];
    if (p == n) continue;
    if (p->productId != APP_KEYPRODUCT_EIT_DATA && p->productId != APP_KEYPRODUCT_UNDEFINED) continue;
    if (!shareLink(p, n) || !shareUrl(p, n)) continue;
    n->id = p->id;
    if (keepVersion) {
      n->version[0] = p->version[0];
      n->version[1] = p->version[1];
    }
    if (p->flags & APP_FLAG_INSTALLED) n->flags |= APP_FLAG_INSTALLED;
    takeEitPairs(n, p);
    return registerManagerAdd(m, n, style, keepVersion);
  }
  const AppDownloadEntries &entries = appmgr_downloadEntries();
  if (entries.findUnservedDownload != nullptr) {
    if (AppDownload *download = entries.findUnservedDownload(n)) {
      n->id = download->regid;
      AppRegItem *result = registerManagerAdd(m, n, style, keepVersion);
      if (result != nullptr) download->regitem = result;
      return result;
    }
  }
  AppRegisterManager_allocateId(m, n);
  return registerManagerAdd(m, n, style, keepVersion);
}

int uninstallRegitem(AppRegisterManager *m, AppRegItem *item, int force) {
  if (m == nullptr || item == nullptr) return 0;
  int at = indexOf(m, item);
  if (at < 0) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.uninstallRegitem not found regitem :%d[%d]!\n", item->productId,
                    item->id);
    return 0;
  }
  if (!force && item->productId == APP_KEYPRODUCT_UI) return 0;
  if (item->flags & APP_FLAG_IN_NVRAM) APPMGR_LOG("delete nvram file!\n");
  switch (item->productId) {
    case APP_KEYPRODUCT_UNDEFINED:
    case 3:
      break;
    case APP_KEYPRODUCT_EIT_DATA:
      if (!force && !(item->flags & APP_FLAG_PURGE_EIT)) return 0;
      removeEitData(m, item);
      break;
    case 6:
      dvbcore_appInstalledHook();
      removeApplicationDirectory(item);
      break;
    case 7:
      sdk_file_delete("dvb-conf.xml", 1);
      report("dvb-conf.xml");
      break;
    default:
      removeApplicationDirectory(item);
      break;
  }
  const AppDownloadEntries &entries = appmgr_downloadEntries();
  if (AppDownload *download = entries.findDownloadOf ? entries.findDownloadOf(item) : nullptr) {
    APPMGR_LOG("APPMANAGER.uninstallRegitem delete download id = %d\n", item->id);
    if (entries.deleteDownload) entries.deleteDownload(download);
  }
  APPMGR_LOG("APPMANAGER.uninstall app_id %d\n", item->id);
  // No list of the manager keeps the freed item.
  removeUpdateApp(m, item);
  if (m->thumbsItem == item) m->thumbsItem = nullptr;
  std::memmove(m->items + at, m->items + at + 1, size_t(m->numItems - at - 1) * sizeof(AppRegItem *));
  m->items[--m->numItems] = nullptr;
  AppRegItem_delete(item);
  return 1;
}

int addUpdateApp(AppRegisterManager *m, AppRegItem *item) {
  if (m == nullptr || item == nullptr) return 0;
  for (uint16_t i = 0; i < m->numUpdates; ++i)
    if (m->updateList[i] == item) return 1;
  if (m->numUpdates >= m->capUpdates && !growList(m->updateList, m->capUpdates)) return 0;
  m->updateList[m->numUpdates++] = item;
  APPMGR_LOG("APPMANAGER.addUpdateApp updateListLen = %d\n", m->numUpdates);
  return 1;
}

int removeUpdateApp(AppRegisterManager *m, AppRegItem *item) {
  if (m == nullptr) return 0;
  for (uint16_t i = 0; i < m->numUpdates; ++i) {
    if (m->updateList[i] != item) continue;
    std::memmove(m->updateList + i, m->updateList + i + 1, size_t(m->numUpdates - i - 1) * sizeof(AppRegItem *));
    m->updateList[--m->numUpdates] = nullptr;
    APPMGR_LOG("APPMANAGER.removeUpdateApp updateListLen = %d\n", m->numUpdates);
    return 1;
  }
  return 0;
}

AppRegItem *AppRegisterManager_findByPath(AppRegisterManager *m, const char *path) {
  if (m == nullptr || path == nullptr) return nullptr;
  const char *p = path;
  if (*p == '/' || *p == '\\') ++p;
  unsigned drvid = 0;
  if (strncasecmp(p, "SLD_", 4) == 0) {
    p += 4;
    while (*p >= '0' && *p <= '9') {
      drvid = drvid * 10 + unsigned(*p - '0');
      if (drvid > 0xFFFF) drvid = 0xFFFF;
      ++p;
    }
    while (*p && *p != '/' && *p != '\\') ++p;
    if (*p) ++p;
  }
  size_t longest = 0;
  AppRegItem *first = nullptr, *current = nullptr, *last = nullptr;
  for (uint16_t i = 0; i < m->numItems; ++i) {
    AppRegItem *item = m->items[i];
    if (drvid != 0 && item->drvid != drvid) continue;
    // An item without an entry keeps its files right in its SLD folder: a path of that
    // folder is its own when no item there has a longer entry matching it.
    size_t length = std::strlen(textOf(item->entry.text));
    if ((length == 0 && drvid == 0) || length < longest || strncasecmp(textOf(item->entry.text), p, length) != 0)
      continue;
    if (length > longest) first = current = last = nullptr;
    longest = length;
    if (first == nullptr && !(item->flags & APP_FLAG_KEY_APP)) first = item;
    if (item->flags & APP_FLAG_CURRENT) current = item;
    if (current == nullptr) last = item;
  }
  if (current != nullptr) return current;
  AppRegItem *chosen = first ? first : last;
  if (chosen != nullptr) chosen->flags |= APP_FLAG_CURRENT;
  return chosen;
}

}  // extern "C"
