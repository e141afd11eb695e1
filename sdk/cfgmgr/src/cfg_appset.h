// The group readers of the "applicationSet" section that live in cfg_appset_services.cpp,
// called by the section's dispatcher in cfg_appset.cpp.
#ifndef CFG_APPSET_H
#define CFG_APPSET_H

#include "cfg_internal.h"

namespace cfg {

// A McMem copy of `count` entries, or null (logged) when there is no memory.
template <typename T>
T *copyArray(const T *entries, size_t count) {
  auto *copy = static_cast<T *>(MC_CALLOC(count, sizeof(T)));
  if (!copy) {
    CFG_LOG("[Configure] no memory for a list of %zu entries, the list stays empty.\n", count);
    return nullptr;
  }
  std::memcpy(copy, entries, count * sizeof(T));
  return copy;
}

// What both halves of the section reader share.
namespace appset {

using cfg::findRow;
using cfg::isElement;
using cfg::nameIs;
using cfg::nameOf;
using cfg::valueOf;

#define TAG(reader) "[Configure][" reader "]"
// Lists are split at these; runs count as one.
constexpr const char *kListSeparators = ";, \t\r\n";

// Table rows: an element name and the field it sets.
struct NumberElement {
  const char *name;
  int32_t ApplicationSetConfig::*field;
};
struct StringElement {
  const char *name;
  char *ApplicationSetConfig::*field;
  bool secret = false;  // never logged
};
struct FlagElement {
  const char *name;
  uint32_t bit;
};

}  // namespace appset

// Each takes the record and the first child node of its group element.
void parseXML10ApplicationSetPushMail(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetPvr(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetQos(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetSas(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetBCT(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetSoftKeyboard(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetStandby(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetTTS(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetUserSet(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetVod(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationBrl(ApplicationSetConfig *a, xmlNode *first);
void parseXML10ApplicationSetUI(ApplicationSetConfig *a, xmlNode *first);

}  // namespace cfg

#endif
