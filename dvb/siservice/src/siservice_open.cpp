// Opening and closing a service by frequency for VOD and live TV, the loader upgrade hand-over
// and the time-shift list.
#include <cstdlib>
#include <cstring>

#include "channel_by_type.h"
#include "configure.h"
#include "dvb_delivery.h"
#include "dvb_nit.h"
#include "dvb_pat.h"
#include "dvb_pmt.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_search.h"
#include "dvb_siservice.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_mem.h"
#include "dvbc_shell.h"
#include "dvbcore_interface.h"
#include "sdk_print.h"
#include "tavrix_porting.h"

namespace {

// SI properties: the search running (515), the search's stop (536), the VOD service id and
// PMT PID a search looks for (551, 552).
enum { kSiSearchRunning = 515, kSiSearchStop = 536, kSiVodServiceId = 551, kSiVodPmtPid = 552 };
enum { kMessagePlayVod = 1077 };

DvbSearchManager *searchOf(DvbSiManager *si) { return si->searchManager ? dvbsearch_manager(si->searchManager) : nullptr; }

// A VOD or live-TV search that is running.
bool vodSearchRunning(DvbSiManager *si) {
  const DvbSearchManager *search = searchOf(si);
  if (!search || dvbsearch_get(search, DVB_SEARCH_STATE) != DVB_SEARCH_RUNNING) return false;
  const uint32_t mode = dvbsearch_get(search, DVB_SEARCH_MODE);
  return mode == DVB_SEARCH_VOD || mode == DVB_SEARCH_LIVE;
}
void setVodLookup(DvbSiManager *si, uint32_t kind) {
  if (DvbSearchManager *search = searchOf(si)) dvbsearch_set(search, DVB_SEARCH_VOD_LOOKUP, kind);
}

void debugBreak(int line) {
  DVBC_LOG("%s(%ld) : breakpoint!\n", __FILE__, static_cast<long>(line));
  sdk_debugBreak();
}

void clearAudioStreams(DvbSiManager *si) {
  si->audioStreamCount = 0;
  std::memset(si->audioStreams, 0, sizeof si->audioStreams);
  si->audioPlayFrequency = 0;
  std::memset(si->vodStream, 0, sizeof si->vodStream);
}

template <typename T>
T serviceValue(SDTService *s, int id, T in = T{}) {
  T value = in;
  SDTService_getProperty(s, id, &value);
  return value;
}

int pidCount(SDTService *s, int id) {
  uint16_t list[1 + 32] = {32};
  return SDTService_getProperty(s, id, list) == 0 ? list[0] : 0;
}

// Fills the audio-stream table from the service; 1 when the DVB module was asked to play it.
int takeService(DvbSiManager *si, SDTService *s, uint32_t frequency, uint16_t serviceId) {
  clearAudioStreams(si);
  si->audioPlayFrequency = frequency;
  const uint16_t pmtPid = serviceValue<uint16_t>(s, SERVICE_PROP_PMT_PID);
  const uint16_t pcrPid = serviceValue<uint16_t>(s, SERVICE_PROP_PCR_PID);
  si->vodStream[0] = serviceId;
  si->vodStream[1] = pmtPid;
  si->vodStream[2] = pcrPid;
  const int32_t streams = serviceValue<int32_t>(s, SERVICE_PROP_STREAM_COUNT);
  if (streams > DVBSI_AUDIO_STREAMS) DVBC_LOG("[DVBCORE][VOD_SERVICE_OPEN] numStream > %d \n", DVBSI_AUDIO_STREAMS);
  const int kept = streams < DVBSI_AUDIO_STREAMS ? (streams > 0 ? streams : 0) : DVBSI_AUDIO_STREAMS;
  for (int i = 0; i < kept; ++i) {
    DvbSiAudioStream &a = si->audioStreams[i];
    a.pid = static_cast<uint16_t>(serviceValue<int32_t>(s, SERVICE_PROP_STREAM_PID, i));
    a.streamType = static_cast<uint16_t>(serviceValue<int32_t>(s, SERVICE_PROP_STREAM_TYPE, i));
    a.codingType = serviceValue<uint16_t>(s, SERVICE_PROP_STREAM_CODING_BY_PID, a.pid);
    a.originalType = static_cast<uint16_t>(serviceValue<int32_t>(s, SERVICE_PROP_STREAM_ORIGINAL_TYPE, i));
  }
  si->audioStreamCount = kept;
  if (kept < 1 || (pidCount(s, SERVICE_PROP_VIDEO_PIDS) == 0 && pidCount(s, SERVICE_PROP_AUDIO_PIDS) == 0)) return 0;
  uint32_t play[3] = {frequency, serviceId, pcrPid};
  dvbsi_siIoctl(si, kMessagePlayVod, reinterpret_cast<uintptr_t>(play));
  return 1;
}

uint8_t deliveryType(DvbSiManager *si) {
  int32_t type = 'D';
  if (si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), 251, &type);
  return static_cast<uint8_t>(type);
}

}  // namespace

extern "C" int DvbSiManager_openServiceOn(DvbSiManager *si, uint32_t frequency, uint32_t symbolRate,
                                          uint8_t modulation, uint16_t serviceId, uint16_t pmtPid) {
  DVBC_LOG("[DVBCORE][MANUALSEARCH] DvbSiManager_openService called in\n");
  if (!si) return -1;
  if (frequency == 0) {
    DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_openService]frequency == 0!!!\n");
    return -1;
  }
  if (vodSearchRunning(si)) {
    DVBC_LOG("[DVBCORE][MANUALSEARCH] Last request(vod open) haven't finished,stop now!\n");
    dvbsi_setSiProperty(si, kSiSearchRunning, 0);
  }
  uint16_t onid = 0xFFFF, tsid = 0xFFFF;
  DvbNitManager *nit = si->nitManager ? dvbnit_manager(si->nitManager) : nullptr;
  DvbTSManager *ts = nit ? DvbNitManager_findTS(nit, &onid, &tsid, frequency) : nullptr;
  if (ts) {
    SDTService *service = nullptr;
    uint16_t id = serviceId;
    if (id == 0 && pmtPid != 0) {
      auto *pat = static_cast<DvbPatManager *>(DvbTSManager_getPat(ts));
      DvbPmtManager *pmt = pat ? DvbPatManager_getPmtByPid(pat, pmtPid) : nullptr;
      if (pmt) DvbPmtManager_getProperty(pmt, 21, &id);
    }
    if (id != 0) {
      service = DvbSdtManager_getService(DvbTSManager_getSdt(ts), onid, tsid, id);
    } else {
      DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_openService]service_id==0 || pmt_pid==0!!!\n");
    }
    if (service) {
      takeService(si, service, frequency, id);
      return 0;
    }
    DVBC_LOG("[DVBCORE][MANUALSEARCH][VOD_SERVICE_OPEN] The input frequency(0x%x) is already existed,but the input "
             "servcie_id(0x%x) don't find!\n",
             static_cast<unsigned>(frequency), serviceId);
    debugBreak(__LINE__);
  }
  DeliverySystem delivery{};
  delivery.type = deliveryType(si);
  delivery.frequency = frequency;
  delivery.symbol_rate = symbolRate;
  delivery.modulation = modulation;
  if (serviceId != 0) {
    dvbsi_setSiProperty(si, kSiVodServiceId, serviceId);
    setVodLookup(si, 1);
  } else if (pmtPid != 0) {
    dvbsi_setSiProperty(si, kSiVodPmtPid, pmtPid);
    setVodLookup(si, 2);
  } else {
    DVBC_LOG("[DVBCORE][MANUALSEARCH][VOD_SERVICE_OPEN] The input service_id and pmt_pid is 0 !!!\n");
    debugBreak(__LINE__);
    return 0;
  }
  dvbsi_siStartSearch(si, ts ? DVB_SEARCH_LIVE : DVB_SEARCH_VOD, &delivery, 0);
  return 0;
}

extern "C" void DvbSiManager_closeServiceOn(DvbSiManager *si) {
  if (!si) return;
  if (vodSearchRunning(si) && dvbsearch_get(searchOf(si), DVB_SEARCH_VOD_LOOKUP) > 0) {
    dvbsi_setSiProperty(si, kSiSearchRunning, 0);
    dvbsi_setSiProperty(si, kSiSearchStop, 0);
    DVBC_LOG("[DVBCORE][MANUALSEARCH][DvbSiManager_closeService]  stop searching... ! \n");
  }
  DvbServicePlayManager_stopAV(0);
  clearAudioStreams(si);
}

extern "C" int DvbSiManager_startLoaderUpgrade(const void *data, int length) {
  // The loader record's "upgrade found" through the core's slot 67 (DvbLoader_setProperty).
  const auto setLoader = reinterpret_cast<DvbcLateSlotFn>(DvbCoreInterface[67]);
  setLoader(0, 19, 1, 0, 0, 0);
  return tavrix_upgrade_check(data, length);
}

extern "C" void DvbSiManager_freeTstvTexts(void *list) {
  auto *entries = static_cast<TstvListEntry *>(list);
  for (int i = 0; entries && i < DVBSI_MAX_TSTV; ++i) {
    DVBC_FREE(const_cast<char *>(entries[i].url));
    entries[i].url = nullptr;
  }
}

extern "C" void DvbSiManager_freeTstvlist(DvbSiManager *si) {
  if (!si || !si->tstvList) return;
  DvbSiManager_freeTstvTexts(si->tstvList);
  DVBC_FREE(si->tstvList);
  si->tstvList = nullptr;
  si->tstvCount = 0;
}

extern "C" int DvbSiManager_setTstvlist(DvbSiManager *si, const TstvListEntry *entries, int count) {
  if (!si) return 0;
  if (count > DVBSI_MAX_TSTV) {
    DVBC_LOG("[SI]DvbSiManager_setTstvlist count > MAX_VOD_NUM return ...\n");
    return 0;
  }
  if (count < 0 || (count > 0 && !entries)) return 0;
  // The manager's list has room for 32 entries of seven pointer-sized words.
  static_assert(sizeof(TstvListEntry) <= 7 * sizeof(uintptr_t), "an entry fits the manager's list");
  if (!si->tstvList) si->tstvList = DVBC_CALLOC(DVBSI_MAX_TSTV * 7, sizeof(uintptr_t));
  auto *list = static_cast<TstvListEntry *>(si->tstvList);
  if (!list) return 0;
  si->tstvCount = count;
  for (int i = 0; i < count; ++i) {
    DVBC_FREE(const_cast<char *>(list[i].url));
    list[i] = entries[i];
    // The VOD module's text is outside input: copied within a bound.
    list[i].url = entries[i].url ? DVBC_STRNDUP(entries[i].url, 1024) : nullptr;
  }
  return 0;
}
