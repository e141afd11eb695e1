// The application search manager (app_search.h).
#include "app_search.h"

#include <algorithm>
#include <vector>

#include "compress_file.h"
#include "configure.h"
#include "dvb_record_io.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "user_records.h"

namespace {

// Added to raw frequency values, which are BCD; valid BCD numbers sort like the decimals they
// encode, so addSegment can compare them as plain integers.
constexpr uint32_t kSegmentGap = 4096;
constexpr int kDeliveryGrowth = 6;
// Also the step readList uses for both lists, so a delivery list loaded from its file grows by 4,
// not 6.
constexpr int kSegmentGrowth = 4;

// Grows a list array by `step` entries (never past the limit): false when it is at the limit or
// memory is short, the array then as it was.
bool grow(void ***array, uint8_t *capacity, int step) {
  // The sum is taken as int and capped before it is narrowed to the uint8_t capacity: 252 + 6
  // gives 258, stored as 255. At the limit wanted equals the capacity and nothing is reallocated.
  const int wanted = std::min<int>(*capacity + step, APPSEARCH_LIST_LIMIT);
  if (wanted <= *capacity) return false;
  // The new address stays in its own variable until it is known to be non-null, so a failed
  // reallocation does not lose the old array.
  auto *bigger = static_cast<void **>(DVBC_REALLOC(*array, static_cast<size_t>(wanted) * sizeof(void *)));
  if (!bigger) return false;
  *array = bigger;
  *capacity = static_cast<uint8_t>(wanted);
  return true;
}

// Room for one more entry: false, with the list as it was, at 255 entries or when the array
// cannot grow.
bool makeRoom(void ***array, uint8_t count, uint8_t *capacity, int step, const char *error) {
  // The counts are uint8_t, so one more entry after 255 would wrap the count to 0.
  if (count >= APPSEARCH_LIST_LIMIT) {
    DVBC_LOG("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl the list holds %d entries, no more are taken\n", APPSEARCH_LIST_LIMIT);
    return false;
  }
  if (count < *capacity) return true;
  if (grow(array, capacity, step)) return true;
  DVBC_LOG("%s", error);
  return false;
}

// Untracks in a separate step and ignores the result, because asking free itself to untrack would
// refuse a record that is not tracked. This way tracked and untracked records both go back to the
// pool.
void release(UsrChunk *kind, void *record) {
  if (!kind || !record) return;
  if (kind->untrack) kind->untrack(kind, record);
  kind->free(kind, record, 0);
}

// The record is the list's from now on: out of the pool's tracked list, if it was there.
void adopt(UsrChunk *kind, void *record) {
  if (kind && kind->untrack) kind->untrack(kind, record);
}

// The lists hold void pointers so that grow, removeAt and clearList can serve both; these two
// accessors restore the type. They do not check the index.
ApplicationDelivery *delivery(const AppSearchMgr *me, int i) { return static_cast<ApplicationDelivery *>(me->deliveries[i]); }
SearchSegment *segment(const AppSearchMgr *me, int i) { return static_cast<SearchSegment *>(me->segments[i]); }

// Gives the list's own record, not a copy: addDelivery overwrites through this pointer. The first
// match in list order wins.
ApplicationDelivery *findDelivery(const AppSearchMgr *me, int type) {
  for (int i = 0; i < me->deliveryCount; ++i)
    if (delivery(me, i)->type == type) return delivery(me, i);
  return nullptr;
}

// A modulation outside the table gives 0, the same value that is published when there is no
// delivery at all.
int modeCode(uint32_t mode) {
  switch (mode) {
    case 22: return 1;
    case 50: return 2;
    case 100: return 3;
    case 296: return 4;
    case 598: return 5;
    default: return 0;
  }
}

// Items 173 to 175: the type-1 delivery's frequency, and the symbol rate and mode code of the
// type-6 delivery (the type-1 one without it).
void publishDeliveries(const AppSearchMgr *me) {
  const ApplicationDelivery *a = findDelivery(me, 1);
  const ApplicationDelivery *b = findDelivery(me, 6);
  // With only a type-1 delivery all three items come from it; with only a type-6 one the frequency
  // item is 0 while the other two are filled.
  if (!b) b = a;
  ConfigureApi *api = Configure_getApi();
  Configure_setValue(api, 173, a ? static_cast<intptr_t>(a->frequency) : 0);
  Configure_setValue(api, 174, b ? static_cast<intptr_t>(b->symbolRate) : 0);
  Configure_setValue(api, 175, b ? modeCode(b->modulation) : 0);
}

// Items 172 and 171: the segments' count and copies of them as frequency bands (the
// configuration copies what it keeps). 1, or 0 when a copy could not be made (those made so
// far are published).
int publishSegments(const AppSearchMgr *me) {
  ConfigureApi *api = Configure_getApi();
  std::vector<FrequencyBandRecord *> copies;
  int result = 1;
  for (int i = 0; i < me->segmentCount; ++i) {
    auto *copy = static_cast<FrequencyBandRecord *>(DVBC_MALLOC(sizeof(FrequencyBandRecord)));
    if (!copy) {
      result = 0;
      // Stopping here still leaves a usable prefix: the count published below is that of the
      // copies made, not of the list, so it matches the array.
      break;
    }
    const SearchSegment *s = segment(me, i);
    *copy = {s->beginFrequency, s->endFrequency, static_cast<int32_t>(s->step)};
    copies.push_back(copy);
  }
  Configure_setValue(api, 172, static_cast<intptr_t>(copies.size()));
  Configure_setValue(api, 171, copies.empty() ? 0 : reinterpret_cast<intptr_t>(copies.data()));
  // The copies are freed only after both items are set, since item 171 is passed as a pointer to
  // the array of their addresses.
  for (FrequencyBandRecord *copy : copies) DVBC_FREE(copy);
  return result;
}

// Result 1 means the list took the record, 2 that its contents replaced the entry of the same type
// and the record went back to the pool, 0 that nothing changed and the record is still the
// caller's. A list built by adding therefore has at most one entry per type.
intptr_t addDelivery(AppSearchMgr *me, ApplicationDelivery *record, void **out) {
  if (!record || record->type < 1 || record->type > 6) return 0;
  if (ApplicationDelivery *same = findDelivery(me, record->type)) {
    *same = *record;
    // The caller may pass the listed record itself after editing it; releasing it then would free
    // an entry the list still holds. In the other case the caller's pointer is dead after this,
    // and the entry to use is the one given in out.
    if (same != record) release(me->deliveryKind, record);
    if (out) *out = same;
    publishDeliveries(me);
    return 2;
  }
  if (!makeRoom(&me->deliveries, me->deliveryCount, &me->deliveryCapacity, kDeliveryGrowth,
                "[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl error\n"))
    return 0;
  // Done only once there is room, so a refused record stays in the pool's tracked list if it was
  // there.
  adopt(me->deliveryKind, record);
  me->deliveries[me->deliveryCount++] = record;
  if (out) *out = record;
  publishDeliveries(me);
  return 1;
}

// Keeps the segments in ascending order and more than 4,096 apart. Unlike addDelivery it requires
// out, and on 0 the record remains the caller's.
intptr_t addSegment(AppSearchMgr *me, SearchSegment *record, void **out) {
  // Only the low 16 bits of the step count here: 65,536 is refused like 0. A segment whose begin
  // and end are equal is accepted.
  if (!out || !record || (record->step & 0xFFFF) == 0 || record->endFrequency < record->beginFrequency) return 0;
  // Stays at the count, meaning append, when every listed segment lies far enough below the new
  // one or the list is empty.
  int at = me->segmentCount;
  for (int i = 0; i < me->segmentCount; ++i) {
    const SearchSegment *s = segment(me, i);
    // The first segment that ends at or after the new start, or within 4,096 before it.
    if (static_cast<uint64_t>(s->endFrequency) + kSegmentGap < record->beginFrequency) continue;
    // The sums are 64-bit so that an end near the top of the 32-bit range cannot wrap. With s at
    // 10,000 to 20,000, a new start of 24,096 is refused, because 20,000 + 4,096 is not below it,
    // while 24,097 passes on to the next segment. In the other direction a new end of 5,903 goes
    // in before s and 5,904 is refused.
    if (static_cast<uint64_t>(record->endFrequency) + kSegmentGap < s->beginFrequency) {
      at = i;
      break;
    }
    return 0;  // overlaps s, or lies within 4,096 of it
  }
  if (!makeRoom(&me->segments, me->segmentCount, &me->segmentCapacity, kSegmentGrowth,
                "[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl !temp 2132 error\n"))
    return 0;
  adopt(me->segmentKind, record);
  // Shifts the tail one place right, last entry first, because source and target overlap. The
  // array is read from me again since makeRoom may have moved it, and makeRoom also guarantees the
  // extra slot.
  std::copy_backward(me->segments + at, me->segments + me->segmentCount, me->segments + me->segmentCount + 1);
  me->segments[at] = record;
  ++me->segmentCount;
  *out = record;
  publishSegments(me);
  return 1;
}

// Closes the gap by shifting left, which keeps the order that addSegment's search relies on. It
// drops only the pointer, so the caller must have released the record and checked the index; the
// capacity is unchanged.
void removeAt(void **array, uint8_t *count, int index) {
  std::copy(array + index + 1, array + *count, array + index);
  --*count;
}

void clearList(void ***array, uint8_t *count, uint8_t *capacity, UsrChunk *kind) {
  // The records go back to the pool before the array with their addresses is freed. With the
  // capacity then at 0, the next makeRoom allocates a new array.
  for (int i = 0; i < *count; ++i) release(kind, (*array)[i]);
  DVBC_FREE(*array);
  *array = nullptr;
  *count = 0;
  *capacity = 0;
}

// Writes a list's file: the number written, or 0 when the file could not be written whole.
template <typename Record, typename WriteEntry>
int saveList(const char *name, void *const *entries, int count, const char *endLine, WriteEntry entry) {
  CompressFile *file = compress_file_open(name, "w", 1, 1);
  if (!file) return 0;
  dvbrecord::Writer w(file);
  // File layout: version, 16-bit count, then the entries one after another. readList expects
  // exactly this.
  w.u8(APPSEARCH_FILE_VERSION);
  w.u16(static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) entry(w, *static_cast<const Record *>(entries[i]));
  compress_file_flush(file);
  compress_file_close(file);
  DVBC_LOG(endLine, count);
  // Saving an empty list also gives 0, so the result alone does not tell that case from a failed
  // write.
  return w.ok() ? count : 0;
}

int saveDeliveries(const AppSearchMgr *me) {
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._APPDELIVERY_SAVE saveAppDeliverylist start!!!!!\n");
  return saveList<ApplicationDelivery>(
      APPSEARCH_DELIVERY_FILE, me->deliveries, me->deliveryCount,
      "[RAZEVA][DVBUSER]UserChannel._APPDELIVERY_SAVE saveAppDeliverylist end!!!!!  num = %d\n",
      [](dvbrecord::Writer &w, const ApplicationDelivery &d) {
        // The file order differs from the struct's, with modulation ahead of the symbol rate. The
        // reader in readDeliveries must take the fields in the same order.
        w.u32(d.frequency);
        w.u16(d.modulation);
        w.u32(d.symbolRate);
        w.u8(d.type);
      });
}

int saveSegments(const AppSearchMgr *me) {
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._SEARCHSEGMENT_SAVE saveAppSearchSeglist start!!!!!\n");
  return saveList<SearchSegment>(
      APPSEARCH_SEGMENT_FILE, me->segments, me->segmentCount,
      "[RAZEVA][DVBUSER]UserChannel._SEARCHSEGMENT_SAVE saveAppSearchSeglist end!!!!!  num = %d\n",
      [](dvbrecord::Writer &w, const SearchSegment &s) {
        w.u32(s.beginFrequency);
        w.u32(s.endFrequency);
        w.u32(s.step);
      });
}

// One list and the pool its records come from.
struct ListRef {
  // These point at the manager's own fields, so although ListRef is passed by value, clearing and
  // growing through it change the manager's list.
  void ***array;
  uint8_t *count;
  uint8_t *capacity;
  UsrChunk *kind;
};

// Reading replaces the list (a reload reads over the list of the last load); it publishes
// nothing. Entries are read as far as the file is sound and the list and pool take them.
// `entry` reads one entry's fields and gives the value its record is made with.
template <typename Record, typename ReadEntry>
int readList(const char *name, ListRef list, const char *error, ReadEntry entry) {
  CompressFile *file = compress_file_open(name, "r", 1, 1);
  if (!file) return 0;
  dvbrecord::Reader r(file);
  // The version is checked before the list is cleared: a missing file or one of another version
  // gives 0 and leaves the current list as it was.
  if (r.u8() != APPSEARCH_FILE_VERSION || !r.ok()) {
    compress_file_close(file);
    return 0;
  }
  clearList(list.array, list.count, list.capacity, list.kind);
  const uint32_t count = r.u16();
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    Record fields{};
    const intptr_t value = entry(r, fields);
    // The entry is read into a local and room is made before a record is taken from the pool, so a
    // cut file or a full list leaves no record to give back.
    if (!r.ok() || !makeRoom(list.array, *list.count, list.capacity, kSegmentGrowth, error)) break;
    // Made with track 0, so the record is not in the tracked list and needs no adopt.
    auto *record = static_cast<Record *>(list.kind->construct(nullptr, list.kind, value, 0, 0));
    if (!record) break;
    *record = fields;
    (*list.array)[(*list.count)++] = record;
  }
  compress_file_close(file);
  // What was actually loaded, which can be less than the count stored in the file.
  return *list.count;
}

int readDeliveries(AppSearchMgr *me) {
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel._APPDELIVERY_READ readAppDeliverylist current!!!!!\n");
  return readList<ApplicationDelivery>(
      APPSEARCH_DELIVERY_FILE, {&me->deliveries, &me->deliveryCount, &me->deliveryCapacity, me->deliveryKind},
      "[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl !temp error\n", [](dvbrecord::Reader &r, ApplicationDelivery &d) {
        d.frequency = r.u32();
        d.modulation = r.u16();
        d.symbolRate = r.u32();
        d.type = r.u8();
        // The type is the last field in the file, yet the constructor wants it as its value, hence
        // the read into a local first.
        return static_cast<intptr_t>(d.type);
      });
}

int readSegments(AppSearchMgr *me) {
  DVBC_LOG("[RAZEVA][DVBUSER]UserChannel.DvbUser_readAppDeliverylist readAppSearchSeglist current!!!!!\n");
  return readList<SearchSegment>(
      APPSEARCH_SEGMENT_FILE, {&me->segments, &me->segmentCount, &me->segmentCapacity, me->segmentKind},
      "[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl !temp sfsf error\n", [](dvbrecord::Reader &r, SearchSegment &s) {
        s.beginFrequency = r.u32();
        s.endFrequency = r.u32();
        s.step = r.u32();
        return intptr_t{0};
      });
}

}  // namespace

// The zeroed struct is already two empty lists: null arrays with count and capacity 0, allocated
// on the first add. The pools are only referenced; destroying the manager returns records to them
// but does not delete them.
extern "C" AppSearchMgr *AppSearchMgr_new(void *manager, UsrChunk *deliveryKind, UsrChunk *segmentKind) {
  auto *me = static_cast<AppSearchMgr *>(DVBC_CALLOC(1, sizeof(AppSearchMgr)));
  if (!me) return nullptr;
  me->manager = manager;
  me->deliveryKind = deliveryKind;
  me->segmentKind = segmentKind;
  return me;
}

// The meaning of the arguments depends on the command: index is a record pointer for the two ADDs,
// a delivery type for FIND and a position for the DELETEs; result is an output address. Results
// are pointer-sized because LIST and FIND return addresses.
extern "C" intptr_t AppSearchMgr_invokeCtrl(AppSearchMgr *me, int command, intptr_t index, intptr_t result, intptr_t flag) {
  if (!me) return 0;
  auto *out = reinterpret_cast<void **>(result);
  switch (command) {
    case SEARCHMGR_INVOKE_DESTROY:
      // Clearing through the commands also publishes the emptied lists, so the configuration items
      // do not keep values of a destroyed manager.
      AppSearchMgr_invokeCtrl(me, SEARCHMGR_INVOKE_APPDELIVERY_CLEAR, 0, 0, 0);
      AppSearchMgr_invokeCtrl(me, SEARCHMGR_INVOKE_SEGMENT_CLEAR, 0, 0, 0);
      // Without flag the struct survives as two empty lists and its memory remains the caller's.
      if (flag) DVBC_FREE(me);
      return 1;
    case SEARCHMGR_INVOKE_APPDELIVERY_ADD: return addDelivery(me, reinterpret_cast<ApplicationDelivery *>(index), out);
    case SEARCHMGR_INVOKE_APPDELIVERY_DELETE:
      // Here out is only required to be non-null; nothing is stored through it.
      if (!out) {
        DVBC_LOG("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl SEARCHMGR_INVOKE_APPDELIVERY_DELETE error\n");
        return 0;
      }
      if (index < 0 || index >= me->deliveryCount) return 0;
      // Released first, because removeAt overwrites this slot with the next entry.
      release(me->deliveryKind, me->deliveries[index]);
      removeAt(me->deliveries, &me->deliveryCount, static_cast<int>(index));
      publishDeliveries(me);
      return 1;
    case SEARCHMGR_INVOKE_APPDELIVERY_CLEAR:
      clearList(&me->deliveries, &me->deliveryCount, &me->deliveryCapacity, me->deliveryKind);
      publishDeliveries(me);
      return 1;
    case SEARCHMGR_INVOKE_APPDELIVERY_SAVE: return saveDeliveries(me);
    case SEARCHMGR_INVOKE_APPDELIVERY_READ: return readDeliveries(me);
    case SEARCHMGR_INVOKE_APPDELIVERY_COUNT: return me->deliveryCount;
    // The live array, not a copy: a later add may move it and a clear or read frees it, so it
    // should be fetched again after any change.
    case SEARCHMGR_INVOKE_APPDELIVERY_LIST: return reinterpret_cast<intptr_t>(me->deliveries);
    case SEARCHMGR_INVOKE_APPDELIVERY_FIND: return reinterpret_cast<intptr_t>(findDelivery(me, static_cast<int>(index)));
    // Needed after a READ, which fills the list without touching the configuration.
    case SEARCHMGR_INVOKE_APPDELIVERY_PUBLISH: publishDeliveries(me); return 1;
    case SEARCHMGR_INVOKE_SEGMENT_ADD: return addSegment(me, reinterpret_cast<SearchSegment *>(index), out);
    case SEARCHMGR_INVOKE_SEGMENT_DELETE:
      if (!out) {
        DVBC_LOG("[RAZEVA][DVBUSER]AppSearchMgr_invokeCtrl SEARCHMGR_INVOKE_SEGMENT_DELETE error\n");
        return 0;
      }
      if (index < 0 || index >= me->segmentCount) return 0;
      release(me->segmentKind, me->segments[index]);
      removeAt(me->segments, &me->segmentCount, static_cast<int>(index));
      publishSegments(me);
      return 1;
    case SEARCHMGR_INVOKE_SEGMENT_CLEAR:
      clearList(&me->segments, &me->segmentCount, &me->segmentCapacity, me->segmentKind);
      // With no segments left there is nothing to copy, so this publishes count 0 and a null array
      // and gives 1.
      return publishSegments(me);
    case SEARCHMGR_INVOKE_SEGMENT_SAVE: return saveSegments(me);
    case SEARCHMGR_INVOKE_SEGMENT_READ: return readSegments(me);
    case SEARCHMGR_INVOKE_SEGMENT_COUNT: return me->segmentCount;
    case SEARCHMGR_INVOKE_SEGMENT_LIST: return reinterpret_cast<intptr_t>(me->segments);
    case SEARCHMGR_INVOKE_SEGMENT_PUBLISH: return publishSegments(me);
    default: return 0;
  }
}
