// The shell's lists (see dvbc_lists.h): the builders that copy the SI engine's deliveries,
// networks, bouquets and services into them, the service record fillers, the comparators the
// lists are searched with and the releases of their items.
//
// The builders run with the dvbcore lock held by their caller (shell loop, DVBSI_initialize);
// they read the engine first and take the shell mutex around every change of a list, so a
// reader holding the shell mutex never meets an item that is being freed. They never take the
// dvbcore lock themselves.
#include "dvbc_lists.h"
#include "dvbc_data.h"

#include <atomic>
#include <cstring>

#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbc_query.h"
#include "dvbc_neighbours.h"
#include "dvbc_shell.h"
#include "dvbcore_mem.h"

namespace {

constexpr uint16_t kUnknownId = DVB_PLACEHOLDER_ONID;  // 0x613E
constexpr uint16_t kUnknownTsId = DVB_PLACEHOLDER_TSID;  // 0xDDEF
// Marks an id that has not been filled in; dvbsi_buildDeliveryList starts its ids with it to see
// later whether the lookup set them.
constexpr uint16_t kNoId = 0xFFFF;

// Null until dvbcore_setBatNeighbour is called; while it is null dvbsi_buildBouquetList leaves the
// list as it is.
std::atomic<const DvbcBatNeighbour *> g_bat{nullptr};

// Keeps the two values that stand for "no id" from becoming entries of the network list.
bool listedId(uint16_t id) { return id != kNoId && id != kUnknownId; }

DvbcList *list(DvbShell *me, int which) { return me ? me->lists[which] : nullptr; }

// A copy of `text` on the dvbcore heap; null for null.
char *dupText(const char *text) { return text ? DVBC_STRDUP(text) : nullptr; }

// Reads one SI property by value. A missing engine or a failed read gives the zero value, which
// callers take as "not there", so a real 0 and a failure look the same.
template <typename T>
T siValue(DvbSiManager *si, int id) {
  // The getter writes through an untyped pointer, so the buffer is aligned and zeroed: a value
  // narrower than T leaves the remaining bytes 0. T must fit into these 16 bytes.
  alignas(8) uint8_t buffer[16] = {};
  if (!si || DvbSiManager_getProperty(si, id, buffer) != 0) return T{};
  T v;
  std::memcpy(&v, buffer, sizeof v);
  return v;
}

DvbNitManager *nitOf(DvbShell *me) {
  return me && me->siManager ? dvbnit_manager(siValue<void *>(me->siManager, 501)) : nullptr;
}

// The main frequency (BCD): the first of SI property 617's three words.
uint32_t mainFrequency(DvbSiManager *si) {
  // All three words need room although only the first is used; without an engine, or when nothing
  // is written, the frequency is 0.
  uint32_t words[3] = {};
  if (si) DvbSiManager_getProperty(si, 617, words);
  return words[0];
}

// The public form of a core delivery; type 0 ("not set") reads as cable.
DVBDelSys toPublic(const DeliverySystem &core) {
  // Works on a copy, so the type correction never reaches the engine's own record.
  DeliverySystem d = core;
  if (d.type == 0) d.type = DVB_DELIVERY_CABLE;
  DVBDelSys pub{};
  DVBDelSys_fromCore(&pub, &d);
  return pub;
}

const DVBDelSys *asDelivery(uintptr_t v) { return reinterpret_cast<const DVBDelSys *>(v); }

// Merges D into a delivery list: an equal item takes D's ids unless D's original network id
// is unknown; without one a copy of D is appended. Shell mutex held.
DVBDelSys *mergeDelivery(DvbcList *l, const DVBDelSys &d) {
  // Equal means the same frequency or the same known pair of ids, as dvbsi_compareDelivery has it.
  // Only ids are updated on a match; the item keeps its own frequency even if it was found by ids.
  // The returned item belongs to the list, and null means that memory ran out or the append
  // failed.
  if (auto *item = reinterpret_cast<DVBDelSys *>(DvbcList_find(l, reinterpret_cast<uintptr_t>(&d), dvbsi_compareDelivery))) {
    // Without this test a delivery that carries placeholder ids would wipe out real ids learned
    // earlier for the same frequency.
    if (d.original_network_id != kUnknownId) {
      item->original_network_id = d.original_network_id;
      item->transport_stream_id = d.transport_stream_id;
      item->network_id = d.network_id;
    }
    return item;
  }
  auto *copy = static_cast<DVBDelSys *>(DVBC_MALLOC(sizeof(DVBDelSys)));
  if (!copy) return nullptr;
  *copy = d;
  // The list owns the copy only once the append has succeeded; until then it has to be freed here.
  if (!DvbcList_append(l, reinterpret_cast<uintptr_t>(copy), DVBSI_LIST_STEP)) {
    DVBC_FREE(copy);
    return nullptr;
  }
  return copy;
}

uintptr_t findByFrequency(DvbcList *l, const DVBDelSys &key) {
  // Unlike mergeDelivery this never matches by ids, so the item found is sure to have the
  // frequency asked for.
  return DvbcList_find(l, reinterpret_cast<uintptr_t>(&key), dvbsi_compareFrequency);
}

// Shell mutex held.
DvbShellNetwork *findNetwork(DvbShell *me, uint16_t id) {
  // The comparator reads 16 bits through an address, so the id needs a variable of its own. This
  // also requires networkId to stay the first member of DvbShellNetwork.
  uint16_t key = id;
  return reinterpret_cast<DvbShellNetwork *>(
      DvbcList_find(list(me, DVBSI_LIST_NETWORKS), reinterpret_cast<uintptr_t>(&key), dvbsi_compareId16));
}

// Appends {id, copy of name}; shell mutex held.
DvbShellNetwork *appendNetwork(DvbShell *me, uint16_t id, const char *name) {
  auto *item = static_cast<DvbShellNetwork *>(DVBC_CALLOC(1, sizeof(DvbShellNetwork)));
  if (!item) return nullptr;
  item->networkId = id;
  // The name may end up null, either because none was given or because the copy failed; the item
  // is listed all the same.
  item->name = dupText(name);
  if (!DvbcList_append(list(me, DVBSI_LIST_NETWORKS), reinterpret_cast<uintptr_t>(item), DVBSI_LIST_STEP)) {
    // Frees the name along with the item, which a plain free of the item would leak.
    dvbsi_freeNetwork(item, __FILE__, __LINE__);
    return nullptr;
  }
  return item;
}

// ---- Service records ----

// A property read into a zeroed buffer of at least eight bytes (the getter writes values of
// their own width, pointers pointer-sized); `in` is what the getter reads first.
template <typename T, typename In = T>
T serviceValue(SDTService *s, int id, In in = In{}) {
  // One buffer serves both directions: `in` goes in and T comes out. Reading a name by index, for
  // example, puts an int32_t index in and takes a pointer out.
  alignas(8) uint8_t buffer[sizeof(T) < 8 ? 8 : sizeof(T)] = {};
  static_assert(sizeof(In) <= sizeof buffer);
  std::memcpy(buffer, &in, sizeof in);
  // A failed read gives zero or null, so the fillers can use the result without an error path.
  if (SDTService_getProperty(s, id, buffer) != 0) return T{};
  T v;
  std::memcpy(&v, buffer, sizeof v);
  return v;
}

// Counted lists: the count (of type C) first, then the entries.
template <typename C, typename E, size_t N>
int countedList(SDTService *s, int id, E (&out)[N]) {
  // Room for 33 entries, one more than the largest array passed in here. The count and the entries
  // have the same type in each use, so the entries follow the count without padding.
  alignas(8) uint8_t buffer[sizeof(C) + sizeof(E) * 33] = {};
  if (SDTService_getProperty(s, id, buffer) != 0) return 0;
  C count;
  std::memcpy(&count, buffer, sizeof count);
  int n = static_cast<int>(count);
  if (n < 0) n = 0;
  // The count is held to the caller's array: 40 reported entries with N = 32 give 32, and a
  // negative count gives 0. Entries of `out` from n upwards keep their former content, so callers
  // must stay below the returned number.
  if (n > static_cast<int>(N)) n = static_cast<int>(N);
  std::memcpy(out, buffer + sizeof(C), sizeof(E) * static_cast<size_t>(n));
  return n;
}

// Lists whose first uint16_t is the capacity going in and the count coming out.
int cappedList(SDTService *s, int id, uint16_t (&out)[8]) {
  // Only the first element is set to 8, the capacity offered; the others start at 0.
  uint16_t buffer[1 + 8] = {8};
  if (SDTService_getProperty(s, id, buffer) != 0) return 0;
  // The count that comes back is not relied on to respect the capacity, since it sizes the copy
  // below.
  const int n = buffer[0] > 8 ? 8 : buffer[0];
  std::memcpy(out, buffer + 1, sizeof(uint16_t) * static_cast<size_t>(n));
  return n;
}

void setFlag(uint32_t &flags, int bit, bool on) {
  // Sets bits and never clears them, so the record's flags must be zero before a fill or old
  // states stay visible.
  if (on) flags |= 1u << bit;
}

// Steps of the fill shared with initDVBService: ids, type, channel number, the one-byte fields.
void fillBasics(BrellianService &r, SDTService *s) {
  r.serviceType = static_cast<uint8_t>(serviceValue<int32_t>(s, SERVICE_PROP_TYPE));
  setFlag(r.flags, 11, serviceValue<int32_t>(s, SERVICE_PROP_HIDDEN) != 0);
  r.originalType = static_cast<uint8_t>(serviceValue<int32_t>(s, SERVICE_PROP_ORIGINAL_TYPE));
  r.channelNumber = serviceValue<uint16_t>(s, SERVICE_PROP_CHANNEL_NUMBER);
  setFlag(r.flags, 13, serviceValue<int32_t>(s, SERVICE_PROP_TIMESHIFT) != 0);
  // Four words are provided and three used. The result isn't checked: if nothing is written, the
  // ids are all 0.
  uint16_t ids[4] = {};
  SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
  r.originalNetworkId = ids[0];
  r.transportStreamId = ids[1];
  r.serviceId = ids[2];
  r.componentTag = static_cast<uint8_t>(serviceValue<uint16_t>(s, SERVICE_PROP_COMPONENT_TAG));
  r.pcrPid = serviceValue<uint16_t>(s, SERVICE_PROP_PCR_PID);
}

void copyLanguage(char *out, size_t size, const char *code) {
  std::memset(out, 0, size);
  // Copies at most size - 1 bytes into the cleared field, so the text is terminated; a null code
  // leaves it empty.
  if (code) std::memcpy(out, code, strnlen(code, size - 1));
}

void fillStreams(BrellianService &r, SDTService *s) {
  uint16_t pids[32] = {};
  // The PID list is read first because its length decides how many streams there are; the parallel
  // lists after it only add to those streams and can't create more.
  const int audio = countedList<uint16_t>(s, SERVICE_PROP_AUDIO_PIDS, pids);
  char languages[4 * 32 + 4] = {};
  SDTService_getProperty(s, SERVICE_PROP_AUDIO_LANGUAGES, languages);
  for (int i = 0; i < audio; ++i) {
    r.audio[i].pid = pids[i];
    // The languages lie four bytes apart, so stream 2 starts at byte 8; three letters are taken,
    // and the fourth byte of the record's field isn't written here.
    std::memcpy(r.audio[i].language, languages + 4 * i, 3);
  }
  r.audioCount = static_cast<uint8_t>(audio);
  uint8_t bytes[32] = {};
  int n = countedList<uint8_t>(s, SERVICE_PROP_AUDIO_CODINGS, bytes);
  // Bounded by both counts: n because `bytes` is reused and may hold older values beyond it, audio
  // because there is no stream to receive more.
  for (int i = 0; i < n && i < audio; ++i) r.audio[i].streamType = bytes[i];
  n = countedList<uint8_t>(s, SERVICE_PROP_AUDIO_COMPONENT_TAGS, bytes);
  for (int i = 0; i < n && i < audio; ++i) r.audio[i].value2 = bytes[i];

  const int video = countedList<uint16_t>(s, SERVICE_PROP_VIDEO_PIDS, pids);
  for (int i = 0; i < video; ++i) r.video[i].pid = pids[i];
  r.videoCount = static_cast<uint8_t>(video);
  n = countedList<uint8_t>(s, SERVICE_PROP_VIDEO_ORIGINAL_TYPES, bytes);
  for (int i = 0; i < n && i < video; ++i) r.video[i].streamType = bytes[i];
  n = countedList<uint8_t>(s, SERVICE_PROP_VIDEO_COMPONENT_TAGS, bytes);
  for (int i = 0; i < n && i < video; ++i) r.video[i].value2 = bytes[i];
  // The video streams' ECM PIDs and CA system ids, written without a count (at most 15).
  uint16_t ecm[16] = {}, systems[16] = {};
  SDTService_getProperty(s, SERVICE_PROP_VIDEO_ECM_PIDS, ecm);
  SDTService_getProperty(s, SERVICE_PROP_VIDEO_CA_SYSTEM_IDS, systems);
  for (int i = 0; i < video; ++i) {
    // Neither array is divided by stream, so each video stream gets the same leading entries of
    // both.
    std::memcpy(r.video[i].group1, ecm, sizeof r.video[i].group1);
    std::memcpy(r.video[i].group2, systems, sizeof r.video[i].group2);
  }
}

void fillTail(BrellianService &r, SDTService *s) {
  r.pmtValue = serviceValue<uint16_t>(s, SERVICE_PROP_PMT_VALUE);
  r.pmtPid = serviceValue<uint16_t>(s, SERVICE_PROP_PMT_PID);
  // The returned counts are dropped here, so in a record that was zeroed first an unused entry
  // reads as 0.
  cappedList(s, SERVICE_PROP_PROGRAM_ECM_PIDS, r.ecmPids);
  cappedList(s, SERVICE_PROP_PROGRAM_CA_SYSTEM_IDS, r.caSystemIds);
  cappedList(s, SERVICE_PROP_EMM_PIDS, r.emmPids);
  cappedList(s, SERVICE_PROP_CA_SYSTEM_IDS, r.catSystemIds);
  setFlag(r.flags, 4, serviceValue<int32_t>(s, SERVICE_PROP_HAS_AV) != 0);
  setFlag(r.flags, 5, serviceValue<int32_t>(s, SERVICE_PROP_SCRAMBLED) != 0);
  setFlag(r.flags, 1, serviceValue<int32_t>(s, SERVICE_PROP_EIT_PF_FLAG) != 0);
  setFlag(r.flags, 0, serviceValue<int32_t>(s, SERVICE_PROP_EIT_SCHEDULE_FLAG) != 0);
  // The status takes bits 7 to 9: a status of 4 becomes 0x200. The mask keeps a larger value from
  // spilling into the flags above.
  r.flags |= (static_cast<uint32_t>(serviceValue<int32_t>(s, SERVICE_PROP_RUNNING_STATUS)) & 7u) << 7;
}

// The name field: the first bytes of the name that fit, cut on a character boundary.
void fillName(BrellianService &r, const char *name) {
  // Clears the whole field, so no bytes of a longer earlier name remain behind a shorter one.
  std::memset(r.name, 0, sizeof r.name);
  if (name) dvbsi_copyText(r.name, sizeof r.name, name);
}

// Services of one SDT whose property 57 is 0, appended to `services` (the shell's list, or a
// list of its own no reader sees yet) unless listed. Shell mutex not held: items are made
// first and appended under it.
void addServices(DvbcList *services, DvbSdtManager *sdt) {
  if (!sdt) return;
  // Walks one SDT and turns its services into items the list owns. A null SDT adds nothing, and
  // running it again over the same SDT adds only services that aren't listed yet.
  const int count = DvbSdtManager_getServiceCount(sdt, 1);
  for (int i = 0; i < count; ++i) {
    SDTService *s = DvbSdtManager_getServiceByIndex(sdt, i);
    if (!s || serviceValue<int32_t>(s, SERVICE_PROP_ACTUAL) == 0) continue;
    if (serviceValue<int32_t>(s, SERVICE_PROP_HIDDEN) != 0) continue;
    // Zeroed memory matters here: the fillers only OR flags in, and dvbsi_freeService relies on
    // unset pointers being null.
    auto *item = static_cast<DvbShellService *>(DVBC_CALLOC(1, sizeof(DvbShellService)));
    if (!item) {
      // The core's heap is full: the services left out are named, not dropped without a word.
      uint16_t ids[4] = {};
      SDTService_getProperty(s, SERVICE_PROP_IDS, ids);
      // The last number is what remains after this service: with 10 services and i = 3 it reports
      // 6.
      DVBC_BREAKPOINT_ALWAYS("[addServices] no memory for service 0x%x/0x%x/0x%x: it and the SDT's %d after it are "
                             "left out of the service list\n",
                             ids[0], ids[1], ids[2], count - i - 1);
      return;
    }
    dvbsi_fillService(item, s);
    DVBSI_lock();
    // Lookup and append share one hold of the mutex, so the list can't gain the same service
    // between the two.
    const bool listed = DvbcList_find(services, reinterpret_cast<uintptr_t>(item), dvbsi_compareServiceIds) != 0;
    const bool added = !listed && DvbcList_append(services, reinterpret_cast<uintptr_t>(item), DVBSI_LIST_STEP);
    DVBSI_unlock();
    // Duplicates as well as failed appends end here. The item was never visible to a reader, so it
    // can be freed without the mutex.
    if (!added) dvbsi_freeService(item, __FILE__, __LINE__);
  }
}

// ---- Bouquets ----

DvbShellBouquet *makeBouquet(const DvbcBatNeighbour *t, void *bouquet, uint16_t id, int32_t streams) {
  // Expects streams above 0, which dvbsi_buildBouquetList checks. It touches no list, so the
  // caller needs no mutex until it appends the result.
  auto *item = static_cast<DvbShellBouquet *>(DVBC_CALLOC(1, sizeof(DvbShellBouquet)));
  if (!item) return nullptr;
  item->bouquetId = id;
  item->names = static_cast<DvbShellBouquetName *>(DVBC_CALLOC(1, sizeof(DvbShellBouquetName)));
  item->streams = static_cast<DvbShellBouquetStream *>(DVBC_CALLOC(static_cast<size_t>(streams), sizeof(DvbShellBouquetStream)));
  if (!item->names || !item->streams) {
    // Both counts are still 0 at this point, so dvbsi_freeBouquet copes with the half-built item
    // and frees only what was allocated.
    dvbsi_freeBouquet(item, __FILE__, __LINE__);
    return nullptr;
  }
  item->nameCount = 1;
  // Four bytes include the terminator. The single name is always filed under this code, whatever
  // language the text is in.
  std::memcpy(item->names[0].language, "chi", 4);
  const char *name = nullptr;
  if (t->bouquetProperty(bouquet, 1, &name) == 0) item->names[0].name = dupText(name);
  item->streamCount = streams;
  for (int32_t k = 0; k < streams; ++k) {
    alignas(8) uint8_t io[sizeof(void *)] = {};
    // The property takes the stream's index and overwrites it with a pointer, hence a buffer of
    // pointer size filled with k first.
    std::memcpy(io, &k, sizeof k);
    void *stream = nullptr;
    if (t->bouquetProperty(bouquet, 7, io) == 0) std::memcpy(&stream, io, sizeof stream);
    DvbcBatStreamView view{};
    // A stream that can't be read keeps its zeroed entry and still counts in streamCount, so
    // readers can meet an entry with ids 0 and no services.
    if (!stream || !t->streamView || t->streamView(stream, &view) != 0) continue;
    DvbShellBouquetStream &out = item->streams[k];
    out.originalNetworkId = view.originalNetworkId;
    out.transportStreamId = view.transportStreamId;
    out.value = view.value;
    const int32_t ids = view.serviceIds ? view.serviceIdCount : 0;
    const int32_t details = view.details ? view.detailCount : 0;
    // Sized for the longer of the two lists: 2 ids and 3 details give 3 entries, the third
    // starting out zeroed. When the allocation fails serviceCount stays 0, which keeps the null
    // pointer from being walked.
    const int32_t size = ids > details ? ids : details;
    if (size <= 0) continue;
    out.services = static_cast<DvbShellBouquetService *>(DVBC_CALLOC(static_cast<size_t>(size), sizeof(DvbShellBouquetService)));
    if (!out.services) continue;
    out.serviceCount = size;
    for (int32_t j = 0; j < ids; ++j) {
      out.services[j].originalNetworkId = view.originalNetworkId;
      out.services[j].transportStreamId = view.transportStreamId;
      out.services[j].serviceId = view.serviceIds[j];
    }
    // Each detail record gives its values to the first entry with its service id.
    for (int32_t d = 0; d < details; ++d)
      for (int32_t j = 0; j < size; ++j)
        if (out.services[j].serviceId == view.details[d].serviceId) {
          // The whole entry is replaced, its network and stream ids included. With ids 10 and 11,
          // a detail for 11 lands in entry 1; a detail whose id matches no entry is dropped.
          out.services[j] = view.details[d];
          break;
        }
  }
  return item;
}

}  // namespace

// ---- Comparators ----

extern "C" int dvbsi_compareDelivery(uintptr_t a, uintptr_t b) {
  // The comparators answer 1 for a match and 0 otherwise, unlike strcmp, so they can't be used for
  // sorting. A null on either side never matches.
  const DVBDelSys *x = asDelivery(a), *y = asDelivery(b);
  if (!x || !y) return 0;
  if (x->frequency == y->frequency) return 1;
  // Placeholders would otherwise make any two unidentified streams equal. Testing x alone is
  // enough, because y has to have the same ids anyway.
  return x->original_network_id != kUnknownId && x->transport_stream_id != kUnknownTsId &&
                 x->original_network_id == y->original_network_id && x->transport_stream_id == y->transport_stream_id
             ? 1
             : 0;
}

extern "C" int dvbsi_compareFrequency(uintptr_t a, uintptr_t b) {
  const DVBDelSys *x = asDelivery(a), *y = asDelivery(b);
  return x && y && x->frequency == y->frequency ? 1 : 0;
}

extern "C" int dvbsi_compareId16(uintptr_t a, uintptr_t b) {
  if (!a || !b) return 0;
  uint16_t x, y;
  // Copies the bytes instead of dereferencing, so a list item and a bare id can both be passed as
  // long as the id comes first.
  std::memcpy(&x, reinterpret_cast<const void *>(a), 2);
  std::memcpy(&y, reinterpret_cast<const void *>(b), 2);
  return x == y ? 1 : 0;
}

namespace {
// The first three 16-bit values of a service item or key: onid, tsid, service id.
bool ids3(uintptr_t v, uint16_t (&out)[3]) {
  if (!v) return false;
  // Six bytes are read even by comparators that use fewer, so a key needs all three values;
  // removeTsServices passes a 0 as the third for this reason.
  std::memcpy(out, reinterpret_cast<const void *>(v), sizeof out);
  return true;
}
}  // namespace

extern "C" int dvbsi_compareServiceIds(uintptr_t a, uintptr_t b) {
  uint16_t x[3], y[3];
  return ids3(a, x) && ids3(b, y) && x[0] == y[0] && x[1] == y[1] && x[2] == y[2] ? 1 : 0;
}

extern "C" int dvbsi_compareOnidTsid(uintptr_t a, uintptr_t b) {
  uint16_t x[3], y[3];
  return ids3(a, x) && ids3(b, y) && x[0] == y[0] && x[1] == y[1] ? 1 : 0;
}

extern "C" int dvbsi_compareServiceId(uintptr_t a, uintptr_t b) {
  uint16_t x[3], y[3];
  return ids3(a, x) && ids3(b, y) && x[2] == y[2] ? 1 : 0;
}

extern "C" int dvbsi_compareServiceType(uintptr_t a, uintptr_t b) {
  // Here both sides must be complete records; the short three-id keys accepted by the comparators
  // above would be read past their end.
  if (!a || !b) return 0;
  return reinterpret_cast<const BrellianService *>(a)->serviceType ==
                 reinterpret_cast<const BrellianService *>(b)->serviceType
             ? 1
             : 0;
}

// ---- Releases ----

extern "C" void dvbsi_freeItem(void *item, const char *file, int line) { dvbcore_free(item, file, line); }

extern "C" void dvbsi_freeNetwork(void *item, const char *file, int line) {
  if (!item) return;
  // The name has to go first, since it is reached through the item.
  dvbcore_free(static_cast<DvbShellNetwork *>(item)->name, file, line);
  dvbcore_free(item, file, line);
}

extern "C" void dvbsi_freeService(void *item, const char *file, int line) {
  auto *s = static_cast<DvbShellService *>(item);
  if (!s) return;
  // Whatever frees a service of the lists (a rebuild swapping them, an emptying, a removal)
  // moves the services' generation.
  dvbsi_raiseStoreGeneration(DVBSI_STORE_SERVICES);
  // nameCount is only meaningful with the array present, so both loops over owned strings depend
  // on the pointer first. Each name entry owns its provider text separately from the item's.
  if (s->names)
    for (int i = 0; i < s->nameCount; ++i) {
      dvbcore_free(s->names[i].provider, file, line);
      dvbcore_free(s->names[i].name, file, line);
    }
  dvbcore_free(s->fullName, file, line);
  dvbcore_free(s->provider, file, line);
  dvbcore_free(s->names, file, line);
  dvbcore_free(s->references, file, line);
  dvbcore_free(s, file, line);
}

extern "C" void dvbsi_freeBouquet(void *item, const char *file, int line) {
  auto *b = static_cast<DvbShellBouquet *>(item);
  if (!b) return;
  // Strings and service arrays go before the arrays that point to them. The null tests let
  // makeBouquet pass in an item it could not complete.
  if (b->names)
    for (int i = 0; i < b->nameCount; ++i) dvbcore_free(b->names[i].name, file, line);
  dvbcore_free(b->names, file, line);
  if (b->streams)
    for (int32_t i = 0; i < b->streamCount; ++i) dvbcore_free(b->streams[i].services, file, line);
  dvbcore_free(b->streams, file, line);
  dvbcore_free(b, file, line);
}

// ---- Texts and fillers ----

// dvbsi_copyText is with the texts handed to pages (dvbc_programme_text.cpp).

extern "C" void initDVBService(BrellianService *record, SDTService *service) {
  // The short fill: name, language and basic fields only. Streams, PMT and CA fields keep what the
  // record held, and dvbsi_fillBrellianService is the one that sets them too.
  if (!record || !service) return;
  DVBC_LOG("next to initDVBService(from SDTService to vDVBService )!!\n");
  fillName(*record, serviceValue<const char *>(service, SERVICE_PROP_NAME));
  serviceValue<const char *>(service, SERVICE_PROP_PROVIDER);
  copyLanguage(record->nameLanguage, sizeof record->nameLanguage, serviceValue<const char *>(service, SERVICE_PROP_LANGUAGE));
  fillBasics(*record, service);
}

extern "C" void dvbsi_fillBrellianService(SDTService *s, BrellianService *record) {
  if (!s || !record) return;
  // Flags are only added to and list entries beyond the reported counts are not cleared, so the
  // caller should hand in a zeroed record.
  BrellianService &r = *record;
  fillName(r, serviceValue<const char *>(s, SERVICE_PROP_NAME));
  copyLanguage(r.nameLanguage, sizeof r.nameLanguage, serviceValue<const char *>(s, SERVICE_PROP_LANGUAGE));
  fillBasics(r, s);
  fillStreams(r, s);
  fillTail(r, s);
}

extern "C" void dvbsi_fillService(DvbShellService *item, SDTService *s) {
  if (!item || !s) return;
  DVBC_LOG("next to initDVBService(from SDTService to vDVBServiceItem )!!\n");
  const char *name = serviceValue<const char *>(s, SERVICE_PROP_NAME);
  // The item must arrive zeroed: its pointers are overwritten without freeing what they held. The
  // texts are copied so that the item doesn't depend on the engine's own strings.
  item->fullName = dupText(name);
  DVBC_LOG("defaultLang.name = %s!!\n", name ? name : "NULL");
  const char *provider = serviceValue<const char *>(s, SERVICE_PROP_PROVIDER);
  item->provider = dupText(provider);
  const char *language = serviceValue<const char *>(s, SERVICE_PROP_LANGUAGE);
  BrellianService &r = item->service;
  dvbsi_fillBrellianService(s, &r);

  const int32_t refs = serviceValue<int32_t>(s, SERVICE_PROP_NVOD_REF_COUNT);
  // The upper limit is what the 16-bit referenceCount can hold; a count outside the range leaves
  // the item without references.
  if (refs > 0 && refs <= 0xFFFF) {
    const auto *list = serviceValue<const uint16_t *>(s, SERVICE_PROP_NVOD_REFS);
    // Each reference is three 16-bit values, so 4 references take 24 bytes.
    item->references = list ? static_cast<uint16_t *>(DVBC_MALLOC(sizeof(uint16_t) * 3 * static_cast<size_t>(refs))) : nullptr;
    if (item->references) {
      std::memcpy(item->references, list, sizeof(uint16_t) * 3 * static_cast<size_t>(refs));
      // Set only after the copy has been made, so a count above 0 always comes with an array.
      item->referenceCount = static_cast<uint16_t>(refs);
    }
  }
  copyLanguage(item->defaultLanguage, sizeof item->defaultLanguage, language);

  const int32_t names = serviceValue<int32_t>(s, SERVICE_PROP_NAME_COUNT);
  // This check also protects the buffer below, which has three bytes for each of the allowed
  // languages and a terminator.
  if (names > 0 && names <= SDT_SERVICE_MAX_NAME_LANGUAGES) {
    char codes[3 * SDT_SERVICE_MAX_NAME_LANGUAGES + 1] = {};
    SDTService_getProperty(s, SERVICE_PROP_NAME_LANGUAGES, codes);
    item->names = static_cast<DvbShellServiceName *>(DVBC_CALLOC(static_cast<size_t>(names), sizeof(DvbShellServiceName)));
    if (item->names) {
      item->nameCount = static_cast<uint16_t>(names);
      for (int32_t i = 0; i < names; ++i) {
        // The codes are packed without separators: i = 2 reads bytes 6 to 8.
        std::memcpy(item->names[i].language, codes + 3 * i, 3);
        item->names[i].language[3] = '\0';
        // The index goes in and the pointer to that name comes back through the same buffer.
        item->names[i].name = dupText(serviceValue<const char *, int32_t>(s, SERVICE_PROP_NAME_AT, i));
        // Every language gets its own copy of the one provider text, because dvbsi_freeService
        // frees them one by one; a shared pointer would be freed repeatedly.
        item->names[i].provider = dupText(provider);
      }
    }
  }
  r.miniEpgModeId = serviceValue<uint16_t>(s, SERVICE_PROP_MINI_EPG_MODE_ID);
  r.typeId = serviceValue<uint16_t>(s, SERVICE_PROP_TYPE_ID);
  r.adsGroupNumber = serviceValue<uint16_t>(s, SERVICE_PROP_ADS_GROUP_NUMBER);
  r.codingStandard = serviceValue<int32_t>(s, SERVICE_PROP_CODING_STANDARD);
  // Only the lowest bit of the option flag is kept, so the word is 0 or 1.
  r.optionWord = static_cast<uint32_t>(serviceValue<int32_t>(s, SERVICE_PROP_OPTION_FLAG)) & 1u;
}

extern "C" int dvbsi_SDTServiceToBrellianService(SDTService *service, BrellianService *record) {
  if (!service || !record) return 1;
  const char *name = serviceValue<const char *>(service, SERVICE_PROP_NAME);
  // Refreshes nothing but the name. A service without a name keeps the one in the record, and the
  // comparison is bounded by the field's size. The return value is 1 in every case.
  if (name && std::strncmp(name, record->name, sizeof record->name) != 0) {
    DVBC_LOG("[dvbsi_SDTServiceToBrellianService] service %x.%x.%x  update name '%s' -> '%s' \n",
             record->originalNetworkId, record->transportStreamId, record->serviceId, record->name, name);
    if (std::strlen(name) > DVBSI_SERVICE_NAME_SIZE) DVBC_LOG("service name is more than 32!!\n");
    fillName(*record, name);
  }
  return 1;
}

// ---- Builders ----

extern "C" DvbShellNetwork *dvbsi_ensureNetwork(DvbShell *me, uint16_t id, int *created) {
  // Cleared before any early return, so a refused id is reported as "not created".
  if (created) *created = 0;
  if (!me || !listedId(id)) return nullptr;
  DVBSI_lock();
  // Search and append happen under one hold of the mutex, so an id isn't listed twice.
  DvbShellNetwork *item = findNetwork(me, id);
  if (!item) {
    item = appendNetwork(me, id, "unknown");
    if (item && created) *created = 1;
  }
  DVBSI_unlock();
  return item;
}

extern "C" void dvbsi_buildDeliveryList(DvbShell *me, int mode) {
  if (!me) return;
  DvbSiManager *si = me->siManager;
  DvbNitManager *nit = nitOf(me);
  DVBSI_lock();
  // Cleared first; each later step sets it only while it is still 0, so the first match found for
  // the main frequency wins.
  me->currentDelivery = 0;
  DVBSI_unlock();
  const uint32_t main = mainFrequency(si);
  uint16_t onid = kNoId, tsid = kNoId;
  // The engine is searched with the BCD frequency. When no stream is found the ids keep kNoId,
  // which is tested further down.
  if (DvbNitManager_findTS(nit, &onid, &tsid, main))
    DVBC_LOG("dvbsi_updateDeliveryList  curds->onid = %d curds->tsid ,frequency = %d.....!!\n", onid, tsid);
  else
    DVBC_LOG("dvbsi_updateDeliveryList cur ts is NULL .....!!\n");
  DVBDelSys mainKey{};
  mainKey.type = DVB_DELSYS_CABLE;
  // List items hold decimal frequencies, so the key has to be converted before findByFrequency or
  // the direct comparison below can match.
  mainKey.frequency = DVBDelSys_bcdToDecimal(main);

  DvbcList *all = list(me, DVBSI_LIST_DELIVERIES), *streams = list(me, DVBSI_LIST_STREAM_DELIVERIES);
  const int count = DvbNitManager_getDeliveryCount(nit, 1);
  if (count == 0) {
    // Mode 2 gives up when the NIT has no deliveries: both lists stay as they are and no current
    // delivery is set.
    if (mode == 2) return;
    auto *current = siValue<DeliverySystem *>(si, 503);
    DVBC_LOG("[dvbsi_updateDeliveryList] no delivery found from nit. current delivery=0x%x.....!!\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(current)));
    // Without NIT deliveries the engine's current one stands in, provided it has a frequency. It
    // is also entered into the NIT, so the pass over the streams below can work from the same
    // data.
    if (current && current->frequency != 0) {
      dvbsi_ensureNetwork(me, current->original_network_id, nullptr);
      DvbTSManager *ts = DvbNitManager_findTS(nit, nullptr, nullptr, current->frequency);
      if (nit) DvbNitManager_addDeliveryInfo(nit, ts, current, current->network_id);
      DeliverySystem d = *current;
      // Ids found through the main frequency take precedence over those the delivery carries.
      if (onid != kNoId) {
        d.original_network_id = onid;
        d.transport_stream_id = tsid;
      }
      const DVBDelSys pub = toPublic(d);
      DVBSI_lock();
      DVBDelSys *item = mergeDelivery(all, pub);
      mergeDelivery(streams, pub);
      // Looked up after the merge by frequency, because the merge may have matched an item by ids
      // alone.
      if (!me->currentDelivery && item) me->currentDelivery = findByFrequency(all, pub);
      DVBSI_unlock();
    }
  } else {
    for (int i = 0; i < count; ++i) {
      const DeliverySystem *d = DvbNitManager_getDelivery(nit, i, nullptr, 1);
      if (!d) continue;
      const DVBDelSys pub = toPublic(*d);
      // Called before the mutex is taken, since dvbsi_ensureNetwork takes it itself.
      dvbsi_ensureNetwork(me, pub.original_network_id, nullptr);
      DVBSI_lock();
      mergeDelivery(all, pub);
      DVBC_LOG("del->ON_id = %x,del->TS_id = %x freq = %x\n", pub.original_network_id, pub.transport_stream_id,
               static_cast<unsigned>(d->frequency));
      // Checked after each merge; once an item with the main frequency is in the list the
      // remaining turns leave the choice alone.
      if (!me->currentDelivery) me->currentDelivery = findByFrequency(all, mainKey);
      DVBSI_unlock();
    }
  }

  // The second pass covers the transport streams, whose deliveries go into the stream list and
  // also into the general one.
  const int tsCount = nit ? nit->numStreams : 0;
  for (int i = 0; i < tsCount; ++i) {
    DeliverySystem *d = DvbTSManager_getDeliverySystem(nit->listStreams[i]);
    if (!d) continue;
    const DVBDelSys pub = toPublic(*d);
    dvbsi_ensureNetwork(me, pub.original_network_id, nullptr);
    DVBSI_lock();
    mergeDelivery(streams, pub);
    DVBC_LOG("Ts:del->ON_id = %x,del->TS_id = %x freq = %x\n", pub.original_network_id, pub.transport_stream_id,
             static_cast<unsigned>(d->frequency));
    // The main frequency isn't represented yet, so this delivery is appended as an item of its
    // own. A merge could match by ids an item that has another frequency and keeps it, and the
    // current delivery would then point to the wrong one.
    if (!me->currentDelivery && pub.frequency == mainKey.frequency) {
      auto *copy = static_cast<DVBDelSys *>(DVBC_MALLOC(sizeof(DVBDelSys)));
      if (copy) {
        *copy = pub;
        if (DvbcList_append(all, reinterpret_cast<uintptr_t>(copy), DVBSI_LIST_STEP)) me->currentDelivery = reinterpret_cast<uintptr_t>(copy);
        else DVBC_FREE(copy);
      }
    } else {
      mergeDelivery(all, pub);
    }
    DVBSI_unlock();
  }
  DVBSI_lock();
  // Last attempt, over the finished list; if nothing has the main frequency the current delivery
  // stays 0.
  if (!me->currentDelivery) me->currentDelivery = findByFrequency(all, mainKey);
  DVBSI_unlock();
}

extern "C" void dvbsi_buildNetworkList(DvbShell *me) {
  if (!me) return;
  DvbNitManager *nit = nitOf(me);
  DVBSI_lock();
  for (int i = 0; nit && i < nit->numNetworks; ++i) {
    const DvbNitNetwork &net = nit->networks[i];
    // An id already listed keeps its name, including the "unknown" given by dvbsi_ensureNetwork.
    if (!listedId(net.network_id) || findNetwork(me, net.network_id)) continue;
    appendNetwork(me, net.network_id, net.name && net.name[0] ? net.name : nullptr);
  }
  me->currentNetwork = 0;
  DVBSI_unlock();
  const int32_t current = siValue<int32_t>(me->siManager, 516);
  // Read as 32 bits so that a negative value can mean "none". The range is checked before
  // narrowing: 0x10005 would otherwise turn into network 5.
  if (current < 0 || current > 0xFFFF || !listedId(static_cast<uint16_t>(current))) return;
  const auto id = static_cast<uint16_t>(current);
  const char *name = siValue<const char *>(me->siManager, 517);
  DVBSI_lock();
  DvbShellNetwork *item = findNetwork(me, id);
  // The current network is listed even if the NIT doesn't name it. When the append fails the item
  // is null and the current network remains 0.
  if (!item) item = appendNetwork(me, id, name && name[0] ? name : "unknown");
  me->currentNetwork = reinterpret_cast<uintptr_t>(item);
  DVBSI_unlock();
}

extern "C" void dvbsi_buildBouquetList(DvbShell *me) {
  if (!me) return;
  const DvbcBatNeighbour *t = g_bat.load();
  void *bat = siValue<void *>(me->siManager, 508);
  // These three entries are called without further tests, so all must be present; streamView is
  // optional and is tested in makeBouquet.
  if (!t || !bat || !t->bouquetCount || !t->bouquetAt || !t->bouquetProperty) return;
  const int count = t->bouquetCount(bat);
  for (int i = 0; i < count; ++i) {
    void *bouquet = t->bouquetAt(bat, i);
    uint16_t id = 0;
    int32_t streams = 0;
    if (!bouquet || t->bouquetProperty(bouquet, 2, &id) != 0) continue;
    // The result needs no check: on failure streams stays 0 and the bouquet is skipped below.
    t->bouquetProperty(bouquet, 6, &streams);
    DVBSI_lock();
    // The mutex is held just for the search and again for the append, so readers aren't kept
    // waiting while makeBouquet allocates and queries. No other builder can slip in between,
    // because the caller holds the dvbcore lock.
    const bool listed = DvbcList_find(list(me, DVBSI_LIST_BOUQUETS), reinterpret_cast<uintptr_t>(&id), dvbsi_compareId16) != 0;
    DVBSI_unlock();
    if (listed || streams <= 0) continue;
    DvbShellBouquet *item = makeBouquet(t, bouquet, id, streams);
    if (!item) continue;
    DVBSI_lock();
    const bool added = DvbcList_append(list(me, DVBSI_LIST_BOUQUETS), reinterpret_cast<uintptr_t>(item), DVBSI_LIST_STEP);
    DVBSI_unlock();
    if (!added) dvbsi_freeBouquet(item, __FILE__, __LINE__);
  }
}

extern "C" void dvbsi_buildSetupServiceList(DvbShell *me) {
  DvbNitManager *nit = nitOf(me);
  // Covers all streams of the NIT, whereas dvbsi_buildServiceList takes a single one. A null shell
  // gives a null NIT and the loop doesn't run.
  for (int i = 0; nit && i < nit->numStreams; ++i) {
    uint16_t onid = 0, tsid = 0;
    DvbTSManager_getIds(nit->listStreams[i], &onid, &tsid);
    DvbTSManager *ts = DvbNitManager_findTS(nit, &onid, &tsid, 0);
    // A stream contributes only when it has a PAT; a missing SDT is caught in addServices.
    if (ts && DvbTSManager_getPat(ts)) addServices(list(me, DVBSI_LIST_SERVICES), DvbTSManager_getSdt(ts));
  }
}

extern "C" void dvbsi_buildServiceList(DvbShell *me) {
  if (!me) return;
  DvbNitManager *nit = nitOf(me);
  DVBSI_lock();
  const auto *current = asDelivery(me->currentDelivery);
  // The frequency is read while the mutex is held, because the item may be freed afterwards; from
  // then on `current` is only tested for null. It goes back to BCD, the form the engine is
  // searched with.
  const uint32_t fromCurrent = current ? DVBDelSys_decimalToBcd(current->frequency) : 0;
  DVBSI_unlock();
  uint32_t frequency = fromCurrent;
  if (current) {
    DVBC_LOG("dvbsi_updateServiceList .getfrequency =0x%x  .from currentDelsys..!!\n", static_cast<unsigned>(frequency));
  } else {
    // With no current delivery chosen, the engine's main frequency is used; it is BCD already.
    frequency = mainFrequency(me->siManager);
    DVBC_LOG("dvbsi_updateServiceList currentDelsys = NULL ..getfrequency =0x%x  ...!!\n", static_cast<unsigned>(frequency));
  }
  DvbTSManager *ts = DvbNitManager_findTS(nit, nullptr, nullptr, frequency);
  if (!ts) {
    DVBC_LOG("dvbsi_updateServiceList .frequency =0x%x  .handleTS = NULL..!!\n", static_cast<unsigned>(frequency));
    return;
  }
  if (DvbTSManager_getPat(ts)) addServices(list(me, DVBSI_LIST_SERVICES), DvbTSManager_getSdt(ts));
}

extern "C" void dvbsi_buildRebuiltServiceList(DvbShell *me) {
  if (!me) return;
  // Built aside and put in place whole: items a search added on its way (from an SDT other,
  // before the TS's own PAT and PMTs came) give way to what the engine knows at its end, and a
  // reader sees the old list or the new one, never an empty one.
  DvbcList *fresh = DvbcList_create();
  // Without memory for the new list the old one simply stays in use.
  if (!fresh) return;
  DvbNitManager *nit = nitOf(me);
  for (int i = 0; nit && i < nit->numStreams; ++i)
    if (DvbTSManager_getPat(nit->listStreams[i])) addServices(fresh, DvbTSManager_getSdt(nit->listStreams[i]));
  DvbcList old{};
  DVBSI_lock();
  DvbcList *services = list(me, DVBSI_LIST_SERVICES);
  // The order matters: the old items move out to `old` before the fresh ones move in, as otherwise
  // nothing would refer to them and they would leak. Both moves happen under one hold of the
  // mutex.
  DvbcList_adopt(&old, services);
  DvbcList_adopt(services, fresh);
  // The cursor was a position among the old items and means nothing in the new list.
  services->cursor = -1;
  DVBSI_unlock();
  // The old items are out of readers' reach by now, so they are freed after the mutex is given
  // back, which keeps its hold short.
  DvbcList_release(&old, dvbsi_freeService);
  DvbcList_destroy(fresh);
}

// Only the pointer is stored, so the table must stay valid for as long as it is set; null switches
// the bouquet list's updates off.
extern "C" void dvbcore_setBatNeighbour(const DvbcBatNeighbour *table) { g_bat.store(table); }
extern "C" const DvbcBatNeighbour *dvbcore_batNeighbour(void) { return g_bat.load(); }

// ---- The shell's entries of the shell work seam ----

namespace {

DvbShell *shell() { return dvbsi_shell(); }

void emptyList(DvbShell *me, int which, DvbcListRelease release) {
  DVBSI_lock();
  // Freed with the mutex held, because here the items leave the very list that readers walk.
  DvbcList_release(list(me, which), release);
  DVBSI_unlock();
}

int updateDeliveryList(int mode) {
  // The result is 1 even without a shell, as the builder then returns at once; the other update
  // entries behave alike.
  dvbsi_buildDeliveryList(shell(), mode);
  return 1;
}
int updateNetworkList() {
  dvbsi_buildNetworkList(shell());
  return 1;
}
int updateBouquetList() {
  dvbsi_buildBouquetList(shell());
  return 1;
}
int setupServiceList() {
  dvbsi_buildSetupServiceList(shell());
  return 1;
}
int rebuildServiceList() {
  dvbsi_buildRebuiltServiceList(shell());
  return 1;
}
int emptyDeliveryLists() {
  DvbShell *me = shell();
  if (!me) return 0;
  DVBSI_lock();
  // Cleared before the release, since it points to an item of the delivery list and would dangle.
  me->currentDelivery = 0;
  DvbcList_release(list(me, DVBSI_LIST_DELIVERIES), dvbsi_freeItem);
  DvbcList_release(list(me, DVBSI_LIST_STREAM_DELIVERIES), dvbsi_freeItem);
  DVBSI_unlock();
  return 1;
}
int emptyBouquetList() {
  emptyList(shell(), DVBSI_LIST_BOUQUETS, dvbsi_freeBouquet);
  return 1;
}
int emptyServiceList() {
  emptyList(shell(), DVBSI_LIST_SERVICES, dvbsi_freeService);
  return 1;
}
int removeTsServices(uint16_t onid, uint16_t tsid) {
  DvbShell *me = shell();
  if (!me) return 0;
  const uint16_t key[3] = {onid, tsid, 0};
  DVBSI_lock();
  DvbcList *services = list(me, DVBSI_LIST_SERVICES);
  // The index moves on only when nothing was removed, because the next entry slides into the gap:
  // after removing index 1 of A, B, C, entry C is at 1 and must be looked at. The count is read
  // anew each turn.
  for (int i = 0; i < (services ? services->count : 0);) {
    if (dvbsi_compareOnidTsid(services->entries[i], reinterpret_cast<uintptr_t>(key))) DvbcList_removeAt(services, i, dvbsi_freeService);
    else ++i;
  }
  DVBSI_unlock();
  return 1;
}
int releaseLists() {
  DvbShell *me = shell();
  if (!me) return 0;
  // Indexed in step with the shell's lists, so each kind of item meets the release that knows its
  // inner pointers. A wrong pairing would compile, then leak or free the wrong memory.
  static constexpr DvbcListRelease kRelease[6] = {dvbsi_freeItem,    dvbsi_freeItem,    dvbsi_freeNetwork,
                                                  dvbsi_freeBouquet, dvbsi_freeService, dvbsi_freeNetwork};
  DVBSI_lock();
  // Both pointers refer to items that the loop is about to free.
  me->currentDelivery = 0;
  me->currentNetwork = 0;
  for (int i = 0; i < 6; ++i) DvbcList_release(me->lists[i], kRelease[i]);
  DVBSI_unlock();
  return 1;
}

// Filled by position, and many of the entries have the same signature, so two swapped ones would
// go unnoticed by the compiler. Keep the order of DvbcShellWorkNeighbour when changing it.
const DvbcShellWorkNeighbour kWork = {updateDeliveryList, updateNetworkList, updateBouquetList, setupServiceList,
                                      emptyDeliveryLists, emptyBouquetList,  rebuildServiceList, releaseLists,
                                      emptyServiceList,   removeTsServices,  dvbsi_dataOperation, dvbplay_runPlay,
                                      dvbplay_runStop};

}  // namespace

// The table is constant and has static storage, so the pointer stays valid for the whole run and
// must not be freed.
extern "C" const DvbcShellWorkNeighbour *dvbsi_listWorkTable(void) { return &kWork; }
