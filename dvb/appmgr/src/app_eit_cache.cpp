// The EIT data cache: the EPG's request table with its one request in work, the ".dat" files
// of EIT-data items and the cached ".eit" section files. Runs on the DVB core's event-loop
// thread.
#include "app_eit_cache.h"

#include <strings.h>
#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app_download_entries.h"
#include "app_package.h"
#include "app_registry_file.h"
#include "app_text.h"
#include "configure.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbcore_interface.h"
#include "sdk_ffs.h"
#include "sdk_print.h"

using namespace appmgr;

static_assert(sizeof(AppEitFileEntry) == 40, "a file table entry is 40 bytes");

namespace {

AppEitCache *gCache = nullptr;

int64_t nowMs() { return int64_t(sdk_time_getMs()); }

bool hasSuffix(const char *path, const char *suffix) {
  size_t n = std::strlen(path), m = std::strlen(suffix);
  return n >= m && strcasecmp(path + n - m, suffix) == 0;
}

// Tells the EPG that a request is ready or timed out.
void notifyEpg(const AppEitRequest &request) {
  dvbcore_epgNotifyRequest(static_cast<DvbEitData *>(dvbcore_getEitData()), request.index, request.frequency);
}

AppEitRequest *finishTimedOut(AppEitCache *c, AppEitRequest *r) {
  r->state = APP_EIT_TIMED_OUT;
  APPMGR_LOG("APPMANAGER.procEitRequest notify frequency = 0x%x Eit Timeout!\n", r->frequency);
  notifyEpg(*r);
  c->inWork = nullptr;
  return nullptr;
}

bool fromApps(const AppRegisterManager *m) { return m != nullptr && (m->flags & APP_REGMGR_EIT_FROM_APPS) != 0; }

// The file tables of the register manager, walked entry by entry.
template <typename F>
AppEitFileEntry *findFile(AppRegisterManager *m, F &&match) {
  if (m == nullptr) return nullptr;
  for (uint16_t t = 0; t < m->countTable && t < MAX_EIT_FILETABLE_NUM; ++t) {
    auto *table = static_cast<AppEitFileEntry *>(m->eitTables[t]);
    if (table == nullptr) continue;
    for (int i = 0; i < APP_EIT_FILETABLE_ENTRIES; ++i)
      if (match(table[i])) return &table[i];
  }
  return nullptr;
}

std::string sectionFileName(const AppEitFileEntry &entry) {
  char path[128];
  std::snprintf(path, sizeof path, "%s/%" PRId64 "-%x.eit", APP_EIT_SECTION_DIR, entry.id, entry.frequency);
  return path;
}

std::string datFileName(const AppRegisterManager *m, int64_t date, uint32_t frequency) {
  char path[512];
  std::snprintf(path, sizeof path, "%s%d/%x-%u.dat", textOf(m->eitDataPath), int(date), unsigned(frequency >> 16),
                unsigned(date));
  return path;
}

bool queueDownload(AppEitCache *c, AppRegItem *item) {
  if (c->downloads == nullptr || item == nullptr) return false;
  return download(c->downloads, item, nullptr, 0, 5) != nullptr;
}

bool inMonitor(const AppRegItem *item) { return (item->flags & APP_FLAG_IN_MONITOR) != 0; }

// Whether an item's EIT info matches the request, and whether the matched data is ready.
bool matchInfo(const AppEitInfo &info, const AppEitRequest &r, bool &ready) {
  bool all = r.days == APP_EIT_DAYS_ALL;
  ready = false;
  switch (info.mode) {
    case EITINFO_ONLY:
      ready = info.ready.one != 0;
      return info.frequency.one == r.frequency && (all || info.date.one == r.date);
    case EITINFO_DATE:
      if (info.frequency.one != r.frequency) return false;
      for (uint8_t i = 0; i < info.count; ++i) {
        if (all) {
          if (info.ready.list[i]) ready = true;
        } else if (info.date.list[i] == r.date) {
          ready = info.ready.list[i] != 0;
          return true;
        }
      }
      return all;
    case EITINFO_FREQ:
      if (!all) return false;
      for (uint8_t i = 0; i < info.count; ++i)
        if (info.frequency.list[i] == r.frequency) {
          ready = info.ready.list[i] != 0;
          return true;
        }
      return false;
    default:
      APPMGR_LOG("[AppRegisterManager_procEitRequest]ERR!!!\n");
      return false;
  }
}

// Starts the first pending request: whether its data is ready now; `downloading` when a
// download that may bring it was queued.
bool startRequest(AppEitCache *c, AppEitRequest *r, bool &downloading) {
  AppRegisterManager *m = c->registry;
  downloading = false;
  if (!fromApps(m)) {
    uint32_t f = r->frequency;
    return findFile(m, [f](const AppEitFileEntry &e) { return e.used && e.frequency == f; }) != nullptr;
  }
  bool satisfied = false;
  for (uint16_t i = 0; m != nullptr && i < m->numItems; ++i) {
    AppRegItem *item = m->items[i];
    if (item->productId != APP_KEYPRODUCT_EIT_DATA) continue;
    if (item->eitinfo == nullptr) {
      if (!inMonitor(item)) {
        APPMGR_LOG("!regitem->eitinfo!!!\n");
        if (queueDownload(c, item)) downloading = true;
      }
      continue;
    }
    bool ready = false;
    bool matched = matchInfo(*item->eitinfo, *r, ready);
    if (!downloading && checkExpired(item) == -1) {
      if (queueDownload(c, m->thumbsItem)) downloading = true;
      break;
    }
    if (matched && ready) {
      satisfied = true;
      if (r->days != APP_EIT_DAYS_ALL) break;
    } else if (matched && !inMonitor(item)) {
      if (queueDownload(c, item)) downloading = true;
    }
  }
  if (satisfied) APPMGR_LOG("APPMANAGER.procEitRequest requestEIT ready!!!\n");
  return satisfied;
}

void addName(std::vector<std::string> &names, std::string name) { names.push_back(std::move(name)); }

int cacheRoom(AppMgrEngine *engine, int size) {
  return AppCachefreespace(engine, app_manager_flash_cost(size), nullptr, nullptr);
}

void reportRemoval(const std::string &path) {
  if (auto removal = appmgr_downloadEntries().reportRemoval) removal(path.c_str());
}

}  // namespace

extern "C" {

AppEitCache *AppEitCache_new(AppRegisterManager *registry, AppDownloadManager *downloads) {
  auto *cache = static_cast<AppEitCache *>(DVBC_CALLOC(1, sizeof(AppEitCache)));
  if (cache == nullptr) return nullptr;
  cache->registry = registry;
  cache->downloads = downloads;
  cache->makeRoom = cacheRoom;
  gCache = cache;
  return cache;
}

void AppEitCache_delete(AppEitCache *cache) {
  if (cache == nullptr) return;
  if (gCache == cache) gCache = nullptr;
  DVBC_FREE(cache);
}

AppEitCache *AppEitCache_installed(void) { return gCache; }

int registerEitRequest(uint32_t frequency, int mode, int days, int date) {
  APPMGR_LOG("APPMANAGER.registerEitRequest freq:0x%x, mode:%d days:%d, date:%d\n", frequency, mode, days, date);
  return addEitRequest(gCache ? gCache->registry : nullptr, frequency, mode, days, date, 0);
}

int addEitRequest(AppRegisterManager *, uint32_t frequency, int mode, int days, int date, int dateHigh) {
  AppEitCache *c = gCache;
  if (c == nullptr) return -1;
  const int64_t when = int64_t((uint64_t(uint32_t(dateHigh)) << 32) | uint32_t(date));
  const uint8_t d = uint8_t(days);
  AppEitRequest *candidate = nullptr;
  for (uint8_t i = 0; i < c->length; ++i) {
    AppEitRequest &e = c->requests[i];
    if (candidate == nullptr && ((e.state == APP_EIT_PENDING && mode != 8 && mode != 16) ||
                                 e.state == APP_EIT_CANCELLED || e.state == APP_EIT_READY))
      candidate = &e;
    if (e.frequency != frequency || (e.state != APP_EIT_PENDING && e.state != APP_EIT_IN_WORK)) continue;
    const bool pending = e.state == APP_EIT_PENDING;
    if (e.date <= when) {
      if (e.days >= d) return e.index;
      if (!pending) break;
      e.days = d;
    } else {
      if (!pending) break;
      e.date = when;
      if (e.days <= d) e.days = d;
    }
    e.stamp = nowMs();
    return e.index;
  }
  // A replaced pending entry keeps its place in the pending count.
  bool replacesPending = candidate != nullptr && candidate->state == APP_EIT_PENDING;
  if (candidate == nullptr) {
    if (c->length >= APP_EIT_REQUESTS) {
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.addEitRequest eit request list insufficiency!!!\n");
      return -1;
    }
    candidate = &c->requests[c->length];
    candidate->index = c->length++;
  }
  candidate->date = when;
  candidate->frequency = frequency;
  candidate->days = d;
  candidate->state = APP_EIT_PENDING;
  candidate->stamp = nowMs();
  if (!replacesPending) ++c->pending;
  return candidate->index;
}

int AppRegisterManager_resetEitRequests(void) {
  AppEitCache *c = gCache;
  if (c == nullptr) return 1;
  for (uint8_t i = 0; i < c->length; ++i)
    if (c->requests[i].state != APP_EIT_IN_WORK) c->requests[i].state = APP_EIT_CANCELLED;
  c->pending = 0;
  return 1;
}

int AppRegisterManager_procEitRequest(AppRegisterManager *) {
  AppEitCache *c = gCache;
  if (c == nullptr) return 1;
  if (c->inWork == nullptr && c->pending > 0) {
    AppEitRequest *r = nullptr;
    for (uint8_t i = 0; i < c->length && r == nullptr; ++i)
      if (c->requests[i].state == APP_EIT_PENDING) r = &c->requests[i];
    if (r == nullptr) {  // the count had nothing behind it
      c->pending = 0;
      return 1;
    }
    sdk_ffs_app_list(1, nullptr, nullptr);
    r->state = APP_EIT_IN_WORK;
    r->stamp = nowMs();
    c->inWork = r;
    --c->pending;
    bool downloading = false;
    bool ready = startRequest(c, r, downloading);
    if (ready) {
      r->state = APP_EIT_READY;
      APPMGR_LOG("APPMANAGER.procEitRequest notify frequency = 0x%x Eit Ready!\n", r->frequency);
      notifyEpg(*r);
      c->inWork = nullptr;
    } else if (!downloading) {
      finishTimedOut(c, r);
    }
    return 1;
  }
  AppEitRequest *r = c->inWork;
  if (r == nullptr) return 1;
  if (nowMs() - r->stamp >= APP_EIT_TIMEOUT_MS) {
    finishTimedOut(c, r);
  } else if (r->state == APP_EIT_READY) {
    notifyEpg(*r);
    APPMGR_LOG("APPMANAGER.procEitRequest notify All request is processed!\n");
    c->inWork = nullptr;
  }
  return 1;
}

int getEitDataSource(uint32_t frequency) {
  APPMGR_LOG("APPMANAGER.getEitDataSource frequency:0x%x\n", frequency);
  AppRegisterManager *m = gCache ? gCache->registry : nullptr;
  if (fromApps(m)) return 1;
  auto match = [frequency](const AppEitFileEntry &e) { return e.used && (frequency == 0 || e.frequency == frequency); };
  return findFile(m, match) ? 2 : 3;
}

int getMutiEitDataFile(uint32_t frequency, int serviceId, int date, int requestFlag, char ***names, int *count) {
  APPMGR_LOG("APPMANAGER.getMutiEitDataFile freq:0x%x, serid:0x%x, date:%d requestflag:%d\n", frequency, serviceId,
             date, requestFlag);
  return AppRegisterManager_getEitDataFile(gCache ? gCache->registry : nullptr, frequency, date, 0, requestFlag, names,
                                           count);
}

int AppRegisterManager_getEitDataFile(AppRegisterManager *m, uint32_t f, int date, int dateHigh, int requestFlag,
                                      char ***names, int *count) {
  if (names) *names = nullptr;
  if (count) *count = 0;
  if (m == nullptr) return 0;
  const int64_t when = int64_t((uint64_t(uint32_t(dateHigh)) << 32) | uint32_t(date));
  const bool later = requestFlag == 255;
  auto dateOk = [&](int64_t d) { return later ? d >= when : d == when; };
  std::vector<std::string> found;
  int result = 0;
  if (fromApps(m)) {
    for (uint16_t i = 0; i < m->numItems; ++i) {
      AppRegItem *item = m->items[i];
      if (item->productId != APP_KEYPRODUCT_EIT_DATA || !(item->flags & APP_FLAG_INSTALLED)) continue;
      const AppEitInfo *info = item->eitinfo;
      if (info == nullptr) {
        APPMGR_LOG("[AppRegisterManager_getEitDataFile]!regitem->eitinfo!!!\n");
        continue;
      }
      switch (info->mode) {
        case EITINFO_ONLY:
          if (info->ready.one && info->frequency.one == f && dateOk(info->date.one))
            addName(found, datFileName(m, info->date.one, f));
          break;
        case EITINFO_DATE:
          if (info->frequency.one != f) break;
          for (uint8_t k = 0; k < info->count; ++k)
            if (info->ready.list[k] && dateOk(info->date.list[k])) {
              addName(found, datFileName(m, info->date.list[k], f));
              if (!later) break;
            }
          break;
        case EITINFO_FREQ:
          if (!dateOk(info->date.one)) break;
          for (uint8_t k = 0; k < info->count; ++k)
            if (info->ready.list[k] && info->frequency.list[k] == f) {
              addName(found, datFileName(m, info->date.one, f));
              break;
            }
          break;
        default:
          break;
      }
      if (!later && !found.empty()) {
        if (gCache && gCache->inWork) gCache->inWork->state = APP_EIT_READY;
        break;
      }
    }
    result = found.empty() ? 0 : 1;
  } else {
    AppEitFileEntry *e = findFile(m, [f](const AppEitFileEntry &x) { return x.used && x.frequency == f; });
    if (e) addName(found, sectionFileName(*e));
    result = e ? 2 : 0;
  }
  if (found.empty() || names == nullptr) return result;
  auto **array = static_cast<char **>(DVBC_CALLOC(found.size(), sizeof(char *)));
  if (array == nullptr) return 0;
  int n = 0;
  for (const std::string &name : found) {
    array[n] = DVBC_STRDUP(name.c_str());
    if (array[n] != nullptr) ++n;
  }
  *names = array;
  if (count) *count = n;
  return n > 0 ? result : 0;
}

void AppEitCache_freeNames(char **names, int count) {
  if (names == nullptr) return;
  for (int i = 0; i < count; ++i) DVBC_FREE(names[i]);
  DVBC_FREE(names);
}

int AppMgrEngine_openEitFile(uint32_t frequency, int size, int64_t id, int byte) {
  AppEitCache *c = gCache;
  AppRegisterManager *m = c ? c->registry : nullptr;
  if (m == nullptr) return -1;
  AppEitFileEntry *entry =
      findFile(m, [frequency](const AppEitFileEntry &e) { return e.used && e.frequency == frequency; });
  if (entry != nullptr) {
    std::string old = sectionFileName(*entry);
    APPMGR_LOG("APPMANAGER.openEitFile: delete the same file: %s!!\n", old.c_str());
    sdk_ffs_app_remove(old.c_str());
    reportRemoval(old);
    std::memset(entry, 0, sizeof *entry);
    if (c->usedFiles > 0) --c->usedFiles;
  } else {
    entry = findFile(m, [](const AppEitFileEntry &e) { return !e.used; });
  }
  if (c->makeRoom && !c->makeRoom(m->engine, size)) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.openEitFile: not enough space to save eitfile need:%d!\n", size);
    return -1;
  }
  if (entry == nullptr) {
    if (m->countTable >= MAX_EIT_FILETABLE_NUM) {
      if (!c->tablesFullLogged)
        APPMGR_LOG("APPMANAGER.openEitFile: all %d file tables in use, file refused!\n", MAX_EIT_FILETABLE_NUM);
      c->tablesFullLogged = 1;
      return -1;
    }
    if (m->countTable + 1 == MAX_EIT_FILETABLE_NUM)
      APPMGR_LOG("[AppMgrEngine_openEitFile]regmanager->countTable + 1 == MAX_EIT_FILETABLE_NUM \n");
    auto *table =
        static_cast<AppEitFileEntry *>(DVBC_CALLOC(APP_EIT_FILETABLE_ENTRIES, sizeof(AppEitFileEntry)));
    if (table == nullptr) {
      APPMGR_LOG("APPMANAGER.openEitFile: calloc Error!\n");
      return -1;
    }
    m->eitTables[m->countTable++] = table;
    entry = &table[0];
  }
  AppEitFileEntry fresh{};
  fresh.frequency = frequency;
  fresh.id = id;
  std::string path = sectionFileName(fresh);
  if (!sdk_ffs_app_dir_exist(APP_EIT_SECTION_DIR)) sdk_ffs_app_dir_create_path(APP_EIT_SECTION_DIR);
  int handle = sdk_ffs_app_open(path.c_str(), "w");
  if (handle <= 0) return handle;
  APPMGR_LOG("APPMANAGER.openEitFile: save eit_file: %s (size = %d)!!\n", path.c_str(), size);
  fresh.size = size;
  fresh.byte = uint8_t(byte);
  fresh.written = nowMs();
  fresh.used = 1;
  *entry = fresh;
  ++c->usedFiles;
  return handle;
}

int writeEitFile(int handle, const void *data, int size) {
  APPMGR_LOG("APPMANAGER.writeEitFile: size = %d!!\n", size);
  return sdk_ffs_app_write(handle, data, size);
}

int closeEitFile(int handle) { return sdk_ffs_app_close(handle); }

int freeOldestEitSection(AppMgrEngine *) {
  AppEitCache *c = gCache;
  AppEitFileEntry *oldest = nullptr;
  findFile(c ? c->registry : nullptr, [&oldest](AppEitFileEntry &e) {
    if (e.used && (oldest == nullptr || e.written <= oldest->written)) oldest = &e;
    return false;
  });
  if (oldest == nullptr) return 0;
  std::string path = sectionFileName(*oldest);
  APPMGR_LOG("APPMANAGER.AppCachefreespace free eit file:%s\n", path.c_str());
  sdk_ffs_app_remove(path.c_str());
  reportRemoval(path);
  std::memset(oldest, 0, sizeof *oldest);
  if (c->usedFiles > 0) --c->usedFiles;
  return 1;
}

void AppEitCache_timerQuery(AppEitCache *c, int kind, uintptr_t value) {
  if (c == nullptr) return;
  if (kind == 2 && value != 0) {
    auto *earliest = reinterpret_cast<int64_t *>(value);
    // The clock starts at 0, so a due time of 0 is a real one.
    int64_t due = INT64_MAX;
    if (c->inWork != nullptr)
      due = c->inWork->state == APP_EIT_READY ? nowMs() : c->inWork->stamp + APP_EIT_TIMEOUT_MS;
    else if (c->pending > 0)
      due = nowMs();
    if (due < *earliest) *earliest = due;
  } else if (kind == 3) {
    // Every stamp moves, so a request started before the shift keeps its time left.
    const auto shift = static_cast<int64_t>(value);
    for (uint8_t i = 0; i < c->length; ++i) c->requests[i].stamp -= shift;
  }
}

void *openEitSectionFile(const char *path) {
  if (path == nullptr || !hasSuffix(path, ".eit")) return nullptr;
  APPMGR_LOG("APPMANAGER.openEitSectionFile start: %lld [%s]\n", static_cast<long long>(nowMs()), path);
  int handle = sdk_ffs_app_open(path, "r");
  return handle > 0 ? reinterpret_cast<void *>(intptr_t(handle)) : nullptr;
}

int getEitFileSize(void *handle) {
  int h = int(reinterpret_cast<intptr_t>(handle));
  return h <= 0 ? 0 : sdk_ffs_app_size(h);
}

int readEitSections(void *handle, uint8_t *buffer, int *size, int offset) {
  int h = int(reinterpret_cast<intptr_t>(handle));
  if (h <= 0 || buffer == nullptr || size == nullptr || *size <= 0) return 0;
  if (offset != 0) sdk_ffs_app_seek(h, offset, SEEK_SET);
  int wanted = *size;
  int n = sdk_ffs_app_read(h, buffer, wanted);
  if (n < 0) n = 0;
  if (n < wanted) {
    *size = n;
    return n;
  }
  int position = 0, lastStart = 0, starts = 0;
  while (position < n) {
    lastStart = position;
    ++starts;
    if (position + 3 > n) break;
    position += 3 + (((buffer[position + 1] & 0x0F) << 8) | buffer[position + 2]);
  }
  if (starts > 1) *size = lastStart;
  return n;
}

intptr_t parseDAT(const char *path, uint8_t **buffer, int *size, int *first) {
  if (path == nullptr || !hasSuffix(path, ".dat")) return 0;
  APPMGR_LOG("APPMANAGER.parseDAT start: %lld [%s]\n", static_cast<long long>(nowMs()), path);
  int handle = sdk_ffs_app_open(path, "r");
  if (handle <= 0) return 0;
  std::vector<uint8_t> raw(size_t(sdk_ffs_app_size(handle) > 0 ? sdk_ffs_app_size(handle) : 0));
  int got = raw.empty() ? 0 : sdk_ffs_app_read(handle, raw.data(), int(raw.size()));
  sdk_ffs_app_close(handle);
  raw.resize(size_t(got > 0 ? got : 0));
  bool stored = false;
  DvbSiManager *si = DvbSiManager_getHandle();
  ConfigureApi *configuration = nullptr;
  if (si) DvbSiManager_getProperty(si, 533, &configuration);
  intptr_t text = 0;
  if (configuration && Configure_getValue(configuration, 47, &text) == 0 && text != 0)
    stored = std::strstr(reinterpret_cast<const char *>(text), ".dat") != nullptr;
  std::vector<uint8_t> content;
  if (stored) {
    content = std::move(raw);
  } else if (!raw.empty()) {
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK) return 0;
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    uint8_t chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      content.insert(content.end(), chunk, chunk + (sizeof chunk - z.avail_out));
      if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input ended before the stream
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) content.clear();
  }
  intptr_t result = 0;
  if (!content.empty()) {
    auto *block = static_cast<uint8_t *>(DVBC_MALLOC(content.size()));
    if (block != nullptr) {
      std::memcpy(block, content.data(), content.size());
      size_t at = size_t(block[0]) + 6;
      int value = 0;
      if (at + 4 <= content.size())
        value = int(uint32_t(block[at]) << 24 | uint32_t(block[at + 1]) << 16 | uint32_t(block[at + 2]) << 8 |
                    block[at + 3]);
      if (buffer) *buffer = block; else DVBC_FREE(block);
      if (size) *size = int(content.size());
      if (first) *first = value;
      result = intptr_t(content.size());
    }
  }
  APPMGR_LOG("APPMANAGER.parseDAT end: %lld [%s]\n", static_cast<long long>(nowMs()), path);
  return result;
}

void AppEitCache_freeDAT(uint8_t *buffer) { DVBC_FREE(buffer); }

}  // extern "C"
