// The SI manager's property space 501..649: handles of its sub-managers, the state of the
// current tune and of the channel search (forwarded to the search manager's kinds, read as 0
// and dropped while it is absent), and small values the DVB modules share.
//
// Out words: handles and pointers are written pointer-sized; ids and PIDs as uint16_t arrays;
// numbers as int32_t (uint32_t for frequencies), as the comment on each row says.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configure.h"
#include "dvb_si.h"
#include "dvb_si_internal.h"
#include "dvb_tdt.h"
#include "dvbcore_interface.h"
#include "dvbc_log.h"
#include "dvbsi_parts.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

using namespace dvbsi;

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr uint32_t kDefaultDataFrequency = 0x2510000;
constexpr int kUuNumberShift = 25;


// Properties that are search manager kinds: id, kind, whether the setter takes it.
struct SearchRow {
  int id, kind;
  bool settable;
};
constexpr SearchRow kSearchRows[] = {
    {515, 1, true},   {535, 6, true},   {536, 7, true},   {539, 16, true},  {541, 8, true},  {543, 9, true},
    {547, 10, true},  {548, 2, false},  {550, 14, false}, {556, 17, true},  {558, 15, false}, {559, 11, true},
    {560, 12, true},  {561, 13, true},  {594, 18, true},  {622, 28, true},  {623, 29, true}, {624, 30, true},
    {638, 31, false}, {639, 32, false},
};
const SearchRow *searchRow(int id) {
  for (const SearchRow &r : kSearchRows)
    if (r.id == id) return &r;
  return nullptr;
}

// Getter ids that leave out untouched and answer 0.
bool quietGetter(int id) {
  switch (id) {
    case 572: case 580: case 581: case 583: case 584: case 585: case 586: case 587: case 588: case 589:
    case 599: case 600: case 603: case 614: case 633: case 641:
      return true;
    default: return false;
  }
}

template <typename T>
void put(void *out, T value) {
  std::memcpy(out, &value, sizeof value);
}
void putPointer(void *out, const void *value) { std::memcpy(out, &value, sizeof value); }
void putIds(void *out, const uint16_t *ids, int count) { std::memcpy(out, ids, sizeof(uint16_t) * count); }

int refuse(int id) {
  DVBC_BREAKPOINT("%s[DvbSiManager_getProperty] unhandled property index=%d!\n", kTag, id);
  return -1;
}

void currentTsIds(DvbSiManager *me, uint16_t &onid, uint16_t &tsid) {
  onid = tsid = 0xFFFF;
  if (me->currentTS && parts().tsGetIds) parts().tsGetIds(me->currentTS, &onid, &tsid);
}

int batReady(DvbSiManager *me) {
  return me->batManager && parts().batIsReady ? parts().batIsReady(me->batManager) : 0;
}

// The standby TS: the NIT's linkage of type 4, else a TS with transport_stream_id 11, else the
// TS on the main frequency.
void standbyIds(DvbSiManager *me, void *out) {
  uint16_t linkage[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  if (me->nitManager && parts().nitGetLocalProp) parts().nitGetLocalProp(me->nitManager, 19, linkage);
  void *ts = findTs(me, linkage[0], linkage[1], 0);
  if (!ts) ts = findTs(me, 0xFFFF, 11, 0);
  int32_t mainFrequency = 0;
  if (!ts && me->configuration) {
    Configure_getValue(static_cast<ConfigureApi *>(me->configuration), 4, &mainFrequency);
    ts = findTs(me, 0xFFFF, 0xFFFF, static_cast<uint32_t>(mainFrequency));
  }
  uint16_t ids[2] = {0, 0};
  if (ts && parts().tsGetIds) {
    parts().tsGetIds(ts, &ids[0], &ids[1]);
  } else {
    DVBC_BREAKPOINT("%sCan't get standby ts !! nit standby ids=0x%x/0x%x main freq=0x%x \n", kTag, linkage[0],
                    linkage[1], static_cast<unsigned>(mainFrequency));
  }
  putIds(out, ids, 2);
}

// Up to `digits` leading decimal digits of `text` from `from`; the characters present only.
uint32_t decimalField(const char *text, size_t from, size_t digits) {
  const size_t length = std::strlen(text);
  uint32_t value = 0;
  for (size_t i = from; i < from + digits && i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return value;
}

int addAudioStream(DvbSiManager *me, const uint16_t *words) {
  if (!words) {
    std::memset(me->audioStreams, 0, sizeof me->audioStreams);
    me->audioStreamCount = 0;
    me->audioPlayFrequency = 0;
    std::memset(me->vodStream, 0, sizeof me->vodStream);
    return 0;
  }
  if (me->audioStreamCount >= DVBSI_AUDIO_STREAMS) {
    DVBC_BREAKPOINT("[DVB][ADD_AUDIO_STREAM] stream array is full ! add filed !!\n");
    return 0;
  }
  for (int i = 0; i < me->audioStreamCount; ++i) {
    const DvbSiAudioStream &s = me->audioStreams[i];
    if (s.pid == words[0] && s.streamType == words[1] && s.codingType == words[2]) {
      DVBC_LOG("[DVB][ADD_AUDIO_STREAM] already exist  PID = %d, type = %d, ctype = %d\n", words[0], words[1], words[2]);
      return 0;
    }
  }
  me->audioStreams[me->audioStreamCount++] = DvbSiAudioStream{words[0], words[1], words[2], words[3]};
  return 0;
}

}  // namespace

extern "C" int DvbSiEngine_getProperty(DvbSiManager *me, int id, void *out) {
  if (!me || !out) {
    DVBC_BREAKPOINT("%s[DvbSiManager_getProperty] NULL pointer supplied for getting %d!\n", kTag, id);
    return -1;
  }
  if (id < 501 || id > 649) return refuse(id);
  if (quietGetter(id)) return 0;
  if (const SearchRow *row = searchRow(id)) {
    put<int32_t>(out, DvbSiManager_searchValue(me, row->kind));
    return 0;
  }
  const DvbSiPartsNeighbour &p = parts();
  switch (id) {
    case 501: putPointer(out, me->nitManager); return 0;
    case 502: putPointer(out, me->currentTS); return 0;
    case 503: putPointer(out, &me->currentDelivery); return 0;
    case 506: putPointer(out, me->dsmccManager); return 0;
    case 507: putPointer(out, me->spareHandle); return 0;
    case 508: putPointer(out, me->batManager); return 0;
    case 509:  // int32_t
      if (me->currentTS) {
        const int sdt = p.tsSdtStatus ? p.tsSdtStatus(me->currentTS) : 0;
        put<int32_t>(out, sdt == 1 && batReady(me) ? 1 : 0);
      }
      return 0;
    case 510: {  // three uint16_t
      uint16_t ids[3] = {0xFFFF, 0xFFFF, 0xFFFF};
      if (me->currentTS) {
        currentTsIds(me, ids[0], ids[1]);
        ids[2] = me->currentIds[2];
      }
      putIds(out, ids, 3);
      return 0;
    }
    case 511: DVBC_LOG("%s[DvbSiManager_getProperty]no DVB_PROPERTY_MANUAL_DELIVERY!!!\n", kTag); return 0;
    case 512: DVBC_LOG("%s[DvbSiManager_getProperty] no DVB_PROPERTY_MANUAL_SERVICE!!!\n", kTag); return 0;
    case 513: put<int32_t>(out, me->nitManager && p.nitGetStatus ? p.nitGetStatus(me->nitManager) : 0); return 0;
    case 514:
    case 516:
    case 517: {
      uint16_t networkId = 0xFFFF;
      const char *name = nullptr;
      int version = 255;
      const int any = me->nitManager && p.nitFirstNetwork ? p.nitFirstNetwork(me->nitManager, &networkId, &name, &version) : 0;
      if (id == 514) put<int32_t>(out, any ? version : 255);
      if (id == 517) putPointer(out, any ? name : nullptr);
      if (id == 516) {
        int32_t value = any ? networkId : 0xFFFF;
        if (value == 0xFFFF && p.monitorGetValue) p.monitorGetValue(18, &value);
        put<int32_t>(out, value);
      }
      return 0;
    }
    case 518: {  // four uint16_t
      const uint16_t ids[4] = {me->mountedIds[0], me->mountedIds[1], me->mountedIds[2], me->mountedTag};
      putIds(out, ids, 4);
      return 0;
    }
    case 519: put<int32_t>(out, static_cast<int32_t>((me->flags >> 3) & 1)); return 0;
    case 526: put<int32_t>(out, batReady(me)); return 0;
    case 527: {  // two uint16_t in, the first becomes 1 on a match
      if (!me->currentTS) return 0;
      uint16_t in[2];
      std::memcpy(in, out, sizeof in);
      put<uint32_t>(out, 0);
      if (p.tsHasPmt && p.tsHasPmt(me->currentTS, in[0], in[1])) put<uint16_t>(out, 1);
      return 0;
    }
    case 533: putPointer(out, me->configuration); return 0;
    case 534: {  // an int32_t item id in, its value out
      int32_t item;
      std::memcpy(&item, out, sizeof item);
      return Configure_getValue(static_cast<ConfigureApi *>(me->configuration), item, out);
    }
    case 537: putPointer(out, me->nextTS); return 0;
    case 538: putPointer(out, me->tdtManager); return 0;
    case 540: put<int32_t>(out, static_cast<int32_t>(me->flags & DVBSI_FLAG_TUNE_STATE)); return 0;
    case 542: put<int32_t>(out, static_cast<int32_t>(me->uuWords[0] & 1)); return 0;
    case 544: put<int32_t>(out, static_cast<int32_t>(me->ocAppFlags & 3)); return 0;
    case 545: {  // uint16_t
      void *carousel = nullptr;
      if (me->dsmccManager && p.dsmccGetProperty) p.dsmccGetProperty(me->dsmccManager, 648, &carousel);
      if (carousel && p.dsmccCarouselGetPid) put<uint16_t>(out, static_cast<uint16_t>(p.dsmccCarouselGetPid(carousel)));
      return 0;
    }
    case 551: put<uint16_t>(out, me->vodServiceId); return 0;
    case 552: put<uint16_t>(out, me->vodPmtPid); return 0;
    case 553: put<uint16_t>(out, me->vodStreamPid); return 0;
    case 555: {  // two int32_t: zone, id
      const int32_t words[2] = {static_cast<int32_t>((me->uuWords[0] >> 1) & 0xFFFF),
                                static_cast<int32_t>(me->uuWords[1] & 0xFFFFFF)};
      std::memcpy(out, words, sizeof words);
      return 0;
    }
    case 562: put<int32_t>(out, me->startupPhase); return 0;
    case 564: putPointer(out, me->ocApplication); return 0;
    case 565: standbyIds(me, out); return 0;
    case 566:
    case 567:
    case 598: {
      const int name = id == 566 ? 20 : id == 567 ? 21 : 23;
      if (me->nitManager && p.nitGetLocalProp) p.nitGetLocalProp(me->nitManager, name, out);
      return 0;
    }
    case 571: put<int32_t>(out, static_cast<int32_t>((me->flags & DVBSI_FLAG_ASSIGN_TABLE) >> 7)); return 0;
    case 573:
    case 574: put<int32_t>(out, 0); return 0;
    case 579: putPointer(out, me->searchManager); return 0;
    case 582: putPointer(out, me->monitorManager); return 0;
    case 590: putPointer(out, me->eitBase); return 0;
    case 591: putPointer(out, me->eitBase && p.eitGetData ? p.eitGetData(me->eitBase) : nullptr); return 0;
    case 604: putPointer(out, me->loader); return 0;
    case 612: put<uint16_t>(out, me->playServiceId); return 0;
    case 613: put<uint32_t>(out, me->playStatus); return 0;
    case 615:  // uint32_t
      if (DvbSiManager_operatorCode(me) == 15)
        put<uint32_t>(out, me->dataFrequency ? me->dataFrequency : kDefaultDataFrequency);
      else
        put<uint32_t>(out, 0);
      return 0;
    case 616: put<int32_t>(out, static_cast<int32_t>(me->uuWords[1] >> kUuNumberShift)); return 0;
    case 617: {  // three uint32_t
      uint32_t words[3] = {};
      for (int i = 0; i < 3; ++i) DeliverySystem_getProperty(&me->currentDelivery, 3 + i, &words[i]);
      std::memcpy(out, words, sizeof words);
      return 0;
    }
    case 625: put<int32_t>(out, __atomic_load_n(&me->tickCounter, __ATOMIC_RELAXED)); return 0;
    case 626: put<int32_t>(out, me->audioStreamCount); return 0;
    case 628: {  // uint16_t index in, four uint16_t out
      uint16_t index;
      std::memcpy(&index, out, sizeof index);
      if (index >= me->audioStreamCount || index >= DVBSI_AUDIO_STREAMS) return refuse(id);
      const DvbSiAudioStream &s = me->audioStreams[index];
      const uint16_t words[4] = {s.pid, s.streamType, s.codingType, s.originalType};
      putIds(out, words, 4);
      return 0;
    }
    case 629: put<uint32_t>(out, me->audioPlayFrequency); return 0;
    case 630: putIds(out, me->vodStream, 3); return 0;
    case 631: putPointer(out, me->tstvList); return 0;
    case 632: put<int32_t>(out, me->tstvCount); return 0;
    case 634: put<int32_t>(out, me->lastSearchMode); return 0;
    case 636: {
      const int32_t value = me->playModeBits[0] & 1;
      DVBC_LOG("[DVB][DVB_PROPERTY_FLAG_3DPLAYMODE] get value = %d\n", value);
      put<int32_t>(out, value);
      return 0;
    }
    case 637: {
      const int32_t value = me->playModeBits[1];
      DVBC_LOG("[DVB][DVB_PROPERTY_FLAG_LAST_PLAY_MODE] get value = %d\n", value);
      put<int32_t>(out, value);
      return 0;
    }
    case 643: std::memcpy(out, me->frequencyList, sizeof(uint32_t) * static_cast<size_t>(me->frequencyCount)); return 0;
    case 644: put<int32_t>(out, me->frequencyCount); return 0;
    case 645: putIds(out, me->spareIds, 5); return 0;
    case 646: put<int32_t>(out, (me->flags & DVBSI_FLAG_TS_CHANGE) ? 1 : 0); return 0;
    case 649: put<int32_t>(out, me->filters.used); return 0;
    default: return refuse(id);
  }
}

extern "C" int DvbSiManager_setProperty(DvbSiManager *me, int id, uintptr_t value) {
  if (!me || id < 502 || id > 646) return -1;
  const DvbSiPartsNeighbour &p = parts();
  if (const SearchRow *row = searchRow(id)) {
    if (!row->settable) return -1;
    if (id == 515 && value == 0) __atomic_store_n(&me->tickCounter, 0, __ATOMIC_RELAXED);
    if (id == 543) DVBC_LOG("%s manual search frequency is cleaned,vlaue is 0x%x\n", kTag, static_cast<unsigned>(value));
    if (me->searchManager && p.searchSetProperty) p.searchSetProperty(me->searchManager, row->kind, value);
    if (id == 539 && value && me->eitBase && p.eitGetData && p.eitClearSearchState)
      if (void *data = p.eitGetData(me->eitBase)) p.eitClearSearchState(data);
    return 0;
  }
  const auto *words = reinterpret_cast<const uint16_t *>(value);
  switch (id) {
    case 502: me->currentTS = reinterpret_cast<void *>(value); return 0;
    case 503:
      if (value) std::memcpy(&me->currentDelivery, reinterpret_cast<const void *>(value), sizeof me->currentDelivery);
      return 0;
    case 510:
      if (!words) return 0;
      DVBC_LOG("%s[DVB_PROPERTY_CURRENT_IDS] current service\t0x%x/0x%x/0x%x; set to be 0x%x/0x%x/0x%x\n", kTag,
               me->currentIds[0], me->currentIds[1], me->currentIds[2], words[0], words[1], words[2]);
      if (!me->currentTS) me->currentTS = findTs(me, words[0], words[1], 0);
      me->currentIds[2] = words[2];
      return 0;
    case 519: me->flags = (me->flags & ~DVBSI_FLAG_TIME_SET) | ((static_cast<uint32_t>(value) & 3) << 3); return 0;
    case 531:
      if (me->nitManager && p.nitClearDeliveries) p.nitClearDeliveries(me->nitManager);
      return 0;
    case 533: DVBC_LOG("%s[DvbSiManager_setProperty]no DVB_PROPERTY_CONFIG_MANAGER !!!\n", kTag); return 0;
    case 534: return 0;
    case 537: me->nextTS = reinterpret_cast<void *>(value); return 0;
    case 540: me->flags = (me->flags & ~DVBSI_FLAG_TUNE_STATE) | (static_cast<uint32_t>(value) & 3); return 0;
    case 542: me->uuWords[0] = (me->uuWords[0] & ~1u) | (value ? 1u : 0u); return 0;
    case 544: me->ocAppFlags = (me->ocAppFlags & ~3u) | (static_cast<uint32_t>(value) & 3); return 0;
    case 549:
      if (value) me->flags |= DVBSI_FLAG_DISCARD;
      else me->flags &= ~DVBSI_FLAG_DISCARD;
      me->discardedRequestId = me->tuneRequestId;
      return 0;
    case 551: me->vodServiceId = static_cast<uint16_t>(value); return 0;
    case 552: me->vodPmtPid = static_cast<uint16_t>(value); return 0;
    case 553: me->vodStreamPid = static_cast<uint16_t>(value); return 0;
    case 554:
      if (words) std::memcpy(me->carouselIds, words, sizeof me->carouselIds);
      return 0;
    case 555: {
      const char *text = reinterpret_cast<const char *>(value);
      if (!text) {
        DVBC_LOG("%s[DvbSiManager_setProperty] value == NULL!!!\n", kTag);
        return 0;
      }
      const uint32_t zone = decimalField(text, 0, 3) & 0xFFFF;
      const uint32_t uuId = decimalField(text, 3, 6) & 0xFFFFFF;
      me->uuWords[0] = (me->uuWords[0] & ~(0xFFFFu << 1)) | (zone << 1);
      me->uuWords[1] = (me->uuWords[1] & ~0xFFFFFFu) | uuId;
      return 0;
    }
    case 562: me->startupPhase = static_cast<uint8_t>(value); return 0;
    case 564:
      me->ocApplication = reinterpret_cast<void *>(value);
      if (me->dsmccManager && p.dsmccProcApplication) p.dsmccProcApplication(me->dsmccManager, me->ocApplication);
      return 0;
    case 571: me->flags = (me->flags & ~DVBSI_FLAG_ASSIGN_TABLE) | ((static_cast<uint32_t>(value) & 3) << 7); return 0;
    case 595:
    case 596: {
      struct Record {
        int32_t count;
        const char *path;
        void *const *pair;
      };
      const auto *record = reinterpret_cast<const Record *>(value);
      if (!record || record->count != 3 || !record->pair) {
        DVBC_BREAKPOINT("%s error paramer number!\n", kTag);
        return -1;
      }
      auto call = id == 595 ? p.dsmccRegisterMonitorFile : p.dsmccUnregisterMonitorFile;
      return call ? call(record->pair[0], record->path, record->pair[1]) : 0;
    }
    case 599:
    case 601:
    case 602: return 0;
    case 612: me->playServiceId = static_cast<uint16_t>(value); return 0;
    case 613: me->playStatus = static_cast<uint32_t>(value); return 0;
    case 615: me->dataFrequency = static_cast<uint32_t>(value); return 0;
    case 616: {
      const uint32_t number = static_cast<uint32_t>(value) & 0x7F;
      me->uuWords[1] = (me->uuWords[1] & ~(0x7Fu << kUuNumberShift)) | (number << kUuNumberShift);
      if (DvbSiManager_operatorCode(me) == 23) {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(number));
        tavrix_porting_system_set_info(91, text, n);
      }
      return 0;
    }
    case 627: return addAudioStream(me, words);
    case 629: me->audioPlayFrequency = static_cast<uint32_t>(value); return 0;
    case 630:
      if (words) std::memcpy(me->vodStream, words, sizeof me->vodStream);
      return 0;
    case 634: me->lastSearchMode = static_cast<int32_t>(value); return 0;
    case 636:
      DVBC_LOG("[DVB][DVB_PROPERTY_FLAG_3DPLAYMODE] set value = %d\n", static_cast<int>(value));
      me->playModeBits[0] = static_cast<uint8_t>((me->playModeBits[0] & ~1) | (value ? 1 : 0));
      return 0;
    case 637:
      DVBC_LOG("[DVB][DVB_PROPERTY_FLAG_LAST_PLAY_MODE] set value = %d\n", static_cast<int>(value));
      me->playModeBits[1] = static_cast<uint8_t>(value);
      return 0;
    case 643:
      if (value)
        std::memcpy(me->frequencyList, reinterpret_cast<const void *>(value),
                    sizeof(uint32_t) * static_cast<size_t>(me->frequencyCount));
      return 0;
    case 644: {
      const int32_t count = static_cast<int32_t>(value);
      me->frequencyCount = count < 0 ? 0 : count > DVBSI_FREQUENCY_LIST ? DVBSI_FREQUENCY_LIST : count;
      return 0;
    }
    case 645:
      if (words) std::memcpy(me->spareIds, words, sizeof me->spareIds);
      else std::memset(me->spareIds, 0, sizeof me->spareIds);
      return 0;
    case 646:
      if (value) me->flags |= DVBSI_FLAG_TS_CHANGE;
      else me->flags &= ~DVBSI_FLAG_TS_CHANGE;
      return 0;
    default: return -1;
  }
}

// The system properties the SI manager asks its owner for at creation: 1667 is the
// configuration handle, which the engine reads here so that it needs nothing of the shell.
extern "C" int dvbcore_getSystemProperty(void *, int id, void *out) {
  if (id == 1667 && out) {
    ConfigureApi *api = Configure_getApi();
    std::memcpy(out, &api, sizeof api);
  }
  return 0;
}

extern "C" int dvbcore_queryHandle(void *owner, int code, void *out) { return dvbcore_getSystemProperty(owner, code, out); }
