// The dictionary source: the built-in text, asked for by name; no file is opened.
#include <cstring>

#include "hz_data_manager.h"

extern const unsigned char kImeDictionaryText[];
extern const size_t kImeDictionaryLength;

bool ImeDictionary_get(const char *name, const uint8_t **text, size_t *length) {
  if (!name || strcmp(name, "PY2.tit") != 0) {
    if (text) *text = nullptr;
    if (length) *length = 0;
    return false;
  }
  if (text) *text = kImeDictionaryText;
  if (length) *length = kImeDictionaryLength;
  return true;
}
