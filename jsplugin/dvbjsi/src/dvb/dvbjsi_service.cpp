// The DVBService object: one broadcast service as a copy of the core's service record, taken
// when the object is made. Most members read the copy; names, provider, languages, delivery,
// bouquets, programmes and the playing service are asked of the core by the copy's ids, so a
// service the core no longer knows answers as unknown (frequency 0, "unknow-QAM", an empty
// provider). Every getter of an object without a record answers undefined.
#include "channel/dvbjsi_channel.h"
#include "dvbjsi_helpers.h"
#include "dvbjsi_lists.h"
#include "dvbjsi_objects.h"
#include "epg/dvbjsi_epg_fronts.h"
#include "dvbjsi_si.h"

#include "dvb_delsys.h"
#include "dvbc_skin.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace dvbjsi {

namespace {

// The same slot is passed to makeRecordObject when an object is made and to privateOf when its
// record is read, so the two uses must stay paired. DVBService_releaseClass ends both slots.
ClassSlot g_service{&kDVBServiceDefinition};
ClassSlot g_stream{&kEleStreamDefinition};

// Name and provider buffers (the terminator counted).
constexpr size_t kNameSize = 260;
// The buffer of nameIn, so nameENG and nameCHN hold at most 249 bytes of text, while name has room
// for 259.
constexpr size_t kLanguageNameSize = 250;
// The most bouquets or languages a service answers.
constexpr int kMaxEntries = 1024;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

// Null both for a null object and for one whose private data is gone, so callers test one pointer
// only.
BrellianService *serviceOf(JSObjectRef object) {
  return object ? static_cast<BrellianService *>(privateOf(object, g_service)) : nullptr;
}

// Wrapping the array in a struct lets it be returned by value, and lets its address travel as the
// `user` pointer of a callback. The order is network, transport stream, service.
struct Triple {
  uint16_t ids[3];
};
// Built from the record at each call, not cached. After DVBService_set_serviceId has changed the
// record, later lookups therefore ask the core by the new id.
Triple tripleOf(const BrellianService &r) { return {{r.originalNetworkId, r.transportStreamId, r.serviceId}}; }
DvbServiceRef refOf(const BrellianService &r) { return {r.originalNetworkId, r.transportStreamId, r.serviceId, 0}; }

// An NVOD reference service's programmes: one NVOD programme object per reference event.
JSValueRef nvodPrograms(JSContextRef ctx, DvbServiceRef ref) {
  // makeElementArray takes one callback that counts and one that fills; a null buffer with size 0
  // asks the front for the count. The lambdas capture nothing, so the service reaches them through
  // `user`. `ref` is a by-value parameter, which keeps it writable and alive for the whole call.
  return makeElementArray(
      ctx, Element::NVODProgram, sizeof(BrellianProgram),
      [](void *user) { return fronts().getPrograms(static_cast<DvbServiceRef *>(user), nullptr, 0); },
      [](void *user, void *records, int max) {
        return fronts().getPrograms(static_cast<DvbServiceRef *>(user), static_cast<BrellianProgram *>(records), max);
      },
      &ref);
}

// Runs `read` on the object's record, or answers undefined without one.
template <typename Read>
JSValueRef withRecord(JSContextRef ctx, JSObjectRef object, Read read) {
  // `read` gets a reference into the object's own private data, not a copy, so it must not keep it
  // beyond the call.
  BrellianService *r = serviceOf(object);
  return r ? read(*r) : undefined(ctx);
}

// A text of the record, which holds at most its field's bytes (terminated or not).
JSValueRef recordText(JSContextRef ctx, const char *field, size_t size) {
  char buffer[64] = {};
  // At most 63 bytes are copied into a zeroed buffer, so the last byte stays a terminator even
  // when the field fills its whole size. A three-letter language code without a terminator is
  // copied as 3 bytes, and the fourth byte ends it.
  std::memcpy(buffer, field, size < sizeof buffer - 1 ? size : sizeof buffer - 1);
  return text(ctx, buffer);
}

// The delivery of the service's transport stream; a zeroed record when the core knows none.
DVBDelSys deliveryOf(const BrellianService &r) {
  DVBDelSys d{};
  // Zeroed again on failure, so nothing that a failed call may have written into `d` reaches the
  // frequency, symbol rate or modulation getters.
  if (fronts().getDeliveryByTS(r.originalNetworkId, r.transportStreamId, &d) != 1) d = DVBDelSys{};
  return d;
}

// Asks the core anew at each read, so the answer follows the core's current delivery data and not
// the moment the object was made.
int32_t frequencyOf(const BrellianService &r) {
  const DVBDelSys d = deliveryOf(r);
  return DVBDelSys_getFrequency(&d);
}
int32_t symbolRateOf(const BrellianService &r) {
  const DVBDelSys d = deliveryOf(r);
  return DVBDelSys_getSymbolRate(&d);
}

JSValueRef nameIn(JSContextRef ctx, const BrellianService &r, const char *language) {
  char buffer[kLanguageNameSize] = {};
  const Triple t = tripleOf(r);
  // A failed lookup gives an empty string. Unlike the name getter, this one does not fall back to
  // the record's name, so a page can tell that the language has no name.
  if (fronts().getServiceName(t.ids, language, buffer, static_cast<int>(sizeof buffer)) != 1) buffer[0] = '\0';
  buffer[sizeof buffer - 1] = '\0';
  return text(ctx, buffer);
}

// The playing service's answer field, shown in hexadecimal; the object keeps its own ids.
// The core's service record carries no answer fields: the answer is 0.
JSValueRef answerWhilePlaying(JSContextRef ctx, const BrellianService &) {
  // The ids are fetched only to learn whether a service is playing; they are not compared with
  // this object's. The page gets the string "0" while one plays and undefined otherwise.
  uint16_t playing[3] = {};
  if (fronts().getCurrentService(playing) != 1) return undefined(ctx);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", 0u);
  return text(ctx, buffer);
}

// Shared by presentProgram and followingProgram, which differ only in the front they pass as
// `get`.
JSValueRef programOf(JSContextRef ctx, const BrellianService &r,
                     int (*get)(const DvbServiceRef *service, BrellianProgram *record)) {
  auto *program = static_cast<BrellianProgram *>(allocate(1, sizeof(BrellianProgram)));
  if (!program) return undefined(ctx);
  const DvbServiceRef ref = refOf(r);
  // The scratch record must live until makeElement has read it, so the release comes after this
  // line. It is reached on both outcomes, whether `get` found a programme or not.
  JSValueRef result = get(&ref, program) == 1 ? makeElement(ctx, Element::EPGProgram, program) : undefined(ctx);
  release(program);
  return result;
}

}  // namespace

// The slot lies in the unnamed namespace, so code in other units can reach it only through this
// reference.
const ClassSlot &serviceClass() { return g_service; }

void DVBService_finalize(JSObjectRef object) { finalizeRecord(object); }
void EleStream_finalize(JSObjectRef object) { finalizeRecord(object); }

#define DVBJSI_SERVICE_GETTER(member) \
  JSValueRef DVBService_get_##member(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *)
// The expression is pasted into the lambda, where `r` is the record, so it may read fields or call
// helpers such as frequencyOf(r). `r` is marked maybe_unused because a constant such as
// interactiveId's 0 does not touch it.
#define DVBJSI_SERVICE_NUMBER(member, expression)                                                           \
  DVBJSI_SERVICE_GETTER(member) {                                                                           \
    return withRecord(ctx, object, [&]([[maybe_unused]] const BrellianService &r) {                        \
      return number(ctx, (expression));                                                                     \
    });                                                                                                     \
  }
// Some members are two names for one field: type and serviceType, serviceId and serviceID,
// logicChannel and channelNumb. The one-bit members shift `flags` and keep the lowest bit: with
// flags 0x2021, isTimeshift (bit 13), isCA (bit 5) and scheduleFlag (bit 0) answer 1, while isAV
// (bit 4) and PFFlag (bit 1) answer 0.
DVBJSI_SERVICE_NUMBER(type, r.serviceType)
DVBJSI_SERVICE_NUMBER(serviceType, r.serviceType)
DVBJSI_SERVICE_NUMBER(ONId, r.originalNetworkId)
DVBJSI_SERVICE_NUMBER(TSId, r.transportStreamId)
DVBJSI_SERVICE_NUMBER(serviceId, r.serviceId)
DVBJSI_SERVICE_NUMBER(serviceID, r.serviceId)
DVBJSI_SERVICE_NUMBER(contentType, r.userValue)
DVBJSI_SERVICE_NUMBER(logicChannel, r.channelNumber)
DVBJSI_SERVICE_NUMBER(channelNumb, r.channelNumber)
DVBJSI_SERVICE_NUMBER(PMTPID, r.pmtPid)
DVBJSI_SERVICE_NUMBER(PCRPID, r.pcrPid)
// The core's service record carries no interactive id.
DVBJSI_SERVICE_NUMBER(interactiveId, 0)
DVBJSI_SERVICE_NUMBER(isCA, (r.flags >> 5) & 1u)
DVBJSI_SERVICE_NUMBER(isAV, (r.flags >> 4) & 1u)
DVBJSI_SERVICE_NUMBER(PFFlag, (r.flags >> 1) & 1u)
DVBJSI_SERVICE_NUMBER(scheduleFlag, r.flags & 1u)
DVBJSI_SERVICE_NUMBER(isTimeshift, (r.flags >> 13) & 1u)
DVBJSI_SERVICE_NUMBER(is3D, r.optionWord & 1u)
DVBJSI_SERVICE_NUMBER(frequency, frequencyOf(r))
DVBJSI_SERVICE_NUMBER(symbolRate, symbolRateOf(r))
#undef DVBJSI_SERVICE_NUMBER

// Members this box has nothing for: subtitles, the standard mosaic and the time-shifted programmes.
#define DVBJSI_SERVICE_UNDEFINED(member) \
  DVBJSI_SERVICE_GETTER(member) { return withRecord(ctx, object, [&](const BrellianService &) { return undefined(ctx); }); }
DVBJSI_SERVICE_UNDEFINED(subtitle)
DVBJSI_SERVICE_UNDEFINED(audioMode)
DVBJSI_SERVICE_UNDEFINED(standardMosaic)
DVBJSI_SERVICE_UNDEFINED(TSTVPresentProgram)
#undef DVBJSI_SERVICE_UNDEFINED

// The current user's channel of this service, or undefined when the user has none.
DVBJSI_SERVICE_GETTER(channel) {
  return withRecord(ctx, object, [&](const BrellianService &r) -> JSValueRef {
    BrellianChannel record{};
    if (channelFronts().byService(-1, r.originalNetworkId, r.transportStreamId, r.serviceId, &record) != 1)
      return undefined(ctx);
    JSValueRef channel = makeElement(ctx, Element::Channel, &record);
    // makeElement can answer a JavaScript null; it is turned into undefined so that a page sees
    // the same value for a failed object as for a missing channel.
    return jscore_value_is_null(ctx, channel) ? undefined(ctx) : channel;
  });
}

// The service's mosaics, one object per mosaic record of the core; undefined when it has none.
DVBJSI_SERVICE_GETTER(mosaic) {
  return withRecord(ctx, object, [&](const BrellianService &r) -> JSValueRef {
    Triple t = tripleOf(r);
    // The count is asked first so that a service without mosaics answers undefined and never
    // reaches the array builder. `t` is not const because its address is passed on as a plain void
    // pointer.
    if (fronts().getMosaics(t.ids, nullptr, 0) <= 0) return undefined(ctx);
    return makeElementArray(
        ctx, Element::StandardMosaic, sizeof(DvbMosaicRecord),
        [](void *user) { return fronts().getMosaics(static_cast<Triple *>(user)->ids, nullptr, 0); },
        [](void *user, void *records, int max) {
          return fronts().getMosaics(static_cast<Triple *>(user)->ids, static_cast<DvbMosaicRecord *>(records), max);
        },
        &t);
  });
}

// An empty array where TSTVPresentProgram answers undefined, so a page can loop over the list
// without testing it first.
DVBJSI_SERVICE_GETTER(TSTVPrograms) {
  return withRecord(ctx, object, [&](const BrellianService &) { return emptyArray(ctx); });
}

DVBJSI_SERVICE_GETTER(modulation) {
  return withRecord(ctx, object, [&](const BrellianService &r) {
    const DVBDelSys d = deliveryOf(r);
    return text(ctx, modulationName(DVBDelSys_getModulation(&d)));
  });
}

DVBJSI_SERVICE_GETTER(status) {
  static const char *const kStatus[] = {"undefined", "not running", "starts soon", "pausing", "running"};
  return withRecord(ctx, object, [&](const BrellianService &r) {
    // Three bits, 7 to 9, give 0 to 7, but the table has five entries, so 5, 6 and 7 must be
    // caught before indexing. Flags 0x200 give 4, "running"; flags 0x280 give 5, "reserved".
    const uint32_t s = (r.flags >> 7) & 7u;
    return text(ctx, s < 5 ? kStatus[s] : "reserved");
  });
}

// The user's interface language "CHI" keeps the record's name; otherwise the core's name in
// that language, else the record's.
DVBJSI_SERVICE_GETTER(name) {
  return withRecord(ctx, object, [&](const BrellianService &r) {
    // May be null: the log lines then print "NULL" in its place, and the comparison is skipped,
    // which leaves the choice of name to the core.
    const char *language = fronts().userLanguage();
    DVBJSI_DEBUG("service.name by lang = %s\n", language ? language : "NULL");
    // The comparison ignores case, so "chi" counts too. An empty name in the record does not end
    // the search here; the core is asked next.
    if (language && strcasecmp(language, "CHI") == 0 && r.name[0]) return recordText(ctx, r.name, sizeof r.name);
    char buffer[kNameSize] = {};
    const Triple t = tripleOf(r);
    if (fronts().getServiceName(t.ids, language, buffer, static_cast<int>(sizeof buffer)) == 1) {
      buffer[sizeof buffer - 1] = '\0';
      DVBJSI_DEBUG("service.name by lang = %s  get  name = %s\n", language ? language : "NULL", buffer);
      return text(ctx, buffer);
    }
    DVBJSI_DEBUG("service.name by default service  name = %s\n", r.name);
    return recordText(ctx, r.name, sizeof r.name);
  });
}

// A fixed language, whatever the user's interface language is.
DVBJSI_SERVICE_GETTER(nameENG) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return nameIn(ctx, r, "eng"); });
}
DVBJSI_SERVICE_GETTER(nameCHN) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return nameIn(ctx, r, "chi"); });
}

DVBJSI_SERVICE_GETTER(provider) {
  return withRecord(ctx, object, [&](const BrellianService &r) {
    char buffer[kNameSize] = {};
    const Triple t = tripleOf(r);
    // The provider is asked for in the user's language and has no fallback to the record, so a
    // failed call ends as an empty string.
    if (fronts().getServiceProvider(t.ids, fronts().userLanguage(), buffer, static_cast<int>(sizeof buffer)) != 1)
      buffer[0] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    return text(ctx, buffer);
  });
}

// The codes of the service's multilingual names in the core's order; without any, the
// record's default language.
DVBJSI_SERVICE_GETTER(languages) {
  return withRecord(ctx, object, [&](const BrellianService &r) -> JSValueRef {
    const Triple t = tripleOf(r);
    // A first call without a buffer gets the count, and the second call fills. A zero or negative
    // count leads to the one-element answer from the record.
    int count = fronts().getServiceLanguages(t.ids, nullptr, 0);
    count = count > kMaxEntries ? kMaxEntries : count;
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    if (!array) return undefined(ctx);
    if (count <= 0) {
      jscore_object_set_property_at_index(ctx, array, 0, recordText(ctx, r.nameLanguage, sizeof r.nameLanguage), nullptr);
      return array;
    }
    // Each code takes four bytes: the code at index 2 starts at byte 8. recordText reads three of
    // them and adds the terminator itself.
    std::vector<char> codes(static_cast<size_t>(count) * 4, '\0');
    const int got = fronts().getServiceLanguages(t.ids, codes.data(), static_cast<int>(codes.size()));
    // Bounded by both numbers, since the core's answer may change between the two calls. If the
    // second call finds nothing, the array stays empty and the default language is not put in.
    for (int i = 0; i < got && i < count; ++i)
      jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), recordText(ctx, &codes[i * 4u], 3),
                                          nullptr);
    return array;
  });
}

DVBJSI_SERVICE_GETTER(bouquetIds) {
  return withRecord(ctx, object, [&](const BrellianService &r) -> JSValueRef {
    const Triple t = tripleOf(r);
    const int count = fronts().getServiceBouquetIds(t.ids, nullptr, 0);
    // A count above 1024 answers an empty array here, whereas languages and applications cut the
    // count to 1024 and go on.
    if (count <= 0 || count > kMaxEntries) return emptyArray(ctx);
    std::vector<uint16_t> ids(static_cast<size_t>(count));
    const int got = fronts().getServiceBouquetIds(t.ids, ids.data(), 1);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    for (int i = 0; array && i < got && i < count; ++i)
      jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), makeId16(ctx, ids[i]), nullptr);
    return array ? static_cast<JSValueRef>(array) : undefined(ctx);
  });
}

// The broadcast applications the service's AIT announces, one object per record.
DVBJSI_SERVICE_GETTER(applications) {
  return withRecord(ctx, object, [&](const BrellianService &r) {
    const Triple t = tripleOf(r);
    int count = fronts().getServiceApplications(t.ids, nullptr, 0);
    if (count <= 0) return emptyArray(ctx);
    if (count > kMaxEntries) count = kMaxEntries;
    auto *records = static_cast<DvbServiceAppRecord *>(allocate(static_cast<size_t>(count), sizeof(DvbServiceAppRecord)));
    if (!records) return emptyArray(ctx);
    int got = fronts().getServiceApplications(t.ids, records, count);
    // Held between 0 and `count`, because `records` has room for just `count` entries and the
    // second answer may differ from the first.
    got = got < 0 ? 0 : (got > count ? count : got);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    for (int i = 0; array && i < got; ++i) {
      JSObjectRef e = DVBApplication_makeObject(ctx, &records[i]);
      // The first object that cannot be made ends the loop. The array keeps those already stored
      // and has no holes.
      if (!e) break;
      jscore_object_set_property_at_index(ctx, array, static_cast<unsigned>(i), e, nullptr);
    }
    release(records);
    return array ? static_cast<JSValueRef>(array) : emptyArray(ctx);
  });
}

DVBJSI_SERVICE_GETTER(currentAudioPID) {
  // The first audio entry of the copied record, not the track the player has chosen. The count is
  // tested first because the entry means nothing when there are no audio streams.
  return withRecord(ctx, object, [&](const BrellianService &r) { return r.audioCount ? number(ctx, r.audio[0].pid) : undefined(ctx); });
}
DVBJSI_SERVICE_GETTER(currentVideoPID) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return r.videoCount ? number(ctx, r.video[0].pid) : undefined(ctx); });
}

DVBJSI_SERVICE_GETTER(presentProgram) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return programOf(ctx, r, fronts().getPresentProgram); });
}
DVBJSI_SERVICE_GETTER(followingProgram) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return programOf(ctx, r, fronts().getFollowingProgram); });
}

DVBJSI_SERVICE_GETTER(presentProgramPosition) {
  return withRecord(ctx, object, [&](const BrellianService &r) {
    BrellianProgram present{};
    const DvbServiceRef ref = refOf(r);
    // -1 stands for no present programme, or for a service the core does not find.
    if (fronts().getPresentProgram(&ref, &present) != 1) return number(ctx, -1);
    // Narrowed to a signed 16-bit number, so a core answer of 65535 reaches the page as -1.
    return number(ctx, static_cast<int16_t>(fronts().getPresentProgramPosition(&present)));
  });
}

// The programmes of the EPG window as one programme list; an NVOD reference service's
// programmes are NVOD programme objects.
DVBJSI_SERVICE_GETTER(programs) {
  return withRecord(ctx, object, [&](const BrellianService &r) -> JSValueRef {
    const DvbServiceRef ref = refOf(r);
    const int count = fronts().getPrograms(&ref, nullptr, 0);
    if (count <= 0) return emptyArray(ctx);
    // Branches before the buffer is allocated, since nvodPrograms asks for the count and the
    // records itself.
    if (r.serviceType == 4) return nvodPrograms(ctx, ref);
    auto *records = static_cast<BrellianProgram *>(allocate(static_cast<size_t>(count), sizeof(BrellianProgram)));
    if (!records) return emptyArray(ctx);
    int got = fronts().getPrograms(&ref, records, count);
    got = got < 0 ? 0 : (got > count ? count : got);
    std::vector<const BrellianProgram *> pointers;
    // The pointers lead into `records`, so that block may be released only after the list has been
    // made. If the second call yields nothing, the page gets a programme list with no entries, not
    // an empty array.
    for (int i = 0; i < got; ++i) pointers.push_back(&records[i]);
    JSObjectRef list = ProgramEventList_makeObject(ctx, pointers.data(), got, 0);
    release(records);
    return list ? static_cast<JSValueRef>(list) : jscore_value_make_null(ctx);
  });
}

DVBJSI_SERVICE_GETTER(correctAnswer) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return answerWhilePlaying(ctx, r); });
}
DVBJSI_SERVICE_GETTER(userAnswer) {
  return withRecord(ctx, object, [&](const BrellianService &r) { return answerWhilePlaying(ctx, r); });
}
#undef DVBJSI_SERVICE_GETTER

// The record takes the new id whatever the core answers; the answer says whether the core's
// list entry and SI service took it too.
bool DVBService_set_serviceId(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                              JSValueRef *exception) {
  BrellianService *r = serviceOf(object);
  if (!r) return false;
  // Taken before the record changes: the front needs the old ids to find its entry, and gets the
  // new one through `r`.
  const Triple old = tripleOf(*r);
  r->serviceId = readId16(ctx, value, exception);
  return fronts().setServiceId(old.ids, r) == 1;
}

// The assignment is reported as not handled and the record's value stays as it was.
bool DVBService_set_contentType(JSContextRef, JSObjectRef, JSStringRef, JSValueRef, JSValueRef *) { return false; }

// The unnamed JSObjectRef is the function being called; the service object is `self`, and the
// record must be looked up there.
#define DVBJSI_SERVICE_METHOD(member)                                                                        \
  JSValueRef DVBService_call_##member(JSContextRef ctx, JSObjectRef, [[maybe_unused]] JSObjectRef self,             \
                                      [[maybe_unused]] size_t argc,                                          \
                                      [[maybe_unused]] const JSValueRef argv[], JSValueRef *)

DVBJSI_SERVICE_METHOD(open) {
  const BrellianService *r = serviceOf(self);
  if (!r) return jscore_value_make_null(ctx);
  const Triple t = tripleOf(*r);
  // The core's answer is handed on unchanged, while an object without a record answers null.
  return number(ctx, fronts().openTriple(t.ids));
}

DVBJSI_SERVICE_METHOD(getDataNavigate) { return jscore_value_make_null(ctx); }

DVBJSI_SERVICE_METHOD(preparePrograms) {
  const BrellianService *r = serviceOf(self);
  if (!r) return number(ctx, -1);
  const DvbServiceRef ref = refOf(*r);
  return number(ctx, fronts().preparePrograms(&ref));
}

// The core keeps no time-shifted programmes.
DVBJSI_SERVICE_METHOD(prepareTSTVPrograms) { return number(ctx, -1); }

// Plays the service on its delivery's frequency, sent in the BCD form the play front looks the
// service up by.
DVBJSI_SERVICE_METHOD(Play) {
  const BrellianService *r = serviceOf(self);
  // The ids 0 and 0xFFFF are refused before the core is asked for a delivery, with the same answer
  // 0 as an unknown delivery or a play the core turns down.
  if (!r || r->serviceId == 0 || r->serviceId == 0xFFFF) return number(ctx, 0);
  DVBDelSys delivery{};
  if (fronts().getDeliveryByTS(r->originalNetworkId, r->transportStreamId, &delivery) != 1) return number(ctx, 0);
  DvbPlayRequest request{};
  // A kind 2 request carries only the service id and the frequency; the three-id form is kind 1,
  // which EPGProgram's play sends.
  request.kind = 2;
  request.serviceId = r->serviceId;
  request.frequency = rereadDigits(DVBDelSys_getFrequency(&delivery));
  return number(ctx, fronts().playAV(&request) != 0 ? 1 : 0);
}

// Does not look at `self`, so it stops the current playback whichever service object it is called
// on, even one without a record.
DVBJSI_SERVICE_METHOD(Stop) {
  DvbStopRequest request{};
  request.kind = 1;
  fronts().stopAV(&request);
  return jscore_value_make_null(ctx);
}
#undef DVBJSI_SERVICE_METHOD

// Reads through g_stream, not g_service, since a stream object holds a DvbjsiEleStream as its
// private data.
JSValueRef EleStream_get_eleStreamID(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *s = static_cast<const DvbjsiEleStream *>(privateOf(object, g_stream));
  return s ? number(ctx, s->id) : undefined(ctx);
}
JSValueRef EleStream_get_eleStreamType(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const auto *s = static_cast<const DvbjsiEleStream *>(privateOf(object, g_stream));
  return s ? number(ctx, s->type) : undefined(ctx);
}

}  // namespace dvbjsi

using namespace dvbjsi;

extern "C" {

// `record` is untyped, and the size comes from BrellianService alone, so the caller must pass a
// complete record of that type.
JSObjectRef DVBService_makeObject(JSContextRef ctx, const void *record) {
  return makeRecordObject(ctx, g_service, record, sizeof(BrellianService));
}

JSObjectRef EleStream_makeObject(JSContextRef ctx, const DvbjsiEleStream *record) {
  return makeRecordObject(ctx, g_stream, record, sizeof(DvbjsiEleStream));
}

// Releases the EPGProgram class as well, so programme objects depend on this call for the end of
// their class.
void DVBService_releaseClass(void) {
  releaseClass(g_stream);
  EPGProgram_releaseClass();
  releaseClass(g_service);
}

}  // extern "C"
