// Channel numbering from bouquets (see dvb_bat.h): the bouquet ids, channel numbers and audio
// settings of the configured bouquets applied to the SDT's services, and the channel-number
// and order queries of the operators whose services ask the BAT each time.
#include <cstring>

#include "dvb_bat.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvb_si_values.h"
#include "dvb_tables_host.h"
#include "dvb_ts.h"
#include "dvbc_log.h"
#include "dvbcore_interface.h"
#include "dvbcore_mem.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";
constexpr int kListRoom = 8;
constexpr uint16_t kNoCardBouquet = 25315;
constexpr uint16_t kZeroChannelService = 0x451;
constexpr uint32_t kMonoFrequencies[] = {0x07300000, 0x07380000, 0x08100000};

// A configured bouquet list: {count, ids...} in room for 8 values.
struct IdList {
  uint16_t words[kListRoom] = {kListRoom};
  int count() const { return words[0] < kListRoom ? words[0] : kListRoom - 1; }
  bool holds(uint16_t id) const {
    for (int i = 0; i < count(); ++i)
      if (words[1 + i] == id) return true;
    return false;
  }
};

IdList readList(DvbSiManager *si, int item) {
  IdList list;
  if (si && si->configuration) Configure_getValue(static_cast<ConfigureApi *>(si->configuration), item, list.words);
  else list.words[0] = 0;
  return list;
}

// The SDT's service with these ids, or null. A known service is taken as it is: obtaining it
// again would reset its channel number and service-order values, so a later bouquet (or the
// bouquet-id walk before the numbering) would undo what an earlier one set.
SDTService *knownService(DvbSdtManager *sdt, uint16_t onid, uint16_t tsid, uint16_t sid) {
  for (int i = 0; sdt && i < sdt->numServices; ++i) {
    SDTService *s = sdt->services[i];
    if (s->serviceId == sid && s->transportStreamId == tsid && s->originalNetworkId == onid) return s;
  }
  return nullptr;
}

// A service is made only in an SDT whose actual table is complete: one made in the SDT of a TS
// not read yet would stand in for the broadcast's own service when that TS's SDT arrives.
SDTService *serviceOf(DvbSdtManager *sdt, uint16_t onid, uint16_t tsid, uint16_t sid) {
  if (SDTService *s = knownService(sdt, onid, tsid, sid)) return s;
  if (!sdt || !(sdt->flags & SDT_ACTUAL_COMPLETE)) return nullptr;
  return DvbSdtManager_obtainService(sdt, onid, tsid, sid, 0);
}

bool keepsRecords(int op) { return op == 27 || op == 32 || op == 58 || op == 59; }

void applyAudio(SDTService *s, const DvbBouquetChannel &r, int op) {
  switch (op) {
    case 24:
      if (r.volume_compensation == DVB_BAT_UNSET) return;
      SDTService_setProperty(s, SERVICE_PROP_VOLUME, r.volume_compensation, 0);
      DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): service_id = %d volume = %d\n", kTag, r.service_id,
               r.volume_compensation);
      return;
    case 25: case 26: case 27: case 32: case 33: case 37: case 54: case 59:
      SDTService_setProperty(s, SERVICE_PROP_SOUND_CHANNEL, r.audio_mode, 0);
      SDTService_setProperty(s, SERVICE_PROP_AUDIO_LEVEL, static_cast<uintptr_t>(static_cast<intptr_t>(r.audio_level)), 0);
      DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): service_id = %d audio_mode = %d audio_level = %d\n", kTag,
               r.service_id, r.audio_mode, r.audio_level);
      return;
    default: return;
  }
}

// Every service of the TS at each of operator 26's mono frequencies gets sound channel 1.
void monoFrequencies(DvbBatManager *me) {
  const DvbSiPartsNeighbour *p = dvbsi_parts();
  void *nit = nullptr;
  dvbtables_getProperty(me->si, 501, &nit);
  if (!nit || !p->nitFindTS) return;
  for (uint32_t frequency : kMonoFrequencies) {
    auto *ts = static_cast<DvbTSManager *>(p->nitFindTS(nit, 0, 0, frequency));
    DvbSdtManager *sdt = ts ? DvbTSManager_getSdt(ts) : nullptr;
    const int n = sdt ? DvbSdtManager_getServiceCount(sdt, 0) : 0;
    for (int i = 0; i < n; ++i)
      if (SDTService *s = DvbSdtManager_getServiceByIndex(sdt, i)) SDTService_setProperty(s, SERVICE_PROP_SOUND_CHANNEL, 1, 0);
  }
}

}  // namespace

extern "C" int DvbBatManager_applyBouquetIds(DvbBatManager *me) {
  if (!me) return 0;
  for (int i = 0; i < me->bouquets.count; ++i) {
    const DvbBouquet *b = me->bouquets.items[i];
    for (int j = 0; j < b->numTS; ++j) {
      const DvbBouquetTS *e = b->ts[j];
      DvbSdtManager *sdt = dvbtables_getSdt(me->si, e->original_network_id, e->transport_stream_id);
      for (int k = 0; sdt && k < e->numServices; ++k)
        if (SDTService *s = knownService(sdt, e->original_network_id, e->transport_stream_id, e->services[k]->service_id))
          SDTService_setProperty(s, SERVICE_PROP_BOUQUET_ID, b->bouquet_id, 1);
    }
  }
  return 0;
}

extern "C" int DvbBatManager_setChannelNum(DvbBatManager *me) {
  if (!me) return 0;
  const IdList numbers = readList(me->si, 25), audio = readList(me->si, 36);
  const int op = dvbtables_operatorCode(me->si);
  DvbBatManager_applyBouquetIds(me);
  DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): config bouquetId num=%d\n", kTag, numbers.count());
  for (int i = 0; i < me->bouquets.count; ++i) {
    DvbBouquet *b = me->bouquets.items[i];
    if (!(b->flags & DVB_BOUQUET_CHANNEL_DATA)) continue;
    DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): bouquetId=%d\n", kTag, b->bouquet_id);
    const bool numbering = numbers.count() == 0 || numbers.holds(b->bouquet_id);
    const bool sound = audio.count() == 0 ? numbering : audio.holds(b->bouquet_id);
    if (!numbering && !sound) continue;
    bool deferred = false;
    for (int j = 0; j < b->numTS; ++j) {
      DvbBouquetTS *e = b->ts[j];
      if (e->numChannels == 0) continue;
      DvbSdtManager *sdt = dvbtables_getSdt(me->si, e->original_network_id, e->transport_stream_id);
      if (!sdt) {
        DVBC_BREAKPOINT("%s[BAT] DvbBatManager_setChannelNum(), Cannot found SDT onid 0x%x, tsid 0x%x\n", kTag,
                        e->original_network_id, e->transport_stream_id);
        continue;
      }
      if (!(sdt->flags & SDT_ACTUAL_COMPLETE) && sdt->numActualServices == 0) {
        // The TS's SDT has not been read: its records wait for a later run.
        deferred = true;
        continue;
      }
      for (int k = 0; k < e->numChannels; ++k) {
        DvbBouquetChannel &r = e->channels[k];
        if (r.service_id == 0xFFFF) continue;
        SDTService *s = serviceOf(sdt, r.original_network_id, r.transport_stream_id, r.service_id);
        if (numbering) {
          DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): logicChannel use bouquetId=%d\n", kTag, b->bouquet_id);
          if (op == 25 && r.service_id == kZeroChannelService) r.channel_number = 0;
          SDTService_setProperty(s, SERVICE_PROP_CHANNEL_NUMBER, r.channel_number, 0);
          DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): service_id = %d channel_num = %d\n", kTag, r.service_id,
                   r.channel_number);
        }
        if (sound) {
          DVBC_LOG("%s[BAT] DvbBatManager_setChannelNum(): audio use bouquetId=%d\n", kTag, b->bouquet_id);
          applyAudio(s, r, op);
        }
        if (op == 58) {
          SDTService_setProperty(s, SERVICE_PROP_OPERATOR_VALUE_A, r.service_order1, 0);
          SDTService_setProperty(s, SERVICE_PROP_OPERATOR_VALUE_B, r.service_order2, 0);
        }
      }
      if (!keepsRecords(op)) {
        DVBC_FREE(e->channels);
        e->channels = nullptr;
        e->numChannels = 0;
      }
    }
    if (op != 59 && !deferred) b->flags &= ~DVB_BOUQUET_CHANNEL_DATA;
  }
  me->flags &= ~DVB_BAT_CHANNEL_DATA;
  if (op == 26) monoFrequencies(me);
  return 0;
}

extern "C" int DvbBatManager_getChannelNumber(DvbBatManager *me, uint16_t bouquetId, uint16_t onid, uint16_t tsid,
                                              uint16_t sid) {
  if (!me) return -1;
  uint16_t forced = 0;
  if (dvbtables_operatorCode(me->si) == 32) {
    uint16_t card = 0;
    const uintptr_t failed = dvbcore_ca_getBouquetId(reinterpret_cast<uintptr_t>(&card));
    forced = failed != 0 || card == 0 ? kNoCardBouquet : card;
  }
  const bool firstOnly = bouquetId != 0 || forced != 0;
  for (int i = 0; i < me->bouquets.count; ++i) {
    const DvbBouquet *b = me->bouquets.items[i];
    if (bouquetId != 0 && b->bouquet_id != bouquetId) continue;
    if (forced != 0 && b->bouquet_id != forced) continue;
    for (int j = 0; j < b->numTS; ++j) {
      const DvbBouquetTS *e = b->ts[j];
      if (e->original_network_id != onid || e->transport_stream_id != tsid) continue;
      for (int k = 0; k < e->numChannels; ++k)
        if (e->channels[k].service_id == sid) return e->channels[k].channel_number;
      if (firstOnly) return -1;
    }
    if (firstOnly) return -1;
  }
  return -1;
}

extern "C" uint32_t DvbBatManager_getChannelOrder(DvbBatManager *me, uint16_t bouquetId, uint16_t onid, uint16_t tsid,
                                                  uint16_t sid) {
  if (!me) return 0;
  const DvbBouquet *b = nullptr;
  if (bouquetId == 0) b = me->bouquets.count > 0 ? me->bouquets.items[0] : nullptr;
  else b = DvbBatManager_findBouquet(me, bouquetId);
  const DvbBouquetTS *e = b ? DvbBouquet_findTS(const_cast<DvbBouquet *>(b), onid, tsid) : nullptr;
  for (int k = 0; e && k < e->numChannels; ++k)
    if (e->channels[k].service_id == sid)
      return static_cast<uint32_t>(e->channels[k].section_number) << 16 | e->channels[k].order;
  return 0;
}
