/* The key map: porting key values to the key codes pages receive, read from an XML resource of
 * the UI image ("keyConvert.xml", or the resource named by "keymap-url") on first use. */
#ifndef SDK_KEYMAP_H
#define SDK_KEYMAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEYMAP_MAX_PAIRS 128

#define KEYMAP_FLAG_PARSED 1
#define KEYMAP_FLAG_TRIED 2
#define KEYMAP_FLAG_FAILED 4

typedef struct KeyMapPair {
  uint32_t portingValue;
  int32_t webValue;
} KeyMapPair;

typedef struct KeyMap {
  KeyMapPair pairs[KEYMAP_MAX_PAIRS]; /* sorted by porting value, no repeats */
  uint16_t count;
  uint16_t flags;
} KeyMap;

/* Makes the process's key map and loads its file at once. */
KeyMap *KeyMap_new(void);
void KeyMap_delete(KeyMap *map);
/* The web value of a porting value through the process's key map; -1 when it has no pair,
 * when loading failed or when there is no key map. */
int KeyMap_map(uint32_t portingValue);
/* Loads a resource into the map: the bytes read, or -1. */
int KeyMap_load(KeyMap *map, const char *resourceName);
int KeyMap_lookup(KeyMap *map, uint32_t portingValue, int *webValue);

/* The names other modules call these by. */
KeyMap *sdk_keymap_create(void);
void sdk_keymap_destroy(KeyMap *map);
int tavrix_keymap_convert(int keyCode);

#ifdef __cplusplus
}
#endif

#endif
