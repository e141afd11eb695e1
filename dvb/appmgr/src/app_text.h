// Texts with an inline room, shared by the registry's records: a value that fits (terminator
// included) lives in the room, a longer one in a heap block the record owns.
#ifndef APP_TEXT_H
#define APP_TEXT_H

#include <strings.h>

#include <cstring>

#include "app_registry.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

#define APPMGR_LOG(fmt, ...) DVBC_LOG("[DVBCORE][APPMANAGER]" fmt, ##__VA_ARGS__)

namespace appmgr {

template <typename T>
bool onHeap(const T &t) {
  return t.text != nullptr && t.text != t.room;
}

template <typename T>
void clearText(T &t) {
  if (onHeap(t)) DVBC_FREE(t.text);
  std::memset(t.room, 0, sizeof t.room);
  t.text = t.room;
}

// Copies value (null = empty) into t; false when the heap is exhausted (t is then empty).
template <typename T>
bool setText(T &t, const char *value, size_t length) {
  if (onHeap(t)) DVBC_FREE(t.text);
  t.text = t.room;
  std::memset(t.room, 0, sizeof t.room);
  if (value == nullptr) return true;
  if (length < sizeof t.room) {
    std::memcpy(t.room, value, length);
    return true;
  }
  char *copy = DVBC_STRNDUP(value, length);
  if (copy == nullptr) return false;
  t.text = copy;
  return true;
}

template <typename T>
bool setText(T &t, const char *value) {
  return setText(t, value, value ? std::strlen(value) : 0);
}

// The same placement as the source's: inline when the source is inline, else a heap copy.
template <typename T>
bool copyText(T &to, const T &from) {
  if (!onHeap(from)) {
    if (onHeap(to)) DVBC_FREE(to.text);
    std::memcpy(to.room, from.room, sizeof to.room);
    to.text = to.room;
    return true;
  }
  return setText(to, from.text);
}

inline const char *textOf(const char *t) { return t ? t : ""; }

// Writes text into a caller's buffer of size bytes, cut to size - 1 characters.
inline void putText(char *out, size_t size, const char *text) {
  if (out == nullptr || size == 0) return;
  size_t n = std::strlen(textOf(text));
  if (n >= size) n = size - 1;
  std::memcpy(out, textOf(text), n);
  out[n] = '\0';
}

// Grows an array of pointers by step slots (new slots zeroed); an array still in its inline
// room (room non-null) moves to a heap array. False when memory runs out or the capacity
// would pass 65,535.
template <typename P>
bool growPointers(P **&array, P **room, uint16_t &capacity, uint16_t count, uint16_t step) {
  size_t wanted = size_t(capacity) + step;
  if (wanted > 0xFFFF) return false;
  P **grown;
  if (room != nullptr && array == room) {
    grown = static_cast<P **>(DVBC_CALLOC(wanted, sizeof(P *)));
    if (grown == nullptr) return false;
    std::memcpy(grown, room, count * sizeof(P *));
  } else {
    grown = static_cast<P **>(DVBC_REALLOC(array, wanted * sizeof(P *)));
    if (grown == nullptr) return false;
    std::memset(grown + capacity, 0, step * sizeof(P *));
  }
  array = grown;
  capacity = uint16_t(wanted);
  return true;
}

}  // namespace appmgr

#endif
