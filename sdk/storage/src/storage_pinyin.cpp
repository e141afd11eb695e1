// The pinyin forwarders of the file sorter and finder: calls through the input method's and
// the DVB core's tables, looked up on every call so that a table that went away is never used.
#include "storage_file.h"

#include "sdk_module.h"

namespace {

using AnyFunction = void (*)();
using PinyinFunction = int (*)(const void *text, char *out, int length);

// The slot of a table of function pointers, or null.
PinyinFunction slotOf(void *table, int slot) {
  if (table == nullptr) return nullptr;
  return reinterpret_cast<PinyinFunction>(reinterpret_cast<const AnyFunction *>(table)[slot]);
}

constexpr int kImeGbToPinyin = 2;
constexpr int kDvbcoreGetPinyin = 43;

}  // namespace

extern "C" {

int Storage_gbToPinyin(const unsigned char *text, char *out, int length) {
  const PinyinFunction f = slotOf(sdk_getModuleOps("ime"), kImeGbToPinyin);
  return f ? f(text, out, length) : 0;
}

int Storage_dvbGetPinyin(const char *text, char *out, int length) {
  const PinyinFunction f = slotOf(sdk_getDvbcoreOps(), kDvbcoreGetPinyin);
  return f ? f(text, out, length) : 0;
}

}  // extern "C"
