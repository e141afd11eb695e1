// DeliverySystem_getTS: the transport stream of a delivery record, looked up in the SI
// manager's NIT manager (the record half of the delivery system lives in the base layer).
// Runs on the "dvb-si" loop.
#include "dvb_delivery.h"

#include "dvb_si.h"
#include "dvb_tables_host.h"
#include "dvbsi_parts.h"

extern "C" void *DeliverySystem_getTS(const DeliverySystem *r) {
  // The transport streams belong to the NIT manager: a record with a frequency is matched by
  // frequency, one without by its ids.
  DvbSiManager *si = r ? dvbtables_siHandle() : nullptr;
  const DvbSiPartsNeighbour *parts = dvbsi_parts();
  if (!si || !si->nitManager || !parts->nitFindTS) return nullptr;
  return parts->nitFindTS(si->nitManager, r->original_network_id, r->transport_stream_id, r->frequency);
}
