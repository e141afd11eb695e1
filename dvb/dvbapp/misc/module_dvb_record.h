// The DVB message module's record, shared by its handler (module_dvb.cpp) and its value
// commands and lists (module_dvb_values.cpp). The record has no lock: the handler runs on the
// shell loop, and other modules reach it through the value commands under the dvbcore lock.
#ifndef MODULE_DVB_RECORD_H
#define MODULE_DVB_RECORD_H

#include <cstdint>

#include "dvb_bat.h"
#include "dvb_delivery.h"
#include "dvb_nit.h"
#include "dvb_sdt.h"
#include "dvbc_shell.h"

// One network record of the module's list: the NIT manager's flat copy, in 1,328 bytes.
struct ModuleDvbNetwork {
  DvbNetworkInfo info;
  uint8_t reserved[1328 - sizeof(DvbNetworkInfo)];
};
static_assert(sizeof(ModuleDvbNetwork) == 1328, "the network records keep their size");

struct ModuleDvb {
  DvbShell *shell;
  DvbSiManager *si;
  SDTService *currentService;
  SDTService **services;
  uint16_t serviceCount, serviceCapacity;
  uint32_t value31, value32, value33;
  ModuleDvbNetwork *networks;
  uint16_t networkCount, networkCapacity;
  DeliverySystem **deliveries;
  uint16_t deliveryCount, deliveryCapacity;
  DvbBouquet **bouquets;
  uint16_t bouquetCount, bouquetCapacity;
  void *startUpManager;
  void *playManager;
  uint32_t deferredTuneFailure;  // handled at the next tick as a tune failure, then cleared
  uint64_t indexPageTime;        // ms of the last carousel index page, 0 until recorded
  bool indexPageRecorded;        // the clock counts from start-up, so 0 is a valid time
  uint32_t upgradeTableId;
  uint32_t upgradeFrequency, upgradeSymbolRate, upgradeModulation, upgradePid;
  uint8_t upgradeSoftwareVersion, upgradeType, upgradeFlag, softwareType;
  uint32_t upgradeFlags;  // bit 0: forced upgrade parameters present
  // The ids of the last upgrade lookup: original network, transport stream, service, component
  // tag; the loader stream is the stream of that tag in that service.
  uint16_t loaderIds[4];
  uint16_t startUpServiceId;
  uint16_t psiState;
  uint32_t value25;
  uint32_t state;  // bit 0: DVB/SET 28; bit 1: the start-up run is active
};

// The record of ModuleDvb_getHandle 1: the shell's module entry, else the global instance.
ModuleDvb *moduleDvbOrInstance(ModuleDvb *me);
// Frees the four lists and zeroes their counts and capacities.
void moduleDvbFreeLists(ModuleDvb *me);

#endif
