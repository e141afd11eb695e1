// The register manager: the list of registry items with their application ids, and the shared
// tables the items point into (network addresses of update URLs, source locations, the
// remote-key map, the update list). Runs on the DVB core's event-loop thread.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "app_download_entries.h"
#include "app_registry.h"
#include "app_text.h"
#include "sdk_ffs.h"

using namespace appmgr;

namespace {

AppDownloadEntries gEntries{};

constexpr uint16_t kGrowth = 64;

template <typename T>
bool growArray(T *&array, uint16_t &capacity, size_t limit = 0xFFFF) {
  size_t wanted = size_t(capacity) + kGrowth;
  if (wanted > limit) wanted = limit;
  if (wanted <= capacity) return false;
  T *grown = static_cast<T *>(DVBC_REALLOC(array, wanted * sizeof(T)));
  if (grown == nullptr) return false;
  std::memset(static_cast<void *>(grown + capacity), 0, (wanted - capacity) * sizeof(T));
  array = grown;
  capacity = uint16_t(wanted);
  return true;
}

void freeAddress(AppNetworkAddress &address) {
  for (uint16_t i = 0; i < address.numSubs; ++i) DVBC_FREE(address.subs[i]);
  DVBC_FREE(address.subs);
  DVBC_FREE(address.versions);
  DVBC_FREE(address.base);
}

// A record's text: its heap copy, or its inline room when the copy is null.
const char *locationText(const AppSourceLocation &record) { return record.text ? record.text : record.room; }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Errors of setNetworkAddress: the breakpoint report with the URL.
uint32_t addressError(const char *file, long line, const char *url, uint32_t soFar) {
  dvbcore_breakpoint(file, line, "[DVBCORE][APPMANAGER]APPMANAGER.setNetworkAddress url:error< %s >!\n", url);
  return soFar;
}
#define ADDRESS_ERROR(url, soFar) addressError(__FILE__, __LINE__, (url), (soFar))

}  // namespace

extern "C" {

void appmgr_setDownloadEntries(const AppDownloadEntries *entries) {
  gEntries = entries ? *entries : AppDownloadEntries{};
}
const AppDownloadEntries *appmgr_getDownloadEntries(void) { return &gEntries; }

AppRegisterManager *AppRegisterManager_new(AppMgrEngine *engine) {
  auto *manager = static_cast<AppRegisterManager *>(DVBC_CALLOC(1, sizeof(AppRegisterManager)));
  if (manager == nullptr) return nullptr;
  manager->engine = engine;
  manager->idMap[0] = 1;
  manager->idHint = 1;
  manager->netid = 0xFFFF;
  manager->flags = APP_REGMGR_STB_ENABLED;
  manager->stbIdType = 0;
  manager->eitTables[0] = DVBC_CALLOC(1, 2400);
  manager->countTable = manager->eitTables[0] ? 1 : 0;
  return manager;
}

void AppRegisterManager_delete(AppRegisterManager *manager) {
  if (manager == nullptr) return;
  while (manager->numItems > 0) {
    AppRegItem *item = manager->items[--manager->numItems];
    manager->items[manager->numItems] = nullptr;
    AppRegItem_delete(item);
  }
  DVBC_FREE(manager->items);
  DVBC_FREE(manager->updateList);
  AppRegisterManager_removeIrKeys(manager, nullptr);
  DVBC_FREE(manager->irkeys);
  for (uint8_t i = 0; i < manager->numLocations; ++i)
    DVBC_FREE(manager->locations[i].text);
  DVBC_FREE(manager->locations);
  for (uint16_t i = 0; i < manager->numAddresses; ++i) freeAddress(manager->addresses[i]);
  DVBC_FREE(manager->addresses);
  DVBC_FREE(manager->mainApps);
  DVBC_FREE(manager->fallbackDir);
  DVBC_FREE(manager->importUrl);
  DVBC_FREE(manager->eitDataPath);
  for (void *table : manager->eitTables) DVBC_FREE(table);
  if (sdk_ffs_app_dir_exist("DemuxEitPath")) {
    sdk_ffs_app_remove_dir("DemuxEitPath");
    if (gEntries.reportRemoval) gEntries.reportRemoval("DemuxEitPath");
  }
  DVBC_FREE(manager);
}

int AppRegisterManager_getCount(const AppRegisterManager *manager) { return manager ? manager->numItems : 0; }

AppRegItem *AppRegisterManager_getItem(const AppRegisterManager *manager, int index) {
  if (manager == nullptr || index < 0 || index >= manager->numItems) return nullptr;
  return manager->items[index];
}

void AppRegisterManager_setCurrentApp(AppRegisterManager *manager, AppRegItem *item) {
  if (manager) manager->pCurrentApp = item;
}

const char *AppRegisterManager_getImportUrl(const AppRegisterManager *manager) {
  return manager ? manager->importUrl : nullptr;
}

void AppRegisterManager_allocateId(AppRegisterManager *manager, AppRegItem *item) {
  if (manager == nullptr || item == nullptr || item->id != 0) return;
  unsigned start = manager->idHint % APP_ID_COUNT;
  for (unsigned step = 0; step < APP_ID_COUNT; ++step) {
    unsigned n = (start + step) % APP_ID_COUNT;
    uint8_t bit = uint8_t(1u << (n % 8));
    if (manager->idMap[n / 8] & bit) continue;
    manager->idMap[n / 8] |= bit;
    item->id = uint16_t(n);
    manager->idHint++;
    APPMGR_LOG("APPMANAGER.appid = +%d\n", item->id);
    return;
  }
}

int AppRegisterManager_removeIrKeys(AppRegisterManager *manager, const AppRegItem *item) {
  if (manager == nullptr) return 1;
  uint16_t kept = 0;
  for (uint16_t i = 0; i < manager->numIrKeys; ++i) {
    AppIrKey *key = manager->irkeys[i];
    if (item == nullptr || key->owner == item) {
      if (onHeap(key->url)) DVBC_FREE(key->url.text);
      DVBC_FREE(key);
    } else {
      manager->irkeys[kept++] = key;
    }
  }
  for (uint16_t i = kept; i < manager->numIrKeys; ++i) manager->irkeys[i] = nullptr;
  manager->numIrKeys = kept;
  return 1;
}

uint16_t addSourceLocation(AppRegisterManager *manager, const char *source, const char *location) {
  if (manager == nullptr) return 0;
  char joined[256];
  std::snprintf(joined, sizeof joined, "%s%s", textOf(source), textOf(location));
  if (joined[0] == '\0') return 0;
  for (uint8_t i = 0; i < manager->numLocations; ++i)
    if (std::strcmp(locationText(manager->locations[i]), joined) == 0) return manager->locations[i].id;
  if (manager->numLocations >= APP_MAX_SOURCE_LOCATIONS) return 0;
  if (manager->numLocations >= manager->capLocations) {
    uint16_t capacity = manager->capLocations;
    if (!growArray(manager->locations, capacity, APP_MAX_SOURCE_LOCATIONS)) {
      APPMGR_LOG("APPMANAGER.addSourceLocation realloc a empty memory!\n");
      return 0;
    }
    manager->capLocations = uint8_t(capacity);
  }
  AppSourceLocation &record = manager->locations[manager->numLocations];
  size_t length = std::strlen(joined);
  if (length < sizeof record.room) {
    std::memcpy(record.room, joined, length + 1);
    record.text = nullptr;
  } else {
    record.text = DVBC_STRDUP(joined);
    if (record.text == nullptr) {
      APPMGR_LOG("APPMANAGER.addSourceLocation realloc a empty memory!\n");
      return 0;
    }
  }
  record.id = uint16_t(manager->numLocations + 1);
  manager->numLocations++;
  return record.id;
}

uint32_t setNetworkAddress(AppRegisterManager *manager, const char *url) {
  if (manager == nullptr || url == nullptr) return 0;
  APPMGR_LOG("APPMANAGER.setNetworkAddress %s\n", url);
  int kind = AppMgr_urlKind(url);
  if (kind == APP_URL_OTHER) return ADDRESS_ERROR(url, 0);
  size_t total = std::strlen(url);
  size_t baseLength = 0, serviceLength = 0, partLength = 0;
  unsigned tag = 0;
  if (kind == APP_URL_DVB) {
    const char *ids = url + 6;
    const char *dot1 = std::strchr(ids, '.');
    const char *dot2 = dot1 ? std::strchr(dot1 + 1, '.') : nullptr;
    if (dot2 == nullptr) return ADDRESS_ERROR(url, 0);
    baseLength = size_t(dot2 + 1 - url);
    if (baseLength < total) {
      const char *dot3 = std::strchr(dot2 + 1, '.');
      if (dot3 == nullptr) return ADDRESS_ERROR(url, 0);
      serviceLength = size_t(dot3 + 1 - url);
      const char *p = dot3 + 1;
      while (*p && !isSeparator(*p)) {
        char c = *p;
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) break;
        tag = (tag << 4) | unsigned(digit);
        if (tag > 0xFFFF) tag = 0xFFFF;
        ++p;
      }
      while (*p && !isSeparator(*p)) ++p;
      partLength = *p ? size_t(p + 1 - url) : total;
    }
  } else {
    const char *colon = std::strchr(url, ':');
    if (colon == nullptr || !isSeparator(colon[1]) || !isSeparator(colon[2])) return ADDRESS_ERROR(url, 0);
    const char *p = colon + 3;
    while (*p && !isSeparator(*p)) ++p;
    partLength = *p ? size_t(p + 1 - url) : total;
  }
  size_t keyLength = kind == APP_URL_DVB ? baseLength : partLength;
  int base = -1;
  for (uint16_t i = 0; i < manager->numAddresses; ++i) {
    const AppNetworkAddress &record = manager->addresses[i];
    if (record.kind == kind && std::strlen(record.base) == keyLength && strncasecmp(record.base, url, keyLength) == 0) {
      base = i;
      break;
    }
  }
  if (base >= 0 && kind != APP_URL_DVB) return uint32_t(base + 1) << 16;
  if (base < 0) {
    if (manager->numAddresses >= manager->capAddresses && !growArray(manager->addresses, manager->capAddresses)) {
      APPMGR_LOG("APPMANAGER.setNetworkAddress realloc a empty memory!\n");
      return ADDRESS_ERROR(url, 0);
    }
    AppNetworkAddress &record = manager->addresses[manager->numAddresses];
    record.base = DVBC_STRNDUP(url, keyLength);
    if (record.base == nullptr) {
      APPMGR_LOG("APPMANAGER.setNetworkAddress realloc a empty memory!\n");
      return ADDRESS_ERROR(url, 0);
    }
    record.kind = kind;
    base = manager->numAddresses++;
    if (kind != APP_URL_DVB) return uint32_t(manager->numAddresses) << 16;
  }
  uint32_t value = uint32_t(base + 1) << 16;
  if (baseLength >= total) return value;
  AppNetworkAddress &record = manager->addresses[base];
  for (uint16_t i = 0; i < record.numSubs; ++i) {
    const char *sub = record.subs[i];
    if (std::strlen(sub) < serviceLength || strncasecmp(sub, url, serviceLength) != 0) continue;
    if (tag != 0xFF && (std::strlen(sub) != partLength || strncasecmp(sub, url, partLength) != 0)) continue;
    return value | uint32_t(i + 1);
  }
  if (record.numSubs >= record.capSubs) {
    size_t wanted = size_t(record.capSubs) + 8;
    char **grown = wanted <= 0xFFFF ? static_cast<char **>(DVBC_REALLOC(record.subs, wanted * sizeof(char *))) : nullptr;
    if (grown == nullptr) {
      APPMGR_LOG("APPMANAGER.setNetworkAddress realloc a empty memory!\n");
      return ADDRESS_ERROR(url, value);
    }
    record.subs = grown;
    auto *versions = static_cast<int32_t *>(DVBC_REALLOC(record.versions, wanted * sizeof(int32_t)));
    if (versions == nullptr) {
      APPMGR_LOG("APPMANAGER.setNetworkAddress realloc a empty memory!\n");
      return ADDRESS_ERROR(url, value);
    }
    record.versions = versions;
    record.capSubs = uint16_t(wanted);
  }
  char *sub = DVBC_STRNDUP(url, partLength);
  if (sub == nullptr) {
    APPMGR_LOG("APPMANAGER.setNetworkAddress realloc a empty memory!\n");
    return ADDRESS_ERROR(url, value);
  }
  record.versions[record.numSubs] = -1;
  record.subs[record.numSubs++] = sub;
  return value | record.numSubs;
}

}  // extern "C"
