// The operators' software-upgrade announcements in the NIT and the BAT.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "dvb_loader.h"
#include "dvb_loader_desc.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"
#include "nit_descriptors.h"
#include "tavrix_porting.h"

namespace {

using monitor::Descriptor;
using monitor::DescriptorLoop;
using monitor::FieldReader;

constexpr char kSearch[] = "[DVBCORE][LOADERSEARCH]";
constexpr char kNit[] = "[DVBCORE][LOADERSEARCH][DVB MONITOR][NIT]";
constexpr char kBat[] = "[DVBCORE][LOADERSEARCH][DVB MONITOR][BAT]";

// Holds the caller's table by address, not a copy, so that table must live as long as it is
// installed here.
std::atomic<const DvbMonitorSiNeighbour *> g_si{nullptr};

bool among(int code, std::initializer_list<int> codes) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// Looked up on each call rather than cached, so a loader that is replaced or removed is noticed.
// Null without an SI manager or a loader.
DvbLoader *loader() {
  DvbLoader *l = nullptr;
  if (DvbSiManager *si = monitor::si()) DvbSiManager_getProperty(si, 604, &l);
  return l;
}

// Preset to 0, so a property that cannot be read looks like "nothing pending" for id 2 and "no
// decision yet" for id 3.
int32_t loaderWord(int id) {
  int32_t v = 0;
  DvbLoader_getProperty(loader(), id, &v);
  return v;
}

// Parameter source 2 and a copy of the announcement.
void keepAnnouncement(DvbLoader *l, const uint8_t *announcement, int length) {
  // This descriptor of the buffer is a local and points at the caller's section bytes. Its address
  // is valid for the duration of the property call and no longer.
  const DvbLoaderBuffer copy{announcement, length};
  DvbLoader_setProperty(l, 9, 2);
  DvbLoader_setProperty(l, 1, reinterpret_cast<uintptr_t>(&copy));
}

// `priv` points into the descriptor that was parsed and owns nothing, so a Linkage must not
// outlive the section buffer.
struct Linkage {
  uint16_t tsid = 0, onid = 0, sid = 0;
  uint8_t type = 0;
  const uint8_t *priv = nullptr;  // the private data
  int privLength = 0;
};

// The body starts with three 16-bit ids, transport stream first, and the type byte, seven bytes in
// all; what follows is private data. A body of 12 bytes thus gives privLength 5, and one of
// exactly 7 is valid with privLength 0.
bool readLinkage(const Descriptor &d, Linkage &l) {
  if (d.tag != 0x4A) return false;
  FieldReader r(d.body, d.length);
  l.tsid = static_cast<uint16_t>(r.u16());
  l.onid = static_cast<uint16_t>(r.u16());
  l.sid = static_cast<uint16_t>(r.u16());
  l.type = static_cast<uint8_t>(r.u8());
  // One test after the four reads covers them all. On false the caller must not use `l`, which may
  // be partly filled.
  if (!r.ok()) {
    DVBC_LOG("%s linkage of %d bytes skipped: shorter than its ids\n", kSearch, d.length);
    return false;
  }
  l.priv = r.here();
  l.privLength = r.left();
  return true;
}

void logLinkage(const char *prefix, const Linkage &l) {
  DVBC_LOG("%s linkage_descriptor: 0x%x/0x%x/0x%x, linkage_type=0x%x\n", prefix, l.onid, l.tsid, l.sid, l.type);
}

// A return inside the callback just moves on to the next descriptor. Code that has to end early,
// like batLinkage, runs its own DescriptorLoop.
template <typename F>
void walk(const uint8_t *loop, int length, F each) {
  DescriptorLoop descriptors(loop, length, "LOADER");
  for (Descriptor d; descriptors.next(d);) each(d);
}

// Passes the whole descriptor, header included, because that is what the upgrade check reads and
// what is kept as the announcement.
int check(const char *label, const Descriptor &d, int32_t *flag) {
  return DvbLoaderDesc_checkUpgrade(monitor::si(), label, d.whole, d.wholeLength, flag);
}

// Operators 9, 42 and 43 write the pending kind of a manual or forced verdict once more.
void confirm(int verdict, int32_t *flag) {
  // Maps verdict 1 to 3 and verdict 2 to 4, the values DvbLoaderDesc_checkUpgrade writes as well.
  // Verdict 3 is left as that function stored it. `flag` must not be null here, although the check
  // itself accepts null.
  if (verdict != 1 && verdict != 2) return;
  *flag = verdict + 2;
  DvbLoader_setProperty(loader(), 2, static_cast<uintptr_t>(verdict + 2));
}

// ---- Network-loop parsers ----

// A parser that checks every descriptor `matches` accepts, under `label`.
template <bool (*Matches)(const Descriptor &), bool Confirms = false>
int checking(const char *label, const uint8_t *loop, int length, int32_t *flag) {
  walk(loop, length, [&](const Descriptor &d) {
    Linkage l;
    // Linkages are logged before the filter, so the log also shows those this operator does not
    // act on.
    if (readLinkage(d, l)) logLinkage("[DVBCORE][LOADERSEARCH]\t[NIT]", l);
    if (!Matches(d)) return;
    const int verdict = check(label, d, flag);
    if (Confirms) confirm(verdict, flag);
  });
  return 1;
}

bool linkageOf(const Descriptor &d, std::initializer_list<int> types) {
  Linkage l;
  return readLinkage(d, l) && among(l.type, types);
}
bool tagA1(const Descriptor &d) { return d.tag == 0xA1; }
bool tagsA0toA5(const Descriptor &d) { return d.tag >= 0xA0 && d.tag <= 0xA5; }
bool tags85A1(const Descriptor &d) { return d.tag == 0x85 || d.tag == 0xA1; }
bool tagA8(const Descriptor &d) { return d.tag == 0xA8; }
bool linkage9(const Descriptor &d) { return linkageOf(d, {9}); }

int nitA1(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return checking<tagA1>("A1", loop, length, flag);
}
int nitA1Confirming(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return checking<tagA1, true>("A1", loop, length, flag);
}
int nitA0toA5(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return checking<tagsA0toA5>("A0-A5", loop, length, flag);
}
int nit85A1(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return checking<tags85A1>("85/A1", loop, length, flag);
}
int nitA8(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return checking<tagA8, true>("A8", loop, length, flag);
}
int nitLinkage9(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  return checking<linkage9>("linkage 9", loop, length, flag);
}

int nitLinkage9Labelled(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  walk(loop, length, [&](const Descriptor &d) {
    Linkage l;
    if (!readLinkage(d, l)) return;
    logLinkage("[DVBCORE][LOADERSEARCH]\t[NIT][41]", l);
    if (l.type == 9) check("41", d, flag);
  });
  return 1;
}

// Hands linkages of type 0x32 straight to the upgrade check and drops the verdict. Unlike the
// parsers built on `check`, it neither reads nor writes the loader's pending and decision
// properties, and the caller's flag stays untouched.
int nitSoftwareLinkage(void *, const uint8_t *loop, int length, int, int32_t *) {
  walk(loop, length, [](const Descriptor &d) {
    Linkage l;
    if (!readLinkage(d, l)) return;
    logLinkage("[DVBCORE][LOADERSEARCH]\t[NIT]", l);
    if (l.type == 0x32) DvbMonitor_startLoaderUpgrade(d.whole, d.wholeLength);
  });
  return 1;
}

int nitPrivateId(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  walk(loop, length, [&](const Descriptor &d) {
    Linkage l;
    if (!readLinkage(d, l)) return;
    logLinkage("[DVBCORE][LOADERSEARCH]\t[NIT]", l);
    if (l.type != 0x91 && l.type != 0x92) return;
    FieldReader r(l.priv, l.privLength);
    // The id occupies private bytes 10 to 13, so the linkage needs at least 14 private bytes,
    // which is a body of 21. Shorter ones are skipped before any check is made.
    r.skip(10);
    const uint32_t privateId = r.u32();
    if (!r.ok()) {
      DVBC_LOG("%s linkage 0x%x of %d bytes skipped: no private id\n", kSearch, l.type, d.length);
      return;
    }
    DVBC_LOG("[LOADER]private_id = %x\n", privateId);
    const int verdict = check("2", d, flag);
    // Bit 31 of the id becomes property 25: 0x80000001 gives 1, 0x7FFFFFFF gives 0. It is written
    // after an accepted verdict, so a rejected announcement does not change it.
    if (verdict >= 1 && verdict <= 3) DvbLoader_setProperty(loader(), 25, (privateId >> 31) ? 1 : 0);
  });
  return 1;
}

int nitOperator9(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  walk(loop, length, [&](const Descriptor &d) {
    // Tag 0xA1 takes a shorter path: check and confirm, without the configuration and delivery
    // tests that linkage 9 goes through.
    if (d.tag == 0xA1) return confirm(check("9 A1", d, flag), flag);
    Linkage l;
    if (!readLinkage(d, l)) return;
    logLinkage("[DVBCORE][LOADERSEARCH]\t[NIT]", l);
    if (l.type != 9) return;
    DvbSiManager *si = monitor::si();
    // In this configuration the ids and parameter source 1 are stored before the check. If the
    // check then accepts the announcement, keepAnnouncement changes the source to 2; otherwise 1
    // remains. Other configurations need at least one known delivery system before they go on.
    if (monitor::configured(1) == 2) {
      const uint16_t ids[3] = {l.onid, l.tsid, l.sid};
      DvbLoader_setProperty(loader(), 4, reinterpret_cast<uintptr_t>(ids));
      DvbLoader_setProperty(loader(), 9, 1);
    } else if (DvbSiManager_getDeliveryCount(si) <= 0) {
      DVBC_LOG("%s[NIT]  skip..... upgrade check. ! \n", kSearch);
      return;
    }
    const int verdict = check("9", d, flag);
    confirm(verdict, flag);
    // A missing service is logged and nothing more; the accepted upgrade stays pending.
    if ((verdict == 1 || verdict == 2) && !DvbSiManager_getService(si, l.onid, l.tsid, l.sid, 0))
      DVBC_LOG("%s[NIT]  No service found for 0x%x/0x%x/0x%x  \n", kSearch, l.onid, l.tsid, l.sid);
  });
  return 1;
}

int nitOperator32(void *, const uint8_t *loop, int length, int, int32_t *flag) {
  walk(loop, length, [&](const Descriptor &d) {
    Linkage l;
    if (!readLinkage(d, l)) return;
    logLinkage("[DVBCORE][LOADERSEARCH]\t[NIT]", l);
    if (l.type != 9) return;
    // The comparison below reads private byte 4, so at least five private bytes have to be
    // present.
    if (l.privLength < 5) {
      DVBC_LOG("%s linkage 9 of %d bytes skipped: no private byte 4\n", kSearch, d.length);
      return;
    }
    // One byte larger than the size passed on, and zeroed, so the text ends in a zero even if all
    // 64 bytes are filled.
    char item[65] = {};
    tavrix_porting_system_get_info(47, item, 64);
    char announced[8];
    // The byte is compared as decimal text: 0x1F is announced as "31" and matches an item that
    // reads exactly "31", not "031" or "1F". On a mismatch a message is broadcast and the upgrade
    // check is not run.
    std::snprintf(announced, sizeof announced, "%u", static_cast<unsigned>(l.priv[4]));
    if (std::strcmp(item, announced) == 0)
      check("32", d, flag);
    else
      dvbcore_broadcastMessage(256, 8383, 500);
  });
  return 1;
}

// ---- Transport-stream parsers ----

int deliveries(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *ids) {
  return monitor::collectLoaderDeliveries(loop, length, ids, nullptr, false);
}
int deliveries30(void *, const uint8_t *loop, int length, int, int32_t *, const uint16_t *ids) {
  return monitor::collectLoaderDeliveries(
      loop, length, ids, "[DVBCORE][LOADERSEARCH]  CableDelivery: freq=%x modulation=%d symbolRate=%x\n", false);
}

// ---- BAT parsers ----

// The verdict of one BAT linkage; false when an upgrade is pending (the walk stops).
bool batVerdict(const Descriptor &d, bool withAutomatic, int32_t *result) {
  *result = 0;
  // A nonzero property 2 means an earlier announcement has been accepted and not finished, so this
  // one is not even checked.
  if (loaderWord(2) != 0) {
    DVBC_BREAKPOINT("%s  upgrade is not finished!!! ....\n", kBat);
    return false;
  }
  // Read before the verdict is acted on, because the cases below overwrite property 3. A decision
  // of 3, left by a forced upgrade, is not lowered to 1 by a manual verdict.
  const int32_t decision = loaderWord(3);
  DVBC_LOG("%s find  upgrade info....\n", kBat);
  const int verdict = DvbMonitor_startLoaderUpgrade(d.whole, d.wholeLength);
  bool accepted = true;
  switch (verdict) {
    case 0:
      DVBC_LOG("%s LOADER Version not changed ! ............\n", kBat);
      accepted = false;
      break;
    case 1:
      if (decision != 3) {
        DvbLoader_setProperty(loader(), 3, 1);
        *result = 3;
        DVBC_LOG("[DVBCORE][LOADERSEARCH][STARTUP BAT] upgrade manual ....\n");
      }
      break;
    case 2:
      DvbLoader_setProperty(loader(), 3, 3);
      *result = 4;
      DVBC_LOG("%s  upgrade force!!!??? ....\n", kBat);
      break;
    case 4:
      // Only parsers built with automatic upgrades accept verdict 4, storing decision 2 and result
      // 6. For the others it falls through and is refused like an unknown verdict.
      if (withAutomatic) {
        DvbLoader_setProperty(loader(), 3, 2);
        *result = 6;
        DVBC_LOG("%s  upgrade auto!!!??? ....\n", kBat);
        break;
      }
      [[fallthrough]];
    default:
      accepted = false;
      if (verdict == -1)
        DVBC_LOG("%s[LOADER] data error ...................\n", kBat);
      else
        DVBC_LOG("%sERR!!!\n", kSearch);
  }
  // Marks the upgrade as pending first and then keeps the bytes it was announced with. Refused
  // verdicts skip both, and the walk goes on to the next linkage, since the function still returns
  // true.
  if (accepted) {
    DvbLoader_setProperty(loader(), 2, static_cast<uintptr_t>(*result));
    DVBC_LOG("%s  upgrade will start....\n", kBat);
    keepAnnouncement(loader(), d.whole, d.wholeLength);
  }
  return true;
}

// The linkage type and the automatic option are template arguments, so each combination becomes a
// plain function that fits in the parser table.
template <int Type, bool WithAutomatic>
int batLinkage(char **, const uint8_t *loop, int length, int32_t *result) {
  *result = 0;
  DescriptorLoop descriptors(loop, length, "LOADER BAT");
  for (Descriptor d; descriptors.next(d);) {
    Linkage l;
    if (!readLinkage(d, l)) continue;
    logLinkage(kBat, l);
    if (l.type == Type && !batVerdict(d, WithAutomatic, result)) break;
  }
  return 1;
}

// Takes the whole section, unlike the other BAT parsers here, which get a descriptor loop. The
// 10-byte header must be present, and the section in full is later passed to the upgrade check.
int batOperator35(char **, const uint8_t *section, int length, int32_t *result) {
  *result = 0;
  if (loaderWord(2) != 0) {
    DVBC_BREAKPOINT("%s  upgrade is not finished!!! ....\n", kBat);
    return 1;
  }
  DvbMonitorBatState *bat = nullptr;
  // Kind 6 yields a pointer to the manager's own BAT state. It stays null without a manager, which
  // the next test catches.
  DvbMonitorMgr_getCurrentNetworkId(6, &bat);
  if (!bat || !section || length < 10) return 1;
  // The loop length is 12 bits: 0xF0 and 0x14 give 20, so bytes 10 to 29 are walked. The minimum
  // keeps a length field larger than the section from leading past its end.
  const int loopLength = std::min((((section[8] & 0x0F) << 8) | section[9]), length - 10);
  uint16_t ids80[3] = {0xFFFF, 0xFFFF, 0xFFFF}, ids82[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  walk(section + 10, loopLength, [&](const Descriptor &d) {
    Linkage l;
    if (!readLinkage(d, l)) return;
    logLinkage("[DVBCORE][LOADERSEARCH][35][BAT]", l);
    // Bit 2 records a linkage 0x82, bit 1 a linkage 0x80. Once 0x82 has been found, later linkages
    // are ignored, and it takes precedence even if 0x80 came first. Of several 0x80 linkages the
    // first one counts. The bits live in the shared BAT state, not in this call.
    if (bat->flags & (1u << 2)) return;
    if (l.type == 0x80 && !(bat->flags & (1u << 1))) {
      bat->flags |= 1u << 1;
      ids80[0] = l.onid, ids80[1] = l.tsid, ids80[2] = l.sid;
    } else if (l.type == 0x82) {
      bat->flags |= 1u << 2;
      ids82[0] = l.onid, ids82[1] = l.tsid, ids82[2] = l.sid;
    }
  });
  if (!(bat->flags & ((1u << 1) | (1u << 2)))) return 1;
  const int verdict = DvbMonitor_startLoaderUpgrade(section, length);
  const bool newest = (bat->flags & (1u << 2)) != 0;
  DVBC_LOG("[DVBCORE][LOADERSEARCH][DVB MONITOR] find upgrade data  ............linkage_type = %x\n",
           newest ? 0x82 : 0x80);
  const int32_t decision = loaderWord(3);
  if (verdict == 0) {
    DVBC_LOG("[DVBCORE][LOADERSEARCH][DVB MONITOR] LOADER Version not changed ! ............\n");
  } else if (verdict == 1) {
    if (decision != 3) {
      DvbLoader_setProperty(loader(), 3, 1);
      *result = 3;
    }
  } else if (verdict == 2) {
    DvbLoader_setProperty(loader(), 3, 3);
    *result = 4;
  } else if (verdict == -1) {
    DVBC_BREAKPOINT("%s[LOADER] data error ...................\n", kSearch);
  } else {
    DVBC_LOG("%sERR!!!\n", kSearch);
  }
  // Network and stream ids come from the chosen linkage, but its service id is replaced by the one
  // tavrix_upgrade_check returns. A 0x82 linkage with ids 1, 0x20 and 0x300 and service 7 is
  // stored as 1, 0x20, 7. Source 1 is set after the ids; this path keeps no copy of the
  // announcement.
  if (verdict > 0) {
    const int service = tavrix_upgrade_check(nullptr, 0);
    DVBC_LOG("%s upgrade service = %d\n", kSearch, service);
    DvbNitManager_setUpgradeService(monitor::nitManager(), 1, verdict);
    const uint16_t *from = newest ? ids82 : ids80;
    const uint16_t ids[3] = {from[0], from[1], static_cast<uint16_t>(service)};
    DvbLoader_setProperty(loader(), 4, reinterpret_cast<uintptr_t>(ids));
    DVBC_LOG("[DVBCORE][LOADERSEARCH][DVB MONITOR] LOADER  changed ! on_id/ts_id/service_id = %x/%x/%x............\n",
             ids[0], ids[1], ids[2]);
    DvbLoader_setProperty(loader(), 9, 1);
  }
  return 1;
}

// `*stored` belongs to the caller and is released with DVBC_FREE, so it must be null or come from
// the matching allocator. An unchanged name keeps the existing string and its address; a change
// frees the old one, so no other pointer to it may be held.
void bouquetName(char **stored, const Descriptor &d) {
  char name[256] = {};
  if (d.length > 0) dvb_convertDvbString(name, d.body, d.length, sizeof name);
  if (d.length == 0) {
    // An empty descriptor does not erase a name that was learned earlier.
    DVBC_LOG("%s[15] empty bouquet name kept out\n", kBat);
  } else if (!*stored || !**stored || std::strcmp(*stored, name) != 0) {
    DVBC_FREE(*stored);
    *stored = DVBC_STRDUP(name);
    DVBC_LOG("%s[15] bouquet name now '%s'\n", kBat, name);
  } else {
    DVBC_LOG("%s[15] bouquet name unchanged '%s'\n", kBat, name);
  }
}

// Follows the bouquet name as well as linkages of type 0xA0. It reports through `result` and sets
// the decision, but does not itself write the pending property or keep the announcement.
int batOperator15(char **stored, const uint8_t *loop, int length, int32_t *result) {
  *result = 0;
  walk(loop, length, [&](const Descriptor &d) {
    if (d.tag == 0x47 && stored) return bouquetName(stored, d);
    Linkage l;
    if (!readLinkage(d, l) || l.type != 0xA0) return;
    const int verdict = DvbMonitor_startLoaderUpgrade(d.whole, d.wholeLength);
    // Read again for every linkage, so once a forced upgrade earlier in the same loop has stored
    // 3, a later manual verdict does not replace result 4 with 3.
    const int32_t decision = loaderWord(3);
    if (verdict == 1 && decision != 3) {
      DvbLoader_setProperty(loader(), 3, 1);
      *result = 3;
    } else if (verdict == 2) {
      DvbLoader_setProperty(loader(), 3, 3);
      *result = 4;
    }
  });
  return 1;
}

// {operator, parser} pairs ended by a null parser; the first pair with the code wins.
constexpr DvbNitNetworkParserEntry kNitParsers[] = {
    {1, nitSoftwareLinkage}, {31, nitSoftwareLinkage}, {2, nitPrivateId}, {9, nitOperator9}, {12, nitA1},
    {24, nitA1},             {26, nitA1},              {43, nitA1Confirming}, {60, nitA1}, {13, nitA0toA5},
    {15, nitLinkage9},       {22, nitLinkage9},        {30, nitLinkage9},  {41, nitLinkage9Labelled},
    {32, nitOperator32},     {33, nit85A1},            {42, nitA8},        {26, nitLinkage9},
    {0, nullptr}};
// The {0, nullptr} pair ends the search. Operators not listed get DvbLoaderDesc_parseDeliveries
// from the getter below, so this table holds just the operators with a parser of their own.
constexpr DvbNitTsParserEntry kNitTsParsers[] = {{9, deliveries}, {30, deliveries30}, {0, nullptr}};
constexpr DvbLoaderBatParserEntry kBatParsers[] = {
    {18, batLinkage<0xA0, false>}, {29, batLinkage<0xA0, false>}, {13, batLinkage<0x82, true>},
    {44, batLinkage<0x82, true>},  {54, batLinkage<0x82, true>},  {35, batOperator35},
    {15, batOperator15},           {0, nullptr}};

}  // namespace

extern "C" DvbNitNetworkParser DvbLoaderDesc_getNitParser(int32_t code) { return monitor::lookup(kNitParsers, code); }
extern "C" DvbNitTsParser DvbLoaderDesc_getNitTsParser(int32_t code) {
  // Never returns null, unlike the network-loop and BAT lookups, whose callers must be ready for
  // an operator without a parser.
  DvbNitTsParser p = monitor::lookup(kNitTsParsers, code);
  return p ? p : DvbLoaderDesc_parseDeliveries;
}
extern "C" DvbLoaderBatParser DvbLoaderDesc_getBatParser(int32_t code) { return monitor::lookup(kBatParsers, code); }

extern "C" int DvbLoaderDesc_parseDeliveries(void *context, const uint8_t *loop, int length, int sectionNumber,
                                             int32_t *flag, const uint16_t *ids) {
  return deliveries(context, loop, length, sectionNumber, flag, ids);
}

// Returns the verdict, but also 0 when an upgrade is already pending, so 0 does not prove that the
// versions were compared. `flag` may be null and is written for verdicts 1 to 3 only, which means
// the caller has to preset it.
extern "C" int DvbLoaderDesc_checkUpgrade(DvbSiManager *si, const char *label, const uint8_t *descriptor,
                                          int descriptorLength, int32_t *flag) {
  DvbLoader *l = nullptr;
  if (si) DvbSiManager_getProperty(si, 604, &l);
  if (!label) label = "";
  int32_t pending = 0, decision = 0;
  DvbLoader_getProperty(l, 2, &pending);
  // Since acceptance sets property 2, later descriptors of the same loop end here with 0 and the
  // flag keeps the first accepted kind.
  if (pending != 0) {
    DVBC_BREAKPOINT("%s %s upgrade is not finished!!! ....\n", kNit, label);
    return 0;
  }
  DvbLoader_getProperty(l, 3, &decision);
  DVBC_LOG("%s find %s upgrade info....\n", kNit, label);
  const int verdict = DvbMonitor_startLoaderUpgrade(descriptor, descriptorLength);
  switch (verdict) {
    case 0: DVBC_LOG("[DVBCORE][LOADERSEARCH][DVB MONITOR] LOADER Version not changed ! ............\n"); break;
    case 1:
      // A manual verdict does not lower a decision of 3 left by a forced one, though it still
      // counts as accepted below.
      if (decision != 3) {
        DvbLoader_setProperty(l, 3, 1);
        DVBC_LOG("%s %s upgrade manual ....\n", kNit, label);
      }
      break;
    case 2:
      DvbLoader_setProperty(l, 3, 3);
      DVBC_BREAKPOINT("%s %s upgrade force!!!??? ....\n", kNit, label);
      dvbcore_broadcastMessage(256, 8380, 0);
      break;
    case 3: DvbLoader_setProperty(l, 3, 1); break;
    case -1: DVBC_BREAKPOINT("%sDVB MONITOR[LOADER] data error ...................\n", kSearch); break;
    default: DVBC_LOG("%sERR!!!\n", kSearch); break;
  }
  if (verdict >= 1 && verdict <= 3) {
    // Verdicts 1, 2 and 3 become pending kinds 3, 4 and 5. The same number goes to the loader and
    // to the caller's flag, so the two agree.
    DvbLoader_setProperty(l, 2, static_cast<uintptr_t>(verdict + 2));
    if (flag) *flag = verdict + 2;
    DVBC_LOG("%s %s upgrade will start....\n", kNit, label);
    keepAnnouncement(l, descriptor, descriptorLength);
  }
  return verdict;
}

extern "C" void DvbMonitor_setSiNeighbour(const DvbMonitorSiNeighbour *table) { g_si.store(table); }

// Without an installed table or entry the result is -1, which the parsers that look at the verdict
// treat as a data error, so no upgrade is started.
extern "C" int DvbMonitor_startLoaderUpgrade(const void *announcement, int length) {
  const DvbMonitorSiNeighbour *t = g_si.load();
  if (t && t->startLoaderUpgrade) return t->startLoaderUpgrade(announcement, length);
  // Static, so the value dvbcore_neighbourAbsent is given persists from one call to the next.
  static int once = 0;
  dvbcore_neighbourAbsent("DvbSiManager_startLoaderUpgrade", &once);
  return -1;
}
