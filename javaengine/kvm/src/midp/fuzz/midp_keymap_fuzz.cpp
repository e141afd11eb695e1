// Key map texts of any bytes: the pairs read are within the map's capacity, and every pair
// found by lookup is one of them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "midp_entry.h"

// The SDK's memory and logging, reduced to what the key maps use.
extern "C" void *McMem_malloc(size_t size, const char *, int) { return std::malloc(size); }
extern "C" void McMem_free(void *block, const char *, int) { std::free(block); }
extern "C" int sdk_debug_enabled(const char *, int, int *) { return 0; }
extern "C" int sdk_printfAt(const char *, int, const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string text(reinterpret_cast<const char *>(data), size);
  midp_initializeKeyMap(text.c_str(), static_cast<int>(size % 2));
  int count = 0, capacity = 0;
  const MidpKeyMapEntry *entries = midp_keyMap(static_cast<int>(size % 2), &count, &capacity);
  if (count < 0 || count > capacity || (count > 0 && entries == nullptr)) std::abort();
  for (int i = 0; i < count; ++i) {
    int code = entries[i].from;
    auto find = size % 2 ? midp_findProjectKeyMapConfig : midp_findAppKeyMapConfig;
    if (find(&code) != 1) std::abort();
  }
  midp_freeKeyMaps();
  return 0;
}
