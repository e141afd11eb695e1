// SearchSegment and ApplicationDelivery: one entry of the box-wide search segments and
// application deliveries the user database keeps. A page makes one with the constructor,
// fills it and hands it to User.addSearchSegment or User.addApplicationDelivery; entries read
// through User.searchSegments and User.applicationDeliveries are copies of the database's.
#include "dvbjsi_user.h"

#include "dvbjsi_helpers.h"

#include <cstring>
#include <type_traits>

namespace dvbjsi {

namespace {

constexpr size_t kModulationSize = 128; // a modulation name: at most 127 bytes read
constexpr int kHighestQam = 9;          // "16-QAM" to "4096-QAM"
constexpr uint32_t kStepUnit = 10000;

ClassSlot &segmentSlot() { return *globalClass("SearchSegment"); }
ClassSlot &deliverySlot() { return *globalClass("ApplicationDelivery"); }

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }

template <typename Record>
Record *privateOf(JSObjectRef object) {
  static_assert(std::is_same_v<Record, SearchSegmentRecord> || std::is_same_v<Record, DvbAppDeliveryRecord>);
  return static_cast<Record *>(
      dvbjsi::privateOf(object, std::is_same_v<Record, SearchSegmentRecord> ? segmentSlot() : deliverySlot()));
}

template <typename Record>
void finalizeCopy(JSObjectRef object) {
  auto *r = static_cast<Record *>(jscore_object_get_private(object));
  if (!r) return;
  release(r);
  jscore_object_set_private(object, nullptr);
}

// A segment read from the database goes back to it once all three values are set.
void storeIfComplete(const SearchSegmentRecord &r) {
  const DvbSearchSegmentRecord &s = r.segment;
  if (r.isNew == 0 && s.beginFrequency && s.endFrequency && s.step) userDbFronts().updateAppSeg(&s);
}

// Every write answers true, also without a record, which stores nothing.
template <typename Apply>
bool changeSegment(JSObjectRef object, Apply apply) {
  SearchSegmentRecord *r = privateOf<SearchSegmentRecord>(object);
  if (!r) return true;
  apply(r->segment);
  storeIfComplete(*r);
  return true;
}

// Before a delivery write, its own type byte takes the entry's type when that names one.
template <typename Apply>
bool changeDelivery(JSObjectRef object, Apply apply) {
  DvbAppDeliveryRecord *r = privateOf<DvbAppDeliveryRecord>(object);
  if (!r) return false;
  if (r->appType >= 1 && r->appType <= 3) DVBDelSys_setType(&r->delivery, r->appType);
  apply(r->delivery);
  return true;
}

}  // namespace

const DvbAppDeliveryRecord *appDeliveryOf(JSContextRef ctx, JSValueRef value) {
  return static_cast<const DvbAppDeliveryRecord *>(recordOf(ctx, value, {&deliverySlot()}));
}
SearchSegmentRecord *searchSegmentOf(JSContextRef ctx, JSValueRef value) {
  return static_cast<SearchSegmentRecord *>(recordOf(ctx, value, {&segmentSlot()}));
}

// ---- SearchSegment ------------------------------------------------------------------------

void SearchSegment_finalize(JSObjectRef object) { finalizeCopy<SearchSegmentRecord>(object); }

JSObjectRef SearchSegment_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                            JSValueRef *) {
  SearchSegmentRecord record{};
  record.isNew = 1;
  JSObjectRef object = SearchSegment_makeObject(ctx, &record);
  return object ? object : constructor;
}

#define DVBJSI_SEGMENT_FIELD(member, field, stored)                                                    \
  JSValueRef SearchSegment_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) { \
    const SearchSegmentRecord *r = privateOf<SearchSegmentRecord>(object);                             \
    return r ? number(ctx, r->segment.field) : undefined(ctx);                                          \
  }                                                                                                     \
  bool SearchSegment_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,  \
                                  JSValueRef *exception) {                                              \
    const uint32_t n = static_cast<uint32_t>(readInt32(ctx, value, exception));                         \
    return changeSegment(object, [&](DvbSearchSegmentRecord &s) { s.field = (stored); });               \
  }
DVBJSI_SEGMENT_FIELD(beginFrequency, beginFrequency, n)
DVBJSI_SEGMENT_FIELD(endFrequency, endFrequency, n)
DVBJSI_SEGMENT_FIELD(step, step, n / kStepUnit)
#undef DVBJSI_SEGMENT_FIELD

// ---- ApplicationDelivery ------------------------------------------------------------------

void ApplicationDelivery_finalize(JSObjectRef object) { finalizeCopy<DvbAppDeliveryRecord>(object); }

// new ApplicationDelivery(type): a zeroed entry whose type is the number given, 0 otherwise.
JSObjectRef ApplicationDelivery_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t argc,
                                                  const JSValueRef argv[], JSValueRef *exception) {
  DvbAppDeliveryRecord record{};
  if (argc == 1 && jscore_value_is_number(ctx, argv[0]))
    record.appType = static_cast<uint8_t>(readInt32(ctx, argv[0], exception));
  JSObjectRef object = ApplicationDelivery_makeObject(ctx, &record);
  return object ? object : constructor;
}

#define DVBJSI_DELIVERY_NUMBER(member, get, set)                                                        \
  JSValueRef ApplicationDelivery_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) { \
    const DvbAppDeliveryRecord *r = privateOf<DvbAppDeliveryRecord>(object);                             \
    return r ? number(ctx, get(&r->delivery)) : undefined(ctx);                                          \
  }                                                                                                      \
  bool ApplicationDelivery_set_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, \
                                        JSValueRef *exception) {                                         \
    const int32_t n = readInt32(ctx, value, exception);                                                  \
    return changeDelivery(object, [&](DVBDelSys &d) { set(&d, n); });                                    \
  }
DVBJSI_DELIVERY_NUMBER(frequency, DVBDelSys_getFrequency, DVBDelSys_setFrequency)
DVBJSI_DELIVERY_NUMBER(symbolRate, DVBDelSys_getSymbolRate, DVBDelSys_setSymbolRate)
#undef DVBJSI_DELIVERY_NUMBER

JSValueRef ApplicationDelivery_get_modulation(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const DvbAppDeliveryRecord *r = privateOf<DvbAppDeliveryRecord>(object);
  return r ? jscore_value_make_string_utf8(ctx, modulationName(DVBDelSys_getModulation(&r->delivery))) : undefined(ctx);
}
bool ApplicationDelivery_set_modulation(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                        JSValueRef *exception) {
  char name[kModulationSize] = {};
  if (jscore_value_is_string(ctx, value)) readText(ctx, value, name, sizeof name, exception);
  const int code = modulationCode(name, kHighestQam);
  return changeDelivery(object, [&](DVBDelSys &d) { DVBDelSys_setModulation(&d, code); });
}

JSValueRef ApplicationDelivery_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const DvbAppDeliveryRecord *r = privateOf<DvbAppDeliveryRecord>(object);
  return r ? number(ctx, r->appType) : undefined(ctx);
}
bool ApplicationDelivery_set_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                  JSValueRef *exception) {
  DvbAppDeliveryRecord *r = privateOf<DvbAppDeliveryRecord>(object);
  if (!r) return false;
  r->appType = static_cast<uint8_t>(readInt32(ctx, value, exception));
  return true;
}

}  // namespace dvbjsi

extern "C" JSObjectRef SearchSegment_makeObject(JSContextRef ctx, const void *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::segmentSlot(), record, sizeof(dvbjsi::SearchSegmentRecord));
}
extern "C" void SearchSegment_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::segmentSlot()); }
extern "C" JSObjectRef ApplicationDelivery_makeObject(JSContextRef ctx, const void *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::deliverySlot(), record, sizeof(DvbAppDeliveryRecord));
}
extern "C" void ApplicationDelivery_releaseClass(void) { dvbjsi::releaseClass(dvbjsi::deliverySlot()); }
