// The files the carousel layer reads itself (see dsmcc_oc_data.h): the file-module mapping,
// which lists per page the modules fetched with it, and the time-stamp files.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dsmcc_oc_ctrl.h"
#include "dsmcc_oc_data.h"
#include "dvb_ait.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "oc_data_stream.h"
#include "oc_section.h"
#include "oc_store.h"

namespace {

using dsmcc::now;

constexpr int kHeader = 6;      // magic and record count
constexpr int kSmallestRecord = 6;  // length, key and the two counts
constexpr int kTimeEntriesAt = 6;

uint32_t be(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

int roundUp4(int n) { return (n + 3) & ~3; }

// Entries for one list from the newest id block, or a new zeroed block; null when no block can
// be had.
uint16_t *takeIds(DSMCCOCData *data, int count) {
  if (data->numIdBlocks == 0 || data->idBlockUsed + count > OC_MAPPING_ID_BLOCK) {
    if (data->numIdBlocks == data->idBlockCapacity) {
      const int capacity = data->idBlockCapacity + 8;
      auto **grown = static_cast<uint16_t **>(DVBC_REALLOC(data->idBlocks, sizeof(uint16_t *) * static_cast<size_t>(capacity)));
      if (!grown) return nullptr;
      data->idBlocks = grown;
      data->idBlockCapacity = capacity;
    }
    auto *block = static_cast<uint16_t *>(DVBC_CALLOC(OC_MAPPING_ID_BLOCK, sizeof(uint16_t)));
    if (!block) return nullptr;
    data->idBlocks[data->numIdBlocks++] = block;
    data->idBlockUsed = 0;
  }
  uint16_t *ids = data->idBlocks[data->numIdBlocks - 1] + data->idBlockUsed;
  data->idBlockUsed += count;
  return ids;
}

// The position of the key in the sorted table (the first record whose key is not smaller).
int lowerBound(const DSMCCOCData *data, uint32_t key) {
  const int n = data->numFileModuleInfos;
  if (n == 0 || key <= data->fileModuleInfos[0]->objectKey) return 0;
  if (key > data->fileModuleInfos[n - 1]->objectKey) return n;
  int low = 0, high = n - 1;
  while (low < high) {
    const int mid = (low + high) / 2;
    if (data->fileModuleInfos[mid]->objectKey < key) low = mid + 1;
    else high = mid;
  }
  return low;
}

// The path of the entry page of the service's first AIT application (below the carousel's
// address), or empty when the service has no application.
std::string firstApplicationPage(DSMCCOCCtrl *c) {
  if (!c->service && c->si_manager)
    c->service = DvbSiManager_getService(c->si_manager, c->onid, c->tsid, c->sid, c->frequency);
  if (!c->service) return {};
  int32_t count = 0;
  if (SDTService_getProperty(c->service, SERVICE_PROP_APP_COUNT, &count) != 0 || count <= 0) return {};
  // Property 39 reads the index from its value and writes the application over it.
  alignas(void *) unsigned char slot[sizeof(void *)] = {};
  const int32_t index = 0;
  std::memcpy(slot, &index, sizeof index);
  if (SDTService_getProperty(c->service, SERVICE_PROP_APP, slot) != 0) return {};
  void *app = nullptr;
  std::memcpy(&app, slot, sizeof app);
  if (!app) return {};
  char url[DVB_AIT_URL_SIZE] = {};
  if (DvbAitApp_getProperty(static_cast<DvbAitApp *>(app), 7, url) != 0) return {};
  url[DVB_AIT_URL_SIZE - 1] = '\0';
  if (std::strlen(url) <= 6) return {};
  const char *slash = std::strchr(url + 6, '/');
  return slash ? std::string(slash) : std::string();
}

}  // namespace

extern "C" OCFileModuleInfo *findFileModuleInfo(DSMCCOCData *data, uint32_t objectKey) {
  if (!data) return nullptr;
  const int at = lowerBound(data, objectKey);
  if (at < data->numFileModuleInfos && data->fileModuleInfos[at]->objectKey == objectKey) return data->fileModuleInfos[at];
  DVBC_LOG("[DVBCORE][DSMCC]\tnumFileModuleInfos:\t%d\n", data->numFileModuleInfos);
  return nullptr;
}

extern "C" OCFileModuleInfo *obtainFileModuleInfo(DSMCCOCData *data, uint32_t objectKey) {
  if (!data) return nullptr;
  const int at = lowerBound(data, objectKey);
  if (at < data->numFileModuleInfos && data->fileModuleInfos[at]->objectKey == objectKey) return data->fileModuleInfos[at];
  if (data->numFileModuleInfos == data->fileModuleInfoCapacity) {
    const int capacity = data->fileModuleInfoCapacity + 8;
    auto **grown = static_cast<OCFileModuleInfo **>(
        DVBC_REALLOC(data->fileModuleInfos, sizeof(OCFileModuleInfo *) * static_cast<size_t>(capacity)));
    if (!grown) {
      DVBC_LOG("[DVBCORE][obtainFileModuleInfo]list==NULL\n");
      return nullptr;
    }
    data->fileModuleInfos = grown;
    data->fileModuleInfoCapacity = capacity;
  }
  auto *record = static_cast<OCFileModuleInfo *>(DVBC_CALLOC(1, sizeof(OCFileModuleInfo)));
  if (!record) {
    DVBC_LOG("[DVBCORE][obtainFileModuleInfo]list==NULL\n");
    return nullptr;
  }
  record->objectKey = objectKey;
  OCFileModuleInfo **list = data->fileModuleInfos;
  std::memmove(list + at + 1, list + at, sizeof(OCFileModuleInfo *) * static_cast<size_t>(data->numFileModuleInfos - at));
  list[at] = record;
  ++data->numFileModuleInfos;
  return record;
}

extern "C" int freeFileModuleInfos(DSMCCOCData *data) {
  if (!data) return 0;
  for (int i = 0; i < data->numFileModuleInfos; ++i) DVBC_FREE(data->fileModuleInfos[i]);
  DVBC_FREE(data->fileModuleInfos);
  data->fileModuleInfos = nullptr;
  data->numFileModuleInfos = data->fileModuleInfoCapacity = 0;
  for (int i = 0; i < data->numIdBlocks; ++i) DVBC_FREE(data->idBlocks[i]);
  DVBC_FREE(data->idBlocks);
  data->idBlocks = nullptr;
  data->numIdBlocks = data->idBlockCapacity = data->idBlockUsed = 0;
  return 0;
}

extern "C" int parseFileModuleIdsInfo(DSMCCOCData *data, uint8_t *bytes, int length) {
  if (!data || !bytes || length < kHeader) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC] module list info. file: %d bytes, shorter than its header!\n", length);
    return -1;
  }
  const uint32_t magic = be(bytes, 4);
  if (magic != OC_MAPPING_MAGIC) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][OC] module list info. file: unknow prefix=0x%x! ignore it...\n", magic);
    return -1;
  }
  const DSMCCOCCtrl *c = data->controller;
  const uint8_t key[8] = {static_cast<uint8_t>(c ? c->onid >> 8 : 0), static_cast<uint8_t>(c ? c->onid : 0),
                          static_cast<uint8_t>(c ? c->tsid >> 8 : 0), static_cast<uint8_t>(c ? c->tsid : 0),
                          static_cast<uint8_t>(c ? c->sid >> 8 : 0),  static_cast<uint8_t>(c ? c->sid : 0),
                          OC_MAPPING_KEY_FILLER,                       static_cast<uint8_t>(c ? c->component_tag : 0)};
  for (int i = 4; i < length; ++i) bytes[i] ^= key[(i - 4) % 8];
  freeFileModuleInfos(data);
  // The broadcast count sizes nothing by itself: at most the records the content can hold.
  const int count = static_cast<int>(be(bytes + 4, 2));
  const int fit = (length - kHeader) / kSmallestRecord;
  const int capacity = roundUp4(std::max(1, std::min(count, fit)));
  data->fileModuleInfos = static_cast<OCFileModuleInfo **>(DVBC_CALLOC(static_cast<size_t>(capacity), sizeof(OCFileModuleInfo *)));
  if (!data->fileModuleInfos) return -2;
  data->fileModuleInfoCapacity = capacity;
  std::vector<uint32_t> seen;
  bool duplicateLogged = false;
  int at = kHeader;
  int records = 0;
  while (at < length) {
    if (length - at < 2) {
      DVBC_LOG("[DVBCORE][parseFileModuleIdsInfo]data error!recordLen=%d\n", length - at);
      freeFileModuleInfos(data);
      return -3;
    }
    const int recordLength = static_cast<int>(be(bytes + at, 2));
    const int start = at + 2;
    const int end = start + recordLength;
    // The record's fields, each checked against both the record and the content.
    int p = start;
    const int limit = std::min(end, length);
    bool fits = p + 3 <= limit;
    const uint32_t pageKey = fits ? be(bytes + p, 2) : 0;
    p += 2;
    int counts[2] = {0, 0};
    int lists[2] = {0, 0};
    for (int l = 0; l < 2 && fits; ++l) {
      if (p + 1 > limit) {
        fits = false;
        break;
      }
      counts[l] = bytes[p++];
      lists[l] = p;
      if (p + 2 * counts[l] > limit) fits = false;
      p += 2 * counts[l];
    }
    if (!fits || p - start != recordLength) {
      DVBC_LOG("[DVBCORE][parseFileModuleIdsInfo]data error!recordLen=%d\n", recordLength);
      freeFileModuleInfos(data);
      return -3;
    }
    if (std::find(seen.begin(), seen.end(), pageKey) != seen.end()) {
      if (!duplicateLogged)
        DVBC_LOG("[DVBCORE][parseFileModuleIdsInfo] page key 0x%x in more than one record: the first one's lists kept\n",
                 pageKey);
      duplicateLogged = true;
      at = end;
      ++records;
      continue;
    }
    OCFileModuleInfo *record = obtainFileModuleInfo(data, pageKey);
    if (!record) {
      DVBC_LOG("[DVBCORE][parseFileModuleIdsInfo] table full after %d records\n", records);
      return -3;
    }
    seen.push_back(pageKey);
    for (int l = 0; l < 2; ++l) {
      if (counts[l] == 0) continue;
      uint16_t *ids = takeIds(data, counts[l]);
      if (!ids) {
        DVBC_LOG("[DVBCORE][parseFileModuleIdsInfo]list==NULL\n");
        return -1;
      }
      for (int i = 0; i < counts[l]; ++i) ids[i] = static_cast<uint16_t>(be(bytes + lists[l] + 2 * i, 2));
      (l == 0 ? record->first : record->second) = ids;
      (l == 0 ? record->numFirst : record->numSecond) = static_cast<uint16_t>(counts[l]);
    }
    at = end;
    ++records;
  }
  if (records != count)
    DVBC_LOG("[DVBCORE][parseFileModuleIdsInfo] record count %d announced, %d records present\n", count, records);
  // The entry page of the first application and the modules it needs are asked for.
  DSMCCOCData_fetchEntryPage(data);
  return at;
}

extern "C" int DSMCCOCData_fetchEntryPage(DSMCCOCData *data) {
  if (!data || !data->controller) return 0;
  data->flags &= ~DSMCC_OCDATA_PAGE_PENDING;
  if (data->numFileModuleInfos == 0) return 0;
  const std::string page = firstApplicationPage(data->controller);
  if (page.empty()) return 0;
  // The root module is still being decoded when it carries the mapping: the page's path
  // cannot be walked before the root is known.
  if (!(data->flags & DSMCC_OCDATA_ROOT_READY)) {
    data->flags |= DSMCC_OCDATA_PAGE_PENDING;
    DVBC_LOG("[DVBCORE][DSMCC][parseFileModuleIdsInfo] entry page '%s' asked for once the root is ready\n", page.c_str());
    return 0;
  }
  uint16_t moduleId = 0xFFFF;
  findModuleByName(data, page.c_str(), 1, 1, &moduleId, 0, nullptr);
  // The modules the mapping lists for the page go to the prefetch lists, as when the page is
  // opened.
  OCFile *file = nullptr;
  int count = 0;
  uint16_t ids[DSMCC_OC_PREFETCH_MAX];
  uint32_t sizes[DSMCC_OC_PREFETCH_MAX];
  if (DSMCCOCData_findOCFileModuleIdsByName(data, page.c_str(), &file, &count, ids, sizes) == 0 && count > 0)
    DSMCCOCCtrl_addPrefetchModules(data->controller, count, ids);
  DVBC_LOG("[DVBCORE][DSMCC][parseFileModuleIdsInfo] entry page '%s' in module 0x%x asked for\n", page.c_str(), moduleId);
  return 1;
}

namespace {

// The content of a special file read into a buffer of the DVB core heap: null (nothing to
// parse) for a missing stream or content, logged as `unread` says, or when no buffer can be
// had, logged with `noBuffer`; `tag` starts the start and total lines.
uint8_t *readContent(const DSMCCOCData *data, OCDataStream *stream, int contentLength, const char *tag,
                     const char *noBuffer, const char *unread, int &got) {
  got = 0;
  if (!data || !stream || contentLength <= 0) {
    DVBC_BREAKPOINT("%s failed to read file! %d bytes returned!\n", unread, 0);
    return nullptr;
  }
  auto *buffer = static_cast<uint8_t *>(DVBC_MALLOC(static_cast<size_t>(contentLength)));
  if (!buffer) {
    DVBC_LOG("%s", noBuffer);
    return nullptr;
  }
  DVBC_LOG("%s start time=%d contentLen:%d ================== \n", tag, static_cast<int>(now()), contentLength);
  got = std::max(OCDataStream_readA(stream, buffer, nullptr, contentLength), 0);
  DVBC_LOG("%s ntotal=%d ============\n", tag, got);
  return buffer;
}

}  // namespace

extern "C" int parseFileModuleMapping(DSMCCOCData *data, OCDataStream *stream, int contentLength) {
  int got = 0;
  uint8_t *buffer = readContent(data, stream, contentLength, "[DVBCORE][DSMCC][parseFileModuleMapping]",
                                "[DVBCORE][parseFileModuleMapping]buffer==NULL\n", "[DVBCORE][DSMCC][OCFileModuleInfo]", got);
  if (!buffer) return contentLength;
  if (got == 0) DVBC_BREAKPOINT("[DVBCORE][DSMCC][OCFileModuleInfo] failed to read file! %d bytes returned!\n", got);
  else parseFileModuleIdsInfo(data, buffer, got);
  DVBC_FREE(buffer);
  DVBC_LOG("[DVBCORE][DSMCC][parseFileModuleMapping] end time=%d \n", static_cast<int>(now()));
  if (got < contentLength) DVBC_LOG("[DVBCORE][parseFileModuleMapping]ntotal=%d\n", got);
  return contentLength;
}

extern "C" int parseFileTimeInfo(DSMCCOCData *data, OCDataStream *stream, int contentLength) {
  int got = 0;
  uint8_t *buffer = readContent(data, stream, contentLength, "[DVBCORE][DSMCC][DSMCC][parseFileTimeInfo]",
                                "[DVBCORE][DSMCC] ERR !!!\n", "[OCFileModuleInfo]", got);
  if (!buffer) return contentLength;
  if (got < 5) {
    DVBC_BREAKPOINT("[OCFileModuleInfo] failed to read file! %d bytes returned!\n", got);
  } else {
    // Each file replaces the last one's entries whole, so that no entry outlives its file.
    data->timeBase = be(buffer, 4);
    data->numTimeEntries = 0;
    std::memset(data->timeEntries, 0, sizeof data->timeEntries);
    for (int at = kTimeEntriesAt; got - at >= 8; at += 8) {
      if (data->numTimeEntries == OC_TIME_ENTRIES) {
        DVBC_BREAKPOINT("[parseFileTimeInfo] more than %d embeded av found!! \n", OC_TIME_ENTRIES);
        break;
      }
      data->timeEntries[data->numTimeEntries++] = {be(buffer + at, 4), be(buffer + at + 4, 4)};
    }
  }
  DVBC_FREE(buffer);
  DVBC_LOG("[DVBCORE][DSMCC][DSMCC][parseFileTimeInfo] end time=%d \n", static_cast<int>(now()));
  if (got < contentLength) DVBC_LOG("[DVBCORE][DSMCC] ERR !!!\n");
  return contentLength;
}

namespace {

struct StampSearch {
  uint16_t moduleId;
  OCFile *found = nullptr;
  static void visit(void *me, OCFile *f) {
    auto *s = static_cast<StampSearch *>(me);
    if (!s->found && f->moduleId == s->moduleId) s->found = f;
  }
};

// The cache path a file stored under a placeholder will have: the root prefix, the names of
// its directories and its own. Empty when a name on the way is not safe, the walk does not reach
// the root, or the path would not fit.
std::string treePathOf(const DSMCCOCData *data, const OCFile *f) {
  std::string path = f->name ? std::string(f->name, f->nameLength) : std::string();
  if (path.empty() || !OCName_isSafe(f->name, f->nameLength)) return {};
  const OCDir *d = f->parent;
  for (int depth = 0; d && d->parent != d; ++depth, d = d->parent) {
    if (depth > 64 || !d->name || !OCName_isSafe(d->name, d->nameLength)) return {};
    path = std::string(d->name, d->nameLength) + "/" + path;
  }
  const char *prefix = data->controller ? data->controller->root_prefix : nullptr;
  if (!d || !prefix) return {};
  path = prefix + path;
  return path.size() < OC_PATH_BUFFER ? path : std::string();
}

}  // namespace

extern "C" int getStampFileUrl(DSMCCOCData *data, uint16_t moduleId, char *out) {
  StampSearch search{moduleId};
  dsmcc::forEachFile(data, StampSearch::visit, &search);
  if (!search.found) {
    DVBC_BREAKPOINT("[DVBCORE][DSMCC][DSMCCOCData_getFilePlayTime] can't find file under module 0x%x \n", moduleId);
    return -1;
  }
  const OCFile *f = search.found;
  // A file stored before its directories were known is under a placeholder: its path in the
  // tree is what names it.
  const std::string inTree = (f->flags & OCFILE_GENERATED_PATH) ? treePathOf(data, f) : std::string();
  const char *text = !inTree.empty() ? inTree.c_str()
                     : f->fullPath && *f->fullPath ? f->fullPath
                                                   : (f->name && *f->name ? f->name : nullptr);
  if (!text) {
    DVBC_LOG("[DVBCORE][getStampFileUrl] file->name = NULL !\n");
    if (out) *out = '\0';
    return 0;
  }
  if (out) {
    std::strncpy(out, text, OC_PATH_BUFFER - 1);
    out[OC_PATH_BUFFER - 1] = '\0';
  }
  return 0;
}
