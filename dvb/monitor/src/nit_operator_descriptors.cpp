// The operators' parsers of private NIT descriptors and the tables that choose them. Every
// parser walks its loop through DescriptorLoop and reads a body through FieldReader: a body
// shorter than its fields, or inner lengths past the body, skip the descriptor with a log line.
#include <cstdio>
#include <cstring>
#include <string>

#include "dvb_nit_monitor.h"
#include "dvb_vod.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "nit_descriptors.h"
#include "sdk_module.h"

namespace {

using monitor::Descriptor;
using monitor::DescriptorLoop;
using monitor::FieldReader;

// Turns an operator's private NIT descriptors into monitor slots, manager properties and
// centre-frequency lists for the VOD data manager. The two tables at the end map an operator code
// to a parser for the network loop and one for a transport stream's loop, and a code may have just
// one of them. Version parsers compare a descriptor with the value stored earlier and set the
// caller's flag when it differs. Frequencies gather in the shared NIT state block, are handed over
// as one list and then dropped. The linkage ids in that block tie the stream parsers to the stream
// they serve.
constexpr char kTag[] = "[DVBCORE][DVBMONITOR]";
// The limit is inclusive and applies to the encoded values: 0x4740000 and 0x4741000 differ by 4096
// and match, 0x4741001 does not.
constexpr uint32_t kSameFrequency = 4096;
constexpr int kEntranceGrowth = 2;
constexpr size_t kRegionCharacters = 15;

// The smaller value is subtracted from the larger, as an unsigned difference taken the other way
// would wrap to a huge number.
bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= kSameFrequency; }

// Returns void so that a void handler can log and leave in one statement, "return skipped(...)".
void skipped(const Descriptor &d, const char *why) {
  DVBC_LOG("%s[NIT] descriptor 0x%x of %d bytes skipped: %s\n", kTag, d.tag, d.length, why);
}

// Each byte takes two digits and a space, which with the terminator fill the four characters of
// pair.
void dump(const Descriptor &d) {
  std::string hex;
  char pair[4];
  for (int i = 0; i < d.length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x ", d.body[i]);
    hex += pair;
  }
  DVBC_LOG("%s[NIT] descriptor 0x%x: %s\n", kTag, d.tag, hex.c_str());
}

// ---- The entrance list of the NIT state block: a scratch list handed to the VOD data
// manager as its centre frequencies ----

void freeEntrances(DvbMonitorNitState *s) {
  // The pointer and both counts are reset together, so the next addEntrance starts again from an
  // empty list.
  DVBC_FREE(s->entrances);
  s->entrances = nullptr;
  s->entranceCount = s->entranceCapacity = 0;
}

// False when the list cannot grow: it is then freed and emptied.
bool addEntrance(DvbMonitorNitState *s, uint32_t frequency, uint32_t symbolRate, uint32_t modulation) {
  // Capacity grows by two entries when the list is full, so five entries pass through capacities
  // 2, 4 and 6. The result of the reallocation is kept apart from s->entrances because the old
  // block survives a failure and must still be reachable to be freed.
  if (s->entranceCount >= s->entranceCapacity) {
    const int32_t capacity = s->entranceCount + kEntranceGrowth;
    auto *grown =
        static_cast<DvbMonitorEntrance *>(DVBC_REALLOC(s->entrances, static_cast<size_t>(capacity) * sizeof(DvbMonitorEntrance)));
    if (!grown) {
      DVBC_LOG("%sERR!!!\n", kTag);
      freeEntrances(s);
      return false;
    }
    s->entrances = grown;
    s->entranceCapacity = capacity;
  }
  s->entrances[s->entranceCount++] = DvbMonitorEntrance{frequency, symbolRate, modulation, 0};
  return true;
}

// A private descriptor in a cable delivery's layout (VOD system, barker) appended; false when
// the list could not grow.
bool addCableEntrance(DvbMonitorNitState *s, const Descriptor &d) {
  dump(d);
  monitor::DeliveryFields f;
  // A short body returns true: it costs one entry, while false would make the caller stop
  // collecting altogether.
  if (monitor::readCableLayout(d, f)) return addEntrance(s, f.frequency, f.symbolRate, f.modulation);
  skipped(d, "shorter than a cable delivery");
  return true;
}

// The cast needs DvbMonitorEntrance and VodCenterTS to keep the same field order as well as the
// size asserted here. An empty list sends nothing, so the centre frequencies set earlier are not
// replaced by an empty set.
void handEntrances(DvbMonitorNitState *s) {
  if (s->entranceCount > 0) {
    static_assert(sizeof(DvbMonitorEntrance) == sizeof(VodCenterTS));
    const VodCenterList list{s->entranceCount, s->entranceCapacity, reinterpret_cast<VodCenterTS *>(s->entrances)};
    VodDataManager_setProperty(nullptr, VODDATAMANAGER_PROPERTY_CENTER_FRES, &list);
  }
  freeEntrances(s);
}

// The getter writes through an untyped pointer, so the variable's width must suit the kind: kinds
// 8 and 9 are read as a byte here, 7 and 18 as a 32-bit word in monitorWord.
uint8_t monitorByte(int kind) {
  uint8_t v = 0;
  DvbMonitorMgr_getCurrentNetworkId(kind, &v);
  return v;
}

int32_t monitorWord(int kind) {
  int32_t v = 0;
  DvbMonitorMgr_getCurrentNetworkId(kind, &v);
  return v;
}

// ---- Descriptors read by more than one parser ----

// Operator 12's private NIT version (tag 0x85): a 1-byte body only.
void privateVersion(const Descriptor &d, int32_t *flag) {
  // The old version must be read before the new one is stored. 0xFF stands for no version yet:
  // going from 0xFF to 5 just stores 5, while 5 to 6 also sets the flag.
  if (d.length != 1) return;
  const uint8_t now = d.body[0], old = monitorByte(9);
  if (now != old && old != 0xFF) {
    *flag = 1;
    DVBC_LOG("%s[DVB MONITOR][NIT] NIT version updated version from %d to%d\n", kTag, old, now);
  }
  DvbMonitorMgr_setCurrentNetworkId(9, now);
}

// Operator 23's skin version (tag 0x87): acted on once per life of the monitor manager.
void skinVersion(const Descriptor &d) {
  if (monitorByte(8) != 0) return;
  FieldReader r(d.body, d.length);
  // The body is a length byte, the version text, then the URL up to the end. With 10 bytes and a
  // length of 3, the version takes 3 bytes and the URL the remaining 6.
  const int versionLength = static_cast<int>(r.u8());
  if (!r.ok() || versionLength > r.left()) {
    skipped(d, "skin version length past the body");
    return;
  }
  // Marked as done only after the length check, so a malformed descriptor does not use up the
  // single chance.
  DvbMonitorMgr_setCurrentNetworkId(8, 1);
  // The texts in the body carry no terminator; the string copies supply the one that c_str()
  // needs.
  const std::string version(reinterpret_cast<const char *>(r.here()), static_cast<size_t>(versionLength));
  r.skip(versionLength);
  const std::string url(reinterpret_cast<const char *>(r.here()), static_cast<size_t>(r.left()));
  AppDvbSkin *skin = AppDvbSkin_getHandle();
  AppDvbSkin_setProperty(skin, 4, version.c_str());
  AppDvbSkin_setProperty(skin, 3, url.c_str());
  DvbSiManager_ioctl(monitor::si(), 8355, 0);
}

// A linkage descriptor's ids and type; false for a body shorter than 7 bytes.
struct Linkage {
  uint16_t tsid, onid, sid;
  uint8_t type;
};
// The reads follow the order in the descriptor, transport stream id before network id. The
// caller's reader is left just after the type byte, ready for the private data, and r.ok() is
// tested once for all four reads.
bool readLinkage(const Descriptor &d, Linkage &l, FieldReader &r) {
  l.tsid = static_cast<uint16_t>(r.u16());
  l.onid = static_cast<uint16_t>(r.u16());
  l.sid = static_cast<uint16_t>(r.u16());
  l.type = static_cast<uint8_t>(r.u8());
  if (!r.ok()) skipped(d, "linkage shorter than its ids");
  return r.ok();
}

// ---- Network-loop parsers ----

template <typename F>
int walk(const uint8_t *loop, int length, F each) {
  DescriptorLoop descriptors(loop, length, "NIT");
  for (Descriptor d; descriptors.next(d);) each(d);
  return 1;
}

// Leaves the flag as the caller set it, unlike clearingWalk, which resets it.
int plainWalk(void *, const uint8_t *loop, int length, int, int32_t *) {
  return walk(loop, length, [](const Descriptor &) {});
}

int clearingWalk(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  *flag = 0;
  return walk(loop, length, [](const Descriptor &) {});
}

// Wants a linkage of type 0xA0 with at least 16 bytes: 7 of ids and type, 1 of manufacturer, 4 of
// hardware code and 4 of software version. Versions for a manufacturer other than 100 are ignored.
int softwareVersion(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return walk(loop, length, [&](const Descriptor &d) {
    if (d.tag != 0x4A) return;
    FieldReader r(d.body, d.length);
    Linkage l{};
    if (!readLinkage(d, l, r) || l.type != 0xA0) return;
    const uint32_t manufacturer = r.u8();
    // Read just to move the reader on to the software version.
    r.u32();  // hardware code
    const uint32_t software = r.u32();
    if (!r.ok()) return skipped(d, "software version linkage too short");
    const int32_t known = monitorWord(7);
    if (manufacturer != 100 || static_cast<int32_t>(software) == known) return;
    // A stored 0 means no version is known yet, so the first one is recorded without raising the
    // flag.
    if (known != 0) *flag = 1;
    DvbMonitorMgr_setCurrentNetworkId(7, software);
  });
}

// 474000 becomes 0x4740000: the decimal digits as hexadecimal ones, one digit further left.
uint32_t boxBcd(uint32_t value) {
  // The bound on shift leaves room for seven digits and keeps the shift below the width of the
  // type. Higher digits are dropped: 12345678 gives 0x23456780.
  uint32_t out = 0;
  for (int shift = 4; value != 0 && shift < 32; shift += 4, value /= 10) out |= (value % 10) << shift;
  return out;
}

int networkMigration(void *, const uint8_t *loop, int length, int, int32_t *) {
  return walk(loop, length, [](const Descriptor &d) {
    if (d.tag != 0x85) return;
    FieldReader r(d.body, d.length);
    const uint32_t head = r.u8();
    const uint32_t frequency = boxBcd(r.u24());
    const uint32_t symbolRate = boxBcd(r.u16());
    if (!r.ok()) return skipped(d, "network migration too short");
    // The low three bits of the head byte index this table and its top bit gives the direction. A
    // head of 0x82 means migrate 1 and index 2, hence modulation 3.
    static constexpr uint32_t kModulations[8] = {1, 2, 3, 4, 5, 8, 9, 3};
    const int migrate = (head >> 7) & 1;
    const uint32_t modulation = kModulations[head & 7];
    const int32_t network = monitorWord(18);
    DVBC_LOG("%s[DVB MONITOR NIT] if_migration_network=%d  current_network_id=%d freq=0x%x symbol=0x%x mod=%d \n", kTag,
             migrate, network, frequency, symbolRate, modulation);
    // The frequency is handed over when the bit is 1 on network 2 or 0 on network 1; other pairs
    // are just logged. The one-entry list lives on the stack and bypasses the entrance list of the
    // state block.
    if ((migrate == 1 && network == 2) || (migrate == 0 && network == 1)) {
      const VodCenterTS one{frequency, symbolRate, modulation, 0};
      const VodCenterList list{1, 1, &one};
      VodDataManager_setProperty(nullptr, VODDATAMANAGER_PROPERTY_CENTER_FRES, &list);
    }
  });
}

int privateVersionNetwork(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0x85) privateVersion(d, flag);
  });
}

int networkName(void *, const uint8_t *loop, int length, int, int32_t *) {
  return walk(loop, length, [](const Descriptor &d) {
    if (d.tag != 0xFD) return;
    // A descriptor length is one byte, at most 255, so the zeroed buffer keeps a terminator even
    // after the longest name.
    char text[256] = {};
    std::memcpy(text, d.body, static_cast<size_t>(d.length));
    DvbNitManager_setProperty(monitor::nitManager(), 10, reinterpret_cast<uintptr_t>(text));
  });
}

// Operator 15's private data specifier goes to slot 1 of the conditional-access module.
void privateDataSpecifier(const Descriptor &d) {
  if (monitor::configured(2) != 15) return;
  void *table = nullptr;
  if (!sdk_queryModule("ca", &table) || !table) {
    DVBC_LOG("%s[DESCR_PRIV_DATA_SPEC] no conditional-access module, skipped\n", kTag);
    return;
  }
  auto call = reinterpret_cast<int (*)(void *)>(static_cast<void **>(table)[1]);
  if (!call) return;
  // The module reads its arguments from a block of 14 words: word 9 holds the address of the whole
  // descriptor, not just its body, and word 10 its length.
  uintptr_t request[14] = {};
  request[9] = reinterpret_cast<uintptr_t>(d.whole);
  request[10] = static_cast<uintptr_t>(d.wholeLength);
  // The module is called here, as an argument of the log, so taking out this line would take out
  // the call too.
  DVBC_LOG("[DESCR_PRIV_DATA_SPEC] len=%d ret=%d(0: success) \n", d.wholeLength, call(request));
}

void serviceEntrance(const Descriptor &d, DvbMonitorNitState *s) {
  const DeliverySystem *tuned = nullptr;
  uint32_t frequency = 0;
  if (DvbSiManager *manager = monitor::si()) DvbSiManager_getProperty(manager, 503, &tuned);
  if (tuned) DeliverySystem_getProperty(tuned, 3, &frequency);
  DVBC_LOG("[ENTRANCE]  current frequency = 0x%x \n", frequency);
  // The entrances count only while the box is tuned near the configured frequency. Without a tuned
  // delivery the frequency stays 0.
  if (!near(frequency, static_cast<uint32_t>(monitor::configured(4)))) return;
  FieldReader r(d.body, d.length);
  // A record is 2 + 2 + 4 + 2 + 1 + 4 = 15 bytes; a shorter remainder at the end is ignored.
  while (r.left() >= 15) {
    if (r.u16() != 3) DVBC_LOG("%sERR!!!\n", kTag);
    r.skip(2);
    const uint32_t entranceFrequency = r.u32();
    r.skip(2);
    const uint32_t modulation = r.u8();
    // Keeps the upper 20 bits: 0x68750123 becomes 0x68750.
    const uint32_t symbolRate = r.u32() >> 12;
    DVBC_LOG("%s[DVB MONITOR][ENTRANCE]  freq:0x%x  symbol:0x%x  modulation:0x%x \n", kTag, entranceFrequency,
             symbolRate, modulation);
    // The failed addEntrance has already freed the list, so there is nothing left to hand over.
    if (!addEntrance(s, entranceFrequency, symbolRate, modulation)) return;
  }
  handEntrances(s);
}

int entranceAndSpecifier(void *, const uint8_t *loop, int length, int, int32_t *) {
  DvbMonitorNitState *s = monitor::nitState();
  return walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0x5F) privateDataSpecifier(d);
    // Each 0x96 descriptor hands over a list of its own, where operator30Network gathers one from
    // the whole loop. Without a state block the 0x5F descriptor is still served.
    if (d.tag == 0x96 && s) serviceEntrance(d, s);
  });
}

int skinNetwork(void *, const uint8_t *loop, int length, int, int32_t *) {
  return walk(loop, length, [](const Descriptor &d) {
    if (d.tag == 0x87) skinVersion(d);
  });
}

void updateTag(const Descriptor &d, int32_t *flag, DvbMonitorNitState *s) {
  if (d.length < 2) return skipped(d, "update tag too short");
  const uint8_t status = d.body[0], version = d.body[1];
  int32_t step = 0;
  DvbSiManager_getProperty(monitor::si(), 562, &step);
  DVBC_LOG("%s[NIT] update tag status %d version %d at start-up step %d\n", kTag, status, version, step);
  DvbNitManager *nit = monitor::nitManager();
  // Stays 0xFF when there is no NIT manager, which makes the version count as the first one seen
  // and leaves the flag alone.
  uint8_t known = 0xFF;
  if (nit) DvbNitManager_getLocalProp(nit, 25, &known);
  if (version != known && known != 0xFF) {
    *flag = 1;
    // The status is kept only together with a raised flag; the version below is stored in either
    // case.
    s->nitVersionValue = status;
  }
  DvbMonitorMgr_setCurrentNetworkId(9, version);
  if (nit) DvbNitManager_setLocalProp(nit, 25, version);
}

void twoWay(const Descriptor &d) {
  dump(d);
  FieldReader r(d.body, d.length);
  const uint32_t head = r.u8();
  char address[132] = {};
  if (head & 1) {
    const uint32_t ip = r.u32();
    std::snprintf(address, sizeof address, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  } else {
    // The text fills what the head byte and the two port bytes leave, so an 18-byte body holds 15
    // characters. The limit of 131 allows 128 characters and a terminator in address. A negative
    // length must be refused before the copy, where it would turn into a huge size.
    const int textLength = d.length - 3;
    if (d.length > 131 || textLength < 0) return skipped(d, "two-way address length");
    std::memcpy(address, r.here(), static_cast<size_t>(textLength));
    r.skip(textLength);
  }
  const uint32_t port = r.u16();
  if (!r.ok()) return skipped(d, "two-way descriptor too short");
  DVBC_LOG("[APP][CWMP] [AUTH] CWMP_AUTH_SET_IP_ADDRESS out,address_char = %s\n", address);
  DVBC_LOG("%s[NIT] two-way port %u\n", kTag, port);
}

int operator30Network(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  DvbMonitorNitState *s = monitor::nitState();
  if (!s) return 1;
  // Once growing fails the list is empty; this stops later descriptors from starting a new,
  // partial list that would be handed over as if complete.
  bool grown = true;
  walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0xB7) updateTag(d, flag, s);
    if (d.tag == 0xBE) twoWay(d);
    if (d.tag == 0xBF && grown) grown = addCableEntrance(s, d);
  });
  handEntrances(s);
  return 1;
}

void regionCode(const Descriptor &d) {
  std::string text;
  char pair[3];
  // Two digits per byte reach 16 after the eighth byte, so the cut below drops that byte's second
  // digit: 12 34 56 78 90 12 34 56 gives "123456789012345". A shorter body gives a shorter text.
  for (int i = 0; i < d.length && text.size() < kRegionCharacters; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", d.body[i]);
    text += pair;
  }
  if (text.size() > kRegionCharacters) text.resize(kRegionCharacters);
  DvbNitManager_setLocalProp(monitor::nitManager(), 30, reinterpret_cast<uintptr_t>(text.c_str()));
}

int operator58Network(void *, const uint8_t *loop, int length, int, int32_t *) {
  DvbMonitorNitState *s = monitor::nitState();
  return walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0x87) return regionCode(d);
    if (d.tag != 0x4A || !s) return;
    FieldReader r(d.body, d.length);
    Linkage l{};
    if (!readLinkage(d, l, r) || l.type != 0xA2) return;
    // Stored network id first, unlike the order in the descriptor, because linkedStream compares
    // the first two entries with a stream's ids in this order.
    s->linkageIds[0] = l.onid;
    s->linkageIds[1] = l.tsid;
    s->linkageIds[2] = l.sid;
    VodDataManager_setProperty(nullptr, VODDATAMANAGER_PROPERTY_SPECIAL_IDS, s->linkageIds);
  });
}

// ---- Transport-stream parsers ----

int privateVersionStream(void *, const uint8_t *loop, int length, int, int32_t *flag, const uint16_t *) {
  // Uses the same stored version as the network-loop parser, so a version already seen in one loop
  // is not news in the other.
  return walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0x85) privateVersion(d, flag);
  });
}

// Operator 23 also reaches skinVersion from the network loop; the first well-formed descriptor
// from either place wins.
int skinStream(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *) {
  return walk(loop, length, [](const Descriptor &d) {
    if (d.tag == 0x87) skinVersion(d);
  });
}

// The final argument goes with the format: false with the three-value line here, true in
// loaderDeliveries30, whose line also prints the two ids.
int loaderDeliveries(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *ids) {
  return monitor::collectLoaderDeliveries(loop, length, ids,
                                          "[DVBCORE][LOADERSEARCH]  CableDelivery: freq=%x modulation=%d symbolRate=%x\n",
                                          false);
}

int loaderDeliveries30(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *ids) {
  return monitor::collectLoaderDeliveries(
      loop, length, ids, "[DVBCORE][NIT]  CableDelivery: freq=%x modulation=%d symbolRate=%x on_id = %x ts_id = %x\n",
      true);
}

bool linkedStream(const DvbMonitorNitState *s, const uint16_t *ids) {
  return s && ids && ids[0] == s->linkageIds[0] && ids[1] == s->linkageIds[1];
}

// Streams other than the linked one leave the stored delivery untouched. If the linked one carries
// several readable 0x44 descriptors, the last wins.
int migrationDelivery(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *ids) {
  DvbMonitorNitState *s = monitor::nitState();
  if (!linkedStream(s, ids)) return 1;
  return walk(loop, length, [&](const Descriptor &d) {
    monitor::DeliveryFields f;
    if (d.tag != 0x44 || !monitor::readDelivery(d, f)) return;
    DeliverySystem *m = &s->migration;
    DeliverySystem_setProperty(m, DELIVERY_PROP_TYPE, 0x44);
    DeliverySystem_setProperty(m, DELIVERY_PROP_FREQUENCY, f.frequency);
    DeliverySystem_setProperty(m, DELIVERY_PROP_SYMBOL_RATE, f.symbolRate);
    DeliverySystem_setProperty(m, DELIVERY_PROP_MODULATION, f.modulation);
    DeliverySystem_setProperty(m, DELIVERY_PROP_FEC_OUTER, f.fecOuter);
    DeliverySystem_setProperty(m, DELIVERY_PROP_FEC_INNER, f.fecInner);
  });
}

int barkerFrequencies(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *ids) {
  DvbMonitorNitState *s = monitor::nitState();
  if (!s) return 1;
  // An 0xE7 descriptor counts only after an 0x5F in the same loop, so the order of descriptors
  // matters. The mark is local and does not carry over to the next stream.
  bool marked = false, grown = true;
  walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0x5F && linkedStream(s, ids)) marked = true;
    if (d.tag == 0xE7 && marked && grown) grown = addCableEntrance(s, d);
  });
  handEntrances(s);
  return 1;
}

// {operator, parser} pairs ended by a null parser; the first pair with the code wins.
constexpr DvbNitNetworkParserEntry kNetworkParsers[] = {
    {1, softwareVersion},       {31, softwareVersion},       {2, networkMigration},  {9, plainWalk},
    {22, plainWalk},            {44, plainWalk},             {12, privateVersionNetwork}, {13, networkName},
    {15, entranceAndSpecifier}, {23, skinNetwork},           {30, operator30Network}, {32, clearingWalk},
    {58, operator58Network},    {0, nullptr}};
// Operator 42 appears only in this table, and operators 1, 2, 9, 15, 22 and 31 only in the network
// one.
constexpr DvbNitTsParserEntry kTsParsers[] = {
    {12, privateVersionStream}, {13, loaderDeliveries},  {44, loaderDeliveries},  {23, skinStream},
    {30, loaderDeliveries30},   {32, migrationDelivery}, {42, migrationDelivery}, {58, barkerFrequencies},
    {0, nullptr}};

}  // namespace

extern "C" DvbNitNetworkParser DvbNitSpecDesc_getNetworkParser(int32_t code) { return monitor::lookup(kNetworkParsers, code); }
extern "C" DvbNitTsParser DvbNitSpecDesc_getTsParser(int32_t code) { return monitor::lookup(kTsParsers, code); }
