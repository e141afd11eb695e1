// The NVOD objects: NVODProgram, one reference event of an NVOD reference service, and
// NVODSchedule, one of its time-shifted showings. Each holds a copy of the core's record; the
// times are computed from the copy, the status, orders and languages asked of the core by the
// ids, and a showing is played on the time-shifted service that carries it (the reference
// service carries no picture or sound).
#include "dvbjsi_epg_fronts.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_objects.h"

#include "dvb_delsys.h"
#include "dvbc_query.h"
#include "sdk_time.h"

#include <cstdio>
#include <cstring>

namespace dvbjsi {

namespace {

// NVODProgram's private data: the record and its event handle.
struct Nvod {
  BrellianProgram record;
  // The core's event handle lives only here once the object is made; record.event stays 0, so a
  // call that needs the handle must go through forCore.
  Handle event;
};

ClassSlot g_nvod{&kNVODProgramDefinition};
ClassSlot g_schedule{&kNVODScheduleDefinition};

// Text buffers of these sizes sit on the stack, and each reader sets the last byte to zero itself,
// so an answer that fills the buffer still ends inside it.
constexpr int kNameSize = 260;
constexpr int kDescriptionSize = 2048;
constexpr int kLangCodesSize = 512;
// The reference event's name when the core writes none.
constexpr char kNoName[] = "无节目名称";

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }

// Null for a null object as well as for one without a record, which is why the members test the
// result before touching it.
Nvod *nvodOf(JSObjectRef object) { return object ? static_cast<Nvod *>(privateOf(object, g_nvod)) : nullptr; }
NvodScheduleRecord *scheduleOf(JSObjectRef object) {
  return object ? static_cast<NvodScheduleRecord *>(privateOf(object, g_schedule)) : nullptr;
}

// Works on a copy, so the stored record keeps event 0. The handle is asked for again at each call
// because the events' store may have moved on since the last one.
BrellianProgram forCore(const Nvod &n) {
  BrellianProgram r = n.record;
  r.event = handleForCore(n.event);
  return r;
}

// The programme key of a showing: the time-shifted event's own ids.
BrellianProgram eventKey(const NvodScheduleRecord &s) {
  // The braces zero the remaining fields, the event handle among them, so the core gets nothing
  // but the four ids to find the showing by.
  BrellianProgram key{};
  key.onid = s.eventOnid;
  key.tsid = s.eventTsid;
  key.serviceId = s.eventServiceId;
  key.eventId = s.eventId;
  return key;
}

int scheduleStatus(const NvodScheduleRecord &s) {
  const BrellianProgram key = eventKey(s);
  return fronts().playStatus(&key);
}

// A kind 1 request: the service of the three ids.
int playTriple(uint16_t onid, uint16_t tsid, uint16_t serviceId) {
  DvbPlayRequest request{};
  request.kind = 1;
  request.originalNetworkId = onid;
  request.transportStreamId = tsid;
  request.serviceId = serviceId;
  return fronts().playAV(&request);
}

// A kind 2 request: the service id on the frequency of its stream's delivery, in the BCD form
// the play front finds services by. 0 without the request when the stream has no delivery.
int playOnFrequency(uint16_t onid, uint16_t tsid, uint16_t serviceId) {
  DVBDelSys delivery{};
  // Only an answer of 1 counts as a filled delivery; otherwise the frequency below would be read
  // from the zeroed struct.
  if (fronts().getDeliveryByTS(onid, tsid, &delivery) != 1) return 0;
  DvbPlayRequest request{};
  request.kind = 2;
  request.serviceId = serviceId;
  request.frequency = rereadDigits(DVBDelSys_getFrequency(&delivery));
  return fronts().playAV(&request);
}

bool localTime(const NvodScheduleRecord &s, int64_t extra, SdkTm *out) { return recordLocalTime(s, extra, out); }

// Gives the time of day without a date: a showing that starts at 23:30:00 with 3600 extra seconds
// reads 00:30:00, and the text does not tell that it is the next day.
JSValueRef clockText(JSContextRef ctx, const NvodScheduleRecord &s, int64_t extra) {
  SdkTm t{};
  if (!localTime(s, extra, &t)) return undefined(ctx);
  // Three ints of at most 11 characters, two colons and the closing zero make 36 bytes, so even
  // odd field values fit.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text(ctx, buffer);
}

// Carries the arguments through the void pointer, since the two callbacks capture nothing. It
// lives on the stack of schedulesOf and must not be kept after that returns.
struct ScheduleQuery {
  BrellianProgram reference;
  int kind;
};

JSValueRef schedulesOf(JSContextRef ctx, JSObjectRef object, int kind) {
  const Nvod *n = nvodOf(object);
  if (!n) return undefined(ctx);
  // The handle is resolved once here, so counting and filling put the same reference to the core.
  ScheduleQuery query{forCore(*n), kind};
  // The first callback asks for the count with a null buffer and capacity 0, the second fills at
  // most max records. Both must pass the same kind, or the count would belong to another list.
  return makeElementArray(
      ctx, Element::NVODSchedule, sizeof(NvodScheduleRecord),
      [](void *user) {
        auto *q = static_cast<ScheduleQuery *>(user);
        return epgFronts().schedules(&q->reference, nullptr, 0, q->kind);
      },
      [](void *user, void *records, int max) {
        auto *q = static_cast<ScheduleQuery *>(user);
        return epgFronts().schedules(&q->reference, static_cast<NvodScheduleRecord *>(records), max, q->kind);
      },
      &query);
}

JSValueRef description(JSContextRef ctx, JSObjectRef object, int extended) {
  const Nvod *n = nvodOf(object);
  if (!n) return undefined(ctx);
  const BrellianProgram r = forCore(*n);
  char buffer[kDescriptionSize] = {};
  // Any answer but 1 gives an empty string, dropping whatever the core may have written before it
  // failed.
  if (epgFronts().programDescription(&r, 0, buffer, kDescriptionSize, extended) != 1) buffer[0] = '\0';
  buffer[kDescriptionSize - 1] = '\0';
  return text(ctx, buffer);
}

// Asks the core for the showing in `direction` and plays it: kind 1 on the showing's service
// for the neighbours, kind 2 on its delivery's frequency for the present one. An NVODSchedule
// of the showing, whatever the play request answered; undefined when the core chose none.
JSValueRef playShowing(JSContextRef ctx, JSObjectRef object, int direction) {
  const Nvod *n = nvodOf(object);
  if (!n) return undefined(ctx);
  const BrellianProgram r = forCore(*n);
  NvodScheduleRecord showing{};
  // An answer of 0 leaves before any play request, so the zeroed record is never sent as a
  // service.
  if (epgFronts().playSchedule(&r, &showing, direction) == 0) return undefined(ctx);
  if (direction == 0)
    playOnFrequency(showing.onid, showing.tsid, showing.serviceId);
  else
    playTriple(showing.onid, showing.tsid, showing.serviceId);
  JSValueRef made = makeElement(ctx, Element::NVODSchedule, &showing);
  // Scripts see one value for "no showing": a null from the object's making becomes undefined,
  // like the early returns above. By then the play request has already gone out.
  return jscore_value_is_null(ctx, made) ? undefined(ctx) : made;
}

}  // namespace

const ClassSlot &nvodProgramClass() { return g_nvod; }

// On false, out is left as it was, so callers must check the result before using the record.
bool nvodProgramRecord(JSContextRef ctx, JSValueRef value, BrellianProgram *out) {
  const auto *n = static_cast<const Nvod *>(recordOf(ctx, value, {&g_nvod}));
  if (!n) return false;
  *out = forCore(*n);
  return true;
}

bool nvodScheduleRecord(JSContextRef ctx, JSValueRef value, NvodScheduleRecord *out) {
  const auto *s = static_cast<const NvodScheduleRecord *>(recordOf(ctx, value, {&g_schedule}));
  if (!s) return false;
  *out = *s;
  return true;
}

// ---- NVODProgram ----------------------------------------------------------------------------

void NVODProgram_finalize(JSObjectRef object) { finalizeRecord(object); }

#define DVBJSI_NVOD_GETTER(member) \
  JSValueRef NVODProgram_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
// The expression sees both n and r. r is the stored record with event 0, good for ids and plain
// fields; an expression that asks the core must build its own record with forCore(*n), as the
// position members do, and then leaves r unused.
#define DVBJSI_NVOD_NUMBER(member, expression)     \
  DVBJSI_NVOD_GETTER(member) {                     \
    const Nvod *n = nvodOf(object);                \
    if (!n) return undefined(ctx);                 \
    [[maybe_unused]] const BrellianProgram &r = n->record; \
    return number(ctx, (expression));              \
  }
// These values come from the copy without a call to the core. Of the group, minAge takes bits 6 to
// 13 of flags: flags 0x480 gives 18.
DVBJSI_NVOD_NUMBER(ONId, r.onid)
DVBJSI_NVOD_NUMBER(TSId, r.tsid)
DVBJSI_NVOD_NUMBER(serviceId, r.serviceId)
DVBJSI_NVOD_NUMBER(programId, r.eventId)
DVBJSI_NVOD_NUMBER(price, r.price)
// The stored field as it is (the programme object reads it with its offset).
DVBJSI_NVOD_NUMBER(minAge, (r.flags >> 6) & 0xFFu)
DVBJSI_NVOD_NUMBER(presentProgramPosition, [&] {
  const BrellianProgram c = forCore(*n);
  return epgFronts().schedulePosition(&c);
}())
DVBJSI_NVOD_NUMBER(presentProgramPostion, [&] {
  // The same expression as presentProgramPosition, so a change to one belongs in the other too.
  const BrellianProgram c = forCore(*n);
  return epgFronts().schedulePosition(&c);
}())
#undef DVBJSI_NVOD_NUMBER

DVBJSI_NVOD_GETTER(name) {
  const Nvod *n = nvodOf(object);
  if (!n) return undefined(ctx);
  const BrellianProgram r = forCore(*n);
  char buffer[kNameSize] = {};
  int isDefault = 0;
  if (epgFronts().programName(&r, 0, buffer, kNameSize, &isDefault) != 1) buffer[0] = '\0';
  buffer[kNameSize - 1] = '\0';
  // A failed call and an empty name both end here with the fallback text, unlike the descriptions,
  // which stay empty.
  return text(ctx, buffer[0] ? buffer : kNoName);
}
DVBJSI_NVOD_GETTER(description) { return description(ctx, object, 0); }
DVBJSI_NVOD_GETTER(shortDescription) { return description(ctx, object, 0); }
DVBJSI_NVOD_GETTER(extendedDescription) { return description(ctx, object, 1); }
DVBJSI_NVOD_GETTER(contentType) {
  const Nvod *n = nvodOf(object);
  if (!n) return undefined(ctx);
  // The array has two elements even when the fields are 0, content1 first.
  const JSValueRef nibbles[2] = {number(ctx, n->record.content1), number(ctx, n->record.content2)};
  JSObjectRef array = jscore_object_make_array(ctx, 2, nibbles, nullptr);
  return array ? static_cast<JSValueRef>(array) : undefined(ctx);
}
DVBJSI_NVOD_GETTER(duration) {
  const Nvod *n = nvodOf(object);
  if (!n) return undefined(ctx);
  const uint32_t d = static_cast<uint32_t>(n->record.duration);
  char buffer[32];
  // Hours are not wrapped at a day: 5400 seconds give 01:30:00 and 90000 give 25:00:00. The
  // largest 32-bit value has 7 digits of hours and fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", d / 3600, d / 60 % 60, d % 60);
  return text(ctx, buffer);
}
// The last argument is the kind handed to the core: 0 for the whole list, 1 for present and 2 for
// following showings.
DVBJSI_NVOD_GETTER(schedules) { return schedulesOf(ctx, object, 0); }
DVBJSI_NVOD_GETTER(presentSchedules) { return schedulesOf(ctx, object, 1); }
DVBJSI_NVOD_GETTER(followingSchedules) { return schedulesOf(ctx, object, 2); }
#undef DVBJSI_NVOD_GETTER

#define DVBJSI_NVOD_METHOD(member)                                                                     \
  JSValueRef NVODProgram_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[], \
                                       JSValueRef *)
DVBJSI_NVOD_METHOD(prepareSchedules) {
  const Nvod *n = nvodOf(self);
  if (!n) return number(ctx, -1);
  // The request names the whole reference service by its ids, not this one event, so no handle is
  // needed. The caller gets the front's answer as it is, or -1 without a record.
  const DvbServiceRef ref{n->record.onid, n->record.tsid, n->record.serviceId, 0};
  return number(ctx, fronts().preparePrograms(&ref));
}
DVBJSI_NVOD_METHOD(playPreviousSchedule) { return playShowing(ctx, self, -1); }
DVBJSI_NVOD_METHOD(playNextSchedule) { return playShowing(ctx, self, 1); }
DVBJSI_NVOD_METHOD(play) { return playShowing(ctx, self, 0); }
#undef DVBJSI_NVOD_METHOD

// ---- NVODSchedule ---------------------------------------------------------------------------

void NVODSchedule_finalize(JSObjectRef object) { finalizeRecord(object); }

#define DVBJSI_SCHEDULE_GETTER(member) \
  JSValueRef NVODSchedule_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
DVBJSI_SCHEDULE_GETTER(date) {
  const NvodScheduleRecord *s = scheduleOf(object);
  SdkTm t{};
  if (!s || !localTime(*s, 0, &t)) return undefined(ctx);
  char buffer[48];
  // SdkTm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 and tm_mday 5
  // reads 2024/01/05.
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text(ctx, buffer);
}
DVBJSI_SCHEDULE_GETTER(startTime) {
  const NvodScheduleRecord *s = scheduleOf(object);
  return s ? clockText(ctx, *s, 0) : undefined(ctx);
}
DVBJSI_SCHEDULE_GETTER(endTime) {
  const NvodScheduleRecord *s = scheduleOf(object);
  // The cast reads the duration as unsigned before it widens to 64 bits, so a large value cannot
  // move the end before the start.
  return s ? clockText(ctx, *s, static_cast<uint32_t>(s->duration)) : undefined(ctx);
}
// Seconds until the showing ends, both ends read as the box's local time; 0 once it has ended.
DVBJSI_SCHEDULE_GETTER(leaveTime) {
  const NvodScheduleRecord *s = scheduleOf(object);
  if (!s) return undefined(ctx);
  const int64_t wall = sdk_time_getWallClock(nullptr);
  const SdkTm *local = sdk_localtime(&wall);
  // The wall clock is broken into local fields and put together again, so that now is built by the
  // same sdk_mktime as the end below. If the local time cannot be had, the plain wall clock stands
  // in.
  const int64_t now = local ? sdk_mktime(local) : wall;
  SdkTm start{};
  start.tm_sec = s->second;
  start.tm_min = s->minute;
  start.tm_hour = s->hour;
  start.tm_mday = s->day;
  start.tm_mon = s->month;
  start.tm_year = s->year;
  // Duration and zone are added as seconds after the conversion, so no field has to carry past
  // midnight. With a start of 1000, duration 600 and zone 0, a now of 1500 leaves 100, and 1600 or
  // later leaves 0.
  const int64_t end = sdk_mktime(&start) + static_cast<uint32_t>(s->duration) + s->timeZone;
  return number(ctx, end > now ? static_cast<double>(end - now) : 0);
}
DVBJSI_SCHEDULE_GETTER(status) {
  const NvodScheduleRecord *s = scheduleOf(object);
  // Keeps the low 16 bits as a signed number, so a status of 65535 reaches the script as -1.
  return s ? number(ctx, static_cast<int16_t>(scheduleStatus(*s))) : undefined(ctx);
}
DVBJSI_SCHEDULE_GETTER(isOrdered) {
  const NvodScheduleRecord *s = scheduleOf(object);
  if (!s) return undefined(ctx);
  uint16_t user = 0;
  // Without a current user the answer is -1, the same as for a programme the user has not ordered.
  // Scripts must compare with -1, since -1 counts as true.
  if (epgFronts().currentUserId(&user) != 1) return number(ctx, -1);
  const BrellianProgram key = eventKey(*s);
  return number(ctx, epgFronts().programOrderOf(user, &key));
}
// The texts the core writes one after another, read within the buffer however many it claims
// (an empty text ends them).
DVBJSI_SCHEDULE_GETTER(langCodes) {
  const NvodScheduleRecord *s = scheduleOf(object);
  if (!s) return undefined(ctx);
  char buffer[kLangCodesSize] = {};
  // One byte is held back from the core so that the last one can close the text.
  const int count = epgFronts().langCodes(s, buffer, kLangCodesSize - 1);
  buffer[kLangCodesSize - 1] = '\0';
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  if (!array) return undefined(ctx);
  size_t at = 0;
  for (int i = 0; i < count && at < kLangCodesSize - 1; ++i) {
    // The loop condition keeps at below the limit, so the subtraction cannot wrap. With "chi",
    // "eng" and an empty text, at goes 0, 4, 8 and the loop ends there even if count says 3.
    const size_t length = strnlen(buffer + at, kLangCodesSize - 1 - at);
    if (length == 0) break;
    jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), text(ctx, buffer + at), nullptr);
    at += length + 1;
  }
  return array;
}
#undef DVBJSI_SCHEDULE_GETTER

#define DVBJSI_SCHEDULE_METHOD(member)                                                                 \
  JSValueRef NVODSchedule_call_##member(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[], \
                                        JSValueRef *)
DVBJSI_SCHEDULE_METHOD(play) {
  const NvodScheduleRecord *s = scheduleOf(self);
  // Nothing is played unless the core reports status 0 at this moment; a missing record and any
  // other status both answer 0.
  if (!s || scheduleStatus(*s) != 0) return number(ctx, 0);
  return number(ctx, playTriple(s->eventOnid, s->eventTsid, s->eventServiceId) != 0 ? 1 : 0);
}
DVBJSI_SCHEDULE_METHOD(playAV) {
  const NvodScheduleRecord *s = scheduleOf(self);
  if (!s || scheduleStatus(*s) != 0) return number(ctx, 0);
  // Differs from play in going by frequency, so it also answers 0 when the stream has no delivery.
  // Other non-zero answers, negative ones included, become 1.
  return number(ctx, playOnFrequency(s->eventOnid, s->eventTsid, s->eventServiceId) != 0 ? 1 : 0);
}
DVBJSI_SCHEDULE_METHOD(getTimeShiftService) {
  const NvodScheduleRecord *s = scheduleOf(self);
  if (!s) return undefined(ctx);
  // The order matters to the front: original network, transport stream, service.
  const uint16_t triple[3] = {s->eventOnid, s->eventTsid, s->eventServiceId};
  BrellianService service{};
  if (fronts().getService(triple, &service) != 1) return undefined(ctx);
  JSValueRef made = makeElement(ctx, Element::DVBService, &service);
  return jscore_value_is_null(ctx, made) ? undefined(ctx) : made;
}
#undef DVBJSI_SCHEDULE_METHOD

}  // namespace dvbjsi

using namespace dvbjsi;

extern "C" {

JSObjectRef NVODProgram_makeObject(JSContextRef ctx, const void *record) {
  if (!record) return nullptr;
  // The class comes before the allocation, so a failure here leaves nothing to free.
  JSClassRef handle = classHandle(g_nvod);
  auto *copy = handle ? static_cast<Nvod *>(allocate(1, sizeof(Nvod))) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(&copy->record, record, sizeof(BrellianProgram));
  // Must run before the next line clears the raw handle it reads. Clearing it keeps a member that
  // uses the record directly from passing on an outdated handle.
  copy->event = keepHandle(DVBSI_STORE_EVENTS, copy->record.event);
  copy->record.event = 0;
  jscore_report_extra_memory_cost(ctx, sizeof(Nvod));
  JSObjectRef object = jscore_object_make(ctx, handle, copy);
  // Without an object no finalizer will run, so the copy is released here; otherwise it belongs to
  // the object.
  if (!object) release(copy);
  return object;
}

JSObjectRef NVODSchedule_makeObject(JSContextRef ctx, const void *record) {
  // This record goes in as a plain copy with no kept handle, since the showing is looked up by its
  // ids.
  return makeRecordObject(ctx, g_schedule, record, sizeof(NvodScheduleRecord));
}

void NVODProgram_releaseClass(void) {
  releaseClass(g_schedule);
  releaseClass(g_nvod);
}

}  // extern "C"
