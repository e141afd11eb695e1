// The two key maps (0 the application's, 1 the project's): "(from,to)" pairs read from a
// text, and the lookups the host makes on every key.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mc_mem.h"
#include "midp_entry.h"
#include "sdk_print.h"

// Keeps two growable arrays of key pairs and fills them from text. midp_initializeKeyMap empties a
// map and passes the text to midp_init_keyMap, which scans it and hands each number to
// midp_Key_AddImpl. The slot at count is the pair under construction: it becomes visible to the
// lookups only when count is raised after its second number. A refused pair is zeroed in place and
// the scan goes on with the next one.
#define KVM_LOG(...) SDK_LOG("debug-kvm-level", 7, __VA_ARGS__)

namespace {

constexpr int kInitialCapacity = 16;
// A number token longer than this ("-2147483648" has 11 characters) cannot be an int.
constexpr size_t kMaxToken = 11;

struct KeyMap {
  MidpKeyMapEntry *entries = nullptr;
  int count = 0;
  int capacity = kInitialCapacity;
};

KeyMap gMaps[2];

// The token as an int: digits with an optional sign and surrounding spaces, within int range.
bool readNumber(const char *begin, const char *end, int *value) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const size_t length = static_cast<size_t>(end - begin);
  // The limit also keeps the copy inside token, which has one more byte for the terminator.
  if (length == 0 || length > kMaxToken) return false;
  char token[kMaxToken + 1];
  std::memcpy(token, begin, length);
  token[length] = '\0';
  char *stop = nullptr;
  // strtol sets errno on overflow but does not clear it, so an older ERANGE would otherwise refuse
  // a good number.
  errno = 0;
  const long number = std::strtol(token, &stop, 10);
  if (stop == token || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  *value = static_cast<int>(number);
  return true;
}

// Empties the half-built slot so that the next number counts as a first one again. With count at
// capacity there is no such slot, and the next add grows the array with zeroed entries.
void clearCurrent(KeyMap &map) {
  if (map.entries && map.count < map.capacity) map.entries[map.count] = MidpKeyMapEntry{0, 0};
}

}  // namespace

extern "C" {

// Stores one number in the slot at count and leaves count to the caller. Returns 1 when stored, 0
// for a bad index or when memory runs out; the old array then stays in place.
int midp_Key_AddImpl(int code, int index) {
  if (index < 0 || index > 1) return 0;
  KeyMap &map = gMaps[index];
  if (map.entries == nullptr || map.count >= map.capacity) {
    // The first array gets the initial capacity, later ones double: the seventeenth pair takes the
    // map from 16 to 32.
    const int capacity = map.entries ? map.capacity * 2 : map.capacity;
    auto *grown = static_cast<MidpKeyMapEntry *>(MC_MALLOC(sizeof(MidpKeyMapEntry) * capacity));
    if (grown == nullptr) {
      KVM_LOG("midp_Key_AddImpl fail\n");
      return 0;
    }
    // A zero from marks a slot as not begun, so the new slots must be cleared before use.
    std::memset(grown, 0, sizeof(MidpKeyMapEntry) * capacity);
    if (map.entries) {
      std::memcpy(grown, map.entries, sizeof(MidpKeyMapEntry) * map.count);
      MC_FREE(map.entries);
    }
    map.entries = grown;
    map.capacity = capacity;
  }
  MidpKeyMapEntry &entry = map.entries[map.count];
  if (entry.from == 0) {
    entry.from = code;
  } else {
    entry.to = code;
  }
  return 1;
}

// Appends the pairs of text to the map without emptying it first. Malformed pairs are skipped and
// the result is still 0; -1 means a null text or a bad index.
int midp_init_keyMap(const char *text, int index) {
  if (text == nullptr || index < 0 || index > 1) {
    KVM_LOG("midp_init_keyMap %d keyConfig is null\n", index);
    return -1;
  }
  KeyMap &map = gMaps[index];
  const std::string copy(text);
  KVM_LOG("kvm_key_map = %s, index=%d\n", copy.c_str(), index);
  const char *token = copy.c_str();
  // 0 is before the first bracket, 1 reads the first number, 2 reads the second, 3 ignores input
  // up to the next '('. For "(5,-6)" the comma stores from = 5 and moves to 2, and the bracket
  // stores to = -6 and raises count.
  int state = 0;
  for (const char *p = copy.c_str(); *p; ++p) {
    int number = 0;
    switch (*p) {
      case '(':
        token = p + 1;
        state = 1;
        break;
      case ',':
        if (state == 1) {
          state = readNumber(token, p, &number) && midp_Key_AddImpl(number, index) ? 2 : 3;
          if (state == 3) clearCurrent(map);
        } else if (state == 2) {
          // A second comma spoils the pair: "(1,2,3)" adds nothing.
          clearCurrent(map);
          state = 3;
        }
        token = p + 1;
        break;
      case ')':
        if (state == 2 && readNumber(token, p, &number) && midp_Key_AddImpl(number, index)) {
          ++map.count;
        } else if (state != 3) {
          clearCurrent(map);
        }
        state = 3;
        break;
      default:
        break;
    }
  }
  // A text ending inside a pair, such as "(5,", leaves a from behind that must not leak into a
  // later add.
  if (state != 3) clearCurrent(map);
  return 0;
}

int midp_initializeKeyMap(const char *text, int index) {
  if (index < 0 || index > 1) return -1;
  KeyMap &map = gMaps[index];
  // Allocated before the old array is freed, so a failure keeps the previous map. The capacity
  // reached by earlier growth is kept.
  auto *fresh = static_cast<MidpKeyMapEntry *>(MC_MALLOC(sizeof(MidpKeyMapEntry) * map.capacity));
  if (fresh == nullptr) {
    KVM_LOG("midp_initializeKey index=%d fail\n", index);
    return -1;
  }
  std::memset(fresh, 0, sizeof(MidpKeyMapEntry) * map.capacity);
  MC_FREE(map.entries);
  map.entries = fresh;
  map.count = 0;
  return midp_init_keyMap(text, index);
}

// Replaces *code on a match and leaves it alone otherwise. The first match wins: after
// "(5,1)(5,2)", 5 becomes 1.
static int findIn(const KeyMap &map, int *code) {
  if (code == nullptr || map.entries == nullptr) return 0;
  for (int i = 0; i < map.count; ++i) {
    if (map.entries[i].from == *code) {
      *code = map.entries[i].to;
      return 1;
    }
  }
  return 0;
}

int midp_findAppKeyMapConfig(int *code) { return findIn(gMaps[0], code); }
int midp_findProjectKeyMapConfig(int *code) { return findIn(gMaps[1], code); }

// The returned array stays the map's own; growth, a new initialisation or midp_freeKeyMaps
// invalidates the pointer.
const MidpKeyMapEntry *midp_keyMap(int index, int *count, int *capacity) {
  if (index < 0 || index > 1) return nullptr;
  if (count) *count = gMaps[index].count;
  if (capacity) *capacity = gMaps[index].capacity;
  return gMaps[index].entries;
}

void midp_freeKeyMaps(void) {
  for (KeyMap &map : gMaps) {
    MC_FREE(map.entries);
    map = KeyMap{};
  }
}

}  // extern "C"
