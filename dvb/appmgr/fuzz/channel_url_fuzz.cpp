// libFuzzer target over the channel URL map's reader: the input is a "channel_url.db" from a
// package. Every binding read must answer its lookup with an "app://" page inside the
// delivering application's SLD folder (a page written from "/" is joined to that folder, as
// the path rules join it) that does not climb, within the output's size; a duplicate service keeps its
// first binding; the map empties fully (the heap stubs catch a leak or double free).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_channel_url.h"
#include "app_paths.h"
#include "appmgr_fuzz_stubs.h"

// Every page counts as installed, so that each lookup reaches the join. Weak: a stub set that
// serves an application file system of its own wins.
extern "C" __attribute__((weak)) int sdk_ffs_app_file_exist(const char *) { return 1; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AppRegItem item{};
  item.drvid = 7;
  AppText32_set(&item.entry, "app/");
  ChannelUrlInfo *map = ChannelUrlInfo_new(nullptr);
  if (map == nullptr) return 0;
  const int parsed = parseChannelUrl(map, data, int(size), &item);
  if (size > 0 && parsed != 1) std::abort();
  for (uint16_t b = 0; b < map->count; ++b) {
    const ChannelUrlBucket *bucket = map->buckets[b];
    if (bucket->count > bucket->capacity) std::abort();
    for (uint16_t i = 0; i < bucket->count; ++i) {
      const ChannelUrlItem *entry = bucket->items[i];
      if (entry->url == entry->room && std::strlen(entry->url) >= CHANNEL_URL_INLINE) std::abort();
      for (size_t room : {size_t(1), size_t(24), size_t(256)}) {
        std::string out(room, '\xAA');
        char *answer = ChannelUrlInfo_getUrl(map, bucket->frequency, entry->service_id, out.data(), room);
        if (answer == nullptr) continue;
        if (std::strlen(answer) >= room || std::strncmp(answer, "app://SLD_7/", 12) != 0) std::abort();
        if (app_manager_path_climbs(answer + 6)) std::abort();
      }
    }
  }
  char out[64];
  ChannelUrlInfo_getUrl(map, 0, 1, out, sizeof out);
  ChannelUrlInfo_getUrl(map, 1, 0, out, sizeof out);
  ChannelUrlInfo_clear(map);
  if (map->count != 0 || map->buckets != nullptr) std::abort();
  ChannelUrlInfo_delete(map);
  AppText32_set(&item.entry, nullptr);
  return 0;
}
