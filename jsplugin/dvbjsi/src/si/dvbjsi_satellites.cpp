// The satellite set-up objects: Satellites (the list of all satellites), Satellite (one
// satellite's record: LNB and DiSEqC settings), Transponders (one satellite's transponder
// list, its satellite id as private value) and Transponder (one satellite delivery). Every
// change goes to the core at once and succeeds only when the core takes it; the lists keep
// nothing and ask the core again on each member. An index is checked against the core's count
// before any record is asked for, and only that many records are allocated.
#include "dvbjsi_si.h"

#include "dvbjsi_helpers.h"

#include <cstdint>
#include <cstring>
#include <strings.h>
#include <type_traits>
#include <vector>

namespace dvbjsi {

namespace {

// The handles of the two list classes belong to this code: classHandle gives them when a list is
// made and releaseClass drops them. The slots of Satellite and Transponder are looked up by name
// instead, through satelliteSlot and transponderSlot.
ClassSlot g_satellites{&kSatellitesDefinition};
ClassSlot g_transponders{&kTranspondersDefinition};
// Set by the first Satellites_makeObject that gets a class handle and cleared by
// Satellites_releaseClass, so the set-up runs once per life of the class handle, not once per
// object.
bool g_prepared = false; // the core was asked to prepare its satellite set-up

// The core's satellite changes: the whole record, or its name.
constexpr int kWholeRecord = 0;
constexpr int kName = 1;
// Name buffers (the terminator counted).
constexpr size_t kNameSize = 260;
// The most satellites or transponders a list member looks at.
constexpr int kMaxEntries = 4096;
// A service record's flag bit that leaves it out of a transponder's services.
constexpr uint32_t kNotListed = 1u << 11;
// The satellite flag word's selected bit.
constexpr uint32_t kSelected = 1u << 1;
// The delivery type that Transponder_get_frequency stamps on a record.
constexpr uint8_t kSatelliteType = 3;

// Short makers for the answers below. The getters answer undefined when the object has no record;
// null is mostly the answer of a command that has nothing to report.
JSValueRef null(JSContextRef ctx) { return jscore_value_make_null(ctx); }
JSValueRef undefined(JSContextRef ctx) { return jscore_value_make_undefined(ctx); }
JSValueRef number(JSContextRef ctx, double n) { return jscore_value_make_number(ctx, n); }
JSValueRef text(JSContextRef ctx, const char *utf8) { return jscore_value_make_string_utf8(ctx, utf8); }

// The result of globalClass is dereferenced at once, so both names must stay known to it. The slot
// is looked up on each call and not kept here.
ClassSlot &satelliteSlot() { return *globalClass("Satellite"); }
ClassSlot &transponderSlot() { return *globalClass("Transponder"); }

// The record type picks the class slot the object is looked up with, so a caller names only the
// type. Null means there is no record to work on, and callers must test for it.
template <typename Record>
Record *recordIn(JSObjectRef object) {
  // The choice below has only two branches: without this assertion a third record type would
  // silently be looked up with the transponder slot.
  static_assert(std::is_same_v<Record, DvbjsiSatellite> || std::is_same_v<Record, DvbjsiTransponder>);
  return static_cast<Record *>(
      privateOf(object, std::is_same_v<Record, DvbjsiSatellite> ? satelliteSlot() : transponderSlot()));
}

// ---- the core's lists -----------------------------------------------------------------------

int satelliteCount() {
  // A null buffer with room for 0 asks for the number alone. A negative answer counts as 0 and a
  // large one is cut to kMaxEntries: -1 gives 0 and 5000 gives 4096. This bounds the vector
  // satelliteAt allocates.
  const int n = siFronts().getSatellites(nullptr, 0);
  return n < 0 ? 0 : (n > kMaxEntries ? kMaxEntries : n);
}

// The satellite at `index` when the core lists it: the count first, then that many records.
bool satelliteAt(int32_t index, DvbjsiSatellite &out) {
  // With a count of 5, indexes 0 to 4 pass. A negative index or an empty list ends here, before
  // anything is allocated.
  const int count = satelliteCount();
  if (index < 0 || index >= count) return false;
  std::vector<DvbjsiSatellite> list(static_cast<size_t>(count));
  // The second answer is tested as well, since the core may now fill fewer records than it
  // counted. With index 4 and only 4 records filled, 4 <= 4 fails the call instead of giving out a
  // zeroed record. A negative answer fails the same way.
  if (siFronts().getSatellites(list.data(), count) <= index) return false;
  out = list[static_cast<size_t>(index)];
  return true;
}

// The core is asked with a record that is zero except for its satellite id, so the id alone must
// be enough to find the satellite. The limits are those of satelliteCount.
int transponderCount(uint16_t satelliteId) {
  DvbjsiSatellite satellite{};
  satellite.satelliteId = satelliteId;
  const int n = siFronts().getTransponders(&satellite, nullptr, 0);
  return n < 0 ? 0 : (n > kMaxEntries ? kMaxEntries : n);
}

// Works as satelliteAt does, for one satellite's list. Only the delivery comes out: the caller
// fills in the satellite id and the stored mark of the record around it. `out` is left alone on
// failure.
bool transponderAt(uint16_t satelliteId, int32_t index, DVBDelSys &out) {
  const int count = transponderCount(satelliteId);
  if (index < 0 || index >= count) return false;
  DvbjsiSatellite satellite{};
  satellite.satelliteId = satelliteId;
  std::vector<DVBDelSys> list(static_cast<size_t>(count));
  if (siFronts().getTransponders(&satellite, list.data(), count) <= index) return false;
  out = list[static_cast<size_t>(index)];
  return true;
}

// ---- Satellite --------------------------------------------------------------------------

template <typename Read>
JSValueRef withSatellite(JSContextRef ctx, JSObjectRef object, Read read) {
  // `read` gets the object's own record by reference, not a copy, so whatever it changes stays in
  // the object. It is not called when there is no record, and the page then sees undefined.
  DvbjsiSatellite *s = recordIn<DvbjsiSatellite>(object);
  return s ? read(*s) : undefined(ctx);
}

// Writes the copy, then hands the whole record to the core: true when the core took it. The
// copy keeps the written value either way, as the core's record would be read again.
template <typename Write>
bool writeSatellite(JSObjectRef object, Write write) {
  DvbjsiSatellite *s = recordIn<DvbjsiSatellite>(object);
  // Without a record `write` is not run and the core is not asked.
  if (!s) return false;
  write(*s);
  // The last argument carries a value only for a name change, so it is 0 for the whole record. Any
  // answer but 0 counts as taken.
  return siFronts().setSatelliteProperty(s, kWholeRecord, 0) != 0;
}

// The field is a template argument, so one body serves every int32_t member. A field of another
// type does not fit and needs a getter and setter of its own, as the LNB frequencies have.
template <int32_t DvbjsiSatellite::*Field>
JSValueRef satelliteField(JSContextRef ctx, JSObjectRef object) {
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) { return number(ctx, s.*Field); });
}
template <int32_t DvbjsiSatellite::*Field>
bool setSatelliteField(JSContextRef ctx, JSObjectRef object, JSValueRef value, JSValueRef *exception) {
  // The value is converted before the record is looked up, and the lambda takes the finished
  // number by value.
  const int32_t n = readInt32(ctx, value, exception);
  return writeSatellite(object, [n](DvbjsiSatellite &s) { s.*Field = n; });
}

// ---- Transponder ------------------------------------------------------------------------

template <typename Read>
JSValueRef withTransponder(JSContextRef ctx, JSObjectRef object, Read read) {
  DvbjsiTransponder *t = recordIn<DvbjsiTransponder>(object);
  return t ? read(*t) : undefined(ctx);
}

// Writes the copy; a transponder of a satellite hands it to the core and succeeds only when the
// core takes it, one without a satellite keeps the change.
template <typename Write>
bool writeTransponder(JSObjectRef object, Write write) {
  DvbjsiTransponder *t = recordIn<DvbjsiTransponder>(object);
  if (!t) return false;
  write(*t);
  // Satellite id 0 marks a transponder made by the constructor and not yet added. Its edits stay
  // in the object until Transponder_call_add gives it an id; from then on each write goes to the
  // core.
  if (t->satelliteId == 0) return true;
  return siFronts().setTransponderProperty(t, kWholeRecord) != 0;
}

// Only the low 4 bits name the polarisation. 0x12 gives 2 and so "V"; 0 and the values 5 to 15
// give an empty text. The order of the names must match the letters in Transponder_set_POL, which
// stores the letter's position plus 1.
const char *polarisationName(uint8_t word) {
  static const char *const kNames[] = {"", "H", "V", "L", "R"};
  const unsigned p = word & 0x0Fu;
  return p <= 4 ? kNames[p] : "";
}

// ---- Transponders -----------------------------------------------------------------------

uint16_t satelliteOfList(JSObjectRef object) {
  // The private value is the satellite id itself, stored in the pointer's bits, so it must not be
  // dereferenced or released. An object without private data reads as id 0, which the members take
  // as no satellite.
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(privateOf(object, g_transponders)));
}

}  // namespace

// ---- Satellites -----------------------------------------------------------------------------

JSValueRef Satellites_get_length(JSContextRef ctx, JSObjectRef, JSStringRef, JSValueRef *) {
  return number(ctx, satelliteCount());
}

JSValueRef Satellites_call_getAt(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef *exception) {
  // Exactly one argument is accepted; with none or with two the core is not asked.
  if (argc != 1) return undefined(ctx);
  DvbjsiSatellite record{};
  if (!satelliteAt(readInt32(ctx, argv[0], exception), record)) return undefined(ctx);
  // Each call makes a new object from the record just read, so two calls with the same index give
  // two objects whose later edits do not show in each other.
  JSObjectRef object = Satellite_makeObject(ctx, &record);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

JSValueRef Satellites_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  // The 1 answered below is fixed and does not report how the saving went.
  siFronts().saveSatellites();
  return number(ctx, 1);
}

JSValueRef Satellites_call_deleteAllSatellites(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                               JSValueRef *) {
  // Id 0 stands for all satellites here, where deleteSatellite passes the id of one. Saving comes
  // second so that what is saved is the emptied list.
  siFronts().deleteSatellites(0);
  siFronts().saveSatellites();
  return null(ctx);
}

// Only an index the core lists deletes: any other deletes nothing.
JSValueRef Satellites_call_deleteSatellite(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                           const JSValueRef argv[], JSValueRef *exception) {
  if (argc != 1) return null(ctx);
  DvbjsiSatellite record{};
  if (!satelliteAt(readInt32(ctx, argv[0], exception), record)) return null(ctx);
  // The core deletes by id while the page gives a position, which is why the record is fetched
  // first. Later satellites may then stand at other positions, so an index kept by the page can be
  // out of date after this.
  siFronts().deleteSatellites(record.satelliteId);
  siFronts().saveSatellites();
  return null(ctx);
}

// ---- Satellite --------------------------------------------------------------------------

void Satellite_finalize(JSObjectRef object) {
  // The object owns its record block. The private pointer is cleared after the release so that
  // nothing can reach the freed block through the object.
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

// A new satellite when the core makes one; while it refuses, the constructor itself.
JSObjectRef Satellite_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                        JSValueRef *) {
  DvbjsiSatellite record{};
  // An answer of 0 is the refusal. The constructor is also the result when the core made a
  // satellite but no object could be made for it.
  if (siFronts().newSatellite(&record) == 0) return constructor;
  JSObjectRef object = Satellite_makeObject(ctx, &record);
  return object ? object : constructor;
}

JSValueRef Satellite_get_id(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) { return number(ctx, s.satelliteId); });
}

JSValueRef Satellite_get_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) {
    char name[kNameSize] = {};
    // The name is asked from the core on each read and not taken from the object's record. An
    // answer of 0 or less gives an empty text, whatever was left in the buffer.
    if (siFronts().getSatelliteName(&s, name, static_cast<int>(sizeof name)) <= 0) name[0] = '\0';
    // Ends the text even if the core filled all 260 bytes.
    name[sizeof name - 1] = '\0';
    return text(ctx, name);
  });
}
bool Satellite_set_name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  DvbjsiSatellite *s = recordIn<DvbjsiSatellite>(object);
  if (!s) return false;
  char name[kNameSize];
  readText(ctx, value, name, sizeof name, exception);
  // The name goes straight to the core with the kName change, not through writeSatellite, as no
  // field of the object's record is written. The text travels as a pointer in the integer argument
  // and points at a local buffer, so it is valid only during this call.
  return siFronts().setSatelliteProperty(s, kName, reinterpret_cast<intptr_t>(name)) != 0;
}

// Makes a getter and setter pair for a plain int32_t field. Two names are needed because the
// page's spelling can differ from the record's, as with DiSEqC10Status and diseqc10Status.
#define DVBJSI_SATELLITE_FIELD(name, field)                                                                      \
  JSValueRef Satellite_get_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {            \
    return satelliteField<&DvbjsiSatellite::field>(ctx, object);                                                 \
  }                                                                                                              \
  bool Satellite_set_##name(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *e) { \
    return setSatelliteField<&DvbjsiSatellite::field>(ctx, object, value, e);                                    \
  }
DVBJSI_SATELLITE_FIELD(tone22KStatus, tone22KStatus)
DVBJSI_SATELLITE_FIELD(DiSEqC10Status, diseqc10Status)
DVBJSI_SATELLITE_FIELD(DiSEqC12Status, diseqc12Status)
DVBJSI_SATELLITE_FIELD(LNBType, lnbType)
DVBJSI_SATELLITE_FIELD(LNBPower, lnbPower)
#undef DVBJSI_SATELLITE_FIELD

JSValueRef Satellite_get_DiSEqC12Position(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) {
    // The position is readable only while DiSEqC 1.2 is on, that is while the status is 1. The
    // setter has no such test, so a page may write the position first and switch the status on
    // afterwards.
    if (s.diseqc12Status != 1) {
      DVBJSI_LOG("Satellite.DiSEqC12Status is not work, Satellite.DiSEqC12Position is meaningless!\n");
      return undefined(ctx);
    }
    return number(ctx, s.diseqc12Position);
  });
}
bool Satellite_set_DiSEqC12Position(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value,
                                    JSValueRef *exception) {
  return setSatelliteField<&DvbjsiSatellite::diseqc12Position>(ctx, object, value, exception);
}

// The LNB frequencies are kept in units of 100 of the page's unit.
JSValueRef Satellite_get_LNBFreqLow(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  // The widening to double comes before the multiplication, so a product past 32 bits does not
  // wrap: 50000000 stored reads as 5000000000.
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) { return number(ctx, static_cast<double>(s.lnbFreqLow) * 100); });
}
bool Satellite_set_LNBFreqLow(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const auto n = static_cast<uint32_t>(readInt32(ctx, value, exception));
  // The division drops the remainder: 10750050 is stored as 107500 and reads back as 10750000.
  return writeSatellite(object, [n](DvbjsiSatellite &s) { s.lnbFreqLow = n / 100; });
}
JSValueRef Satellite_get_LNBFreqHigh(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) {
    // The high frequency is readable only for LNB type 1. As with the DiSEqC 1.2 position, the
    // setter stores it whatever the type is, so the two may be set in either order.
    if (s.lnbType != 1) {
      DVBJSI_LOG("Satellite.LNBtype is not 1, Satellite.LNBFreqHigh is meaningless!\n");
      return undefined(ctx);
    }
    return number(ctx, static_cast<double>(s.lnbFreqHigh) * 100);
  });
}
bool Satellite_set_LNBFreqHigh(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const auto n = static_cast<uint32_t>(readInt32(ctx, value, exception));
  return writeSatellite(object, [n](DvbjsiSatellite &s) { s.lnbFreqHigh = n / 100; });
}

JSValueRef Satellite_get_isSelected(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  // The page gets 1 or 0, not the masked bit, whose value would be 2.
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) { return number(ctx, (s.flags & kSelected) ? 1 : 0); });
}
bool Satellite_set_isSelected(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const int flag = readFlag(ctx, value, exception);
  // The other bits of the flag word must survive, since the whole record goes to the core: flags 5
  // become 7 when selected, and 7 goes back to 5 when not.
  return writeSatellite(object, [flag](DvbjsiSatellite &s) { s.flags = flag ? (s.flags | kSelected) : (s.flags & ~kSelected); });
}

JSValueRef Satellite_get_transponders(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withSatellite(ctx, object, [ctx](DvbjsiSatellite &s) {
    // The list is given only the satellite id, so it does not depend on this object's record and
    // may outlive it.
    JSObjectRef list = Transponders_makeObject(ctx, s.satelliteId);
    return list ? static_cast<JSValueRef>(list) : undefined(ctx);
  });
}

// The motor members send no command: they read their arguments and answer null.
JSValueRef Satellite_call_motorDrive(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,
                                     const JSValueRef argv[], JSValueRef *exception) {
  return withSatellite(ctx, self, [&](DvbjsiSatellite &s) {
    // The last argument is the one read: the first of one, the second of two. Reading it can run
    // the page's conversion and report an exception, which is the only effect. With another
    // argument count, or with DiSEqC 1.2 off, nothing is read.
    if ((argc == 1 || argc == 2) && s.diseqc12Status == 1) readInt32(ctx, argv[argc - 1], exception);
    return null(ctx);
  });
}
JSValueRef Satellite_call_motorStop(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],
                                    JSValueRef *) {
  // The record is looked up only to tell the answers apart: null for a real satellite, undefined
  // for an object without a record.
  return withSatellite(ctx, self, [ctx](DvbjsiSatellite &) { return null(ctx); });
}
JSValueRef Satellite_call_motorReset(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],
                                     JSValueRef *) {
  return withSatellite(ctx, self, [ctx](DvbjsiSatellite &) { return null(ctx); });
}
JSValueRef Satellite_call_motorLimit(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,
                                     const JSValueRef argv[], JSValueRef *exception) {
  return withSatellite(ctx, self, [&](DvbjsiSatellite &) {
    if (argc == 1) readInt32(ctx, argv[0], exception);
    return null(ctx);
  });
}
JSValueRef Satellite_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t, const JSValueRef[],
                               JSValueRef *) {
  return withSatellite(ctx, self, [ctx](DvbjsiSatellite &) {
    // Takes no satellite, so it saves the whole set-up and not just this object's record.
    siFronts().saveSatellites();
    return number(ctx, 1);
  });
}

// ---- Transponder ------------------------------------------------------------------------

void Transponder_finalize(JSObjectRef object) {
  release(jscore_object_get_private(object));
  jscore_object_set_private(object, nullptr);
}

// A new transponder of no satellite with an empty delivery; the core is not asked.
JSObjectRef Transponder_callAsConstructor(JSContextRef ctx, JSObjectRef constructor, size_t, const JSValueRef[],
                                          JSValueRef *) {
  // The satellite id stays 0, so writeTransponder keeps every edit in the object until add is
  // called.
  DvbjsiTransponder record{};
  record.stored = 1;
  JSObjectRef object = Transponder_makeObject(ctx, &record);
  return object ? object : constructor;
}

// Reading the frequency marks the delivery as a satellite one.
JSValueRef Transponder_get_frequency(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &t) {
    // This changes the object's own record even though it is a read, and the core is not told. The
    // new type reaches it with the next write that hands over the record.
    t.delivery.type = kSatelliteType;
    return number(ctx, static_cast<double>(t.delivery.frequency) * 100);
  });
}
bool Transponder_set_frequency(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const auto n = static_cast<uint32_t>(readInt32(ctx, value, exception));
  // The division is done unsigned, so the result is at most 42949672 and fits the signed field. As
  // with the LNB frequencies, the last two decimal digits are lost.
  return writeTransponder(object, [n](DvbjsiTransponder &t) { t.delivery.frequency = static_cast<int32_t>(n / 100); });
}

JSValueRef Transponder_get_symbolRate(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &t) { return number(ctx, DVBDelSys_getSymbolRate(&t.delivery)); });
}
bool Transponder_set_symbolRate(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  const int32_t n = readInt32(ctx, value, exception);
  return writeTransponder(object, [n](DvbjsiTransponder &t) { t.delivery.symbol_rate = n; });
}

JSValueRef Transponder_get_modulation(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &t) {
    const int code = DVBDelSys_getModulation(&t.delivery);
    // Codes 1 to 11 have names; 0 and anything outside that range read as "QPSK".
    return text(ctx, code >= 1 && code <= 11 ? modulationName(code) : "QPSK");
  });
}
bool Transponder_set_modulation(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  char name[128];
  readText(ctx, value, name, sizeof name, exception);
  int code = modulationCode(name);
  // Codes 1 to 5, 10 and 11 are kept; 0 and 6 to 9 are stored as 11. For example 7 becomes 11,
  // while 10 stays 10.
  if (code == 0 || (code > 5 && code < 10)) code = 11;
  return writeTransponder(object, [code](DvbjsiTransponder &t) { t.delivery.modulation = static_cast<uint8_t>(code); });
}

JSValueRef Transponder_get_POL(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &t) { return text(ctx, polarisationName(t.delivery.tail.satellite.polarization)); });
}
// "H", "V", "L", "R" (any letter case) set the low 4 bits; any other text keeps the value.
bool Transponder_set_POL(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef value, JSValueRef *exception) {
  char name[8];
  readText(ctx, value, name, sizeof name, exception);
  static const char *const kLetters[] = {"H", "V", "L", "R"};
  int code = 0;
  // The loop ends at the first match, as code is then no longer 0. "v" matches at i = 1 and gives
  // 2, the number polarisationName turns back into "V".
  for (int i = 0; i < 4 && !code; ++i)
    if (strcasecmp(name, kLetters[i]) == 0) code = i + 1;
  // An unknown text counts as success when the object has a record, without a call to the core,
  // and fails only when there is none.
  if (!code) return recordIn<DvbjsiTransponder>(object) != nullptr;
  return writeTransponder(object, [code](DvbjsiTransponder &t) {
    uint8_t &word = t.delivery.tail.satellite.polarization;
    // The high 4 bits of the byte are carried over: 0x31 set to "V" becomes 0x32.
    word = static_cast<uint8_t>((word & 0xF0u) | static_cast<unsigned>(code));
  });
}

JSValueRef Transponder_get_signalQuality(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  // The value is a constant 0 for any transponder with a record; no reception is measured.
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &) { return number(ctx, 0); });
}
JSValueRef Transponder_get_signalStrength(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &) { return number(ctx, 0); });
}

JSValueRef Transponder_get_services(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  return withTransponder(ctx, object, [ctx](DvbjsiTransponder &t) {
    // The array is made before the services are counted, so a transponder without services, or a
    // failed allocation of the records, still gives the page an array, an empty one.
    JSObjectRef array = jscore_object_make_array(ctx, 0, nullptr, nullptr);
    const int count = fronts().enumService(&t.delivery, nullptr, 0);
    if (count <= 0 || !array) return array ? static_cast<JSValueRef>(array) : undefined(ctx);
    auto *records = static_cast<BrellianService *>(allocate(static_cast<size_t>(count), sizeof(BrellianService)));
    if (!records) return static_cast<JSValueRef>(array);
    int got = fronts().enumService(&t.delivery, records, count);
    // The second answer is held between 0 and the allocated count, because the loop below must not
    // read past the block if the core now reports more services than before.
    got = got < 0 ? 0 : (got > count ? count : got);
    // Counts the elements stored, apart from i, so that skipped records leave no holes: if record
    // 1 of 0, 1 and 2 is not listed, records 0 and 2 land at indexes 0 and 1.
    unsigned index = 0;
    for (int i = 0; i < got; ++i) {
      if (records[i].flags & kNotListed) continue;
      JSValueRef e = makeElement(ctx, Element::DVBService, &records[i]);
      // An element that cannot be made ends the filling, and the page gets those made so far.
      // Leaving by break and not by return matters, since the record block is released after the
      // loop.
      if (jscore_value_is_null(ctx, e)) break;
      jscore_object_set_property_at_index(ctx, array, index++, e, nullptr);
    }
    // The elements outlive this block, so they must not point into it.
    release(records);
    return static_cast<JSValueRef>(array);
  });
}

// With one Satellite that has a record: the transponder joins it and the core adds it.
JSValueRef Transponder_call_add(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc, const JSValueRef argv[],
                                JSValueRef *) {
  DvbjsiTransponder *t = recordIn<DvbjsiTransponder>(self);
  if (!t || argc != 1) return undefined(ctx);
  // The argument must yield a record through the Satellite slot; otherwise the transponder is left
  // unchanged.
  auto *satellite = static_cast<DvbjsiSatellite *>(recordOf(ctx, argv[0], {&satelliteSlot()}));
  if (!satellite) return undefined(ctx);
  // The id and the stored mark are set before the call so that the core sees them in the record.
  // The id also switches writeTransponder from keeping edits in the object to sending them to the
  // core.
  t->satelliteId = satellite->satelliteId;
  t->stored = 1;
  siFronts().addTransponder(satellite, t);
  return null(ctx);
}

// ---- Transponders -----------------------------------------------------------------------

JSValueRef Transponders_get_length(JSContextRef ctx, JSObjectRef object, JSStringRef, JSValueRef *) {
  const uint16_t id = satelliteOfList(object);
  // Id 0 answers undefined and not 0, which keeps a list without a satellite apart from a
  // satellite without transponders.
  return id ? number(ctx, transponderCount(id)) : undefined(ctx);
}

JSValueRef Transponders_call_getAt(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,
                                   const JSValueRef argv[], JSValueRef *exception) {
  const uint16_t id = satelliteOfList(self);
  if (!id || argc != 1) return undefined(ctx);
  DvbjsiTransponder record{};
  if (!transponderAt(id, readInt32(ctx, argv[0], exception), record.delivery)) return undefined(ctx);
  // transponderAt filled only the delivery. Without the id the new object would count as having no
  // satellite, and its edits would not reach the core.
  record.satelliteId = id;
  record.stored = 1;
  JSObjectRef object = Transponder_makeObject(ctx, &record);
  return object ? static_cast<JSValueRef>(object) : undefined(ctx);
}

JSValueRef Transponders_call_save(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef *) {
  // Does not look at the list's satellite: the whole set-up is saved. Unlike save on Satellites
  // and Satellite, it answers null and not 1.
  siFronts().saveSatellites();
  return null(ctx);
}

JSValueRef Transponders_call_deleteAllTransponders(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t,
                                                   const JSValueRef[], JSValueRef *) {
  const uint16_t id = satelliteOfList(self);
  if (!id) return undefined(ctx);
  DvbjsiSatellite satellite{};
  satellite.satelliteId = id;
  // A null transponder stands for all of this satellite's transponders, where deleteTransponder
  // passes the one record.
  siFronts().deleteTransponders(&satellite, nullptr);
  siFronts().saveSatellites();
  return null(ctx);
}

JSValueRef Transponders_call_deleteTransponder(JSContextRef ctx, JSObjectRef, JSObjectRef self, size_t argc,
                                               const JSValueRef argv[], JSValueRef *exception) {
  const uint16_t id = satelliteOfList(self);
  // A list without a satellite answers undefined before the arguments are looked at. After that
  // the answer is null, whether or not something was deleted.
  if (!id) return undefined(ctx);
  if (argc != 1) return null(ctx);
  DvbjsiTransponder record{};
  if (!transponderAt(id, readInt32(ctx, argv[0], exception), record.delivery)) return null(ctx);
  record.satelliteId = id;
  DvbjsiSatellite satellite{};
  satellite.satelliteId = id;
  // The core is handed the delivery read at that index, not the index itself, so the record must
  // be fetched first.
  siFronts().deleteTransponders(&satellite, &record);
  siFronts().saveSatellites();
  return null(ctx);
}

}  // namespace dvbjsi

extern "C" JSObjectRef Satellites_makeObject(JSContextRef ctx) {
  JSClassRef handle = dvbjsi::classHandle(dvbjsi::g_satellites);
  if (!handle) return nullptr;
  // The preparation comes after the handle test, so a failed class leaves it for the next call. It
  // also comes before the object exists, so the page cannot ask for satellites ahead of it.
  if (!dvbjsi::g_prepared) {
    dvbjsi::g_prepared = true;
    dvbjsi::siFronts().initSatellites();
  }
  // No private data is set, as the members ask the core on each use.
  return jscore_object_make(ctx, handle, nullptr);
}

// The size passed must match the record type that recordIn reads back for this slot.
extern "C" JSObjectRef Satellite_makeObject(JSContextRef ctx, const DvbjsiSatellite *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::satelliteSlot(), record, sizeof(DvbjsiSatellite));
}

extern "C" JSObjectRef Transponder_makeObject(JSContextRef ctx, const DvbjsiTransponder *record) {
  return dvbjsi::makeRecordObject(ctx, dvbjsi::transponderSlot(), record, sizeof(DvbjsiTransponder));
}

extern "C" JSObjectRef Transponders_makeObject(JSContextRef ctx, uint16_t satelliteId) {
  JSClassRef handle = dvbjsi::classHandle(dvbjsi::g_transponders);
  // The id is widened to pointer size and stored as the private value, with no memory behind it;
  // satelliteOfList turns it back. Id 0 becomes a null private value, so such a list has no length
  // and no entries.
  return handle ? jscore_object_make(ctx, handle, reinterpret_cast<void *>(static_cast<uintptr_t>(satelliteId))) : nullptr;
}

extern "C" void Satellites_releaseClass(void) {
  dvbjsi::releaseClass(dvbjsi::g_satellites);
  // Makes the next Satellites_makeObject prepare the core's set-up again along with the new class
  // handle.
  dvbjsi::g_prepared = false;
}

extern "C" void Satellite_releaseClasses(void) {
  // The Transponders class goes together with Satellite, whose `transponders` member makes those
  // lists. The single Transponder class has its own release below.
  dvbjsi::releaseClass(dvbjsi::g_transponders);
  dvbjsi::releaseClass(dvbjsi::satelliteSlot());
}

extern "C" void Transponder_releaseClasses(void) { dvbjsi::releaseClass(dvbjsi::transponderSlot()); }
