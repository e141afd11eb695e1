// The two forgiving readers of media descriptions: a list of {name:value,...} objects and a
// list of name=value pairs each closed by a comma. There is no nesting, escaping or typing;
// every name and value is kept as trimmed text.
#include "mediaplayer.h"

#include "mc_mem.h"

#include <cstring>

namespace {

constexpr int kObjectNameSize = 64, kObjectValueSize = 1024;
constexpr int kPairSize = 256;

bool trimmed(char c) { return c == '\0' || c == '"' || c == ' ' || c == '\r' || c == '\n'; }

// The piece [begin, end) without the trimmed characters at either end, cut to size - 1 bytes;
// null when memory is short. `empty` tells whether nothing was left.
char *trimCopy(const char *begin, const char *end, int size, bool &empty) {
  while (begin < end && trimmed(*begin)) ++begin;
  while (end > begin && trimmed(end[-1])) --end;
  size_t length = static_cast<size_t>(end - begin);
  if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
  empty = length == 0;
  auto *copy = static_cast<char *>(MC_MALLOC(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, begin, length);
  copy[length] = '\0';
  return copy;
}

// A name: null when memory is short or the name trims to nothing (both stop the reader).
char *nameOf(const char *begin, const char *end, int size) {
  bool empty = false;
  char *name = trimCopy(begin, end, size, empty);
  if (name && empty) {
    MC_FREE(name);
    return nullptr;
  }
  return name;
}

BrellianJsonNode *appendNode(BrellianJsonNode *root, BrellianJsonNode *last) {
  auto *node = static_cast<BrellianJsonNode *>(MC_CALLOC(1, sizeof(BrellianJsonNode)));
  if (!node) return nullptr;
  if (last)
    last->next = node;
  else
    root->child = node;
  return node;
}

// Appends the pair (taking both texts); false when memory is short (the texts are freed).
bool appendPair(BrellianJsonNode *node, char *name, char *value) {
  auto *pair = static_cast<BrellianJsonPair *>(MC_CALLOC(1, sizeof(BrellianJsonPair)));
  if (!pair) {
    MC_FREE(name);
    MC_FREE(value);
    return false;
  }
  pair->name = name;
  pair->value = value;
  BrellianJsonPair **at = &node->head;
  while (*at) at = &(*at)->next;
  *at = pair;
  return true;
}

}  // namespace

extern "C" {

BrellianJsonNode *brellian_json_create(void) {
  return static_cast<BrellianJsonNode *>(MC_CALLOC(1, sizeof(BrellianJsonNode)));
}

int brellian_json_parse(BrellianJsonNode *root, const char *text, int length) {
  if (!root || !text || length <= 0) return 0;
  const char *end = text + strnlen(text, static_cast<size_t>(length));
  BrellianJsonNode *node = nullptr;  // the object being read; null before the first "{"
  bool closed = true;                // the current object met its "}"
  bool valueOpen = false;
  const char *nameStart = text, *valueStart = nullptr;
  char *name = nullptr;
  auto endValue = [&](const char *at) -> int {
    bool empty = false;
    char *value = trimCopy(valueStart, at, kObjectValueSize, empty);
    valueOpen = false;
    if (!value || empty) {
      MC_FREE(name);
      if (value) MC_FREE(value);
      name = nullptr;
      return -1;
    }
    const bool stored = appendPair(node, name, value);
    name = nullptr;
    return stored ? 0 : -1;
  };
  for (const char *at = text; at < end; ++at) {
    const char c = *at;
    if (c == '{') {
      if (valueOpen) {  // an object left open: its last value is dropped
        MC_FREE(name);
        name = nullptr;
        valueOpen = false;
      }
      BrellianJsonNode *made = appendNode(root, node);  // the first becomes the root's child
      if (!made) return -1;
      node = made;
      closed = false;
      nameStart = at + 1;
    } else if (!node || closed) {
      continue;  // outside an object (commas between objects, the brackets around them)
    } else if (c == ':' && !valueOpen) {
      name = nameOf(nameStart, at, kObjectNameSize);
      if (!name) return -1;
      valueOpen = true;
      valueStart = at + 1;
    } else if (c == ',' && valueOpen) {
      if (endValue(at) != 0) return -1;
      nameStart = at + 1;
    } else if (c == '}') {
      if (valueOpen && endValue(at) != 0) return -1;
      closed = true;
    }
  }
  if (name) MC_FREE(name);  // a value still open at the end is dropped
  return 0;
}

int brellian_json_parse_pairs(BrellianJsonNode *root, const char *text, int length) {
  if (!root) return -1;
  BrellianJsonNode *node = appendNode(root, nullptr);
  if (!node) return -1;
  if (!text || length <= 0) return 0;
  const char *end = text + strnlen(text, static_cast<size_t>(length));
  bool valueOpen = false;
  const char *nameStart = text, *valueStart = nullptr;
  char *name = nullptr;
  for (const char *at = text; at < end; ++at) {
    if (*at == '=' && !valueOpen) {
      name = nameOf(nameStart, at, kPairSize);
      if (!name) return -1;
      valueOpen = true;
      valueStart = at + 1;
    } else if (*at == ',') {
      if (valueOpen) {
        bool empty = false;
        char *value = trimCopy(valueStart, at, kPairSize, empty);
        if (!value) {
          MC_FREE(name);
          return -1;
        }
        const bool stored = appendPair(node, name, value);
        name = nullptr;
        valueOpen = false;
        if (!stored) return -1;
      }
      nameStart = at + 1;
    }
  }
  if (name) MC_FREE(name);  // text after the last comma is not a pair
  return 0;
}

BrellianJsonNode *brellian_json_get_child(BrellianJsonNode *node) { return node ? node->child : nullptr; }

BrellianJsonNode *brellian_json_get_next(BrellianJsonNode *node) { return node ? node->next : nullptr; }

const char *brellian_json_get_value(BrellianJsonNode *node, const char *name) {
  if (!node || !name) return nullptr;
  for (BrellianJsonPair *pair = node->head; pair; pair = pair->next)
    if (std::strcmp(pair->name, name) == 0) return pair->value;
  return nullptr;
}

void brellian_json_release(BrellianJsonNode *node) {
  while (node) {
    brellian_json_release(node->child);
    BrellianJsonNode *next = node->next;
    for (BrellianJsonPair *pair = node->head; pair;) {
      BrellianJsonPair *after = pair->next;
      MC_FREE(pair->name);
      MC_FREE(pair->value);
      MC_FREE(pair);
      pair = after;
    }
    MC_FREE(node);
    node = next;
  }
}

}  // extern "C"
