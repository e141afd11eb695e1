// The application object's open-file items (see dsmcc_oc_parts.h): a path of the carousel
// becomes a cache file the caller reads. send probes the cache, poll looks the file up in the
// object tree and asks for its module until the file is stored, then opens it (inflating a file
// stored compressed), recv reads it.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "dsmcc_download.h"
#include "dsmcc_oc_biop.h"
#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_parts.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "sdk_ffs.h"
#include "sdk_time.h"

namespace {

constexpr const char *kTag = "[DVBCORE][DSMCC]";
constexpr int kPropertyDownloadMode = 544;
constexpr int kPrefixLength = 10;  // "/OC%04x%02x/"

int64_t now() { return sdk_time_getMs(); }

OCFileItem *itemOf(DSMCCOCApp *app, int id, const char *who) {
  if (!app) return nullptr;
  if (id < 1 || id > DSMCC_OC_FILE_ITEMS) {
    DVBC_LOG("%s[%s]fd error!\n", kTag, who);
    return nullptr;
  }
  return &app->files[id - 1];
}

void closeCache(OCFileItem &item) {
  if (item.cacheFile.flash > 0 || item.cacheFile.mirror) DSMCC_fileClose(&item.cacheFile);
  item.cacheFile = DsmccCacheFile{};
}

// Frees what the item owns and zeroes it.
void clearItem(OCFileItem &item) {
  closeCache(item);
  DVBC_FREE(item.pathname);
  DVBC_FREE(item.header);
  item = OCFileItem{};
}

// The cache file the item reads: the file object's own path once it is known (a file of the
// root module is stored under a placeholder until the tree names it), else its pathname.
const char *cachePath(const OCFileItem &item) {
  if (item.object && item.object->fullPath) return item.object->fullPath;
  return item.pathname;
}

bool contains(const char *text, const char *what) { return strcasestr(text, what) != nullptr; }

// The path below the root prefix ("/dir/file"), as the object tree is asked with.
const char *treePath(const OCFileItem &item) {
  return item.pathname && std::strlen(item.pathname) >= kPrefixLength - 1 ? item.pathname + kPrefixLength - 1 : "/";
}

// The HTML page's referenced modules go to the controller's prefetch lists.
void prefetchPage(DSMCCOCCtrl *c, const char *path) {
  if (!c || !c->data) return;
  OCFile *file = nullptr;
  int count = 0;
  uint16_t ids[DSMCC_OC_PREFETCH_MAX];
  uint32_t sizes[DSMCC_OC_PREFETCH_MAX];
  if (DSMCCOCData_findOCFileModuleIdsByName(c->data, path, &file, &count, ids, sizes) == 0 && count > 0)
    DSMCCOCCtrl_addPrefetchModules(c, count, ids);
}

// The "/transparent" stand-in: a one-byte file holding a space, made when the carousel lacks it.
int transparentFile(const char *path) {
  int fd = sdk_ffs_file_open(path, "r");
  if (fd > 0) return fd;
  const int w = sdk_ffs_file_open(path, "w");
  if (w > 0) {
    sdk_ffs_file_write(w, " ", 1);
    sdk_ffs_file_close(w);
    DVBC_LOG("%s[DSMCCOCApp_send]with not used referenced? \n", kTag);
    fd = sdk_ffs_file_open(path, "r");
  }
  if (fd <= 0) DVBC_LOG("%s[DSMCCOCApp_send]fd error!\n", kTag);
  return fd;
}

}  // namespace

extern "C" DSMCCOCApp *DSMCCOCApp_new(DSMCCOCCtrl *controller) {
  auto *app = static_cast<DSMCCOCApp *>(DVBC_CALLOC(1, sizeof(DSMCCOCApp)));
  if (!app) {
    DVBC_LOG("%s[DSMCCOCApp_new]calloc failed\n", kTag);
    return nullptr;
  }
  app->controller = controller;
  for (OCFileItem &item : app->files) item.moduleId = 0xFFFF;
  int mode = 0;
  if (controller && controller->si_manager &&
      DvbSiManager_getProperty(controller->si_manager, kPropertyDownloadMode, &mode) == 0) {
    app->ocFlags |= (static_cast<uint32_t>(mode) & 3u) << DSMCC_OC_APP_MODE_SHIFT;
    if ((mode & 3) == 2) app->ocFlags |= DSMCC_OC_APP_DOWNLOADING;
  }
  return app;
}

extern "C" void DSMCCOCApp_delete(DSMCCOCApp *app) {
  if (!app) return;
  DSMCCOCApp_deleteDownloads(app);
  deleteBalletData(app, 0);
  for (OCFileItem &item : app->files) clearItem(item);
  DVBC_FREE(app);
}

extern "C" void DSMCCOCApp_reset(DSMCCOCApp *app, int kind) {
  if (!app) return;
  for (OCFileItem &item : app->files) {
    if (kind == 0 || kind == 1) {
      if (item.cacheFile.flash > 0)
        DVBC_LOG("DSMCCOCApp_reset close fd = %d file='%s'\n", item.cacheFile.flash, item.pathname ? item.pathname : "");
      closeCache(item);
      item.fd = 0;
      item.flags &= ~OC_FILE_ITEM_REQUESTED;
      item.object = nullptr;
      item.moduleId = 0xFFFF;
      item.openTime = item.lastPoll = 0;
    } else {
      clearItem(item);
      item.moduleId = 0xFFFF;
    }
  }
  if (kind != 0 && kind != 1) app->numOpened = 0;
  DSMCCOCApp_resetDownloads(app, kind);
  // A new version of the carousel (kinds 0 and 1) keeps the subscriptions, which find their
  // file again; any other reset ends them.
  deleteBalletData(app, kind == 0 || kind == 1 ? 1 : kind);
  app->ocFlags &= ~(DSMCC_OC_APP_DOWNLOADING | DSMCC_OC_APP_ALL_SAVED);
}

extern "C" int DSMCCOCApp_open(DSMCCOCApp *app, const char *url, int mode) {
  if (!app || !url || strncasecmp(url, "dvb://", 6) != 0) return -1;
  uint16_t ids[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFF};
  dsmcc_scanUrlIds(url + 6, ids);
  if (ids[3] == 0) DVBC_LOG("%s[dsmcc_download_start]component_tag==0!\n", kTag);
  if (!app->controller || DSMCCOCCtrl_findOC(app->controller, ids[0], ids[1], ids[2], ids[3]) != 0) return -1;
  if (app->numOpened >= DSMCC_OC_FILE_ITEMS) {
    DVBC_LOG("%s[DSMCCOCApp_open] too many files opened!\n", kTag);
    return -2;
  }
  for (int i = 0; i < DSMCC_OC_FILE_ITEMS; ++i) {
    OCFileItem &item = app->files[i];
    if (item.flags & OC_FILE_ITEM_USED) continue;
    clearItem(item);
    item.flags = OC_FILE_ITEM_USED | (mode == 1 ? 0u : static_cast<uint32_t>(OC_FILE_ITEM_PLAIN));
    item.moduleId = 0xFFFF;
    ++app->numOpened;
    return i + 1;
  }
  return -3;
}

extern "C" int DSMCCOCApp_send(DSMCCOCApp *app, int id, const char *request) {
  OCFileItem *item = itemOf(app, id, "DSMCCOCApp_send");
  if (!item || !(item->flags & OC_FILE_ITEM_USED) || !request) return -1;
  DSMCCOCCtrl *c = app->controller;
  const char *prefix = c ? DSMCCOCCtrl_getRootPrefix(c) : nullptr;
  if (!prefix) return -1;
  const int rootLength = static_cast<int>(std::strlen(prefix)) - 1;  // the prefix's final '/' starts the path
  char safe[OC_PATH_BUFFER];
  if (dsmcc_safePath(request, rootLength, safe, sizeof safe) < 0) {
    DVBC_LOG("%s[DSMCCOCApp_send] path '%.64s' refused\n", kTag, request);
    return -1;
  }
  std::string full(prefix, static_cast<size_t>(rootLength));
  full += safe;
  if (full.back() == '/') full += "index.htm";
  if (full.size() >= OC_PATH_BUFFER) return -1;

  closeCache(*item);
  item->object = nullptr;
  item->moduleId = 0xFFFF;
  int fd = DSMCC_fileOpen(nullptr, full.c_str(), "r", &item->cacheFile);
  if (fd <= 0 && c->data) {
    // A stored file the tree has not named yet is under its placeholder: found by its path.
    OCFile *object = nullptr;
    uint16_t moduleId = 0xFFFF;
    findModuleByName(c->data, full.c_str() + rootLength, 0, 0, &moduleId, 0, &object);
    if (object && (object->flags & OCFILE_READY) && object->fullPath) {
      closeCache(*item);
      item->object = object;
      item->moduleId = object->moduleId;
      fd = DSMCC_fileOpen(nullptr, object->fullPath, "r", &item->cacheFile);
    }
  }
  if (fd <= 0 && strcasecmp(safe, "/transparent") == 0) {
    closeCache(*item);
    fd = transparentFile(full.c_str());
    item->cacheFile.flash = fd;
  }
  item->fd = fd;
  item->openTime = now();
  item->lastPoll = item->openTime - 500;
  item->flags &= ~(OC_FILE_ITEM_HTM | OC_FILE_ITEM_JS | OC_FILE_ITEM_GIF | OC_FILE_ITEM_JPG | OC_FILE_ITEM_REQUESTED);
  if (contains(full.c_str(), ".htm")) item->flags |= OC_FILE_ITEM_HTM;
  if (contains(full.c_str(), ".js")) item->flags |= OC_FILE_ITEM_JS;
  if (contains(full.c_str(), ".gif"))
    item->flags |= OC_FILE_ITEM_GIF;
  else if (contains(full.c_str(), ".jpg"))
    item->flags |= OC_FILE_ITEM_JPG;
  DVBC_FREE(item->pathname);
  item->pathname = DVBC_STRDUP(full.c_str());
  if (!item->pathname) DVBC_LOG("%s[DSMCCOCApp_send] no memory for the path\n", kTag);
  if (fd > 0 && (item->flags & OC_FILE_ITEM_HTM)) prefetchPage(c, full.c_str() + rootLength);
  if (c->manager) DSMCCManager_setProperty(c->manager, DSMCC_MANAGER_PROP_CURRENT_CAROUSEL, reinterpret_cast<uintptr_t>(c));
  // An open but unread item holds no cache file: poll opens it.
  closeCache(*item);
  return fd;
}

extern "C" int DSMCCOCApp_poll(DSMCCOCApp *app, int id) {
  OCFileItem *item = itemOf(app, id, "DSMCCOCApp_poll");
  if (!item) return -1;
  if (!(item->flags & OC_FILE_ITEM_USED)) {
    DVBC_LOG("DSMCCOCApp_poll  unknown fd = %d \n", id);
    return -1;
  }
  DSMCCOCCtrl *c = app->controller;
  DSMCCOCData *data = c ? c->data : nullptr;
  if (item->fd > 0 && item->pathname) {
    // Present at send: learn the file object (without fetching) so a file stored compressed
    // is inflated and a file still being written is not served.
    if (!item->object && data) {
      uint16_t moduleId = 0xFFFF;
      OCFile *object = nullptr;
      findModuleByName(data, treePath(*item), 0, 0, &moduleId, 0, &object);
      item->object = object;
      if (object) item->moduleId = object->moduleId;
    }
    closeCache(*item);
    if (DSMCC_fileOpen(nullptr, cachePath(*item), "r", &item->cacheFile) > 0) {
      if (!item->object || (item->object->flags & OCFILE_READY)) {
        if (item->object) item->cacheFile.flash = decompressFile(data, item->object, item->cacheFile.flash);
        item->fd = item->cacheFile.flash;
        DVBC_LOG("%s[DSMCCOCApp_poll]File fd %d is already ready\n", kTag, item->fd);
        return item->fd > 0 ? 1 : 0;
      }
      closeCache(*item);  // present but not ready: maybe a module link being written
      item->fd = 0;
      return 0;
    }
    closeCache(*item);
    item->fd = 0;
  }
  if (!item->pathname) return 0;
  const int64_t t = now();
  const bool objectReady = item->object && (item->object->flags & OCFILE_READY);
  if (!objectReady && t - item->lastPoll < DSMCC_OC_POLL_THROTTLE_MS) return 0;
  bool opened = false;
  if (objectReady) opened = DSMCC_fileOpen(nullptr, cachePath(*item), "r", &item->cacheFile) > 0;
  item->lastPoll = t;
  if (!opened && !(item->flags & OC_FILE_ITEM_REQUESTED)) {
    closeCache(*item);
    uint16_t moduleId = 0xFFFF;
    OCFile *object = nullptr;
    const int r = findModuleByName(data, treePath(*item), 1, 1, &moduleId, 0, &object);
    if (object) item->object = object;
    item->moduleId = moduleId;
    if (r == -6) return 0;
    if (r == -5) {
      item->flags &= ~OC_FILE_ITEM_REQUESTED;
      return 0;
    }
    if (r == -3 || r == -4) {
      DVBC_LOG("file '%s' is not exist!! \n", item->pathname);
      return -1;
    }
    if (r < 0) return 0;
    item->flags |= OC_FILE_ITEM_REQUESTED;
    if (r == 1) opened = DSMCC_fileOpen(nullptr, cachePath(*item), "r", &item->cacheFile) > 0;
  }
  if (opened) {
    if (item->object) item->cacheFile.flash = decompressFile(data, item->object, item->cacheFile.flash);
    item->fd = item->cacheFile.flash;
    DVBC_LOG("%s[DSMCCOCApp_poll] '%s' on %d ready now, tm=%d\n", kTag, item->pathname, id, static_cast<int>(t));
    return item->fd > 0 ? 1 : 0;
  }
  closeCache(*item);
  DVBC_LOG("%s[DSMCCOCApp_poll] '%s' on %d not ready, tm=%d\n", kTag, item->pathname, id, static_cast<int>(t));
  return 0;
}

extern "C" int DSMCCOCApp_recv(DSMCCOCApp *app, int id, void *buffer, int length) {
  OCFileItem *item = itemOf(app, id, "DSMCCOCApp_recv");
  if (!item || item->fd <= 0 || item->cacheFile.flash <= 0) return -1;
  if (!buffer || length <= 0) return 0;
  if (item->flags & OC_FILE_ITEM_PLAIN) return DSMCC_fileRead(&item->cacheFile, buffer, length);
  // Header mode: the header bytes first (none are ever filled), then the data as plain reads.
  if (!item->header) {
    item->header = static_cast<uint8_t *>(DVBC_CALLOC(1, DSMCC_OC_HEADER_BYTES));
    if (!item->header) {
      item->flags |= OC_FILE_ITEM_PLAIN;
      return -2;
    }
    item->headerPos = item->header;
    item->headerLeft = 0;
  }
  const int size = sdk_ffs_file_size(item->cacheFile.flash);
  if (size <= 0) {
    DVBC_LOG("%s[DSMCCOCCtrl_recv] unexpected file size=%d!\n", kTag, size);
    item->flags |= OC_FILE_ITEM_PLAIN;
    return -3;
  }
  const int fromHeader = std::min(length, static_cast<int>(item->headerLeft));
  std::memcpy(buffer, item->headerPos, static_cast<size_t>(fromHeader));
  item->headerPos += fromHeader;
  item->headerLeft = static_cast<uint16_t>(item->headerLeft - fromHeader);
  int total = fromHeader;
  if (total < length) {
    const int more = DSMCC_fileRead(&item->cacheFile, static_cast<char *>(buffer) + total, length - total);
    if (more > 0) total += more;
    item->flags |= OC_FILE_ITEM_PLAIN;
  }
  return total;
}

extern "C" int DSMCCOCApp_close(DSMCCOCApp *app, int id) {
  if (!app || id < 1) return -1;
  OCFileItem *item = itemOf(app, id, "DSMCCOCApp_close");
  if (!item) return -1;
  const bool used = item->flags & OC_FILE_ITEM_USED;
  // The module's reception ends with its last open file, unless another file waits on it.
  if (item->moduleId != 0xFFFF && app->controller) pendingModuleFilter(app->controller, item);
  clearItem(*item);
  item->moduleId = 0xFFFF;
  if (used && app->numOpened > 0) --app->numOpened;
  return 0;
}

extern "C" int DSMCCOCApp_getSize(DSMCCOCApp *app, int id) {
  OCFileItem *item = itemOf(app, id, "DSMCCOCApp_getSize");
  if (!item || item->cacheFile.flash <= 0) return -1;
  return sdk_ffs_file_size(item->cacheFile.flash);
}

extern "C" int DSMCCOCApp_doFileReset(DSMCCOCApp *app, OCFile *file) {
  if (!app || !file) return -1;
  for (OCFileItem &item : app->files) {
    if (!(item.flags & OC_FILE_ITEM_USED)) continue;
    const bool samePath = item.fd > 0 && item.pathname && file->fullPath && std::strcmp(item.pathname, file->fullPath) == 0;
    const bool sameObject = item.object == file && (item.fd > 0 || (item.flags & OC_FILE_ITEM_REQUESTED));
    if ((item.flags & OC_FILE_ITEM_REQUESTED) && !item.object)
      DVBC_LOG("%s[DSMCCOCApp_doFileReset] requested item without a file object\n", kTag);
    if (!samePath && !sameObject) continue;
    closeCache(item);
    item.fd = -1;
    item.flags &= ~OC_FILE_ITEM_REQUESTED;
  }
  dsmcc_watchFileReset(app, file);
  return 0;
}
