// The channel URL map: frequency buckets of service items, filled from "channel_url.db" of a
// package and asked by the play manager before it opens a channel page.
#include "app_channel_url.h"

#include <cstdio>
#include <cstring>

#include "app_paths.h"
#include "app_text.h"
#include "sdk_ffs.h"
#include "sdk_time.h"

namespace appmgr {
namespace {

constexpr size_t kEntryHead = 7;

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// Grows a table of pointers by CHANNEL_URL_GROWTH entries (16-bit counts); false when it
// cannot, the table unchanged.
template <typename T>
bool grow(T **&table, uint16_t &capacity) {
  const unsigned next = unsigned(capacity) + CHANNEL_URL_GROWTH;
  if (next > 0xFFFF) return false;
  auto *grown = static_cast<T **>(DVBC_REALLOC(table, next * sizeof(T *)));
  if (grown == nullptr) return false;
  std::memset(grown + capacity, 0, CHANNEL_URL_GROWTH * sizeof(T *));
  table = grown;
  capacity = uint16_t(next);
  return true;
}

void freeItem(ChannelUrlItem *item) {
  if (item->url != item->room) DVBC_FREE(item->url);
  DVBC_FREE(item);
}

ChannelUrlItem *newItem(uint16_t serviceId, const uint8_t *url, size_t n) {
  auto *item = static_cast<ChannelUrlItem *>(DVBC_CALLOC(1, sizeof(ChannelUrlItem)));
  if (item == nullptr) return nullptr;
  item->service_id = serviceId;
  if (n < CHANNEL_URL_INLINE) {
    item->url = item->room;
  } else {
    item->url = static_cast<char *>(DVBC_CALLOC(1, n + 1));
    if (item->url == nullptr) {
      DVBC_FREE(item);
      return nullptr;
    }
  }
  std::memcpy(item->url, url, n);
  item->url[n] = '\0';
  return item;
}

ChannelUrlBucket *findBucket(const ChannelUrlInfo *map, uint32_t frequency) {
  for (uint16_t i = 0; i < map->count; ++i)
    if (map->buckets[i]->frequency == frequency) return map->buckets[i];
  return nullptr;
}

ChannelUrlItem *findItem(const ChannelUrlBucket *bucket, uint16_t serviceId) {
  for (uint16_t i = 0; i < bucket->count; ++i)
    if (bucket->items[i]->service_id == serviceId) return bucket->items[i];
  return nullptr;
}

// Adds one entry: false when memory ran out.
bool addEntry(ChannelUrlInfo *map, uint32_t frequency, uint16_t serviceId, const uint8_t *url, size_t n) {
  ChannelUrlBucket *bucket = findBucket(map, frequency);
  if (bucket == nullptr) {
    if (map->count == map->capacity && !grow(map->buckets, map->capacity)) return false;
    bucket = static_cast<ChannelUrlBucket *>(DVBC_CALLOC(1, sizeof(ChannelUrlBucket)));
    if (bucket == nullptr) return false;
    bucket->frequency = frequency;
    map->buckets[map->count++] = bucket;
  }
  if (findItem(bucket, serviceId) != nullptr) {
    DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.parseChannelUrl the same channel! freq=0x%x, serid=0x%x\n",
                    frequency, serviceId);
    return true;
  }
  if (bucket->count == bucket->capacity && !grow(bucket->items, bucket->capacity)) return false;
  ChannelUrlItem *item = newItem(serviceId, url, n);
  if (item == nullptr) return false;
  bucket->items[bucket->count++] = item;
  return true;
}

}  // namespace
}  // namespace appmgr

using namespace appmgr;

extern "C" {

ChannelUrlInfo *ChannelUrlInfo_new(AppMgrEngine *engine) {
  auto *map = static_cast<ChannelUrlInfo *>(DVBC_CALLOC(1, sizeof(ChannelUrlInfo)));
  if (map) map->engine = engine;
  return map;
}

void ChannelUrlInfo_delete(ChannelUrlInfo *map) {
  if (map == nullptr) return;
  ChannelUrlInfo_clear(map);
  DVBC_FREE(map);
}

void ChannelUrlInfo_clear(ChannelUrlInfo *map) {
  if (map == nullptr) return;
  for (uint16_t i = 0; i < map->count; ++i) {
    ChannelUrlBucket *bucket = map->buckets[i];
    for (uint16_t k = 0; k < bucket->count; ++k) freeItem(bucket->items[k]);
    DVBC_FREE(bucket->items);
    DVBC_FREE(bucket);
  }
  DVBC_FREE(map->buckets);
  map->buckets = nullptr;
  map->count = map->capacity = 0;
  map->basePath[0] = '\0';
}

int parseChannelUrl(ChannelUrlInfo *map, const uint8_t *data, int length, const AppRegItem *item) {
  APPMGR_LOG("APPMANAGER.parseChannelUrl start 'channel_url.db' (time :%lld)\n", static_cast<long long>(sdk_time_getMs()));
  if (map == nullptr || data == nullptr || length <= 0) return 0;
  ChannelUrlInfo_clear(map);
  // The pages lie where the unpacker put the delivering application's files.
  if (item) AppRegItem_getLocalDir(item, map->basePath, sizeof map->basePath, 1);
  const size_t end = size_t(length);
  size_t at = 0;
  while (at + kEntryHead <= end) {
    const uint32_t frequency = be32(data + at);
    const uint16_t serviceId = be16(data + at + 4);
    const size_t n = data[at + 6];
    if (frequency == 0 && serviceId == 0 && n == 0) break;
    size_t url = at + kEntryHead;
    if (url < end && (data[url] == '/' || data[url] == '\\')) ++url;
    if (n > end - url) break;
    if (!addEntry(map, frequency, serviceId, data + url, n)) {
      DVBC_BREAKPOINT("[DVBCORE][APPMANAGER]APPMANAGER.parseChannelUrl realloc a empty memory!\n");
      return 0;
    }
    at = url + n;
  }
  APPMGR_LOG("APPMANAGER.parseChannelUrl end: %lld\n", static_cast<long long>(sdk_time_getMs()));
  ChannelUrlInfo_print(map);
  return 1;
}

char *ChannelUrlInfo_getUrl(ChannelUrlInfo *map, uint32_t frequency, uint16_t serviceId, char *out, size_t size) {
  if (map == nullptr || out == nullptr || size == 0 || frequency == 0 || serviceId == 0) return nullptr;
  out[0] = '\0';
  const ChannelUrlBucket *bucket = findBucket(map, frequency);
  const ChannelUrlItem *item = bucket ? findItem(bucket, serviceId) : nullptr;
  if (item == nullptr) return nullptr;
  constexpr size_t kScheme = 6;  // "app://"
  if (size <= kScheme) return nullptr;
  std::memcpy(out, "app://", kScheme + 1);
  char *path = out + kScheme;
  if (app_manager_join_url(path, size - kScheme, map->basePath, item->url) > 0 && sdk_ffs_app_file_exist(path) == 1)
    return out;
  APPMGR_LOG("APPMANAGER.ChannelUrlInfo_getUrl %s%s not installed\n", map->basePath, item->url);
  out[0] = '\0';
  sdk_ffs_app_list(1, nullptr, nullptr);
  return nullptr;
}

void ChannelUrlInfo_print(const ChannelUrlInfo *map) {
  if (map == nullptr) return;
  APPMGR_LOG("APPMANAGER.ChannelUrlInfo path:%s\n", map->basePath);
  for (uint16_t i = 0; i < map->count; ++i) {
    const ChannelUrlBucket *bucket = map->buckets[i];
    APPMGR_LOG("APPMANAGER.ChannelUrlInfo frequency:0x%x\n", bucket->frequency);
    for (uint16_t k = 0; k < bucket->count; ++k)
      APPMGR_LOG("APPMANAGER.ChannelUrlInfo   serviceid:0x%x url:%s\n", bucket->items[k]->service_id,
                 bucket->items[k]->url);
  }
}

}  // extern "C"
