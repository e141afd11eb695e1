// The NIT manager's delivery lists, manual and loader deliveries, the id criteria of a new TS
// and the removal of TS a search did not find (see dvb_nit.h).
#include <cstring>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kDeliveryStep = 8;

bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= FREQUENCY_MAX_OFFSET; }
// Both values mean that the network is not known yet, so callers put a better id in their place.
bool placeholderNetwork(uint16_t id) { return id == 0xFFFF || id == DVB_PLACEHOLDER_ONID; }

// Shared by the main and the back list. The result is -1 without input or memory, and 1 in all
// other cases, so 1 does not tell a new entry from a frequency already listed or a type that was
// turned away.
int addTo(DvbNitDeliveryList &list, DvbTSManager *ts, const DeliverySystem *delivery, uint16_t networkId,
          const char *failLog) {
  if (!ts && !delivery) return -1;
  // The TS wins when both sources are given, and it must already have a delivery since that is
  // dereferenced. Its ids are then read separately, so the stored copy carries the TS's current
  // ids.
  DeliverySystem copy = ts ? *DvbTSManager_getDeliverySystem(ts) : *delivery;
  if (ts) DvbTSManager_getIds(ts, &copy.original_network_id, &copy.transport_stream_id);
  // An unknown network id from the caller does not replace the one in the delivery itself.
  if (placeholderNetwork(networkId)) networkId = copy.network_id;
  if (list.count >= list.capacity) {
    const int32_t bigger = list.capacity + kDeliveryStep;
    auto *p = static_cast<DeliverySystem *>(DVBC_REALLOC(list.items, sizeof(DeliverySystem) * static_cast<size_t>(bigger)));
    if (!p) {
      DVBC_LOG("%s%s", kTag, failLog);
      return -1;
    }
    list.items = p;
    list.capacity = bigger;
  }
  for (int i = 0; i < list.count; ++i) {
    const DeliverySystem &e = list.items[i];
    const bool same = (e.type == DVB_DELIVERY_CABLE && copy.type == DVB_DELIVERY_CABLE) ||
                      (e.type == DVB_DELIVERY_SATELLITE && copy.type == DVB_DELIVERY_SATELLITE);
    if (same) {
      // Duplicates are found by equal frequency without the tolerance of near, so two entries a
      // single unit apart are both stored. The existing entry is kept unchanged.
      if (e.frequency == copy.frequency) return 1;
      continue;
    }
    DVBC_BREAKPOINT("%s[DvbNitManager_adddelivery] The input delivery type(0x%x) is wrong!!\n", kTag, copy.type);
    return 1;
  }
  copy.network_id = networkId;
  list.items[list.count++] = copy;
  return 1;
}

// Returns a pointer into the list's array. It is valid until addTo enlarges the array or freeList
// releases it, so it should be used at once and not stored.
DeliverySystem *byFrequency(DvbNitDeliveryList &list, uint32_t frequency, const char *otherTypeLog) {
  for (int i = 0; i < list.count; ++i) {
    DeliverySystem &e = list.items[i];
    if (e.type != DVB_DELIVERY_CABLE && e.type != DVB_DELIVERY_SATELLITE) {
      DVBC_LOG("%s", otherTypeLog);
      continue;
    }
    if (e.frequency == frequency) return &e;
  }
  return nullptr;
}

void freeList(DvbNitDeliveryList &list) {
  // Count and capacity go back to 0 with the pointer, which lets addTo start the list afresh.
  DVBC_FREE(list.items);
  list.items = nullptr;
  list.count = list.capacity = 0;
}

}  // namespace

extern "C" int DvbNitManager_addDeliveryInfo(DvbNitManager *me, DvbTSManager *ts, const DeliverySystem *delivery,
                                             uint16_t networkId) {
  if (!me) return -1;
  // Each delivery also goes into the back list, whose result is ignored.
  // DvbNitManager_clearDeliveryInfo empties only the main list, so the back list still has the
  // entries after it.
  DvbNitManager_addBackDeliveryInfo(me, ts, delivery, networkId);
  return addTo(me->deliveries, ts, delivery, networkId, "[DvbNitManager_addDeliveryInfo]realloc failed!!!\n");
}

extern "C" int DvbNitManager_addBackDeliveryInfo(DvbNitManager *me, DvbTSManager *ts, const DeliverySystem *delivery,
                                                 uint16_t networkId) {
  if (!me) return -1;
  return addTo(me->backDeliveries, ts, delivery, networkId, "[DvbNitManager_addBackDeliveryInfo]realloc failed!!!\n");
}

extern "C" DeliverySystem *getDeliveryByFrequency(DvbNitManager *me, uint32_t frequency) {
  return me ? byFrequency(me->deliveries, frequency, "[DVBCORE][SEARCH]ERROR!!! getDeliveryByFrequency\n") : nullptr;
}

extern "C" DeliverySystem *DvbNitManager_getBackDeliveryByFrequency(DvbNitManager *me, uint32_t frequency) {
  return me ? byFrequency(me->backDeliveries, frequency,
                          "[DVBCORE][MANUALSEARCH][DvbNitManager_getBackDeliveryByFrequency]unknown delivery->type!!!\n")
            : nullptr;
}

extern "C" DeliverySystem *DvbNitManager_getSavedDeliveryByFrequency(DvbNitManager *me, uint32_t frequency) {
  return me ? byFrequency(me->keptDeliveries, frequency, "[DVBCORE][SEARCH]ERROR!!!\n") : nullptr;
}

extern "C" DeliverySystem *DvbNitManager_getDeliveryByIds(DvbNitManager *me, uint16_t onid, uint16_t tsid) {
  for (int i = 0; me && i < me->deliveries.count; ++i) {
    DeliverySystem &e = me->deliveries.items[i];
    if (e.original_network_id == onid && e.transport_stream_id == tsid) return &e;
  }
  return nullptr;
}

extern "C" int DvbNitManager_updateDeliveryNetworkId(DvbNitManager *me, DeliverySystem *delivery, int mode) {
  if (!me || !delivery) return 0;
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  // With a non-zero frequency the ids are output only, and findTS fills them from the TS it finds.
  // No TS means nothing to take ids from, and the delivery stays unchanged.
  DvbTSManager *ts = DvbNitManager_findTS(me, &onid, &tsid, delivery->frequency);
  if (!ts) return 0;
  int changed = 0;
  DeliverySystem *own = DvbTSManager_getDeliverySystem(ts);
  // The original network id takes the place of an unknown network id. For a TS with ids 0x10/0x20,
  // a delivery with network 0xFFFF ends up with network 0x10; known network ids are kept.
  if (placeholderNetwork(delivery->network_id)) {
    delivery->network_id = onid;
    changed = 1;
  }
  if (own && placeholderNetwork(own->network_id)) {
    own->network_id = onid;
    changed = 1;
  }
  // Mode 3 overwrites all three ids of the delivery whether known or not, and always reports a
  // change.
  if (mode == 3) {
    delivery->original_network_id = onid;
    delivery->transport_stream_id = tsid;
    delivery->network_id = onid;
    if (own) own->network_id = onid;
    changed = 1;
  }
  return changed;
}

extern "C" int DvbNitManager_clearDeliveryInfo(DvbNitManager *me) {
  if (me) freeList(me->deliveries);
  return 0;
}

extern "C" int DvbNitManager_clearBackDeliveryInfo(DvbNitManager *me) {
  if (me) freeList(me->backDeliveries);
  return 0;
}

// Creates a TS from a delivery and lists it. Null also comes back when the delivery was merged
// into a TS already listed, so it does not mean that the frequency is missing from the list.
extern "C" DvbTSManager *addDelivery(DvbNitManager *me, uint16_t onid, uint16_t tsid, uint16_t networkId,
                                     const DeliverySystem *delivery, int manual) {
  if (!me || !delivery) return nullptr;
  DvbTSManager *ts = DvbTSManager_new(me->si, me, onid, tsid);
  if (!ts) return nullptr;
  const int32_t mode = dvbtables_intProperty(me->si, 515);
  // Has to precede DvbNitManager_addStream, which in these modes appends only a TS marked as
  // searched.
  if (mode == 2 || mode == 3 || mode == 5) DvbTSManager_setSearched(ts, 1);
  DeliverySystem d = *delivery;
  if (manual && d.type == 0) d.type = DVB_DELIVERY_CABLE;
  // Must also come before addStream, because the frequency check there reads it from the TS.
  DvbTSManager_setDeliverySystem(ts, &d);
  DvbNitManager_setONidTSidCriterion(me->si, ts, &d);
  // A manual delivery skips the frequency check, so outside the search modes it can be listed
  // beside another TS on the same frequency.
  const int ret = DvbNitManager_addStream(me, ts, manual ? 0 : 1, networkId);
  if (ret != 0) {
    DVBC_LOG("%s[addDelivery] (ret=%d) deleting stream for 0x%x/0x%x, frequency=%x ===========\n", kTag, ret, onid,
             tsid, d.frequency);
    // After any non-zero result the TS is not in the list and still belongs to this function, so
    // it is released here.
    DvbNitManager_releaseTS(me, ts);
    return nullptr;
  }
  DvbTSManager_setManual(ts, manual ? 1 : 0);
  return ts;
}

// The loader TS is kept in its own field and not in the stream list, so list lookups, sorting and
// clean-up do not touch it. The manager owns it, and each call replaces the previous one.
extern "C" DvbTSManager *addLoaderDelivery(DvbNitManager *me, const DeliverySystem *delivery) {
  if (!me || !delivery) return nullptr;
  DvbTSManager *ts = DvbTSManager_new(me->si, me, delivery->original_network_id, delivery->transport_stream_id);
  if (!ts) return nullptr;
  DvbTSManager_setDeliverySystem(ts, delivery);
  DvbNitManager_setONidTSidCriterion(me->si, ts, delivery);
  DvbTSManager_setManual(ts, 1);
  // The old TS is released only after the new one exists, so a failed creation leaves the previous
  // loader TS in place.
  if (me->loaderTS) DvbNitManager_releaseTS(me, me->loaderTS);
  me->loaderTS = ts;
  DVBC_LOG("%s[addLoaderDelivery] frequency %x \n", kTag, delivery->frequency);
  return ts;
}

extern "C" DvbTSManager *DvbNitManager_getLoaderTS(DvbNitManager *me) { return me ? me->loaderTS : nullptr; }

extern "C" int DvbNitManager_deleteLoaderTS(DvbNitManager *me) {
  if (!me) return 0;
  DvbTSManager *ts = me->loaderTS;
  // The field is cleared before the release, so it never refers to a deleted TS.
  me->loaderTS = nullptr;
  DvbNitManager_releaseTS(me, ts);
  return 0;
}

// Chooses how strictly the ids of a TS are checked. The search mode comes first, then the
// operator's backward search, then the configuration. 1 means fixed values were used; 0 covers
// configured values as well as the case where none were found.
extern "C" int DvbNitManager_setONidTSidCriterion(DvbSiManager *si, DvbTSManager *ts, const DeliverySystem *delivery) {
  if (!ts) return 0;
  const int32_t mode = dvbtables_intProperty(si, 515);
  if (mode == 5 || mode == 6) {
    DvbTSManager_setONIdCriterion(ts, 0);
    DvbTSManager_setTSIdCriterion(ts, 1);
    DvbTSManager_setServiceIdCriterion(ts, 0);
    return 1;
  }
  if (dvbtables_operatorCode(si) == 3 && dvbtables_intProperty(si, 594) != 0) {
    DVBC_LOG("%s[DvbNitManager_setONidTSidCriterion] backward search uses the default criterion\n", kTag);
    DvbTSManager_setONIdCriterion(ts, 1);
    DvbTSManager_setTSIdCriterion(ts, 1);
    DvbTSManager_setServiceIdCriterion(ts, 2);
    return 1;
  }
  auto *api = si ? static_cast<ConfigureApi *>(si->configuration) : nullptr;
  const SearchDeliveryRecord *chosen = nullptr;
  const int32_t count = dvbsi_configItem(si, 90);
  const uint32_t frequency = delivery ? delivery->frequency : DvbTSManager_getFrequency(ts);
  // Takes the first configured record near the frequency and stops there, so the order of the
  // records matters where their ranges overlap.
  for (int32_t i = 0; api && i < count && !chosen; ++i) {
    // The variable carries the record's index into the call and the record's address out of it,
    // hence the pointer-sized integer.
    intptr_t io = i;
    Configure_getValue(api, 91, &io);
    const auto *record = reinterpret_cast<const SearchDeliveryRecord *>(io);
    uint32_t f = 0;
    if (record && Configure_getSearchDeliveryValue(record, 338, &f) == 0 && near(f, frequency)) chosen = record;
  }
  // No record fits this frequency, so the one from configuration item 89 applies to it.
  if (!chosen && api) {
    intptr_t p = 0;
    Configure_getValue(api, 89, &p);
    chosen = reinterpret_cast<const SearchDeliveryRecord *>(p);
  }
  // Without a configuration or a general record the criteria of the TS stay as they were.
  if (!chosen) {
    DVBC_LOG("%sERR[DvbNitManager_setONidTSidCriterion]pconfdelivery == NULL!!\n", kTag);
    return 0;
  }
  uint32_t on = 0, tsCriterion = 0, service = 0;
  Configure_getSearchDeliveryValue(chosen, 355, &on);
  Configure_getSearchDeliveryValue(chosen, 356, &tsCriterion);
  Configure_getSearchDeliveryValue(chosen, 357, &service);
  DvbTSManager_setONIdCriterion(ts, static_cast<int32_t>(on));
  DvbTSManager_setTSIdCriterion(ts, static_cast<int32_t>(tsCriterion));
  DvbTSManager_setServiceIdCriterion(ts, static_cast<int32_t>(service));
  return 0;
}

// Removes TS objects reported absent. With withPatCheck set, those that never received a PAT go as
// well, so that form should run only after every TS had its chance to deliver one.
extern "C" int DvbNitManager_deleteNoExistDelivery(DvbNitManager *me, int withPatCheck) {
  if (!me) return 0;
  for (int i = 0; i < me->numStreams;) {
    DvbTSManager *ts = me->listStreams[i];
    if (!ts) {
      DVBC_LOG("%s[DvbNitManager_deleteNoExistDelivery]stream == NULL!!!\n", kTag);
      // An empty slot has no TS to release, so only the gap is closed. The index stays, as the
      // next entry now sits at i.
      std::memmove(me->listStreams + i, me->listStreams + i + 1, sizeof(DvbTSManager *) * static_cast<size_t>(me->numStreams - i - 1));
      --me->numStreams;
      continue;
    }
    if (DvbTSManager_isAbsent(ts) || (withPatCheck && !DvbTSManager_isPatReceived(ts))) {
      DVBC_LOG("%s[NIT] Delete the no exist TS(corresonding to the frequency %x)!!!!!!!", kTag,
               DvbTSManager_getFrequency(ts));
      // This call deletes the TS and shifts the list, so ts must not be used after it and i must
      // not advance.
      DvbNitManager_removeStream(me, i);
    } else {
      ++i;
    }
  }
  return 0;
}

// Sets the skip mark of each listed TS to 0. The loader TS lies outside the list and keeps its
// mark.
extern "C" void DvbNitManager_clearSkipFlags(DvbNitManager *me) {
  for (int i = 0; me && i < me->numStreams; ++i) DvbTSManager_setSkip(me->listStreams[i], 0);
}
