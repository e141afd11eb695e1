// The service the DVB module plays, as the monitors that follow it (BAT, PAT) see it: its
// three ids, and its record and type when the SI manager knows it.
#ifndef MONITOR_PLAYING_H
#define MONITOR_PLAYING_H

#include <cstdint>

#include "dvb_sdt_property.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"

namespace monitor {

struct Playing {
  bool playing = false;     // the DVB module named a service
  uint16_t onid = 0, tsid = 0, serviceId = 0;
  SDTService *service = nullptr;
  int32_t type = -1;        // -1: no record to read it from
};

inline Playing playingService(DvbSiManager *si) {
  Playing p;
  uint16_t ids[3] = {};
  if (ModuleDvb_getValue(3, ids) != 1) return p;
  p.playing = true;
  p.onid = ids[0];
  p.tsid = ids[1];
  p.serviceId = ids[2];
  p.service = si ? DvbSiManager_getService(si, p.onid, p.tsid, p.serviceId, 0) : nullptr;
  if (p.service) {
    int32_t type = 0;
    if (SDTService_getProperty(p.service, SERVICE_PROP_TYPE, &type) == 0) p.type = type;
  }
  return p;
}

inline uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace monitor

#endif
