// Small helpers the SI manager's own sources share (dvb_si_proc, dvb_si_tune, dvb_si_property,
// dvb_si_reception): the tune state in the flags, and messages and lookups passed on to the
// managers through the parts seam (an absent manager or entry is skipped). Everything here runs
// on the "dvb-si" loop under the dvbcore lock, as its callers do.
#ifndef DVB_SI_INTERNAL_H
#define DVB_SI_INTERNAL_H

#include <cstdint>

#include "dvb_delivery.h"
#include "dvb_si.h"
#include "dvb_tdt.h"
#include "dvbsi_parts.h"

namespace dvbsi {

inline constexpr uint16_t kAnyId = 0xFFFF;

inline const DvbSiPartsNeighbour &parts() { return *dvbsi_parts(); }

inline uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
inline unsigned hex(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

inline int tuneState(const DvbSiManager *me) { return static_cast<int>(me->flags & DVBSI_FLAG_TUNE_STATE); }
inline void setTuneState(DvbSiManager *me, int state) {
  me->flags = (me->flags & ~DVBSI_FLAG_TUNE_STATE) | (static_cast<uint32_t>(state) & DVBSI_FLAG_TUNE_STATE);
}

inline void pass(const DvbSiPart &part, void *handle, int code, uintptr_t p1, uintptr_t p2) {
  if (handle && part.proc) part.proc(handle, code, p1, p2);
}
inline void passTs(void *ts, int code, uintptr_t p1, uintptr_t p2) {
  if (ts && parts().tsProc) parts().tsProc(ts, code, p1, p2);
}
inline void passDsmcc(DvbSiManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (me->dsmccManager && parts().dsmccProc) parts().dsmccProc(me->dsmccManager, code, p1, p2);
}
inline void passTdt(DvbSiManager *me, int code, uintptr_t p1, uintptr_t p2) {
  if (me->tdtManager) DvbTdtManager_proc(me->tdtManager, code, p1, p2);
}

// The ids of a TS handle (0xFFFF/0xFFFF without one).
inline void tsIds(void *ts, uint16_t &onid, uint16_t &tsid) {
  onid = tsid = kAnyId;
  if (ts && parts().tsGetIds) parts().tsGetIds(ts, &onid, &tsid);
}
inline const DeliverySystem *tsDelivery(void *ts) {
  return ts && parts().tsGetDelivery ? parts().tsGetDelivery(ts) : nullptr;
}
inline uint32_t tsFrequency(void *ts) {
  const DeliverySystem *d = tsDelivery(ts);
  return d ? d->frequency : 0;
}
inline void *findTs(DvbSiManager *me, uint16_t onid, uint16_t tsid, uint32_t frequency) {
  return me->nitManager && parts().nitFindTS ? parts().nitFindTS(me->nitManager, onid, tsid, frequency) : nullptr;
}

}  // namespace dvbsi

#endif
