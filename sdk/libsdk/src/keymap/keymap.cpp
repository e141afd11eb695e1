// The key map: up to 128 (porting value, web value) pairs kept sorted for a binary search.
#include "sdk_keymap.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "../common/sdk_lib_log.h"
#include "../rdfs/rdfs_state.h"
#include "sdk_ini.h"
#include "sdk_rdfs.h"
#include "xml_simple_parser.h"

namespace {

constexpr uint32_t kLoadKey = 4097;
constexpr char kDefaultMap[] = "keyConvert.xml";

std::mutex gLock;
KeyMap *gMap = nullptr;

// The found position, or the insertion point (the final low bound).
int search(const KeyMap *map, uint32_t value, bool *found) {
  int low = 0, high = static_cast<int>(map->count) - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    uint32_t at = map->pairs[mid].portingValue;
    if (at == value) {
      *found = true;
      return mid;
    }
    if (at < value) low = mid + 1;
    else high = mid - 1;
  }
  *found = false;
  return low;
}

int onStart(void *user, const char *name, const XMLSimpleAttribute *attributes) {
  if (std::strcmp(name, "Key") != 0) return 0;
  auto *map = static_cast<KeyMap *>(user);
  if (map->count >= KEYMAP_MAX_PAIRS) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  uint32_t porting = 0;
  int32_t web = 0;
  for (const XMLSimpleAttribute *a = attributes; a && a->name; ++a) {
    if (std::strcmp(a->name, "PortingVal") == 0) porting = static_cast<uint32_t>(std::strtoul(a->value, nullptr, 16));
    else if (std::strcmp(a->name, "WebVal") == 0) web = static_cast<int32_t>(std::strtol(a->value, nullptr, 10));
  }
  int before = map->count;
  bool found = false;
  int at = search(map, porting, &found);
  if (!found) {
    std::memmove(&map->pairs[at + 1], &map->pairs[at], sizeof(KeyMapPair) * static_cast<size_t>(map->count - at));
    ++map->count;
  }
  map->pairs[at] = {porting, web};
  LIBSDK_LOG(7, "[KeyMap] no:%d\tportingKeyVal=0x%x, webKeyVal=%d\n", before, porting, web);
  return 0;
}

int lookupLocked(KeyMap *map, uint32_t value, int *web) {
  bool found = false;
  int at = search(map, value, &found);
  if (!found) return -1;
  if (web) *web = map->pairs[at].webValue;
  return 0;
}

int mapLocked(uint32_t value) {
  KeyMap *map = gMap;
  if (!map) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  if (!(map->flags & KEYMAP_FLAG_TRIED)) {
    // A map named by "keymap-url" must be there; the default one is optional.
    const char *name = sdk_ini_getString("keymap-url");
    const bool named = name && *name;
    if (!named && !sdk_rdfs_exists(kDefaultMap, RDFS_TYPE_UI)) map->flags |= KEYMAP_FLAG_FAILED;
    else if (KeyMap_load(map, named ? name : kDefaultMap) == -1) map->flags |= KEYMAP_FLAG_FAILED;
    map->flags |= KEYMAP_FLAG_TRIED;
  }
  if (map->flags & KEYMAP_FLAG_FAILED) return -1;
  int web = -1;
  if (lookupLocked(map, value, &web) != 0) return -1;
  LIBSDK_LOG(7, "[KeyMap] map the key:%d to key:%d!\n", static_cast<int>(value), web);
  return web;
}

}  // namespace

extern "C" int KeyMap_load(KeyMap *map, const char *resourceName) {
  if (!map || !resourceName) {
    LIBSDK_FAILED_RETURN();
    return -1;
  }
  std::vector<char> buffer;
  int size = 0;
  int got = rdfs::readWhole(resourceName, RDFS_TYPE_UI, buffer, &size);
  if (got < 0) return -1;
  if (got == size) {
    XMLSimpleParserConfig config{};
    config.userData = map;
    config.startElement = onStart;
    config.charset = XML_SIMPLE_CHARSET_UTF8;
    if (XMLSimpleParser *parser = XMLSimpleParser_new(&config)) {
      XMLSimpleParser_parse(parser, buffer.data(), got);
      XMLSimpleParser_delete(parser);
    }
    map->flags |= KEYMAP_FLAG_PARSED;
  }
  return got;
}

extern "C" KeyMap *KeyMap_new(void) {
  auto *map = new (std::nothrow) KeyMap();
  if (!map) {
    LIBSDK_FAILED_RETURN();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(gLock);
  gMap = map;
  mapLocked(kLoadKey);
  return map;
}

extern "C" void KeyMap_delete(KeyMap *map) {
  if (!map) {
    LIBSDK_FAILED_RETURN();
    return;
  }
  std::lock_guard<std::mutex> guard(gLock);
  std::memset(map->pairs, 0, sizeof map->pairs);
  map->count = 0;
  if (gMap == map) gMap = nullptr;
  delete map;
}

extern "C" int KeyMap_map(uint32_t portingValue) {
  std::lock_guard<std::mutex> guard(gLock);
  return mapLocked(portingValue);
}

extern "C" int KeyMap_lookup(KeyMap *map, uint32_t portingValue, int *webValue) {
  if (!map) return -1;
  std::lock_guard<std::mutex> guard(gLock);
  return lookupLocked(map, portingValue, webValue);
}

extern "C" KeyMap *sdk_keymap_create(void) { return KeyMap_new(); }
extern "C" void sdk_keymap_destroy(KeyMap *map) { KeyMap_delete(map); }
extern "C" int tavrix_keymap_convert(int keyCode) { return KeyMap_map(static_cast<uint32_t>(keyCode)); }
