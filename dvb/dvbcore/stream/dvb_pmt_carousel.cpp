// Carousels and AIT streams of a PMT handle (see dvb_pmt.h): opening the carousels a ready PMT
// announces through the DSM-CC manager, completing their original_network_id and those of the
// owned AIT handles, and the small queries the PAT, the service records and the DSM-CC manager
// use. A carousel the DSM-CC manager does not open leaves a null handle with the "opened" flag,
// so it is not retried until the stream record is renewed.
#include <initializer_list>

#include "dvb_pmt.h"
#include "dvb_pmt_neighbours.h"
#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbc_log.h"
#include "dvbsi_parts.h"

namespace {

constexpr const char *kTag = "[DVBCORE][MANUALSEARCH]";

void *dsmccOf(DvbSiManager *si) {
  void *dsmcc = nullptr;
  if (si) dvbtables_getProperty(si, 506, &dsmcc);
  return dsmcc;
}

int32_t siValue(DvbSiManager *si, int id) {
  int32_t value = 0;
  if (si) dvbtables_getProperty(si, id, &value);
  return value;
}

// The original_network_id for carousels and AIT handles: the given SDT manager's once it has
// its table, else the handle's own SDT manager's once the NIT is there, else unknown.
uint16_t networkId(DvbPmtManager *me, void *sdt) {
  const DvbPmtOwnerEntries &o = *dvbpmt_owners();
  if (sdt && o.sdtGetStatus && o.sdtGetStatus(sdt) != 0) return o.sdtGetOnId ? o.sdtGetOnId(sdt) : 0xFFFF;
  if (me->sdt && siValue(me->siManager, 513) != 0) return o.sdtGetOnId ? o.sdtGetOnId(me->sdt) : 0xFFFF;
  return 0xFFFF;
}

bool known(uint16_t id) { return id != 0 && id != 0xFFFF; }

// Operator 3: the program is the NIT's advertisement or configuration service.
bool isNitDataService(DvbPmtManager *me) {
  const DvbSiPartsNeighbour &parts = *dvbsi_parts();
  void *nit = nullptr;
  if (me->siManager) dvbtables_getProperty(me->siManager, 501, &nit);
  if (!nit || !parts.nitGetLocalProp) return false;
  for (int name : {21, 23}) {
    uint16_t ids[3] = {0, 0, 0};
    parts.nitGetLocalProp(nit, name, ids);
    if (ids[2] == me->program_number) return true;
  }
  return false;
}

void open(DvbPmtManager *me, DvbPmtStream *s, uint8_t type, uint32_t transactionId, const char *form) {
  DvbCarouselOpenRequest q{};
  q.type = type;
  q.tableId = 0x3B;
  q.pid = s->pid;
  const DvbPmtOwnerEntries &o = *dvbpmt_owners();
  q.frequency = me->pat && o.patGetFrequency ? o.patGetFrequency(me->pat) : 0;
  q.originalNetworkId = me->sdt && o.sdtGetOnId ? o.sdtGetOnId(me->sdt) : 0xFFFF;
  q.transportStreamId = me->transport_stream_id;
  q.serviceId = me->program_number;
  q.transactionId = transactionId;
  q.componentTag = s->component_tag ? s->component_tag : static_cast<uint8_t>(s->association_tag);
  void *dsmcc = dsmccOf(me->siManager);
  const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
  s->carousel = dsmcc && c.open ? c.open(dsmcc, &q) : nullptr;
  s->flags |= DVB_PMT_STREAM_CAROUSEL_OPEN;
  DVBC_LOG("%s[%s 0x%x] broadcast_id=0x%x, service_id=0x%x, component_tag=0x%x\n", kTag, form,
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(s->carousel)), s->broadcast_id, me->program_number,
           q.componentTag);
}

void completeCarousel(DvbPmtManager *me, DvbPmtStream *s, void *sdt) {
  const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
  void *dsmcc = dsmccOf(me->siManager);
  void *carousel = dsmcc && c.getByPid ? c.getByPid(dsmcc, s->pid) : nullptr;
  if (!carousel) return;
  const uint16_t id = networkId(me, sdt);
  if (known(id)) s->flags |= DVB_PMT_STREAM_CAROUSEL_ONID;
  const uint16_t current = c.getOriginalNetworkId ? c.getOriginalNetworkId(carousel) : 0xFFFF;
  if (current == 0xFFFF && c.setOriginalNetworkId) c.setOriginalNetworkId(carousel, id);
}

void decideCarousel(DvbPmtManager *me, DvbPmtStream *s, void *sdt) {
  const DvbPmtOwnerEntries &o = *dvbpmt_owners();
  bool decided = false;
  int32_t serviceType = 0;
  uint32_t transactionId = s->transactionId;
  if (s->carouselId != 0 || s->broadcast_id == 6) {
    DVBC_LOG("%s[procCarousel] stream: broadcast_id=0x%x, carouselId=0x%x\n", kTag, s->broadcast_id, s->carouselId);
    decided = true;
  } else if (sdt && o.sdtGetStatus && o.sdtGetStatus(sdt) != 0) {
    void *service = o.sdtGetService ? o.sdtGetService(sdt, 0xFFFF, me->transport_stream_id, me->program_number) : nullptr;
    int32_t data[3] = {0, 0, 0};
    if (service && o.serviceGetProperty && o.serviceGetProperty(service, 33, data) == 0 && data[2] != 0) {
      DVBC_LOG("%s[service] broadcast_id=0x%x, service_type=0x%x,transaction_id=0x%x\n", kTag, data[1], data[0],
               data[2]);
      serviceType = data[0];
      s->broadcast_id = static_cast<uint16_t>(data[1]);
      transactionId = static_cast<uint32_t>(data[2]);
      decided = true;
    }
  }
  if (!decided && dvbtables_operatorCode(me->siManager) == 3 && isNitDataService(me)) {
    s->broadcast_id = 6;
    decided = true;
  }
  if (decided) {
    const uint8_t type = s->broadcast_id == 6   ? 5
                         : s->broadcast_id == 7 ? 6
                         : serviceType == 0xF1 || serviceType == 1 ? 6
                                                                    : 0;
    open(me, s, type, transactionId, "opened carousel");
  } else if (s->component_tag != 0) {
    open(me, s, 6, 0, "hack carousel");
  }
}

}  // namespace

extern "C" int procCarousel(DvbPmtManager *me, void *sdt) {
  if (!me || !(me->flags & DVB_PMT_READY)) return 0;
  const DvbPmtAitEntries &ait = *dvbpmt_ait();
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (!s) continue;
    if (s->stream_type == 0x0B) {
      if (!(s->flags & DVB_PMT_STREAM_DSI)) continue;
      if (s->flags & DVB_PMT_STREAM_CAROUSEL_OPEN) {
        if (!(s->flags & DVB_PMT_STREAM_CAROUSEL_ONID)) completeCarousel(me, s, sdt);
      } else {
        decideCarousel(me, s, sdt);
      }
    }
    if (s->aitOwned && s->ait) {
      int message = 0;
      uint16_t id = 0;
      if (!(s->flags & DVB_PMT_STREAM_AIT_ONID)) {
        const uint16_t onid = networkId(me, sdt);
        if (known(onid)) {
          s->flags |= DVB_PMT_STREAM_AIT_ONID;
          message = 1023;
          id = onid;
        }
      }
      if (ait.proc) ait.proc(s->ait, message, reinterpret_cast<uintptr_t>(sdt), id);
    }
  }
  return 0;
}

extern "C" int DvbPmtManager_markDataCarousel(DvbPmtManager *me) {
  if (!me) return 0;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (s && s->stream_type == 0x0B) {
      s->flags |= DVB_PMT_STREAM_DSI;
      s->broadcast_id = 6;
      me->flags |= DVB_PMT_CAROUSEL;
      break;
    }
  }
  return procCarousel(me, me->sdt);
}

extern "C" int DvbPmtManager_hasCarousel(DvbPmtManager *me) { return me && (me->flags & DVB_PMT_CAROUSEL) ? 1 : 0; }

extern "C" DvbPmtStream *DvbPmtManager_getCarouselComponentTag(DvbPmtManager *me, uint8_t *tag) {
  if (tag) *tag = 0;
  if (!me) return nullptr;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (s && s->stream_type == 0x0B && (s->flags & DVB_PMT_STREAM_CAROUSEL_OPEN) && (s->flags & DVB_PMT_STREAM_DSI)) {
      if (tag) *tag = s->component_tag;
      return s;
    }
  }
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (s && s->stream_type == 0x0B && s->component_tag != 0xFF) {
      if (tag) *tag = s->component_tag;
      return s;
    }
  }
  return nullptr;
}

extern "C" void *DvbPmtManager_getAitHandle(DvbPmtManager *me) {
  if (!me || !(me->flags & DVB_PMT_READY)) return nullptr;
  for (int32_t i = 0; i < me->numStreams; ++i) {
    const DvbPmtStream *s = me->streams[i];
    if (s && s->stream_type == 5 && s->aitOwned) return s->ait;
  }
  return nullptr;
}

extern "C" int DvbPmtManager_setOriginalNetworkId(DvbPmtManager *me, uint16_t id) {
  if (!me || !(me->flags & DVB_PMT_READY)) return -1;
  const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
  const DvbPmtAitEntries &ait = *dvbpmt_ait();
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (!s) continue;
    if (s->carousel && c.setOriginalNetworkId) c.setOriginalNetworkId(s->carousel, id);
    if (s->aitOwned && s->ait && ait.setOriginalNetworkId) ait.setOriginalNetworkId(s->ait, id);
  }
  return 0;
}

extern "C" int DvbPmtManager_setTsId(DvbPmtManager *me, uint16_t id) {
  if (!me) return -1;
  me->transport_stream_id = id;
  if (!(me->flags & DVB_PMT_READY)) return -1;
  const DvbPmtCarouselEntries &c = *dvbpmt_carousels();
  const DvbPmtAitEntries &ait = *dvbpmt_ait();
  for (int32_t i = 0; i < me->numStreams; ++i) {
    DvbPmtStream *s = me->streams[i];
    if (!s) continue;
    if (s->carousel && c.setTransportStreamId) c.setTransportStreamId(s->carousel, id);
    if (s->aitOwned && s->ait && ait.setTransportStreamId) ait.setTransportStreamId(s->ait, id);
  }
  return 0;
}
