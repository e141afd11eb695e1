// Shared pieces of the configuration module: the log, the reading rules every section reader
// follows (element names without regard to case, an element's value is the text of its first
// child, only the first attribute counts), owned strings, growable lists, decimal reading and
// the field tables that give each record its defaults and say which strings it owns.
#ifndef CFG_INTERNAL_H
#define CFG_INTERNAL_H

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "configure.h"
#include "mc_mem.h"
#include "sdk_print.h"

#define CFG_LOG(...) SDK_LOG("debug-cfgmgr-level", 7, __VA_ARGS__)

namespace cfg {

// ---- Nodes ------------------------------------------------------------------------------

inline bool isElement(const xmlNode *node) { return node && node->type == XML_ELEMENT_NODE; }
inline const char *nameOf(const xmlNode *node) { return reinterpret_cast<const char *>(node->name); }
bool nameIs(const xmlNode *node, const char *name);
// The text of the element's first child, or null when it has none or it is not text.
const char *valueOf(const xmlNode *node);
// The value of the element's first attribute when it is named `name` (any case) and its value
// is exactly one text node; else null.
const char *firstAttribute(const xmlNode *node, const char *name);
bool wordIs(const char *text, const char *word);  // whole words, any case

// A word and its code; words match whole and without regard to case.
struct Code {
  const char *name;
  int32_t code;
};
const Code *findCode(std::span<const Code> table, const char *word);

// The row of a table whose `name` is the element's name (any case), or null.
template <typename T, size_t N>
const T *findRow(const T (&table)[N], const xmlNode *node) {
  for (const T &row : table) {
    if (nameIs(node, row.name)) return &row;
  }
  return nullptr;
}

// For each element among `first` and its siblings: one named `name` is announced with
// "<tag> '<name>'." and handed to `read`; any other is logged as an unknown name.
template <typename F>
void forEachNamed(xmlNode *first, const char *name, const char *tag, F read) {
  for (xmlNode *node = first; node; node = node->next) {
    if (!isElement(node)) continue;
    if (!nameIs(node, name)) {
      CFG_LOG("%s unknown name:%s.\n", tag, nameOf(node));
      continue;
    }
    CFG_LOG("%s '%s'.\n", tag, nameOf(node));
    read(node);
  }
}

// ---- Values -----------------------------------------------------------------------------

// Rule for numbers: leading white space, one sign, digits up to the first other character; a
// text without digits reads as 0. Saturates at the int64 limits; `end` gets the stop point.
int64_t readDecimal(const char *text, const char **end = nullptr);
// A decimal value that must fit in 32 bits; false (and a log line with `tag`) when it does not.
// Leading white space, one sign, then a decimal floating-point number (C locale); 0 without
// one; out of range gives +-HUGE_VAL.
double readFloat(const char *text);
bool readInt32(const char *text, int32_t *out, const char *tag, const char *element);
void replaceString(char **field, const char *value);
// Copies at most size - 1 characters and terminates.
void copyText(char *field, size_t size, const char *value);
void setBit(uint32_t *flags, uint32_t bit, bool on);

// ---- Lists ------------------------------------------------------------------------------

// Makes room for one more entry (growing by `step`, new entries zero-filled) and returns it,
// or null when the list cannot grow: the entries held stay and the caller skips the new one.
void *appendEntry(void **list, int32_t *count, int32_t *capacity, size_t entrySize, int32_t step,
                  const char *what);
template <typename T>
T *append(T **list, int32_t *count, int32_t *capacity, int32_t step, const char *what) {
  return static_cast<T *>(appendEntry(reinterpret_cast<void **>(list), count, capacity, sizeof(T), step, what));
}
void freeList(void **list, int32_t *count, int32_t *capacity);

// ---- Field tables -----------------------------------------------------------------------

enum class Width : uint8_t { U8, U16, I32, U32, F32, String, Text };
struct Field {
  size_t offset;
  Width width;
  int64_t value;       // numbers
  const char *text;    // strings and texts; null = none
  size_t size;         // texts: the array's size
};
// Zero-fills the record, then sets every field of the table.
void applyDefaults(void *record, size_t recordSize, std::span<const Field> fields);
// Frees every String field of the table and clears it.
void freeStrings(void *record, std::span<const Field> fields);
void storeNumber(void *record, const Field &field, int64_t value);

// ---- Words ------------------------------------------------------------------------------

// The words of a trimmed text split at `separators` (runs count as one); no limit on their
// number or length.
std::vector<std::string> splitWords(const char *text, const char *separators);
// A decimal number with at least one digit (leading white space and a sign allowed, anything
// after the digits ignored) into `out`; false when there are no digits.
bool parseNumber(const char *text, int64_t *out);
// A decimal number for a 32-bit field: false, with a log line under `tag`, when it has no
// digits or does not fit; the field is then left as it was.
bool readNumber(const char *text, int32_t *out, const char *tag, const char *element);
// "yes" 1, "no" 0, any other text as a decimal number: 1 when it is not 0.
int readSwitch(const char *text);

}  // namespace cfg

// Section readers: each takes the data and the first child node of its section element.
int parse10System(ConfigureData *data, xmlNode *first);
int parseXML10ipNetwork(ConfigureData *data, xmlNode *first);
int parseXML10dvbNetwork(ConfigureData *data, xmlNode *first);
int parseXML10applicationSet(ConfigureData *data, xmlNode *first);
// Shared element readers.
int parseXML10ipMonitorInfo(ConfigureData *data, char **field, xmlNode *first);
int parseXML10dvbAppSetPvrUrl(ConfigureData *data, PvrDirectoryRecord *record, xmlNode *first);

#endif
