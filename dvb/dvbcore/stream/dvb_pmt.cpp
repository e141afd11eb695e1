// The PMT handle (see dvb_pmt.h): creation and deletion, readiness, the filter callback and
// the message handler with the state machine of the PMT section filter.
#include "dvb_pmt.h"

#include <cstring>

#include "configure.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"
#include "dvbsi_filter.h"
#include "sdk_print.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int64_t kRetryMs = 1000;
constexpr int64_t kSwitchDelayMs = 300;
constexpr int64_t kStartupTimeoutMs = 5000;
constexpr int kStartupDone = 15;

int64_t nowMs() { return static_cast<int64_t>(sdk_time_getMs()); }

int32_t siValue(DvbSiManager *si, int id) {
  int32_t value = 0;
  if (si) dvbtables_getProperty(si, id, &value);
  return value;
}

int32_t searchMode(DvbSiManager *si) { return siValue(si, 515); }

int mapFromConfiguration(void *context, uint8_t type, uint8_t *coding, int32_t *video) {
  return Configure_getStreamTypeMapping(static_cast<ConfigureApi *>(context), type, coding, video);
}

// Operator 58's automatic search: a program is taken only when the tuned TS is on the
// configured frequency or lists it among its services.
int acceptOnTunedTS(void *context, uint16_t programNumber) {
  auto *si = static_cast<DvbSiManager *>(context);
  const DvbPmtOwnerEntries &o = *dvbpmt_owners();
  void *ts = nullptr;
  dvbtables_getProperty(si, 502, &ts);
  if (!ts) return 1;
  uint32_t frequency = 0, configured = 0;
  const DeliverySystem *delivery = o.tsGetDeliverySystem ? o.tsGetDeliverySystem(ts) : nullptr;
  if (delivery) DeliverySystem_getProperty(delivery, DELIVERY_PROP_FREQUENCY, &frequency);
  if (si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), 4, &configured);
  if (frequency == configured) return 1;
  const int count = o.tsGetServiceCount ? o.tsGetServiceCount(ts) : 0;
  for (int i = 0; i < count; ++i) {
    void *service = o.tsGetServiceByIndex ? o.tsGetServiceByIndex(ts, i) : nullptr;
    uint16_t ids[3] = {0, 0, 0};
    if (service && o.serviceGetProperty && o.serviceGetProperty(service, 6, ids) == 0 && ids[2] == programNumber)
      return 1;
  }
  DVBC_LOG("%s[PMT] the TS has %d services, none is program 0x%x: not parsed\n", kTag, count, programNumber);
  return 0;
}

int32_t patValue(DvbPmtManager *me, int id) {
  int32_t value = 0;
  const DvbPmtOwnerEntries &o = *dvbpmt_owners();
  if (me->pat && o.patGetProperty) o.patGetProperty(me->pat, id, &value);
  return value;
}

void passToAits(DvbPmtManager *me, int message, uintptr_t p1, uintptr_t p2) {
  const DvbPmtAitEntries &ait = *dvbpmt_ait();
  if (!ait.proc) return;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (s && s->aitOwned && s->ait) ait.proc(s->ait, message, p1, p2);
  }
}

int64_t configuredTimeout(DvbSiManager *si) {
  int32_t value = 0;
  if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), 67, &value);
  return value;
}

void removeFilter(DvbPmtManager *me) {
  if (me->filter_index > 0) DvbSiManager_removeFilter(me->siManager, me->filter_index);
  me->filter_index = 0;
}

int addFilter(DvbPmtManager *me) {
  DvbFilterRequest r{};
  r.flags = 1;
  r.owner = me;
  r.callback = DvbPmtManager_parse;
  r.pid = me->pmt_pid;
  r.tableId = 0x02;
  r.tableIdMask = 0xFF;
  r.tableIdExtension = me->program_number;
  r.extensionMask = me->program_number ? 0xFFFF : 0;
  r.bufferSize = 8192;
  r.match[0] = 0x02;
  r.mask[0] = 0xFF;
  if (me->program_number) {
    r.match[3] = static_cast<uint8_t>(me->program_number >> 8);
    r.match[4] = static_cast<uint8_t>(me->program_number);
    r.mask[3] = r.mask[4] = 0xFF;
  }
  return DvbSiManager_addFilter(me->siManager, &r);
}

void tickWaiting(DvbPmtManager *me, int64_t now) {
  if (now < me->filter_time) return;
  if (siValue(me->siManager, 571) != 0) return;
  // Outside a search after start-up the PMT is filtered only when the PAT asks for it again
  // (its property 12).
  if (searchMode(me->siManager) == 0 && siValue(me->siManager, 562) >= kStartupDone && patValue(me, 12) == 0) return;
  me->filter_timeout = configuredTimeout(me->siManager);
  if (siValue(me->siManager, 562) < kStartupDone) me->filter_timeout = kStartupTimeoutMs;
  const int index = addFilter(me);
  if (index > 0) {
    me->filter_index = index;
    me->filter_time = now;
    me->filter_status = 6;
    DVBC_LOG("%s[PMT] ### tm=%u add filter for PMT(pid/service_id=0x%x/0x%x)\n", kTag, static_cast<unsigned>(now),
             me->pmt_pid, me->program_number);
  } else if (index == 0) {
    me->filter_time = now + kRetryMs;  // table full or 16 PMT filters held: retried, not counted
  } else {
    ++me->add_failures;
    me->filter_time = now + kRetryMs;
    if (me->add_failures > 1) {
      me->expiry_count = 2;
      me->filter_status = 1;
      DVBC_LOG("%s[PMT] Add filter failed times is %d,don't add filter anymore!!\n", kTag, me->add_failures);
    }
  }
}

void tickIdle(DvbPmtManager *me) {
  if (me->flags & DVB_PMT_REMOVE_STALE) {
    DvbPmtManager_removeStaleStreams(me);
    me->flags &= ~DVB_PMT_REMOVE_STALE;
  }
  procCarousel(me, me->sdt);
}

void tick(DvbPmtManager *me) {
  const int64_t now = nowMs();
  switch (me->filter_status) {
    case 4:
      tickWaiting(me, now);
      break;
    case 6: {
      if (me->filter_index <= 0 || now <= me->filter_time + me->filter_timeout) break;
      const int mode = searchMode(me->siManager);
      const int limit = mode == 5 || mode == 6 ? 2 : 1;
      DVBC_LOG("%s[PMT proc] (ready=%d) filter %d expired, time=%u\n", kTag, me->flags & DVB_PMT_READY ? 1 : 0,
               me->filter_index, static_cast<unsigned>(now));
      removeFilter(me);
      me->filter_time = now + kRetryMs;
      me->filter_status = 4;
      ++me->expiry_count;
      if (siValue(me->siManager, 562) < kStartupDone) me->expiry_count = limit + 1;
      if (me->expiry_count > limit) {
        me->flags |= DVB_PMT_REMOVE_STALE;
        me->filter_status = 1;
      }
      break;
    }
    case 7:
      if (me->filter_index > 0) {
        DVBC_LOG("%s[PMT] ### tm=%u remove filter %d for 0x%x(PID/prog_number=0x%x/0x%x)\n", kTag,
                 static_cast<unsigned>(now), me->filter_index, static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)),
                 me->pmt_pid, me->program_number);
        removeFilter(me);
        me->filter_time = now;
      }
      me->filter_status = 1;
      me->flags |= DVB_PMT_REMOVE_STALE;
      tickIdle(me);
      break;
    case 1:
      tickIdle(me);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" void DvbPmtManager_readSetup(DvbSiManager *si, DvbPmtParseSetup *setup) {
  std::memset(setup, 0, sizeof *setup);
  setup->operatorCode = dvbtables_operatorCode(si);
  uint32_t privateAudio = 0;
  DVBSetting_getProperty(4, &privateAudio);
  setup->privateAudioStream = static_cast<int32_t>(privateAudio);
  if (si && si->configuration) {
    auto *api = static_cast<ConfigureApi *>(si->configuration);
    Configure_getValue(api, 258, setup->audioCodings);
    Configure_getValue(api, 259, setup->videoCodings);
    setup->mapStreamType = mapFromConfiguration;
    setup->mapContext = api;
  }
  if (setup->operatorCode == 58 && searchMode(si) == 1) {
    setup->acceptProgram = acceptOnTunedTS;
    setup->acceptContext = si;
  }
  if (setup->audioCodings[0] > 32) setup->audioCodings[0] = 32;
  if (setup->videoCodings[0] > 32) setup->videoCodings[0] = 32;
}

extern "C" DvbPmtManager *DvbPmtManager_new(DvbSiManager *si, void *pat, void *sdt, uint16_t tsId,
                                            uint16_t programNumber, uint16_t pmtPid) {
  auto *me = static_cast<DvbPmtManager *>(DVBC_CALLOC(1, sizeof(DvbPmtManager)));
  if (!me) {
    DVBC_LOG("%s[DvbPmtManager_new] out of memory\n", kTag);
    return nullptr;
  }
  me->siManager = si;
  me->pat = pat;
  me->sdt = sdt;
  me->transport_stream_id = tsId;
  me->program_number = programNumber;
  me->pmt_pid = pmtPid;
  me->version_number = 0xFF;
  const int32_t op = dvbtables_operatorCode(si);
  me->audio_mode = op == 1 || op == 31 || op == 56 ? 1 : 0;
  if (searchMode(si) != 0) {
    me->filter_status = 4;
  } else {
    me->filter_status = 1;
    me->flags |= DVB_PMT_READY;
  }
  DVBC_LOG("%s[DvbPmtManager_new] tm=%u me=0x%x(0x%x/0x%x/0x%x) PID=0x%x PAT=0x%x SDT=0x%x \n", kTag,
           static_cast<unsigned>(nowMs()), static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)),
           sdt && dvbpmt_owners()->sdtGetOnId ? dvbpmt_owners()->sdtGetOnId(sdt) : 0xFFFFu, tsId,
           programNumber, pmtPid, static_cast<unsigned>(reinterpret_cast<uintptr_t>(pat)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(sdt)));
  me->filter_timeout = configuredTimeout(si);
  return me;
}

extern "C" int DvbPmtManager_delete(DvbPmtManager *me) {
  if (!me) return 0;
  removeFilter(me);
  DvbPmtManager_clear(me, 1, 0);
  for (int32_t i = 0; i < me->numStreamsTemp; ++i) DVBC_FREE(me->streamsTemp[i]);
  DVBC_FREE(me->streamsTemp);
  DVBC_FREE(me);
  return 0;
}

extern "C" int DvbPmtManager_isReady(DvbPmtManager *me) {
  if (!me) return 0;
  const int mode = searchMode(me->siManager);
  int limit = 1;
  if (mode == 5 || mode == 6) {
    limit = 2;
    DVBC_LOG("[DVBCORE][VOD][DvbPmtManager_isReady]................\n");
  }
  if (mode != 0) {
    // The AIT streams of a search: one still waiting keeps the PMT not ready; when every one
    // has expired (operator 3 never counts an expiry) the PMT is given up.
    const DvbPmtAitEntries &ait = *dvbpmt_ait();
    const bool expiryCounts = dvbtables_operatorCode(me->siManager) != 3;
    int owned = 0, expired = 0;
    for (int32_t i = 0; i < me->numStreams; ++i) {
      const DvbPmtStream *s = me->streams[i];
      if (!s || s->stream_type != 5 || !s->aitOwned || !s->ait) continue;
      ++owned;
      const int status = ait.getStatus ? ait.getStatus(s->ait) : 1;
      if (status == 0) return 0;
      if (status == 2 && expiryCounts) ++expired;
    }
    if (owned > 0 && expired == owned) {
      me->expiry_count = 2;
      me->flags &= ~DVB_PMT_READY;
    }
  }
  if (me->flags & DVB_PMT_READY) return 1;
  return me->expiry_count > limit ? 2 : 0;
}

extern "C" int DvbPmtManager_parse(void *owner, const uint8_t *section, int length) {
  auto *me = static_cast<DvbPmtManager *>(owner);
  if (!me || !section) return -1;
  DvbPmtParseSetup setup;
  DvbPmtManager_readSetup(me->siManager, &setup);
  return DvbPmtManager_parseWith(me, &setup, section, length);
}

extern "C" int DvbPmtManager_parseSupplied(DvbPmtManager *me, const uint8_t *section, int length) {
  if (!me || !section) return -1;
  DvbPmtParseSetup setup;
  DvbPmtManager_readSetup(me->siManager, &setup);
  // A reserved service keeps its stream records when its PMT changes.
  const DvbPmtOwnerEntries &o = *dvbpmt_owners();
  void *ts = nullptr;
  if (me->pat && o.patGetProperty) o.patGetProperty(me->pat, 4, &ts);
  const int reserved = o.checkReservedTS && length >= 5
                           ? o.checkReservedTS(me->siManager, ts, static_cast<uint16_t>(section[3] << 8 | section[4]))
                           : 0;
  return DvbPmtManager_parseSuppliedWith(me, &setup, reserved, section, length);
}

extern "C" int DvbPmtManager_proc(DvbPmtManager *me, int message, uintptr_t p1, uintptr_t p2) {
  if (!me) return 0;
  switch (message) {
    case 0:
      tick(me);
      break;
    case 1:
      if (p1 == 2 && p2 && me->filter_time > 0) {
        auto *deadline = reinterpret_cast<int64_t *>(p2);
        if (me->filter_time < *deadline) *deadline = me->filter_time;
      } else if (p1 == 3 && me->filter_time > 0) {
        me->filter_time -= static_cast<uint32_t>(p2);
      }
      passToAits(me, message, p1, p2);
      break;
    case 1011:
      if (me->filter_index > 0) {
        DVBC_LOG("%s[PMT] remove filter %d for 0x%x(prog_number=0x%x)\n", kTag, me->filter_index,
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(me)), me->program_number);
        removeFilter(me);
        me->filter_time = nowMs() + kSwitchDelayMs;
        me->expiry_count = me->add_failures = 0;
        me->filter_status = 4;
      }
      passToAits(me, message, p1, p2);
      break;
    case 1032:
      me->filter_status = static_cast<int32_t>(p1);
      me->filter_time = nowMs();
      me->flags &= ~DVB_PMT_READY;
      break;
    default:
      break;
  }
  return 0;
}
