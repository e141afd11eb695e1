// libFuzzer target over the table snapshot import: the input is imported into one SI manager
// of the DVB core (the real NIT, TS, PAT, PMT, CAT, SDT, BAT and AIT managers behind it),
// which every input finds as the one before left it; the engine must end each import out of
// search mode with nothing reserved.
#include <cstdint>

#include "app_psisi.h"
#include "configure.h"
#include "dvb_si.h"
#include "dvbc_neighbours.h"
#include "dvbcore_mem.h"

namespace {

DvbSiManager *engine() {
  static DvbSiManager *si = [] {
    dvbcore_heap_initialize();
    Configure_initialize();
    const DvbSiCreateInfo info{nullptr, nullptr, nullptr, 0x300000};
    DvbSiManager *made = DvbSiManager_new(&info);
    AppPsiSi_setSiManager(made);
    return made;
  }();
  return si;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DvbSiManager *si = engine();
  if (si == nullptr || size > (1u << 20)) return 0;
  AppMgrEngine_parse_PSISI(nullptr, data, int(size));
  int32_t searching = -1;
  DvbSiManager_getProperty(si, 515, &searching);
  if (searching != 0 || si->reservedCount != 0) __builtin_trap();
  return 0;
}
