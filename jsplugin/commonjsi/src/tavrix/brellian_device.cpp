// The named configuration table and the pass-through to the platform's named properties.
//
// A "Channel" write is keyed by its user channel id, so a later description of the same channel
// replaces the earlier one (a second entry under the same key could never be read). Names match
// exactly on reading too: a name is never taken for another that merely starts the same way.
#include "brellian_device.h"

#include "mc_mem.h"
#include "tavrix_porting.h"

#include <cstring>
#include <string>

namespace {

struct Entry {
  bool inUse;
  char *name;
  char *value;
};

Entry g_entries[BRELLIAN_DEVICE_ENTRIES];

constexpr char kChannel[] = "Channel";
constexpr size_t kPairTextMax = 255;  // names and values of a pair list are cut to this

bool trimmed(char c) { return c == '\0' || c == '"' || c == ' ' || c == '\r' || c == '\n'; }

// A piece of a pair list with the list's trimming: NUL, '"', blanks, CR and LF off both ends,
// then cut to 255 bytes.
std::string trimPiece(const std::string &piece) {
  size_t begin = 0;
  size_t end = piece.size();
  while (begin < end && trimmed(piece[begin])) ++begin;
  while (end > begin && trimmed(piece[end - 1])) --end;
  return piece.substr(begin, std::min(end - begin, kPairTextMax));
}

// The value of `wanted` in a list of name=value pairs, each closed by a comma (text after the
// last comma is not a pair); false when it is not there or the list is malformed (an empty name).
bool pairValue(const std::string &list, const char *wanted, std::string &value) {
  size_t start = 0;
  for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
    const std::string pair = list.substr(start, comma - start);
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = trimPiece(pair.substr(0, equals));
    if (name.empty()) return false;
    if (name == wanted) {
      value = trimPiece(pair.substr(equals + 1));
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int brellian_device_write(const char *name, const char *value, int length) {
  if (!value || length <= 0 || !name || !name[0]) return -1;
  const std::string text(value, strnlen(value, static_cast<size_t>(length)));
  std::string key = name;
  if (key == kChannel) {
    std::string id;
    if (!pairValue(text, "UserChannelID", id) || id.empty()) return -1;
    key += id;
  }
  if (key.size() > BRELLIAN_DEVICE_NAME_MAX) return -1;
  Entry *freeEntry = nullptr;
  for (Entry &e : g_entries) {
    if (!e.inUse) {
      if (!freeEntry) freeEntry = &e;
      continue;
    }
    if (key != e.name) continue;
    char *copy = MC_STRDUP(text.c_str());
    if (!copy) return -1;
    MC_FREE(e.value);
    e.value = copy;
    return 0;
  }
  if (!freeEntry) return -1;
  char *nameCopy = MC_STRDUP(key.c_str());
  char *valueCopy = nameCopy ? MC_STRDUP(text.c_str()) : nullptr;
  if (!valueCopy) {
    MC_FREE(nameCopy);
    return -1;
  }
  *freeEntry = Entry{true, nameCopy, valueCopy};
  return 0;
}

int brellian_device_read(const char *name, char *buffer, int size) {
  if (!buffer || size <= 0 || !name || !name[0]) return 0;
  for (const Entry &e : g_entries) {
    if (!e.inUse || std::strcmp(e.name, name) != 0) continue;
    const size_t n = std::min(std::strlen(e.value), static_cast<size_t>(size - 1));
    std::memcpy(buffer, e.value, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
  return 0;
}

int brellian_device_property_get(const char *name, char *buffer, int size) {
  return tavrix_porting_property_get(name, buffer, size);
}

int brellian_device_property_set(const char *name, const char *value) {
  return tavrix_porting_property_set(name, value, value ? static_cast<int>(std::strlen(value)) : 0);
}

void brellian_device_reset(void) {
  for (Entry &e : g_entries) {
    MC_FREE(e.name);
    MC_FREE(e.value);
    e = Entry{};
  }
}

}  // extern "C"
