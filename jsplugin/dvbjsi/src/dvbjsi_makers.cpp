// The table of element makers by class (see dvbjsi_internal.h).
#include "dvbjsi_helpers.h"

namespace dvbjsi {

namespace {

MakerSlot g_makers[] = {
    {"DVBService", nullptr, false},
    {"EPGProgram", nullptr, false},
    {"Channel", nullptr, false},
};
static_assert(sizeof g_makers / sizeof g_makers[0] == static_cast<size_t>(Element::Count));

}  // namespace

MakerSlot &maker(Element element) { return g_makers[static_cast<size_t>(element)]; }

JSValueRef makeElement(JSContextRef ctx, Element element, const void *record) {
  MakerSlot &slot = maker(element);
  JSObjectRef object = slot.make && record ? slot.make(ctx, record) : nullptr;
  if (!slot.make && !slot.logged) {
    slot.logged = true;
    DVBJSI_LOG("[DVBJSI] class %s not built\n", slot.className);
  }
  return object ? static_cast<JSValueRef>(object) : jscore_value_make_null(ctx);
}

}  // namespace dvbjsi
