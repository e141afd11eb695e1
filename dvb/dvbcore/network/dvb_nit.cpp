// The NIT manager (see dvb_nit.h): the record, its TS list with lookup and merging, its
// networks, status and properties, and the wiring of its entries into the SI manager's seams.
#include "dvb_nit.h"

#include <atomic>
#include <cstring>
#include <strings.h>

#include "dvb_pat.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_table_links.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "dvbsi_parts.h"
#include "sdk_module.h"

namespace {

// The tag is shared by the whole file, so these log lines carry it even outside a manual search.
constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kStreamStep = 8;
constexpr int kNetworkStep = 4;
// 0xFFFF is the wildcard: DvbNitManager_findTS accepts any original network for it, and networks
// with no id of their own use it too.
constexpr uint16_t kAnyId = 0xFFFF;
constexpr uint32_t kDefaultSymbolRate = 0x68750;
constexpr uint8_t kDefaultModulation = 3;

// Shortens a pointer for the logs. On a 64-bit platform only the low 32 bits survive, so the
// result identifies an object in a log and must never be turned back into a pointer.
unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Subtracts the smaller value from the larger because the operands are unsigned: for 5 and 8 this
// gives 3, while a plain 5 - 8 would wrap to 4294967293 and never count as near.
bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= FREQUENCY_MAX_OFFSET; }

// Reads an SI manager property that holds a pointer. A null manager, or a property call that
// writes nothing, gives null.
void *siPointer(DvbSiManager *si, int id) {
  void *p = nullptr;
  if (si) dvbtables_getProperty(si, id, &p);
  return p;
}
// Asks the SI manager for the live mode on each call. The field me->searchMode is something else:
// a configuration item copied once in DvbNitManager_new and reported as property 3.
int32_t searchMode(DvbNitManager *me) { return dvbtables_intProperty(me->si, 515); }

template <typename T>
void put(void *out, T value) {
  // The copy avoids any alignment demand on the caller's buffer. T alone decides how many bytes
  // are written, so changing T in a property case changes the contract with its callers.
  std::memcpy(out, &value, sizeof value);
}
template <typename T>
T take(const void *in) {
  T v{};
  std::memcpy(&v, in, sizeof v);
  return v;
}

// Grows an array of T by `step` entries (new ones zeroed); false when it cannot.
template <typename T>
bool grow(T *&list, int32_t count, int32_t &capacity, int step) {
  if (count < capacity) return true;
  // Capacity rises by a fixed step: with 8 entries in 8 slots and a step of 8 it becomes 16, and
  // slots 8 to 15 are zeroed. One call makes room for at least one more entry, so callers must
  // call it before each append.
  const int32_t bigger = capacity + step;
  auto *p = static_cast<T *>(DVBC_REALLOC(list, sizeof(T) * static_cast<size_t>(bigger)));
  // The caller's pointer and capacity are replaced only after success, so a failed growth leaves
  // the array usable as it was.
  if (!p) return false;
  std::memset(p + capacity, 0, sizeof(T) * static_cast<size_t>(bigger - capacity));
  list = p;
  capacity = bigger;
  return true;
}

// Releases what a network record owns but not the record, which is a slot in an array. Zeroing it
// also clears flags and numSections, so the version and CRC readers treat the slot as having no
// sections.
void freeNetwork(DvbNitNetwork &net) {
  DVBC_FREE(net.name);
  DVBC_FREE(net.list_crc32);
  DVBC_FREE(net.version_number);
  std::memset(&net, 0, sizeof net);
}

// Turns an empty name into null, so "no name" has a single form in the records.
// DvbNitManager_obtainSecInfo relies on that when it tests net.name.
char *copyName(const char *name) { return name && *name ? DVBC_STRDUP(name) : nullptr; }

void logStreams(DvbNitManager *me) {
  for (int i = 0; i < me->numStreams; ++i) {
    DvbTSManager *ts = me->listStreams[i];
    uint16_t onid = 0, tsid = 0;
    DvbTSManager_getIds(ts, &onid, &tsid);
    DVBC_LOG("%s\tTS :0x%x, 0x%x/0x%x, frequency=%x \n", kTag, hex(ts), onid, tsid, DvbTSManager_getFrequency(ts));
  }
}

// Removes entry i of the own list keeping the order of the others.
void dropAt(DvbNitManager *me, int i) {
  // Needs 0 <= i < numStreams. With 4 entries and i = 1, the 4 - 1 - 1 = 2 pointers behind it move
  // down one place. The TS itself is not deleted, so the caller must keep its pointer and release
  // it.
  std::memmove(me->listStreams + i, me->listStreams + i + 1, sizeof(DvbTSManager *) * static_cast<size_t>(me->numStreams - i - 1));
  me->listStreams[--me->numStreams] = nullptr;
}

bool appendStream(DvbNitManager *me, DvbTSManager *ts) {
  if (!grow(me->listStreams, me->numStreams, me->streamCapacity, kStreamStep)) {
    DVBC_LOG("%s[DvbNitManager_addStream]realloc failed!!!\n", kTag);
    return false;
  }
  // From here on the list owns the TS: DvbNitManager_delete and the removal functions release it.
  // On failure above, ownership stays with the caller.
  me->listStreams[me->numStreams++] = ts;
  return true;
}

// The announced identity of a NIT entry taken over by the TS it merges into.
void takeIdentity(DvbTSManager *known, DvbTSManager *entry, uint16_t networkId, uint16_t onid, uint16_t tsid) {
  // The known TS stays in the list under its new ids, and the entry remains the caller's to
  // release. Clearing the manual mark makes later entries on this frequency go through the id
  // comparison in DvbNitManager_addStream instead of replacing the ids again.
  DvbTSManager_fixIds(known, onid, tsid);
  DvbTSManager_setManual(known, 0);
  addNetworkId(known, networkId, onid, tsid);
  DvbTSManager_copyOtherServices(known, entry);
}

}  // namespace

// ---- Life ----

extern "C" DvbNitManager *DvbNitManager_new(DvbSiManager *si, int tableId) {
  // The zeroed allocation is what makes the empty lists, counts and capacities valid from the
  // start. Only fields whose starting value is not zero are set below.
  auto *me = static_cast<DvbNitManager *>(DVBC_CALLOC(1, sizeof(DvbNitManager)));
  if (!me) {
    DVBC_LOG("%s[DvbNitManager_new]calloc failed!!!\n", kTag);
    return nullptr;
  }
  // An unexpected table id is logged but still accepted, and is then cut to its low 8 bits.
  if (tableId != DVB_NIT_TABLE_ID) DVBC_LOG("%s[DvbNitManager_new]table_id!=TABLEID_NIT_ACTUAL!!!\n", kTag);
  me->si = si;
  me->table_id = static_cast<uint8_t>(tableId);
  // 255 stands for "no version yet". It cannot clash with a received one, since a DVB
  // version_number has 5 bits and ends at 31.
  me->version = 255;
  me->nitVersionByte = 255;
  me->currentNetworkId = -1;
  me->caRegionId = -1;
  me->network_id = DVB_PLACEHOLDER_ONID;
  me->filter_status = 1;
  // These two configuration items are read once, so a later configuration change does not reach an
  // existing manager.
  me->searchMode = dvbsi_configItem(si, 9);
  me->timeout = dvbsi_configItem(si, 69);
  DVBC_LOG("%s[NIT] created 0x%x for talble_id=0x%x\n", kTag, hex(me), tableId);
  return me;
}

// Takes down everything the manager owns. The TS objects go first because releasing them still
// needs me->si, and the record itself goes last. No list may share a TS with another one here, as
// each pointer found is deleted.
extern "C" void DvbNitManager_delete(DvbNitManager *me) {
  if (!me) return;
  for (int i = 0; i < me->numStreams; ++i) DvbNitManager_releaseTS(me, me->listStreams[i]);
  for (int i = 0; i < me->baknumStreams; ++i) DvbNitManager_releaseTS(me, me->baklistStreams[i]);
  if (me->loaderTS) DvbNitManager_releaseTS(me, me->loaderTS);
  DVBC_FREE(me->listStreams);
  DVBC_FREE(me->baklistStreams);
  DvbNitManager_clearDeliveryInfo(me);
  DvbNitManager_clearBackDeliveryInfo(me);
  DVBC_FREE(me->keptDeliveries.items);
  for (int i = 0; i < me->numNetworks; ++i) freeNetwork(me->networks[i]);
  for (int i = 0; i < me->numKeptNetworks; ++i) freeNetwork(me->keptNetworks[i]);
  DVBC_FREE(me->networks);
  DVBC_FREE(me->keptNetworks);
  for (int i = 0; i < me->numLcn; ++i) DVBC_FREE(me->lcnList[i].pairs);
  DVBC_FREE(me->lcnList);
  DVBC_FREE(me->regionChannels);
  // A filter_index of 0, the value after creation, means that no filter is registered.
  if (me->filter_index > 0 && me->si) DvbSiManager_removeFilter(me->si, me->filter_index);
  DVBC_FREE(me->linkageBackup);
  DVBC_FREE(me);
}

// The one way to delete a TS of this manager. The SI manager keeps TS pointers in properties 502
// and 537, and they are reset first so that it is not left pointing at freed memory. With a null
// manager the TS is deleted without that step.
extern "C" void DvbNitManager_releaseTS(DvbNitManager *me, DvbTSManager *ts) {
  if (!ts) return;
  DvbSiManager *si = me ? me->si : nullptr;
  if (si) {
    if (siPointer(si, 502) == ts) dvbtables_setProperty(si, 502, 0);
    if (siPointer(si, 537) == ts) {
      dvbtables_setProperty(si, 537, 0);
      // Property 646 is reset together with 537, and only when 537 pointed at this TS.
      dvbtables_setProperty(si, 646, 0);
    }
  }
  DvbTSManager_delete(ts);
}

// ---- TS list ----

extern "C" DvbTSManager *DvbNitManager_findTS(DvbNitManager *me, uint16_t *onid, uint16_t *tsid, uint32_t frequency) {
  // Has two separate ways of searching. A non-zero frequency decides alone and returns the ids of
  // the hit through onid and tsid; a miss does not fall back to the ids. Only with frequency 0 are
  // the ids the search key.
  if (!me || me->numStreams == 0) return nullptr;
  if (frequency != 0) {
    for (int i = 0; i < me->numStreams; ++i) {
      DvbTSManager *ts = me->listStreams[i];
      const uint32_t f = DvbTSManager_getFrequency(ts);
      // Entries without a frequency are skipped, otherwise a small requested value could count as
      // near to 0. The first entry within the tolerance wins, not the closest one.
      if (f != 0 && near(f, frequency)) {
        uint16_t a = 0, b = 0;
        DvbTSManager_getIds(ts, &a, &b);
        if (onid) *onid = a;
        if (tsid) *tsid = b;
        return ts;
      }
    }
    return nullptr;
  }
  if (!onid || !tsid) return nullptr;
  for (int i = 0; i < me->numStreams; ++i) {
    DvbTSManager *ts = me->listStreams[i];
    uint16_t a = 0, b = 0;
    DvbTSManager_getIds(ts, &a, &b);
    if (b == *tsid && (a == *onid || *onid == kAnyId)) {
      // A wildcard request gets the real original network id back, so the caller's variable
      // changes from 0xFFFF to the id of the hit.
      if (*onid == kAnyId) *onid = a;
      return ts;
    }
    // A manual TS may carry ids that were never announced, so the transport stream id in its
    // received PAT is compared instead. Before a PAT is there, such a TS matches only by the ids
    // tested above.
    if (DvbTSManager_isManual(ts)) {
      const DvbTableLinks *l = dvb_tableLinks();
      void *pat = DvbTSManager_getPat(ts);
      if (pat && l->patGetTsId && l->patGetTsId(pat) == *tsid) return ts;
    } else if (DvbTSManager_matchIds(ts, *onid, *tsid) > 0) {
      return ts;
    }
  }
  return nullptr;
}

// Finds a TS or creates one with default cable parameters. When the frequency leads to an existing
// TS, the ids passed in are overwritten with that TS's ids by DvbNitManager_findTS.
extern "C" DvbTSManager *DvbNitManager_obtainTS(DvbNitManager *me, uint16_t *onid, uint16_t *tsid, uint32_t frequency,
                                                const uint16_t *networkIdIn) {
  if (!me || !onid || !tsid) return nullptr;
  if (DvbTSManager *found = DvbNitManager_findTS(me, onid, tsid, frequency)) return found;
  uint16_t networkId = networkIdIn ? *networkIdIn : DVB_PLACEHOLDER_ONID;
  // This lookup needs the exact frequency, unlike the tolerant TS search before it. A real network
  // id in the delivery list overrides the caller's; a placeholder there does not.
  if (const DeliverySystem *d = getDeliveryByFrequency(me, frequency)) {
    if (d->network_id != networkId) {
      DVBC_LOG("%s[DvbNitManager_obtainTS]network exception!!! id = %x id2 = %x\n", kTag, networkId, d->network_id);
      if (d->network_id != DVB_PLACEHOLDER_ONID) networkId = d->network_id;
    }
  }
  DvbTSManager *ts = DvbTSManager_new(me->si, me, *onid, *tsid);
  if (!ts) return nullptr;
  DeliverySystem d{};
  d.type = DVB_DELIVERY_CABLE;
  d.original_network_id = *onid;
  d.transport_stream_id = *tsid;
  d.network_id = networkId;
  d.frequency = frequency;
  d.symbol_rate = kDefaultSymbolRate;
  d.modulation = kDefaultModulation;
  // The delivery must be in place before the TS joins the list, because later lookups and merges
  // read the frequency from it.
  DvbTSManager_setDeliverySystem(ts, &d);
  if (DvbNitManager_addStream(me, ts, 0, networkId) != 0) {
    DVBC_LOG("%s        but failed to add to TS list of NIT!!!\n", kTag);
    DVBC_LOG("%s[DvbNitManager_obtainTS]ret != 0 !!!\n", kTag);
  } else {
    DVBC_LOG("%s\n[NIT/obtainTS] created TS handle 0x%x for frequency=%x, ON_id/TS_id=0x%x/0x%x\n\n", kTag, hex(ts),
             frequency, *onid, *tsid);
  }
  return ts;
}

// Adds a TS or merges it into one already listed. 0 means appended and now owned by the list. With
// every other result the caller still owns ts: -1 for a null argument, a merge, a known duplicate
// or no memory, -3 for a missing frequency, -4 when an entry without frequency took over its
// delivery.
extern "C" int DvbNitManager_addStream(DvbNitManager *me, DvbTSManager *ts, int checkFrequency, uint16_t networkId) {
  if (!me || !ts) return -1;
  // Without checkFrequency this stays 0, which switches off the frequency merge in the ordinary
  // path further down.
  uint32_t frequency = 0;
  if (checkFrequency) {
    frequency = DvbTSManager_getFrequency(ts);
    if (frequency == 0) return -3;
  }
  uint16_t onid = 0, tsid = 0;
  DvbTSManager_getIds(ts, &onid, &tsid);
  const int32_t mode = searchMode(me);
  if (mode == 2 || mode == 3 || mode == 5) {
    // In these modes a TS marked as searched is appended without a look for duplicates. This is
    // why addDelivery sets the mark before it calls here.
    if (DvbTSManager_isSearched(ts)) return appendStream(me, ts) ? 0 : -1;
    for (int i = 0; i < me->numStreams; ++i) {
      DvbTSManager *known = me->listStreams[i];
      // An unmarked TS is never appended in these modes: it can only hand its ids to the first
      // listed TS near its frequency. That TS accepts them if it is manual or if its criteria are
      // 2 for the original network or 3 for the transport stream.
      if (!near(DvbTSManager_getFrequency(known), frequency)) continue;
      if (DvbTSManager_isManual(known) || DvbTSManager_getONIdCriterion(known) == 2 ||
          DvbTSManager_getTSIdCriterion(known) == 3) {
        uint16_t a = 0, b = 0;
        DvbTSManager_getIds(known, &a, &b);
        DVBC_LOG("%s[addStream] existed 0 manual delivery for frequency %x, old=0x%x/0x%x, new=0x%x/0x%x\n", kTag,
                 frequency, a, b, onid, tsid);
        takeIdentity(known, ts, networkId, onid, tsid);
      }
      break;
    }
    return -1;
  }
  for (int i = 0; i < me->numStreams; ++i) {
    DvbTSManager *known = me->listStreams[i];
    const uint32_t f = DvbTSManager_getFrequency(known);
    uint16_t a = 0, b = 0;
    DvbTSManager_getIds(known, &a, &b);
    // A listed TS without frequency can be recognised only by its ids. If both agree, it receives
    // the delivery, network id and other services of the new one; if not, the search goes on.
    if (f == 0) {
      DVBC_LOG("%s[DvbNitManager_addStream]frequency0 == 0!!!\n", kTag);
      if (a == onid && b == tsid) {
        DVBC_LOG("%s[addStream] existed delivery for ON_id/TS_id=0x%x/0x%x, set frequency=%x.\n", kTag, onid, tsid,
                 frequency);
        DvbTSManager_setDeliverySystem(known, DvbTSManager_getDeliverySystem(ts));
        addNetworkId(known, networkId, onid, tsid);
        DvbTSManager_copyOtherServices(known, ts);
        return -4;
      }
      continue;
    }
    // The first entry near the frequency settles the outcome, so two entries on one frequency are
    // not created on this path. What follows depends on that entry: a manual one takes the new
    // ids, one with equal ids stays unchanged, and one with different ids keeps them and records
    // the new ones as a further network.
    if (frequency == 0 || !near(f, frequency)) continue;
    if (DvbTSManager_isManual(known)) {
      DVBC_LOG("%s[addStream] existed 1 manual delivery for frequency %x, old=0x%x/0x%x, new=0x%x/0x%x\n", kTag,
               frequency, a, b, onid, tsid);
      takeIdentity(known, ts, networkId, onid, tsid);
    } else if (a == onid && b == tsid) {
      DVBC_LOG("%s[addStream] existed 3 delivery for frequency %x, old=0x%x/0x%x, new=0x%x/0x%x\n", kTag, frequency, a,
               b, onid, tsid);
    } else {
      DVBC_LOG("%s[addStream] existed 2 delivery for frequency %x, but ON_id/TS_id: old=0x%x/0x%x, new=0x%x/0x%x\n",
               kTag, frequency, a, b, onid, tsid);
      addNetworkId(known, networkId, onid, tsid);
      DvbTSManager_copyOtherServices(known, ts);
    }
    return -1;
  }
  // Network ids 0 and 0xFFFF say nothing about the network, so they are not recorded on the TS.
  if (networkId != 0 && networkId != kAnyId) addNetworkId(ts, networkId, onid, tsid);
  return appendStream(me, ts) ? 0 : -1;
}

extern "C" int DvbNitManager_removeStream(DvbNitManager *me, int index) {
  if (!me || index < 0 || index >= me->numStreams) return 0;
  DvbTSManager *ts = me->listStreams[index];
  // The entry leaves the list before the TS is deleted, so the list never holds a freed pointer.
  // The indexes of all later entries drop by one.
  dropAt(me, index);
  DvbNitManager_releaseTS(me, ts);
  return 0;
}

// Removes the TS objects reported absent and returns how many entries remain. The TS held in SI
// property 502 is kept even when absent.
extern "C" int DvbNitManager_clearDeliveries(DvbNitManager *me) {
  if (!me) return 0;
  void *current = siPointer(me->si, 502);
  for (int i = 0; i < me->numStreams;) {
    DvbTSManager *ts = me->listStreams[i];
    if (ts != current && DvbTSManager_isAbsent(ts)) {
      uint16_t a = 0, b = 0;
      DvbTSManager_getIds(ts, &a, &b);
      DVBC_LOG("%s[DvbNitManager_clearDeliveries] cleaning up 0x%x/0x%x, frequency=%x \n", kTag, a, b,
               DvbTSManager_getFrequency(ts));
      // The index does not advance after a removal, because the next entry has moved into position
      // i.
      dropAt(me, i);
      DvbNitManager_releaseTS(me, ts);
    } else {
      ++i;
    }
  }
  DVBC_LOG("%s[DvbNitManager_clearDeliveries] %d remained TS(es): \n", kTag, me->numStreams);
  for (int i = 0; i < me->numStreams; ++i) {
    uint16_t a = 0, b = 0;
    DvbTSManager_getIds(me->listStreams[i], &a, &b);
    DVBC_LOG("%s\tremained ts:0x%x, 0x%x/0x%x, frequency=%x \n", kTag, hex(me->listStreams[i]), a, b,
             DvbTSManager_getFrequency(me->listStreams[i]));
  }
  return me->numStreams;
}

// Drops the entries that still carry both placeholder ids, then orders the rest by rising
// frequency. Indexes obtained earlier are no longer valid afterwards, while pointers to the
// surviving TS objects are.
extern "C" int DvbNitManager_sortStreams(DvbNitManager *me) {
  if (!me) return 0;
  for (int i = 0; i < me->numStreams;) {
    DvbTSManager *ts = me->listStreams[i];
    uint16_t a = 0, b = 0;
    DvbTSManager_getIds(ts, &a, &b);
    if (a == DVB_PLACEHOLDER_ONID && b == DVB_PLACEHOLDER_TSID) {
      dropAt(me, i);
      DvbNitManager_releaseTS(me, ts);
    } else {
      ++i;
    }
  }
  DVBC_LOG("%s========================== Before Sort ===========================\n", kTag);
  logStreams(me);
  // Selection sort by swapping: frequencies 5, 3, 4 become 3, 5, 4 and then 3, 4, 5. Entries with
  // equal frequencies may change their relative order.
  for (int i = 0; i < me->numStreams; ++i) {
    int smallest = i;
    for (int j = i + 1; j < me->numStreams; ++j)
      if (DvbTSManager_getFrequency(me->listStreams[j]) < DvbTSManager_getFrequency(me->listStreams[smallest]))
        smallest = j;
    if (smallest != i) {
      DvbTSManager *t = me->listStreams[i];
      me->listStreams[i] = me->listStreams[smallest];
      me->listStreams[smallest] = t;
    }
  }
  DVBC_LOG("%s========================== After Sort ============================\n", kTag);
  logStreams(me);
  return 0;
}

extern "C" int DvbNitManager_getDeliveryCount(DvbNitManager *me, int fromDeliveryList) {
  if (!me) return 0;
  return fromDeliveryList ? me->deliveries.count : me->numStreams;
}

// Reads from the delivery list or from the TS list, and the same index means different things in
// the two. Only the TS list fills *out. A pointer into the delivery list is valid only until that
// list grows or is cleared.
extern "C" DeliverySystem *DvbNitManager_getDelivery(DvbNitManager *me, int index, DvbTSManager **out, int fromList) {
  if (!me) return nullptr;
  if (fromList) return index >= 0 && index < me->deliveries.count ? &me->deliveries.items[index] : nullptr;
  if (index < 0 || index >= me->numStreams) return nullptr;
  DvbTSManager *ts = me->listStreams[index];
  if (out) *out = ts;
  DeliverySystem *d = DvbTSManager_getDeliverySystem(ts);
  // A delivery without a type is completed in place as cable with the ids of its TS, so this
  // getter can change the data it returns.
  if (d && d->type == 0) {
    DVBC_LOG("%s[DvbNitManager_getDelivery]sysDelivery->type==0!!!\n", kTag);
    d->type = DVB_DELIVERY_CABLE;
    DvbTSManager_getIds(ts, &d->original_network_id, &d->transport_stream_id);
  }
  return d;
}

extern "C" int DvbNitManager_hideUndescribedServices(DvbNitManager *me) {
  if (!me) return 0;
  for (int i = 0; i < me->numStreams; ++i)
    if (DvbSdtManager *sdt = DvbTSManager_getSdt(me->listStreams[i])) DvbSdtManager_hideUndescribedServices(sdt);
  return 0;
}

extern "C" int DvbNitManager_getServiceCount(DvbNitManager *me) {
  int n = 0;
  for (int i = 0; me && i < me->numStreams; ++i) n += DvbTSManager_getServiceCount(me->listStreams[i]);
  return n;
}

// Treats the services of all TS objects as one sequence in list order. With counts 3, 2 and 4,
// index 4 skips the first TS (4 - 3 = 1) and gives service 1 of the second. Sorting or removing
// streams therefore changes which service an index names.
extern "C" SDTService *DvbNitManager_getServiceByIndex(DvbNitManager *me, int index) {
  if (!me || index < 0) return nullptr;
  for (int i = 0; i < me->numStreams; ++i) {
    const int n = DvbTSManager_getServiceCount(me->listStreams[i]);
    if (index < n) return DvbTSManager_getServiceByIndex(me->listStreams[i], index);
    index -= n;
  }
  return nullptr;
}

namespace {
// Counts through the SDT with 1 as second argument, not through the TS as
// DvbNitManager_getServiceCount does. Indexes for allServiceAt must stay below this count and
// should not be mixed with those of DvbNitManager_getServiceByIndex.
int allServiceCount(DvbNitManager *me) {
  int n = 0;
  for (int i = 0; i < me->numStreams; ++i) n += DvbSdtManager_getServiceCount(DvbTSManager_getSdt(me->listStreams[i]), 1);
  return n;
}
SDTService *allServiceAt(DvbNitManager *me, int index) {
  if (index < 0) return nullptr;
  for (int i = 0; i < me->numStreams; ++i) {
    DvbSdtManager *sdt = DvbTSManager_getSdt(me->listStreams[i]);
    const int n = DvbSdtManager_getServiceCount(sdt, 1);
    if (index < n) return DvbSdtManager_getServiceByIndex(sdt, index);
    index -= n;
  }
  return nullptr;
}
}  // namespace

// ---- Networks ----

extern "C" uint8_t DvbNitNetwork_version(const DvbNitNetwork *net, int section) {
  if (!net || !(net->flags & DVB_NIT_NET_ARRAYS) || section < 0 || section >= net->numSections) return 0;
  return net->version_number ? net->version_number[section] : net->version_buf[section];
}

extern "C" uint32_t DvbNitNetwork_crc(const DvbNitNetwork *net, int section) {
  if (!net || !(net->flags & DVB_NIT_NET_ARRAYS) || section < 0 || section >= net->numSections) return 0;
  return net->list_crc32 ? net->list_crc32[section] : net->crc32_buf[section];
}

// Finds or creates the record for a network id and name. The result points into me->networks, so
// it must not be kept across another call that may grow the array or across
// DvbNitManager_resetControl, which moves entries.
extern "C" DvbNitNetwork *DvbNitManager_obtainSecInfo(DvbNitManager *me, uint16_t networkId, const char *name) {
  if (!me) return nullptr;
  const bool named = name && *name;
  for (int i = 0; i < me->numNetworks; ++i) {
    DvbNitNetwork &net = me->networks[i];
    // A record with the wildcard id and the placeholder name is taken over by the first real
    // network asked for. Only its id and name change; section data and flags stay.
    if (net.network_id == kAnyId && net.name && strcasecmp(net.name, DVB_NIT_PLACEHOLDER_NAME) == 0 &&
        networkId != kAnyId) {
      DVBC_LOG("%s[DvbNitManager_obtainSecInfo] network 0x%x '%s' takes the place of '%s'\n", kTag, networkId,
               named ? name : "", net.name);
      net.network_id = networkId;
      DVBC_FREE(net.name);
      net.name = copyName(name);
      return &net;
    }
    if (net.network_id != networkId) continue;
    // A request without a name accepts the first record with this id, whatever its name. A request
    // with a name fills in a record that has none.
    if (net.name && !named) return &net;
    if (!net.name && named) {
      net.name = copyName(name);
      return &net;
    }
    if (!net.name && !named) return &net;
    // Both sides have a name here. With a record 0x10 "A", a request for 0x10 "a" finds it, while
    // 0x10 "B" goes on and ends in a second record with the same id.
    if (strcasecmp(net.name, name) == 0) return &net;
  }
  if (!grow(me->networks, me->numNetworks, me->networkCapacity, kNetworkStep)) {
    DVBC_LOG("%s[DvbNitManager_obtainSecInfo]realloc failed !!!\n", kTag);
    return nullptr;
  }
  DvbNitNetwork &net = me->networks[me->numNetworks++];
  // The slot is cleared again because it may lie in older capacity and not only in freshly zeroed
  // space.
  std::memset(&net, 0, sizeof net);
  net.network_id = networkId;
  net.name = copyName(name);
  return &net;
}

extern "C" int DvbNitManager_resetControl(DvbNitManager *me, int networkId, const char *name) {
  if (!me) return 0;
  // Either an id of -1 or a null name selects all networks. An empty but non-null name matches
  // nothing, since records hold null instead of an empty name.
  const bool all = networkId == -1 || !name;
  for (int i = 0; i < me->numNetworks;) {
    DvbNitNetwork &net = me->networks[i];
    // The name must match in exact case here, unlike the lookup in DvbNitManager_obtainSecInfo.
    if (all || (net.network_id == static_cast<uint16_t>(networkId) && net.name && std::strcmp(net.name, name) == 0)) {
      freeNetwork(net);
      // The move copies the records with their pointers, so the last slot briefly repeats its
      // neighbour's. Zeroing that slot leaves each name and array with one owner.
      std::memmove(me->networks + i, me->networks + i + 1, sizeof(DvbNitNetwork) * static_cast<size_t>(me->numNetworks - i - 1));
      std::memset(&me->networks[--me->numNetworks], 0, sizeof(DvbNitNetwork));
    } else {
      ++i;
    }
  }
  // The ready flag and all LCN lists are dropped even if just one network, or none, was removed.
  me->flag_ready = 0;
  for (int i = 0; i < me->numLcn; ++i) DVBC_FREE(me->lcnList[i].pairs);
  DVBC_FREE(me->lcnList);
  me->lcnList = nullptr;
  me->numLcn = me->lcnCapacity = 0;
  DVBC_LOG("%s[DvbNitManager_resetControl] reset all nit infos.! \n", kTag);
  return 0;
}

extern "C" int DvbNitManager_getNetworkCount(DvbNitManager *me) { return me ? me->numNetworks : 0; }

extern "C" int DvbNitManager_getNetworkInfo(DvbNitManager *me, int index, DvbNetworkInfo *out) {
  if (!me || !out || index < 0 || index >= me->numNetworks) return -1;
  const DvbNitNetwork &net = me->networks[index];
  out->network_id = net.network_id;
  // A network without a name leaves out->name untouched, so the caller should clear the structure
  // beforehand.
  if (net.name) {
    std::strncpy(out->name, net.name, sizeof out->name - 1);
    out->name[sizeof out->name - 1] = 0;
  }
  out->numSections = net.numSections;
  for (int s = 0; s < net.numSections; ++s) {
    out->version[s] = DvbNitNetwork_version(&net, s);
    out->crc32[s] = DvbNitNetwork_crc(&net, s);
  }
  out->flags = (net.flags & DVB_NIT_NET_COMPLETE) ? 1 : 0;
  return 0;
}

extern "C" uint16_t DvbNitManager_getFirstNetworkId(DvbNitManager *me) {
  return me && me->numNetworks > 0 ? me->networks[0].network_id : kAnyId;
}

extern "C" const char *DvbNitManager_getFirstNetworkName(DvbNitManager *me) {
  return me && me->numNetworks > 0 ? me->networks[0].name : nullptr;
}

// Reports section 0 of the first network, and only once that network is complete. Until then the
// answer is 255.
extern "C" uint8_t DvbNitManager_getVersion(DvbNitManager *me) {
  if (!me || me->numNetworks == 0) return 255;
  const DvbNitNetwork &net = me->networks[0];
  if (!(net.flags & DVB_NIT_NET_COMPLETE) || !(net.flags & DVB_NIT_NET_ARRAYS) || net.numSections == 0) return 255;
  return DvbNitNetwork_version(&net, 0);
}

// ---- Status and flags ----

extern "C" int DvbNitManager_getStatus(DvbNitManager *me) {
  if (!me) return 0;
  if (searchMode(me) != 0) {
    if (me->checkFlags & DVB_NIT_READY) return 1;
    return me->failureCount > 0 ? 2 : 0;
  }
  return me->flag_ready;
}

extern "C" int DvbNitManager_isPsiCheckNit(DvbNitManager *me) {
  return me && (me->checkFlags & DVB_NIT_PSI_CHECK_NIT) ? 1 : 0;
}

extern "C" void DvbNitManager_setPsiCheckNit(DvbNitManager *me, int on) {
  if (!me) return;
  if (on) {
    // Starting a check clears the ready bit, so that DvbNitManager_getStatus does not report an
    // earlier NIT as the result of the new check. Ending the check leaves the bit alone.
    me->checkFlags &= ~DVB_NIT_READY;
    me->checkFlags |= DVB_NIT_PSI_CHECK_NIT;
  } else {
    me->checkFlags &= ~DVB_NIT_PSI_CHECK_NIT;
  }
}

extern "C" void DvbNitManager_setUpgradeService(DvbNitManager *me, int announced, int serviceId) {
  if (!me) return;
  me->flags = announced ? (me->flags | DVB_NIT_UPGRADE_ANNOUNCED) : (me->flags & ~DVB_NIT_UPGRADE_ANNOUNCED);
  // The service id is stored even when announced is 0, so the flag has to be tested before the id
  // is used.
  me->upgradeServiceId = serviceId;
}

// ---- Properties ----

namespace {
// Kinds 4 and 5: bits 16-19 the network index, bits 0-3 the section_number.
const DvbNitNetwork *packedNetwork(DvbNitManager *me, uint32_t packed, int *section) {
  // For 0x00020003 this gives network 2 and section 3. Four bits each limit the reach to indexes 0
  // to 15.
  const int net = static_cast<int>((packed >> 16) & 0xF);
  *section = static_cast<int>(packed & 0xF);
  if (net >= me->numNetworks) return nullptr;
  return &me->networks[net];
}
}  // namespace

// io serves as input and output: a case reads its index from it before overwriting it with the
// result. The result can be wider than the index, so kinds 2 and 9 need room for a pointer. The
// return value is 0 in every case and tells nothing about success.
extern "C" int DvbNitManager_getProperty(DvbNitManager *me, int kind, void *io) {
  if (!me) {
    DVBC_BREAKPOINT("%sNIT handle is NULL!!!!\n", kTag);
    if (io) put<int32_t>(io, 0);
    return 0;
  }
  if (!io) return 0;
  switch (kind) {
    case 1: put<int32_t>(io, me->numStreams); return 0;
    case 2: {
      const int32_t i = take<int32_t>(io);
      put<void *>(io, i >= 0 && i < me->numStreams ? me->listStreams[i] : nullptr);
      return 0;
    }
    case 3: put<int32_t>(io, me->searchMode); return 0;
    case 4:
    case 5: {
      int section = 0;
      // A network index out of range yields null, which the CRC and version readers answer with 0.
      const DvbNitNetwork *net = packedNetwork(me, take<uint32_t>(io), &section);
      if (kind == 4) put<uint32_t>(io, DvbNitNetwork_crc(net, section));
      else put<uint32_t>(io, DvbNitNetwork_version(net, section));
      return 0;
    }
    case 6: {
      const int32_t i = take<int32_t>(io);
      put<int32_t>(io, i >= 0 && i < me->numNetworks ? me->networks[i].numSections : 0);
      return 0;
    }
    case 7: {
      // Index and result are both 16 bits wide here, so the caller's buffer needs only two bytes.
      const int i = take<uint16_t>(io);
      put<uint16_t>(io, i < me->numNetworks ? me->networks[i].network_id : 0);
      return 0;
    }
    case 8: put<int32_t>(io, DvbNitManager_getServiceCount(me)); return 0;
    case 9: put<void *>(io, DvbNitManager_getServiceByIndex(me, take<int32_t>(io))); return 0;
    // Copies the text with its terminator and no length limit, so the caller's buffer must be as
    // large as me->text.
    case 10: std::memcpy(io, me->text, std::strlen(me->text) + 1); return 0;
    case 11: put<int16_t>(io, me->currentNetworkId); return 0;
    case 12:
    case 13: return 0;
    case 14: std::memcpy(io, me->serviceIdsRecord, sizeof me->serviceIdsRecord); return 0;
    default: DVBC_BREAKPOINT("%s[NIT get_property]unknown property!!!!!!!!!\n", kTag); return 0;
  }
}

extern "C" int DvbNitManager_setProperty(DvbNitManager *me, int kind, uintptr_t value) {
  if (!me) return 0;
  switch (kind) {
    // Overwrites the stored version of section 0 in every network that has section data. The value
    // is cut to 8 bits, and DvbNitManager_getVersion reports it for a complete first network.
    case 5:
      for (int i = 0; i < me->numNetworks; ++i) {
        DvbNitNetwork &net = me->networks[i];
        if (!(net.flags & DVB_NIT_NET_ARRAYS) || net.numSections == 0) continue;
        (net.version_number ? net.version_number : net.version_buf)[0] = static_cast<uint8_t>(value);
      }
      return 0;
    case 10: {
      const char *s = reinterpret_cast<const char *>(value);
      if (!s) return 0;
      // strncpy adds no terminator when the source fills the space, so the last byte is set by
      // hand. Longer texts are cut.
      std::strncpy(me->text, s, sizeof me->text - 1);
      me->text[sizeof me->text - 1] = 0;
      return 0;
    }
    case 11: me->currentNetworkId = static_cast<int16_t>(value); return 0;
    case 14:
      if (value) std::memcpy(me->serviceIdsRecord, reinterpret_cast<const void *>(value), sizeof me->serviceIdsRecord);
      return 0;
    default: return 0;
  }
}

// Works like DvbNitManager_getProperty with its own set of numbers, but returns -1 for an unknown
// kind or a null pointer. Kinds 4 and 6 read an index from out first and then store a pointer
// there.
extern "C" int DvbNitManager_getLocalProp(DvbNitManager *me, int kind, void *out) {
  if (!me) return -1;
  if (!out) {
    DVBC_BREAKPOINT("%s[DvbNitManager_getLocalProp] NULL pointer supplied for getting %d!\n", kTag, kind);
    return -1;
  }
  switch (kind) {
    case 1: put<int32_t>(out, me->version); return 0;
    case 2: put<int32_t>(out, me->numNetworks); return 0;
    case 3: put<int32_t>(out, DvbNitManager_getServiceCount(me)); return 0;
    case 4: put<void *>(out, DvbNitManager_getServiceByIndex(me, take<int32_t>(out))); return 0;
    case 5: put<int32_t>(out, allServiceCount(me)); return 0;
    case 6: put<void *>(out, allServiceAt(me, take<int32_t>(out))); return 0;
    // The id is widened to 32 bits, so a missing network shows up as 65535 and not as -1.
    case 7: put<int32_t>(out, DvbNitManager_getFirstNetworkId(me)); return 0;
    case 8:
      // Without a name nothing is written, so out should be preset to null. Otherwise it receives
      // the record's own string, which is valid only as long as the record keeps it.
      if (const char *name = DvbNitManager_getFirstNetworkName(me)) put<const char *>(out, name);
      return 0;
    case 10: put<int32_t>(out, DvbNitManager_isPsiCheckNit(me)); return 0;
    case 19: std::memcpy(out, me->standbyIds, sizeof me->standbyIds); return 0;
    case 20: std::memcpy(out, me->startUpIds, sizeof me->startUpIds); return 0;
    case 21: std::memcpy(out, me->advertisementIds, sizeof me->advertisementIds); return 0;
    case 22: std::memcpy(out, me->applicationIds, sizeof me->applicationIds); return 0;
    case 23: std::memcpy(out, me->configurationIds, sizeof me->configurationIds); return 0;
    case 24: put<uint32_t>(out, me->hardwareCode); return 0;
    case 25: put<uint8_t>(out, me->nitVersionByte); return 0;
    case 26:
    case 27:
    // Kinds 26, 27 and 28 map to extraIds[0], [1] and [2].
    case 28: put<uint16_t>(out, me->extraIds[kind - 26]); return 0;
    case 29: {
      // The answer of the "ca" module lands in me->caRegionId. It is set to 0 first, so it stays 0
      // when the module, its table or the function in slot 37 is absent.
      me->caRegionId = 0;
      void *table = nullptr;
      if (sdk_queryModule("ca", &table) && table) {
        auto fn = reinterpret_cast<int (*)(int, void *)>(static_cast<void **>(table)[37]);
        if (fn) fn(4, &me->caRegionId);
      }
      return 0;
    }
    case 30:
      DVBC_LOG("%s[DvbNitManager_getLocalProp] region id '%s'\n", kTag, me->regionId);
      // Hands out the manager's own buffer, not a copy. A later DvbNitManager_setLocalProp with
      // kind 30 changes the text behind this pointer.
      put<const char *>(out, me->regionId);
      return 0;
    default:
      DVBC_BREAKPOINT("%s[DvbNitManager_getLocalProp] unhandled property index=%d!\n", kTag, kind);
      return -1;
  }
}

extern "C" int DvbNitManager_setLocalProp(DvbNitManager *me, int kind, uintptr_t value) {
  if (!me) return 0;
  switch (kind) {
    case 13: me->flags = value ? (me->flags | DVB_NIT_CHANGED) : (me->flags & ~DVB_NIT_CHANGED); return 0;
    case 24: me->hardwareCode = static_cast<uint32_t>(value); return 0;
    case 25: me->nitVersionByte = static_cast<uint8_t>(value); return 0;
    case 26:
    case 27:
    case 28: me->extraIds[kind - 26] = static_cast<uint16_t>(value); return 0;
    case 30: {
      const char *s = reinterpret_cast<const char *>(value);
      // The buffer is cleared before copying, so no tail of a longer old id remains and a null
      // value leaves an empty id. The source must not be me->regionId, as it would be erased
      // before it is read.
      std::memset(me->regionId, 0, sizeof me->regionId);
      if (s) std::strncpy(me->regionId, s, 17);
      DVBC_LOG("%s[DvbNitManager_setLocalProp] region id '%s'\n", kTag, me->regionId);
      return 0;
    }
    default:
      DVBC_BREAKPOINT("%sundefined the name[%d] = value[%d]\n", kTag, kind, static_cast<int>(value));
      return 0;
  }
}

// The NIT's neighbour table (see dvb_nit.h): one atomic pointer, a table of empty entries while
// none is installed.
namespace {
const DvbNitNeighbours kNoNeighbours{};
std::atomic<const DvbNitNeighbours *> g_neighbours{nullptr};
}  // namespace

extern "C" void dvbnit_setNeighbours(const DvbNitNeighbours *table) { g_neighbours.store(table); }
extern "C" const DvbNitNeighbours *dvbnit_neighbours(void) {
  // The pointer is loaded once and the local copy is tested, so a table being removed at the same
  // moment cannot turn the result into null. An installed table is not copied and must outlive its
  // use.
  const DvbNitNeighbours *t = g_neighbours.load();
  return t ? t : &kNoNeighbours;
}
