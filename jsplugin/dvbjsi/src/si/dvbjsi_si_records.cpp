// The record objects of the service information: DVBNetwork (a network id), DVBDelivery (a copy
// of one delivery record, with the tuner's signal figures and the services carried) and
// DVBBouquet (a bouquet id). Each holds its copy as private data, freed by its finalize
// callback; all are read-only, and without a record (or with bouquet id 0) every property
// answers undefined.
#include "dvbjsi_si.h"

#include "dvbc_user_records.h"
#include "dvbjsi_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace dvbjsi {

namespace {

// Builds script objects around copies of service-information records and answers their property
// reads. A getter finds its object's private copy through recordIn, which picks the class slot
// from the record type, and answers undefined when there is no copy; otherwise it turns a field, a
// tuner figure or the answer of a front function into a script value. Lists are read in two calls,
// one for the count and one for the records, and the second answer is held to the room that was
// made. The four class slots are shared by the makers at the end, the getters and the release
// function.
ClassSlot g_network{&kDVBNetworkDefinition};
ClassSlot g_delivery{&kDVBDeliveryDefinition};
ClassSlot g_bouquet{&kDVBBouquetDefinition};
ClassSlot g_application{&kDVBApplicationDefinition};

// The ids a delivery record holds until they are looked up.
constexpr uint16_t kUnknownTS = 0xDDEF;
// Only the TSId getter tests for this value; the services getter replaces the network id together
// with the stream id after a successful lookup.
constexpr uint16_t kUnknownNetwork = 0x613E;
// A service record's flag bit that leaves it out of a delivery's services.
constexpr uint32_t kNotListed = 1u << 11;
// Name buffers (the terminator counted).
constexpr size_t kNameSize = 256;
// The user database's special-channel kind of an off channel, and the TV list's key.
constexpr uint32_t kOffChannel = 1;
constexpr uint32_t kTvListKey = 0x10002;

JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }
JSValueRef emptyArray(JSContextRef ctx) { return jscore_object_make_array(ctx, 0, nullptr, nullptr); }

// The class whose objects carry each kind of record.
template <typename Record>
const ClassSlot &slotOf() {
  // The chain is settled at compile time, so the record type alone decides which class an object
  // is checked against.
  if constexpr (std::is_same_v<Record, DVBDelSys>) return g_delivery;
  else if constexpr (std::is_same_v<Record, uint16_t>) return g_bouquet;
  else if constexpr (std::is_same_v<Record, DvbCurrentNetwork>) return g_network;
  else {
    // A record type outside the four stops the build here and does not pass as an application.
    static_assert(std::is_same_v<Record, DvbServiceAppRecord>);
    return g_application;
  }
}

// Gives a pointer to the object's own copy, or null without one. const is stripped before the
// class is chosen, so a const and a plain record type lead to the same slot.
template <typename Record>
Record *recordIn(JSObjectRef object) {
  return static_cast<Record *>(privateOf(object, slotOf<std::remove_const_t<Record>>()));
}

// ---- DVBDelivery --------------------------------------------------------------------------

template <typename Read>
JSValueRef withDelivery(JSContextRef ctx, JSObjectRef object, Read read) {
  // `read` gets the object's copy by reference, so ids that a getter fills in stay there for later
  // reads of the same object.
  DVBDelSys *d = recordIn<DVBDelSys>(object);
  return d ? read(*d) : undefined(ctx);
}

// Whatever a failed call left in the struct is wiped, so callers see either an answered state or
// all zeros. With zeros the bit error rate reads "0.00E+0".
DvbSignalState signalState() {
  DvbSignalState s{};
  if (siFronts().getSignalState(&s) != 1) s = DvbSignalState{};
  return s;
}

// One body serves four figures, with the struct member given as a template argument. The record
// only has to exist: getSignalState is not told which delivery is meant, so two delivery objects
// read at the same moment ask the tuner the same question.
template <int32_t DvbSignalState::*Word>
JSValueRef signalWord(JSContextRef ctx, JSObjectRef object) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &) { return number(ctx, signalState().*Word); });
}

// The transport stream's ids looked up by the delivery's frequency: true when found.
bool lookUpIds(const DVBDelSys &d, uint16_t (&ids)[2]) { return siFronts().getDeliveryTS(&d, ids) == 1; }

// ---- DVBBouquet ---------------------------------------------------------------------------

// The bouquet id, or 0 (no bouquet) without a record.
uint16_t bouquetOf(JSObjectRef object) {
  const uint16_t *id = recordIn<uint16_t>(object);
  return id ? *id : 0;
}

// Hands the id over by value, and `read` can count on it not being 0.
template <typename Read>
JSValueRef withBouquet(JSContextRef ctx, JSObjectRef object, Read read) {
  const uint16_t id = bouquetOf(object);
  return id ? read(id) : undefined(ctx);
}

// The bouquet's off channel: the current user's off channel of the TV list, copied into `out`.
bool offChannelOf(uint16_t, BrellianChannel &out) {
  DvbUserRecord user{};
  // Without a current user `out` is left untouched; the answer is then false and the caller must
  // not use it.
  if (User_getCurrentUser(&user) != 1) return false;
  BrellianChannelRequest request{};
  request.kind = kOffChannel;
  request.key = kTvListKey;
  // Cleared before the call, so nothing the caller had in `out` mixes with the channel that is
  // filled in.
  out = BrellianChannel{};
  return User_getSpecialChannel(user.id, &out, &request) == 1;
}

}  // namespace

// Covers the four slots declared at the top; a further record class needs its own line here.
void releaseSiRecordClasses() {
  releaseClass(g_application);
  releaseClass(g_bouquet);
  releaseClass(g_delivery);
  releaseClass(g_network);
}

// ---- DVBNetwork ---------------------------------------------------------------------------

void DVBNetwork_finalize(JSObjectRef object) { finalizeRecord(object); }

JSValueRef DVBNetwork_get_networkId(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const DvbCurrentNetwork *n = recordIn<DvbCurrentNetwork>(object);
  return n ? number(ctx, n->networkId) : undefined(ctx);
}

JSValueRef DVBNetwork_get_networkName(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const DvbCurrentNetwork *n = recordIn<DvbCurrentNetwork>(object);
  if (!n) return undefined(ctx);
  char name[kNameSize] = {};
  // An answer of 0 or less empties the buffer, so an unnamed network reads as an empty string, and
  // undefined is left for an object without a record. The last byte is then set to zero, which
  // ends the text even if all 256 bytes were filled.
  if (siFronts().getNetworkName(n->networkId, name, static_cast<int>(sizeof name)) <= 0) name[0] = '\0';
  name[sizeof name - 1] = '\0';
  return text(ctx, name);
}

// The deliveries of the core's delivery list whose original network id is the network's.
JSValueRef DVBNetwork_get_deliveries(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const DvbCurrentNetwork *n = recordIn<DvbCurrentNetwork>(object);
  if (!n) return undefined(ctx);
  // With no buffer and a size of 0 the call is used for the count alone; the vector is then sized
  // from it.
  const int count = siFronts().getDeliveries(nullptr, 0, 0);
  if (count <= 0) return emptyArray(ctx);
  std::vector<DVBDelSys> records(static_cast<size_t>(count));
  int got = siFronts().getDeliveries(records.data(), count, 0);
  // The list can change between the two calls, so the second answer is held to the range 0 to
  // count. With room for 5 records, an answer of 7 becomes 5 and an answer of -1 becomes 0.
  got = got < 0 ? 0 : (got > count ? count : got);
  JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
  unsigned index = 0;
  for (int i = 0; array && i < got; ++i) {
    const DVBDelSys &d = records[static_cast<size_t>(i)];
    // `index` moves on only when an element is stored, so skipped deliveries of other networks
    // leave no holes in the array.
    if (d.original_network_id != n->networkId) continue;
    JSObjectRef e = DVBDelivery_makeObject(ctx, &d);
    // When an object cannot be made the loop ends, and the page gets the deliveries gathered up to
    // that point.
    if (!e) break;
    jscore_object_set_property_at_index(ctx, array, index++, e, nullptr);
  }
  // `got` counts the records read before the network filter, so the logged number can be larger
  // than the array's length.
  DVBJSI_LOG("[DVBSI] %d network delivery array.\n", got);
  return array ? static_cast<JSValueRef>(array) : emptyArray(ctx);
}

// ---- DVBDelivery --------------------------------------------------------------------------

void DVBDelivery_finalize(JSObjectRef object) { finalizeRecord(object); }

// A marker id is looked up once; a failed lookup answers undefined and keeps the copy.
JSValueRef DVBDelivery_get_TSId(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &d) {
    if (d.transport_stream_id == kUnknownTS) {
      uint16_t ids[2] = {};
      if (!lookUpIds(d, ids)) return undefined(ctx);
      // ids[0] is the network id and ids[1] the stream id. The network id is replaced only while
      // it holds its marker, so one that came with the record is kept.
      if (d.original_network_id == kUnknownNetwork) d.original_network_id = ids[0];
      d.transport_stream_id = ids[1];
    }
    return number(ctx, d.transport_stream_id);
  });
}

// Reads the copy as it stands and starts no lookup. A marker id therefore changes only after TSId
// or services has been read on the same object.
JSValueRef DVBDelivery_get_ONId(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &d) { return number(ctx, d.original_network_id); });
}

// The delivery descriptor's tag: 90 terrestrial, 67 satellite, 68 cable and any other type.
JSValueRef DVBDelivery_get_type(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &d) { return number(ctx, d.type == 2 ? 90 : d.type == 3 ? 67 : 68); });
}

JSValueRef DVBDelivery_get_frequency(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &d) { return number(ctx, DVBDelSys_getFrequency(&d)); });
}
JSValueRef DVBDelivery_get_symbolRate(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &d) { return number(ctx, DVBDelSys_getSymbolRate(&d)); });
}
JSValueRef DVBDelivery_get_modulation(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  DVBDelSys *d = recordIn<DVBDelSys>(object);
  // Written out without withDelivery because a missing record is also logged here.
  if (!d) {
    DVBJSI_LOG("[Delivery. modulation]  error \n");
    return undefined(ctx);
  }
  return text(ctx, modulationName(DVBDelSys_getModulation(d)));
}

JSValueRef DVBDelivery_get_signalQuality(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return signalWord<&DvbSignalState::quality>(ctx, object);
}
JSValueRef DVBDelivery_get_signalStrength(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return signalWord<&DvbSignalState::strength>(ctx, object);
}
JSValueRef DVBDelivery_get_signalLevel(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return signalWord<&DvbSignalState::level>(ctx, object);
}
JSValueRef DVBDelivery_get_signalNoiseRatio(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return signalWord<&DvbSignalState::snr>(ctx, object);
}

// "m.mmE-e" from the mantissa (high half, 0 to 999) and the exponent (low half, signed; its
// size is shown, "E+" only for 0).
JSValueRef DVBDelivery_get_bitErrorRate(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &) {
    const DvbSignalState s = signalState();
    // A negative word stands for no rate. Leaving here also means that the shift below starts from
    // a value of 0 or more, so the mantissa cannot be negative.
    if (s.ber < 0) {
      DVBJSI_LOG("Don't get the bitErrorRate!\n");
      return undefined(ctx);
    }
    // The cast to int16_t brings back the sign of the low half before its size is taken. For
    // 0x007BFFFA the high half is 123 and the low half -6, which gives "1.23E-6"; a low half of +6
    // would give the same text.
    const int m = s.ber >> 16;
    const int e = std::abs(static_cast<int>(static_cast<int16_t>(s.ber & 0xFFFF)));
    // From 1000 on there would be two digits before the point. That case answers an empty string,
    // unlike the undefined of a missing rate.
    if (m >= 1000) {
      DVBJSI_LOG("The bitErrorRate(highBit)is wrong(%d)!\n", m);
      return text(ctx, "");
    }
    // The longest text is "9.99E-32768", 11 characters and a terminator, so 32 bytes are enough.
    char rate[32];
    std::snprintf(rate, sizeof rate, "%d%s%d%d%s%d", m / 100, ".", (m % 100) / 10, m % 10, e == 0 ? "E+" : "E-", e);
    return text(ctx, rate);
  });
}

JSValueRef DVBDelivery_get_lostTSPackNum(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &) {
    signalState();
    return number(ctx, 0);
  });
}

// The services of the delivery's transport stream, those left out of listings skipped.
JSValueRef DVBDelivery_get_services(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withDelivery(ctx, object, [ctx](DVBDelSys &d) {
    DVBJSI_LOG("[DVBJSI]delivery.services[tsid = %d] \n", d.transport_stream_id);
    // Either value starts a lookup. On success both ids are overwritten in the object's copy, so
    // later reads of TSId and ONId show them. A failed lookup does not end the read; the services
    // are then asked for with the record as it is.
    if (d.transport_stream_id == kUnknownTS || d.transport_stream_id == 0xFFFF) {
      uint16_t ids[2] = {};
      if (lookUpIds(d, ids)) {
        d.original_network_id = ids[0];
        d.transport_stream_id = ids[1];
      }
    }
    DVBJSI_LOG("[DVBJSI]delivery.services[onid/tsid = %d/%d] freq = 0x%x\n", d.original_network_id,
               d.transport_stream_id, static_cast<unsigned>(d.frequency));
    // Services come from fronts(), a different table from the siFronts() that looks up the ids.
    // This first call only counts, and a count of 0 or less ends in an empty array, not undefined.
    const int count = fronts().enumService(&d, nullptr, 0);
    if (count <= 0) return emptyArray(ctx);
    // This buffer is not freed by itself as a vector would be. A return added between here and the
    // release below would leak it, which is why the loop leaves with break.
    auto *records = static_cast<BrellianService *>(allocate(static_cast<size_t>(count), sizeof(BrellianService)));
    if (!records) {
      DVBJSI_LOG("[DVBJSI] no room for %d service records: an empty list\n", count);
      return emptyArray(ctx);
    }
    int got = fronts().enumService(&d, records, count);
    got = got < 0 ? 0 : (got > count ? count : got);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    unsigned index = 0;
    for (int i = 0; array && i < got; ++i) {
      // The test looks at bit 11 alone: flags of 0x801 leave a service out, flags of 0x001 do not.
      if (records[i].flags & kNotListed) continue;
      JSValueRef e = makeElement(ctx, Element::DVBService, &records[i]);
      // makeElement gives back a script value, so failure is tested as a script null and not as a
      // null pointer as with the deliveries above.
      if (jscore_value_is_null(ctx, e)) break;
      jscore_object_set_property_at_index(ctx, array, index++, e, nullptr);
    }
    release(records);
    // `count` is the answer of the counting call, taken before flagged services are left out.
    DVBJSI_LOG("[DVBSI] %d services array.\n", count);
    return array ? static_cast<JSValueRef>(array) : emptyArray(ctx);
  });
}

// ---- DVBBouquet ---------------------------------------------------------------------------

void DVBBouquet_finalize(JSObjectRef object) { finalizeRecord(object); }

JSValueRef DVBBouquet_get_bouquetId(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withBouquet(ctx, object, [ctx](uint16_t id) { return number(ctx, id); });
}

JSValueRef DVBBouquet_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withBouquet(ctx, object, [ctx](uint16_t id) {
    char name[kNameSize] = {};
    // A bouquet without a name reads as an empty string; undefined is left for an object without a
    // bouquet id.
    if (siFronts().getBouquetName(id, nullptr, name, static_cast<int>(sizeof name)) <= 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    return text(ctx, name);
  });
}

// The bouquet's services the core knows; undefined when the bouquet lists none.
JSValueRef DVBBouquet_get_services(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withBouquet(ctx, object, [ctx](uint16_t id) {
    const int count = siFronts().getBouquetServices(id, nullptr, 0);
    if (count <= 0) return undefined(ctx);
    std::vector<DvbShellBouquetService> entries(static_cast<size_t>(count));
    int got = siFronts().getBouquetServices(id, entries.data(), count);
    got = got < 0 ? 0 : (got > count ? count : got);
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    unsigned index = 0;
    BrellianService record{};
    for (int i = 0; array && i < got; ++i) {
      const DvbShellBouquetService &s = entries[static_cast<size_t>(i)];
      const uint16_t triple[3] = {s.originalNetworkId, s.transportStreamId, s.serviceId};
      // Cleared on each turn, so that no field of the service before stays behind where getService
      // does not fill one in.
      record = BrellianService{};
      // A service that cannot be found is passed over, while a failed object ends the loop. With 4
      // entries of which the second is unknown, the array holds 3 elements at indexes 0 to 2.
      if (fronts().getService(triple, &record) != 1) continue;
      JSValueRef e = makeElement(ctx, Element::DVBService, &record);
      if (jscore_value_is_null(ctx, e)) break;
      jscore_object_set_property_at_index(ctx, array, index++, e, nullptr);
    }
    DVBJSI_LOG("[DVBSI] %d services array.\n", count);
    return array ? static_cast<JSValueRef>(array) : emptyArray(ctx);
  });
}

JSValueRef DVBBouquet_get_offChannel(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withBouquet(ctx, object, [ctx](uint16_t id) {
    BrellianChannel channel{};
    // Undefined covers a missing current user as well as a user without an off channel.
    if (!offChannelOf(id, channel)) return undefined(ctx);
    return makeElement(ctx, Element::Channel, &channel);
  });
}

// ---- DVBApplication -----------------------------------------------------------------------

void DVBApplication_finalize(JSObjectRef object) { finalizeRecord(object); }

namespace {

// The counterpart of withDelivery for application records; the getters of DVBApplication go
// through it, directly or by way of keyText.
template <typename Read>
JSValueRef withKey(JSContextRef ctx, JSObjectRef object, Read read) {
  DvbServiceAppRecord *k = recordIn<DvbServiceAppRecord>(object);
  return k ? read(*k) : undefined(ctx);
}

// `entry` names a member of the table and not a function, so the function is read from siFronts()
// at the time of each call and a changed entry takes effect at once. Both the name and the path
// are read this way.
JSValueRef keyText(JSContextRef ctx, JSObjectRef object, int (*SiFronts::*entry)(const DvbServiceAppRecord *, char *, int)) {
  return withKey(ctx, object, [ctx, entry](DvbServiceAppRecord &k) {
    char buffer[260] = {};
    auto get = siFronts().*entry;
    // A null table entry is treated like a failed call: the text is empty.
    if (!get || get(&k, buffer, static_cast<int>(sizeof buffer)) <= 0) buffer[0] = '\0';
    buffer[sizeof buffer - 1] = '\0';
    return text(ctx, buffer);
  });
}

}  // namespace

// Each use writes one getter that answers a single number of the record. The first argument ends
// the function's name and the second names the field; they are given apart because they can
// differ, as with type and applicationType.
#define DVBJSI_APP_FIELD(name, field)                                                                        \
  JSValueRef DVBApplication_get_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {  \
    return withKey(ctx, object, [ctx](DvbServiceAppRecord &k) { return number(ctx, k.field); });                 \
  }
DVBJSI_APP_FIELD(ONId, originalNetworkId)
DVBJSI_APP_FIELD(TSId, transportStreamId)
DVBJSI_APP_FIELD(serviceId, serviceId)
DVBJSI_APP_FIELD(componentTag, componentTag)
DVBJSI_APP_FIELD(controlCode, controlCode)
DVBJSI_APP_FIELD(type, applicationType)
DVBJSI_APP_FIELD(applicationId, applicationId)
DVBJSI_APP_FIELD(organizationId, organisationId)
DVBJSI_APP_FIELD(timeoutValue, timeout)
#undef DVBJSI_APP_FIELD

// The frequency of the delivery of the application's transport stream; 0 when none is known.
JSValueRef DVBApplication_get_frequency(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withKey(ctx, object, [ctx](DvbServiceAppRecord &k) {
    DVBDelSys d{};
    // The record is only a local one to receive the answer. A stream without a known delivery
    // gives the number 0, and undefined still means an object without a record.
    if (fronts().getDeliveryByTS(k.originalNetworkId, k.transportStreamId, &d) != 1) return number(ctx, 0);
    return number(ctx, DVBDelSys_getFrequency(&d));
  });
}
JSValueRef DVBApplication_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return keyText(ctx, object, &SiFronts::appName);
}
JSValueRef DVBApplication_get_path(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return keyText(ctx, object, &SiFronts::appPath);
}

JSValueRef DVBApplication_call_closedNotify(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],
                                            JSValueRef *) {
  const DvbServiceAppRecord *k = recordIn<DvbServiceAppRecord>(self);
  // The record and the table entry may each be missing, and then nobody is told. The page gets
  // null in every case.
  if (k && siFronts().appClosed) siFronts().appClosed(k);
  return jscore_value_make_null(ctx);
}
JSValueRef DVBApplication_call_ExecHtmApp(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef[],
                                          JSValueRef *) {
  if (argc == 4) DVBJSI_LOG("TODO.\n");
  return jscore_value_make_null(ctx);
}

}  // namespace dvbjsi

// The size passed has to be that of the type which recordIn later casts to for the same slot; the
// same holds for the other makers below.
extern "C" JSObjectRef DVBApplication_makeObject(JSContextRef ctx, const DvbServiceAppRecord *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_application, record, sizeof(DvbServiceAppRecord));
}

extern "C" JSObjectRef DVBNetwork_makeObject(JSContextRef ctx, const DvbCurrentNetwork *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_network, record, sizeof(DvbCurrentNetwork));
}

extern "C" JSObjectRef DVBDelivery_makeObject(JSContextRef ctx, const DVBDelSys *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_delivery, record, sizeof(DVBDelSys));
}

// The address is that of the parameter and is good only until this function returns, so the object
// has to keep its own copy of the two bytes.
extern "C" JSObjectRef DVBBouquet_makeObject(JSContextRef ctx, uint16_t bouquetId) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::g_bouquet, &bouquetId, sizeof bouquetId);
}
