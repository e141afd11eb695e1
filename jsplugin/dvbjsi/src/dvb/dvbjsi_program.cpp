// The EPGProgram object: one programme as a copy of the core's programme record, its event
// handle kept with the events' generation so that a copy held past an EIT change hands the core
// 0 and the core finds the event by its ids. Every getter of an object without a record
// answers undefined.
#include "dvbjsi_helpers.h"
#include "epg/dvbjsi_epg_fronts.h"
#include "dvbjsi_objects.h"

#include "dvb_delsys.h"
#include "dvbc_query.h"
#include "sdk_time.h"

#include <cstdio>
#include <cstring>

namespace dvbjsi {

namespace {

// The private data: the record and its event handle.
struct Program {
  BrellianProgram record;
  Handle event;
};

ClassSlot g_program{&kEPGProgramDefinition};

constexpr size_t kNameSize = 260;
constexpr size_t kTextSize = 1024;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }

Program *programOf(JSObjectRef object) {
  return object ? static_cast<Program *>(privateOf(object, g_program)) : nullptr;
}

// The record as the core may read it: the event handle only while its store has not moved on.
BrellianProgram forCore(const Program &p) {
  BrellianProgram r = p.record;
  r.event = handleForCore(p.event);
  return r;
}

template <typename Read>
JSValueRef withProgram(JSContextRef ctx, JSObjectRef object, Read read) {
  Program *p = programOf(object);
  return p ? read(*p) : undefined(ctx);
}

int playStatus(const Program &p) {
  const BrellianProgram r = forCore(p);
  return fronts().playStatus(&r);
}

bool localStart(const BrellianProgram &r, int64_t extra, SdkTm *out) { return recordLocalTime(r, extra, out); }

JSValueRef clockText(JSContextRef ctx, const BrellianProgram &r, int64_t extra) {
  SdkTm t{};
  if (!localStart(r, extra, &t)) return undefined(ctx);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text(ctx, buffer);
}

uint32_t durationOf(const BrellianProgram &r) { return static_cast<uint32_t>(r.duration); }

JSValueRef coreText(JSContextRef ctx, const Program &p, int (*get)(const BrellianProgram *, char *, int), size_t size,
                    const char *fallback) {
  char buffer[kTextSize] = {};
  const BrellianProgram r = forCore(p);
  const int found = get ? get(&r, buffer, static_cast<int>(size < sizeof buffer ? size : sizeof buffer)) : 0;
  if (found != 1) std::snprintf(buffer, sizeof buffer, "%s", fallback);
  buffer[sizeof buffer - 1] = '\0';
  return text(ctx, buffer);
}

}  // namespace

bool epgProgramRecord(JSContextRef ctx, JSValueRef value, BrellianProgram *out) {
  const auto *p = static_cast<const Program *>(recordOf(ctx, value, {&g_program}));
  if (!p) return false;
  *out = forCore(*p);
  return true;
}

void EPGProgram_finalize(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

#define DVBJSI_PROGRAM_GETTER(member) \
  JSValueRef EPGProgram_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
#define DVBJSI_PROGRAM_NUMBER(member, expression)                                                      \
  DVBJSI_PROGRAM_GETTER(member) {                                                                      \
    return withProgram(ctx, object, [&](const Program &p) {                                            \
      [[maybe_unused]] const BrellianProgram &r = p.record;                                            \
      return number(ctx, (expression));                                                                \
    });                                                                                                \
  }
DVBJSI_PROGRAM_NUMBER(ONId, r.onid)
DVBJSI_PROGRAM_NUMBER(TSId, r.tsid)
DVBJSI_PROGRAM_NUMBER(serviceId, r.serviceId)
DVBJSI_PROGRAM_NUMBER(programId, r.eventId)
DVBJSI_PROGRAM_NUMBER(isCA, (r.flags >> 5) & 1u)
DVBJSI_PROGRAM_NUMBER(minAge, ((r.flags >> 6) & 0xFFu) + 3)
DVBJSI_PROGRAM_NUMBER(contentGrade, (r.flags >> 14) & 7u)
DVBJSI_PROGRAM_NUMBER(isEPGPlay, (r.flags >> 17) & 1u)
DVBJSI_PROGRAM_NUMBER(status, static_cast<int16_t>(playStatus(p)))
DVBJSI_PROGRAM_NUMBER(isPresent, playStatus(p) == 0 ? 1 : 0)
DVBJSI_PROGRAM_NUMBER(isOrdered, fronts().programOrdered ? fronts().programOrdered(&r) : 0)
#undef DVBJSI_PROGRAM_NUMBER

// Members this box does not carry: undefined, with the line of a member not built.
#define DVBJSI_PROGRAM_TODO(member) \
  DVBJSI_PROGRAM_GETTER(member) { return withProgram(ctx, object, [&](const Program &) { return notBuilt(ctx, Answer::Undefined, "TODO.\n"); }); }
DVBJSI_PROGRAM_TODO(langCodes)
DVBJSI_PROGRAM_TODO(isValid)
DVBJSI_PROGRAM_TODO(URLName)
DVBJSI_PROGRAM_TODO(URL)
DVBJSI_PROGRAM_TODO(adFileType)
DVBJSI_PROGRAM_TODO(adViewX)
DVBJSI_PROGRAM_TODO(adViewY)
DVBJSI_PROGRAM_TODO(adViewWidth)
DVBJSI_PROGRAM_TODO(adViewHeight)
#undef DVBJSI_PROGRAM_TODO

DVBJSI_PROGRAM_GETTER(name) {
  return withProgram(ctx, object, [&](const Program &p) { return coreText(ctx, p, fronts().programName, kNameSize, "无节目名称"); });
}
DVBJSI_PROGRAM_GETTER(description) {
  return withProgram(ctx, object, [&](const Program &p) { return coreText(ctx, p, fronts().programDescription, kTextSize, ""); });
}
DVBJSI_PROGRAM_GETTER(synopsis) {
  return withProgram(ctx, object, [&](const Program &p) { return coreText(ctx, p, fronts().programSynopsis, kTextSize, ""); });
}

DVBJSI_PROGRAM_GETTER(date) {
  return withProgram(ctx, object, [&](const Program &p) {
    SdkTm t{};
    if (!localStart(p.record, 0, &t)) return undefined(ctx);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text(ctx, buffer);
  });
}
DVBJSI_PROGRAM_GETTER(startTime) {
  return withProgram(ctx, object, [&](const Program &p) { return clockText(ctx, p.record, 0); });
}
DVBJSI_PROGRAM_GETTER(endTime) {
  return withProgram(ctx, object, [&](const Program &p) { return clockText(ctx, p.record, durationOf(p.record)); });
}
// The duration's whole hours, however many, then minutes and seconds.
DVBJSI_PROGRAM_GETTER(duration) {
  return withProgram(ctx, object, [&](const Program &p) {
    const uint32_t d = durationOf(p.record);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", d / 3600, d / 60 % 60, d % 60);
    DVBJSI_LOG("EPGProgram duration :%s.[%u]\n", buffer, d);
    return text(ctx, buffer);
  });
}
DVBJSI_PROGRAM_GETTER(contentType) {
  return withProgram(ctx, object, [&](const Program &p) -> JSValueRef {
    const JSValueRef nibbles[2] = {number(ctx, p.record.content1), number(ctx, p.record.content2)};
    JSObjectRef array = jscore_object_make_array(ctx, 2, nibbles, nullptr);
    return array ? static_cast<JSValueRef>(array) : undefined(ctx);
  });
}
#undef DVBJSI_PROGRAM_GETTER

#define DVBJSI_PROGRAM_METHOD(member)                                                                          \
  JSValueRef EPGProgram_call_##member(JSContextRef ctx, JSObjectRef, [[maybe_unused]] JSObjectRef self,             \
                                      [[maybe_unused]] size_t argc,                                          \
                                      [[maybe_unused]] const JSValueRef argv[], [[maybe_unused]] JSValueRef *exception)

// A service object carrying the programme's ids and zero in every other field.
DVBJSI_PROGRAM_METHOD(getService) {
  const Program *p = programOf(self);
  if (!p) return undefined(ctx);
  BrellianService service{};
  service.originalNetworkId = p->record.onid;
  service.transportStreamId = p->record.tsid;
  service.serviceId = p->record.serviceId;
  return makeElement(ctx, Element::DVBService, &service);
}

// A programme on now opens its service; the answer is 1 whatever the core answered, since the
// play's outcome reaches the page as the core's page events.
DVBJSI_PROGRAM_METHOD(play) {
  const Program *p = programOf(self);
  if (!p || playStatus(*p) != 0) return number(ctx, 0);
  DvbPlayRequest request{};
  request.kind = 1;
  request.originalNetworkId = p->record.onid;
  request.transportStreamId = p->record.tsid;
  request.serviceId = p->record.serviceId;
  fronts().playAV(&request);
  return number(ctx, 1);
}

// (networkId, tsId, serviceId, any): plays that service on its delivery's frequency, in the BCD
// form the play front looks the service up by; the object's own record is not used.
DVBJSI_PROGRAM_METHOD(Play) {
  if (argc != 4) return undefined(ctx);
  const uint16_t onid = readId16(ctx, argv[0], exception);
  const uint16_t tsid = readId16(ctx, argv[1], exception);
  const uint16_t serviceId = readId16(ctx, argv[2], exception);
  DVBDelSys delivery{};
  if (fronts().getDeliveryByTS(onid, tsid, &delivery) == 1) {
    DvbPlayRequest request{};
    request.kind = 2;
    request.serviceId = serviceId;
    request.frequency = rereadDigits(DVBDelSys_getFrequency(&delivery));
    fronts().playAV(&request);
  }
  return undefined(ctx);
}

DVBJSI_PROGRAM_METHOD(Book) { return jscore_value_make_null(ctx); }
DVBJSI_PROGRAM_METHOD(UnBook) { return jscore_value_make_null(ctx); }
#undef DVBJSI_PROGRAM_METHOD

}  // namespace dvbjsi

using namespace dvbjsi;

extern "C" {

JSObjectRef EPGProgram_makeObject(JSContextRef ctx, const void *record) {
  if (!record) return nullptr;
  JSClassRef handle = classHandle(g_program);
  auto *copy = handle ? static_cast<Program *>(allocate(1, sizeof(Program))) : nullptr;
  if (!copy) return nullptr;
  std::memcpy(&copy->record, record, sizeof(BrellianProgram));
  copy->event = keepHandle(DVBSI_STORE_EVENTS, copy->record.event);
  copy->record.event = 0;
  jscore_report_extra_memory_cost(ctx, sizeof(Program));
  JSObjectRef object = jscore_object_make(ctx, handle, copy);
  if (!object) release(copy);
  return object;
}

void EPGProgram_releaseClass(void) { releaseClass(g_program); }

}  // extern "C"
