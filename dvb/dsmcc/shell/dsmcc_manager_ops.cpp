// The DSM-CC manager's operations by "dvb://" address and by service, its write handles and
// its global carousels (see dsmcc_manager.h). Each takes the dvbcore lock (unless its caller
// holds it), so that any thread may call them while the "dvb-si" loop runs the carousels.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dsmcc_file.h"
#include "dsmcc_manager.h"
#include "dsmcc_manager_state.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dsmcc_oc_parts.h"
#include "dvb_ait.h"
#include "dvb_si_url.h"
#include "dvbc_device.h"
#include "dvbc_guards.h"
#include "dvbc_log.h"
#include "sdk_ffs.h"
#include "storage_file.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr char kCurrent[] = "dvb://current";
constexpr size_t kCurrentLength = sizeof kCurrent - 1;  // 13
constexpr uint16_t kNoModule = 0xFFFF;
constexpr uint16_t kPlaceholderId = 0xABCD;
constexpr uint8_t kPlaceholderTag = 0xEF;

bool isCurrentUrl(const char *url) { return url && strncasecmp(url, kCurrent, kCurrentLength) == 0; }

// The carousel of an address with at least one group (the URL operations need its DII).
// 0 with the carousel; -1 none or no group yet; -2 no current carousel.
int groupedCarousel(const char *url, DSMCCOCCtrl **out) {
  *out = nullptr;
  bool noCurrent = false;
  DSMCCOCCtrl *c = dsmccmanager::carouselOfUrl(DSMCCManager_getHandle(), url, &noCurrent);
  if (noCurrent) return -2;
  if (!c) return -1;
  if (c->group_count <= 0) {
    DVBC_LOG("%s[OC] MarkMount : no transcation is finished, number groups is 0!\n", kTag);
    return -1;
  }
  *out = c;
  return 0;
}

// Appends a module id unless it is there already or the list holds 64.
void addModule(std::vector<uint16_t> &ids, uint16_t id) {
  if (ids.size() < DSMCC_OC_PREFETCH_MAX && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// Removes a storage folder with everything below it.
void removeStorageTree(const std::string &dir) {
  McFileDir d = tavrix_storage_dir_open(dir.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, bool>> entries;
  StorageDirEntry e{};
  while (tavrix_storage_dir_read(d, &e) == 0) {
    if (std::strcmp(e.name, ".") == 0 || std::strcmp(e.name, "..") == 0) continue;
    entries.emplace_back(e.name, e.isDir != 0);
  }
  tavrix_storage_dir_close(d);
  for (const auto &[name, isDir] : entries) {
    const std::string path = dir + "/" + name;
    if (isDir) removeStorageTree(path);
    else tavrix_storage_file_delete(path.c_str());
  }
  tavrix_storage_dir_remove(dir.c_str());
}

// The carousel's cache folder, in the cache file system and in its storage mirror.
void removeCacheFolder(DSMCCOCCtrl *c) {
  const char *prefix = DSMCCOCCtrl_getRootPrefix(c);
  if (sdk_ffs_dir_exist(prefix)) sdk_ffs_dir_remove(prefix);
  char mirror[260];
  if (dsmcc_cache_mirrorPath(prefix, mirror, sizeof mirror)) {
    std::string dir(mirror);
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    removeStorageTree(dir);
  }
}

// The file an address names dropped from the cache, to be fetched again when asked for.
// `path` is safe below the root and starts with '/'.
void removeCacheFile(DSMCCOCCtrl *c, const char *path) {
  uint16_t module = kNoModule;
  OCFile *file = nullptr;
  const int found = findModuleByName(c->data, path, 0, 0, &module, 0, &file);
  if (found >= 0 && file) {
    DSMCCOCCtrl_resetFile(c->data, file, 1);
  } else {
    std::string cached = DSMCCOCCtrl_getRootPrefix(c);
    cached.pop_back();  // the prefix's closing '/' is the path's first
    cached += path;
    DSMCC_fileRemove(nullptr, cached.c_str(), 3);
  }
  if (module != kNoModule) markGroupNotReady(c, module);
}

DSMCCOCCtrl *firstOfService(DSMCCManager *m, uint16_t sid) {
  if (!m) return nullptr;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC && c->sid == sid) return c;
  return nullptr;
}

struct DeviceGuard {
  DeviceGuard() { DvbDevice_lock(); }
  ~DeviceGuard() { DvbDevice_unlock(); }
  DeviceGuard(const DeviceGuard &) = delete;
  DeviceGuard &operator=(const DeviceGuard &) = delete;
};

}  // namespace

bool dsmccmanager::idsOfUrl(const char *url, uint16_t ids[4]) {
  uint8_t tag = 0xFF;
  const int parsed = dsmcc_parseDvbUrl(url, &ids[0], &ids[1], &ids[2], &tag);
  ids[3] = tag;
  return parsed == 0 || parsed == 1;
}

DSMCCOCCtrl *dsmccmanager::carouselOfUrl(DSMCCManager *m, const char *url, bool *noCurrent) {
  *noCurrent = false;
  if (!m || !url) return nullptr;
  uint16_t ids[4];
  if (isCurrentUrl(url)) {
    uint8_t tag = 0;
    if (!m->current || getCurrentCarouselIds(m->si, &ids[0], &ids[1], &ids[2], &tag) != 0) {
      *noCurrent = true;
      return nullptr;
    }
    ids[3] = tag;
  } else if (std::strncmp(url, "dvb://stock", 11) == 0) {
    // The stock application's carousel, the one its files are opened from.
    const DvbAitApp *app = getAppByType(m, DSMCC_APP_TYPE_STOCK);
    if (!app) return nullptr;
    ids[0] = app->original_network_id;
    ids[1] = app->transport_stream_id;
    ids[2] = app->service_id;
    ids[3] = app->component_tag;
  } else if (!dsmccmanager::idsOfUrl(url, ids)) {
    return nullptr;
  }
  return DSMCCManager_getCarouselByIds(m, ids[0], ids[1], ids[2], ids[3]);
}

void dsmccmanager::releaseOwned(DSMCCManager *m) {
  {
    DeviceGuard device;
    for (DSMCCOCCtrl *c : m->globals) DSMCCOCCtrl_delete(c);
    m->globals.clear();
  }
  for (DSMCCWriteHandle &h : m->writeHandles) DSMCCManager_closeHandle(&h);
}

extern "C" int DSMCCManager_prefetchOCModules(const char *url, int count, const uint16_t *moduleIds) {
  dvbcore::CoreGuard core;
  if (count <= 0 || !moduleIds) return -1;
  DSMCCOCCtrl *c = nullptr;
  if (const int r = groupedCarousel(url, &c); r != 0) return r;
  std::vector<uint16_t> ids;
  for (int i = 0; i < count; ++i) {
    if (moduleIds[i] == kNoModule) {
      DVBC_LOG("%s[DSMCCManager_prefetchOCModules] module id 0xffff at %d skipped\n", kTag, i);
      continue;
    }
    addModule(ids, moduleIds[i]);
  }
  if (!ids.empty()) DSMCCOCCtrl_addPrefetchModules(c, static_cast<int>(ids.size()), ids.data());
  return 0;
}

extern "C" int DSMCCManager_prefetchOCFiles(const char *url, int count, const char *const *paths) {
  dvbcore::CoreGuard core;
  if (!url || count <= 0 || !paths) return -1;
  bool noCurrent = false;
  DSMCCOCCtrl *c = dsmccmanager::carouselOfUrl(DSMCCManager_getHandle(), url, &noCurrent);
  if (!c) return -2;
  if (!DSMCCOCData_isRootReady(c->data)) return -3;
  std::vector<uint16_t> ids;
  for (int i = 0; i < count; ++i) {
    if (!paths[i]) continue;
    uint16_t module = kNoModule;
    OCFile *file = nullptr;
    if (findModuleByName(c->data, paths[i], 0, 0, &module, 0, &file) >= 0 && module != kNoModule)
      addModule(ids, module);
  }
  if (!ids.empty()) DSMCCOCCtrl_addPrefetchModules(c, static_cast<int>(ids.size()), ids.data());
  return 0;
}

extern "C" int DSMCCManager_resetCarouselByName(DSMCCManager *, const char *url, int kind) {
  dvbcore::CoreGuard core;
  DSMCCOCCtrl *c = nullptr;
  if (const int r = groupedCarousel(url, &c); r != 0) return r;
  DSMCCOCCtrl_resetCarousel(c, kind);
  dvbcore_carouselHook(c->pid);
  return 0;
}

extern "C" int cleanCarouselCache(DSMCCManager *m, const char *url, int notify) {
  dvbcore::CoreGuard core;
  bool noCurrent = false;
  DSMCCOCCtrl *c = dsmccmanager::carouselOfUrl(m, url, &noCurrent);
  if (noCurrent) return -2;
  if (!c) return -1;
  const size_t length = std::strlen(url);
  if (length > 0 && url[length - 1] == '/') {
    removeCacheFolder(c);
    markAllNotReady(c, 0);
  } else {
    // The path below the carousel's root, without its query: refused when it would climb out.
    const char *slash = length > 6 ? std::strchr(url + 6, '/') : nullptr;
    const std::string asked = slash ? std::string(slash, std::strcspn(slash, "?#")) : std::string();
    char path[OC_PATH_BUFFER];
    const int n = asked.empty() ? -1
                                : dsmcc_safePath(asked.c_str(), static_cast<int>(std::strlen(DSMCCOCCtrl_getRootPrefix(c))),
                                                 path, sizeof path);
    if (n <= 1 || path[n - 1] == '/') {
      DVBC_LOG("%s[cleanCarouselCache] '%s' names no file of the carousel\n", kTag, url);
      return -1;
    }
    removeCacheFile(c, path);
  }
  if (notify) dvbcore_carouselHook(c->pid);
  DVBC_LOG("%s[cleanCarouselCache] %s: carousel cache free %d\n", kTag, url, sdk_ffs_free_space(3));
  return 0;
}

extern "C" int DSMCCManager_keepCurrentOC(int flag) {
  dvbcore::CoreGuard core;
  DSMCCManager *m = DSMCCManager_getHandle();
  if (!m || !m->current) return -2;
  keepOCFiles(m->current, flag);
  return 0;
}

extern "C" int DSMCCManager_updateConfig(DSMCCManager *m) {
  dvbcore::CoreGuard core;
  if (!m) return 0;
  for (DSMCCOCCtrl *c : m->carousels)
    if (c->carousel_type == DSMCC_CAROUSEL_TYPE_OC) DSMCCOCCtrl_updateConfig(c);
  return 0;
}

extern "C" DSMCCWriteHandle *DSMCCManager_obtainHandle(DSMCCManager *m, DSMCCOCCtrl *c, const char *path) {
  dvbcore::CoreGuard core;
  if (m)
    for (int i = 0; i < DSMCC_WRITE_HANDLES; ++i) {
      DSMCCWriteHandle &h = m->writeHandles[i];
      if (h.descriptor > 0) continue;
      h.controller = c;
      h.descriptor = i + 1;
      DSMCC_fileOpen(nullptr, path, "wb", &h.file);
      return &h;
    }
  DVBC_LOG("%s[DSMCCManager_obtainHandle]return NULL!!\n", kTag);
  return nullptr;
}

extern "C" int DSMCCManager_closeHandle(DSMCCWriteHandle *h) {
  if (!h) return -1;
  DSMCC_fileClose(&h->file);
  *h = DSMCCWriteHandle{};
  return 0;
}

extern "C" int downloadOC(uint16_t sid) {
  dvbcore::CoreGuard core;
  DSMCCManager *m = DSMCCManager_getHandle();
  if (!m) return 0;
  for (DSMCCOCCtrl *c : m->carousels) {
    if (c->carousel_type != DSMCC_CAROUSEL_TYPE_OC || c->sid != sid) continue;
    setFlagAutoMount(c, 1);
    if (DSMCCOCCtrl_isRootReady(c)) DSMCCOCCtrl_resetCarousel(c, 0);
    DSMCCOCCtrl_downloadOC(c, 0);
  }
  return 0;
}

extern "C" int DSMCCManager_getModuleCount(uint16_t sid) {
  dvbcore::CoreGuard core;
  DSMCCOCCtrl *c = firstOfService(DSMCCManager_getHandle(), sid);
  return c ? DSMCCOCCtrl_getModuleCount(c) : 0;
}

extern "C" int createGlobalCarousel(uintptr_t, uint16_t pid) {
  DSMCCManager *m = DSMCCManager_getHandle();
  if (!m) return -1;
  dvbcore::CoreGuard core;
  DeviceGuard device;
  for (DSMCCOCCtrl *c : m->globals)
    if (c->pid == pid) {
      DVBC_LOG("createGlobalCarousel found the same global carousel pid=0x%x \n", pid);
      return 0;
    }
  try {
    if (m->globals.size() == m->globals.capacity()) m->globals.reserve(m->globals.size() + 4);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  DvbCarouselOpenRequest r{};
  r.type = 3;
  r.pid = pid;
  r.originalNetworkId = r.transportStreamId = r.serviceId = kPlaceholderId;
  r.componentTag = kPlaceholderTag;
  DSMCCOCCtrl *c = dsmccmanager::makeController(m, &r);
  if (!c) return -1;
  m->globals.push_back(c);
  return 0;
}

extern "C" int destroyGlobalCarousel(uintptr_t, uint16_t pid) {
  DSMCCManager *m = DSMCCManager_getHandle();
  if (!m) return 0;
  dvbcore::CoreGuard core;
  DeviceGuard device;
  // Those on the PID move to the end, out of the list, before they are destroyed.
  const auto kept = std::stable_partition(m->globals.begin(), m->globals.end(),
                                          [pid](DSMCCOCCtrl *c) { return pid != 0xFFFF && c->pid != pid; });
  for (auto it = kept; it != m->globals.end(); ++it) {
    if (m->current == *it) m->current = nullptr;
    DSMCCOCCtrl_delete(*it);
  }
  m->globals.erase(kept, m->globals.end());
  if (m->globals.empty()) m->globals.shrink_to_fit();
  return 0;
}

extern "C" int dsmcc_refreshGlobalCarousels(void) {
  DeviceGuard device;
  return 0;
}

extern "C" int DSMCCManager_getGlobalCarousels(DSMCCManager *m, DSMCCOCCtrl ***table, int *count) {
  if (table) *table = m ? m->globals.data() : nullptr;
  if (count) *count = m ? static_cast<int>(m->globals.size()) : 0;
  return 0;
}
