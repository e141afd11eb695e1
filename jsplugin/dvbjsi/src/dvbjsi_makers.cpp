// The table of element makers by class (see dvbjsi_internal.h).
#include "appmgr/dvbjsi_appmgr.h"
#include "channel/dvbjsi_channel.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"
#include "epg/dvbjsi_epg_fronts.h"
#include "user/dvbjsi_user.h"
#include "user/dvbjsi_user_fronts.h"

namespace dvbjsi {

namespace {

// Turns core records into JavaScript element objects, one at a time or as an array, through one
// maker function per class. makeElement takes the table row at the Element value and calls its
// maker; makeElementArray counts the records, has them copied into one zeroed temporary and hands
// each slice to makeElement. The rows must stand in the order of the enum, because its value is
// the index.
MakerSlot g_makers[] = {
    {"DVBService", DVBService_makeObject, false},
    {"EPGProgram", EPGProgram_makeObject, false},
    {"Channel", Channel_makeObject, false},
    {"NVODProgram", NVODProgram_makeObject, false},
    {"NVODSchedule", NVODSchedule_makeObject, false},
    {"StandardMosaic", StandardMosaic_makeObject, false},
    {"LogicCell", LogicCell_makeObject, false},
    {"User", User_makeObject, false},
    {"SearchSegment", SearchSegment_makeObject, false},
    {"ApplicationDelivery", ApplicationDelivery_makeObject, false},
    {"Ad", Ad_makeObject, false},
    {"Alarm", Alarm_makeObject, false},
    {"Mail", Mail_makeObject, false},
    {"Order", Order_makeObject, false},
    {"App", App_makeObject, false},
};
// This checks the number of rows but not their order: two swapped rows would compile and make
// objects of the wrong class.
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

JSValueRef makeElementArray(JSContextRef ctx, Element element, size_t recordSize, RecordCount count, RecordFill fill,
                            void *user) {
  const int wanted = count ? count(user) : 0;
  if (wanted <= 0 || recordSize == 0) return jscore_object_make_array(ctx, 0, nullptr, nullptr);
  auto *records = static_cast<unsigned char *>(allocate(static_cast<size_t>(wanted), recordSize));
  if (!records) {
    DVBJSI_LOG("[DVBJSI] no room for %d records of %zu bytes: an empty list\n", wanted, recordSize);
    return jscore_object_make_array(ctx, 0, nullptr, nullptr);
  }
  const int got = fill ? fill(user, records, wanted) : 0;
  // Clamped to the temporary's size: with 10 wanted, an answer of 12 counts as 10 and -1 as 0.
  const int filled = got < 0 ? 0 : (got > wanted ? wanted : got);
  // The array holds each element as it is made, so none is collected before the answer goes.
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  for (int i = 0; array && i < filled; ++i) {
    JSValueRef e = makeElement(ctx, element, records + static_cast<size_t>(i) * recordSize);
    // Stopping at the first null keeps the array free of holes.
    if (jscore_value_is_null(ctx, e)) break;
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), e, nullptr);
  }
  // The makers have copied their records, so the array does not depend on this block.
  release(records);
  return array ? static_cast<JSValueRef>(array) : jscore_value_make_null(ctx);
}

}  // namespace dvbjsi
