// The PMT's reads of its owners (dvb_pmt_neighbours.h) answered by the SDT manager, the service
// records and the transport-stream handles, and the PAT reads passed on to the PAT links
// (dvb_table_links.h). The SI manager installs the table when it is created and no other
// table is installed. A null handle answers as the owner being absent.
#include "dvb_pmt_neighbours.h"
#include "dvb_sdt.h"
#include "dvb_sdt_property.h"
#include "dvb_table_links.h"
#include "dvb_ts.h"

namespace {

int patGetProperty(void *pat, int id, void *out) {
  const DvbTableLinks *l = dvb_tableLinks();
  return pat && out && l->patGetProperty ? l->patGetProperty(pat, id, out) : -1;
}

uint32_t patGetFrequency(void *pat) {
  const DvbTableLinks *l = dvb_tableLinks();
  return pat && l->patGetFrequency ? l->patGetFrequency(pat) : 0;
}

uint16_t sdtGetOnId(void *sdt) { return DvbSdtManager_getOnId(static_cast<DvbSdtManager *>(sdt)); }

int sdtGetStatus(void *sdt) { return sdt ? DvbSdtManager_getStatus(static_cast<DvbSdtManager *>(sdt)) : 0; }

void *sdtGetService(void *sdt, uint16_t onid, uint16_t tsid, uint16_t sid) {
  return DvbSdtManager_getService(static_cast<DvbSdtManager *>(sdt), onid, tsid, sid);
}

int serviceGetProperty(void *service, int id, void *out) {
  return service ? SDTService_getProperty(static_cast<SDTService *>(service), id, out) : -1;
}

DeliverySystem *tsGetDeliverySystem(void *ts) {
  return ts ? DvbTSManager_getDeliverySystem(static_cast<DvbTSManager *>(ts)) : nullptr;
}

int tsGetServiceCount(void *ts) { return DvbTSManager_getServiceCount(static_cast<DvbTSManager *>(ts)); }

void *tsGetServiceByIndex(void *ts, int index) {
  return DvbTSManager_getServiceByIndex(static_cast<DvbTSManager *>(ts), index);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const DvbPmtOwnerEntries kOwners = {
    .patGetProperty = patGetProperty,
    .patGetFrequency = patGetFrequency,
    .sdtGetOnId = sdtGetOnId,
    .sdtGetStatus = sdtGetStatus,
    .sdtGetService = sdtGetService,
    .serviceGetProperty = serviceGetProperty,
    .tsGetDeliverySystem = tsGetDeliverySystem,
    .tsGetServiceCount = tsGetServiceCount,
    .tsGetServiceByIndex = tsGetServiceByIndex,
    // checkReservedTS comes with the table reception control.
};
#pragma GCC diagnostic pop

}  // namespace

extern "C" const DvbPmtOwnerEntries *dvbsdt_pmtOwners(void) { return &kOwners; }
