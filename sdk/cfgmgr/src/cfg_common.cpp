// The reading rules shared by every section reader, owned strings, lists and field tables.
#include <strings.h>

#include <climits>
#include <cctype>

#include "cfg_internal.h"

namespace cfg {

bool nameIs(const xmlNode *node, const char *name) {
  return node && node->name && strcasecmp(nameOf(node), name) == 0;
}

const char *valueOf(const xmlNode *node) {
  if (!node) return nullptr;
  const xmlNode *child = node->children;
  if (!child || (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE)) return nullptr;
  return reinterpret_cast<const char *>(child->content);
}

const char *firstAttribute(const xmlNode *node, const char *name) {
  if (!node || node->type != XML_ELEMENT_NODE) return nullptr;
  const xmlAttr *attr = node->properties;
  if (!attr || !attr->name || strcasecmp(reinterpret_cast<const char *>(attr->name), name) != 0) return nullptr;
  const xmlNode *text = attr->children;
  if (!text || text->type != XML_TEXT_NODE || text->next) return nullptr;
  return reinterpret_cast<const char *>(text->content);
}

bool wordIs(const char *text, const char *word) { return text && strcasecmp(text, word) == 0; }

const Code *findCode(std::span<const Code> table, const char *word) {
  for (const Code &c : table) {
    if (wordIs(word, c.name)) return &c;
  }
  return nullptr;
}

int64_t readDecimal(const char *text, const char **end) {
  const char *p = text ? text : "";
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate as a negative number: its range holds INT64_MIN.
  int64_t value = 0;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    if (saturated) continue;
    if (value < (INT64_MIN + digit) / 10) {
      saturated = true;
      value = INT64_MIN;
    } else {
      value = value * 10 - digit;
    }
  }
  if (end) *end = p;
  if (!negative) return value == INT64_MIN ? INT64_MAX : -value;
  return value;
}

bool readInt32(const char *text, int32_t *out, const char *tag, const char *element) {
  const int64_t value = readDecimal(text);
  if (value < INT32_MIN || value > INT32_MAX) {
    CFG_LOG("[Configure][%s] number '%s' for '%s' is out of range, ignored.\n", tag, text, element);
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

void replaceString(char **field, const char *value) {
  char *copy = value ? MC_STRDUP(value) : nullptr;
  if (value && !copy) {
    CFG_LOG("[Configure] no memory for a copy of '%.32s', the earlier text is kept.\n", value);
    return;
  }
  if (*field) MC_FREE(*field);
  *field = copy;
}

void copyText(char *field, size_t size, const char *value) {
  if (!size) return;
  const size_t n = value ? strnlen(value, size - 1) : 0;
  if (n) std::memcpy(field, value, n);
  std::memset(field + n, 0, size - n);
}

void setBit(uint32_t *flags, uint32_t bit, bool on) {
  if (on) {
    *flags |= bit;
  } else {
    *flags &= ~bit;
  }
}

void *appendEntry(void **list, int32_t *count, int32_t *capacity, size_t entrySize, int32_t step,
                  const char *what) {
  if (*count < 0 || *capacity < *count) return nullptr;
  if (*count == *capacity) {
    if (*capacity > INT32_MAX - step) {
      CFG_LOG("[Configure] the list of %s is full, entry skipped.\n", what);
      return nullptr;
    }
    const int32_t grown = *capacity + step;
    void *bigger = MC_REALLOC(*list, static_cast<size_t>(grown) * entrySize);
    if (!bigger) {
      CFG_LOG("[Configure] no memory to grow the list of %s (%d entries kept), entry skipped.\n", what,
              static_cast<int>(*count));
      return nullptr;
    }
    std::memset(static_cast<char *>(bigger) + static_cast<size_t>(*capacity) * entrySize, 0,
                static_cast<size_t>(step) * entrySize);
    *list = bigger;
    *capacity = grown;
  }
  return static_cast<char *>(*list) + static_cast<size_t>((*count)++) * entrySize;
}

void freeList(void **list, int32_t *count, int32_t *capacity) {
  if (*list) MC_FREE(*list);
  *list = nullptr;
  *count = 0;
  *capacity = 0;
}

void storeNumber(void *record, const Field &field, int64_t value) {
  char *at = static_cast<char *>(record) + field.offset;
  switch (field.width) {
    case Width::U8: *reinterpret_cast<uint8_t *>(at) = static_cast<uint8_t>(value); break;
    case Width::U16: *reinterpret_cast<uint16_t *>(at) = static_cast<uint16_t>(value); break;
    case Width::I32: *reinterpret_cast<int32_t *>(at) = static_cast<int32_t>(value); break;
    case Width::U32: *reinterpret_cast<uint32_t *>(at) = static_cast<uint32_t>(value); break;
    case Width::F32: *reinterpret_cast<float *>(at) = static_cast<float>(value); break;
    case Width::String:
    case Width::Text: break;
  }
}

void applyDefaults(void *record, size_t recordSize, std::span<const Field> fields) {
  std::memset(record, 0, recordSize);
  for (const Field &f : fields) {
    char *at = static_cast<char *>(record) + f.offset;
    if (f.width == Width::String) {
      replaceString(reinterpret_cast<char **>(at), f.text);
    } else if (f.width == Width::Text) {
      copyText(at, f.size, f.text);
    } else {
      storeNumber(record, f, f.value);
    }
  }
}

void freeStrings(void *record, std::span<const Field> fields) {
  for (const Field &f : fields) {
    if (f.width != Width::String) continue;
    char **at = reinterpret_cast<char **>(static_cast<char *>(record) + f.offset);
    if (*at) MC_FREE(*at);
    *at = nullptr;
  }
}

}  // namespace cfg

namespace cfg {

std::vector<std::string> splitWords(const char *text, const char *separators) {
  std::vector<std::string> words;
  if (!text) return words;
  const std::string s(text);
  size_t at = 0;
  while (at < s.size()) {
    const size_t begin = s.find_first_not_of(separators, at);
    if (begin == std::string::npos) break;
    size_t end = s.find_first_of(separators, begin);
    if (end == std::string::npos) end = s.size();
    words.push_back(s.substr(begin, end - begin));
    at = end;
  }
  return words;
}

bool parseNumber(const char *text, int64_t *out) {
  if (!text) return false;
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  *out = readDecimal(text);
  return true;
}

bool readNumber(const char *text, int32_t *out, const char *tag, const char *element) {
  int64_t value = 0;
  if (!parseNumber(text, &value) || value < INT32_MIN || value > INT32_MAX) {
    CFG_LOG("%s '%s'(%s) is not a 32-bit number, ignored.\n", tag, element, text ? text : "");
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

int readSwitch(const char *text) {
  if (wordIs(text, "yes")) return 1;
  if (wordIs(text, "no")) return 0;
  return readDecimal(text) != 0 ? 1 : 0;
}

}  // namespace cfg
