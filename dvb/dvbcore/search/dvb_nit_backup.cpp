// The search layer of the DVB core (libdvbcore_search): the automatic and manual channel
// search, its walk over the deliveries, its end, and the NIT backup a search sets aside and
// gives back. It runs on the "dvb-si" loop under the dvbcore lock, in the search manager's
// timer steps and the SI manager's calls. It calls the engine layer and those below it; the
// SI manager reaches it through the runs and entries it installs in the seams (dvbsi_parts.h).
//
// The NIT manager's backup across a channel search (see dvb_nit.h): before a search the own
// TS list, the delivery list, the networks and the linkage ids are set aside (an automatic
// backup), or only the TS on the searched frequency (a manual backup); afterwards the backup
// is put back (the search failed or was stopped), merged into the new state (the new state
// is kept, old TS the search did not see come back) or dropped.
//
// The BAT and DSM-CC managers keep backups of their own at the same moments; they are asked
// through the SI manager's parts seam and skipped while absent.
//
// Runs on the "dvb-si" loop under the dvbcore lock, as the rest of the NIT manager.
#include <cstring>

#include "configure.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_sdt.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kStreamStep = 8;
constexpr int kOperatorFullBandRule = 30;
constexpr int kOperatorVodEntrance = 15;
constexpr int kFullBandMode = 3;
constexpr uint16_t kPlaceholderNetwork = 0x613E;
// The linkage backup: six groups of three ids in this order.
constexpr int kLinkageGroups = 6;
constexpr int kLinkageWords = kLinkageGroups * 3;

bool near(uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= FREQUENCY_MAX_OFFSET; }

bool manual(const DvbNitManager *me) { return (me->searchFlags & DVB_NIT_MANUAL_BACKUP) != 0; }

// Takes the manual flag (returned) and clears it.
int takeManualFlag(DvbNitManager *me) {
  const int flag = manual(me) ? 1 : 0;
  me->searchFlags &= ~static_cast<uint32_t>(DVB_NIT_MANUAL_BACKUP);
  return flag;
}

bool appendTo(DvbTSManager **&list, int32_t &count, int32_t &capacity, DvbTSManager *ts) {
  if (count >= capacity) {
    const int32_t bigger = capacity + kStreamStep;
    auto *p = static_cast<DvbTSManager **>(DVBC_REALLOC(list, sizeof(DvbTSManager *) * static_cast<size_t>(bigger)));
    if (!p) return false;
    list = p;
    capacity = bigger;
  }
  list[count++] = ts;
  return true;
}

void freeNetworks(DvbNitNetwork *&list, int32_t &count, int32_t &capacity) {
  for (int i = 0; i < count; ++i) {
    DVBC_FREE(list[i].name);
    DVBC_FREE(list[i].list_crc32);
    DVBC_FREE(list[i].version_number);
  }
  DVBC_FREE(list);
  list = nullptr;
  count = capacity = 0;
}

void freeDeliveries(DvbNitDeliveryList &list) {
  DVBC_FREE(list.items);
  list = DvbNitDeliveryList{};
}

void freeBackupList(DvbNitManager *me) {
  DVBC_FREE(me->baklistStreams);
  me->baklistStreams = nullptr;
  me->baknumStreams = me->bakStreamCapacity = 0;
}

void batBackup(DvbNitManager *me, int operation) {
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  if (me->si && me->si->batManager && p->batControlBackup) p->batControlBackup(me->si->batManager, operation);
}

void dsmccRecover(DvbNitManager *me) {
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  if (me->si && me->si->dsmccManager && p->dsmccRecoverBackupData) p->dsmccRecoverBackupData(me->si->dsmccManager);
}

void dsmccDelete(DvbNitManager *me) {
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  if (me->si && me->si->dsmccManager && p->dsmccDeleteBackupData) p->dsmccDeleteBackupData(me->si->dsmccManager);
}

// The linkage id groups of the record, in the backup's order, with their sizes.
struct IdGroup {
  uint16_t *ids;
  int count;
};
void idGroups(DvbNitManager *me, IdGroup (&out)[kLinkageGroups]) {
  out[0] = {me->standbyIds, 2};
  out[1] = {me->startUpIds, 3};
  out[2] = {me->advertisementIds, 3};
  out[3] = {me->extraIds, 3};
  out[4] = {me->applicationIds, 3};
  out[5] = {me->configurationIds, 3};
}

void freeLinkageBackup(DvbNitManager *me) {
  DVBC_FREE(me->linkageBackup);
  me->linkageBackup = nullptr;
}

// Whether the networks are set aside with the rest. Operator 30's full-band search over a
// band that holds neither the main frequency nor a main-flagged search delivery leaves them
// in place: that search does not replace the network the box lives on.
bool keepNetworks(DvbNitManager *me, int mode) {
  DvbSiManager *si = me->si;
  if (DvbSiManager_operatorCode(si) != kOperatorFullBandRule || mode != kFullBandMode) return true;
  // The band's ends; a manager that refuses them gives the band [0, 0].
  const auto low = static_cast<uint32_t>(dvbsi_intProperty(si, 605));
  const auto high = static_cast<uint32_t>(dvbsi_intProperty(si, 606));
  auto inBand = [&](uint32_t f) { return f >= low && f <= high; };
  if (inBand(static_cast<uint32_t>(dvbsi_configItem(si, 4)))) return true;
  auto *api = si ? static_cast<ConfigureApi *>(si->configuration) : nullptr;
  const int32_t count = dvbsi_configItem(si, 90);
  for (int32_t i = 0; api && i < count; ++i) {
    intptr_t io = i;
    Configure_getValue(api, 91, &io);
    const auto *record = reinterpret_cast<const SearchDeliveryRecord *>(io);
    uint32_t mainFlag = 0, frequency = 0;
    if (!record) continue;
    Configure_getSearchDeliveryValue(record, 358, &mainFlag);
    Configure_getSearchDeliveryValue(record, 338, &frequency);
    if (mainFlag && inBand(frequency)) return true;
  }
  return false;
}

// A backup is held while its TS list is not empty, and for an automatic backup also while its
// linkage ids are set aside (a box without TS before the search still gets its old, empty
// state back).
bool backupHeld(const DvbNitManager *me) {
  return (me->baklistStreams && me->baknumStreams > 0) || (!manual(me) && me->linkageBackup);
}

int prepareAutomatic(DvbNitManager *me, int mode) {
  // The own TS list becomes the backup list.
  freeBackupList(me);
  me->baklistStreams = me->listStreams;
  me->baknumStreams = me->numStreams;
  me->bakStreamCapacity = me->streamCapacity;
  me->listStreams = nullptr;
  me->numStreams = me->streamCapacity = 0;
  DvbSiManager_setProperty(me->si, 502, 0);
  me->searchFlags &= ~static_cast<uint32_t>(DVB_NIT_MANUAL_BACKUP);

  freeDeliveries(me->keptDeliveries);
  me->keptDeliveries = me->deliveries;
  me->deliveries = DvbNitDeliveryList{};

  batBackup(me, 0);

  if (keepNetworks(me, mode)) {
    freeNetworks(me->keptNetworks, me->numKeptNetworks, me->keptNetworkCapacity);
    me->keptNetworks = me->networks;
    me->numKeptNetworks = me->numNetworks;
    me->keptNetworkCapacity = me->networkCapacity;
    me->networks = nullptr;
    me->numNetworks = me->networkCapacity = 0;
    me->flag_ready = 0;
  } else {
    DVBC_LOG("Need not to backup the nit information!\n");
  }

  auto *saved = static_cast<uint16_t *>(DVBC_REALLOC(me->linkageBackup, sizeof(uint16_t) * kLinkageWords));
  if (!saved) {
    DVBC_LOG("%s[DvbNitManager_prepareSearching]realloc failed!!!\n", kTag);
    return -1;
  }
  me->linkageBackup = saved;
  IdGroup groups[kLinkageGroups];
  idGroups(me, groups);
  std::memset(saved, 0, sizeof(uint16_t) * kLinkageWords);
  for (int g = 0; g < kLinkageGroups; ++g) {
    std::memcpy(saved + 3 * g, groups[g].ids, sizeof(uint16_t) * static_cast<size_t>(groups[g].count));
    std::memset(groups[g].ids, 0, sizeof(uint16_t) * static_cast<size_t>(groups[g].count));
  }
  DVBC_LOG("%s[DvbNitManager_prepareSearching]  all ids has been backup!\n", kTag);

  if (DvbSiManager_operatorCode(me->si) == kOperatorVodEntrance) {
    // The next NIT hands the VOD data manager its service entrance again.
    const DvbNitEntranceList empty{};
    if (const auto set = dvbnit_neighbours()->vodSetProperty) set(nullptr, 1, &empty);
    me->searchFlags &= ~static_cast<uint32_t>(DVB_NIT_ENTRANCE_PARSED);
  }
  std::memset(me->serviceIdsRecord, 0, sizeof me->serviceIdsRecord);
  return 0;
}

int prepareManual(DvbNitManager *me, uint32_t frequency) {
  if (me->numStreams > 0) me->searchFlags |= DVB_NIT_MANUAL_BACKUP;
  for (int i = 0; i < me->numStreams; ++i) {
    DvbTSManager *ts = me->listStreams[i];
    if (!near(DvbTSManager_getFrequency(ts), frequency)) continue;
    if (!appendTo(me->baklistStreams, me->baknumStreams, me->bakStreamCapacity, ts)) {
      DVBC_LOG("%s[DvbNitManager_prepareSearching]realloc failed!!!\n", kTag);
      return -1;
    }
    std::memmove(me->listStreams + i, me->listStreams + i + 1,
                 sizeof(DvbTSManager *) * static_cast<size_t>(me->numStreams - i - 1));
    me->listStreams[--me->numStreams] = nullptr;
    void *current = nullptr;
    DvbSiManager_getProperty(me->si, 502, &current);
    if (current == ts) DvbSiManager_setProperty(me->si, 502, 0);
    break;
  }
  return 0;
}

}  // namespace

extern "C" int DvbNitManager_prepareSearching(DvbNitManager *me, int mode, uint32_t frequency) {
  if (!me) return -1;
  if (backupHeld(me)) {
    // A search before the page decided on the last one: that backup goes.
    DVBC_LOG("%s[DvbNitManager_prepareSearching]me->baklistStreams && me->baknumStreams>0!!!\n", kTag);
    const int wasManual = DvbNitManager_deleteBackupPsiSi(me);
    dsmccDelete(me);
    DvbSiManager_ioctl(me->si, 1052, wasManual ? 6 : 5);
  }
  int result = 0;
  switch (mode) {
    case 1:
    case 3:
    case 8: result = prepareAutomatic(me, mode); break;
    case 2: result = prepareManual(me, frequency); break;
    default: DVBC_BREAKPOINT("%sThe input search mode(%d) is wrong!!\n", kTag, mode); break;
  }
  if (me->filter_index > 0) DVBC_LOG("%s[DvbNitManager_prepareSearching]me->filter_index>0!!!\n", kTag);
  return result;
}

extern "C" int DvbNitManager_restoreBackupPsiSi(DvbNitManager *me) {
  if (!me) return 0;
  int restored = 0;
  int result = 0;
  const int wasManual = manual(me) ? 1 : 0;
  if (wasManual && me->baknumStreams > 0) {
    DVBC_LOG("%s[restoreBackupPsiSi] manual search data restored! \n", kTag);
    for (int b = 0; b < me->baknumStreams && result == 0; ++b) {
      DvbTSManager *old = me->baklistStreams[b];
      const uint32_t frequency = DvbTSManager_getFrequency(old);
      for (int i = 0; i < me->numStreams; ++i)
        if (near(DvbTSManager_getFrequency(me->listStreams[i]), frequency)) {
          DvbNitManager_removeStream(me, i);
          break;
        }
      if (!appendTo(me->listStreams, me->numStreams, me->streamCapacity, old)) {
        DVBC_LOG("%s[DvbNitManager_restoreBackupPsiSi]realloc failed !!!\n", kTag);
        // What is not back yet stays in the backup list, owned by it.
        std::memmove(me->baklistStreams, me->baklistStreams + b,
                     sizeof(DvbTSManager *) * static_cast<size_t>(me->baknumStreams - b));
        me->baknumStreams -= b;
        return -1;
      }
      me->baklistStreams[b] = nullptr;
    }
    restored = 1;
  } else if (!wasManual && backupHeld(me)) {
    for (int i = 0; i < me->numStreams; ++i) DvbNitManager_releaseTS(me, me->listStreams[i]);
    DVBC_FREE(me->listStreams);
    me->listStreams = me->baklistStreams;
    me->numStreams = me->baknumStreams;
    me->streamCapacity = me->bakStreamCapacity;
    me->baklistStreams = nullptr;
    me->baknumStreams = me->bakStreamCapacity = 0;

    DvbNitManager_clearDeliveryInfo(me);
    me->deliveries = me->keptDeliveries;
    me->keptDeliveries = DvbNitDeliveryList{};

    batBackup(me, 2);

    if (keepNetworks(me, dvbsi_intProperty(me->si, 634))) {
      freeNetworks(me->networks, me->numNetworks, me->networkCapacity);
      me->networks = me->keptNetworks;
      me->numNetworks = me->numKeptNetworks;
      me->networkCapacity = me->keptNetworkCapacity;
      me->keptNetworks = nullptr;
      me->numKeptNetworks = me->keptNetworkCapacity = 0;
      me->flag_ready = me->numNetworks > 0 ? 1 : 0;
    } else {
      DVBC_LOG("Need not to backup the nit information!\n");
    }

    if (const auto *saved = static_cast<const uint16_t *>(me->linkageBackup)) {
      IdGroup groups[kLinkageGroups];
      idGroups(me, groups);
      for (int g = 0; g < kLinkageGroups; ++g)
        std::memcpy(groups[g].ids, saved + 3 * g, sizeof(uint16_t) * static_cast<size_t>(groups[g].count));
    }
    freeLinkageBackup(me);
    DVBC_LOG("%s[restoreBackupPsiSi] auto search data restored! \n", kTag);
    restored = 1;
  } else {
    DVBC_LOG("%sNo backup data found. nothing to do...\n", kTag);
  }
  DvbSiManager_setProperty(me->si, 502, 0);
  freeBackupList(me);
  takeManualFlag(me);
  return restored << 16 | wasManual;
}

extern "C" int DvbNitManager_updateBackupPsiSi(DvbNitManager *me) {
  if (!me) return 0;
  for (int b = 0; b < me->baknumStreams; ++b) {
    DvbTSManager *old = me->baklistStreams[b];
    if (!old) continue;
    const uint32_t frequency = DvbTSManager_getFrequency(old);
    bool seen = false;
    for (int i = 0; i < me->numStreams && !seen; ++i) seen = near(DvbTSManager_getFrequency(me->listStreams[i]), frequency);
    if (seen) {
      DvbNitManager_releaseTS(me, old);
    } else {
      DVBC_LOG("%s[updateBackupPsiSi] Don't fined ts handle from old liststreams,add new ts handle\n", kTag);
      if (!appendTo(me->listStreams, me->numStreams, me->streamCapacity, old)) {
        DVBC_LOG("%s[DvbNitManager_updateBackupPsiSi]realloc failed!!!\n", kTag);
        std::memmove(me->baklistStreams, me->baklistStreams + b,
                     sizeof(DvbTSManager *) * static_cast<size_t>(me->baknumStreams - b));
        me->baknumStreams -= b;
        return -1;
      }
    }
    me->baklistStreams[b] = nullptr;
  }
  freeBackupList(me);
  for (int i = 0; i < me->keptDeliveries.count; ++i)
    DvbNitManager_addDeliveryInfo(me, nullptr, &me->keptDeliveries.items[i], kPlaceholderNetwork);
  freeDeliveries(me->keptDeliveries);
  freeLinkageBackup(me);
  batBackup(me, 3);
  freeNetworks(me->keptNetworks, me->numKeptNetworks, me->keptNetworkCapacity);
  return takeManualFlag(me);
}

extern "C" int DvbNitManager_deleteBackupPsiSi(DvbNitManager *me) {
  if (!me) return 0;
  dsmccRecover(me);
  const int count = me->baknumStreams;
  for (int b = 0; b < me->baknumStreams; ++b) DvbNitManager_releaseTS(me, me->baklistStreams[b]);
  freeBackupList(me);
  DVBC_LOG("[DVBCORE][SEARCH][deleteBackupPsiSi] All backup streams(%d) are deleted \n", count);
  dsmccRecover(me);
  freeDeliveries(me->keptDeliveries);
  freeLinkageBackup(me);
  batBackup(me, 1);
  // Networks left in place were never set aside; a kept list is freed either way.
  if (!keepNetworks(me, dvbsi_intProperty(me->si, 634))) DVBC_LOG("Need not to backup the nit information!\n");
  freeNetworks(me->keptNetworks, me->numKeptNetworks, me->keptNetworkCapacity);
  return takeManualFlag(me);
}

extern "C" int DvbNitManager_mergeBackupPmts(DvbNitManager *me) {
  if (!me) return 0;
  for (int b = 0; b < me->baknumStreams; ++b) {
    DvbTSManager *old = me->baklistStreams[b];
    if (!old) continue;
    DvbTSManager *now = DvbNitManager_findTS(me, nullptr, nullptr, DvbTSManager_getFrequency(old));
    auto *target = now ? static_cast<DvbPatManager *>(DvbTSManager_getPat(now)) : nullptr;
    auto *source = static_cast<DvbPatManager *>(DvbTSManager_getPat(old));
    if (!target || !source) continue;
    int32_t pmts = 0;
    DvbPatManager_getProperty(target, 8, &pmts);
    if (pmts <= 0) DvbPatManager_takePMTs(source, target);
  }
  for (int i = 0; i < me->numStreams; ++i) {
    if (DvbSdtManager *sdt = DvbTSManager_getSdt(me->listStreams[i])) {
      DvbSdtManager_getOperatorPmtHandles(sdt);
      DvbSdtManager_sortServices(sdt, 1);
    }
  }
  return 0;
}

extern "C" int DvbNitManager_hasBackup(DvbNitManager *me) {
  if (!me || !backupHeld(me)) return 0;
  return manual(me) ? 2 : 1;
}
