// The BAT manager's bouquet lists and its parsers (see dvb_bat.h): bouquets, their TS entries,
// service references and channel records; the section parser, the bouquet descriptor loop and
// the TS-loop descriptors with the operators' own layouts. Nothing here adds filters or reads
// the clock, so the fuzz target runs it alone. Every read goes through Bytes, which knows where
// its run ends.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "dvb_bat.h"
#include "dvb_bat_parse_host.h"
#include "dvb_si.h"
#include "dvb_text.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "sdk_print.h"

namespace {

// Turns a BAT section into a tree held by the manager: bouquets own TS entries, and these own
// service references and channel records. DvbBatManager_parse checks the section, obtains the
// bouquet and hands each descriptor loop to its parser, where the operator code from the
// registered host selects the record layout. The obtain and add functions return an existing node
// before making a new one, so a repeated section updates the tree instead of duplicating it. The
// query functions read the same tree. Only the host pointer is atomic; the lists change without a
// lock, so callers must keep parsing and queries apart.
constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kBouquetStep = 8;
constexpr int kNameBuffer = 256;
constexpr int kMultilingualBuffer = 258;
constexpr int kHeader = 10;  // through the bouquet_descriptors_length field
constexpr int kCrc = 4;
constexpr uint16_t kPrivateBouquet = 800;

// A bounded run of bytes: reads past its end give 0 and mark the run as overrun.
struct Bytes {
  const uint8_t *p;
  int n;
  bool has(int at, int count) const { return at >= 0 && count >= 0 && at + count <= n; }
  // Out-of-range reads give 0, which lets callers read first and check lengths later. u16 is
  // big-endian and gives 0 when only one of its two bytes is left, not half a value.
  uint8_t u8(int at) const { return has(at, 1) ? p[at] : 0; }
  uint16_t u16(int at) const { return has(at, 2) ? static_cast<uint16_t>(p[at] << 8 | p[at + 1]) : 0; }
  // Clips instead of failing: on a run of 10 bytes, sub(8, 5) gives the last 2. A start outside
  // the run gives an empty run, so a declared length can be passed in unchecked.
  Bytes sub(int at, int count) const {
    if (!has(at, 0)) return Bytes{p, 0};
    return Bytes{p + at, count < n - at ? count : n - at};
  }
};

// Calls f(tag, payload) for each whole descriptor of the loop; a descriptor that claims more
// than the loop holds ends it.
template <typename F>
void eachDescriptor(Bytes loop, const char *where, F f) {
  int at = 0;
  // A single leftover byte cannot hold a tag and a length, so it is ignored. Each round moves on
  // by at least 2, so zero-length descriptors still reach f and the loop still ends.
  while (loop.has(at, 2)) {
    const int len = loop.u8(at + 1);
    if (!loop.has(at + 2, len)) {
      DVBC_LOG("%s[BAT] %s descriptor 0x%x of %d bytes passes its loop, rest skipped\n", kTag, where, loop.u8(at), len);
      return;
    }
    f(loop.u8(at), loop.sub(at + 2, len));
    at += 2 + len;
  }
}

void hexDump(const char *title, const uint8_t *p, int n) {
  static int cache = -1;
  if (sdk_debug_enabled(DVBC_LOG_KEY, DVBC_LOG_LEVEL, &cache)) sdk_hexdump(title, p, n);
}

// Holds the caller's pointer, not a copy, so the host struct must outlive its use here. The
// release store pairs with the acquire loads, so a parser that sees the pointer also sees the
// fields filled in before it was set.
std::atomic<const DvbBatParseHost *> g_host{nullptr};

// Gives 0 when the manager, its si, the host or the callback is missing. No operator case below
// matches 0, so the operator-specific layouts are then left unread.
int operatorOf(DvbBatManager *me) {
  const DvbBatParseHost *host = g_host.load(std::memory_order_acquire);
  return me && me->si && host && host->operatorCode ? host->operatorCode(me->si) : 0;
}

// Grows an array of pointers by `step` when full; false (logged) when it cannot.
template <typename T>
bool grow(T **&items, int count, int &capacity, int step) {
  if (count < capacity) return true;
  auto *bigger = static_cast<T **>(DVBC_REALLOC(items, sizeof(T *) * static_cast<size_t>(capacity + step)));
  if (!bigger) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return false;
  }
  items = bigger;
  capacity += step;
  return true;
}

// Service references are separate allocations behind an array of pointers, while channel records
// sit in one flat array. That is why only the services need a loop.
void freeEntry(DvbBouquetTS *e) {
  if (!e) return;
  for (int i = 0; i < e->numServices; ++i) DVBC_FREE(e->services[i]);
  DVBC_FREE(e->services);
  DVBC_FREE(e->channels);
  DVBC_FREE(e);
}

// Level and mode maps of the private descriptors.
int32_t clampTo(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }
// Codes 0 to 3 index the map and anything higher takes its fifth slot as the fallback. With {0, 1,
// 2, 4, 1}, code 3 gives 4 and code 9 gives 1.
uint16_t modeOf(uint8_t code, const uint16_t (&map)[5]) { return map[code < 4 ? code : 4]; }
// Adds a half and then truncates toward zero: 25 gives 3, while -25 gives -2.
int32_t tenths(int8_t s) { return static_cast<int32_t>(std::trunc(s / 10.0 + 0.5)); }

// The flag is set on the manager, and DvbBatManager_parse copies it to the bouquet after each
// descriptor loop. A null manager is accepted because DvbBatManager_parseDescriptors may be called
// without one.
void markChannelData(DvbBatManager *me) {
  if (me) me->flags |= DVB_BAT_CHANNEL_DATA;
}

void serviceList(DvbBouquetTS *entry, Bytes d) {
  if (d.n < 3) return;
  DVBC_LOG("%s    DESCR_SERVICE_LIST total %d services\n        ", kTag, d.n / 3);
  // Records are 3 bytes, a service id and a type; a shorter remainder is ignored. A service listed
  // twice gets its existing reference back, so the last type wins.
  for (int at = 0; d.has(at, 3); at += 3)
    if (DvbBouquetServiceRef *ref = DvbBouquetTS_addService(entry, d.u16(at))) ref->service_type = d.u8(at + 2);
}

// 0x80: channel number, audio mode and level of bouquet 800 on four networks.
void privateSetting(DvbBouquetTS *entry, Bytes d, DvbBatManager *me, int op) {
  if (entry->bouquet_id != kPrivateBouquet) return;
  static constexpr uint16_t k25[5] = {0, 1, 2, 4, 1}, k45[5] = {0, 1, 2, 3, 1};
  const uint16_t(&map)[5] = op == 25 || op == 26 ? k25 : k45;
  // Each record takes 6 bytes: service id, channel number, mode code and a signed level. The cast
  // matters: a level byte of 0xFB is -5, not 251. This layout carries no running order, so 0 is
  // stored for it.
  for (int at = 0; d.has(at, 6); at += 6) {
    DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(entry, d.u16(at));
    if (!r) continue;
    DvbBouquetChannel_setNumber(r, entry->section_number, d.u16(at + 2), 0);
    DvbBouquetChannel_setAudioMode(r, modeOf(d.u8(at + 4), map));
    int32_t level = static_cast<int8_t>(d.u8(at + 5));
    if (op == 59) level = clampTo(level, -5, 5);
    DvbBouquetChannel_setAudioLevel(r, level);
    markChannelData(me);
  }
}

// The operator, not the tag, decides the layout, since several tags lead here. The first group
// reads 4-byte records of service id and channel number, and operator 54 reads 3-byte records of
// which only the service id is used.
void channelOrder(DvbBouquetTS *entry, Bytes d, DvbBatManager *me, int op) {
  switch (op) {
    case 12: case 24: case 26: case 27: case 34: case 37: {
      DvbBouquet *bouquet = DvbBatManager_obtainBouquet(me, entry->bouquet_id);
      if (!bouquet) return;
      for (int at = 0; d.has(at, 4); at += 4) {
        DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(entry, d.u16(at));
        // The counter belongs to the bouquet, so the order runs on across its TS entries and
        // sections instead of restarting in each. It is raised before the null check, so a record
        // that could not be allocated leaves a gap and the later ones keep their positions.
        ++bouquet->orderCounter;
        if (!r) continue;
        DvbBouquetChannel_setNumber(r, entry->section_number, d.u16(at + 2), static_cast<uint16_t>(bouquet->orderCounter));
        markChannelData(me);
      }
      return;
    }
    case 54:
      for (int at = 0; d.has(at, 3); at += 3) {
        // Both a channel record and a service reference are made, so the service shows up in
        // either kind of query. No number is set and the channel-data flag is left alone.
        DvbBouquetTS_obtainChannel(entry, d.u16(at));
        DvbBouquetTS_addService(entry, d.u16(at));
      }
      return;
    default:
      DVBC_BREAKPOINT("%s[BAT]  DESCR_CHANNEL_ORDER  unknown provider name = %d\n", kTag, op);
      return;
  }
}

// Decodes per-service audio settings, with the scale and the mode map chosen by operator. The
// first switch filters out operators without a known layout, which is what lets the default case
// of the inner switch stand for 55 alone.
void volumeCompensating(DvbBouquetTS *entry, Bytes d, DvbBatManager *me, int op) {
  static constexpr uint16_t k37[5] = {0, 1, 2, 4, 4}, k24[5] = {4, 1, 2, 4, 4}, k33[5] = {1, 1, 2, 4, 1},
                            k55[5] = {0, 1, 2, 4, 1};
  switch (op) {
    case 54: DVBC_LOG("\tNOT Use Yet! \n"); return;
    case 24: case 27: case 32: case 33: case 37: case 55: break;
    default: DVBC_BREAKPOINT("%s[BAT]  DESCR_VOLUME_COMPENSATING  unknown provider name = %d\n", kTag, op); return;
  }
  if (op == 55 && entry->bouquet_id != kPrivateBouquet) return;
  // Operator 32 sends no mode byte, so its records are 3 bytes long and its audio mode is left
  // untouched.
  const int step = op == 32 ? 3 : 4;
  for (int at = 0; d.has(at, step); at += step) {
    const uint16_t sid = d.u16(at);
    const uint8_t v = d.u8(at + 2);
    const auto s = static_cast<int8_t>(v);
    const uint8_t code = step == 4 ? d.u8(at + 3) : 0;
    DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(entry, sid);
    if (!r) continue;
    switch (op) {
      case 37: {
        const int32_t level = clampTo(s, -8, 8);
        DvbBouquetChannel_setAudioMode(r, modeOf(code, k37));
        DvbBouquetChannel_setAudioLevel(r, level);
        DVBC_LOG("%s        0x%x <==>audio mode:%x volume_compensate: %d \n", kTag, sid, r->audio_mode, level);
        break;
      }
      case 24: {
        // Maps raw 102 to 133 onto 0 to 100 percent, clamping outside values. Raw 120 becomes 18,
        // then 18 * 100 / 31 = 58 by integer division. This is the one operator whose value goes
        // to volume_compensation instead of audio_level.
        const int32_t c = clampTo(static_cast<int32_t>(v) - 102, 0, 31);
        DvbBouquetChannel_setAudioMode(r, modeOf(code, k24));
        DvbBouquetChannel_setVolumeCompensation(r, static_cast<uint16_t>(c * 100 / 31));
        DVBC_LOG("%s        0x%x <==>audio mode:%x volume[-7f]:%x\n", kTag, sid, r->audio_mode, v);
        break;
      }
      case 27:
        DvbBouquetChannel_setAudioMode(r, modeOf(code, k24));
        DvbBouquetChannel_setAudioLevel(r, tenths(s));
        DVBC_LOG("%s        0x%x <==>audio mode:%x volume:%d\n", kTag, sid, r->audio_mode, r->audio_level);
        break;
      case 32:
        DvbBouquetChannel_setAudioLevel(r, tenths(s));
        DVBC_LOG("%s        0x%x <==>volume:%d\n", kTag, sid, r->audio_level);
        break;
      case 33: {
        int32_t value = v;
        if (value > 143) DVBC_LOG("%s        volume 0x%x taken as 0x8F\n", kTag, v);
        if (value < 111) DVBC_LOG("%s        volume 0x%x taken as 0x6F\n", kTag, v);
        // The raw byte is centred on 127 with three units per step, so the clamped range 111 to
        // 143 gives -48 to 48, and 130 gives 9.
        value = clampTo(value, 111, 143);
        DvbBouquetChannel_setAudioMode(r, modeOf(code, k33));
        DvbBouquetChannel_setAudioLevel(r, (value - 127) * 3);
        DVBC_LOG("%s        0x%x <==>volume:%d\n", kTag, sid, r->audio_level);
        break;
      }
      default: {  // 55
        // An unsigned byte offset by 15 and capped only at the top: 0 gives -15, 20 gives 5, and
        // 32 or more gives 17.
        const int32_t level = static_cast<int32_t>(v) - 15;
        DvbBouquetChannel_setAudioMode(r, modeOf(code, k55));
        DvbBouquetChannel_setAudioLevel(r, level > 17 ? 17 : level);
        break;
      }
    }
    markChannelData(me);
  }
}

void serviceOrderList(DvbBouquetTS *entry, Bytes d, int op) {
  for (int at = 0; d.has(at, 5); at += 5) {
    const uint16_t sid = d.u16(at);
    const uint8_t b0 = d.u8(at + 2), b1 = d.u8(at + 3), b2 = d.u8(at + 4);
    // Two 12-bit values are packed into three bytes: 0x12 0x34 0x56 splits into 0x123 and 0x456.
    // They are logged for every operator but stored only for 58. A failed allocation passes null
    // on to the setter, which ignores it.
    const auto value1 = static_cast<uint16_t>(b0 << 4 | b1 >> 4);
    const auto value2 = static_cast<uint16_t>((b1 & 0x0F) << 8 | b2);
    DVBC_LOG("%s    service_id=0x%x, 0x%x 0x%x\n", kTag, sid, value1, value2);
    if (op == 58) DvbBouquetChannel_setServiceOrder(DvbBouquetTS_obtainChannel(entry, sid), value1, value2);
  }
}

// Copies before freeing, so the old name survives a failed allocation. A name pointer handed out
// earlier by DvbBouquet_getProperty is no longer valid after a successful replacement.
void replaceName(DvbBouquet *bouquet, const char *text) {
  char *copy = DVBC_STRDUP(text);
  if (!copy) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return;
  }
  DVBC_FREE(bouquet->name);
  bouquet->name = copy;
}

}  // namespace

extern "C" void DvbBatManager_setParseHost(const DvbBatParseHost *host) {
  g_host.store(host, std::memory_order_release);
}

// ---- Lists ----

extern "C" void dvbbat_freeBouquet(DvbBouquet *b) {
  if (!b) return;
  for (int i = 0; i < b->numTS; ++i) freeEntry(b->ts[i]);
  DVBC_FREE(b->ts);
  DVBC_FREE(b->name);
  DVBC_FREE(b);
}

// Frees each bouquet with all it owns, then resets the list to empty, so it can be filled again or
// freed a second time without touching old pointers.
extern "C" void dvbbat_freeList(DvbBouquetList *list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) dvbbat_freeBouquet(list->items[i]);
  DVBC_FREE(list->items);
  *list = DvbBouquetList{};
}

// On 1 the list owns the bouquet; on 0 the caller still does and must free it, as
// DvbBatManager_obtainBouquet does. Ids are not compared here, so uniqueness depends on looking
// the id up first.
extern "C" int dvbbat_appendBouquet(DvbBouquetList *list, DvbBouquet *b) {
  if (!grow(list->items, list->count, list->capacity, kBouquetStep)) return 0;
  list->items[list->count++] = b;
  return 1;
}

extern "C" DvbBouquet *DvbBatManager_findBouquet(DvbBatManager *me, uint16_t id) {
  if (!me) return nullptr;
  for (int i = 0; i < me->bouquets.count; ++i)
    if (me->bouquets.items[i]->bouquet_id == id) return me->bouquets.items[i];
  return nullptr;
}

// Returns the bouquet with this id or appends a zeroed one. The manager keeps ownership, and null
// means a null manager or a failed allocation.
extern "C" DvbBouquet *DvbBatManager_obtainBouquet(DvbBatManager *me, uint16_t id) {
  if (!me) return nullptr;
  if (DvbBouquet *b = DvbBatManager_findBouquet(me, id)) {
    DVBC_LOG("%s\n[BAT] got existed bouquet 0x%x for bouquet_id=0x%x", kTag,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(b)), id);
    return b;
  }
  auto *b = static_cast<DvbBouquet *>(DVBC_CALLOC(1, sizeof(DvbBouquet)));
  if (!b) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  b->bouquet_id = id;
  if (!dvbbat_appendBouquet(&me->bouquets, b)) {
    DVBC_FREE(b);
    return nullptr;
  }
  DVBC_LOG("%s\n[BAT] get new bouquet 0x%x for bouquet_id=0x%x", kTag,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(b)), id);
  return b;
}

extern "C" int DvbBatManager_getBouquetCount(DvbBatManager *me) { return me ? me->bouquets.count : 0; }

extern "C" DvbBouquet *DvbBatManager_getBouquetByIndex(DvbBatManager *me, int index) {
  if (!me) return nullptr;
  if (index < 0 || index >= me->bouquets.count) {
    DVBC_BREAKPOINT("%s[BAT] get NULL bouquet: total=%d, but index=%d!!!\n", kTag, me->bouquets.count, index);
    return nullptr;
  }
  return me->bouquets.items[index];
}

extern "C" DvbBouquetTS *DvbBouquet_findTS(DvbBouquet *b, uint16_t onid, uint16_t tsid) {
  if (!b) return nullptr;
  for (int i = 0; i < b->numTS; ++i)
    if (b->ts[i]->original_network_id == onid && b->ts[i]->transport_stream_id == tsid) return b->ts[i];
  return nullptr;
}

// Finds the entry by both ids, since a transport stream id alone need not be unique across
// networks. The bouquet id is copied into a new entry so that descriptor parsers can test it
// without a pointer back to the bouquet.
extern "C" DvbBouquetTS *DvbBouquet_obtainTS(DvbBouquet *b, uint16_t onid, uint16_t tsid) {
  if (!b) return nullptr;
  if (DvbBouquetTS *e = DvbBouquet_findTS(b, onid, tsid)) return e;
  auto *e = static_cast<DvbBouquetTS *>(DVBC_CALLOC(1, sizeof(DvbBouquetTS)));
  // No capacity is stored for this array, so passing the count as the capacity makes grow enlarge
  // it by exactly one slot each time.
  int capacity = b->numTS;
  if (!e || !grow(b->ts, b->numTS, capacity, 1)) {
    if (!e) DVBC_LOG("%sERR!!!\n", kTag);
    DVBC_FREE(e);
    return nullptr;
  }
  e->original_network_id = onid;
  e->transport_stream_id = tsid;
  e->bouquet_id = b->bouquet_id;
  b->ts[b->numTS++] = e;
  return e;
}

// Each service id occurs once per entry, and a duplicate returns the reference already there.
// References are allocated one by one, so a returned pointer stays valid while the pointer array
// grows.
extern "C" DvbBouquetServiceRef *DvbBouquetTS_addService(DvbBouquetTS *e, uint16_t sid) {
  if (!e) return nullptr;
  for (int i = 0; i < e->numServices; ++i)
    if (e->services[i]->service_id == sid) return e->services[i];
  auto *ref = static_cast<DvbBouquetServiceRef *>(DVBC_CALLOC(1, sizeof(DvbBouquetServiceRef)));
  int capacity = e->numServices;
  if (!ref || !grow(e->services, e->numServices, capacity, 1)) {
    if (!ref) DVBC_LOG("%sERR!!!\n", kTag);
    DVBC_FREE(ref);
    return nullptr;
  }
  ref->service_id = sid;
  e->services[e->numServices++] = ref;
  return ref;
}

// Records live in a flat array that may move when it grows, so a returned pointer holds only until
// the next new record is added to the same entry. Finish setting one service before obtaining
// another.
extern "C" DvbBouquetChannel *DvbBouquetTS_obtainChannel(DvbBouquetTS *e, uint16_t sid) {
  if (!e) return nullptr;
  for (int i = e->numChannels - 1; i >= 0; --i)
    if (e->channels[i].service_id == sid) return &e->channels[i];
  auto *bigger = static_cast<DvbBouquetChannel *>(
      DVBC_REALLOC(e->channels, sizeof(DvbBouquetChannel) * static_cast<size_t>(e->numChannels + 1)));
  if (!bigger) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return nullptr;
  }
  e->channels = bigger;
  DvbBouquetChannel &r = e->channels[e->numChannels++];
  r = DvbBouquetChannel{};
  r.original_network_id = e->original_network_id;
  r.transport_stream_id = e->transport_stream_id;
  r.service_id = sid;
  // These two start at DVB_BAT_UNSET instead of the 0 given to the remaining fields, and keep it
  // until a descriptor supplies a value.
  r.channel_number = DVB_BAT_UNSET;
  r.volume_compensation = DVB_BAT_UNSET;
  return &r;
}

// A null from any step passes through the ones outside it, so a single test covers a null manager
// and every failed allocation. An already listed service also returns 1.
extern "C" int DvbBatManager_addService(DvbBatManager *me, uint16_t id, uint16_t onid, uint16_t tsid, uint16_t sid) {
  return DvbBouquetTS_addService(DvbBouquet_obtainTS(DvbBatManager_obtainBouquet(me, id), onid, tsid), sid) ? 1 : 0;
}

// ---- Channel record setters ----

extern "C" int DvbBouquetChannel_setNumber(DvbBouquetChannel *r, uint8_t section, uint16_t number, uint16_t order) {
  if (!r) return 0;
  r->channel_number = number;
  r->order = order;
  r->section_number = section;
  DVBC_LOG("%s    service_id:0x%x, section_number:%d, channel_number:%d\n", kTag, r->service_id, section, number);
  return 1;
}

extern "C" int DvbBouquetChannel_setAudioMode(DvbBouquetChannel *r, uint16_t mode) {
  if (!r) return 0;
  r->audio_mode = mode;
  DVBC_LOG("%s    service_id:0x%x, audio_mode:%d\n", kTag, r->service_id, mode);
  return 1;
}

extern "C" int DvbBouquetChannel_setAudioLevel(DvbBouquetChannel *r, int32_t level) {
  if (!r) return 0;
  r->audio_level = level;
  DVBC_LOG("%s    service_id:0x%x, audio_level:%d\n", kTag, r->service_id, level);
  return 1;
}

extern "C" int DvbBouquetChannel_setVolumeCompensation(DvbBouquetChannel *r, uint16_t value) {
  if (!r) return 0;
  r->volume_compensation = value;
  DVBC_LOG("%s    service_id:0x%x, volume_compensation:%d\n", kTag, r->service_id, value);
  return 1;
}

extern "C" int DvbBouquetChannel_setServiceOrder(DvbBouquetChannel *r, uint16_t value1, uint16_t value2) {
  if (!r) return 0;
  r->service_order1 = value1;
  r->service_order2 = value2;
  DVBC_LOG("%s    service_id:0x%x, service_order:0x%x 0x%x\n", kTag, r->service_id, value1, value2);
  return 1;
}

// ---- Bouquet and entry properties ----

extern "C" int DvbBouquet_getProperty(DvbBouquet *b, int kind, void *out, int capacity) {
  if (!b || !out) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return 0;
  }
  auto putInt = [out](int32_t v) { std::memcpy(out, &v, sizeof v); };
  int refs = 0, channels = 0;
  for (int i = 0; i < b->numTS; ++i) {
    refs += b->ts[i]->numServices;
    channels += b->ts[i]->numChannels;
  }
  switch (kind) {
    // Hands out the bouquet's own pointer, not a copy, and it is null until a name has been
    // stored. The caller must not free it.
    case DVB_BOUQUET_NAME: std::memcpy(out, &b->name, sizeof b->name); return 0;
    case DVB_BOUQUET_ID: putInt(b->bouquet_id); return 0;
    case DVB_BOUQUET_REF_COUNT: putInt(refs); return 0;
    case DVB_BOUQUET_REF_AT: {
      auto *w = static_cast<uint16_t *>(out);
      // The index comes in through the first word and out must have room for three. That word
      // becomes 0xFFFF until a match replaces it. With entries of 2 and 3 services, index 3 skips
      // the first entry as 3 - 2 = 1 and picks the second service of the next.
      int index = w[0];
      w[0] = 0xFFFF;
      for (int i = 0; i < b->numTS; ++i) {
        const DvbBouquetTS *e = b->ts[i];
        if (index < e->numServices) {
          w[0] = e->original_network_id;
          w[1] = e->transport_stream_id;
          w[2] = e->services[index]->service_id;
          return 0;
        }
        index -= e->numServices;
      }
      return 0;
    }
    case DVB_BOUQUET_REFS: {
      auto *w = static_cast<uint16_t *>(out);
      int written = 0;
      for (int i = 0; i < b->numTS; ++i)
        for (int j = 0; j < b->ts[i]->numServices && written < capacity; ++j, ++written) {
          w[3 * written] = b->ts[i]->original_network_id;
          w[3 * written + 1] = b->ts[i]->transport_stream_id;
          w[3 * written + 2] = b->ts[i]->services[j]->service_id;
        }
      // When there is room left, a triple of zeros ends the list; a buffer filled exactly gets no
      // terminator.
      if (written < capacity) std::memset(w + 3 * written, 0, 3 * sizeof(uint16_t));
      return refs;
    }
    case DVB_BOUQUET_TS_COUNT: putInt(b->numTS); return 0;
    case DVB_BOUQUET_TS_AT: {
      int32_t index = 0;
      // The same buffer carries a 32-bit index in and a pointer out, so it must be large enough
      // for a pointer. An index out of range gives a null pointer.
      std::memcpy(&index, out, sizeof index);
      DvbBouquetTS *e = index >= 0 && index < b->numTS ? b->ts[index] : nullptr;
      std::memcpy(out, &e, sizeof e);
      return 0;
    }
    case DVB_BOUQUET_CHANNEL_COUNT: putInt(channels); return 0;
    case DVB_BOUQUET_CHANNELS: {
      auto *records = static_cast<DvbBouquetChannel *>(out);
      int written = 0;
      for (int i = 0; i < b->numTS; ++i)
        for (int j = 0; j < b->ts[i]->numChannels && written < capacity; ++j) records[written++] = b->ts[i]->channels[j];
      return channels;
    }
    default: DVBC_LOG("%sERR!!!\n", kTag); return 0;
  }
}

extern "C" int DvbBouquetTS_getProperty(DvbBouquetTS *e, int kind, void *out) {
  if (!out) return 0;
  auto *w = static_cast<uint16_t *>(out);
  switch (kind) {
    case 1:
      w[0] = e ? e->original_network_id : 0;
      w[1] = e ? e->transport_stream_id : 0;
      return 0;
    case 2: w[0] = e ? static_cast<uint16_t>(e->numServices) : 0; return 0;
    // Takes no capacity, so the caller must size the buffer from the count that kind 2 returns. A
    // null entry writes one zero id.
    case 3:
      if (!e) w[0] = 0;
      for (int i = 0; e && i < e->numServices; ++i) w[i] = e->services[i]->service_id;
      return 0;
    default: DVBC_LOG("%sERR!!!\n", kTag); return 0;
  }
}

// Writes one id per bouquet that lists the transport stream and stops at max, so a result equal to
// max may mean that more exist. Null arguments give 0.
extern "C" int DvbBatManager_getBouquetIdsOfTS(DvbBatManager *me, uint16_t onid, uint16_t tsid, uint16_t *ids, int max) {
  int n = 0;
  for (int i = 0; me && ids && i < me->bouquets.count && n < max; ++i)
    if (DvbBouquet_findTS(me->bouquets.items[i], onid, tsid)) ids[n++] = me->bouquets.items[i]->bouquet_id;
  return n;
}

extern "C" int DvbBatManager_getBouquetIdsOfService(DvbBatManager *me, uint16_t onid, uint16_t tsid, uint16_t sid,
                                                    uint16_t *ids, int max) {
  int n = 0;
  for (int i = 0; me && ids && i < me->bouquets.count && n < max; ++i) {
    const DvbBouquetTS *e = DvbBouquet_findTS(me->bouquets.items[i], onid, tsid);
    for (int j = 0; e && j < e->numServices; ++j)
      if (e->services[j]->service_id == sid) {
        ids[n++] = me->bouquets.items[i]->bouquet_id;
        break;
      }
  }
  return n;
}

// ---- Parsers ----

extern "C" void DvbBatManager_parseBouquetDescriptors(DvbBouquet *bouquet, const uint8_t *data, int length) {
  if (!bouquet || !data || length <= 0) return;
  // Both name descriptors end in replaceName, so the last one in the loop decides the name.
  eachDescriptor(Bytes{data, length}, "bouquet", [&](uint8_t tag, Bytes d) {
    switch (tag) {
      case 0x47: {
        char name[kNameBuffer] = {};
        dvb_convertDvbString(name, d.p, d.n, sizeof name);
        replaceName(bouquet, name);
        DVBC_LOG("%s[BAT] bouquet name is '%s'\n", kTag, bouquet->name ? bouquet->name : "");
        return;
      }
      case 0x5C:
        for (int at = 0; d.has(at, 4);) {
          const int len = d.u8(at + 3);
          // The text length comes from the data, so it is checked before the pointer is passed on.
          // A bad length drops the rest of this descriptor but keeps names already taken from it.
          if (!d.has(at + 4, len)) break;
          char code[4] = {static_cast<char>(d.u8(at)), static_cast<char>(d.u8(at + 1)), static_cast<char>(d.u8(at + 2)), 0};
          char text[kMultilingualBuffer] = {};
          dvb_convertDvbString(text, d.p + at + 4, len, sizeof text);
          DVBC_LOG("%s[BAT] ML_BQ_name_descriptor: '%s', '%s'\n", kTag, code, text);
          if (strncasecmp(code, "CHI", 3) == 0) replaceName(bouquet, text);
          at += 4 + len;
        }
        return;
      // Stepping back 2 bytes to include tag and length is valid because eachDescriptor passes
      // only payloads that follow their own two header bytes.
      default: hexDump("[DVBCORE][MANUALSEARCH]    unhandled descriptor in BAT ", d.p - 2, d.n + 2); return;
    }
  });
}

extern "C" void DvbBatManager_parseDescriptors(DvbBouquetTS *entry, const uint8_t *data, int length, DvbBatManager *me) {
  if (!entry || !data || length <= 0) return;
  eachDescriptor(Bytes{data, length}, "TS", [&](uint8_t tag, Bytes d) {
    const int op = operatorOf(me);
    switch (tag) {
      case 0x41: serviceList(entry, d); return;
      case 0x54:
        if (d.n > 0) {
          // Only the first two bytes are kept, and a later descriptor of this kind overwrites
          // them. A one-byte payload reads its missing low byte as 0.
          entry->content_type = static_cast<uint16_t>(d.u8(0) << 8 | d.u8(1));
          DVBC_LOG("%s\t\tDESCR_CONTENT ContentType=0x%04x\n", kTag, entry->content_type);
        }
        return;
      case 0x5F:
        DVBC_LOG("%s    DESCR_PRIV_DATA_SPEC: specifier = 0x%08x\n", kTag,
                 static_cast<unsigned>(d.u16(0)) << 16 | d.u16(2));
        return;
      case 0x80:
        if (op == 25 || op == 26 || op == 45 || op == 59) privateSetting(entry, d, me, op);
        return;
      case 0x82: case 0x90: case 0x92: channelOrder(entry, d, me, op); return;
      case 0x83: case 0x87: case 0x93: volumeCompensating(entry, d, me, op); return;
      case 0xE2:
        for (int at = 0; d.has(at, 4); at += 4) {
          DvbBouquetChannel *r = DvbBouquetTS_obtainChannel(entry, d.u16(at));
          // Applies to every operator. The setter returns 0 for a null record, so the flag is
          // raised only when a number was really stored.
          if (DvbBouquetChannel_setNumber(r, entry->section_number, d.u16(at + 2), 0)) markChannelData(me);
        }
        return;
      case 0xE4: serviceOrderList(entry, d, op); return;
      default: hexDump("[DVBCORE][MANUALSEARCH]\t\tunhandled descriptor in BAT ", d.p - 2, d.n + 2); return;
    }
  });
}

// Returns -1 for a section that is rejected outright and 0 otherwise, including when the bouquet
// could not be allocated or the TS loop is cut short. Whatever was read up to that point stays in
// the lists.
extern "C" int DvbBatManager_parse(DvbBatManager *me, const uint8_t *section, int length) {
  if (!me || !section) {
    DVBC_BREAKPOINT("%sbuf or me is NULL! ====================================== \n", kTag);
    return -1;
  }
  const Bytes all{section, length};
  // The 12-bit length counts the bytes after itself, so 3 is added for the ones before: a field of
  // 37 means 40 bytes. The smallest section accepted is 16 bytes: header, TS loop length and CRC.
  const int total = ((all.u8(1) & 0x0F) << 8 | all.u8(2)) + 3;
  if (length < kHeader + 2 + kCrc || total < kHeader + 2 + kCrc || total > length) {
    DVBC_LOG("%s[BAT] section of %d bytes (%d given) too short, skipped\n", kTag, total, length);
    return -1;
  }
  const uint16_t bouquetId = all.u16(3);
  const uint8_t version = (all.u8(5) >> 1) & 0x1F;
  const uint8_t sectionNumber = all.u8(6);
  // A version has 5 bits, so 255 cannot be a real one and stands for none seen yet; the first
  // section therefore also triggers the callback. This must come before the new version is stored,
  // or the comparison would never differ.
  if (operatorOf(me) == 58 && (me->version == 255 || me->version != version)) {
    const DvbBatParseHost *host = g_host.load(std::memory_order_acquire);
    if (me->si && host && host->versionChanged) host->versionChanged(me->si, version);
    DVBC_LOG("[DvbBatManager_parse] version changed!!  0x%x -> 0x%x \n", me->version, version);
  }
  me->version = version;
  const Bytes s = all.sub(0, total);
  if (s.u16(total - 4) == 0 && s.u16(total - 2) == 0) {
    DVBC_BREAKPOINT("%ssick BAT section!!! with zero CRC32?! ====================================== \n", kTag);
    return -1;
  }
  DvbBouquet *bouquet = DvbBatManager_obtainBouquet(me, bouquetId);
  if (!bouquet) return 0;
  DVBC_LOG("%s\t[BAT] bouquet_id %d / 0x%x \n", kTag, bouquetId, bouquetId);
  const int payloadEnd = total - kCrc;
  const int bouquetLength = s.u16(8) & 0x0FFF;
  // Leaves out the CRC so that no descriptor length can run into it.
  const Bytes body = s.sub(0, payloadEnd);
  const Bytes bouquetLoop = body.sub(kHeader, bouquetLength);
  DvbBatManager_parseBouquetDescriptors(bouquet, bouquetLoop.p, bouquetLoop.n);
  // Uses the declared length although the loop above was clipped. In a 40-byte section with a
  // bouquet length of 30, the parser sees the 26 bytes up to 36, but at becomes 40 and the TS loop
  // is skipped.
  int at = kHeader + bouquetLength;
  if (!body.has(at, 2)) {
    DVBC_LOG("%sERR!!!\n", kTag);
    return 0;
  }
  const int loopLength = body.u16(at) & 0x0FFF;
  at += 2;
  const int loopEnd = at + loopLength < payloadEnd ? at + loopLength : payloadEnd;
  while (at + 6 <= loopEnd) {
    const uint16_t tsid = body.u16(at), onid = body.u16(at + 2);
    const int descLength = body.u16(at + 4) & 0x0FFF;
    at += 6;
    // Obtained even when there are no descriptors, so a bare transport stream still counts as part
    // of the bouquet.
    DvbBouquetTS *entry = DvbBouquet_obtainTS(bouquet, onid, tsid);
    DVBC_LOG("%s\t[bouquet] TS loop: 0x%x/0x%x ------------------- \n", kTag, onid, tsid);
    if (descLength > 0 && entry) {
      const Bytes d = body.sub(at, descLength < loopEnd - at ? descLength : (loopEnd > at ? loopEnd - at : 0));
      // Must be set before the descriptors are parsed, because the channel setters copy the
      // section number from the entry.
      entry->section_number = sectionNumber;
      DvbBatManager_parseDescriptors(entry, d.p, d.n, me);
      bouquet->flags = (bouquet->flags & ~DVB_BOUQUET_CHANNEL_DATA) |
                       ((me->flags & DVB_BAT_CHANNEL_DATA) ? DVB_BOUQUET_CHANNEL_DATA : 0);
    }
    // Moves by the declared length, not the clipped one. An oversized entry carries at past
    // loopEnd, which ends the loop and makes the check below log the mismatch.
    at += descLength;
  }
  if (at != loopEnd || loopEnd != kHeader + bouquetLength + 2 + loopLength) DVBC_LOG("%sERR!!!\n", kTag);
  return 0;
}
