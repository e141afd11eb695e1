// The key map loaded from an arbitrary keyConvert.xml.
#include <cstdint>

#include "fuzz_env.h"
#include "sdk_keymap.h"
#include "sdk_rdfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::setUp("download-ui-path = ui\n");
  fuzzenv::writeFile("ui/keyConvert.xml", data, size);
  sdk_rdfs_init();
  KeyMap *map = KeyMap_new();
  if (map) {
    for (uint32_t key : {0u, 1u, 0x1Au, 0xFFFFFFFFu}) KeyMap_map(key);
    // Neighbouring pairs must rise strictly by portingValue: 3, 7 passes, while 7, 3 or a repeated
    // 7, 7 traps. With fewer than two pairs there is nothing to compare.
    for (int i = 1; i < map->count; ++i)
      if (map->pairs[i - 1].portingValue >= map->pairs[i].portingValue) __builtin_trap();
    KeyMap_delete(map);
  }
  sdk_rdfs_exit();
  return 0;
}
