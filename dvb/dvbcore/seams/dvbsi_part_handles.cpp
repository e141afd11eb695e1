// The NIT and BAT managers behind the handles the SI manager holds: the installed parts table
// says whether a handle is a manager of its module, so that every layer may read a manager
// without naming the module that builds it.
#include "dvb_bat.h"
#include "dvb_nit.h"
#include "dvbsi_parts.h"

extern "C" DvbNitManager *dvbnit_manager(void *handle) {
  const DvbSiPartsNeighbour *parts = dvbsi_parts();
  return handle && parts->nitManager ? parts->nitManager(handle) : nullptr;
}

extern "C" DvbBatManager *dvbbat_manager(void *handle) {
  const DvbSiPartsNeighbour *parts = dvbsi_parts();
  return handle && parts->batManager ? parts->batManager(handle) : nullptr;
}
